#include "transport/transport_settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

TEST(TransportSettings, OneDefaultPerKey) {
  struct Case {
    const char* key;
    const char* value;
  };
  // The defaults every reader of these keys gets.
  const Case cases[] = {
      {"UseMPUDP", "0"},          {"NetworkModeInfo", "ALL"},  {"JITTER_RTT_X", "2"},
      {"JITTER2_PERCENT", "10"},  {"MPUDP_CWND", "200"},       {"MPUDP_CWND_MIN", "5"},
      {"MPUDP_CWND_MAX", "75"},   {"MPUDP_ACK_TO", "1000"},    {"MPUDP_SND_TO", "2000"},
      {"MaxBitrate", "12288"},    {"ABN_VBR", "0"},            {"ABN_BITRATE", "3000"},
      // The stream encryption's mode and the password whose key it uses
      // while no key is stored.
      {"EncryptionMode", "0"},    {"EncryptionDefaultPassword", "TulipCaravan7Zed"},
  };
  for (const Case& c : cases) {
    char text[64];
    EXPECT_STREQ(TransportSettings.DefaultText(c.key, text, sizeof text), c.value) << c.key;
  }
  std::set<std::string> keys;
  for (const SettingDefault& entry : TransportSettings)
    EXPECT_TRUE(keys.insert(entry.key).second) << entry.key << " appears twice";
}

TEST(TransportSettings, MaxBitrateDefaultFollowsTheStartUpValue) {
  const int saved = def_max_bitrate;
  def_max_bitrate = 6000;
  EXPECT_EQ(TransportSettings.DefaultInt("MaxBitrate"), 6000);
  def_max_bitrate = saved;
}

}  // namespace
