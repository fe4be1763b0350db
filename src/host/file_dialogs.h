// The system's put-file and get-file dialogs as modal windows of the model
// (resource "system", windows "PutFile" and "GetFile"): control 1 chooses,
// 2 cancels; 3 holds the message, 4 the file name (put) or the path (get),
// 5 the folder (put).  Paths come back as POSIX paths.  Main thread.
#ifndef HOST_FILE_DIALOGS_H
#define HOST_FILE_DIALOGS_H

#include <string>

constexpr const char* kSystemNib = "system";
// The status of a dialog the user cancelled.
constexpr int kUserCanceled = -128;

// Runs the put-file dialog; folder empty: the working folder.  Returns 0
// with *path the chosen file's absolute path, or kUserCanceled.  *replacing
// tells whether the file exists already.
int HostRunPutFileDialog(const std::string& message, const std::string& proposedName, std::string* path,
                         bool* replacing);
// Runs the get-file dialog.  Returns 0 with *path, or kUserCanceled.
int HostRunGetFileDialog(const std::string& message, std::string* path);

#endif  // HOST_FILE_DIALOGS_H
