// A fresh shell for each test: a private settings file (so every key reads
// as on a fresh installation), no hooks, no responder scripts, and the
// main run loop on a virtual clock.
#ifndef TESTS_APP_SHELL_FIXTURE_H
#define TESTS_APP_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "app/program/shell_hooks.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    ScriptedResponder::Reset();
    Shell() = ShellHooks{};
    MainRunLoop().SetClock(&clock_);
  }
  void TearDown() override {
    MainRunLoop().SetClock(nullptr);
    Shell() = ShellHooks{};
    ScriptedResponder::Reset();
    SetApplicationPList(nullptr);
  }
  // The stored text of key, or "<missing>".
  static std::string Setting(const char* key) {
    char text[512];
    return GetProfStr(key, text, "<missing>");
  }

  TempFolder folder_;
  VirtualClock clock_;
};

#endif  // TESTS_APP_SHELL_FIXTURE_H
