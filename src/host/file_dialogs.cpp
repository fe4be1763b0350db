/*
 * Runs the save and open dialogs by filling in a modal window, waiting for an answer and reading
 * the fields back. Both entry points register the window descriptions, create a window, set its
 * texts, hand it to RunChooser, then copy the fields out before disposing of it. A window that
 * cannot be made, a cancel and an empty file name all end in kUserCanceled, with the path left
 * empty.
 */
#include "host/file_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "host/control_registry.h"

namespace {

void RegisterSystemWindows() {
  // Registration happens once per process, so a description taken away later is not put back and
  // its dialog then returns kUserCanceled.
  static bool registered = false;
  if (registered) return;
  registered = true;
  const auto control = [](ControlKind kind, int32_t id, const char* title) {
    ControlDescription description;
    description.kind = kind;
    description.id = id;
    description.title = title;
    return description;
  };
  const auto field = [&control](int32_t id, const char* caption) {
    ControlDescription description = control(ControlKind::kText, id, "");
    description.layout.caption = caption;
    return description;
  };
  ControlDescription message = control(ControlKind::kText, 3, "");
  message.layout.readOnly = true;
  WindowDescription put;
  put.title = "Save";
  put.controls = {control(ControlKind::kButton, 1, "Save"), control(ControlKind::kButton, 2, "Cancel"), message,
                  field(4, "File name"), field(5, "Folder")};
  HostRegisterWindow(kSystemNib, "PutFile", put);
  WindowDescription get;
  get.title = "Open";
  get.controls = {control(ControlKind::kButton, 1, "Open"), control(ControlKind::kButton, 2, "Cancel"), message,
                  field(4, "File")};
  HostRegisterWindow(kSystemNib, "GetFile", get);
}

std::string WorkingFolder() {
  char folder[PATH_MAX];
  return getcwd(folder, sizeof folder) != nullptr ? std::string(folder) : std::string(".");
}

// The descriptions above leave the signature at 0, hence the 0 here. Callers use the result
// unchecked, so ask only for ids registered for that window: 3 to 5 for PutFile, 3 and 4 for
// GetFile.
HostControl* Find(WindowRef window, int32_t id) { return window->FindControl(0, id); }

// Runs window modally; true when control 1 ended it.
bool RunChooser(WindowRef window) {
  bool chosen = false;
  // The handler keeps a reference to the local above, so the window must take no hits after this
  // function returns; both callers dispose of it soon after.
  window->onHit = [window, &chosen](int32_t id) {
    if (id != 1 && id != 2) return false;
    chosen = id == 1;
    HostQuitModalLoop(window);
    return true;
  };
  // Closing leaves chosen false, so it counts as a cancel.
  window->onClose = [window] {
    HostQuitModalLoop(window);
    return true;
  };
  HostShowWindow(window);
  HostRunModalLoop(window);
  return chosen;
}

}  // namespace

int HostRunPutFileDialog(const std::string& message, const std::string& proposedName, std::string* path,
                         bool* replacing) {
  RegisterSystemWindows();
  if (path != nullptr) path->clear();
  if (replacing != nullptr) *replacing = false;
  WindowRef window = nullptr;
  if (HostCreateWindowFromNib(kSystemNib, "PutFile", &window) != 0) return kUserCanceled;
  Find(window, 3)->editText = message;
  Find(window, 4)->editText = proposedName;
  Find(window, 5)->editText = WorkingFolder();
  const bool chosen = RunChooser(window);
  const std::string name = Find(window, 4)->editText;
  std::string folder = Find(window, 5)->editText;
  HostDisposeWindow(window);
  if (!chosen || name.empty()) return kUserCanceled;
  if (folder.empty()) folder = WorkingFolder();
  // Folder "/tmp" and name "a.txt" give "/tmp/a.txt", folder "/" gives "/a.txt", and a name
  // starting with a slash ignores the folder. The folder is not empty here, which back() needs.
  std::string full = name[0] == '/' ? name : folder + (folder.back() == '/' ? "" : "/") + name;
  struct stat info;
  if (replacing != nullptr) *replacing = stat(full.c_str(), &info) == 0;
  if (path != nullptr) *path = full;
  return 0;
}

int HostRunGetFileDialog(const std::string& message, std::string* path) {
  RegisterSystemWindows();
  if (path != nullptr) path->clear();
  WindowRef window = nullptr;
  if (HostCreateWindowFromNib(kSystemNib, "GetFile", &window) != 0) return kUserCanceled;
  Find(window, 3)->editText = message;
  const bool chosen = RunChooser(window);
  const std::string chosenPath = Find(window, 4)->editText;
  HostDisposeWindow(window);
  if (!chosen || chosenPath.empty()) return kUserCanceled;
  if (path != nullptr) *path = chosenPath[0] == '/' ? chosenPath : WorkingFolder() + "/" + chosenPath;
  return 0;
}
