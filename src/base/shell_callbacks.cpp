/*
 * Keeps one process-wide, mutex-guarded list of named slots with their is-filled tests, plus a
 * miss count per name that needs no prior registration.
 */
#include "base/shell_callbacks.h"

#include <map>

#include "base/log.h"

namespace {

struct Registry {
  std::mutex lock;
  std::vector<std::pair<std::string, std::function<bool()>>> slots;
  std::map<std::string, int> misses;
};

// Made on first use: slots register during static initialisation of any
// library, in any order.
Registry& Slots() {
  // Never deleted, so calls made during static destruction still find it alive.
  static Registry* registry = new Registry();
  return *registry;
}

}  // namespace

bool RegisterShellCallback(const char* name, std::function<bool()> isSet) {
  Registry& r = Slots();
  std::lock_guard<std::mutex> hold(r.lock);
  r.slots.emplace_back(name, std::move(isSet));
  return true;
}

std::vector<std::string> UnsetShellCallbacks() {
  std::vector<std::pair<std::string, std::function<bool()>>> slots;
  {
    Registry& r = Slots();
    std::lock_guard<std::mutex> hold(r.lock);
    // The tests run on this copy after the lock is released, so one that uses the registry itself
    // cannot deadlock.
    slots = r.slots;
  }
  std::vector<std::string> unset;
  for (const auto& [name, isSet] : slots)
    if (!isSet()) unset.push_back(name);
  return unset;
}

void ShellCallbackMissing(const char* name) {
  int count;
  {
    Registry& r = Slots();
    std::lock_guard<std::mutex> hold(r.lock);
    count = ++r.misses[name];
  }
  // The count was taken under the lock, so among threads racing here just one sees 1 and logs.
  if (count == 1) PrintLogEcho("Program fault: \"%s\" is not connected; the step is left out\n", name);
}

int ShellCallbackMisses(const char* name) {
  Registry& r = Slots();
  std::lock_guard<std::mutex> hold(r.lock);
  // Unlike operator[], find adds no entry for a name never missed.
  auto found = r.misses.find(name);
  return found != r.misses.end() ? found->second : 0;
}
