// Sends the application log of a test into a private folder: the log file
// is written in the working folder, so the capture moves there and switches
// the log on; Stop() switches it off, goes back and returns what was logged.
#ifndef TESTS_LOG_CAPTURE_H
#define TESTS_LOG_CAPTURE_H

#include <unistd.h>

#include <cstddef>
#include <string>

#include "base/log.h"
#include "base/settings.h"
#include "base/temp_folder.h"

class LogCapture {
 public:
  LogCapture() {
    started_ = getcwd(oldFolder_, sizeof oldFolder_) != nullptr && chdir(folder_.path().c_str()) == 0;
    if (!started_) return;
    SetProfInt("LOG", 1);
    CheckStartLog();
  }
  ~LogCapture() { Stop(); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // False when the private folder could not be entered (nothing is logged).
  bool started() const { return started_; }

  // What was logged so far (the log stays on).
  std::string Text() const { return started_ ? ReadFileText(folder_.File(kLogFileName)) : text_; }

  // Closes the log and returns its text; later calls return the same text.
  std::string Stop() {
    if (started_) {
      SetProfInt("LOG", 0);
      CheckStartLog();
      text_ = ReadFileText(folder_.File(kLogFileName));
      started_ = false;
      if (chdir(oldFolder_) != 0) text_ += "\n(could not return to the old working folder)";
    }
    return text_;
  }

 private:
  TempFolder folder_;
  char oldFolder_[4096] = {};
  bool started_ = false;
  std::string text_;
};

// How many times what occurs in text.
inline size_t CountOccurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

#endif  // TESTS_LOG_CAPTURE_H
