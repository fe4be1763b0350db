/*
 * Holds the program's windows in numbered slots, gives slots 0 and 1 a drawing view each, and
 * starts the application. ExecCocoaAppMain makes sure a delegate exists, then queues the launch
 * and activation steps on the main run loop. The free functions further down forward to that one
 * shared delegate and do nothing while there is none. A window passed in serves to find its slot,
 * and the work is then done on the window or view stored there. The program path must be stored
 * before the launch step runs, because the working folder is taken from it.
 */
#include "app/program/app_host.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/program/encoder_app.h"
#include "app/program/program_assembly.h"
#include "app/windows/metadata_prompt.h"
#include "app/windows/preview_output.h"
#include "app/windows/software_updater.h"
#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "host/run_loop.h"

char fName[kProgramPathSize];

namespace {

// Not owned: the delegate clears this pointer in its destructor, so later calls through the free
// functions do nothing.
KelvarineDelegate* g_delegate = nullptr;
// Shows so far, and the placement counter, which stops at 10.
int g_showCount = 0;
int g_placementCount = 0;
constexpr int kPlacedShows = 3;  // shows while the counter is 0..3 are placed
constexpr int kPlacementCounterMax = 10;
constexpr int kFrontedOtherShows = 4;

void StoreProgramPath(int argc, char** argv) {
  const char* path = argc > 0 && argv != nullptr && argv[0] != nullptr ? argv[0] : "";
  // A path as long as the buffer is refused too, since the terminating zero needs the last byte.
  if (std::strlen(path) >= kProgramPathSize) {
    std::fprintf(stderr, "Program path too long (%zu bytes)\n", std::strlen(path));
    std::exit(EXIT_FAILURE);
  }
  std::snprintf(fName, sizeof fName, "%s", path);
  // The host's application library needs no loading here.
  std::printf("NSApplicationLoad %s\n", "OK");
}

}  // namespace

KelvarineDelegate::KelvarineDelegate() = default;

KelvarineDelegate::~KelvarineDelegate() {
  for (int slot = 0; slot < kSlots; ++slot) RemoveView(slot);
  if (g_delegate == this) g_delegate = nullptr;
}

void KelvarineDelegate::applicationDidFinishLaunching() {
  char drm[512];
  if (MetadataSettings.GetStr("Meta_DRM", drm)[0] == '\0') DRMNotSet();
  AttachUpdater(MainRunLoop());
  // The program's folder becomes the working folder; a path without "/"
  // leaves it unchanged.
  if (const char* slash = std::strrchr(fName, '/')) {
    char folder[kProgramPathSize];
    // The slash is dropped except for a program in the root: "/opt/x/prog" gives "/opt/x", while
    // "/prog" keeps "/" instead of becoming empty.
    const size_t length = slash == fName ? 1 : static_cast<size_t>(slash - fName);
    std::memcpy(folder, fName, length);
    folder[length] = '\0';
    if (chdir(folder) != 0) PrintLogEcho("Cannot make %s the working folder\n", folder);
  }
  // Cleared before InitEncoderApp, so that windows stored during that call are kept.
  wnds[0] = nullptr;
  wnds[1] = nullptr;
  InitEncoderApp();
  // Activating in front of other applications: the windows of the model
  // are shown by the front end, which raises them itself.
}

void KelvarineDelegate::applicationDidBecomeActive() {
  // The setting is used as an array index, so it is range-checked before the slot is read.
  const int slot = ShellSettings.GetInt("OSX_Drawer");
  if (slot < 0 || slot >= kSlots || Live(slot) == nullptr) return;
  HostSelectWindow(wnds[slot]);
}

// A stored pointer can outlast its window, so callers use this check before they touch the window.
WindowRef KelvarineDelegate::Live(int slot) const {
  WindowRef window = wnds[slot];
  return window != nullptr && HostWindowExists(window) ? window : nullptr;
}

// Slot 2 stands for every window that is not in slot 0 or 1, including null, so the result is
// always a usable index.
int KelvarineDelegate::SlotOf(WindowRef window) const {
  if (window != nullptr && window == wnds[0]) return 0;
  if (window != nullptr && window == wnds[1]) return 1;
  return 2;
}

// A null second or third window leaves its slot as it was, but a null first one empties slot 0.
// InitView returns early for a slot without a live window and leaves its old view in place; the
// RemoveViews between the two builds is what clears such a view.
void KelvarineDelegate::StoreWindow(WindowRef first, WindowRef second, WindowRef third) {
  wnds[0] = first;
  if (second != nullptr) wnds[1] = second;
  if (third != nullptr) wnds[2] = third;
  InitViews();
  RemoveViews();
  InitViews();
}

