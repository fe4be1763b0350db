// A fresh shell for each test: a private settings file (so every key reads
// as on a fresh installation), the program's own assembly (headless), no
// responder scripts, and the main run loop on a virtual clock.
#ifndef TESTS_APP_SHELL_FIXTURE_H
#define TESTS_APP_SHELL_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/program/program_assembly.h"
#include "app/program_menus.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"

// A windowed front end that shows nothing and keeps the addresses it was
// asked to open in the browser.
struct RecordingFrontEnd : FrontEnd {
  bool Open(int*, char**) override { return true; }
  void Show() override {}
  void Run() override {}
  void Close() override {}
  void OpenUrl(const char* url) override { opened.push_back(url); }
  std::vector<std::string> opened;
};

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    ScriptedResponder::Reset();
    SetProfInt("PHPENCODER", 0);  // no web panel port taken by a test
    AssembleProgram();
    MainRunLoop().SetClock(&clock_);
  }
  void TearDown() override {
    DisposeProgramMenus();
    MainRunLoop().SetClock(nullptr);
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
