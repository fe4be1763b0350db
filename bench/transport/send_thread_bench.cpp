// The send thread on a real path: 1316-byte payloads at a target bitrate
// through the single-path UDP sender to the decoder peer over a veth pair.
// Reports the packets per second that leave (parity packets included) and
// the share of one processor the send thread uses. Needs the namespaces of the harness: run it through
// bench/transport/send_thread_rate.sh, which starts the peer; without them
// it reports an error and measures nothing.
#include <benchmark/benchmark.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "bench_process.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"

namespace {

class RateEncoder : public CNetLayerEncoder {
 public:
  bool NetworkSendEnabled() override { return true; }
  bool EncodingEnabled() override { return true; }
  FILE* RecordFile() override { return nullptr; }
  float GetBufferSize() override { return 1.0f; }
  int GetTargetBitrate() override { return kbps; }
  int GetMIN_VID_READY() override { return 15; }
  void DescribeStream(StreamDescription* out) override {
    *out = StreamDescription();
    out->bitrateTarget = kbps;
    out->bitrateSimPercent = 100;
  }
  int PacketSize() override { return packetSize.load(); }
  void SetPacketSize(int bytes) override { packetSize = bytes; }
  int kbps = 20000;
  std::atomic<int> packetSize{1356};
};

std::atomic<long> g_sent{0};
std::atomic<long> g_sendThreadId{0};

// The real send routine, counted; it also names the send thread.
int CountingSend(void* packet, int len) {
  g_sendThreadId.store(syscall(SYS_gettid), std::memory_order_relaxed);
  const int result = IP_E_Send_Packet(packet, len);
  if (result == len) g_sent.fetch_add(1, std::memory_order_relaxed);
  return result;
}

// The real batch routine (one sendmmsg per pacing window), counted.
int CountingSendBatch(void* const* packets, const int* lens, int count) {
  g_sendThreadId.store(syscall(SYS_gettid), std::memory_order_relaxed);
  const int sent = IP_E_Send_Packets(packets, lens, count);
  g_sent.fetch_add(sent, std::memory_order_relaxed);
  return sent;
}

// Installs the counting routines as the opener does, before the send
// thread starts: with the batch routine (batch 1) or packet by packet
// (batch 0, the send thread as it was before batching).
class CountingServices : public SinglePathServices {
 public:
  explicit CountingServices(bool batch) : batch_(batch) {}
  int OpenSinglePath(const NetLayerTarget& target) override {
    const int opened = SinglePathServices::OpenSinglePath(target);
    if (opened) InstallSendRoutines(CountingSend, batch_ ? CountingSendBatch : nullptr);
    return opened;
  }

 private:
  bool batch_;
};

void BM_SendThreadToPeer(benchmark::State& state) {
  const char* decoder = getenv("KLV_DEC_ADDR1");
  if (!decoder) {
    state.SkipWithError("run through bench/transport/send_thread_rate.sh (needs the namespace harness)");
    return;
  }
  const int mbit = static_cast<int>(state.range(0));
  const bool fec = state.range(1) != 0;
  const bool aes = state.range(2) != 0;
  const bool batch = state.range(3) != 0;
  const BenchSettingsFile settings(aes);
  if (!settings.made()) {
    state.SkipWithError("no temporary folder");
    return;
  }

  RateEncoder encoder;
  encoder.kbps = mbit * 1000000 / 1024;  // kbit/s of 1024 bit
  CountingServices services(batch);
  PacketSendThread thread;
  Net_Layer_Connect(&encoder, &services, &thread);
  FEC_P_Enable = fec ? 1 : 0;
  FEC_Distance = 10;
  FEC_Packets = 1;
  NetLayerTarget target{};
  snprintf(target.first, sizeof target.first, "%s", decoder);
  target.port = 1770;
  if (Net_Layer_Init(TRANSPORT_IP, &target) != 1) {
    state.SkipWithError("the network layer did not open");
    return;
  }

  std::vector<unsigned char> payload(1316, 0x5A);
  int timeStamp = 0;
  double seconds = 0, cpu = 0;
  long packets = 0;
  for (auto _ : state) {
    // Warm up until the thread has sent, then measure three seconds while
    // keeping about a quarter of a second of stream waiting in the ring.
    const int keep = mbit * 1000000 / 8 / 4;
    auto feed = [&] {
      while (NetworkBytesInBuffer.load() < keep) {
        if (SendPacket(payload.data(), 1316, 50, timeStamp++) == 0) break;
      }
    };
    while (g_sendThreadId.load() == 0) {
      feed();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const long tid = g_sendThreadId.load();
    const long sent0 = g_sent.load();
    const double cpu0 = ThreadCpuSeconds(tid);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
      feed();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = ThreadCpuSeconds(tid) - cpu0;
    packets = g_sent.load() - sent0;
  }
  state.counters["packets_per_s"] = packets / seconds;
  state.counters["send_thread_cpu_pct"] = 100.0 * cpu / seconds;
  state.counters["payload_Mbit_s"] = packets * 1316.0 * 8 / seconds / 1e6;
  state.SetLabel(std::to_string(mbit) + " Mbit/s, " + (fec ? "FEC XOR 10+1" : "no FEC") + (aes ? ", AES" : ", clear") +
                 (batch ? ", sendmmsg" : ", one by one"));

  Net_Layer_Close();
  Net_Layer_Connect(nullptr, nullptr, nullptr);
  g_sendThreadId = 0;
  FEC_P_Enable = 1;
  FEC_Distance = 49;
  FEC_Transport_Init();
}
BENCHMARK(BM_SendThreadToPeer)
    ->ArgsProduct({{20, 100}, {0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"mbit", "fec", "aes", "batch"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
