// The encoder program put together in one place.  `main` calls
// AssembleProgram for the headless and the windowed run alike, then
// RunProgram: the application host's launch (start-up, Part of which
// makes the windows and the menu bar of the shell's model), the event loop
// until the program quits, then the orderly shut-down.
//
// Between the files of the shell every call is direct.  What is connected
// here are the calls a lower layer (control, pipeline, transport) makes up
// into the shell (base/shell_callbacks.h), the pipeline's own roads that
// the program chooses, and the windowed front end, the one layer above the
// shell.  UnsetShellCallbacks() names every call still unconnected.
//
// Main thread.
#ifndef APP_PROGRAM_ASSEMBLY_H
#define APP_PROGRAM_ASSEMBLY_H

// The windowed front end as the program sees it: it shows the model's
// windows, menus, dialogs and alerts (the Qt windows) and runs the event
// loop that drives the main run loop.
class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Opens the display before launching, so that the dialogs of the
  // start-up already show as windows; false without one.
  virtual bool Open(int* argc, char** argv) = 0;
  // Shows the model's windows and menu bar (once launching is done).
  virtual void Show() = 0;
  // Runs the event loop until the main run loop is told to quit.
  virtual void Run() = 0;
  // Closes the windows (after the shut-down).
  virtual void Close() = 0;
  // Opens a web address in the user's browser.
  virtual void OpenUrl(const char* url) = 0;
};

struct ProgramOptions {
  // Null: headless (the model alone; dialogs and alerts answered by the
  // scripted responder).
  FrontEnd* frontEnd = nullptr;
};

// Creates the program's objects and connects every call up into the shell.
// Called again (tests), it connects everything anew.
void AssembleProgram(const ProgramOptions& options = ProgramOptions{});
// The front end the program runs with, or null (headless, or the display
// could not be opened).
FrontEnd* ProgramFrontEnd();
// Runs the assembled program: launch, event loop, shut-down.  Returns the
// exit status, 0.
int RunProgram(int argc, char** argv);

#endif  // APP_PROGRAM_ASSEMBLY_H
