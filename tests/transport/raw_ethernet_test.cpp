// The raw Ethernet sender: descriptor passing, the frame and the helper's
// rule on frames, the encoder's side of the helper's channel and the
// user-id routines; and, between two network namespaces
// (tests/peers/netns_harness.sh), frames that the decoder's ordinary UDP
// socket receives (the kernel checks both checksums), the frame fields
// seen by a capture socket, the MTU limit, paths kept for reuse, an
// interface without an Ethernet header, the single-path sender's raw mode
// and the fall-back without CAP_NET_RAW. The helper as a privilege
// boundary is tested in raw_helper_test.cpp.
#include "transport/raw_ethernet_sender.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "raw_netns.h"
#include "transport/net_layer.h"
#include "transport/single_path_sender.h"

namespace {

TEST(DescriptorPassing, DescriptorStatusAndProtocolErrors) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // A descriptor arrives and works.
  ASSERT_EQ(send_fd(pair[0], pipeEnds[1]), 0);
  const int passed = recv_fd(pair[1], discardfunc);
  ASSERT_GE(passed, 0);
  EXPECT_NE(passed, pipeEnds[1]);
  ASSERT_EQ(write(passed, "ok", 2), 2);
  char text[2];
  ASSERT_EQ(read(pipeEnds[0], text, 2), 2);
  EXPECT_EQ(std::string(text, 2), "ok");
  close(passed);
  // An error status is the error number.
  ASSERT_EQ(send_fd(pair[0], -EACCES), 0);
  errno = 0;
  EXPECT_EQ(recv_fd(pair[1], discardfunc), -1);
  EXPECT_EQ(errno, EACCES);
  // Status 0 without a descriptor is a protocol error.
  ASSERT_EQ(write(pair[0], "\0\0", 2), 2);
  errno = 0;
  EXPECT_EQ(recv_fd(pair[1], discardfunc), -1);
  EXPECT_EQ(errno, EPROTO);
  // The zero byte must be second to last.
  ASSERT_EQ(write(pair[0], "ab\0cd", 5), 5);
  errno = 0;
  EXPECT_EQ(recv_fd(pair[1], discardfunc), -1);
  EXPECT_EQ(errno, EPROTO);
  // A closed connection.
  close(pair[0]);
  errno = 0;
  EXPECT_EQ(recv_fd(pair[1], discardfunc), -1);
  EXPECT_EQ(errno, ECONNRESET);
  close(pair[1]);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
}

