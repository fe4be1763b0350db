// The whole single-path transport between two network namespaces: the
// encoder (this test binary, run again inside the encoder namespace) sends
// through the real sockets and send thread to the decoder peer in the
// decoder namespace. The harness (tests/peers/netns_harness.sh) makes the
// namespaces and their veth pairs and removes them afterwards; where
// namespaces cannot be made (no root, no ip tool) every test here skips.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "fake_net_services.h"
#include "log_capture.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "netns_run.h"
#include "peer_run.h"
#include "transport/fec/fec.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"
#include "wait_until.h"

namespace {

using Packet = std::vector<unsigned char>;


// Sends a datagram from the decoder namespace, from address `from`.
void SendFromDecoder(const std::string& from, const std::string& hex, const std::string& to, int port) {
  const std::string command = "ip netns exec " + Env("KLV_NS_DEC") +
                              " python3 -c 'import socket,sys; s=socket.socket(2,2); s.bind((sys.argv[1],0)); "
                              "s.sendto(bytes.fromhex(sys.argv[2]),(sys.argv[3],int(sys.argv[4])))' " +
                              from + " " + hex + " " + to + " " + std::to_string(port);
  ASSERT_EQ(system(command.c_str()), 0) << command;
}

// The sequence numbers of the peer's lines, counted from base (sequence
// numbers go on across openings).
std::vector<long> Seqs(const std::vector<std::string>& lines, long base = 0) {
  std::vector<long> seqs;
  for (const std::string& line : lines) seqs.push_back((JsonInt(line, "seq") - base) & 0xFFFF);
  return seqs;
}

long NextSeq() {
  CriticalSectionLock hold(&cs);
  return SEQ_NO;
}

int OpenDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') n++;
  closedir(dir);
  return n;
}

double SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One call of the send routines: when it began and returned (the steady
// clock, which the pacing reads too), the lengths of the packets it was
// given and how many of them left.
struct SendCall {
  double entered = 0, returned = 0;
  std::vector<int> lengths;
  int sent = 0;
};
std::mutex g_sendCallsLock;
std::vector<SendCall> g_sendCalls;

void RecordSendCall(double entered, const int* lens, int count, int sent) {
  SendCall call;
  call.entered = entered;
  call.returned = SteadySeconds();
  call.lengths.assign(lens, lens + count);
  call.sent = sent;
  std::lock_guard<std::mutex> hold(g_sendCallsLock);
  g_sendCalls.push_back(std::move(call));
}

int RecordedSend(void* packet, int len) {
  const double entered = SteadySeconds();
  const int result = IP_E_Send_Packet(packet, len);
  RecordSendCall(entered, &len, 1, result == len ? 1 : 0);
  return result;
}

int RecordedSendBatch(void* const* packets, const int* lens, int count) {
  const double entered = SteadySeconds();
  const int sent = IP_E_Send_Packets(packets, lens, count);
  RecordSendCall(entered, lens, count, sent > 0 ? sent : 0);
  return sent;
}

// The real single path, its send routines recorded (installed with the
// path, before the send thread starts).
class RecordedSinglePath : public SinglePathServices {
 public:
  int OpenSinglePath(const NetLayerTarget& target) override {
    const int opened = SinglePathServices::OpenSinglePath(target);
    InstallSendRoutines(RecordedSend, RecordedSendBatch);
    return opened;
  }
};

class SenderNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!InsideNamespaces()) return;
    paths.encoder = &encoder;
    encoder.description.bitrateTarget = 100000;
    encoder.description.bitrateSimPercent = 100;
    Net_Layer_Connect(&encoder, &services, &thread);
    for (const char* key : {"TCP", "EncryptionMode", "UseMPUDP", "Enable IP Monitor", "EnableBPF"}) SetProfInt(key, 0);
    FEC_P_Enable = 0;
    NetworkMultiplex = 2;
    ShuffleMaxIndex = 0;
  }
  void TearDown() override {
    if (!InsideNamespaces()) return;
    Net_Layer_Close();
    for (const char* key : {"TCP", "EncryptionMode", "Enable IP Monitor"}) SetProfInt(key, 0);
    FEC_P_Enable = 1;
    FEC_Distance = 49;
    FEC_Packets = 1;
    ShuffleMaxIndex = 0;
    Net_Layer_Connect(nullptr, nullptr, nullptr);
  }

  // Each peer of one test listens on a port of its own, so that a peer
  // still finishing never holds the next one's port.
  void Open(const std::string& second = "", int fecMode = 0, int distance = 49, int parity = 1, int port = 1770) {
    NetLayerTarget target{};
    snprintf(target.first, sizeof target.first, "%s", Env("KLV_DEC_ADDR1").c_str());
    snprintf(target.second, sizeof target.second, "%s", second.c_str());
    target.port = port;
    FEC_P_Enable = fecMode;
    FEC_Distance = distance;
    FEC_Packets = parity;
    ASSERT_EQ(Net_Layer_Init(TRANSPORT_IP, &target), 1);
  }

  std::vector<Packet> Send(int n, int bytes, int type = 50) {
    std::vector<Packet> payloads;
    for (int i = 0; i < n; i++) {
      payloads.push_back(TestBytes(static_cast<size_t>(bytes), static_cast<unsigned>(i + 1)));
      EXPECT_EQ(SendPacket(payloads.back().data(), bytes, type, 40 * i), 1);
    }
    return payloads;
  }

  FakeEncoder encoder;
  FakePaths paths;  // only its encoder link is used
  SinglePathServices services;
  RecordedSinglePath recordedServices;
  PacketSendThread thread;
};

