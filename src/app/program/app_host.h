// The application host: the application object's start-up, the delegate
// with its sixteen window slots (slot 0 the preview window, slot 1 the
// control window, slot 2 a third window) and the views embedded in them,
// and the plain functions through which the window code asks the delegate
// to show, hide, place and refresh windows.  Without a delegate (before
// launching has finished) the plain functions do nothing.
//
// Main thread, except PerformWindowSelector and PerformWindowPreSelector,
// which the thread producing a preview picture calls.
#ifndef APP_APP_HOST_H
#define APP_APP_HOST_H

#include <cstddef>
#include <cstdint>
#include <functional>

#include "host/control_registry.h"

constexpr size_t kProgramPathSize = 4096;
// The program path (the first command-line argument).
extern char fName[kProgramPathSize];

// A view embedded in a slot's window: its frame comes from the window's
// placeholder control (signature 0, id 1000).  Slot 0's is the preview
// view, which draws pictures; its picture size is kept to notice a change.
struct CocoaView {
  int slot = 0;
  HostRect frame;
  bool preview = false;
  bool visible = true;
  bool inited = false;
  int lastWidth = 0;   // size of the last picture drawn
  int lastHeight = 0;
  // Draws the shared preview picture with a frame counter.
  std::function<void(uint32_t counter)> toFrame;
};

class KelvarineDelegate {
 public:
  static constexpr int kSlots = 16;
  static constexpr int32_t kPlaceholderId = 1000;

  KelvarineDelegate();
  ~KelvarineDelegate();
  KelvarineDelegate(const KelvarineDelegate&) = delete;
  KelvarineDelegate& operator=(const KelvarineDelegate&) = delete;

  void applicationDidFinishLaunching();
  void applicationDidBecomeActive();

  // Slot 0 if window is slot 0's, else 1 if slot 1's, else 2.
  int SlotOf(WindowRef window) const;

  void StoreWindow(WindowRef first, WindowRef second, WindowRef third);
  void PutWindow(WindowRef window, int slot);
  void ShowWindow(WindowRef window);
  void HideWindow(WindowRef window);
  void MoveWindow(WindowRef window);
  void MakeActive(int slot);
  void ShowLastWindow();
  void UpdateCocoaViews(WindowRef window, bool visible);
  void AddNewCocoaWindow(WindowRef window, CocoaView* view);
  void DeleteLastWindow() {}
  void InitView(int slot);
  void InitViews();
  void RemoveView(int slot);
  void RemoveViews();
  void ToFrame(WindowRef window, uint32_t counter);
  void preToFrame(WindowRef window);
  void preToFrame1(WindowRef window);

  WindowRef wnds[kSlots] = {};
  CocoaView* views[kSlots] = {};
  WindowRef last_wnd = nullptr;
  int viewBuilds[kSlots] = {};  // how often each slot's view was built

 private:
  // Slot's window while it exists (a window made again leaves its old one
  // in the slot until it is put there).
  WindowRef Live(int slot) const;
  bool PreviewSizeChanged() const;
  bool ownsView_[kSlots] = {};
};

// The application's delegate, or null.  Not owned.
KelvarineDelegate* ApplicationDelegate();
void SetApplicationDelegate(KelvarineDelegate* delegate);

// The two show counters of ShowWindow, process-wide (tests reset them).
int ShowCount();
void ResetShowCounters();

// Start-up (called by main in this order).  A program path of 4096 bytes
// or more ends the process.
void PreloadCocoaApp(int argc, char** argv);
// Runs the application: launching (the delegate's start-up: the
// missing-metadata prompt, the updater, the working folder, the encoder's
// start-up), activation, then the event loop until it quits (the front
// end's when the program runs windowed).  Returns 0.
int RunCocoaLoop(int argc, char** argv);
int ExecCocoaAppMain(int argc, char** argv);

void StoreWindowsInCocoa(WindowRef w0, WindowRef w1, WindowRef w2);
void ShowWindowEx(WindowRef window);
void HideWindowEx(WindowRef window);
void PutWindowEx(WindowRef window, int slot);
void MakeActive(int slot);
void UpdateCocoaViews(WindowRef window, int visible);
void PerformWindowPreSelector(WindowRef window);
void PerformWindowSelector(WindowRef window, uint32_t counter);
void AddNewCocoaWindow(WindowRef window, CocoaView* view);
void DeleteLastWindow();
void MoveWindowEx(WindowRef window);
void ShowLastWindowEx();

// Opens a web address for the user.  Headless it only logs the address;
// the windowed front end opens it in the browser.
void OpenURL(const char* text);

#endif  // APP_APP_HOST_H
