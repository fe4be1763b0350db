#include "control/encoder_settings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>

#include "base/version.h"
#include "log_capture.h"
#include "control/control_settings.h"
#include "control_fixture.h"
#include "transport/single_path_sender.h"

namespace {

using EncoderSettingsTest = ControlTest;

TEST_F(EncoderSettingsTest, BitrateLimitsByModelLineAndHd) {
  struct Case {
    int hd, model, network, e1, multiplex, requested, expected;
  } cases[] = {
      {0, 9400, 0, 0, 2, 10, 16},       {1, 9400, 0, 0, 2, 40000, 35840}, {0, 9400, 0, 0, 2, 40000, 25600},
      {0, 9400, 1, 0, 2, 8000, 1536},   {0, 9400, 1, 0, 1, 100, 3072},    {0, 9400, 1, 1, 2, 100, 2048},
      {1, 1000, 0, 0, 2, 9000, 3072},   {1, 2500, 0, 0, 2, 9000, 5120},   {1, 9400, 0, 0, 2, -5, 16},
  };
  for (const Case& c : cases) {
    isHDTV = c.hd;
    EncoderModel = c.model;
    Network = c.network;
    SetProfInt("E1", c.e1);
    NetworkMultiplex = c.multiplex;
    EXPECT_EQ(SetTargetBitrate(c.requested), c.expected) << c.requested;
    EXPECT_EQ(GetProfInt("TargetBitrate", -1), c.expected);
    EXPECT_EQ(codecBitrate_Target.load(), c.expected);
    EXPECT_EQ(CorrectBitrate(c.requested), c.expected);
  }
  NetworkMultiplex = 2;
}

TEST_F(EncoderSettingsTest, GetTargetBitrateLimitsWithoutStoring) {
  isHDTV = 0;
  codecBitrate_Target = 40000;
  EXPECT_EQ(GetTargetBitrate(), 25600);
  EXPECT_EQ(codecBitrate_Target.load(), 40000);
  EXPECT_EQ(codecBitrate, 40000);
}

TEST_F(EncoderSettingsTest, BufferLimits) {
  EncoderModel = 9400;
  codecHalfFrameRate = 0;
  codecBufferSizeSeconds = 7.7f;
  EXPECT_FLOAT_EQ(GetBufferSize(), 0.1f);
  codecBufferSizeSeconds = 30.0f;
  EXPECT_FLOAT_EQ(GetBufferSize(), 20.0f);
  EncoderModel = 2100;
  codecBufferSizeSeconds = 8.0f;
  EXPECT_FLOAT_EQ(GetBufferSize(), 5.0f);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);

  // Mode 2 at 25 frames/s: 0.05 becomes 0.1, the bound 0.08 is lower.
  codecHalfFrameRate = 2;
  BaseVideoFPS = 25.0f;
  codecBufferSizeSeconds = 0.05f;
  EXPECT_FLOAT_EQ(GetBufferSize(), 0.1f);
  EXPECT_EQ(Encoder_Need_Restart.load(), 0);

  // Mode 9 at 29.97: raised to the frame-period bound, stored, 9001.
  codecHalfFrameRate = 9;
  BaseVideoFPS = 29.97f;
  codecBufferSizeSeconds = 0.2f;
  EXPECT_NEAR(GetBufferSize(), 0.3003, 1e-4);
  char text[512];
  EXPECT_STREQ(GetProfStr("BufferSuze", text, ""), "0.30");
  EXPECT_EQ(Encoder_Need_Restart.load(), 9001);
}

