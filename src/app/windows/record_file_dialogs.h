// The record file chooser: before the stream is recorded, the operator
// picks the file in the system's save dialog; the recording opens the
// POSIX path it gives.  An open dialog of the same kind exists beside it.
#ifndef APP_RECORD_FILE_DIALOGS_H
#define APP_RECORD_FILE_DIALOGS_H

#include <cstddef>
#include <string>

constexpr const char* kRecordFileProposal = "VideoFile.zunl3";
constexpr size_t kOpenPathMax = 8190;

// Runs the save dialog.  On success *path is the chosen file's full path
// (made, empty, when it did not exist yet), else "".  Returns 0 on success
// and on cancel, else the error (a negative errno of the file's creation).
int doSaveAsCommand(std::string* path);
// Runs an open dialog; *path gets the chosen path (at most 8190 bytes).
// Returns the dialog's status (0, or -128 cancelled).
int doOpenCommand(std::string* path);

// A colon-separated volume path ("Data:Movies:rec.zunl3") as the POSIX path
// of that volume ("/Volumes/Data/Movies/rec.zunl3").
std::string VolumePathToPosix(const std::string& colonPath);

#endif  // APP_RECORD_FILE_DIALOGS_H
