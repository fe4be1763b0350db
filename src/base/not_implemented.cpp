#include "base/not_implemented.h"

#include <mutex>
#include <set>
#include <string>

#include "base/log.h"

void LogNotImplemented(const char* name) {
  // Any thread may call a stand-in. lock guards reported and is a leaf: it
  // is released before the line is logged.
  static std::mutex lock;
  // Never destroyed, so a stand-in called during process exit still works.
  static std::set<std::string>* const reported = new std::set<std::string>();
  bool first;
  {
    std::lock_guard<std::mutex> guard(lock);
    first = reported->insert(name).second;
  }
  if (first) PrintLogEcho("%s: not implemented\n", name);
}