TEST_F(SenderNetns, UdpStreamStartsWithMetadataFromPort7770) {
  KLV_IN_NAMESPACES(1);
  Peer peer(Env("KLV_DEC_ADDR1"), "--udp 1770 --source --no-payload --count 21 --timeout 60");
  ASSERT_TRUE(peer.ready());
  Open();
  EXPECT_STREQ(GetLocalIPAddr(0), Env("KLV_ENC_ADDR1").c_str());
  EXPECT_STREQ(GetLocalIPAddr(1), "N/A");
  EXPECT_EQ(IP_GetNumberOfInterfaces(), 1);
  char mac[16];
  EXPECT_EQ(GetMac(mac, 0), 1) << "the veth end has a hardware address";
  Send(20, 1000);
  const std::vector<std::string> lines = peer.WaitFor(21);
  ASSERT_EQ(lines.size(), 21u);
  EXPECT_EQ(JsonInt(lines[0], "type"), PT_METADATA);
  const long stream = JsonInt(lines[0], "stream");
  for (size_t i = 0; i < lines.size(); i++) {
    EXPECT_EQ(JsonInt(lines[i], "seq"), static_cast<long>(i)) << lines[i];
    EXPECT_EQ(JsonInt(lines[i], "stream"), stream) << lines[i];
    EXPECT_EQ(JsonText(lines[i], "from"), Env("KLV_ENC_ADDR1") + ":7770") << lines[i];
  }
}

TEST_F(SenderNetns, TcpStaysInFrameWithATinyReceiveBuffer) {
  KLV_IN_NAMESPACES(1);
  SetProfInt("TCP", 1);
  Peer peer(Env("KLV_DEC_ADDR1"), "--tcp 1770 --rcvbuf 2048 --no-payload --timeout 60");
  ASSERT_TRUE(peer.ready());
  Open();
  Send(10000, 1328);
  // The stream repeats its metadata packet every 10 s, and on a loaded
  // machine the 10,000 payloads take longer than that: metadata packets
  // may come anywhere. The wait lasts as long as packets keep coming.
  auto payloads = [](const std::vector<std::string>& lines) {
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      return JsonInt(line, "type") != PT_METADATA;
    });
  };
  std::vector<std::string> lines;
  WaitUntilWhileProgressing(
      [&] {
        lines = peer.Lines();
        return payloads(lines) >= 10000;
      },
      [&] { return lines.size(); });
  ASSERT_EQ(payloads(lines), 10000);
  ASSERT_EQ(JsonInt(lines[0], "type"), PT_METADATA);
  for (size_t i = 0; i < lines.size(); i++) {
    // Every record whole: the numbers run on without a gap, each payload
    // has the length it was sent with, and each metadata packet reads as
    // one.
    ASSERT_EQ(JsonInt(lines[i], "seq"), static_cast<long>(i)) << lines[i];
    ASSERT_EQ(JsonRaw(lines[i], "error"), "") << lines[i];
    if (JsonInt(lines[i], "type") == PT_METADATA) {
      ASSERT_NE(JsonRaw(lines[i], "meta"), "") << lines[i];
    } else {
      ASSERT_EQ(JsonInt(lines[i], "type"), 50) << lines[i];
      ASSERT_EQ(JsonInt(lines[i], "len"), 1328) << "a 1336-byte packet: " << lines[i];
    }
  }
}

