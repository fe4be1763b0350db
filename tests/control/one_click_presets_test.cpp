/*
 * Checks the one-click buttons, which override a few live settings. setOCvalue stores a text and
 * sets bit 1 << field in the button's mask; switchOneclickPreset applies the marked fields and
 * returns 0 if there was nothing to apply. Buttons count from 1 in calls and setting keys but from
 * 0 in ocMask and ocNames.
 */
#include "control/one_click_presets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/preset_fixture.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/codec_setup.h"
#include "restore_value.h"

namespace {

// The button tables are globals, so SetUp resets them before each test. Signal, model and line are
// set ahead of SetTargetBitrate, which has to see them for its limits. The RestoreValue members
// are constructed before SetUp runs, so they enclose its changes.
class OneClickTest : public PresetTest {
 protected:
  void SetUp() override {
    PresetTest::SetUp();
    for (int b = 0; b < kOneClickButtons; b++) {
      ocMask[b] = 0;
      ocNames[b] = ocDefaultNames[b];
    }
    ocActiveNo = 0;
    // The encoder's own setter with known limits (16 to 35840 kbit/s), a
    // known bitrate and decoder address.
    isHDTV = 1;
    EncoderModel = 9400;
    Network = 0;
    SetTargetBitrate(1500);
    SetProfStr("DecoderIP", "192.0.2.1");
  }
  std::string Bitrate() { return Setting("TargetBitrate"); }
  std::string Decoder() { return Setting("DecoderIP"); }
  RestoreValue<std::atomic<int>> hd_{isHDTV};
  RestoreValue<std::atomic<int>> live_{codecBitrate};
  RestoreValue<std::atomic<int>> target_{codecBitrate_Target};
  RestoreValue<std::atomic<int>> model_{EncoderModel};
  RestoreValue<int> line_{Network};
};

TEST_F(OneClickTest, ABitrateOnlyButtonAppliesOnlyTheBitrate) {
  SetProfStr("MPUDP_MAX_BRT", "120");
  setOCvalue(2, 2, "2500");
  // Field 2 is the bitrate: 1 << 2 = 4. Fields 1 and 3, MPUDP_MAX_BRT and the decoder address,
  // have no bit and stay untouched.
  EXPECT_EQ(Setting("oc2_mask"), "4");
  EXPECT_EQ(switchOneclickPreset(2), 1);
  EXPECT_EQ(Bitrate(), "2500");
  EXPECT_EQ(Decoder(), "192.0.2.1");
  EXPECT_EQ(Setting("MPUDP_MAX_BRT"), "120");
  EXPECT_EQ(ocActiveNo, 2);
}

TEST_F(OneClickTest, AllThreeFieldsApplyInOrder) {
  setOCvalue(1, 3, "198.51.100.7");
  setOCvalue(1, 1, "150");
  setOCvalue(1, 2, "no digits");
  EXPECT_EQ(switchOneclickPreset(1), 1);
  EXPECT_EQ(Setting("MPUDP_MAX_BRT"), "150");
  // No digits: 0, which the setter brings into its limits.
  EXPECT_EQ(Bitrate(), "16");
  EXPECT_EQ(Decoder(), "198.51.100.7");
}

TEST_F(OneClickTest, AButtonWithoutOverridesAppliesNothing) {
  EXPECT_EQ(switchOneclickPreset(3), 0);
  EXPECT_EQ(Bitrate(), "1500");
  // Without its bit, the caption reads as the default name and the other fields as the live
  // setting, not as the caller's fallback text. Field 4 reads as empty.
  EXPECT_EQ(getOCvalue(3, 0, "-"), "Action");
  EXPECT_EQ(getOCvalue(3, 2, "n/a"), "1500");
  EXPECT_EQ(getOCvalue(3, 3, "n/a"), "192.0.2.1");
  EXPECT_EQ(getGlobalOCval(3, 4), "");
}

TEST_F(OneClickTest, AnEmptyCaptionSetsItsBitButKeepsTheName) {
  setOCvalue(4, 0, "");
  // The bit makes getOCvalue return the stored empty text, while ocNames keeps the old label.
  EXPECT_EQ(ocMask[3], 1);
  EXPECT_EQ(ocNames[3], "Reliable");
  EXPECT_EQ(getOCvalue(4, 0, "-"), "");
  setOCvalue(4, 0, "Uplink");
  EXPECT_EQ(ocNames[3], "Uplink");
  // The caption is never applied.
  EXPECT_EQ(switchOneclickPreset(4), 0);
}

TEST_F(OneClickTest, ClearingAllRestoresTheDefaultsButKeepsTheValues) {
  setOCvalue(1, 0, "Mine");
  setOCvalue(1, 2, "900");
  setOCvalue(5, 3, "203.0.113.5");
  ASSERT_EQ(switchOneclickPreset(5), 1);
  clearOCpreset(0);
  EXPECT_EQ(ocActiveNo, 0);
  for (int b = 1; b <= kOneClickButtons; b++) {
    EXPECT_EQ(Setting("oc" + std::to_string(b) + "_mask"), "0");
    EXPECT_EQ(getOCvalue(b, 0, "-"), ocDefaultNames[b - 1]);
  }
  // Clearing resets the mask but not the stored text: oc1_2 still holds 900, while a read gives
  // the live 1500.
  EXPECT_EQ(getOCvalue(1, 2, "n/a"), Bitrate());
  EXPECT_EQ(Setting("oc1_2"), "900");
  // Clearing one button leaves the others.
  setOCvalue(2, 1, "110");
  setOCvalue(3, 1, "130");
  clearOCpreset(2);
  EXPECT_EQ(ocMask[1], 0);
  EXPECT_EQ(ocMask[2], 2);
}

// The caption's free text goes through the encoder's own setter and its
// limits, not into the setting as typed (a rate typed in bit/s would leave
// the rate control's arithmetic).
TEST_F(OneClickTest, TheEncodersSetterLimitsTheRate) {
  // Only the leading number counts, so "8 kbit/s" is 8 and rises to the minimum of 16. 99999999999
  // does not fit a 32-bit int and still has to end at the maximum instead of wrapping.
  struct Case {
    const char* text;
    int expected;
  } cases[] = {{"2500", 2500},           {"35840", 35840},      {"35841", 35840}, {"6000000", 35840},
               {"99999999999", 35840},  {"8 kbit/s", 16},      {"no digits", 16}, {"-300", 16}};
  for (const Case& c : cases) {
    setOCvalue(2, 2, c.text);
    EXPECT_EQ(switchOneclickPreset(2), 1) << c.text;
    EXPECT_EQ(Setting("TargetBitrate"), std::to_string(c.expected)) << c.text;
    EXPECT_EQ(codecBitrate_Target.load(), c.expected) << c.text;
  }
}

TEST_F(OneClickTest, StartUpReadsMasksAndCaptions) {
  // Mask 5 is 1 + 4, caption and bitrate, so the stored name is used. Mask 4 lacks the caption
  // bit, so button 3 keeps its default name.
  SetProfInt("oc2_mask", 5);
  SetProfStr("oc2_0", "Studio");
  SetProfInt("oc3_mask", 4);
  LoadOC();
  EXPECT_EQ(ocMask[1], 5);
  EXPECT_EQ(ocNames[1], "Studio");
  EXPECT_EQ(ocMask[2], 4);
  EXPECT_EQ(ocNames[2], "Action");
}

}  // namespace