void KelvarineDelegate::PutWindow(WindowRef window, int slot) {
  if (slot < 0 || slot >= kSlots) return;
  // A window made again (the control window at a new picture shape) takes
  // the slot of the one it replaced, which is gone.
  if (wnds[slot] == nullptr || !HostWindowExists(wnds[slot])) wnds[slot] = window;
  // The view is rebuilt even when the slot kept its earlier, still living window and the one
  // passed in was not stored.
  InitView(slot);
  // Attached to the preview window, ordered below it.
  if (wnds[slot] != nullptr && wnds[0] != nullptr && wnds[slot] != wnds[0]) wnds[slot]->parent = wnds[0];
}

void KelvarineDelegate::ShowWindow(WindowRef window) {
  const int slot = SlotOf(window);
  ++g_showCount;
  // The count is raised before this test, so calls 1 to 3 bring a window of any slot to the front;
  // from call 4 on only slots 0 and 1 are.
  if (slot <= 1 || g_showCount < kFrontedOtherShows) {
    if (Live(slot) != nullptr) HostSelectWindow(wnds[slot]);
  }
  // Tested before the counter is raised: the first four calls see 0, 1, 2 and 3 and place the
  // window, the fifth sees 4 and leaves it where it is.
  if (g_placementCount <= kPlacedShows && Live(slot) != nullptr) {
    HostMoveWindow(wnds[slot], static_cast<int16_t>(ShellSettings.GetInt("PlayerPosX")),
                   static_cast<int16_t>(ShellSettings.GetInt("PlayerPosY")));
  }
  g_placementCount = std::min(g_placementCount + 1, kPlacementCounterMax);
  // Remembers the slot's window, not the argument; the two differ when an unknown window fell to
  // slot 2.
  last_wnd = wnds[slot];
}

void KelvarineDelegate::HideWindow(WindowRef window) {
  if (WindowRef shown = Live(SlotOf(window))) HostHideWindow(shown);
}

void KelvarineDelegate::MoveWindow(WindowRef window) {
  if (WindowRef moved = Live(SlotOf(window))) {
    HostMoveWindow(moved, static_cast<int16_t>(ShellSettings.GetInt("PlayerPosX")),
                   static_cast<int16_t>(ShellSettings.GetInt("PlayerPosY")));
  }
}

void KelvarineDelegate::MakeActive(int slot) {
  if (slot >= 0 && slot < kSlots && Live(slot) != nullptr) ++wnds[slot]->displayCount;
}

void KelvarineDelegate::ShowLastWindow() { ShowWindow(last_wnd); }

// The last window is shown for either value of the flag, and that call advances both show
// counters.
void KelvarineDelegate::UpdateCocoaViews(WindowRef /*window*/, bool visible) {
  for (int slot = 0; slot <= 1; ++slot) {
    if (views[slot] != nullptr) views[slot]->visible = visible;
  }
  ShowLastWindow();
}

void KelvarineDelegate::AddNewCocoaWindow(WindowRef window, CocoaView* view) {
  // The view passed in stays the caller's: ownsView_[2] is false from here on, so RemoveView
  // forgets this view without deleting it.
  if (ownsView_[2]) RemoveView(2);
  wnds[2] = window;
  views[2] = view;
}

// Replaces the view with a new one, which loses the old view's toFrame callback; a caller that
// still needs it must carry it over, as preToFrame1 does.
void KelvarineDelegate::InitView(int slot) {
  if (slot < 0 || slot >= kSlots || Live(slot) == nullptr) return;
  RemoveView(slot);
  auto* view = new CocoaView;
  view->slot = slot;
  if (const HostControl* placeholder = wnds[slot]->FindControl(0, kPlaceholderId)) view->frame = placeholder->bounds;
  view->preview = slot == 0;
  view->inited = true;
  views[slot] = view;
  ownsView_[slot] = true;
  ++viewBuilds[slot];
}

void KelvarineDelegate::InitViews() {
  InitView(0);
  InitView(1);
}

void KelvarineDelegate::RemoveView(int slot) {
  if (slot < 0 || slot >= kSlots) return;
  if (ownsView_[slot]) delete views[slot];
  views[slot] = nullptr;
  ownsView_[slot] = false;
}

void KelvarineDelegate::RemoveViews() {
  RemoveView(0);
  RemoveView(1);
}

void KelvarineDelegate::ToFrame(WindowRef window, uint32_t counter) {
  CocoaView* view = views[SlotOf(window)];
  // An empty std::function throws when called, so a view without a callback is skipped.
  if (view != nullptr && view->toFrame) view->toFrame(counter);
}

namespace {
// The size of the preview picture waiting to be shown.
void PendingPreviewSize(int* width, int* height) {
  // Both values are read under one lock, so that the width and height belong together.
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  *width = w1;
  *height = h1;
}
}  // namespace

bool KelvarineDelegate::PreviewSizeChanged() const {
  const CocoaView* view = views[0];
  if (view == nullptr || !view->inited) return false;
  int width = 0;
  int height = 0;
  PendingPreviewSize(&width, &height);
  return width != view->lastWidth || height != view->lastHeight;
}