TEST_F(SenderNetns, PacingHoldsTheTargetRateAndTheBurstWindow) {
  KLV_IN_NAMESPACES(1);
  encoder.description.bitrateTarget = 2000;
  encoder.description.bitrateSimPercent = 100;
  Net_Layer_Connect(&encoder, &recordedServices, &thread);
  Peer peer(Env("KLV_DEC_ADDR1"), "--udp 1770 --no-payload --count 1951 --timeout 60");
  ASSERT_TRUE(peer.ready());
  Open();
  EXPECT_EQ(shapingWindowSize, 32000);
  // The send thread idles a while before the stream starts, as it does
  // between a stream's opening and its first frame: time in which nothing
  // was sent gives no credit beyond the empty bucket.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Nothing was sent before: the bucket is empty from here on.
  const double start = SteadySeconds();
  Send(1950, 1328);
  const std::vector<std::string> lines = peer.WaitFor(1951);
  ASSERT_EQ(lines.size(), 1951u);
  EXPECT_EQ(Seqs(lines), [] {
    std::vector<long> all(1951);
    for (long i = 0; i < 1951; i++) all[static_cast<size_t>(i)] = i;
    return all;
  }()) << "every packet arrives once, in order";
  ASSERT_EQ(Net_Layer_Close(), 1);
  std::vector<SendCall> calls;
  {
    std::lock_guard<std::mutex> hold(g_sendCallsLock);
    calls.swap(g_sendCalls);
  }
  // The bucket fills with each packet's bytes on the wire (packet, UDP and
  // IP headers), drains at the target rate and admits a packet only while
  // it fits the window. So the packets admitted between two of its
  // decisions carry at most the window plus the rate times the time
  // between them, at any speed of the machine. Each decision falls
  // between the return of the previous send call and the start of its own
  // (the send thread decides, then calls); a send thread stalled between
  // deciding and sending makes a burst on the wire, never more in this
  // sum. The clock the bucket reads counts whole milliseconds: 2 ms of rate
  // allow for its rounding. A bucket that lets a second window through, or
  // drains faster than the rate, or does not pace at all, overshoots it.
  const double rate = 2000 * 1024 / 8.0, window = shapingWindowSize, slack = rate * 0.002;
  const double overhead = 28;  // UDP and IP headers
  int payloads = 0;
  std::vector<double> bytes(calls.size());
  for (size_t i = 0; i < calls.size(); i++) {
    for (int k = 0; k < calls[i].sent; k++) {
      const int length = calls[i].lengths[static_cast<size_t>(k)];
      bytes[i] += length + overhead;
      payloads += length == KL_RTP_SIZE + 1328 ? 1 : 0;
    }
  }
  // Besides them only metadata packets (the stream repeats its own every
  // 10 s).
  EXPECT_EQ(payloads, 1950) << "each payload sent once";
  double worst = -1e9;
  std::string where;
  for (size_t a = 0; a < calls.size(); a++) {
    // A call that sent only part of its packets leaves the rest to the
    // next without a decision between them.
    if (a > 0 && calls[a - 1].sent != static_cast<int>(calls[a - 1].lengths.size())) continue;
    const double from = a == 0 ? start : calls[a - 1].returned;
    double sum = 0;
    for (size_t b = a; b < calls.size(); b++) {
      sum += bytes[b];
      const double over = sum - (window + rate * (calls[b].entered - from) + slack);
      if (over > worst) {
        worst = over;
        where = "calls " + std::to_string(a) + " to " + std::to_string(b) + ": " + std::to_string(sum) +
                " bytes in " + std::to_string(calls[b].entered - from) + " s";
      }
    }
  }
  EXPECT_LE(worst, 0) << "bytes beyond the window and the rate, " << where;
  // How close the stream comes to the target rate is the send thread
  // benchmark's figure (bench/transport/send_thread_rate.sh): a loaded
  // machine sends less, never more.
}