// The setter stores down to 16; the getter, which the restart uses, raises
// what is stored to 128.
TEST_F(EncoderSettingsTest, SetPacketSizeStoresDownTo16AndTheGetterRaisesIt) {
  struct {
    int typed, stored, used;
  } cases[] = {{8, 16, 128},    {16, 16, 128},     {31, 16, 128},     {127, 112, 128}, {128, 128, 128},
               {-16, 16, 128},  {1000, 992, 992},  {1960, 1952, 1952}, {2000, 1960, 1952}};
  for (auto c : cases) {
    EXPECT_EQ(SetIPPack(c.typed), c.stored) << c.typed;
    EXPECT_EQ(IP_PackSize, c.stored) << c.typed;
    EXPECT_EQ(GetProfInt("IP_PackSize", 0), c.stored) << c.typed;
    EXPECT_EQ(GetIPPack(), c.used) << c.typed;
  }
}

TEST_F(EncoderSettingsTest, PacketPortTtlAndKeyFrameLimits) {
  struct {
    int stored, expected;
  } stored[] = {{100, 128}, {1500, 1488}, {2000, 1960}, {1960, 1952}, {1970, 1960}, {-40, 128}};
  for (auto c : stored) {
    SetProfInt("IP_PackSize", c.stored);
    EXPECT_EQ(GetIPPack(), c.expected) << c.stored;
    EXPECT_EQ(IP_PackSize, c.expected);
  }
  EXPECT_EQ(SetIPPack(8), 16);
  EXPECT_EQ(SetIPPack(2000), 1960);
  EXPECT_EQ(GetProfInt("IP_PackSize", 0), 1960);
  EXPECT_EQ(SetDecoderPort(0), 1);
  EXPECT_EQ(SetDecoderPort(70000), 65535);
  EXPECT_EQ(GetProfInt("udp_port", 0), 65535);
  EXPECT_EQ(GetDecoderPort(), 65535);
  EXPECT_EQ(SetTTL(0), 1);
  EXPECT_EQ(SetTTL(300), 255);
  EXPECT_EQ(SetIFrameDist(-3), 0);
  EXPECT_EQ(SetIFrameDist(10000), 9999);
  EXPECT_EQ(GetIFrameDist(), 9999);
}

TEST_F(EncoderSettingsTest, AddressesAndColourFormat) {
  EXPECT_STREQ(GetDecoderIP(0), "127.0.0.1");
  EXPECT_STREQ(GetDecoderIP(1), "127.0.0.1");
  EXPECT_STREQ(GetMonitorIP(), "127.0.0.1");
  SetDecoderIP(1, "10.0.0.9");
  EXPECT_STREQ(GetDecoderIP(1), "10.0.0.9");
  EXPECT_STREQ(GetDecoderIP(0), "127.0.0.1");
  Enable422Support = 0;
  EXPECT_EQ(SetColorRes(1), 0);
  Enable422Support = 1;
  EXPECT_EQ(SetColorRes(1), 1);
  EXPECT_EQ(GetColorRes(), 1);
}

