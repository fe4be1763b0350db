#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/program/app_settings.h"
#include "base/setting_defaults.h"

namespace {

// The settings store keeps the default of whichever reader comes first, so a
// key in two tables is one default too many even while the two agree.
TEST(SettingTables, EachKeyHasOneTable) {
  std::map<std::string, int> owners;
  for (const SettingDefaults* table : AllSettingTables()) {
    for (const SettingDefault& entry : *table) ++owners[entry.key];
  }
  for (const auto& [key, count] : owners) EXPECT_EQ(count, 1) << "\"" << key << "\" is in " << count << " tables";
  EXPECT_GT(owners.size(), 100u);
}

TEST(SettingTables, KeysSharedAcrossSubsystemsReadTheirOwnersDefault) {
  // One key of each table that lost a copy: the lookup every reader uses
  // finds it, with the default its owner states.
  const struct {
    const char* key;
    const char* text;
  } cases[] = {{"FEC_Packets", "128"}, {"ABN_VBR", "0"},   {"SoundChannels", "2"},
               {"video_source", "0"},  {"BuildInDVA", "1"}, {"TransmitMetadata", "1"}};
  for (const auto& c : cases) {
    EXPECT_NE(TableHolding(AllSettingTables(), c.key), nullptr) << c.key;
    EXPECT_EQ(AnyDefaultText(c.key, "<none>"), c.text) << c.key;
  }
}

}  // namespace
