/*
 * Checks the Presets and Metadata menus built from numbered presets, preset groups, one-click
 * button state and the transmit settings. Presets are planted as settings or in a group held in
 * memory, a build runs, and the tests read texts, ids and owning submenus from the menu model or
 * compare both menus' dump with a golden one. Some tests build twice, because a rebuild has to
 * reuse its submenus and keep button names that a first build would reset. The fixture works in a
 * private preferences folder and restores the button and transmit words.
 */
#include "app/menus/presets_metadata_menus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/menus/menu_model.h"
#include "app/menus/network_menu.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/numbered_presets.h"
#include "control/one_click_presets.h"
#include "control/preset_groups.h"
#include "control/stream_metadata.h"
#include "app/golden_menus.h"
#include "host/preferences.h"
#include "app/private_preferences.h"
#include "app/shell_fixture.h"

namespace {

using namespace menu_model;

// Group files go to a private preferences folder; groups are made in
// memory only.
class PresetsMetadataMenus : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Entered before the groups are loaded, so that the load runs with the private folder in
    // force. TearDown mirrors this: it leaves the folder first and then loads again, so that
    // groups made by a test do not stay in memory.
    prefs_.Enter();
    LoadPresetGroups(nullptr);
    ResetMenuModel();
    // Makes the next SetupPresetsMenu a first build again, the one that sets PresetSubIDready and
    // puts the default button names back.
    ResetPresetsMenu();
    SeedSubmenuIds(11);
    presets_ = HostNewMenu(kPresetsMenuId, "Presets");
    metadata_ = HostNewMenu(kMetadataMenuId, "Metadata");
    HostInsertMenu(presets_);
    HostInsertMenu(metadata_);
    for (int b = 0; b < kOneClickButtons; ++b) {
      savedMasks_[b] = ocMask[b];
      savedNames_[b] = ocNames[b];
      // With a mask of 0 a button has nothing of its own until a test says so. The names need no
      // such start, since the first build overwrites them.
      ocMask[b] = 0;
    }
    savedTransmit_[0] = TransmitMetadata;
    savedTransmit_[1] = TransmitMetadataGPS;
  }
  void TearDown() override {
    for (auto& [id, item] : id2menu) {
      if (item.submenu) HostDisposeMenu(item.submenu);
    }
    HostClearMenuBar();
    HostDisposeMenu(presets_);
    HostDisposeMenu(metadata_);
    ResetMenuModel();
    ResetPresetsMenu();
    for (int b = 0; b < kOneClickButtons; ++b) {
      ocMask[b] = savedMasks_[b];
      ocNames[b] = savedNames_[b];
    }
    TransmitMetadata = savedTransmit_[0];
    TransmitMetadataGPS = savedTransmit_[1];
    prefs_.Leave();
    LoadPresetGroups(nullptr);
    ShellTest::TearDown();
  }
  // The mask is both the presence flag and the list of contents: 1 shows as ENC, 2 as NET, 4 as
  // INP and 8 as META. So 3 reads [ ENC NET ] and 15 lists the four; a mask below 1 leaves the
  // slot empty.
  static void Occupy(int n, const char* name, int mask) {
    SetProfInt((PresetSlotPrefix(n) + "Present").c_str(), mask);
    SetProfStr((PresetSlotPrefix(n) + "Name").c_str(), name);
  }
  // Group g's preset j in memory.
  static void OccupyInGroup(int g, int j, const std::string& name, int mask) {
    // A failed ASSERT leaves just this helper, not the test that called it; the test is marked as
    // failed but runs on.
    ASSERT_TRUE(StorePresetInt(g, PresetSlotPrefix(j) + "Present", mask));
    ASSERT_TRUE(StorePresetStr(g, PresetSlotPrefix(j) + "Name", name));
  }
  // The pointer leads into id2menu itself, so it must not be used after the model is reset.
  static const CMenuItem* Record(int32_t id) {
    auto found = id2menuFind(id, nullptr);
    return found == id2menu.end() ? nullptr : &found->second;
  }
  // The label of item id in menu (null: any menu); "<none>" without one.
  static std::string Label(int32_t id, MenuRef menu = nullptr) {
    auto found = id2menuFind(id, menu);
    return found == id2menu.end() ? "<none>" : found->second.label;
  }
  void ExpectGolden(const std::string& name) const {
    ExpectGoldenDump(HostDumpMenu(presets_) + HostDumpMenu(metadata_), "presets_metadata_menus", name);
  }

  PrivatePreferences prefs_;
  MenuRef presets_ = nullptr;
  MenuRef metadata_ = nullptr;
  int savedMasks_[kOneClickButtons] = {};
  std::string savedNames_[kOneClickButtons];
  int savedTransmit_[2] = {};
};

TEST_F(PresetsMetadataMenus, FreshInstallationGolden) {
  SetupPresetsMenu();
  SetupMetadataMenu();
  ExpectGolden("fresh");
  EXPECT_EQ(TransmitMetadata, 1);  // never stored: on
  EXPECT_EQ(TransmitMetadataGPS, 0);
}