TEST(RawHelper, TheConfiguredHelperOrTheOneNextToTheEncoder) {
  TempFolder folder;
  const std::string encoder = folder.File("kelvarine_encoder");
  const std::string beside = folder.File(RAW_HELPER_NAME);
  // No helper beside the encoder yet.
  EXPECT_EQ(FindRawHelper(nullptr, encoder), "");
  EXPECT_EQ(FindRawHelper("", encoder), "");
  EXPECT_EQ(FindRawHelper("/opt/klv/helper", encoder), "/opt/klv/helper");
  // A file that cannot be run is no helper.
  {
    FILE* f = fopen(beside.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  chmod(beside.c_str(), 0644);
  EXPECT_EQ(FindRawHelper(nullptr, encoder), "");
  chmod(beside.c_str(), 0755);
  EXPECT_EQ(FindRawHelper(nullptr, encoder), beside);
  EXPECT_EQ(FindRawHelper("/opt/klv/helper", encoder), "/opt/klv/helper") << "the setting wins";
  EXPECT_EQ(FindRawHelper(nullptr, "kelvarine_encoder"), "") << "no folder known";
}

TEST(RawHelper, InterfaceNamesItAccepts) {
  const struct {
    const char* name;
    bool valid;
  } cases[] = {
      {"eth0", true},        {"klv123e1", true},    {"en1.100", true},     {"wwan_0-b", true},
      {"abcdefghijklmno", true},                    {"abcdefghijklmnop", false},  // 15 is the longest
      {"", false},           {".", false},          {"..", false},         {"../eth0", false},
      {"a/b", false},        {"eth0 up", false},    {"eth0;ls", false},    {"eth0:1", false},
      {"-", true},           {"$(id)", false},      {"e\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(RawInterfaceNameValid(c.name), c.valid) << c.name;
  EXPECT_FALSE(RawInterfaceNameValid(nullptr));
}

// Runs the helper with the arguments, its standard input one end of a
// socket pair of the given type (0: a pipe), and reads its first message:
// the status it answered, or -1 when it answered nothing. The exit status
// goes to *status.
int RunHelper(const std::vector<std::string>& arguments, int type, int* status) {
  int ends[2];
  if (type ? socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, ends) != 0 : pipe2(ends, O_CLOEXEC) != 0) return -2;
  // The helper reads its channel; a pipe's reading end is the helper's.
  const int theirs = type ? ends[1] : ends[0];
  const int ours = type ? ends[0] : ends[1];
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(KLV_RAW_HELPER_PROGRAM));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(theirs, STDIN_FILENO);
    execv(KLV_RAW_HELPER_PROGRAM, argv.data());
    _exit(127);
  }
  close(theirs);
  // Each of these runs ends by itself; its answer waits in the socket.
  waitpid(child, status, 0);
  unsigned char hello[RAW_HELPER_HELLO_SIZE + 1] = {};
  const ssize_t n = type ? recv(ours, hello, sizeof hello, MSG_DONTWAIT) : 0;
  close(ours);
  return n == RAW_HELPER_HELLO_SIZE ? hello[0] : -1;
}

TEST(RawHelper, RefusesWhatIsNoInterfaceBeforeOpeningAnything) {
  // The encoder's side refuses such names without starting the helper.
  RawHelperPath path;
  for (const char* bad : {"", "../eth0", "eth0 up", "abcdefghijklmnop"}) {
    errno = 0;
    EXPECT_EQ(OpenRawThroughHelper(KLV_RAW_HELPER_PROGRAM, bad, &path), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
  // The helper itself refuses them too, and answers with an error status.
  const struct {
    std::vector<std::string> arguments;
    int error;
    int exitStatus;
  } cases[] = {
      {{"../eth0"}, EINVAL, 0},
      {{"eth0;id"}, EINVAL, 0},
      {{"abcdefghijklmnop"}, EINVAL, 0},
      {{"klvnosuchif0"}, ENODEV, 0},
      {{}, EINVAL, 2},
      {{"lo", "extra"}, EINVAL, 2},
  };
  for (const auto& c : cases) {
    int status = -1;
    EXPECT_EQ(RunHelper(c.arguments, SOCK_SEQPACKET, &status), c.error)
        << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
  }
  // Through the encoder's side, a valid name without an interface.
  errno = 0;
  EXPECT_EQ(OpenRawThroughHelper(KLV_RAW_HELPER_PROGRAM, "klvnosuchif0", &path), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(path.channel, -1);
  // A channel that is no Unix SOCK_SEQPACKET socket: nothing is opened at all.
  for (int type : {static_cast<int>(SOCK_STREAM), static_cast<int>(SOCK_DGRAM), 0}) {
    int status = -1;
    EXPECT_EQ(RunHelper({"lo"}, type, &status), -1) << type;
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << type;
  }
  // A helper that cannot be started.
  errno = 0;
  EXPECT_EQ(OpenRawThroughHelper("/nonexistent/raw_socket_helper", "lo", &path), -1);
  EXPECT_EQ(errno, ECONNRESET);
}

TEST(RawFrame, ChecksumsOfAKnownHeader) {
  // The IPv4 header of the usual worked example sums to b861.
  const unsigned char header[20] = {0x45, 0x00, 0x00, 0x73, 0x00, 0x00, 0x40, 0x00, 0x40, 0x11,
                                    0x00, 0x00, 0xc0, 0xa8, 0x00, 0x01, 0xc0, 0xa8, 0x00, 0xc7};
  EXPECT_EQ(in_cksum(header, 20), 0xb861);
  // An odd last byte counts as a high byte.
  const unsigned char odd[3] = {0x01, 0x02, 0x03};
  EXPECT_EQ(in_cksum(odd, 3), static_cast<uint16_t>(~(0x0102 + 0x0300) & 0xFFFF));
}

TEST(RawFrame, EtherA2NParsesSixHexFields) {
  const struct {
    const char* text;
    bool parses;
    unsigned char bytes[6];
  } cases[] = {
      {"00:1b:21:3a:4f:5c", true, {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x5c}},
      {"AA:BB:CC:DD:EE:FF", true, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
      {"  0:1:2:a:b:c", true, {0, 1, 2, 10, 11, 12}},        // leading space, one digit
      {"02:00:00:00:00:01 trailing", true, {2, 0, 0, 0, 0, 1}},  // the rest is not read
      {"00: 1b:21:3a:4f:5c", true, {0x00, 0x1b, 0x21, 0x3a, 0x4f, 0x5c}},  // "%x" skips space
      {"0x10:2:3:4:5:6", true, {0x10, 2, 3, 4, 5, 6}},        // as "%x" reads it
      {"00:1b:21:3a:4f", false, {}},                          // five fields
      {"00-1b-21-3a-4f-5c", false, {}},
      {"00:1b:21:3a:4f:", false, {}},
      {"", false, {}},
      {"zz:1b:21:3a:4f:5c", false, {}},
      {"100:1b:21:3a:4f:5c", false, {}},                      // no byte
      {"00:1b:21:3a:4f:-1", false, {}},
      {"00:1b:21:3a:4f:ffffffffffffffffffff", false, {}},
  };
  for (const auto& c : cases) {
    unsigned char out[6] = {9, 9, 9, 9, 9, 9};
    unsigned char* result = ether_A2N(c.text, out);
    if (c.parses) {
      EXPECT_EQ(result, out) << c.text;
      EXPECT_EQ(std::memcmp(out, c.bytes, 6), 0) << c.text;
    } else {
      EXPECT_EQ(result, nullptr) << c.text;
      EXPECT_EQ(out[0], 9) << c.text << ": out is left alone";
    }
  }
  unsigned char out[6];
  EXPECT_EQ(ether_A2N(nullptr, out), nullptr);
}

// ---- frames against the helper's rule ----

constexpr unsigned char kOwnHardware[6] = {0x02, 0x4b, 0x4c, 0x56, 0x00, 0x01};
constexpr unsigned char kRouterHardware[6] = {0x02, 0x4b, 0x4c, 0x56, 0x00, 0xfe};

void FixtureRecord(BPF_int_info* record, int ethernet) {
  std::memcpy(record->localHardware, kOwnHardware, 6);
  std::memcpy(record->nextHopHardware, kRouterHardware, 6);
  record->localAddress = Address("10.213.1.1");
  record->mtu = 1500;
  record->protocolEthernet = ethernet;
}

RawLinkState FixtureState(int ethernet) {
  RawLinkState state;
  state.ethernet = ethernet;
  std::memcpy(state.hardware, kOwnHardware, 6);
  state.mtu = 1500;
  state.addresses[0] = Address("10.213.1.1");
  state.addresses[1] = Address("10.213.3.7");
  state.addressCount = 2;
  return state;
}

// The frame the encoder builds for a payload of n bytes to 10.213.1.2:1770,
// as it goes to the link (from the IPv4 header on without an Ethernet one).
Bytes EncoderFrame(int ethernet, int n, unsigned seed = 1) {
  BPF_int_info record;
  FixtureRecord(&record, ethernet);
  const Bytes payload = TestBytes(static_cast<size_t>(n), seed);
  Bytes frame(static_cast<size_t>(n) + RAW_ETHERNET_HEADER + RAW_IP_UDP_HEADERS);
  BuildEthernetUdpFrame(&record, record.localAddress, Address("10.213.1.2"), 1770, payload.data(), n, frame.data());
  if (!ethernet) frame.erase(frame.begin(), frame.begin() + RAW_ETHERNET_HEADER);
  return frame;
}

void Put16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

TEST(RawFrame, TheHelperSendsOnlyWholeUdpDatagramsFromTheInterfacesOwnAddresses) {
  // Each case changes one thing of the encoder's own frame; the header
  // checksum is made right again unless the case is about it.
  using Change = void (*)(unsigned char* frame, unsigned char* ip, unsigned char* udp);
  const struct {
    const char* what;
    Change change;
    bool keepChecksum;
    int verdict;
  } cases[] = {
      {"the encoder's own frame", [](unsigned char*, unsigned char*, unsigned char*) {}, false, 0},
      {"the interface's second address", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[14] = 3, ip[15] = 7; },
       false, 0},
      {"don't fragment", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[6] = 0x40; }, false, 0},
      {"to the broadcast address", [](unsigned char* f, unsigned char* ip, unsigned char*) {
         if (f != ip) std::memset(f, 0xff, 6);
         std::memset(ip + 16, 0xff, 4);
       }, false, 0},
      {"a source address not the interface's", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[15] = 2; },
       false, EPERM},
      {"the loopback address as source", [](unsigned char*, unsigned char* ip, unsigned char*) {
         ip[12] = 127, ip[13] = 0, ip[14] = 0, ip[15] = 1;
       }, false, EPERM},
      {"TCP", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[9] = 6; }, false, EPERM},
      {"ICMP", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[9] = 1; }, false, EPERM},
      {"another UDP source port", [](unsigned char*, unsigned char*, unsigned char* udp) { Put16(udp, 53); }, false,
       EPERM},
      {"IPv4 options", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[0] = 0x46; }, false, EPERM},
      {"IPv6", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[0] = 0x60; }, false, EPERM},
      {"a total length beyond the frame", [](unsigned char*, unsigned char* ip, unsigned char*) {
         Put16(ip + 2, (ip[2] << 8 | ip[3]) + 1);
       }, false, EPERM},
      {"a total length short of the frame", [](unsigned char*, unsigned char* ip, unsigned char*) {
         Put16(ip + 2, (ip[2] << 8 | ip[3]) - 1);
       }, false, EPERM},
      {"a UDP length beyond the datagram", [](unsigned char*, unsigned char*, unsigned char* udp) {
         Put16(udp + 4, (udp[4] << 8 | udp[5]) + 1);
       }, false, EPERM},
      {"a UDP length short of the datagram", [](unsigned char*, unsigned char*, unsigned char* udp) {
         Put16(udp + 4, (udp[4] << 8 | udp[5]) - 1);
       }, false, EPERM},
      {"a first fragment", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[6] = 0x20; }, false, EPERM},
      {"a later fragment", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[7] = 0x10; }, false, EPERM},
      {"a broken header checksum", [](unsigned char*, unsigned char* ip, unsigned char*) { ip[10] ^= 1; }, true,
       EPERM},
  };
  for (int ethernet : {1, 0}) {
    const RawLinkState state = FixtureState(ethernet);
    for (const auto& c : cases) {
      Bytes frame = EncoderFrame(ethernet, 100);
      unsigned char* ip = frame.data() + (ethernet ? RAW_ETHERNET_HEADER : 0);
      c.change(frame.data(), ip, ip + 20);
      if (!c.keepChecksum) {
        ip[10] = ip[11] = 0;
        Put16(ip + 10, in_cksum(ip, 20));
      }
      EXPECT_EQ(RawFrameVerdict(frame.data(), frame.size(), state), c.verdict)
          << c.what << (ethernet ? " (Ethernet)" : " (no Ethernet header)");
    }
  }
  // What only an Ethernet header can get wrong.
  const RawLinkState state = FixtureState(1);
  const struct {
    const char* what;
    int offset;
    unsigned char value;
  } headers[] = {{"ARP", 13, 0x06}, {"IPv6", 12, 0x86}, {"another source hardware address", 11, 0x02}};
  for (const auto& h : headers) {
    Bytes frame = EncoderFrame(1, 100);
    frame[static_cast<size_t>(h.offset)] = h.value;
    EXPECT_EQ(RawFrameVerdict(frame.data(), frame.size(), state), EPERM) << h.what;
  }
  // A frame of the other kind of link.
  const Bytes withHeader = EncoderFrame(1, 100);
  const Bytes withoutHeader = EncoderFrame(0, 100);
  EXPECT_EQ(RawFrameVerdict(withHeader.data(), withHeader.size(), FixtureState(0)), EPERM);
  EXPECT_EQ(RawFrameVerdict(withoutHeader.data(), withoutHeader.size(), FixtureState(1)), EPERM);
  // An interface without an address sends nothing.
  RawLinkState none = FixtureState(1);
  none.addressCount = 0;
  EXPECT_EQ(RawFrameVerdict(withHeader.data(), withHeader.size(), none), EPERM);
  // Short frames, and the MTU: an IPv4 packet of 1500 bytes fits, 1501 not.
  for (int ethernet : {1, 0}) {
    const Bytes frame = EncoderFrame(ethernet, 0);
    EXPECT_EQ(RawFrameVerdict(frame.data(), frame.size(), FixtureState(ethernet)), 0) << ethernet;
    EXPECT_EQ(RawFrameVerdict(frame.data(), frame.size() - 1, FixtureState(ethernet)), EPERM) << ethernet;
    EXPECT_EQ(RawFrameVerdict(frame.data(), 0, FixtureState(ethernet)), EPERM) << ethernet;
    EXPECT_EQ(RawFrameVerdict(nullptr, 0, FixtureState(ethernet)), EPERM) << ethernet;
    const Bytes longest = EncoderFrame(ethernet, 1472);
    EXPECT_EQ(RawFrameVerdict(longest.data(), longest.size(), FixtureState(ethernet)), 0) << ethernet;
    const Bytes tooLong = EncoderFrame(ethernet, 1473);
    EXPECT_EQ(RawFrameVerdict(tooLong.data(), tooLong.size(), FixtureState(ethernet)), EMSGSIZE) << ethernet;
  }
}

