// A fresh control state for each test: a private settings file, a private
// preferences folder for the preset-group files, no hooks, no groups, no
// active preset.
#ifndef TESTS_CONTROL_PRESET_FIXTURE_H
#define TESTS_CONTROL_PRESET_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/numbered_presets.h"
#include "control/preset_groups.h"
#include "control/preset_services.h"
#include "control/stream_metadata.h"
#include "host/preferences.h"

// Gives each test its own control state by pointing XDG_CONFIG_HOME and the application settings
// file into temporary folders. SetUp redirects both before it clears the hooks and globals and
// loads the group list, so the list is read from the private folder. TearDown restores the
// environment, then resets the same process-wide state for the next test.
class PresetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("XDG_CONFIG_HOME");
    // Copied because setenv may invalidate the pointer from getenv; hadConfig_ tells an unset
    // variable from an empty one, so TearDown can restore either.
    oldConfig_ = old ? old : "";
    hadConfig_ = old != nullptr;
    setenv("XDG_CONFIG_HOME", prefs_.path().c_str(), 1);
    ResetPreferencesDomain();
    SetApplicationPList(settings_.File("settings.plist").c_str());
    ClearPresetHooks();
    ResetState();
    LoadPresetGroups(nullptr);
  }
  void TearDown() override {
    ClearPresetHooks();
    SetApplicationPList(nullptr);
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    ResetPreferencesDomain();
    ResetState();
    LoadPresetGroups(nullptr);
  }
  static void ClearPresetHooks() {
    PresetServices& hooks = PresetHooks();
    hooks.applyControlSettingsOnly.Set(nullptr);
    hooks.presetDialog.Set(nullptr);
    hooks.resourceFolder.Set(nullptr);
  }
  static void ResetState() {
    // A group preset still remembered here would draw the next save into its group.
    ForgetLastGroupPreset();
    last_settings_id = -1;
    PresetName[0] = '\0';
    PresetPresent = 0;
    Meta_Master_Flag = 0;
  }
  static std::string Setting(const char* key) {
    char text[512];
    return GetProfStr(key, text, "<missing>");
  }
  static std::string Setting(const std::string& key) { return Setting(key.c_str()); }
  // Marks slot n used under name with mask.
  static void Occupy(int n, const char* name, int mask = kPresetENC) {
    // Occupy(3, "x") writes only _Preset_3_Present and _Preset_3_Name, so the slot counts as used
    // but holds no settings.
    SetProfInt((PresetSlotPrefix(n) + "Present").c_str(), mask);
    SetProfStr((PresetSlotPrefix(n) + "Name").c_str(), name);
  }
  static int SaveAs(const char* name, int mask) {
    // The save takes its name and mask from these globals, so both are set first; snprintf cuts a
    // name that is too long.
    snprintf(PresetName, sizeof PresetName, "%s", name);
    PresetPresent = mask;
    return SavePresetInternal(-1, 0);
  }
  std::string GroupFile(const std::string& name) const { return PresetGroupPath(PresetGroupFolder(), name); }

  // tmpfs keeps the many synced writes quick.
  TempFolder prefs_{"/dev/shm"};
  TempFolder settings_{"/dev/shm"};
  std::string oldConfig_;
  bool hadConfig_ = false;
};

#endif  // TESTS_CONTROL_PRESET_FIXTURE_H
