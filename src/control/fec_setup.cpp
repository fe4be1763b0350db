#include "control/fec_setup.h"

#include "base/log.h"
#include "control/control_settings.h"
#include "transport/net_layer.h"

namespace {

struct FecRow {
  int mode, packets, distance;
};

// Values 1 .. 30 of the setting.
constexpr FecRow kStandardFec[31] = {
    {0, 0, 0},   {1, 1, 99},  {1, 1, 49},  {1, 1, 39},  {1, 1, 19},  {1, 1, 9},   {1, 1, 7},   {1, 1, 5},
    {1, 1, 4},   {1, 1, 3},   {1, 1, 2},   {1, 1, 1},   {2, 2, 64},  {2, 2, 32},  {2, 2, 24},  {2, 2, 16},
    {2, 2, 8},   {2, 2, 6},   {2, 2, 4},   {2, 5, 64},  {2, 5, 48},  {2, 5, 32},  {2, 5, 8},   {2, 5, 6},
    {2, 10, 64}, {2, 10, 48}, {2, 10, 32}, {2, 10, 16}, {2, 32, 64}, {2, 32, 48}, {2, 48, 64},
};

int Overhead(int data, int parity) { return data + parity > 0 ? parity * 100 / (data + parity) : 0; }

// A group the transport can carry: some data, some parity, at most 256
// packets together. Anything else switches FEC off with the ERROR line.
bool AcceptGroup(int value, int data, int parity) {
  if (data > 0 && parity > 0 && data + parity <= kMaxFecGroupPackets) return true;
  PrintLogEcho("ERROR: FEC size is limited to 256 packets: v=%d (data packets=%d) (fec packets=%d) overhead=%d%% \n",
               value, data, parity, Overhead(data, parity));
  return false;
}

// The stored interleaving depth as the stream can carry it with the group
// in use (the panel and presets store any number): a cut value is logged
// and used cut, the stored setting stays as it is.
int LimitShuffle(int stored, int distance, int packets) {
  const int limit = NetLayerShuffleLimit(distance, packets);
  const int shuffle = stored < 0 ? 0 : stored > limit ? limit : stored;
  if (shuffle != stored)
    PrintLogEcho("FEC: ShuffleMaxIndex=%d is outside 0..%d for groups of %d+%d packets; %d is used\n", stored, limit,
                 distance, packets, shuffle);
  return shuffle;
}

}  // namespace

void SetupFEC() {
  const int value = ControlSettings.GetInt("FEC");
  // Worked out on copies, then applied in one step under the transport's
  // lock: with kind 0 the layer stays open through the restart.
  int mode = 0, packets = 0, distance = NetLayerFec().distance, shuffle = 0;
  if (value == 0) {
    distance = 0;
  } else if (value <= 1000000) {
    mode = 1;
    packets = 1;
    if (value >= 1 && value <= 30) {
      mode = kStandardFec[value].mode;
      packets = kStandardFec[value].packets;
      distance = kStandardFec[value].distance;
    } else if (value == 31) {
      packets = ControlSettings.GetInt("FEC_Packets");
      distance = ControlSettings.GetInt("FEC_Distance");
      mode = AcceptGroup(value, distance, packets) ? 2 : 0;
    }
    if (mode) shuffle = LimitShuffle(ControlSettings.GetInt("ShuffleMaxIndex"), distance, packets);
  } else {
    distance = (value / 1000) % 1000;
    packets = value % 1000;
    if (AcceptGroup(value, distance, packets)) {
      PrintLogEcho("NON-standard FEC was detected v=%d (data packets=%d) (fec packets=%d) overhead=%d%% \n", value,
                   distance, packets, Overhead(distance, packets));
      mode = 2;
      shuffle = LimitShuffle(ControlSettings.GetInt("ShuffleMaxIndex"), distance, packets);
    }
  }
  NetLayerSetFec(mode, packets, distance, shuffle);
  PrintLogEcho("FEC settings:FEC_P_Enable=%d,FEC_Packets=%d,FEC_Distance=%d,ShuffleMaxIndex=%d", mode, packets,
               distance, shuffle);
}
