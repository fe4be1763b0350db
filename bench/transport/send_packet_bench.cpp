// SendPacket throughput: 1316-byte payloads into the packet ring while a
// consumer thread drains it as the send thread will (encrypting each
// packet when AES is on). Reports packets per second (items_per_second).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "bench_process.h"
#include "transport/crypto/crypt.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"

namespace {

// Stands in for the encoder with fixed answers. The packet size is its one changing value: what
// SetPacketSize stores is what PacketSize gives back.
class BenchEncoder : public CNetLayerEncoder {
 public:
  bool NetworkSendEnabled() override { return true; }
  bool EncodingEnabled() override { return true; }
  FILE* RecordFile() override { return nullptr; }
  float GetBufferSize() override { return 1.0f; }
  int GetTargetBitrate() override { return 8000; }
  int GetMIN_VID_READY() override { return 15; }
  void DescribeStream(StreamDescription* out) override { *out = StreamDescription(); }
  int PacketSize() override { return packetSize; }
  void SetPacketSize(int bytes) override { packetSize = bytes; }
  int packetSize = 1356;
};

class BenchPaths : public CNetPaths {
 public:
  // Opens no socket: it initialises the send queue and reports success with 1, so the packets stay
  // in the ring for the benchmark's own consumer.
  int OpenSinglePath(const NetLayerTarget&) override {
    NetSend_queue_init();
    return 1;
  }
  int OpenMultiPath(const NetLayerTarget&) override { return 0; }
  void ClosePaths() override {}
  void WakeMultiPath() override {}
  const char* GetLocalIPAddr(int) override { return "127.0.0.1"; }
  bool OpenMonitor() override { return false; }
  int SendToMonitor(const unsigned char*, int) override { return -1; }
  void CloseMonitor() override {}
};

// Start reports success without starting a thread, which leaves the consumer in BM_SendPacket as
// the one reader of the ring.
class BenchSendThread : public CNetSendThread {
 public:
  bool Start() override { return true; }
  bool Running() override { return false; }
  void Close() override {}
};

void BM_SendPacket(benchmark::State& state) {
  const bool fec = state.range(0) != 0;
  const bool aes = state.range(1) != 0;
  // Made before Net_Layer_Init so that the encryption setting is in place by then. As the first
  // local it is also destroyed last, after the layer is closed.
  const BenchSettingsFile settings(aes);
  if (!settings.made()) {
    state.SkipWithError("no temporary folder");
    return;
  }

  BenchEncoder encoder;
  BenchPaths paths;
  BenchSendThread sendThread;
  Net_Layer_Connect(&encoder, &paths, &sendThread);
  NetLayerTarget target{};
  if (Net_Layer_Init(TRANSPORT_IP, &target) != 1) {
    state.SkipWithError("the network layer did not open");
    return;
  }
  FEC_P_Enable = fec ? 1 : 0;
  FEC_Distance = 49;
  FEC_Packets = 1;
  META_DATA_WAS_SENT = 1;

  std::atomic<bool> stop{false};
  std::thread consumer([&] {
    NetLayerSlot* slot = new NetLayerSlot;
    int h = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      if (!NetLayerTakeSlot(h, slot)) {
        std::this_thread::yield();
        continue;
      }
      // The index moves on only after a successful take, and wraps from NET_LAYER_SLOTS - 1 to 0.
      h = (h + 1) % NET_LAYER_SLOTS;
      int len = static_cast<int>(slot->length);
      if (aes) {
        // The first 8 bytes stay clear. Byte 3 becomes 0xEC and its old value goes to
        // CRYPT_Encrypt as one extra byte. Of a 1000-byte slot, 992 bytes are encrypted in place,
        // and len is 8 plus the length returned.
        unsigned char trueType = slot->bytes[3];
        slot->bytes[3] = 0xEC;
        len = 8 + CRYPT_Encrypt(slot->bytes + 8, slot->bytes + 8, static_cast<unsigned>(len - 8), &trueType, 1);
      }
      benchmark::DoNotOptimize(slot->bytes[len - 1]);
      // Takes the length stored in the slot, not len, which encryption may have changed.
      NetLayerPacketDone(static_cast<int>(slot->length));
    }
    delete slot;
  });

  std::vector<unsigned char> payload(1316, 0x5A);
  int timeStamp = 0;
  // A return of 0 means the packet was not accepted, so it is offered again. Each iteration thus
  // counts one accepted payload, and its time includes waiting for the consumer.
  for (auto _ : state) {
    while (SendPacket(payload.data(), 1316, 50, timeStamp) == 0) std::this_thread::yield();
    timeStamp++;
  }
  stop = true;
  consumer.join();
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * 1316);
  state.SetLabel(std::string(fec ? "FEC XOR 49+1" : "no FEC") + (aes ? ", AES" : ", clear"));

  // The consumer has been joined by now, so nothing reads the ring during the close. The null
  // pointers then detach the layer from the three local objects before they go out of scope.
  Net_Layer_Close();
  Net_Layer_Connect(nullptr, nullptr, nullptr);
  FEC_P_Enable = 1;
  FEC_Transport_Init();
}
BENCHMARK(BM_SendPacket)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"fec", "aes"})->UseRealTime();

}  // namespace
