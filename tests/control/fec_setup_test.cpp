/*
 * Checks how a stored FEC number becomes the mode, group size and interleaving depth that SetupFEC
 * leaves in globals. Settings have to be in place before Apply, which stores the number, runs
 * SetupFEC and copies the result. The globals outlive a call, so a result can depend on the value
 * applied before it, and the depth tests end with FEC 0 to leave it switched off.
 */
#include "control/fec_setup.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "../log_capture.h"
#include "control/control_settings.h"
#include "control_fixture.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"

namespace {

using FecSetupTest = ControlTest;

struct Fec {
  int mode, packets, distance;
};

Fec Apply(int value) {
  SetProfInt("FEC", value);
  SetupFEC();
  return {FEC_P_Enable, FEC_Packets, FEC_Distance};
}

TEST_F(FecSetupTest, EveryStandardValue) {
  // The index is the stored FEC number: 12 gives mode 2 with 2 FEC packets over a distance of 64.
  const Fec table[31] = {{0, 0, 0},   {1, 1, 99},  {1, 1, 49},  {1, 1, 39},  {1, 1, 19},  {1, 1, 9},  {1, 1, 7},
                         {1, 1, 5},   {1, 1, 4},   {1, 1, 3},   {1, 1, 2},   {1, 1, 1},   {2, 2, 64}, {2, 2, 32},
                         {2, 2, 24},  {2, 2, 16},  {2, 2, 8},   {2, 2, 6},   {2, 2, 4},   {2, 5, 64}, {2, 5, 48},
                         {2, 5, 32},  {2, 5, 8},   {2, 5, 6},   {2, 10, 64}, {2, 10, 48}, {2, 10, 32},
                         {2, 10, 16}, {2, 32, 64}, {2, 32, 48}, {2, 48, 64}};
  SetProfInt("ShuffleMaxIndex", 3);
  for (int value = 0; value <= 30; ++value) {
    const Fec got = Apply(value);
    EXPECT_EQ(got.mode, table[value].mode) << value;
    EXPECT_EQ(got.packets, table[value].packets) << value;
    EXPECT_EQ(got.distance, table[value].distance) << value;
    // FEC 0 forces the depth to 0 although 3 is stored.
    EXPECT_EQ(ShuffleMaxIndex, value == 0 ? 0 : 3) << value;
  }
}

TEST_F(FecSetupTest, CustomGroupFromSettings) {
  SetProfInt("FEC_Packets", 20);
  SetProfInt("FEC_Distance", 100);
  const Fec got = Apply(31);
  EXPECT_EQ(got.mode, 2);
  EXPECT_EQ(got.packets, 20);
  EXPECT_EQ(got.distance, 100);
  // The defaults 128 + 64 fit.
  SetProfStr("FEC_Packets", "128");
  SetProfStr("FEC_Distance", "64");
  EXPECT_EQ(Apply(31).mode, 2);
}

TEST_F(FecSetupTest, CustomGroupOutsideTheTransportsLimitSwitchesFecOff) {
  struct {
    // The pairs have no FEC packets, no data packets, 200 + 100 = 300 packets, and a negative
    // count. The last adds up to only 63, so a check of the sum alone would let it pass.
    int packets, distance;
  } bad[] = {{0, 64}, {20, 0}, {200, 100}, {-1, 64}};
  for (auto c : bad) {
    SetProfInt("FEC_Packets", c.packets);
    SetProfInt("FEC_Distance", c.distance);
    SetProfInt("ShuffleMaxIndex", 4);
    LogCapture log;
    EXPECT_EQ(Apply(31).mode, 0) << c.packets << "/" << c.distance;
    EXPECT_EQ(ShuffleMaxIndex, 0);
    EXPECT_NE(log.Stop().find("ERROR: FEC size is limited to 256 packets"), std::string::npos);
  }
}

TEST_F(FecSetupTest, NonStandardForm) {
  LogCapture log;
  // The digits carry the group: 1064010 is 1000000 + 64 * 1000 + 10. The logged overhead is the
  // FEC share of the whole group, 10 / 74 = 13.5%, cut to 13.
  Fec got = Apply(1064010);
  EXPECT_EQ(got.mode, 2);
  EXPECT_EQ(got.distance, 64);
  EXPECT_EQ(got.packets, 10);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("NON-standard FEC was detected v=1064010 (data packets=64) (fec packets=10) overhead=13%"),
            std::string::npos);
}

TEST_F(FecSetupTest, OversizedOrEmptyNonStandardGroupsAreOffWithoutCrash) {
  // 200200100 decodes to 200 + 100 = 300 packets, over the limit; 1000001 has no data packets,
  // 1001000 no FEC packets, and the round numbers have neither.
  for (int value : {200200100, 1000000000, 1000001, 1001000, 2000000000}) {
    LogCapture log;
    const Fec got = Apply(value);
    EXPECT_EQ(got.mode, 0) << value;
    EXPECT_NE(log.Stop().find("ERROR: FEC size is limited to 256 packets"), std::string::npos) << value;
  }
  // The mode goes to 0 while the decoded sizes stay in the globals, so nonzero sizes do not mean
  // that FEC is on.
  const Fec big = Apply(200200100);
  EXPECT_EQ(big.distance, 200);
  EXPECT_EQ(big.packets, 100);
}

