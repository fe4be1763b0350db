// An append-only text log stream that several threads may write: each
// text goes out whole under the stream's own lock, and a text holding a
// line end is flushed before the lock is released.
#ifndef BASE_LOG_STREAM_H
#define BASE_LOG_STREAM_H

#include <fstream>
#include <initializer_list>
#include <string>

#include "base/system_layer.h"

class CLog : public std::ofstream {
 public:
  // Opens the first path that can be opened for appending; with none the
  // stream stays in its failed state.
  explicit CLog(std::initializer_list<std::string> paths);
  // crlf: line ends are written as carriage return and newline.
  CLog(const std::string& path, bool crlf);
  ~CLog() override;
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  void Write(const std::string& text);

 private:
  CRITICAL_SECTION lock_ = nullptr;
  bool crlf_ = false;
};

CLog& operator<<(CLog& log, const std::string& text);
CLog& operator<<(CLog& log, const char* text);

#endif  // BASE_LOG_STREAM_H
