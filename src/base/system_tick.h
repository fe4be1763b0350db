// The system tick: SystemTimerEvent is signalled every millisecond by the
// tick thread.  Sleep and the worker loops wait on it once it exists.  It is
// created once at start-up, before any worker thread, and never closed.
#ifndef BASE_SYSTEM_TICK_H
#define BASE_SYSTEM_TICK_H

#include "base/system_layer.h"

extern HANDLE SystemTimerEvent;

// Creates SystemTimerEvent and starts SystemTimerEventThread.  Idempotent:
// later calls do nothing.  Returns SystemTimerEvent.
HANDLE StartSystemTimer();

// Signals the tick out of turn (a frame, a packet or a request arrived),
// so the threads waiting on it look at once. Does nothing before the tick
// exists. Safe on any thread while StartSystemTimer runs on another.
void SignalSystemTick();

#endif  // BASE_SYSTEM_TICK_H