TEST(RawFrame, EveryFrameTheEncoderBuildsPassesTheRule) {
  for (int ethernet : {1, 0})
    for (int n : {0, 1, 2, 37, 700, 1471, 1472}) {
      const Bytes frame = EncoderFrame(ethernet, n, static_cast<unsigned>(n));
      EXPECT_EQ(RawFrameVerdict(frame.data(), frame.size(), FixtureState(ethernet)), 0) << n << " " << ethernet;
    }
}

// ---- the encoder's side of the helper's channel ----

// A channel whose far end the test answers for the helper: each answer is
// queued before the frame is sent, so that one thread plays both sides.
class HelperChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends_), 0);
    FixtureRecord(&record_, 1);
    record_.descriptor = ends_[0];
    record_.throughHelper = 1;
    to_ = To("10.213.1.2", 1770);
  }
  void TearDown() override {
    BFP_close(&record_);  // no stored path: closes the channel
    if (ends_[1] >= 0) close(ends_[1]);
  }
  void Answer(std::initializer_list<unsigned char> bytes) {
    const Bytes answer(bytes);
    ASSERT_EQ(send(ends_[1], answer.data(), answer.size(), 0), static_cast<ssize_t>(answer.size()));
  }
  int Send(const Bytes& payload) {
    return Ethernet_udp_send(&record_, nullptr, &to_, payload.data(), static_cast<int>(payload.size()));
  }
  // The next frame the helper got, empty when none waits.
  Bytes Received() {
    Bytes frame(70000);
    const ssize_t n = recv(ends_[1], frame.data(), frame.size(), MSG_DONTWAIT);
    frame.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return frame;
  }

  int ends_[2] = {-1, -1};
  BPF_int_info record_;
  sockaddr_in to_{};
};