TEST_F(PresetsMetadataMenus, NumberedPresetsWithGroupsGolden) {
  Occupy(4, "Studio", 3);
  Occupy(0, "Everything", 15);
  Occupy(39, "Last", 8);
  Occupy(7, "Gone", 0);  // not present: no item, whatever its name
  SaveTempGroupList();
  ASSERT_EQ(AddPresetGroup("Field"), kGroupDone);
  ASSERT_EQ(AddPresetGroup("Remote"), kGroupDone);
  ASSERT_EQ(AddPresetGroup("Trucks"), kGroupDone);
  OccupyInGroup(2, 7, "Uplink 100%", 6);
  // Percent signs have to come through unchanged. Were the name used as a printf format, %s and %n
  // would go looking for arguments that are not there.
  OccupyInGroup(0, 0, "Camera %s%n %d", 1);
  OccupyInGroup(0, 1, "Negative", -1);
  SetupPresetsMenu();
  ExpectGolden("numbered_and_groups");

  // The id is 6100 plus the slot, which is the slot the command loads; the
  // text counts from 1.
  EXPECT_EQ(Label(6104), "Load preset #5: Studio [ ENC NET ]");
  EXPECT_EQ(Record(6103), nullptr);
  EXPECT_EQ(Label(6100), "Load preset #1: Everything [ ENC NET INP META ]");
  EXPECT_EQ(Label(6139), "Load preset #40: Last [ META ]");
  EXPECT_EQ(Record(6107), nullptr);
  // Group i's preset j is 7000 + 40 i + j; the name is plain text.
  EXPECT_EQ(Label(7087), "Load preset: Uplink 100% [ NET INP ]");
  EXPECT_EQ(Label(7000), "Load preset: Camera %s%n %d [ ENC ]");
  EXPECT_EQ(Record(7001), nullptr);  // a mask below 1 is no preset
  ASSERT_NE(Record(7087), nullptr);
  // For group 2, preset 7 the id is 7000 + 40 * 2 + 7 = 7087, and the item has to sit in that
  // group's own submenu.
  EXPECT_EQ(Record(7087)->menu, hPresetSub[2]);
  EXPECT_EQ(Record(7000)->menu, hPresetSub[0]);
}

TEST_F(PresetsMetadataMenus, ButtonMasksChooseEditOrAssign) {
  // The mask adds up what the button has of its own: 9 is 1 for the name plus 8 for the target
  // address. A set bit gives "Rename" or "Edit", a clear one "Assign".
  ocMask[0] = 9;  // name and target address of its own
  ocMask[1] = 6;  // shaping value and bitrate
  SetupPresetsMenu();
  // Ids advance by 6 per button from 6301: button 1 starts at 6307, and button 4's reset is 6301 +
  // 6 * 4 + 4 = 6329. The reset at 6300 belongs to the parent menu, not to a button.
  const std::vector<std::pair<int, const char*>> expected = {
      {6301, "Rename..."},           {6302, "Edit target IP..."},
      {6303, "Assign target Bitrate..."}, {6304, "Assign shaping value..."},
      {6305, "Reset to default"},    {6307, "Assign new name..."},
      {6308, "Assign target IP..."}, {6309, "Edit target Bitrate..."},
      {6310, "Edit shaping value..."}, {6311, "Reset to default"}, {6329, "Reset to default"},
      {6300, "Reset to default"},
  };
  for (const auto& [id, text] : expected) EXPECT_EQ(Label(id), text) << id;
  EXPECT_EQ(Record(6301)->menu, oc_menus[0]);
  EXPECT_EQ(Record(6307)->menu, oc_menus[1]);
  EXPECT_EQ(Record(6300)->menu, oc_menu);
}

TEST_F(PresetsMetadataMenus, ButtonTitlesAndTheFirstBuildNames) {
  ocNames[2] = "Loaded before";
  SetProfStr("oc1_0", "Morning news");
  ocMask[0] = 1;
  SetupPresetsMenu();
  EXPECT_EQ(PresetSubIDready, 1);
  EXPECT_EQ(ocNames[2], "Action");  // the first build puts back the default names
  for (int b = 0; b < kOneClickButtons; ++b) {
    auto found = id2menu.find(hOneclickSubID[b]);
    ASSERT_NE(found, id2menu.end());
    // Button 0 alone has the name bit in its mask, so it shows the stored oc1_0 while the others
    // show their defaults.
    EXPECT_EQ(found->second.label, b == 0 ? std::string("Morning news") : ocDefaultNames[b]);
  }
  // The first build is over, so another one must leave the names alone; putting the defaults back
  // again would lose a rename.
  ocNames[2] = "Renamed since";
  SetupPresetsMenu();
  EXPECT_EQ(ocNames[2], "Renamed since");
}

