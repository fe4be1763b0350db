/*
 * Runs the system's save and open dialogs and hands back a path, and converts colon-separated
 * volume paths. The caller's string is cleared first and filled only at the end, so cancel and
 * failure both leave it empty.
 */
#include "app/windows/record_file_dialogs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/log.h"
#include "host/file_dialogs.h"

int doSaveAsCommand(std::string* path) {
  if (path == nullptr) return -EINVAL;
  path->clear();
  std::string chosen;
  bool replacing = false;
  const int status =
      HostRunPutFileDialog("Select file name to record video", kRecordFileProposal, &chosen, &replacing);
  if (status == kUserCanceled) return 0;
  if (status != 0) return status;
  if (!replacing) {
    // O_EXCL makes the creation fail if a file of that name has appeared since the dialog closed.
    // A file the operator agreed to replace is not touched here.
    const int fd = open(chosen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Copied at once, because the logging call may change errno.
      const int error = errno;
      PrintLogEcho("Cannot create the record file %s (error %d)\n", chosen.c_str(), error);
      return -error;
    }
    close(fd);
  }
  *path = chosen;
  std::printf("Requested to open file for recording: %s\n", path->c_str());
  return 0;
}

int doOpenCommand(std::string* path) {
  if (path == nullptr) return -EINVAL;
  path->clear();
  std::string chosen;
  const int status = HostRunGetFileDialog("Select a file", &chosen);
  if (status != 0) return status;
  if (chosen.size() > kOpenPathMax) chosen.resize(kOpenPathMax);
  *path = chosen;
  std::printf("Requested to open file : %s\n", path->c_str());
  return 0;
}

std::string VolumePathToPosix(const std::string& colonPath) {
  std::string posix = "/Volumes/" + colonPath;
  for (char& c : posix) {
    if (c == ':') c = '/';
  }
  return posix;
}
