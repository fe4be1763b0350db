// Console text output start and stop, and the web panel's log commands.
#ifndef BASE_CONSOLE_H
#define BASE_CONSOLE_H

#include <cstddef>

// Creates the console text event and lock (once), empties the queue, and
// starts TxtOutThread.  Does nothing while the thread runs.  Part of the
// shell's front-panel start-up.
void StartTxtOutput();

// Stops TxtOutThread and waits until it has ended (pending text is printed
// first).  The event and lock stay, so output may be started again and
// late callers of PrintLogEcho stay safe.
void StopTxtOutput();

// "clearlog": empties the log file and keeps logging into it.
void ClearLogCommand();

// Setting "logging": stores value under "LOG", sets LogLevel from it and
// returns "DONE".  The caller then requests the encoder restart, whose
// CheckStartLog applies the setting.
const char* SetLoggingCommand(const char* value);

// Reading "logging": the "LOG" setting (default "0") into buffer.
char* GetLoggingCommand(char* buffer, size_t size);

#endif  // BASE_CONSOLE_H
