// The raw Ethernet sender: descriptor passing over a socket pair, and,
// between two network namespaces (tests/peers/netns_harness.sh), frames
// written to a packet socket that the decoder's ordinary UDP socket
// receives (the kernel checks both checksums), the frame fields seen by a
// capture socket, the MTU limit, the single-path sender's raw mode and the
// fall-back without CAP_NET_RAW.
#include "transport/raw_ethernet_sender.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/settings.h"
#include "host/net_interfaces.h"
#include "log_capture.h"
#include "netns_run.h"
#include "oracle.h"
#include "transport/net_layer.h"
#include "transport/single_path_sender.h"

namespace {

using Bytes = std::vector<unsigned char>;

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

// Runs the helper with the arguments, its standard output one end of a
// socket pair (or a pipe), and reads the protocol's answer; the exit
// status goes to *status.
int RunHelper(const std::vector<std::string>& arguments, bool overSocket, int* status) {
  int ends[2];
  if (overSocket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0 : pipe2(ends, O_CLOEXEC) != 0)
    return -2;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(KLV_RAW_HELPER_PROGRAM));
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDOUT_FILENO);
    execv(KLV_RAW_HELPER_PROGRAM, argv.data());
    _exit(127);
  }
  close(ends[1]);
  const int fd = overSocket ? recv_fd(ends[0], discardfunc) : -1;
  const int error = errno;
  close(ends[0]);
  waitpid(child, status, 0);
  errno = error;
  return fd;
}

TEST(RawHelper, RefusesWhatIsNoInterfaceBeforeOpeningAnything) {
  // The encoder's side refuses such names without starting the helper.
  for (const char* bad : {"", "../eth0", "eth0 up", "abcdefghijklmnop"}) {
    errno = 0;
    EXPECT_EQ(OpenRawThroughHelper(KLV_RAW_HELPER_PROGRAM, bad), -1) << bad;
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
    errno = 0;
    EXPECT_EQ(RunHelper(c.arguments, true, &status), -1);
    EXPECT_EQ(errno, c.error) << (c.arguments.empty() ? "(none)" : c.arguments[0]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exitStatus);
  }
  // Through the encoder's side, a valid name without an interface.
  errno = 0;
  EXPECT_EQ(OpenRawThroughHelper(KLV_RAW_HELPER_PROGRAM, "klvnosuchif0"), -1);
  EXPECT_EQ(errno, ENODEV);
  // A standard output that is no Unix socket: nothing is opened at all.
  int status = -1;
  RunHelper({"lo"}, false, &status);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  // A helper that cannot be started.
  errno = 0;
  EXPECT_EQ(OpenRawThroughHelper("/nonexistent/raw_socket_helper", "lo"), -1);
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

// ---- between namespaces ----

uint32_t Address(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

// A UDP socket in the decoder namespace bound to its address and a free port.
int DecoderSocket(int* port) {
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int decoder = open(("/run/netns/" + Env("KLV_NS_DEC")).c_str(), O_RDONLY | O_CLOEXEC);
  if (home < 0 || decoder < 0 || setns(decoder, CLONE_NEWNET) != 0) return -1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = Address(Env("KLV_DEC_ADDR1"));
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  *port = ntohs(a.sin_port);
  setns(home, CLONE_NEWNET);
  close(home);
  close(decoder);
  return fd;
}

// Datagrams the socket receives until none comes for a while.
std::vector<Bytes> Drain(int fd, size_t expected) {
  std::vector<Bytes> got;
  Bytes buffer(70000);
  while (got.size() < expected) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) break;
    got.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  return got;
}

// The forked sender must end well, and its one datagram must have reached
// the decoder's socket.
void ExpectChildSentOne(pid_t child, int decoder, const Bytes& sent) {
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::vector<Bytes> got = Drain(decoder, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], sent);
}

std::string InterfaceOf(const std::string& dotted) {
  std::vector<HostInterface> list;
  std::string error;
  HostListIPv4Interfaces(&list, &error);
  for (const HostInterface& h : list)
    if (h.address == dotted) return h.name;
  return "";
}

