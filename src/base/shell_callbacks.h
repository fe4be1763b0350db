// Calls a lower layer (control, pipeline, transport) makes up into the
// program's shell: capture start and stop for the restart, the preview for
// the capture roads, the negotiation window for the bandwidth test.  Each
// such call is a named slot that the program's assembly fills once, before
// any thread that makes the call runs.  A slot still empty when the layer
// needs it is an assembly fault, not a feature switched off: the call is
// logged the first time and counted every time, and the program's own test
// lists every slot left empty (UnsetShellCallbacks).
//
// Threads: slots are filled on the main thread; calls come from any thread
// (each call takes a copy of the function under the slot's lock, so a test
// that fills a slot again never races a caller).
#ifndef BASE_SHELL_CALLBACKS_H
#define BASE_SHELL_CALLBACKS_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// Registers a slot that is filled some other way (an installed object):
// isSet tells whether it is filled.  Returns true, for static registration.
bool RegisterShellCallback(const char* name, std::function<bool()> isSet);
// The names of the registered slots that are empty, in registration order.
std::vector<std::string> UnsetShellCallbacks();
// A layer met the empty slot name: logged the first time, counted always.
void ShellCallbackMissing(const char* name);
// How often the empty slot name was met so far.
int ShellCallbackMisses(const char* name);

template <class Signature>
class ShellCallback;

template <class R, class... A>
class ShellCallback<R(A...)> {
 public:
  explicit ShellCallback(const char* name) : name_(name) {
    RegisterShellCallback(name, [this] { return IsSet(); });
  }
  ShellCallback(const ShellCallback&) = delete;
  ShellCallback& operator=(const ShellCallback&) = delete;

  const char* Name() const { return name_; }
  using Function = std::function<R(A...)>;

  // Fills the slot (null empties it).
  void Set(Function call) {
    auto held = call ? std::make_shared<const Function>(std::move(call)) : nullptr;
    std::lock_guard<std::mutex> hold(lock_);
    function_ = std::move(held);
  }
  bool IsSet() const { return Held() != nullptr; }
  // Calls the shell; with the slot empty, reports it and returns R().
  R operator()(A... args) const {
    // A copy of the slot, so that a Set meanwhile leaves this call's
    // function alive until it returns.
    if (const auto held = Held()) return (*held)(std::forward<A>(args)...);
    ShellCallbackMissing(name_);
    return R();
  }

 private:
  std::shared_ptr<const Function> Held() const {
    std::lock_guard<std::mutex> hold(lock_);
    return function_;
  }

  const char* const name_;
  mutable std::mutex lock_;
  std::shared_ptr<const Function> function_;  // filled by Set
};

#endif  // BASE_SHELL_CALLBACKS_H
