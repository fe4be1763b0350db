// What the raw Ethernet tests share inside the namespaces of the harness
// (tests/netns_run.h): sockets in the decoder namespace, a capture socket
// on the encoder's link, tun devices, a child process with other user and
// group ids, and a copy of the helper installed by the install script.
#ifndef TESTS_TRANSPORT_RAW_NETNS_H
#define TESTS_TRANSPORT_RAW_NETNS_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/if_packet.h>
#include <linux/if_tun.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/settings.h"
#include "host/net_interfaces.h"
#include "netns_run.h"
#include "transport/net_layer.h"
#include "transport/raw_ethernet_sender.h"
#include "transport/single_path_sender.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The unprivileged user of the tests, and a group id nobody belongs to.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoMembers = 65533;

inline uint32_t Address(const std::string& dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a.s_addr;
}

// Runs make() inside the decoder namespace: its descriptor (which stays
// there), or -1.
inline int InDecoderNamespace(const std::function<int()>& make) {
  const int home = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  const int decoder = open(("/run/netns/" + Env("KLV_NS_DEC")).c_str(), O_RDONLY | O_CLOEXEC);
  int fd = -1;
  if (home >= 0 && decoder >= 0 && setns(decoder, CLONE_NEWNET) == 0) {
    fd = make();
    if (setns(home, CLONE_NEWNET) != 0) {
      if (fd >= 0) close(fd);
      fd = -1;
    }
  }
  if (home >= 0) close(home);
  if (decoder >= 0) close(decoder);
  return fd;
}

// A UDP socket in the decoder namespace bound to address and a free port.
inline int DecoderSocket(int* port, const std::string& address = Env("KLV_DEC_ADDR1")) {
  return InDecoderNamespace([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = Address(address);
    socklen_t size = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
      if (fd >= 0) close(fd);
      return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
  });
}

inline sockaddr_in To(const std::string& address, int port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = Address(address);
  to.sin_port = htons(static_cast<uint16_t>(port));
  return to;
}

// Datagrams (or frames) the socket receives until none comes for a while.
inline std::vector<Bytes> Drain(int fd, size_t expected, int quietMs = 60000) {
  std::vector<Bytes> got;
  Bytes buffer(70000);
  while (got.size() < expected) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    const ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n < 0) break;
    got.emplace_back(buffer.begin(), buffer.begin() + n);
  }
  return got;
}

inline std::string InterfaceOf(const std::string& dotted) {
  std::vector<HostInterface> list;
  std::string error;
  HostListIPv4Interfaces(&list, &error);
  for (const HostInterface& h : list)
    if (h.address == dotted) return h.name;
  return "";
}