TEST_F(SenderNetns, InterleavedFecGroupsArriveSpread) {
  KLV_IN_NAMESPACES(1);
  ShuffleMaxIndex = 2;
  Peer peer(Env("KLV_DEC_ADDR1"), "--udp 1770 --no-payload --count 12 --timeout 60");
  ASSERT_TRUE(peer.ready());
  Open("", 1, 2, 1);
  Send(24, 500);
  const std::vector<std::string> lines = peer.WaitFor(12);
  EXPECT_EQ(Seqs(lines), (std::vector<long>{0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}));
}

TEST_F(SenderNetns, ResendRequestsAreServedOnlyFromTheDecoderWithTheMonitorOn) {
  KLV_IN_NAMESPACES(2);
  const std::string decoder = Env("KLV_DEC_ADDR1"), stranger = Env("KLV_DEC_ADDR2");
  const std::string encoderAddress = Env("KLV_ENC_ADDR1");
  struct Case {
    int monitor;
    std::string from;
    bool resent;
  };
  const Case cases[] = {{1, decoder, true}, {1, stranger, false}, {0, decoder, false}};
  int port = 1770;
  for (const Case& c : cases) {
    SetProfInt("Enable IP Monitor", c.monitor);
    port++;
    Peer peer(decoder, "--udp " + std::to_string(port) + " --no-payload --timeout 60");
    ASSERT_TRUE(peer.ready());
    Open("", 0, 49, 1, port);
    const long base = NextSeq();
    Send(10, 300);
    ASSERT_EQ(peer.WaitFor(11).size(), 11u);
    // 251, first (base + 3), count 3, id 7; little-endian.
    const long first = (base + 3) & 0xFFFF;
    char request[32];
    snprintf(request, sizeof request, "fb%02lx%02lx03000700", first & 0xFF, first >> 8);
    const long strangersBefore = FeedbackCounters.strangers.load();
    SendFromDecoder(c.from, request, encoderAddress, 7770);
    // Then a datagram from the stranger's address, which the receive thread
    // counts once it has dealt with everything before it: the request was
    // served or refused by then. The receive thread queues the resends;
    // queueing wakes the send thread, which sends them without waiting for
    // a further payload.
    SendFromDecoder(stranger, "00000000", encoderAddress, 7770);
    const long strangers = c.from == stranger ? 2 : 1;
    ASSERT_TRUE(WaitUntil([&] { return FeedbackCounters.strangers.load() >= strangersBefore + strangers; }));
    if (c.resent) {
      WaitUntil([&] {
        const std::vector<std::string> lines = peer.Lines();
        return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                 return JsonInt(line, "type") == 50;
               }) >= 13;
      });
    }
    // Two payloads of another type after it: once they are in, anything
    // resent before them is too.
    Send(2, 300, 51);
    std::vector<std::string> lines;
    WaitUntil([&] {
      lines = peer.Lines();
      return std::count_if(lines.begin(), lines.end(),
                           [](const std::string& line) { return JsonInt(line, "type") == 51; }) >= 2;
    });
    // The stream repeats its metadata packet every 10 s, which a loaded
    // machine may reach meanwhile: metadata packets may come anywhere, the
    // rest is exact.
    std::vector<long> payloads, after;
    for (const std::string& line : lines) {
      const long type = JsonInt(line, "type");
      if (type == 50) {
        payloads.push_back((JsonInt(line, "seq") - base) & 0xFFFF);
        EXPECT_TRUE(after.empty()) << "a resend after the later payloads: " << line;
      } else if (type == 51) {
        after.push_back((JsonInt(line, "seq") - base) & 0xFFFF);
      } else {
        EXPECT_EQ(type, PT_METADATA) << line;
      }
    }
    std::vector<long> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    if (c.resent) expected.insert(expected.end(), {3, 4, 5});
    EXPECT_EQ(payloads, expected) << "monitor " << c.monitor << " from " << c.from;
    ASSERT_EQ(after.size(), 2u);
    EXPECT_GT(after[0], 10);
    EXPECT_GT(after[1], after[0]);
    EXPECT_EQ(JsonInt(lines[0], "type"), PT_METADATA);
    EXPECT_EQ((JsonInt(lines[0], "seq") - base) & 0xFFFF, 0);
    Net_Layer_Close();
  }
}

