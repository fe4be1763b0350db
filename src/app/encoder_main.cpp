// The encoder program.  It starts the system layer and its millisecond
// tick; the capture, codec, transport and shell start here as they land.
#include <cstdio>

#include "base/system_layer.h"
#include "base/system_tick.h"
#include "codec/dispatch.h"

int main() {
  // The kernel families first, before any thread that codes or sends.
  CodecInitCPUDependentPointers();
  StartSystemTimer();
  DWORD started = timeGetTime();
  Sleep(20);
  std::printf("Kelvarine Encoder: system layer running, tick %u ms\n",
              static_cast<unsigned>(timeGetTime() - started));
  return 0;
}
