// The multi-path engine and the raw Ethernet sender on real links between
// two network namespaces (run through bench/transport/multipath_rate.sh,
// which makes them; without them each benchmark reports an error).
//
// BM_MultiPathEngine: 1356-byte packets through the engine at 50 Mbit/s
// over two veth paths to an acknowledging decoder in the decoder
// namespace; packets acknowledged per second and the engine's processor
// share (the whole process less the decoder's thread).
// BM_BondingUnderLossAndCut: a 1000-byte packet every millisecond over
// the two paths, 30 s with 5 % loss on the second and then the first cut
// for 5 s; packets missing after retransmission, the worst delay and the
// packets more than one second late in each phase.
// BM_RawEthernetVsSocket: 1316-byte payloads paced at 100 Mbit/s, written
// as raw frames or sent through a UDP socket; processor time per packet of
// the sending thread.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
#include "bench_process.h"
#include "transport/mpudp_engine.h"
#include "transport/raw_ethernet_sender.h"

namespace {

std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

uint32_t Address(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

// A UDP socket bound in the decoder namespace.
int DecoderSocket(uint32_t address, int* port) {
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int decoder = open(("/run/netns/" + Env("KLV_NS_DEC")).c_str(), O_RDONLY | O_CLOEXEC);
  if (home < 0 || decoder < 0 || setns(decoder, CLONE_NEWNET) != 0) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  *port = ntohs(a.sin_port);
  const int big = 8 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  setns(home, CLONE_NEWNET);
  close(home);
  close(decoder);
  return fd;
}

double ProcessCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

// The decoder's side: every datagram of 5 bytes or more that `keep`
// (buffer, length, sender) lets through is answered with a 9-byte
// acknowledgement, until stop.
template <typename Keep>
void AcknowledgeUntil(int fd, const std::atomic<int>& stop, Keep keep) {
  unsigned char buffer[4096];
  unsigned char ack[9] = {};
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 5 || !keep(buffer, n, from)) continue;
    ack[0] = buffer[0];
    ack[1] = buffer[1];
    sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), size);
  }
}

class CountingEngine : public MPUDP_MACHINE1 {
 public:
  ~CountingEngine() override { Stop(); }
  using MPUDP_MACHINE::PacketProcessed;
  void PacketProcessed(int, int, int, int) override { acknowledged.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<long> acknowledged{0};
};

void BM_MultiPathEngine(benchmark::State& state) {
  if (Env("KLV_NS_DEC").empty() || Env("KLV_DEC_ADDR2").empty()) {
    state.SkipWithError("run through bench/transport/multipath_rate.sh (needs two veth paths)");
    return;
  }
  int port = 0;
  const int fd = DecoderSocket(Address(Env("KLV_DEC_ADDR1")), &port);
  if (fd < 0) {
    state.SkipWithError("no decoder socket");
    return;
  }
  // The decoder: every datagram answered with a 9-byte acknowledgement.
  std::atomic<int> stop{0};
  std::atomic<long> peerTid{0};
  std::thread peer([&] {
    peerTid = syscall(SYS_gettid);
    AcknowledgeUntil(fd, stop, [](const unsigned char*, ssize_t, const sockaddr_in&) { return true; });
  });
  auto* engine = new CountingEngine();
  engine->Init(Address(Env("KLV_DEC_ADDR1")), port);
  engine->setFeedbackMode(1);
  engine->setAckTimeout(150);
  engine->setSendTimeout(1000);
  engine->setPacketSize(1384);
  engine->codecBitrate = 50000;
  engine->setCwnd(200, 200, 5);
  engine->setRateCap(50 * 1000000 / 1024);
  engine->Start();
  std::vector<unsigned char> packet(1356, 0x5A);
  packet[3] = 253;
  engine->SendPacket(packet.data(), 1356);
  packet[3] = 50;
  std::atomic<int> feeding{1};
  std::thread producer([&] {
    while (feeding) engine->SendPacket(packet.data(), 1356);
  });
  double seconds = 0, cpu = 0;
  long packets = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(2));  // both flows open and grow
    const long acked0 = engine->acknowledged.load();
    const double cpu0 = ProcessCpuSeconds() - ThreadCpuSeconds(peerTid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cpu = ProcessCpuSeconds() - ThreadCpuSeconds(peerTid) - cpu0;
    packets = engine->acknowledged.load() - acked0;
  }
  int flows = engine->getActiveInterfaces();
  feeding = 0;
  engine->wake_up();
  producer.join();
  delete engine;
  stop = 1;
  peer.join();
  close(fd);
  state.counters["packets_per_s"] = packets / seconds;
  state.counters["payload_Mbit_s"] = packets * 1356.0 * 8 / seconds / 1e6;
  state.counters["engine_cpu_pct"] = 100.0 * cpu / seconds;
  state.counters["flows"] = flows;
}
BENCHMARK(BM_MultiPathEngine)->Iterations(1)->Unit(benchmark::kSecond);

