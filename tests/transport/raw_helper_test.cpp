// The raw socket helper as a privilege boundary, inside the namespaces of
// the harness: a copy installed by scripts/install_raw_helper (root, group
// "nogroup", 0750, cap_net_raw+ep) is run by uid 65534. A member of the
// group gets neither the helper's socket nor any frame from the network,
// and gets sent only UDP frames from the interface's own addresses; the
// encoder's raw road through the helper still delivers its stream with
// the same frames; whoever is not in the group cannot run it and streams
// over UDP sockets instead. Needs root (skips elsewhere, as every
// namespace test does) and setcap.
#include <gtest/gtest.h>

#include <dirent.h>
#include <linux/filter.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/settings.h"
#include "host/net_routes.h"
#include "log_capture.h"
#include "oracle.h"
#include "oracle_tools.h"
#include "raw_netns.h"
#include "transport/net_layer.h"
#include "transport/raw_ethernet_sender.h"
#include "transport/single_path_sender.h"
#include "wait_until.h"

namespace {

// Datagrams from the decoder's namespace to the encoder's address while
// it lives: frames of another process arriving on the encoder's link.
class ArrivingTraffic {
 public:
  ArrivingTraffic() {
    fd_ = InDecoderNamespace([] { return socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); });
    if (fd_ < 0) return;
    sender_ = std::thread([this] {
      const sockaddr_in to = To(Env("KLV_ENC_ADDR1"), 9);
      for (int i = 0; i < 3000 && !stop_; i++) {
        const char text[] = "KLV-ARRIVING";
        if (sendto(fd_, text, sizeof text, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0) ++sent_;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    // The traffic is on the link before the member starts, however late a
    // loaded machine runs the sender.
    WaitUntil([this] { return sent_.load() > 0; });
  }
  ~ArrivingTraffic() {
    stop_ = true;
    if (sender_.joinable()) sender_.join();
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread sender_;
};

// One frame through a helper's channel: its answer, or -1.
int Exchange(int channel, const Bytes& frame) {
  if (send(channel, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return -1;
  pollfd wait{channel, POLLIN, 0};
  if (poll(&wait, 1, 10000) != 1) return -1;
  unsigned char answer[4];
  return recv(channel, answer, sizeof answer, 0) == 1 ? answer[0] : -1;
}

void Put16(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}

void FixHeaderChecksum(Bytes* frame) {
  unsigned char* ip = frame->data() + RAW_ETHERNET_HEADER;
  ip[10] = ip[11] = 0;
  Put16(ip + 10, in_cksum(ip, 20));
}

// Frames a member of the group asks the helper to send, each with a
// payload that names it, and the answer each must get.
struct Asked {
  std::string mark;
  Bytes frame;
  int answer;
};

std::vector<Asked> FramesToAsk(int port) {
  // The hardware addresses of the link, as the encoder finds them.
  BPF_int_info opened;
  if (BFP_wopen(Env("KLV_ENC_ADDR1").c_str(), Address(Env("KLV_DEC_ADDR1")), &opened) < 0) return {};
  BPF_int_info link;
  std::memcpy(link.localHardware, opened.localHardware, 6);
  std::memcpy(link.nextHopHardware, opened.nextHopHardware, 6);
  BFP_close(&opened);
  RawPathsCloseStored();
  BPF_int_info* record = &link;
  const uint32_t source = Address(Env("KLV_ENC_ADDR1")), destination = Address(Env("KLV_DEC_ADDR1"));
  auto frame = [&](const std::string& mark, int size = 0) {
    Bytes payload(mark.begin(), mark.end());
    if (size > 0) payload.resize(static_cast<size_t>(size), 'x');
    Bytes f(payload.size() + RAW_ETHERNET_HEADER + RAW_IP_UDP_HEADERS);
    BuildEthernetUdpFrame(record, source, destination, port, payload.data(), static_cast<int>(payload.size()),
                          f.data());
    return f;
  };
  std::vector<Asked> asked;
  auto refuse = [&](const std::string& what, void (*change)(Bytes*), int answer = EPERM) {
    const std::string mark = "KLV-REFUSED-" + what;
    Bytes f = frame(mark);
    change(&f);
    asked.push_back({mark, f, answer});
  };
  refuse("arp", [](Bytes* f) { (*f)[13] = 0x06; });
  refuse("ipv6", [](Bytes* f) { (*f)[12] = 0x86, (*f)[13] = 0xdd; });
  refuse("tcp", [](Bytes* f) { (*f)[23] = 6, FixHeaderChecksum(f); });
  refuse("icmp", [](Bytes* f) { (*f)[23] = 1, FixHeaderChecksum(f); });
  refuse("foreign-source-address", [](Bytes* f) { (*f)[29] ^= 3, FixHeaderChecksum(f); });
  refuse("foreign-hardware-address", [](Bytes* f) { (*f)[11] ^= 1; });
  refuse("service-port", [](Bytes* f) { Put16(f->data() + 34, 53); });
  refuse("fragment", [](Bytes* f) { (*f)[20] = 0x20, FixHeaderChecksum(f); });
  refuse("lengths", [](Bytes* f) { Put16(f->data() + 38, ((*f)[38] << 8 | (*f)[39]) + 4); });
  refuse("cut-short", [](Bytes* f) { f->resize(30); });
  Bytes tooLong = frame("KLV-REFUSED-too-long", 1473);
  asked.push_back({"KLV-REFUSED-too-long", tooLong, EMSGSIZE});
  asked.push_back({"KLV-SENT", frame("KLV-SENT"), 0});
  return asked;
}

// What a running helper started by uid 65534 still holds beyond that
// user's own: empty when nothing (every user id 65534, no capability).
std::string PrivilegesKept(pid_t helper) {
  std::string kept;
  const std::string ids = ProcessStatusLine(helper, "Uid:");
  if (ids != "65534\t65534\t65534\t65534") kept += "the helper's user ids " + ids + "; ";
  for (const char* key : {"CapEff:", "CapPrm:", "CapInh:", "CapAmb:"})
    if (ProcessStatusLine(helper, key) != "0000000000000000") kept += std::string("the helper's ") + key + "; ";
  return kept;
}

// What a member of the group can and cannot do with the helper: what it
// found wrong, empty when nothing.
std::string MemberTriesTheHelper(const std::string& helper, const std::string& interfaceName,
                                 const std::vector<Asked>& asked) {
  if (socket(AF_PACKET, SOCK_RAW, 0) >= 0 || errno != EPERM) return "uid 65534 opened a packet socket itself";
  RawHelperPath path;
  if (OpenRawThroughHelper(helper.c_str(), interfaceName.c_str(), &path) < 0)
    return std::string("the helper did not start: ") + strerror(errno);
  std::string complaint;
  if (path.ethernet != 1 || path.mtu != 1500) complaint += "wrong link in the first message; ";
  complaint += PrivilegesKept(path.pid);
  // Its descriptors are out of reach: no descriptor taken over a pidfd,
  // no tracing, no look at its descriptor table.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, path.pid, 0));
  if (pidfd < 0) return complaint + "no pidfd";
  for (int fd = 0; fd < 64; fd++) {
    const int taken = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    if (taken >= 0) {
      close(taken);
      complaint += "took the helper's descriptor " + std::to_string(fd) + "; ";
    } else if (errno != EPERM) {
      complaint += "pidfd_getfd: " + std::string(strerror(errno)) + "; ";
    }
  }
  close(pidfd);
  if (ptrace(PTRACE_ATTACH, path.pid, nullptr, nullptr) == 0) {
    ptrace(PTRACE_DETACH, path.pid, nullptr, nullptr);
    complaint += "traced the helper; ";
  }
  if (DIR* table = opendir(("/proc/" + std::to_string(path.pid) + "/fd").c_str())) {
    closedir(table);
    complaint += "read the helper's descriptor table; ";
  }
  // It sends only the UDP frame from the interface's own addresses.
  for (const Asked& a : asked) {
    const int answer = Exchange(path.channel, a.frame);
    if (answer != a.answer)
      complaint += a.mark + " answered " + std::to_string(answer) + " not " + std::to_string(a.answer) + "; ";
  }
  // Nothing but answers comes back, however many frames arrive on the
  // link meanwhile (the test sends some from the decoder's namespace).
  pollfd wait{path.channel, POLLIN, 0};
  if (poll(&wait, 1, 300) != 0) complaint += "the channel brought something unasked; ";
  CloseRawHelper(&path);
  if (path.pid != 0) complaint += "the helper did not end; ";
  return complaint;
}

// The frames on the link up to and with the one that carries mark.
std::vector<Bytes> CapturedUpTo(int capture, const std::string& mark) {
  std::vector<Bytes> frames;
  while (frames.empty() || !Contains(frames.back(), mark)) {
    std::vector<Bytes> one = Drain(capture, 1);
    if (one.empty()) break;
    frames.push_back(one[0]);
  }
  return frames;
}

class RawHelperNetns : public ::testing::Test {
 protected:
  // Installs the helper copy; false (with the test failed or skipped)
  // when it cannot be.
  bool Install() {
    if (geteuid() != 0) {
      ADD_FAILURE() << "inside the namespaces the test runs as root";
      return false;
    }
    if (!KlvToolOnPath("setcap")) {
      if (KlvRunningInCI()) ADD_FAILURE() << KlvMissingTool("setcap");
      return false;
    }
    if (parent_.empty()) {
      ADD_FAILURE() << "no folder where another user may run a program with a file capability";
      return false;
    }
    std::string error;
    helper_ = InstallHelperCopy(folder_, &error);
    if (helper_.empty()) ADD_FAILURE() << "the install script failed: " << error;
    return !helper_.empty();
  }

  const std::string parent_ = HelperFolderParent();
  TempFolder folder_{parent_.c_str()};
  std::string helper_;
};

TEST_F(RawHelperNetns, AGroupMemberGetsNoSocketNoFrameAndSendsOnlyItsOwnUdpFrames) {
  KLV_IN_NAMESPACES(1);
  if (!Install()) GTEST_SKIP() << KlvMissingTool("setcap");
  // The installed file: root's, the group's, for no one else, with the
  // capability.
  struct stat info {};
  ASSERT_EQ(stat(helper_.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
  EXPECT_EQ(info.st_gid, HelperGroupId());
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  const std::string caps = folder_.File("caps.txt");
  ASSERT_EQ(system(("getcap " + helper_ + " > " + caps).c_str()), 0);
  EXPECT_NE(ReadFileText(caps).find("cap_net_raw=ep"), std::string::npos) << ReadFileText(caps);

  const std::string interfaceName = InterfaceOf(Env("KLV_ENC_ADDR1"));
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  const int capture = CaptureSocket(interfaceName);
  ASSERT_GE(capture, 0);
  const std::vector<Asked> asked = FramesToAsk(port);
  ASSERT_FALSE(asked.empty()) << "the raw path did not open";
  {
    ArrivingTraffic traffic;
    EXPECT_EQ(AsUser(kNobody, kNoMembers, {HelperGroupId()},
                     [&] { return MemberTriesTheHelper(helper_, interfaceName, asked); }),
              "");
  }
  // On the link: the sent frame, none of the refused ones, and frames that
  // arrived meanwhile (which the member never saw).
  const std::vector<Bytes> frames = CapturedUpTo(capture, "KLV-SENT");
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back(), asked.back().frame);
  bool arrived = false;
  for (const Bytes& f : frames) {
    EXPECT_FALSE(Contains(f, "KLV-REFUSED")) << Hex(f);
    arrived = arrived || Contains(f, "KLV-ARRIVING");
  }
  EXPECT_TRUE(arrived) << "the link carried nothing else meanwhile";
  const std::vector<Bytes> got = Drain(decoder, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Bytes(asked.back().frame.begin() + 42, asked.back().frame.end()));
  close(capture);
  close(decoder);
}

TEST_F(RawHelperNetns, TheHelpersSocketReadsNothingEvenBoundToEveryFrame) {
  KLV_IN_NAMESPACES(1);
  if (!Install()) GTEST_SKIP() << KlvMissingTool("setcap");
  const std::string interfaceName = InterfaceOf(Env("KLV_ENC_ADDR1"));
  const int capture = CaptureSocket(interfaceName);
  ASSERT_GE(capture, 0);
  RawHelperPath path;
  ASSERT_GE(OpenRawThroughHelper(helper_.c_str(), interfaceName.c_str(), &path), 0);
  // Root may take the helper's socket: the one a leak would hand out.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, path.pid, 0));
  ASSERT_GE(pidfd, 0);
  int stolen = -1;
  for (int fd = 3; fd < 64 && stolen < 0; fd++) {
    const int taken = static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
    int domain = 0;
    socklen_t size = sizeof domain;
    if (taken >= 0 && getsockopt(taken, SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_PACKET)
      stolen = taken;
    else if (taken >= 0)
      close(taken);
  }
  close(pidfd);
  ASSERT_GE(stolen, 0) << "the helper holds no packet socket";
  // Its filter drops every frame and cannot be taken off or replaced.
  int locked = 0;
  socklen_t size = sizeof locked;
  ASSERT_EQ(getsockopt(stolen, SOL_SOCKET, SO_LOCK_FILTER, &locked, &size), 0);
  EXPECT_EQ(locked, 1);
  int dummy = 0;
  EXPECT_NE(setsockopt(stolen, SOL_SOCKET, SO_DETACH_FILTER, &dummy, sizeof dummy), 0);
  EXPECT_EQ(errno, EPERM);
  sock_filter acceptAll[] = {BPF_STMT(BPF_RET | BPF_K, 0xFFFF)};
  sock_fprog program{1, acceptAll};
  EXPECT_NE(setsockopt(stolen, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program), 0);
  EXPECT_EQ(errno, EPERM);
  // Bound again to every protocol of every interface, it still reads
  // nothing while frames pass the link.
  sockaddr_ll every{};
  every.sll_family = AF_PACKET;
  every.sll_protocol = htons(ETH_P_ALL);
  ASSERT_EQ(bind(stolen, reinterpret_cast<sockaddr*>(&every), sizeof every), 0);
  {
    ArrivingTraffic traffic;
    EXPECT_FALSE(CapturedUpTo(capture, "KLV-ARRIVING").empty());
    EXPECT_FALSE(CapturedUpTo(capture, "KLV-ARRIVING").empty());
  }
  unsigned char frame[2048];
  EXPECT_LT(recv(stolen, frame, sizeof frame, MSG_DONTWAIT), 0);
  EXPECT_EQ(errno, EAGAIN);
  close(stolen);
  CloseRawHelper(&path);
  close(capture);
}

TEST_F(RawHelperNetns, InstalledSetUserIdRootItWorksAsItsCallerAndDropsRootForGood) {
  KLV_IN_NAMESPACES(1);
  if (!Install()) GTEST_SKIP() << KlvMissingTool("setcap");
  // The other way to install it: set-user-id root, no file capability.
  const std::string helper = folder_.File("setuid_helper");
  ASSERT_EQ(system(("cp " + helper_ + " " + helper).c_str()), 0);
  ASSERT_EQ(chown(helper.c_str(), 0, HelperGroupId()), 0);
  ASSERT_EQ(chmod(helper.c_str(), 04750), 0);
  const std::string interfaceName = InterfaceOf(Env("KLV_ENC_ADDR1"));
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  const std::vector<Asked> asked = FramesToAsk(port);
  ASSERT_FALSE(asked.empty()) << "the raw path did not open";
  EXPECT_EQ(AsUser(kNobody, kNoMembers, {HelperGroupId()},
                   [&]() -> std::string {
                     RawHelperPath path;
                     if (OpenRawThroughHelper(helper.c_str(), interfaceName.c_str(), &path) < 0)
                       return std::string("the helper did not start: ") + strerror(errno);
                     std::string complaint;
                     // Root is gone for good, and every capability with it.
                     complaint += PrivilegesKept(path.pid);
                     // The socket it opened as root sends the encoder's frame and
                     // no other.
                     if (Exchange(path.channel, asked.front().frame) != asked.front().answer)
                       complaint += asked.front().mark + " was not refused; ";
                     if (Exchange(path.channel, asked.back().frame) != 0) complaint += "the frame was not sent; ";
                     CloseRawHelper(&path);
                     return complaint;
                   }),
            "");
  const std::vector<Bytes> got = Drain(decoder, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], Bytes(asked.back().frame.begin() + 42, asked.back().frame.end()));
  close(decoder);
}

// The state letter of a process ('Z' once it ended), 0 when there is none.
char ProcessState(pid_t pid) {
  const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The running helper a child of this process started: its process id, 0
// when there is none (more than one counts as none).
pid_t HelperChild() {
  pid_t found = 0;
  int count = 0;
  if (DIR* all = opendir("/proc")) {
    while (dirent* entry = readdir(all)) {
      const std::string stat = ReadFileText(std::string("/proc/") + entry->d_name + "/stat");
      const size_t close = stat.rfind(')');
      // The name as the kernel keeps it: its first 15 characters.
      if (close == std::string::npos || stat.find("(raw_socket_help)") == std::string::npos) continue;
      int parent = 0;
      char state = 0;
      if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != getpid()) continue;
      if (state == 'Z') continue;
      found = static_cast<pid_t>(atoi(entry->d_name));
      count++;
    }
    closedir(all);
  }
  return count == 1 ? found : 0;
}

// Ends a helper this process started, and waits until it has ended.
bool EndHelper(pid_t pid) {
  return pid > 0 && kill(pid, SIGKILL) == 0 && WaitUntil([pid] { return ProcessState(pid) == 'Z'; });
}

// The encoder's single-path sender of a user of the group, raw road on:
// what went wrong, empty when nothing. The payloads go out in order.
std::string MemberStreamsThroughTheHelper(const std::string& helper, int port, const std::vector<Bytes>& payloads) {
  TempFolder own;
  SetApplicationPList(own.File("settings.plist").c_str());
  auto open = [&] { return OpenSinglePathRaw(port, helper) >= 0 && IP_Enable_BPF == 1 && bpf_info.throughHelper == 1; };
  auto send = [&](const Bytes& p) {
    const int len = static_cast<int>(p.size());
    return IP_E_Send_Packet(const_cast<unsigned char*>(p.data()), len) == len;
  };
  std::string complaint;
  LogCapture log;
  if (!open()) return "the raw road did not open through the helper: " + log.Stop();
  const pid_t first = HelperChild();
  if (first == 0) complaint += "no helper; ";
  if (!send(payloads[0]) || !send(payloads[1])) complaint += "first sends; ";
  // Longer than the link takes: dropped, and the stream goes on.
  const Bytes tooLong = TestBytes(1473, 99);
  if (!send(tooLong) || bpf_info.oversize.load() != 1) complaint += "too long a packet; ";
  // A restart closes and opens again: the same helper carries on.
  IP_E_Close();
  if (HelperChild() != first) complaint += "the helper ended with the record; ";
  if (!open() || HelperChild() != first) complaint += "the reopening did not reuse the helper; ";
  if (!send(payloads[2])) complaint += "send after reopening; ";
  // A helper that ended while streaming is replaced, and the packet goes
  // out through the new one.
  if (!EndHelper(first)) complaint += "the first helper did not end; ";
  if (!send(payloads[3])) complaint += "send after the helper ended; ";
  const pid_t second = HelperChild();
  if (second == 0 || second == first) complaint += "no new helper while streaming; ";
  // One that ended while no record used it is replaced at the next opening.
  IP_E_Close();
  if (!EndHelper(second)) complaint += "the second helper did not end; ";
  if (!open()) complaint += "no reopening after the helper ended; ";
  const pid_t third = HelperChild();
  if (third == 0 || third == second) complaint += "no new helper at the opening; ";
  if (!send(payloads[4])) complaint += "send through the third helper; ";
  IP_E_Close();
  if (RawPathsCloseStored() != 1 || HelperChild() != 0) complaint += "the stored helper did not end; ";
  const std::string text = log.Stop();
  for (const char* line : {"no CAP_NET_RAW", "sends the frames on", " reused, stored descriptor=",
                           "sends the frames again"})
    if (text.find(line) == std::string::npos) complaint += std::string("no line \"") + line + "\"; ";
  SetApplicationPList(nullptr);
  return complaint.empty() ? "" : complaint + "\n" + text;
}

TEST_F(RawHelperNetns, TheEncodersRawRoadThroughTheHelperDeliversTheSameFrames) {
  KLV_IN_NAMESPACES(1);
  if (!Install()) GTEST_SKIP() << KlvMissingTool("setcap");
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  const std::string interfaceName = InterfaceOf(Env("KLV_ENC_ADDR1"));
  const int capture = CaptureSocket(interfaceName);
  ASSERT_GE(capture, 0);
  const std::vector<Bytes> payloads = {TestBytes(500, 1), TestBytes(1, 2), TestBytes(1472, 3), TestBytes(64, 4),
                                      TestBytes(700, 5)};
  EXPECT_EQ(AsUser(kNobody, kNoMembers, {HelperGroupId()},
                   [&] { return MemberStreamsThroughTheHelper(helper_, port, payloads); }),
            "");
  // The decoder's socket got the stream, in order.
  const std::vector<Bytes> got = Drain(decoder, payloads.size());
  ASSERT_EQ(got.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); i++) EXPECT_EQ(got[i], payloads[i]) << i;
  // Each frame on the link is the one the encoder builds, byte for byte:
  // the hardware addresses of the link, the identification counting on.
  BPF_int_info record;
  ASSERT_TRUE(HostInterfaceHardware(interfaceName.c_str(), record.localHardware));
  ASSERT_TRUE(HostNeighbourHardware(Address(Env("KLV_DEC_ADDR1")), record.nextHopHardware));
  std::vector<Bytes> frames;
  for (const Bytes& f : Drain(capture, 1000, 1000))
    if (f.size() >= 42 && (f[34] << 8 | f[35]) == RAW_SOURCE_PORT) frames.push_back(f);
  ASSERT_EQ(frames.size(), payloads.size());
  record.frameCounter = static_cast<uint16_t>(frames[0][18] << 8 | frames[0][19]);
  for (size_t i = 0; i < payloads.size(); i++) {
    Bytes expected(payloads[i].size() + 42);
    BuildEthernetUdpFrame(&record, Address(Env("KLV_ENC_ADDR1")), Address(Env("KLV_DEC_ADDR1")), port,
                          payloads[i].data(), static_cast<int>(payloads[i].size()), expected.data());
    EXPECT_EQ(Hex(frames[i]), Hex(expected)) << i;
  }
  close(capture);
  close(decoder);
}

TEST_F(RawHelperNetns, WhoIsNotInTheGroupCannotRunItAndStreamsOverUdp) {
  KLV_IN_NAMESPACES(1);
  if (!Install()) GTEST_SKIP() << KlvMissingTool("setcap");
  int port = 0;
  const int decoder = DecoderSocket(&port);
  ASSERT_GE(decoder, 0);
  const Bytes packet = TestBytes(300, 8);
  EXPECT_EQ(AsUser(kNobody, kNoMembers, {},
                   [&]() -> std::string {
                     RawHelperPath path;
                     errno = 0;
                     if (OpenRawThroughHelper(helper_.c_str(), "lo", &path) >= 0 || errno != ECONNRESET)
                       return "the helper ran for someone not in its group";
                     TempFolder own;
                     SetApplicationPList(own.File("settings.plist").c_str());
                     LogCapture log;
                     OpenSinglePathRaw(port, helper_);
                     const std::string text = log.Stop();
                     std::string complaint;
                     if (IP_Socket.load() < 0 || IP_Enable_BPF != 0) complaint += "not on UDP; ";
                     if (text.find("the stream goes out through UDP sockets") == std::string::npos)
                       complaint += "no fall-back line; ";
                     if (IP_E_Send_Packet(const_cast<unsigned char*>(packet.data()), 300) != 300)
                       complaint += "send failed; ";
                     IP_E_Close();
                     SetApplicationPList(nullptr);
                     return complaint.empty() ? "" : complaint + text;
                   }),
            "");
  const std::vector<Bytes> got = Drain(decoder, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], packet);
  close(decoder);
}

}  // namespace