TEST_F(SenderNetns, TwoDecodersGetBothOrAlternateAndDecryptEverything) {
  KLV_IN_NAMESPACES(2);
  SetProfInt("EncryptionMode", 1);
  for (int multiplex : {0, 1}) {
    NetworkMultiplex = multiplex;
    const int port = 1771 + multiplex;
    const std::string options = "--udp " + std::to_string(port) + " --password TulipCaravan7Zed --timeout 60";
    Peer first(Env("KLV_DEC_ADDR1"), options), second(Env("KLV_DEC_ADDR2"), options);
    ASSERT_TRUE(first.ready() && second.ready());
    Open(Env("KLV_DEC_ADDR2"), 0, 49, 1, port);
    const long base = NextSeq();
    EXPECT_STREQ(GetLocalIPAddr(1), Env("KLV_ENC_ADDR2").c_str());
    const std::vector<Packet> payloads = Send(20, 700, 88);
    const std::vector<std::string> a = first.WaitFor(multiplex == 0 ? 21 : 10);
    const std::vector<std::string> b = second.WaitFor(multiplex == 0 ? 21 : 11);
    std::vector<long> seqA = Seqs(a, base), seqB = Seqs(b, base);
    if (multiplex == 0) {
      EXPECT_EQ(seqA.size(), 21u);
      EXPECT_EQ(seqA, seqB) << "both decoders get every packet";
    } else {
      ASSERT_FALSE(seqB.empty());
      EXPECT_EQ(seqB.front(), 0) << "the first packet goes to the second decoder";
      EXPECT_EQ(seqA.size() + seqB.size(), 21u);
      for (long s : seqA) EXPECT_EQ(s % 2, 1);
      for (long s : seqB) EXPECT_EQ(s % 2, 0);
    }
    for (const auto* lines : {&a, &b}) {
      for (const std::string& line : *lines) {
        EXPECT_EQ(JsonRaw(line, "error"), "") << line;
        const long seq = (JsonInt(line, "seq") - base) & 0xFFFF;
        if (seq == 0) continue;  // the metadata packet
        EXPECT_EQ(JsonText(line, "encrypted"), "true") << line;
        EXPECT_EQ(JsonInt(line, "type"), 88) << line;
        EXPECT_EQ(JsonText(line, "payload"), Hex(payloads[static_cast<size_t>(seq - 1)])) << line;
      }
    }
    Net_Layer_Close();
  }
}

TEST_F(SenderNetns, SecondDecoderWithOneInterfaceOpensNoSecondPath) {
  KLV_IN_NAMESPACES(1);
  NetworkMultiplex = 0;
  LogCapture log;
  Peer peer(Env("KLV_DEC_ADDR1"), "--udp 1770 --no-payload --count 6 --timeout 60");
  ASSERT_TRUE(peer.ready());
  Open("10.213.1.99");
  EXPECT_EQ(IP_Socket2.load(), -1);
  Send(5, 200);
  EXPECT_EQ(Seqs(peer.WaitFor(6)), (std::vector<long>{0, 1, 2, 3, 4, 5})) << "the first decoder still gets all";
  EXPECT_NE(log.Stop().find("only one usable interface, no second path"), std::string::npos);
}

TEST_F(SenderNetns, UnreachableSecondDecoderLeavesTheFirstItsStream) {
  KLV_IN_NAMESPACES(2);
  // Both decoders get every packet; the second decoder's address has no
  // route from the encoder's namespace, so every send to it fails.
  NetworkMultiplex = 0;
  LogCapture log;
  Peer peer(Env("KLV_DEC_ADDR1"), "--udp 1770 --no-payload --count 21 --timeout 60");
  ASSERT_TRUE(peer.ready());
  Open("10.99.0.1");
  ASSERT_GE(IP_Socket2.load(), 0) << "two interfaces: the second path is open";
  Send(20, 300);
  std::vector<long> expected;
  for (long i = 0; i < 21; i++) expected.push_back(i);
  EXPECT_EQ(Seqs(peer.WaitFor(21)), expected) << "the first decoder gets every packet once";
  EXPECT_GT(SecondPathFailedSends.load(), 0);
  EXPECT_NE(log.Stop().find("the first decoder keeps its stream"), std::string::npos);
}