// The panel's thread and the main thread read the addresses at the same
// time: each keeps the text it read, whatever the other reads meanwhile.
TEST_F(EncoderSettingsTest, EachThreadKeepsTheAddressItRead) {
  SetDecoderIP(0, "10.0.0.1");
  SetDecoderIP(1, "10.0.0.2");
  SetMonitorIP("10.0.0.3");
  const char* first = GetDecoderIP(0);
  const char* monitor = GetMonitorIP();
  std::thread other([] {
    EXPECT_STREQ(GetDecoderIP(1), "10.0.0.2");
    SetMonitorIP("10.0.0.4");
    EXPECT_STREQ(GetMonitorIP(), "10.0.0.4");
  });
  other.join();
  EXPECT_STREQ(first, "10.0.0.1");
  EXPECT_STREQ(monitor, "10.0.0.3");
  // Both reading at once, a bounded number of times each.
  std::atomic<int> wrong{0};
  auto reader = [&wrong](int second, const char* expected) {
    for (int n = 0; n < 500; ++n)
      if (strcmp(GetDecoderIP(second), expected) != 0) wrong.fetch_add(1);
  };
  std::thread one(reader, 0, "10.0.0.1"), two(reader, 1, "10.0.0.2");
  one.join();
  two.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The codec sizes chroma for 4:2:0 and 4:2:2 only, and the capture
// conversion produces only those: any other stored format is taken as
// 4:2:0, logged, by the getter and the setter.
TEST_F(EncoderSettingsTest, ColourFormatOtherThanFourTwoZeroOrFourTwoTwoIsTakenAsFourTwoZero) {
  struct Case {
    int stored, expected;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {2, 0}, {3, 0}, {4, 0}, {INT_MAX, 0}, {INT_MIN, 0}};
  Enable422Support = 1;
  for (const Case& c : cases) {
    const bool cut = c.stored != c.expected;
    const std::string line = "ColorSpace=" + std::to_string(c.stored) + " is outside 0..1";

    SetProfInt("ColorSpace", c.stored);
    ColorSpace = -7;
    LogCapture read;
    EXPECT_EQ(GetColorRes(), c.expected) << c.stored;
    EXPECT_EQ(ColorSpace, c.expected) << c.stored;
    EXPECT_EQ(read.Stop().find(line) != std::string::npos, cut) << c.stored;

    SetProfInt("ColorSpace", 0);
    LogCapture set;
    EXPECT_EQ(SetColorRes(c.stored), c.expected) << c.stored;
    EXPECT_EQ(ColorSpace, c.expected) << c.stored;
    EXPECT_EQ(GetProfInt("ColorSpace", -7), c.expected) << c.stored;
    EXPECT_EQ(set.Stop().find(line) != std::string::npos, cut) << c.stored;
  }
}

// The panel stores any key-frame distance; the encoder takes it within the
// setter's 0..9999, so that one past it stays an int.
TEST_F(EncoderSettingsTest, StoredKeyFrameDistanceIsTakenWithinTheSettersRange) {
  struct Case {
    int stored, expected;
  } cases[] = {{INT_MIN, 0}, {-1, 0}, {0, 0}, {300, 300}, {9999, 9999}, {10000, 9999}, {INT_MAX, 9999}};
  for (const Case& c : cases) {
    SetProfInt("codecMAXIFrameDistance", c.stored);
    codecMAXIFrameDistance = -7;
    LogCapture log;
    EXPECT_EQ(GetIFrameDist(), c.expected) << c.stored;
    EXPECT_EQ(codecMAXIFrameDistance, c.expected) << c.stored;
    const bool logged = log.Stop().find("codecMAXIFrameDistance=" + std::to_string(c.stored) + " is outside 0..9999") !=
                        std::string::npos;
    EXPECT_EQ(logged, c.stored != c.expected) << c.stored;
  }
}

// A latency text that is no finite number (the panel stores any text) is
// taken as the key's default of 3 s, logged; NaN would pass the bounds and
// reach the rate arithmetic's conversions to int.
// A latency set while the encoder runs (control window, buffer dialog,
// front panel's +1 s) is stored as given, and reaches the encoding, which
// reads the live word for every frame until the next restart, within the
// latencies its byte counts hold.
TEST_F(EncoderSettingsTest, ALatencySetWhileRunningReachesTheEncodingWithinItsLimits) {
  struct Case {
    float set;
    const char* stored;
    float live;
  } cases[] = {
      {2.5f, "2.50", 2.5f},   {21.0f, "21.00", 20.0f},   {500.0f, "500.00", 20.0f},
      {0.0f, "0.00", 0.1f},   {-3.0f, "-3.00", 0.1f},    {std::numeric_limits<float>::infinity(), "inf", 3.0f},
      {std::nanf(""), "nan", 3.0f},
  };
  for (const Case& c : cases) {
    SetBufferSize(c.set);
    char text[64];
    EXPECT_STREQ(GetProfStr("BufferSuze", text, ""), c.stored) << c.set;
    EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), c.live) << c.set;
  }
}