// The name of the encoder namespace's interface that holds the address.
std::string InterfaceOf(const std::string& dotted) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "";
  std::string name;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr == Address(dotted)) name = a->ifa_name;
  }
  freeifaddrs(list);
  return name;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Bonding under loss and a cut path: a stream of 1000-byte packets, one a
// millisecond (8 Mbit/s), through the engine over two veth paths with the
// automatic values of a 0.5 s encoder latency. For 30 s the decoder loses
// 5 % of what arrives over the second path; then the first path is cut
// for 5 s. Counted: packets that never arrived after retransmission
// ("gaps"), and for each phase the largest delay from acceptance to first
// arrival and the packets that arrived more than one second late.
void BM_BondingUnderLossAndCut(benchmark::State& state) {
  if (Env("KLV_NS_DEC").empty() || Env("KLV_DEC_ADDR2").empty()) {
    state.SkipWithError("run through bench/transport/multipath_rate.sh (needs two veth paths)");
    return;
  }
  const std::string firstLink = InterfaceOf(Env("KLV_ENC_ADDR1"));
  int port = 0;
  const int fd = DecoderSocket(Address(Env("KLV_DEC_ADDR1")), &port);
  if (fd < 0 || firstLink.empty()) {
    state.SkipWithError("no decoder socket or no first link");
    return;
  }
  constexpr int kMaxPackets = 60000;
  // Acceptance and first arrival of each packet (ms of the steady clock).
  std::vector<double> sentAt(kMaxPackets, 0), arrivedAt(kMaxPackets, 0);
  std::atomic<int> lossy{1};
  std::atomic<int> stop{0};
  const uint32_t second = Address(Env("KLV_ENC_ADDR2"));
  std::thread peer([&] {
    uint32_t draw = 12345;
    AcknowledgeUntil(fd, stop, [&](const unsigned char* buffer, ssize_t n, const sockaddr_in& from) {
      const int header = buffer[3] == 0xF6 ? 13 : 5;
      const bool probe = header == 13 && n >= 13 && GetLE_INT(buffer + 5) == 0 && GetLE_INT(buffer + 9) == 0;
      if (!probe && from.sin_addr.s_addr == second && lossy) {
        draw = draw * 1103515245u + 12345u;
        if ((draw >> 16) % 100 < 5) return false;  // lost on the second path
      }
      if (!probe && n >= header + 12 && buffer[header + 3] == 50) {
        const int index = GetLE_INT(buffer + header + 8);
        if (index >= 0 && index < kMaxPackets && arrivedAt[static_cast<size_t>(index)] == 0)
          arrivedAt[static_cast<size_t>(index)] = NowMs();
      }
      return true;
    });
  });
  auto* engine = new MPUDP_MACHINE1();
  engine->Init(Address(Env("KLV_DEC_ADDR1")), port);
  engine->setFeedbackMode(1);
  // The automatic values at 0.5 s: window 200 (5..200), ACK 750 ms, send 1500 ms.
  engine->setAckTimeout(750);
  engine->setSendTimeout(1500);
  engine->setPacketSize(1384);
  engine->codecBitrate = 8000;
  engine->setCwnd(200, 200, 5);
  engine->Start();
  std::vector<unsigned char> packet(1000, 0x33);
  packet[3] = 253;
  engine->SendPacket(packet.data(), 1000);
  packet[3] = 50;
  std::atomic<int> produced{0};
  std::atomic<int> feeding{1};
  std::thread producer([&] {
    auto next = std::chrono::steady_clock::now();
    while (feeding && produced < kMaxPackets) {
      const int index = produced;
      PutLE_INT(packet.data() + 8, index);
      sentAt[static_cast<size_t>(index)] = NowMs();
      if (engine->SendPacket(packet.data(), 1000) != 1000) break;
      produced++;
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
  });
  int lossEnd = 0, cutStart = 0, cutEnd = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::seconds(30));
    lossy = 0;
    lossEnd = produced;
    if (std::system(("ip link set dev " + firstLink + " down").c_str()) != 0) state.SkipWithError("link down failed");
    cutStart = produced;
    std::this_thread::sleep_for(std::chrono::seconds(5));
    if (std::system(("ip link set dev " + firstLink + " up").c_str()) != 0) state.SkipWithError("link up failed");
    cutEnd = produced;
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  feeding = 0;
  producer.join();
  // Everything accepted gets its chance to arrive.
  for (int i = 0; i < 200 && !engine->IsEmpty(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  delete engine;
  stop = 1;
  peer.join();
  close(fd);
  const int total = produced;
  auto summary = [&](int from, int to, const char* name) {
    int gaps = 0, late = 0;
    double worst = 0;
    for (int i = from; i < to; i++) {
      const size_t k = static_cast<size_t>(i);
      if (arrivedAt[k] == 0) {
        gaps++;
        continue;
      }
      const double delay = arrivedAt[k] - sentAt[k];
      if (delay > worst) worst = delay;
      if (delay > 1000) late++;
    }
    state.counters[std::string(name) + "_packets"] = to - from;
    state.counters[std::string(name) + "_gaps"] = gaps;
    state.counters[std::string(name) + "_late_over_1s"] = late;
    state.counters[std::string(name) + "_worst_delay_ms"] = worst;
  };
  summary(0, lossEnd, "loss");
  summary(cutStart, cutEnd, "cut");
  summary(0, total, "all");
}
BENCHMARK(BM_BondingUnderLossAndCut)->Iterations(1)->Unit(benchmark::kSecond);

void BM_RawEthernetVsSocket(benchmark::State& state) {
  if (Env("KLV_NS_DEC").empty()) {
    state.SkipWithError("run through bench/transport/multipath_rate.sh (needs the namespaces)");
    return;
  }
  const bool raw = state.range(0) != 0;
  int port = 0;
  const int fd = DecoderSocket(Address(Env("KLV_DEC_ADDR1")), &port);
  std::atomic<int> stop{0};
  std::thread drain([&] {
    unsigned char buffer[2048];
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) > 0) recv(fd, buffer, sizeof buffer, 0);
    }
  });
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Address(Env("KLV_DEC_ADDR1"));
  to.sin_port = htons(static_cast<uint16_t>(port));
  BPF_int_info record;
  int sock = -1;
  if (raw) {
    if (BFP_wopen(Env("KLV_ENC_ADDR1").c_str(), to.sin_addr.s_addr, &record) < 0) {
      state.SkipWithError("the raw path did not open");
      stop = 1;
      drain.join();
      return;
    }
  } else {
    sock = socket(AF_INET, SOCK_DGRAM, 0);
  }
  std::vector<unsigned char> payload(1316, 0x3C);
  // 100 Mbit/s of 1316-byte payloads: about 9500 packets per second.
  const double interval = 1316.0 * 8 / 100e6;
  long packets = 0;
  double cpu = 0, seconds = 0;
  for (auto _ : state) {
    timespec t0{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t0);
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
      if (raw)
        Ethernet_udp_send(&record, nullptr, &to, payload.data(), 1316);
      else
        sendto(sock, payload.data(), 1316, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      packets++;
      next += std::chrono::nanoseconds(static_cast<long>(interval * 1e9));
      std::this_thread::sleep_until(next);
    }
    timespec t1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t1);
    cpu = (t1.tv_sec - t0.tv_sec) + (t1.tv_nsec - t0.tv_nsec) / 1e9;
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  stop = 1;
  drain.join();
  close(fd);
  if (sock >= 0) close(sock);
  BFP_close(&record);
  state.counters["packets_per_s"] = packets / seconds;
  state.counters["cpu_us_per_packet"] = 1e6 * cpu / static_cast<double>(packets);
  state.SetLabel(raw ? "raw Ethernet frames" : "UDP socket");
}
BENCHMARK(BM_RawEthernetVsSocket)->Arg(0)->Arg(1)->ArgName("raw")->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