TEST_F(PresetsMetadataMenus, RebuildsReuseSubmenusAndReplaceTheirItems) {
  SaveTempGroupList();
  ASSERT_EQ(AddPresetGroup("Field"), kGroupDone);
  OccupyInGroup(0, 3, "One", 1);
  Occupy(2, "Numbered", 2);
  SetupPresetsMenu();
  const std::string first = HostDumpMenu(presets_);
  const int16_t groupSlot = hPresetSubID[0];
  const int16_t oneClickSlot = menu_Preset_OneClick;
  MenuRef groupMenu = hPresetSub[0];
  SetupPresetsMenu();
  EXPECT_EQ(HostDumpMenu(presets_), first);
  EXPECT_EQ(hPresetSubID[0], groupSlot);
  EXPECT_EQ(menu_Preset_OneClick, oneClickSlot);
  EXPECT_EQ(hPresetSub[0], groupMenu);
  // Still one item after two builds: had the submenu not been emptied before it was filled again,
  // preset 3 would be listed twice.
  EXPECT_EQ(HostCountMenuItems(groupMenu), 1);

  OccupyInGroup(0, 3, "One", 0);
  OccupyInGroup(0, 5, "Two", 4);
  Occupy(2, "Numbered", 0);
  SetupPresetsMenu();
  // One again, but a different one: preset 3 went with its mask of 0 and preset 5 came in its
  // place.
  EXPECT_EQ(HostCountMenuItems(groupMenu), 1);
  EXPECT_EQ(Label(7005, groupMenu), "Load preset: Two [ INP ]");
  EXPECT_EQ(HostDumpMenu(presets_).find("Numbered"), std::string::npos);
}

TEST_F(PresetsMetadataMenus, LongNamesAreCutWithinTheTextBuffer) {
  const std::string longName(3000, 'x');
  Occupy(1, longName.c_str(), 1);
  SetupPresetsMenu();
  // 1023 characters and the terminating zero fill a buffer of 1024. The opening "Load preset #2: "
  // takes 16 of them.
  EXPECT_EQ(Label(6101).size(), 1023u);
  EXPECT_EQ(Label(6101).rfind("Load preset #2: xxx", 0), 0u);
  // A cut never splits a character.
  const std::string text = NumberedPresetItemText(0, std::string(1005, 'y') + "\xC3\xA9\xC3\xA9\xC3\xA9", 1);
  EXPECT_LE(text.size(), 1023u);
  // In UTF-8 a byte whose top two bits are set starts a character, so the text may not end on one:
  // 0xC3 & 0xC0 is 0xC0, while the closing byte 0xA9 gives 0x80.
  EXPECT_NE(static_cast<unsigned char>(text.back()) & 0xC0, 0xC0);
  // The text function accepts a mask of 0 and lists nothing; leaving such presets out is up to the
  // menu build.
  EXPECT_EQ(GroupPresetItemText("A", 0), "Load preset: A [ ]");
}

TEST_F(PresetsMetadataMenus, MetadataMenuFollowsTheTransmitSwitch) {
  SetProfInt("TransmitMetadata", 0);
  SetProfInt("TransmitMetadataGPS", 1);
  SetupMetadataMenu();
  EXPECT_EQ(TransmitMetadata, 0);
  EXPECT_EQ(TransmitMetadataGPS, 1);
  // GPS is on and the transmit switch off, so an unmarked item 3 shows that its mark follows
  // TransmitMetadata.
  EXPECT_FALSE(HostGetMenuItem(metadata_, 3)->checked);
  SetProfInt("TransmitMetadata", 1);
  SetupMetadataMenu();
  EXPECT_EQ(HostCountMenuItems(metadata_), 3);
  EXPECT_TRUE(HostGetMenuItem(metadata_, 3)->checked);
  EXPECT_EQ(FindIDByIndex(metadata_, 1), 6204);
  EXPECT_EQ(FindIDByIndex(metadata_, 3), 6205);
}

TEST_F(PresetsMetadataMenus, NetworkMenuRebuildRebuildsTheMetadataMenu) {
  // Setting and word start out different, so the word can become 0 just by being reloaded.
  SetProfInt("TransmitMetadata", 0);
  TransmitMetadata = 1;
  SetUpNetworkMenu_Internal();  // no Network menu here: the metadata step runs all the same
  EXPECT_EQ(TransmitMetadata, 0);
  EXPECT_EQ(HostCountMenuItems(metadata_), 3);
}

TEST_F(PresetsMetadataMenus, WithoutAPresetsMenuNothingChanges) {
  HostClearMenuBar();
  // A first build would replace this name with the default, so its survival shows that the build
  // stopped before that step.
  ocNames[0] = "Kept";
  SetupPresetsMenu();
  EXPECT_EQ(PresetSubIDready, 0);
  EXPECT_EQ(ocNames[0], "Kept");
  EXPECT_TRUE(id2menu.empty());
}

}  // namespace