TEST_F(EncoderSettingsTest, LatencyThatIsNotFiniteIsTakenAsTheDefault) {
  EncoderModel = 9400;
  codecHalfFrameRate = 0;
  struct Case {
    const char* text;
    float parsed;  // what the text is read as
    float used;    // what the latency bounds make of it
    bool logged;
  } cases[] = {
      {"nan", 3.0f, 3.0f, true},   {"NAN", 3.0f, 3.0f, true},      {"inf", 3.0f, 3.0f, true},
      {"-inf", 3.0f, 3.0f, true},  {"1e309", 3.0f, 3.0f, true},    {"-1e309", 3.0f, 3.0f, true},
      {"abc", 0.0f, 0.1f, false},  {"", 0.0f, 0.1f, false},        {"2.5", 2.5f, 2.5f, false},
      {"0.8", 0.8f, 0.8f, false},  {"30", 30.0f, 20.0f, false},    {"1e39", 3.402823466e38f, 20.0f, false},
      {"-2", -2.0f, 0.1f, false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const float seconds = StoredBufferSeconds(c.text);
    EXPECT_FLOAT_EQ(seconds, c.parsed) << c.text;
    codecBufferSizeSeconds = seconds;
    EXPECT_FLOAT_EQ(GetBufferSize(), c.used) << c.text;
    EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), c.used) << c.text;
    const bool logged = log.Stop().find("BufferSuze=" + std::string(c.text) + " is not a number of seconds") !=
                        std::string::npos;
    EXPECT_EQ(logged, c.logged) << c.text;
  }
  // A latency that is already not finite is taken as the default too.
  for (float value : {std::nanf(""), INFINITY, -INFINITY}) {
    codecBufferSizeSeconds = value;
    LogCapture log;
    EXPECT_FLOAT_EQ(GetBufferSize(), 3.0f) << value;
    EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 3.0f) << value;
    EXPECT_NE(log.Stop().find("is not a number of seconds; 3.00 is used"), std::string::npos) << value;
  }
}

TEST_F(EncoderSettingsTest, ResolutionWidths) {
  BaseWidth = 1920;
  EXPECT_EQ(GetResByIndex1(1), 1280);
  EXPECT_EQ(GetResByIndex1(7), 1920);
  EXPECT_EQ(GetResByIndex1(5), 320);
  SetResolution(7);
  EXPECT_EQ(GetResolution(), 1920);
  BaseWidth = 720;
  EXPECT_EQ(GetResByIndex1(0), 352);
  EXPECT_EQ(GetResByIndex(3), 720);
}

TEST_F(EncoderSettingsTest, SoftwareVersion) {
  EXPECT_STREQ(GetSoftwareVersion(), "3.169.01");
  char text[64];
  FormatSoftwareVersion(3.169f, 12, text, sizeof text);
  EXPECT_STREQ(text, "3.169.12");
}

TEST_F(EncoderSettingsTest, CaseInsensitiveComparisonNeedsBothEnds) {
  EXPECT_EQ(klv::strcasecmp("Start", "start"), 0);
  EXPECT_LT(klv::strcasecmp("a", "b"), 0);
  EXPECT_GT(klv::strcasecmp("b", "A"), 0);
  // A prefix is no match, in either order, and "" matches only "".
  EXPECT_NE(klv::strcasecmp("sto", "stop"), 0);
  EXPECT_NE(klv::strcasecmp("stop", "sto"), 0);
  EXPECT_NE(klv::strcasecmp("", "stop"), 0);
  EXPECT_EQ(klv::strcasecmp("", ""), 0);
  // Only ASCII letters fold; other bytes compare as signed values.
  EXPECT_NE(klv::strcasecmp("\xC4", "\xE4"), 0);
  EXPECT_LT(klv::strcasecmp("\xC4", "a"), 0);
}

TEST_F(EncoderSettingsTest, Conversions) {
  int v = 0;
  EXPECT_TRUE(igetval("  42abc", v));
  EXPECT_EQ(v, 42);
  EXPECT_FALSE(igetval("x", v, 7));
  EXPECT_EQ(v, 7);
  EXPECT_EQ(xinttostr(-12), "-12");
}

}  // namespace
