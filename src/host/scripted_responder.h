// Answers modal windows and alerts when no one is there to answer them:
// headless runs and tests.
//
// A script is a list of steps for the next modal run of a window name
// (set a text, set a value, hit a control, close the window, or look at the
// window).  Scripts for one name are used in the order given, one per modal
// run.  When a window has no script, or its script ends with the loop still
// running, the default answer is given: a hit on the default control (the
// window's default button unless SetDefaultAnswer chose another); should
// the loop still run after that, it is ended.  Alerts take their answers
// from a queue, else the default (1).  Main thread only.
#ifndef HOST_SCRIPTED_RESPONDER_H
#define HOST_SCRIPTED_RESPONDER_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/control_registry.h"

struct ResponderStep {
  enum class Kind { kSetText, kSetValue, kHit, kClose, kLook };
  Kind kind = Kind::kHit;
  int32_t id = 0;
  std::string text;
  int value = 0;
  std::function<void(WindowRef)> look;

  static ResponderStep Text(int32_t id, std::string text);
  static ResponderStep Value(int32_t id, int value);
  static ResponderStep Hit(int32_t id);
  static ResponderStep Close();
  static ResponderStep Look(std::function<void(WindowRef)> look);
};

namespace ScriptedResponder {

void Script(const std::string& windowName, std::vector<ResponderStep> steps);
// Whether a script waits for the next modal run of windowName.
bool HasScript(const std::string& windowName);
// The control hit when no script ends the loop; 0 restores the window's
// own default button.
void SetDefaultAnswer(int32_t control);
// The next alert's answer (1 default, 0 alternate, -1 other button).
void ScriptAlert(int answer);
// Forgets scripts, alert answers, the default and the history.
void Reset();
// Window names of the modal runs answered so far, in order.
const std::vector<std::string>& History();
// The texts of the alerts shown so far ("title: message"); alerts may come
// from any thread.
std::vector<std::string> Alerts();

// Answers one modal run of window (called by the modal loop).
void Answer(WindowRef window);
// Answers one alert; returns the button.
int AnswerAlert(const std::string& title, const std::string& message);

}  // namespace ScriptedResponder

// A modal alert with up to three buttons (null or empty: no such button).
// Returns 1 for the default button, 0 for the alternate, -1 for the other.
// On the main thread a front end's driver shows it; elsewhere, or without
// a driver, the scripted responder answers.  Every alert is recorded in
// ScriptedResponder::Alerts().
int HostRunAlert(const char* title, const char* message, const char* defaultButton, const char* alternateButton,
                 const char* otherButton);
// The windowed front end's alert (null: none).  It returns the button as
// HostRunAlert does.
using HostAlertDriver = std::function<int(const std::string& title, const std::string& message,
                                          const char* defaultButton, const char* alternateButton,
                                          const char* otherButton)>;
void HostSetAlertDriver(HostAlertDriver driver);

#endif  // HOST_SCRIPTED_RESPONDER_H