TEST_F(HelperChannel, TheHelpersAnswersBecomeTheSendersResults) {
  LogCapture log;
  const Bytes payload = TestBytes(300, 5);
  // Sent: the whole frame went to the helper, n comes back.
  Answer({0});
  EXPECT_EQ(Send(payload), 300);
  const Bytes frame = Received();
  ASSERT_EQ(frame.size(), 342u);
  EXPECT_EQ(Bytes(frame.begin() + 42, frame.end()), payload);
  EXPECT_EQ(RawFrameVerdict(frame.data(), frame.size(), FixtureState(1)), 0);
  // Longer than the link takes now: dropped and counted like one longer
  // than the MTU the encoder knew, and reported as handled.
  Answer({EMSGSIZE});
  EXPECT_EQ(Send(payload), 300);
  EXPECT_EQ(record_.oversize.load(), 1);
  EXPECT_EQ(Received().size(), 342u);
  // Refused or not sent: the packet did not leave, -1 with the reason, so
  // that the send thread offers it again.
  for (int error : {EPERM, ENOBUFS, ENETDOWN}) {
    Answer({static_cast<unsigned char>(error)});
    errno = 0;
    EXPECT_EQ(Send(payload), -1) << error;
    EXPECT_EQ(errno, error);
    EXPECT_EQ(Received().size(), 342u);
  }
  EXPECT_EQ(record_.oversize.load(), 1);
  // Longer than the MTU the encoder knows: never offered to the helper.
  record_.mtu = 327;
  EXPECT_EQ(Send(payload), 300);
  EXPECT_EQ(record_.oversize.load(), 2);
  EXPECT_TRUE(Received().empty());
  const std::string text = log.Stop();
  EXPECT_NE(text.find("Packet is too big, payload size=300 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("write to handle"), std::string::npos) << text;
}

TEST_F(HelperChannel, AnAnswerOutOfTurnOrAHelperGoneFailsTheSend) {
  const Bytes payload = TestBytes(64, 6);
  // Two bytes where one was due: the channel is out of step for good.
  Answer({0, 0});
  errno = 0;
  EXPECT_EQ(Send(payload), -1);
  EXPECT_EQ(errno, EPROTO);
  errno = 0;
  EXPECT_EQ(Send(payload), -1) << "the channel was shut";
  EXPECT_EQ(errno, EPIPE);
  // A helper that ended.
  close(ends_[1]);
  ends_[1] = -1;
  EXPECT_EQ(Send(payload), -1);
}

TEST_F(HelperChannel, WithoutAnEthernetHeaderTheFrameStartsWithTheIPv4Header) {
  record_.protocolEthernet = 0;
  const Bytes payload = TestBytes(1472, 7);
  Answer({0});
  EXPECT_EQ(Send(payload), 1472);
  const Bytes frame = Received();
  ASSERT_EQ(frame.size(), 1500u);
  EXPECT_EQ(frame[0], 0x45);
  EXPECT_EQ(frame, EncoderFrame(0, 1472, 7)) << "the frame from offset 14 on";
  EXPECT_EQ(RawFrameVerdict(frame.data(), frame.size(), FixtureState(0)), 0);
  // Up to the MTU, as on Ethernet.
  EXPECT_EQ(Send(TestBytes(1473, 7)), 1473);
  EXPECT_EQ(record_.oversize.load(), 1);
  EXPECT_TRUE(Received().empty());
}

// ---- the user-id routines of the helper ----

std::string Ids() {
  uid_t r = 0, e = 0, s = 0;
  getresuid(&r, &e, &s);
  return std::to_string(r) + "/" + std::to_string(e) + "/" + std::to_string(s);
}

TEST(RawHelperUserIds, EachRoutineSetsTheIdsItsRuleNames) {
  // A process whose effective id is its real one: nothing to drop, and
  // no way back to root unless it is root.
  EXPECT_EQ(InChild([]() -> std::string {
              const std::string before = Ids();
              if (MoreSecTemporarilySetNonPrivilegedEUID() != 0 || Ids() != before) return "temporarily: " + Ids();
              if (MoreSecPermanentlySetNonPrivilegedEUID() != 0 || Ids() != before) return "permanently: " + Ids();
              const int privileged = MoreSecSetPrivilegedEUID();
              if (getuid() != 0 && privileged != EPERM) return "privileged: " + std::to_string(privileged);
              return "";
            }),
            "");
  if (geteuid() != 0) GTEST_SKIP() << "the set-user-id root case needs root to set up";
  // As a set-user-id root program started by uid 65534: real 65534,
  // effective and saved 0.
  EXPECT_EQ(InChild([]() -> std::string {
              if (setresuid(kNobody, 0, 0) != 0) return "could not set up";
              // Only the effective id drops: root can come back.
              if (MoreSecTemporarilySetNonPrivilegedEUID() != 0 || Ids() != "65534/65534/0")
                return "temporarily: " + Ids();
              if (MoreSecSetPrivilegedEUID() != 0 || Ids() != "65534/0/0") return "privileged: " + Ids();
              // All three drop: root cannot come back.
              if (MoreSecPermanentlySetNonPrivilegedEUID() != 0 || Ids() != "65534/65534/65534")
                return "permanently: " + Ids();
              if (MoreSecSetPrivilegedEUID() != EPERM || Ids() != "65534/65534/65534")
                return "privileged after dropping: " + Ids();
              if (MoreSecTemporarilySetNonPrivilegedEUID() != 0) return "temporarily after dropping";
              return "";
            }),
            "");
}

// ---- between namespaces ----

TEST(RawEthernetNetns, FramesReachTheDecodersSocket) {
  KLV_IN_NAMESPACES(1);
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  // Captures what leaves the encoder's link.
  const int capture = CaptureSocket(InterfaceOf(Env("KLV_ENC_ADDR1")));
  ASSERT_GE(capture, 0);

  BPF_int_info record;
  ASSERT_GE(BFP_wopen(Env("KLV_ENC_ADDR1").c_str(), Address(Env("KLV_DEC_ADDR1")), &record), 0);
  EXPECT_EQ(record.throughHelper, 0) << "root opens its own packet socket";
  EXPECT_EQ(PROTOCOL_ETHERNET, 1);
  const sockaddr_in to = To(Env("KLV_DEC_ADDR1"), port);
  std::vector<Bytes> sent;
  for (int size : {100, 101, 37, 1472}) {
    sent.push_back(TestBytes(static_cast<size_t>(size), static_cast<unsigned>(size)));
    EXPECT_EQ(Ethernet_udp_send(&record, nullptr, &to, sent.back().data(), size), size);
  }
  // Longer than the link takes: dropped, counted, reported as handled.
  LogCapture log;
  const Bytes big = TestBytes(1473, 9);
  EXPECT_EQ(Ethernet_udp_send(&record, nullptr, &to, big.data(), 1473), 1473);
  EXPECT_EQ(record.oversize.load(), 1);
  EXPECT_NE(log.Stop().find("Packet is too big, payload size=1473 bytes"), std::string::npos);

  const std::vector<Bytes> got = Drain(decoder, sent.size());
  ASSERT_EQ(got.size(), sent.size());
  for (size_t i = 0; i < sent.size(); i++) EXPECT_EQ(got[i], sent[i]) << i;

  // The captured frames: port, time to live, consecutive identifications.
  std::vector<int> ids;
  Bytes frame(2000);
  while (ids.size() < sent.size()) {
    pollfd p{capture, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = recv(capture, frame.data(), frame.size(), 0);
    if (n < 42 || frame[12] != 0x08 || frame[13] != 0x00 || frame[23] != 17) continue;
    if ((frame[34] << 8 | frame[35]) != RAW_SOURCE_PORT) continue;
    EXPECT_EQ(frame[22], RAW_TTL);
    EXPECT_EQ(frame[36] << 8 | frame[37], port);
    EXPECT_EQ(std::memcmp(frame.data() + 6, record.localHardware, 6), 0);
    ids.push_back(frame[18] << 8 | frame[19]);
  }
  ASSERT_EQ(ids.size(), sent.size());
  EXPECT_EQ(ids[1], (ids[0] + 1) & 0xFFFF);
  EXPECT_EQ(ids[2], (ids[0] + 2) & 0xFFFF);
  BFP_close(&record);
  EXPECT_EQ(RawPathsCloseStored(), 1);
  close(capture);
  close(decoder);
}

TEST(RawEthernetNetns, AClosedPathIsKeptAndTheNextOpeningReusesIt) {
  KLV_IN_NAMESPACES(1);
  const std::string local = Env("KLV_ENC_ADDR1");
  const uint32_t decoder = Address(Env("KLV_DEC_ADDR1"));
  BPF_int_info first, second;
  LogCapture log;
  const int fd = BFP_wopen(local.c_str(), decoder, &first);
  ASSERT_GE(fd, 0);
  ASSERT_GE(first.slot, 0);
  EXPECT_EQ(TRANSLATE_BPF[first.slot], fd);
  const int slot = first.slot;
  // Closing the record keeps the socket open in its slot.
  BFP_close(&first);
  EXPECT_EQ(first.descriptor, -1);
  EXPECT_EQ(TRANSLATE_BPF[slot], fd);
  EXPECT_GE(fcntl(fd, F_GETFD), 0) << "still open";
  // The next opening on the interface takes it again.
  EXPECT_EQ(BFP_wopen(local.c_str(), decoder, &first), fd);
  EXPECT_EQ(first.slot, slot);
  // A second record while the first holds it gets a path of its own.
  const int other = BFP_wopen(local.c_str(), decoder, &second);
  ASSERT_GE(other, 0);
  EXPECT_NE(other, fd);
  EXPECT_NE(second.slot, slot);
  // Both still send.
  int port = 0;
  const int socket = DecoderSocket(&port);
  ASSERT_GE(socket, 0);
  const sockaddr_in to = To(Env("KLV_DEC_ADDR1"), port);
  const Bytes a = TestBytes(200, 1), b = TestBytes(201, 2);
  EXPECT_EQ(Ethernet_udp_send(&first, nullptr, &to, a.data(), 200), 200);
  EXPECT_EQ(Ethernet_udp_send(&second, nullptr, &to, b.data(), 201), 201);
  const std::vector<Bytes> got = Drain(socket, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], a);
  EXPECT_EQ(got[1], b);
  EXPECT_EQ(RawPathsCloseStored(), 0) << "both are in use";
  BFP_close(&first);
  BFP_close(&second);
  EXPECT_EQ(RawPathsCloseStored(), 2);
  EXPECT_EQ(TRANSLATE_BPF[slot], -1);
  EXPECT_NE(log.Stop().find("path " + std::to_string(slot) + " of "), std::string::npos) << "the reuse is logged";
  close(socket);
}

TEST(RawEthernetNetns, SinglePathSenderSendsRawFramesWithEnableBPF) {
  KLV_IN_NAMESPACES(1);
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  LogCapture log;
  OpenSinglePathRaw(port, "");
  const std::string text = log.Stop();
  ASSERT_GE(IP_Socket.load(), 0);
  EXPECT_EQ(IP_Enable_BPF, 1) << text;
  const Bytes packet = TestBytes(500, 3);
  EXPECT_EQ(IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 500), 500);
  const std::vector<Bytes> got = Drain(decoder, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], packet);
  IP_E_Close();
  EXPECT_EQ(IP_Enable_BPF, 0);
  EXPECT_EQ(bpf_info.descriptor, -1);
  RawPathsCloseStored();
  close(decoder);
}

