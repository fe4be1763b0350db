/*
 * Checks saving, loading and comparing numbered presets, which share one settings store with the
 * live values and are told apart by a slot prefix. A save picks its slot by name and copies the
 * key groups named in a mask. A load copies them back and records the slot number, which
 * CheckPresetChanged uses to decide whether the preset's name still fits the live values.
 */
#include "control/numbered_presets.h"

#include <gtest/gtest.h>

#include <string>

#include "control/model_setup.h"
#include "control/preset_fixture.h"
#include "restore_value.h"
#include "transport/transport_settings.h"

namespace {

using NumberedPresetTest = PresetTest;

TEST_F(NumberedPresetTest, ValuesAreStoredUnderTheSlotPrefixAndTwoUnderscores) {
  Occupy(0, "a");
  Occupy(1, "b");
  Occupy(2, "c");
  SetProfInt("TargetBitrate", 2500);
  SetProfStr("BufferSuze", "2.5");
  // Slots 0 to 2 hold other names, so the first free one, 3, is used. Present stores the group
  // mask and not a plain flag: 1 is kPresetENC here, and a kPresetNET save stores 2.
  ASSERT_EQ(SaveAs("Studio", kPresetENC), 1);
  EXPECT_EQ(Setting("_Preset_3_Present"), "1");
  EXPECT_EQ(Setting("_Preset_3_Name"), "Studio");
  EXPECT_EQ(Setting("_Preset_3__TargetBitrate"), "2500");
  EXPECT_EQ(Setting("_Preset_3__BufferSuze"), "2.5");
  // Only the groups of the mask are copied.
  EXPECT_EQ(Setting("_Preset_3__udp_port"), "<missing>");
}

TEST_F(NumberedPresetTest, TheSlotWrittenIsChosenByName) {
  Occupy(5, "five");
  Occupy(12, "twelve");
  SetProfInt("TargetBitrate", 777);
  std::string prefilled;
  int prefilledMask = 0;
  // The dialog's arguments work both ways: name and mask arrive filled from slot 5, and the edited
  // name goes back. It matches slot 12, so the save moves there and slot 5 stays as it was.
  PresetHooks().presetDialog.Set([&](char* name, size_t size, int* group, int* mask) {
    prefilled = name;
    prefilledMask = *mask;
    EXPECT_EQ(*group, -1);
    snprintf(name, size, "twelve");
    *group = 1;  // the settings store
    return 1;
  });
  ASSERT_EQ(SavePresetInternal(5, 1), 1);
  EXPECT_EQ(prefilled, "five");
  EXPECT_EQ(prefilledMask, kPresetENC);
  EXPECT_EQ(Setting("_Preset_12__TargetBitrate"), "777");
  EXPECT_EQ(Setting("_Preset_5__TargetBitrate"), "<missing>");
  EXPECT_EQ(Setting("_Preset_5_Name"), "five");
  EXPECT_EQ(Setting("Name"), "twelve");
  EXPECT_EQ(Setting("Present"), "1");
}

TEST_F(NumberedPresetTest, AFullStoreWithoutMatchOverwritesTheLastSlot) {
  // With all 40 slots taken and no equal name, the save lands in slot 39 and the preset there is
  // lost.
  for (int n = 0; n < kPresetSlots; n++) Occupy(n, ("p" + std::to_string(n)).c_str());
  ASSERT_EQ(SaveAs("new one", kPresetNET), 1);
  EXPECT_EQ(Setting("_Preset_39_Name"), "new one");
  EXPECT_EQ(Setting("_Preset_39_Present"), "2");
  EXPECT_EQ(Setting("_Preset_38_Name"), "p38");
}

TEST_F(NumberedPresetTest, ACancelledDialogWritesNothing) {
  SetProfStr("Name", "before");
  // Returning 0 cancels. The save has to stop before the control window is read, since that step
  // can change live settings.
  PresetHooks().presetDialog.Set([](char*, size_t, int*, int*) { return 0; });
  int controlReads = 0;
  PresetHooks().applyControlSettingsOnly.Set([&] { controlReads++; });
  EXPECT_EQ(SavePresetInternal(3, 1), 0);
  EXPECT_EQ(Setting("Name"), "before");
  EXPECT_EQ(Setting("Present"), "<missing>");
  EXPECT_EQ(Setting("_Preset_0_Present"), "<missing>");
  EXPECT_EQ(controlReads, 0);
}

TEST_F(NumberedPresetTest, ANetworkOnlyPresetLeavesOtherGroupsAlone) {
  SetProfInt("udp_port", 5000);
  SetProfStr("DecoderIP", "10.1.2.3");
  ASSERT_EQ(SaveAs("net", kPresetNET), 1);
  // Everything changes afterwards.
  SetProfInt("udp_port", 6000);
  SetProfStr("DecoderIP", "10.9.9.9");
  SetProfInt("TargetBitrate", 999);
  SetProfInt("video_source", 4);
  SetProfStr("Meta_Slug", "slug");
  // The mask saved with slot 0 decides what is restored: port and address go back, while bitrate,
  // source and metadata keep their later values.
  ASSERT_EQ(LoadPresetInternal(0), 1);
  EXPECT_EQ(Setting("udp_port"), "5000");
  EXPECT_EQ(Setting("DecoderIP"), "10.1.2.3");
  EXPECT_EQ(Setting("TargetBitrate"), "999");
  EXPECT_EQ(Setting("video_source"), "4");
  EXPECT_EQ(Setting("Meta_Slug"), "slug");
  EXPECT_EQ(Setting("PresetCurrentNum"), "0");
  EXPECT_EQ(last_settings_id, 0);
}

TEST_F(NumberedPresetTest, LoadingAFreeSlotChangesNothing) {
  SetProfInt("TargetBitrate", 999);
  EXPECT_EQ(LoadPresetInternal(7), 0);
  // last_settings_id moves even when the load returns 0, but PresetCurrentNum does not, so the two
  // can differ.
  EXPECT_EQ(last_settings_id, 7);
  EXPECT_EQ(Setting("TargetBitrate"), "999");
  EXPECT_EQ(Setting("PresetCurrentNum"), "<missing>");
  // Out-of-range numbers are clamped.
  EXPECT_EQ(LoadPresetInternal(1000), 0);
  EXPECT_EQ(last_settings_id, 39);
}

TEST_F(NumberedPresetTest, FactoryDefaultsKeepAddressesAndMetadata) {
  SetProfInt("TargetBitrate", 900);
  SetProfStr("BufferSuze", "1");
  SetProfInt("resolution", 1);
  SetProfInt("SoundChannels", 1);
  SetProfStr("DecoderIP", "10.0.0.9");
  SetProfStr("DecoderIP2", "10.0.0.10");
  SetProfStr("MonitorIP", "10.0.0.11");
  SetProfStr("Meta_Slug", "kept");
  SetProfInt("MaxBitrate", 5);
  // -1 loads the factory defaults instead of a slot. The comparison then reports "custom" although
  // nothing was altered after the load.
  ASSERT_EQ(LoadPresetInternal(-1), 1);
  EXPECT_EQ(Setting("TargetBitrate"), "1500");
  EXPECT_EQ(Setting("BufferSuze"), "5");
  EXPECT_EQ(Setting("resolution"), "3");
  EXPECT_EQ(Setting("SoundChannels"), "2");
  EXPECT_EQ(Setting("MaxBitrate"), std::to_string(def_max_bitrate));
  EXPECT_EQ(Setting("intskip"), "none");
  EXPECT_EQ(Setting("DecoderIP"), "10.0.0.9");
  EXPECT_EQ(Setting("DecoderIP2"), "10.0.0.10");
  EXPECT_EQ(Setting("MonitorIP"), "10.0.0.11");
  EXPECT_EQ(Setting("Meta_Slug"), "kept");
  EXPECT_EQ(Setting("PresetCurrentNum"), "-1");
  CheckPresetChanged();
  EXPECT_EQ(Setting("PresetCurrentName"), "custom");
}

TEST_F(NumberedPresetTest, TheAudioInputFactoryValueFollowsTheCaptureCard) {
  RestoreValue<int> aja(IsAJACapture);
  IsAJACapture = 1;
  ASSERT_EQ(LoadPresetInternal(-1), 1);
  EXPECT_EQ(Setting("audio_input"), "1");
  // The default is worked out at each load, so the second one follows the changed flag.
  IsAJACapture = 0;
  ASSERT_EQ(LoadPresetInternal(-1), 1);
  EXPECT_EQ(Setting("audio_input"), "0");
}

TEST_F(NumberedPresetTest, TheComparisonNamesThePresetUntilASettingChanges) {
  ASSERT_EQ(SaveAs("Evening", kPresetENC | kPresetNET | kPresetINP | kPresetMETA), 1);
  ASSERT_EQ(LoadPresetInternal(0), 1);
  CheckPresetChanged();
  EXPECT_EQ(Setting("PresetCurrentName"), "Evening");
  // One above the live value is a difference whatever bitrate is in force.
  SetProfInt("TargetBitrate", ReadLiveInt("TargetBitrate", 0) + 1);
  CheckPresetChanged();
  EXPECT_EQ(Setting("PresetCurrentName"), "custom");
  // A group preset's name stays.
  SetProfStr("PresetCurrentName", "Field::Night");
  // -2 is the number of a group preset. The comparison leaves its name alone, even though the
  // bitrate changed above still differs from slot 0.
  SetProfInt("PresetCurrentNum", -2);
  CheckPresetChanged();
  EXPECT_EQ(Setting("PresetCurrentName"), "Field::Night");
}

TEST_F(NumberedPresetTest, AKeyThePresetLacksComparesAsItsLoadDefault) {
  // The slot has a name and a mask but no values. Load and comparison must fill the gap with the
  // same defaults, such as 1500 for TargetBitrate; otherwise the preset would turn "custom" right
  // after loading.
  Occupy(0, "old", kPresetENC);  // saved before any key existed
  ASSERT_EQ(LoadPresetInternal(0), 1);
  EXPECT_EQ(Setting("TargetBitrate"), "1500");
  CheckPresetChanged();
  EXPECT_EQ(Setting("PresetCurrentName"), "old");
  SetProfInt("codecEnableSFrame", 0);
  CheckPresetChanged();
  EXPECT_EQ(Setting("PresetCurrentName"), "custom");
}

TEST_F(NumberedPresetTest, LongNamesAreCutTo127Bytes) {
  const std::string longName(300, 'n');
  PresetHooks().presetDialog.Set([&](char* name, size_t size, int*, int*) {
    snprintf(name, size, "%s", longName.c_str());
    return 1;
  });
  ASSERT_EQ(SavePresetInternal(-1, 1), 1);
  EXPECT_EQ(Setting("_Preset_0_Name"), std::string(127, 'n'));
  EXPECT_EQ(Setting("Name"), std::string(127, 'n'));
  // A cut never splits a UTF-8 character.
  const std::string accented = std::string(126, 'a') + "\xc3\xa9" + "tail";
  // The two-byte character would take bytes 127 and 128. Keeping 127 bytes would leave half of it,
  // so the cut moves back to 126.
  EXPECT_EQ(LimitPresetName(accented), std::string(126, 'a'));
  EXPECT_EQ(LimitPresetName("short"), "short");
}

TEST_F(NumberedPresetTest, SaveWithoutDialogReadsTheControlWindowFirst) {
  // The hook puts 4321 into the live settings; finding it in the slot shows that the window is
  // read before the values are copied.
  PresetHooks().applyControlSettingsOnly.Set([] { SetProfInt("TargetBitrate", 4321); });
  ASSERT_EQ(SaveAs("window", kPresetENC), 1);
  EXPECT_EQ(Setting("_Preset_0__TargetBitrate"), "4321");
}

}  // namespace
