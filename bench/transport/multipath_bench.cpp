// The multi-path engine and the raw Ethernet sender on real links between
// two network namespaces (run through bench/transport/multipath_rate.sh,
// which makes them; without them each benchmark reports an error).
//
// BM_MultiPathEngine: 1356-byte packets through the engine at 50 Mbit/s
// over two veth paths to an acknowledging decoder in the decoder
// namespace; packets acknowledged per second and the engine's processor
// share (the whole process less the decoder's thread).
// BM_RawEthernetVsSocket: 1316-byte payloads paced at 100 Mbit/s, written
// as raw frames or sent through a UDP socket; processor time per packet of
// the sending thread.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"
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

double ThreadCpuSeconds(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/schedstat");
  double ns = 0;
  in >> ns;
  return ns / 1e9;
}

double ProcessCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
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
    unsigned char buffer[4096];
    unsigned char ack[9] = {};
    while (!stop) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 5) continue;
      ack[0] = buffer[0];
      ack[1] = buffer[1];
      sendto(fd, ack, sizeof ack, 0, reinterpret_cast<sockaddr*>(&from), size);
    }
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