TEST_F(SenderNetns, FecRestoresWhatItCanAfterLoss) {
  KLV_IN_NAMESPACES(1);
  // XOR 3 + 1: groups {0,1,2}, {4,5,6}, {8,9,10}, ... (parity at 3, 7, 11).
  // One loss per group is restored; two in one group are not.
  Peer peer(Env("KLV_DEC_ADDR1"), "--udp 1770 --timeout 60 --drop 1,6,8,9");
  ASSERT_TRUE(peer.ready());
  Open("", 1, 3, 1);
  const std::vector<Packet> payloads = Send(14, 600);
  // 20 packets leave (15 data, 5 parity); 4 are lost and 2 restored.
  const std::vector<std::string> lines = peer.WaitFor(18);
  std::map<long, std::string> data;
  std::set<long> restored;
  for (const std::string& line : lines) {
    const long type = JsonInt(line, "type");
    if (type == PT_FEC_XOR) continue;
    data[JsonInt(line, "seq")] = line;
    if (JsonText(line, "restored") == "true") restored.insert(JsonInt(line, "seq"));
  }
  EXPECT_EQ(restored, (std::set<long>{1, 6}));
  EXPECT_EQ(data.count(8) + data.count(9), 0u) << "two losses in one group stay lost";
  EXPECT_EQ(JsonText(data[6], "payload"), Hex(payloads[4])) << "seq 6 is the fifth payload";
}

