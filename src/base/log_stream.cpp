/*
 * Appends texts to a file, each in one write under lock_, after optionally putting a carriage
 * return before each newline.
 */
#include "base/log_stream.h"

CLog::CLog(std::initializer_list<std::string> paths) {
  InitializeCriticalSection(&lock_);
  for (const std::string& path : paths) {
    clear();
    open(path, std::ios::out | std::ios::app | std::ios::binary);
    if (is_open()) return;
  }
  // Set explicitly because an empty list never reaches open and would leave the stream looking
  // good.
  setstate(std::ios::failbit);
}

CLog::CLog(const std::string& path, bool crlf) : crlf_(crlf) {
  InitializeCriticalSection(&lock_);
  open(path, std::ios::out | std::ios::app | std::ios::binary);
}

CLog::~CLog() {
  close();
  DeleteCriticalSection(&lock_);
}

void CLog::Write(const std::string& text) {
  std::string out;
  if (crlf_) {
    out.reserve(text.size());
    for (char c : text) {
      if (c == '\n') out += '\r';
      out += c;
    }
  }
  const std::string& line = crlf_ ? out : text;
  CriticalSectionLock hold(&lock_);
  std::ofstream& stream = *this;
  stream.write(line.data(), static_cast<std::streamsize>(line.size()));
  if (text.find_first_of("\n\r") != std::string::npos) flush();
}

// Only strings take this path; an int, for example, goes to the operators of std::ofstream, which
// do not take lock_.
CLog& operator<<(CLog& log, const std::string& text) {
  log.Write(text);
  return log;
}

CLog& operator<<(CLog& log, const char* text) {
  log.Write(text == nullptr ? "" : text);
  return log;
}
