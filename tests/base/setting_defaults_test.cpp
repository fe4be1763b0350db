#include "base/setting_defaults.h"

#include <gtest/gtest.h>

#include <string>

#include "base/settings.h"
#include "host/preferences.h"
#include "log_capture.h"

namespace {

int g_liveDefault = 12288;

const SettingDefault kEntries[] = {
    {"DefaultsTest_Window", "200", nullptr},
    {"DefaultsTest_Mode", "ALL", nullptr},
    {"DefaultsTest_Max", nullptr, &g_liveDefault},
};
const SettingDefaults kTable(kEntries);

std::string Stored(const char* key) {
  char text[512];
  return GetProfStr(key, text, "<missing>");
}

// Removes the table's keys from the preferences (memory and file): the
// store outlives a test, and --gtest_repeat keeps one store for every run.
void ForgetTableKeys() {
  for (const SettingDefault& entry : kTable) CFPreferencesSetAppValue(entry.key, nullptr);
  CFPreferencesAppSynchronize();
}

TEST(SettingDefaults, FirstReadStoresTheTableDefault) {
  ForgetTableKeys();
  // The keys are missing from this binary's private preferences: the
  // first read writes the table's default back, so every later reader,
  // whatever default it would pass, finds the table's value.
  EXPECT_EQ(kTable.GetInt("DefaultsTest_Window"), 200);
  EXPECT_EQ(Stored("DefaultsTest_Window"), "200");
  EXPECT_EQ(GetProfInt("DefaultsTest_Window", 0), 200);
  char text[512];
  EXPECT_STREQ(kTable.GetStr("DefaultsTest_Mode", text), "ALL");
  EXPECT_EQ(Stored("DefaultsTest_Mode"), "ALL");
  SetProfInt("DefaultsTest_Window", 75);
  EXPECT_EQ(kTable.GetInt("DefaultsTest_Window"), 75);
  EXPECT_EQ(kTable.DefaultInt("DefaultsTest_Window"), 200);
  ForgetTableKeys();
}

TEST(SettingDefaults, LiveDefaultsFollowTheirVariable) {
  EXPECT_EQ(kTable.DefaultInt("DefaultsTest_Max"), 12288);
  g_liveDefault = 6000;
  EXPECT_EQ(kTable.DefaultInt("DefaultsTest_Max"), 6000);
  char text[16];
  EXPECT_STREQ(kTable.DefaultText("DefaultsTest_Max", text, sizeof text), "6000");
  g_liveDefault = 12288;
}

TEST(SettingDefaults, AKeyOutsideTheTableIsLoggedAndReadsEmpty) {
  LogCapture log;
  char text[64];
  EXPECT_STREQ(kTable.DefaultText("DefaultsTest_Unknown", text, sizeof text), "");
  EXPECT_EQ(kTable.Find("DefaultsTest_Unknown"), nullptr);
  EXPECT_EQ(kTable.Find(nullptr), nullptr);
  EXPECT_NE(log.Stop().find("no default for \"DefaultsTest_Unknown\""), std::string::npos);
  EXPECT_NE(kTable.Find("DefaultsTest_Mode"), nullptr);
}

}  // namespace