TEST_F(FecSetupTest, UnlistedValuesKeepThePreviousGroup) {
  // 13 leaves mode 2 with 2 packets over 32. The unlisted 40 then yields mode 1 with 1 packet, and
  // only the distance carries over.
  Apply(13);
  const Fec got = Apply(40);
  EXPECT_EQ(got.mode, 1);
  EXPECT_EQ(got.packets, 1);
  EXPECT_EQ(got.distance, 32);
  EXPECT_EQ(Apply(-7).distance, 32);
  SetProfInt("ShuffleMaxIndex", 5);
  Apply(0);
  EXPECT_EQ(ShuffleMaxIndex, 0);
}

TEST_F(FecSetupTest, InterleavingDepthIsCutToWhatTheStreamCarries) {
  // The panel stores any number; the stream takes the depth as far as the
  // metadata byte and the packet ring carry it, and logs the cut once. The
  // stored setting stays as it is.
  struct Case {
    const char* what;
    int fec, packets, distance, stored, used;  // packets/distance: the custom group of FEC 31
  };
  // Two limits compete and the lower one wins. FEC 11 has groups of 2 packets, so the byte's 255
  // is reached first. FEC 1 has groups of 100 and the ring stops it at 81, or 8100 packets a
  // block; FEC 30 has 112 and stops at 72, or 8064. INT_MAX times such a group size would not fit
  // an int.
  const Case cases[] = {
      {"menu values stay", 30, 0, 0, 20, 20},
      {"the byte: duplication", 11, 0, 0, 256, 255},
      {"the byte: XOR 9 + 1", 5, 0, 0, 256, 255},
      {"two blocks of 100 fill the ring", 1, 0, 0, INT_MAX, 81},
      {"FEC 30 (64 + 48)", 30, 0, 0, 200, 72},
      {"FEC 30, the byte's top", 30, 0, 0, 255, 72},
      {"FEC 30, huge", 30, 0, 0, INT_MAX, 72},
      {"custom 2 + 254", 31, 254, 2, 1000, 31},
      {"non-standard 64 + 10", 1064010, 0, 0, 1000, 110},
      {"negative", 12, 0, 0, -1, 0},
      {"most negative", 30, 0, 0, INT_MIN, 0},
  };
  for (const Case& c : cases) {
    SetProfInt("FEC_Packets", c.packets);
    SetProfInt("FEC_Distance", c.distance);
    SetProfInt("ShuffleMaxIndex", c.stored);
    LogCapture log;
    const Fec got = Apply(c.fec);
    const std::string text = log.Stop();
    EXPECT_NE(got.mode, 0) << c.what;
    EXPECT_EQ(ShuffleMaxIndex, c.used) << c.what;
    // The ring holds the block being sent and the next one behind it.
    EXPECT_LE(2 * NetLayerInterleaveBlock() + got.packets, NET_LAYER_SLOTS - 2) << c.what;
    EXPECT_EQ(ControlSettings.GetInt("ShuffleMaxIndex"), c.stored) << c.what;
    const std::string line = "FEC: ShuffleMaxIndex=" + std::to_string(c.stored) + " is outside 0..";
    // The log line has to appear exactly when the depth was changed.
    EXPECT_EQ(text.find(line) != std::string::npos, c.stored != c.used) << c.what << "\n" << text;
  }
  Apply(0);
}

TEST_F(FecSetupTest, MenuDepthsStayWithEveryMenuGroup) {
  // The menu offers 3, 5, 10 and 20 groups per block; every FEC setting it
  // offers (and the largest custom groups) carries each of them uncut.
  SetProfInt("FEC_Packets", 128);
  SetProfInt("FEC_Distance", 128);
  std::vector<int> values;
  for (int value = 1; value <= 31; ++value) values.push_back(value);
  for (const int depth : {3, 5, 10, 20}) {
    SetProfInt("ShuffleMaxIndex", depth);
    for (const int value : values) {
      LogCapture log;
      Apply(value);
      EXPECT_EQ(ShuffleMaxIndex, depth) << value;
      EXPECT_EQ(log.Stop().find("FEC: ShuffleMaxIndex"), std::string::npos) << value;
    }
  }
  SetProfInt("FEC_Packets", 255);
  // Still 256 packets in total, but the ring check counts the FEC packets once more on top of two
  // blocks, so this split needs the most room.
  SetProfInt("FEC_Distance", 1);
  SetProfInt("ShuffleMaxIndex", 20);
  EXPECT_EQ(Apply(31).mode, 2);
  EXPECT_EQ(ShuffleMaxIndex, 20);
  Apply(0);
}

}  // namespace