// A packet socket that sees every frame on the named interface, both ways.
inline int CaptureSocket(const std::string& interfaceName) {
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
  if (fd < 0) return -1;
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_protocol = htons(ETH_P_ALL);
  link.sll_ifindex = static_cast<int>(if_nametoindex(interfaceName.c_str()));
  if (bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool Contains(const Bytes& data, const std::string& what) {
  return std::search(data.begin(), data.end(), what.begin(), what.end()) != data.end();
}

// A tun device of this namespace (removed when fd closes) with a
// point-to-point address: the descriptor, or -1.
inline int TunDevice(const std::string& name, const std::string& address, const std::string& peer,
              const std::string& ipPrefix = "ip") {
  const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq request{};
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name.c_str());
  if (ioctl(fd, TUNSETIFF, &request) != 0) {
    close(fd);
    return -1;
  }
  const std::string command = ipPrefix + " addr add " + address + " peer " + peer + " dev " + name + " && " +
                              ipPrefix + " link set " + name + " up";
  if (system(command.c_str()) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Runs check in a child process: what it complains of, empty when
// nothing. The child ends with _exit, so check must leave nothing behind
// (its locals are gone when it returns).
inline std::string InChild(const std::function<std::string()>& check) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return "no pipe";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(ends[0]);
    const std::string complaint = check();
    size_t at = 0;
    while (at < complaint.size()) {
      const ssize_t n = write(ends[1], complaint.data() + at, complaint.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += " (the child ended abnormally)";
  return text;
}

// The same with the given real, effective and saved user and group ids
// and supplementary groups (a root parent's child keeps no capability).
inline std::string AsUser(uid_t uid, gid_t gid, const std::vector<gid_t>& groups, const std::function<std::string()>& check) {
  return InChild([&]() -> std::string {
    if (setgroups(groups.size(), groups.data()) != 0 || setresgid(gid, gid, gid) != 0 ||
        setresuid(uid, uid, uid) != 0)
      return std::string("could not take the ids: ") + strerror(errno);
    return check();
  });
}

// Opens the single-path sender's first path towards the decoder's port
// with the raw road asked for ("EnableBPF" 1), the helper named in
// KLV_RAW_HELPER (none when empty): the path's socket (IP_Socket), or -1.
inline int OpenSinglePathRaw(int port, const std::string& helper) {
  if (helper.empty())
    unsetenv("KLV_RAW_HELPER");
  else
    setenv("KLV_RAW_HELPER", helper.c_str(), 1);
  NetSend_queue_init();
  TerminateSendThread = 0;
  isTCP = 0;
  SetProfInt("EnableBPF", 1);
  NetworkMultiplex = 0;
  IP_Socket = IP_Open_Socket(0, Env("KLV_ENC_ADDR1").c_str(), Env("KLV_DEC_ADDR1").c_str(), port, &addrDecoder,
                             &addrHost, &bpf_info);
  SetProfInt("EnableBPF", 0);
  return IP_Socket.load();
}

// The group the tests install the helper for: one that exists on every
// Debian system, so that the install script makes none.
constexpr const char* kHelperGroup = "nogroup";

inline gid_t HelperGroupId() {
  const group* g = getgrnam(kHelperGroup);
  return g ? g->gr_gid : 0;
}

// A folder where uid 65534 can run a program with a file capability: on a
// file system not mounted nosuid, every folder on the way open to others.
// /tmp first, then the folder of the test program. Empty when none is.
inline std::string HelperFolderParent() {
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string program = n > 0 ? std::string(self, static_cast<size_t>(n)) : "";
  program = program.substr(0, program.rfind('/'));
  for (const std::string& candidate : {std::string("/tmp"), program}) {
    struct statvfs mount {};
    if (candidate.empty() || statvfs(candidate.c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID)) continue;
    bool open = true;
    for (std::string at = candidate; open && !at.empty(); at = at.substr(0, at.rfind('/'))) {
      struct stat info {};
      open = stat(at.c_str(), &info) == 0 && (info.st_mode & S_IXOTH);
    }
    if (open) return candidate;
  }
  return "";
}

// Installs a copy of the built helper into folder with the install script
// (root:kHelperGroup, 0750, cap_net_raw+ep), the folder open to others:
// its path, or "" with the script's output in *error.
inline std::string InstallHelperCopy(const TempFolder& folder, std::string* error) {
  // The script would make a missing group, and the test leave it behind.
  if (!getgrnam(kHelperGroup)) {
    *error = std::string("no group ") + kHelperGroup + " on this system";
    return "";
  }
  chmod(folder.path().c_str(), 0755);
  const std::string target = folder.File(RAW_HELPER_NAME);
  const std::string out = folder.File("install.txt");
  const std::string command = std::string(KLV_TEST_SOURCE_DIR) + "/../../scripts/install_raw_helper --group " +
                              kHelperGroup + " " + KLV_RAW_HELPER_PROGRAM + " " + target + " > " + out + " 2>&1";
  const int status = system(command.c_str());
  if (status != 0) {
    *error = ReadFileText(out);
    return "";
  }
  return target;
}

// The lines "Uid:" and "CapEff:"/"CapPrm:" of a process, from its status.
inline std::string ProcessStatusLine(pid_t pid, const std::string& key) {
  const std::string text = ReadFileText("/proc/" + std::to_string(pid) + "/status");
  const size_t at = text.find("\n" + key);
  if (at == std::string::npos) return "";
  const size_t end = text.find('\n', at + 1);
  std::string line = text.substr(at + 1 + key.size(), end - at - 1 - key.size());
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? "" : line.substr(first);
}

}  // namespace

#endif  // TESTS_TRANSPORT_RAW_NETNS_H