// A point-to-point link without Ethernet header between the namespaces:
// a tun device in each, the test carrying what the encoder's device sends
// into the decoder's, as a tunnel would. What it carried is kept.
class TunLink {
 public:
  TunLink() {
    encoder_ = TunDevice("klvte0", kEncoder, kDecoder);
    const std::string prefix = "ip -n " + Env("KLV_NS_DEC");
    decoder_ = InDecoderNamespace([&] { return TunDevice("klvtd0", kDecoder, kEncoder, prefix); });
    if (encoder_ < 0 || decoder_ < 0) return;
    carrier_ = std::thread([this] {
      Bytes packet(70000);
      while (!stop_) {
        pollfd p{encoder_, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(encoder_, packet.data(), packet.size());
        if (n <= 0) continue;
        {
          std::lock_guard<std::mutex> hold(lock_);
          carried_.emplace_back(packet.begin(), packet.begin() + n);
        }
        if (write(decoder_, packet.data(), static_cast<size_t>(n)) != n) continue;
      }
    });
  }
  ~TunLink() {
    stop_ = true;
    if (carrier_.joinable()) carrier_.join();
    if (encoder_ >= 0) close(encoder_);
    if (decoder_ >= 0) close(decoder_);
  }
  bool ready() const { return encoder_ >= 0 && decoder_ >= 0; }
  // The UDP packets the encoder's device sent from the raw source port.
  std::vector<Bytes> Carried() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<Bytes> raw;
    for (const Bytes& p : carried_)
      if (p.size() >= 28 && p[9] == 17 && (p[20] << 8 | p[21]) == RAW_SOURCE_PORT) raw.push_back(p);
    return raw;
  }