void KelvarineDelegate::preToFrame(WindowRef window) {
  // Checking here first spares frames of unchanged size the wait for the main run loop.
  if (PreviewSizeChanged()) MainRunLoop().PostAndWait([this, window] { preToFrame1(window); });
}

void KelvarineDelegate::preToFrame1(WindowRef /*window*/) {
  // Checked again on the run loop, as an earlier queued rebuild may already have taken up the new
  // size.
  if (!PreviewSizeChanged()) return;
  // Copied out before RemoveView deletes the view that holds it.
  std::function<void(uint32_t)> draw = views[0] != nullptr ? views[0]->toFrame : nullptr;
  RemoveView(0);
  InitView(0);
  if (views[0] != nullptr) {
    views[0]->toFrame = std::move(draw);
    // Recording the size ends the change: after a rebuild for 720 by 480, PreviewSizeChanged stays
    // false until another size is pending.
    PendingPreviewSize(&views[0]->lastWidth, &views[0]->lastHeight);
  }
}

KelvarineDelegate* ApplicationDelegate() { return g_delegate; }

void SetApplicationDelegate(KelvarineDelegate* delegate) { g_delegate = delegate; }

int ShowCount() { return g_showCount; }

// The next three shows are again brought to the front whatever their slot, and the next four are
// placed.
void ResetShowCounters() {
  g_showCount = 0;
  g_placementCount = 0;
}

void PreloadCocoaApp(int argc, char** argv) { StoreProgramPath(argc, argv); }

int ExecCocoaAppMain(int /*argc*/, char** /*argv*/) {
  static KelvarineDelegate fallback;
  if (g_delegate == nullptr) g_delegate = &fallback;
  RunLoop& loop = MainRunLoop();
  // Posts run in order once the loop is driven: launch, activation, then the front end's Show.
  // Each looks the delegate up again when it runs, since it may have been replaced or destroyed by
  // then.
  loop.Post([] {
    if (g_delegate != nullptr) g_delegate->applicationDidFinishLaunching();
  });
  loop.Post([] {
    if (g_delegate != nullptr) g_delegate->applicationDidBecomeActive();
  });
  // Windowed, the front end shows the windows the launch made and its
  // event loop drives the run loop; headless the run loop runs alone.
  if (FrontEnd* front = ProgramFrontEnd()) {
    loop.Post([front] { front->Show(); });
    front->Run();
  } else {
    loop.Run();
  }
  return 0;
}

int RunCocoaLoop(int argc, char** argv) {
  StoreProgramPath(argc, argv);
  return ExecCocoaAppMain(argc, argv);
}

void StoreWindowsInCocoa(WindowRef w0, WindowRef w1, WindowRef w2) {
  if (g_delegate != nullptr) g_delegate->StoreWindow(w0, w1, w2);
}

void ShowWindowEx(WindowRef window) {
  if (g_delegate != nullptr) g_delegate->ShowWindow(window);
}

void HideWindowEx(WindowRef window) {
  if (g_delegate != nullptr) g_delegate->HideWindow(window);
}

void PutWindowEx(WindowRef window, int slot) {
  if (g_delegate != nullptr) g_delegate->PutWindow(window, slot);
}

void MakeActive(int slot) {
  if (g_delegate != nullptr) g_delegate->MakeActive(slot);
}

void UpdateCocoaViews(WindowRef window, int visible) {
  if (g_delegate != nullptr) g_delegate->UpdateCocoaViews(window, visible != 0);
}

void PerformWindowPreSelector(WindowRef window) {
  if (g_delegate != nullptr) g_delegate->preToFrame(window);
}

// Draws with whatever view is current; a new picture size is taken up only by
// PerformWindowPreSelector, so that call has to come first.
void PerformWindowSelector(WindowRef window, uint32_t counter) {
  if (g_delegate != nullptr) g_delegate->ToFrame(window, counter);
}

void AddNewCocoaWindow(WindowRef window, CocoaView* view) {
  if (g_delegate != nullptr) g_delegate->AddNewCocoaWindow(window, view);
}

void DeleteLastWindow() {
  if (g_delegate != nullptr) g_delegate->DeleteLastWindow();
}

void MoveWindowEx(WindowRef window) {
  if (g_delegate != nullptr) g_delegate->MoveWindow(window);
}

void ShowLastWindowEx() {
  if (g_delegate != nullptr) g_delegate->ShowLastWindow();
}

// Null or empty text is ignored. The text is logged as an argument, not as the format, because
// addresses often contain percent signs.
void OpenURL(const char* text) {
  if (text == nullptr || text[0] == '\0') return;
  PrintLogEcho("OpenURL: %s\n", text);
  // Only the windowed front end opens a browser; a headless process never
  // starts one.
  if (FrontEnd* front = ProgramFrontEnd()) front->OpenUrl(text);
}