TEST_F(SenderNetns, ResendFloodsFromTheDecoderLeaveTheStreamItsRate) {
  KLV_IN_NAMESPACES(1);
  // Resend requests come over UDP, so anyone can send them from the
  // decoder's address. A stream paced at 2000 kbit/s and fed at that rate
  // meets a bounded flood (2000 datagrams a second for 6 s) of one kind
  // per case. The stream's new payloads keep within 10 % of the target,
  // and the receive thread stays under a tenth of a core.
  SetProfInt("Enable IP Monitor", 1);
  encoder.description.bitrateTarget = 2000;
  struct Case {
    const char* what;
    const char* hex;  // type 251, first, count, id (little-endian)
    int pad;
    std::atomic<long> DecoderFeedbackCounters::*shows;  // the counter that shows the flood was met
  };
  const Case cases[] = {
      {"the same request over and over", "fb000000040100", 0, &DecoderFeedbackCounters::alreadyQueued},
      {"counts of 65,535", "fb0000ffff0200", 0, &DecoderFeedbackCounters::countsCut},
      {"long-gone numbers", "fb00c000040300", 0, &DecoderFeedbackCounters::outsideRing},
      {"oversized datagrams", "fb000000040400", 5000, &DecoderFeedbackCounters::truncated},
  };
  const double target = 2000 * 1024.0;  // bit/s
  const int payloadBytes = 1328;
  const double wireBytes = payloadBytes + KL_RTP_SIZE + 28;
  int port = 1780;
  for (const Case& c : cases) {
    port++;
    Peer peer(Env("KLV_DEC_ADDR1"), "--udp " + std::to_string(port) + " --source --no-payload --timeout 60");
    ASSERT_TRUE(peer.ready()) << c.what;
    Open("", 0, 49, 1, port);
    double cpuBefore = 0, cpuAfter = 0;
    ASSERT_TRUE(WaitUntil([&] { return ReceiveThreadCpuSeconds(&cpuBefore); })) << c.what;
    const long shownBefore = (FeedbackCounters.*c.shows).load();
    // The encoder's source port, where the decoder's feedback goes.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ASSERT_EQ(getsockname(IP_Socket.load(), reinterpret_cast<sockaddr*>(&bound), &size), 0);
    TempFolder folder;
    const std::string done = folder.File("flood.done");
    const std::string flood = "ip netns exec " + Env("KLV_NS_DEC") + " python3 " + std::string(KLV_TEST_SOURCE_DIR) +
                              "/../peers/resend_flood.py --bind " + Env("KLV_DEC_ADDR1") + " --to " +
                              Env("KLV_ENC_ADDR1") + " --port " + std::to_string(ntohs(bound.sin_port)) + " --hex " + c.hex + " --pad " +
                              std::to_string(c.pad) + " --rate 2000 --seconds 6 --max-count 12000 --done " + done +
                              " > /dev/null 2>&1 &";
    const auto floodStart = std::chrono::steady_clock::now();
    const auto reached = [] { return FeedbackCounters.requests.load() + FeedbackCounters.truncated.load(); };
    const long reachedBefore = reached();
    ASSERT_EQ(system(flood.c_str()), 0) << c.what;
    // The stream starts once the flood reaches the receive thread, so that
    // the flood's 6 s cover the stream's 5 s: a loaded machine takes
    // seconds to start the flooding process, and a stream that ended before
    // it began would meet no flood.
    ASSERT_TRUE(WaitUntil([&] { return reached() > reachedBefore; })) << c.what << ": the flood arrives";
    // The stream: payloads at the target rate for 5 s, stamped with the
    // time they were made.
    const auto start = std::chrono::steady_clock::now();
    const auto period = std::chrono::duration<double>(wireBytes * 8 / target);
    const Packet payload = TestBytes(payloadBytes, 5);
    int made = 0;
    for (; std::chrono::steady_clock::now() - start < std::chrono::seconds(5); made++) {
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                period * made));
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      ASSERT_EQ(SendPacket(const_cast<unsigned char*>(payload.data()), payloadBytes, 50, static_cast<int>(ms.count())),
                1);
    }
    ASSERT_TRUE(WaitUntil([&] { return access(done.c_str(), F_OK) == 0; })) << c.what;
    const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    ASSERT_TRUE(ReceiveThreadCpuSeconds(&cpuAfter));
    // Every payload made reaches the peer (the last one among them), for
    // as long as packets keep coming.
    const long last = NextSeq() - 1;
    std::vector<std::string> lines;
    WaitUntilWhileProgressing(
        [&] {
          lines = peer.Lines();
          for (const std::string& line : lines)
            if (JsonInt(line, "seq") == last) return true;
          return false;
        },
        [&] { return lines.size(); });
    std::set<long> seen;
    std::vector<double> arrivals;
    for (const std::string& line : lines) {
      if (JsonInt(line, "type") != 50 || !seen.insert(JsonInt(line, "seq")).second) continue;
      arrivals.push_back(std::stod(JsonRaw(line, "t")));
    }
    ASSERT_EQ(arrivals.size(), static_cast<size_t>(made)) << c.what << ": every new payload arrives once";
    // New payloads in 4 s of the stream, from half a second after the
    // first: the flood runs all along.
    const double from = arrivals.front() + 0.5, to = from + 4.0;
    double bytes = 0;
    for (double t : arrivals)
      if (t >= from && t < to) bytes += wireBytes;
    EXPECT_NEAR(bytes * 8 / 4.0, target, target * 0.10) << c.what << ": bit/s of new payloads";
    EXPECT_LT((cpuAfter - cpuBefore) / floodSeconds, 0.10) << c.what << ": share of a core in the receive thread";
    EXPECT_GT((FeedbackCounters.*c.shows).load(), shownBefore) << c.what << ": the flood arrived";
    Net_Layer_Close();
  }
}

TEST_F(SenderNetns, OpenAndCloseLeakNothingAndEndPromptly) {
  KLV_IN_NAMESPACES(1);
  SetProfInt("Enable IP Monitor", 1);
  Open();
  Net_Layer_Close();
  const int before = OpenDescriptors();
  long slowest = 0;
  for (int round = 0; round < 100; round++) {
    Open();
    Send(3, 100);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Net_Layer_Close(), 1);
    slowest = std::max<long>(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - start).count());
    EXPECT_FALSE(thread.Running());
  }
  // Closing wakes both threads and waits for them: they end well within a
  // generous bound (a lost wake-up would wait for ever).
  EXPECT_LT(slowest, 60000) << "ms for the send and receive threads to end and the layer to close";
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