  static constexpr const char* kEncoder = "10.213.9.1";
  static constexpr const char* kDecoder = "10.213.9.2";

 private:
  int encoder_ = -1, decoder_ = -1;
  std::atomic<bool> stop_{false};
  std::thread carrier_;
  std::mutex lock_;
  std::vector<Bytes> carried_;
};

// Sends over an Ethernet link and the tun link at once, each record with
// its own kind of frame: what went wrong, empty when nothing.
std::string SendOverBothKindsOfLink(int veth, int vethPort, int tun, int tunPort) {
  std::string complaint;
  BPF_int_info ethernet, tunnel;
  if (BFP_wopen(Env("KLV_ENC_ADDR1").c_str(), Address(Env("KLV_DEC_ADDR1")), &ethernet) < 0)
    return "the Ethernet path did not open";
  if (BFP_wopen(TunLink::kEncoder, Address(TunLink::kDecoder), &tunnel) < 0) return "the tun path did not open";
  if (PROTOCOL_ETHERNET != 0 || tunnel.protocolEthernet != 0 || ethernet.protocolEthernet != 1)
    complaint += "link kinds wrong; ";
  (void)veth;
  (void)tun;
  const sockaddr_in toVeth = To(Env("KLV_DEC_ADDR1"), vethPort);
  const sockaddr_in toTun = To(TunLink::kDecoder, tunPort);
  const Bytes a = TestBytes(1472, 21), b = TestBytes(1472, 22), c = TestBytes(1473, 23), d = TestBytes(9, 24);
  // The Ethernet record keeps its header after the tun path opened.
  if (Ethernet_udp_send(&ethernet, nullptr, &toVeth, a.data(), 1472) != 1472) complaint += "veth send; ";
  if (Ethernet_udp_send(&tunnel, nullptr, &toTun, b.data(), 1472) != 1472) complaint += "tun send; ";
  // The tun link's MTU holds as the Ethernet one does.
  if (Ethernet_udp_send(&tunnel, nullptr, &toTun, c.data(), 1473) != 1473 || tunnel.oversize.load() != 1)
    complaint += "tun oversize; ";
  if (Ethernet_udp_send(&tunnel, nullptr, &toTun, d.data(), 9) != 9) complaint += "tun last send; ";
  BFP_close(&ethernet);
  BFP_close(&tunnel);
  if (RawPathsCloseStored() != 2) complaint += "paths were not stored; ";
  return complaint;
}

