#include "control/fec_setup.h"

#include <gtest/gtest.h>

#include "../log_capture.h"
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
  Fec got = Apply(1064010);
  EXPECT_EQ(got.mode, 2);
  EXPECT_EQ(got.distance, 64);
  EXPECT_EQ(got.packets, 10);
  const std::string text = log.Stop();
  EXPECT_NE(text.find("NON-standard FEC was detected v=1064010 (data packets=64) (fec packets=10) overhead=13%"),
            std::string::npos);
}

TEST_F(FecSetupTest, OversizedOrEmptyNonStandardGroupsAreOffWithoutCrash) {
  for (int value : {200200100, 1000000000, 1000001, 1001000, 2000000000}) {
    LogCapture log;
    const Fec got = Apply(value);
    EXPECT_EQ(got.mode, 0) << value;
    EXPECT_NE(log.Stop().find("ERROR: FEC size is limited to 256 packets"), std::string::npos) << value;
  }
  const Fec big = Apply(200200100);
  EXPECT_EQ(big.distance, 200);
  EXPECT_EQ(big.packets, 100);
}

TEST_F(FecSetupTest, UnlistedValuesKeepThePreviousGroup) {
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

}  // namespace
