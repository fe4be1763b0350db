/*
 * Keeps scripted replies in queues and plays them back when a modal window or an alert needs an
 * answer. Script and ScriptAlert append to the queues, and Answer and AnswerAlert take from the
 * front, so a reply has to be queued before the run that should use it. HostRunAlert combines the
 * alert queue with an optional driver. The queues, default answer and records share one state
 * object, in which alertLock covers the alert data alone; the driver has a lock of its own.
 */
#include "host/scripted_responder.h"

#include <cstdio>
#include <deque>
#include <map>
#include <mutex>

#include "host/run_loop.h"

namespace {
std::mutex g_alertDriverLock;
HostAlertDriver g_alertDriver;
}  // namespace

ResponderStep ResponderStep::Text(int32_t id, std::string text) {
  ResponderStep step;
  step.kind = Kind::kSetText;
  step.id = id;
  step.text = std::move(text);
  return step;
}

ResponderStep ResponderStep::Value(int32_t id, int value) {
  ResponderStep step;
  step.kind = Kind::kSetValue;
  step.id = id;
  step.value = value;
  return step;
}

ResponderStep ResponderStep::Hit(int32_t id) {
  ResponderStep step;
  step.kind = Kind::kHit;
  step.id = id;
  return step;
}

ResponderStep ResponderStep::Close() {
  ResponderStep step;
  step.kind = Kind::kClose;
  return step;
}

ResponderStep ResponderStep::Look(std::function<void(WindowRef)> look) {
  ResponderStep step;
  step.kind = Kind::kLook;
  step.look = std::move(look);
  return step;
}

namespace {

struct ResponderState {
  // Each inner vector serves one modal run. A name keeps its map entry after its queue runs dry,
  // so a lookup has to test for an empty deque as well as a missing key.
  std::map<std::string, std::deque<std::vector<ResponderStep>>> scripts;
  std::deque<int> alertAnswers;
  int32_t defaultAnswer = 0;
  std::vector<std::string> history;
  // Alerts may come from any thread (a capture start on the restart
  // thread): their answers and record are guarded.
  std::mutex alertLock;
  std::vector<std::string> alerts;
};

ResponderState& State() {
  // Built on first use, and the language runs this initialisation once even if several threads
  // raise alerts at the same moment.
  static ResponderState state;
  return state;
}

HostControl* FindAny(WindowRef window, int32_t id) {
  // If both signatures have a control with this id, the one under signature 0 wins; null means
  // neither has it.
  if (HostControl* control = window->FindControl(0, id)) return control;
  return window->FindControl(kHostCommandSignature, id);
}

// Sets a control as a user would: a pop-up or a slider keeps to its range.
void SetValue(HostControl* control, int value) {
  if (control->kind == ControlKind::kPopup || control->kind == ControlKind::kSlider ||
      control->kind == ControlKind::kCheckBox || control->kind == ControlKind::kTab) {
    // A maximum below the minimum counts as no range and leaves the value alone. With a range of 1
    // to 5, a step value of 9 becomes 5 and 0 becomes 1.
    if (control->maximum >= control->minimum) {
      if (value < control->minimum) value = control->minimum;
      if (value > control->maximum) value = control->maximum;
    }
  }
  control->value = static_cast<int16_t>(value);
}

}  // namespace