TEST(RawEthernetNetns, AnInterfaceWithoutEthernetHeaderGetsFramesFromTheIPv4Header) {
  KLV_IN_NAMESPACES(1);
  TunLink link;
  ASSERT_TRUE(link.ready()) << "tun devices are not available";
  int vethPort = 0, tunPort = 0;
  const int veth = DecoderSocket(&vethPort);
  const int tun = DecoderSocket(&tunPort, TunLink::kDecoder);
  ASSERT_GE(veth, 0);
  ASSERT_GE(tun, 0);
  // The encoder with CAP_NET_RAW, then one without it, through the helper.
  const std::string parent = HelperFolderParent();
  TempFolder folder(parent.c_str());
  std::string error;
  const bool withHelper = geteuid() == 0 && OracleToolAvailable("setcap");
  if (withHelper) {
    ASSERT_FALSE(parent.empty()) << "no folder where another user may run a program with a file capability";
  }
  const std::string helper = withHelper ? InstallHelperCopy(folder, &error) : "";
  if (withHelper) {
    ASSERT_FALSE(helper.empty()) << error;
  }
  for (const bool throughHelper : {false, true}) {
    if (throughHelper && !withHelper) break;
    const std::string road = throughHelper ? "through the helper" : "own socket";
    const std::string complaint =
        throughHelper ? AsUser(kNobody, kNoMembers, {HelperGroupId()}, [&] {
          setenv("KLV_RAW_HELPER", helper.c_str(), 1);
          return SendOverBothKindsOfLink(veth, vethPort, tun, tunPort);
        })
                      : SendOverBothKindsOfLink(veth, vethPort, tun, tunPort);
    EXPECT_EQ(complaint, "") << road;
    const std::vector<Bytes> overVeth = Drain(veth, 1);
    ASSERT_EQ(overVeth.size(), 1u) << road;
    EXPECT_EQ(overVeth[0], TestBytes(1472, 21)) << road;
    // The decoder's socket got what fitted, checked by its kernel.
    const std::vector<Bytes> overTun = Drain(tun, 2);
    ASSERT_EQ(overTun.size(), 2u) << road;
    EXPECT_EQ(overTun[0], TestBytes(1472, 22)) << road;
    EXPECT_EQ(overTun[1], TestBytes(9, 24)) << road;
    // What the device sent: the encoder's frame from the IPv4 header on.
    const std::vector<Bytes> carried = link.Carried();
    ASSERT_EQ(carried.size(), throughHelper ? 4u : 2u) << road;
    const Bytes& packet = carried[carried.size() - 2];
    BPF_int_info record;
    record.frameCounter = static_cast<uint16_t>(packet[4] << 8 | packet[5]);
    const Bytes payload = TestBytes(1472, 22);
    Bytes frame(1514);
    BuildEthernetUdpFrame(&record, Address(TunLink::kEncoder), Address(TunLink::kDecoder), tunPort, payload.data(),
                          1472, frame.data());
    EXPECT_EQ(packet, Bytes(frame.begin() + RAW_ETHERNET_HEADER, frame.end())) << road;
  }
  close(veth);
  close(tun);
}

