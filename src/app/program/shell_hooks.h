// What the shell's dialogs and host need of the encoder control and of the
// start-up code, reached through hooks that those parts set when they start
// (tests set them too).  An unset hook leaves its step out: a null variable
// is neither read nor written, an unset function is not called.
#ifndef APP_SHELL_HOOKS_H
#define APP_SHELL_HOOKS_H

#include <functional>
#include <string>
#include <vector>

struct ShellHooks {
  // Live encoder variables the dialogs edit besides their settings.
  int* video3dParallax = nullptr;       // stereoscopic parallax
  int* videoParallaxPreview = nullptr;  // 1 while the parallax dialog is open
  int* networkTestMaxMs = nullptr;      // the negotiation's maximum delay
  int* encoderStopped = nullptr;        // the encoder was stopped by the user

  // The names of the loaded preset groups, in list order.
  std::function<std::vector<std::string>()> presetGroupNames;
  // Trims leading and trailing blanks and control characters in place (the
  // metadata fields' rule); unset: the shell's own trim with that rule.
  std::function<void(char* text)> trimChars;
  // Start-up once launching has finished (the working folder is the
  // application's folder by then).
  std::function<void()> initEncoderApp;
  // Makes the application delegate the updater's delegate.
  std::function<void()> attachUpdater;
  // Opens a web address for the user; set only by a windowed front end
  // with a display.
  std::function<void(const char* url)> openUrl;
  // The size of the preview picture waiting to be shown.
  std::function<void(int* width, int* height)> pendingPreviewSize;
};

ShellHooks& Shell();

#endif  // APP_SHELL_HOOKS_H