namespace ScriptedResponder {

void Script(const std::string& windowName, std::vector<ResponderStep> steps) {
  State().scripts[windowName].push_back(std::move(steps));
}

bool HasScript(const std::string& windowName) {
  auto found = State().scripts.find(windowName);
  return found != State().scripts.end() && !found->second.empty();
}

void SetDefaultAnswer(int32_t control) { State().defaultAnswer = control; }

void ScriptAlert(int answer) {
  std::lock_guard<std::mutex> hold(State().alertLock);
  State().alertAnswers.push_back(answer);
}

void Reset() {
  ResponderState& state = State();
  state.scripts.clear();
  state.defaultAnswer = 0;
  state.history.clear();
  // Only the alert queue and record need the lock. An installed alert driver stays in place after
  // a reset.
  std::lock_guard<std::mutex> hold(state.alertLock);
  state.alertAnswers.clear();
  state.alerts.clear();
}

const std::vector<std::string>& History() { return State().history; }

std::vector<std::string> Alerts() {
  std::lock_guard<std::mutex> hold(State().alertLock);
  return State().alerts;
}

void Answer(WindowRef window) {
  ResponderState& state = State();
  state.history.push_back(window->name);
  std::vector<ResponderStep> steps;
  auto it = state.scripts.find(window->name);
  if (it != state.scripts.end() && !it->second.empty()) {
    // The script leaves the queue before its first step runs, so a step that calls Script or
    // Reset, or leads to another Answer for the same name, cannot disturb the steps being played.
    steps = std::move(it->second.front());
    it->second.pop_front();
  }
  for (const ResponderStep& step : steps) {
    // A previous step may have ended the loop or destroyed the window, so existence is tested
    // before modalRunning is read. Steps left over are dropped, not kept for the next run.
    if (!HostWindowExists(window) || !window->modalRunning) return;
    HostControl* control = FindAny(window, step.id);
    switch (step.kind) {
      case ResponderStep::Kind::kSetText:
        if (control != nullptr) control->editText = step.text;
        break;
      case ResponderStep::Kind::kSetValue:
        if (control != nullptr) SetValue(control, step.value);
        break;
      case ResponderStep::Kind::kHit:
        HostHitControl(window, step.id);
        break;
      case ResponderStep::Kind::kClose:
        HostCloseWindow(window);
        break;
      case ResponderStep::Kind::kLook:
        if (step.look) step.look(window);
        break;
    }
  }
  if (!HostWindowExists(window) || !window->modalRunning) return;
  const int32_t answer = state.defaultAnswer != 0 ? state.defaultAnswer : window->defaultButton;
  // Said on the console: a headless operator sees what was answered for him.
  std::fprintf(stderr, "Modal window \"%s\" answered by control %d\n", window->name.c_str(), answer);
  HostHitControl(window, answer);
  if (HostWindowExists(window) && window->modalRunning) {
    // Nothing the responder can press ends this window: end its loop so a
    // headless run never hangs on it.
    std::fprintf(stderr, "Modal window \"%s\" not ended by control %d: closed\n", window->name.c_str(), answer);
    HostQuitModalLoop(window);
  }
}

int AnswerAlert(const std::string& title, const std::string& message) {
  ResponderState& state = State();
  // One lock spans both the record and the answer, so when alerts come from several threads, the
  // order of the records matches the order in which answers were taken.
  std::lock_guard<std::mutex> hold(state.alertLock);
  state.alerts.push_back(title + ": " + message);
  if (state.alertAnswers.empty()) return 1;
  const int answer = state.alertAnswers.front();
  state.alertAnswers.pop_front();
  return answer;
}

}  // namespace ScriptedResponder

int HostRunAlert(const char* title, const char* message, const char* defaultButton, const char* alternateButton,
                 const char* otherButton) {
  const std::string titleText = title != nullptr ? title : "";
  const std::string messageText = message != nullptr ? message : "";
  std::fprintf(stderr, "Alert: %s: %s\n", titleText.c_str(), messageText.c_str());
  HostAlertDriver driver;
  if (MainRunLoop().IsMainThread()) {
    // The driver is copied and the lock released before the call, so a driver may itself raise an
    // alert or replace the driver without deadlock. Off the main thread the copy stays empty.
    std::lock_guard<std::mutex> hold(g_alertDriverLock);
    driver = g_alertDriver;
  }
  // The scripted answer is taken (and the alert recorded) in any case.
  int answer = ScriptedResponder::AnswerAlert(titleText, messageText);
  if (driver) answer = driver(titleText, messageText, defaultButton, alternateButton, otherButton);
  // An answer naming a button the alert does not have is the default.
  const auto has = [](const char* button) { return button != nullptr && button[0] != '\0'; };
  // For example, 0 with an empty alternate title becomes 1, as does 5, while -1 stands if the
  // third button has a title.
  if ((answer == 0 && !has(alternateButton)) || (answer == -1 && !has(otherButton)) || answer > 1 || answer < -1) {
    answer = 1;
  }
  (void)defaultButton;
  return answer;
}

void HostSetAlertDriver(HostAlertDriver driver) {
  std::lock_guard<std::mutex> hold(g_alertDriverLock);
  g_alertDriver = std::move(driver);
}
