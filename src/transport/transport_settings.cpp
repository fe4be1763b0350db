/*
 * Holds the transport's setting defaults in one constant table, wraps it in the object that
 * callers query by key, and offers a range check for stored numbers. Defaults are text, except
 * that MaxBitrate points at a variable, so its number is not fixed in the table.
 */
#include "transport/transport_settings.h"

#include <algorithm>

#include "base/log.h"
#include "transport/crypto/crypt.h"

int def_max_bitrate = 12288;

namespace {

const SettingDefault kTransportDefaults[] = {
    {"UseMPUDP", "0", nullptr},
    {"NetworkModeInfo", "ALL", nullptr},
    {"JITTER_RTT_X", "2", nullptr},
    {"JITTER2_PERCENT", "10", nullptr},
    {"MPUDP_CWND", "200", nullptr},
    {"MPUDP_CWND_MIN", "5", nullptr},
    {"MPUDP_CWND_MAX", "75", nullptr},
    {"MPUDP_ACK_TO", "1000", nullptr},
    {"MPUDP_SND_TO", "2000", nullptr},
    {"MaxBitrate", nullptr, &def_max_bitrate},
    {"TCP", "0", nullptr},
    {"EnableBPF", "0", nullptr},
    {"BIND_TO_LOCAL", "0", nullptr},
    {"Bind", "0", nullptr},
    {"TOS", "0", nullptr},
    {"MonitorIP", "127.0.0.1", nullptr},
    {"ManualTOVR", "0", nullptr},
    {"AntiJamming", "0", nullptr},
    {"EnableSmartStuffing", "0", nullptr},
    {"Enable IP Monitor", "0", nullptr},
    {"Meta_DecViaGateway", "", nullptr},
    {"MPUDP_MAX_BRT", "120", nullptr},
    {"intskip", "", nullptr},
    {"intskip1", "", nullptr},
    {"intskip2", "", nullptr},
    {"intskip3", "", nullptr},
    {"intskip4", "", nullptr},
    {"ABN_TIME", "60", nullptr},
    {"ABN_AVG", "5", nullptr},
    {"ABN_VBR", "0", nullptr},
    {"ABN_BITRATE", "3000", nullptr},
    {"abn_OverwriteAudio", "0", nullptr},
    {"EnableStuffing", "0", nullptr},
    {"EncryptionMode", "0", nullptr},
    {CRYPT_DEFAULT_PASSWORD_KEY, CRYPT_DEFAULT_PASSWORD, nullptr},
};

}  // namespace

// constinit has the compiler refuse a constructor that would run at start-up, so static
// initializers in other files never find this object unconstructed.
constinit const SettingDefaults TransportSettings(kTransportDefaults);

// low must not exceed high, or std::clamp is undefined. With limits 0 and 255, a value of 300 is
// logged and 255 is returned.
int TransportValueWithin(const char* key, int value, int low, int high) {
  const int taken = std::clamp(value, low, high);
  if (taken != value) PrintLogEcho("%s=%d is outside %d..%d; %d is used\n", key, value, low, high, taken);
  return taken;
}