TEST(RawEthernetNetns, FramesReachTheDecodersSocket) {
  KLV_IN_NAMESPACES(1);
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  // Captures what leaves the encoder's link.
  const int capture = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
  ASSERT_GE(capture, 0);
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_ALL);
  link.sll_ifindex = static_cast<int>(if_nametoindex(InterfaceOf(Env("KLV_ENC_ADDR1")).c_str()));
  ASSERT_EQ(bind(capture, reinterpret_cast<sockaddr*>(&link), sizeof link), 0);

  BPF_int_info record;
  ASSERT_GE(BFP_wopen(Env("KLV_ENC_ADDR1").c_str(), Address(Env("KLV_DEC_ADDR1")), &record), 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Address(Env("KLV_DEC_ADDR1"));
  to.sin_port = htons(static_cast<uint16_t>(port));
  std::vector<Bytes> sent;
  for (int size : {100, 101, 37, 1472}) {
    sent.push_back(TestBytes(static_cast<size_t>(size), static_cast<unsigned>(size)));
    EXPECT_EQ(Ethernet_udp_send(&record, nullptr, &to, sent.back().data(), size), size);
  }
  LogCapture log;
  const Bytes big = TestBytes(1473, 9);
  EXPECT_EQ(Ethernet_udp_send(&record, nullptr, &to, big.data(), 1473), -1);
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
  close(capture);
  close(decoder);
}

TEST(RawEthernetNetns, SinglePathSenderSendsRawFramesWithEnableBPF) {
  KLV_IN_NAMESPACES(1);
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  NetSend_queue_init();  // the layer's lock exists from here on
  TerminateSendThread = 0;
  isTCP = 0;
  SetProfInt("EnableBPF", 1);
  NetworkMultiplex = 0;
  LogCapture log;
  IP_Socket = IP_Open_Socket(0, Env("KLV_ENC_ADDR1").c_str(), Env("KLV_DEC_ADDR1").c_str(), port, &addrDecoder,
                             &addrHost, &bpf_info);
  const std::string text = log.Stop();
  SetProfInt("EnableBPF", 0);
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
  close(decoder);
}

// Drops CAP_NET_RAW from every set of this process (the bounding set
// stays: a program it runs as root gets the capability back, as the
// helper does).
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

TEST(RawEthernetNetns, WithoutCapNetRawTheHelperPassesThePacketSocket) {
  KLV_IN_NAMESPACES(1);
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!DropCapNetRaw()) _exit(10);
    // The encoder itself can no longer open a packet socket.
    if (socket(AF_PACKET, SOCK_RAW, 0) >= 0 || errno != EPERM) _exit(11);
    setenv("KLV_RAW_HELPER", KLV_RAW_HELPER_PROGRAM, 1);
    LogCapture log;
    BPF_int_info record;
    const int fd = BFP_wopen(Env("KLV_ENC_ADDR1").c_str(), Address(Env("KLV_DEC_ADDR1")), &record);
    const std::string text = log.Stop();
    if (fd < 0) _exit(12);
    if (text.find("no CAP_NET_RAW") == std::string::npos) _exit(13);
    if (text.find("came from " KLV_RAW_HELPER_PROGRAM) == std::string::npos) _exit(14);
    int domain = 0;
    socklen_t size = sizeof domain;
    if (getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &size) != 0 || domain != AF_PACKET) _exit(15);
    if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) _exit(16);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = Address(Env("KLV_DEC_ADDR1"));
    to.sin_port = htons(static_cast<uint16_t>(port));
    const Bytes payload = TestBytes(700, 8);
    if (Ethernet_udp_send(&record, nullptr, &to, payload.data(), 700) != 700) _exit(17);
    BFP_close(&record);
    _exit(0);
  }
  ExpectChildSentOne(child, decoder, TestBytes(700, 8));
  close(decoder);
}

TEST(RawEthernetNetns, WithoutCapNetRawTheSenderFallsBackToSockets) {
  KLV_IN_NAMESPACES(1);
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (!DropCapNetRaw()) _exit(10);
    unsetenv("KLV_RAW_HELPER");
    NetSend_queue_init();
    TerminateSendThread = 0;
    isTCP = 0;
    SetProfInt("EnableBPF", 1);
    NetworkMultiplex = 0;
    LogCapture log;
    const int sock = IP_Open_Socket(0, Env("KLV_ENC_ADDR1").c_str(), Env("KLV_DEC_ADDR1").c_str(), port,
                                    &addrDecoder, &addrHost, &bpf_info);
    const std::string text = log.Stop();
    SetProfInt("EnableBPF", 0);
    if (sock < 0) _exit(12);
    if (IP_Enable_BPF != 0 || NetworkMultiplex.load() != 2) _exit(13);
    if (text.find("no CAP_NET_RAW") == std::string::npos) _exit(14);
    if (text.find("the stream goes out through UDP sockets") == std::string::npos) _exit(15);
    IP_Socket = sock;
    const Bytes packet = TestBytes(300, 4);
    if (IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 300) != 300) _exit(16);
    _exit(0);
  }
  ExpectChildSentOne(child, decoder, TestBytes(300, 4));
  close(decoder);
}

}  // namespace