// Drops CAP_NET_RAW from every set of this process (the bounding set
// stays: a program it runs as root gets the capability back).
bool DropCapNetRaw() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (auto& d : data) {
    d.effective &= ~(1u << CAP_NET_RAW);
    d.permitted &= ~(1u << CAP_NET_RAW);
    d.inheritable &= ~(1u << CAP_NET_RAW);
  }
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(RawEthernetNetns, WithoutCapNetRawOrHelperTheSenderFallsBackToSockets) {
  KLV_IN_NAMESPACES(1);
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  EXPECT_EQ(InChild([&]() -> std::string {
              if (!DropCapNetRaw()) return "CAP_NET_RAW stayed";
              LogCapture log;
              const int sock = OpenSinglePathRaw(port, "");
              const std::string text = log.Stop();
              if (sock < 0) return "no socket";
              if (IP_Enable_BPF != 0 || NetworkMultiplex.load() != 2) return "still raw: " + text;
              if (text.find("no CAP_NET_RAW") == std::string::npos) return "no reason given: " + text;
              if (text.find("the stream goes out through UDP sockets") == std::string::npos)
                return "no fall-back line: " + text;
              const Bytes packet = TestBytes(300, 4);
              if (IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 300) != 300) return "send failed";
              return "";
            }),
            "");
  const std::vector<Bytes> got = Drain(decoder, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], TestBytes(300, 4));
  close(decoder);
}

}  // namespace
