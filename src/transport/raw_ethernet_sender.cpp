#include "transport/raw_ethernet_sender.h"

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/text_utilities.h"
#include "host/net_interfaces.h"
#include "host/net_routes.h"

namespace {

std::string HardwareText(const unsigned char* mac) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// One UDP datagram to the discard port makes the kernel resolve the next
// hop's hardware address, so that the neighbour table holds it.
void WarmUpNeighbour(uint32_t localAddress, uint32_t nextHop) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = localAddress;
  bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = nextHop;
  to.sin_port = htons(9);
  const char probe = 0;
  sendto(fd, &probe, 1, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(fd);
}

std::string SelfExecutable() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  path[n] = 0;
  return path;
}

int OpenPacketSocket(int interfaceIndex) {
  // Protocol 0: the socket sends and receives nothing.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_ifindex = interfaceIndex;
  if (bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

}  // namespace

uint16_t in_cksum(const unsigned char* data, int n, uint32_t initial) {
  uint32_t sum = initial;
  int i = 0;
  for (; i + 1 < n; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
  if (i < n) sum += static_cast<uint32_t>(data[i] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

int BFP_wopen(const char* localAddress, uint32_t decoder, BPF_int_info* record) {
  BFP_close(record);
  const std::string name = HostInterfaceNameByAddress(localAddress);
  if (name.empty() || name.size() >= sizeof record->interfaceName) {
    PrintLogEcho("Raw Ethernet: no interface carries %s\n", localAddress ? localAddress : "");
    return -1;
  }
  std::snprintf(record->interfaceName, sizeof record->interfaceName, "%s", name.c_str());
  record->interfaceIndex = HostInterfaceIndex(record->interfaceName);
  in_addr local{};
  inet_pton(AF_INET, localAddress, &local);
  record->localAddress = local.s_addr;
  if (!HostInterfaceHardware(record->interfaceName, record->localHardware)) {
    PrintLogEcho("Raw Ethernet: %s has no hardware address\n", record->interfaceName);
    return -1;
  }
  std::string error;
  const int mtu = HostInterfaceMtu(record->interfaceName, &error);
  record->mtu = mtu > 0 ? mtu : 1500;
  PrintLogEcho("get_hw_address IP[%s] MAC:[%s]\n", localAddress, HardwareText(record->localHardware).c_str());
  if (!HostNextHop(record->interfaceName, decoder, &record->nextHop)) {
    PrintLogEcho("Raw Ethernet: no route to %s through %s\n", DottedAddress(decoder).c_str(), record->interfaceName);
    return -1;
  }
  // The neighbour table is asked until it answers or 3 s have passed.
  WarmUpNeighbour(record->localAddress, record->nextHop);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  bool known = false;
  while (!(known = HostNeighbourHardware(record->nextHop, record->nextHopHardware)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  PrintLogEcho("MAC address for IP[%s] is [%s]\n", DottedAddress(record->nextHop).c_str(),
               known ? HardwareText(record->nextHopHardware).c_str() : "");
  if (!known) return -1;

  int fd = OpenPacketSocket(record->interfaceIndex);
  if (fd < 0 && (errno == EPERM || errno == EACCES)) {
    PrintLogEcho("Raw Ethernet: no CAP_NET_RAW to open a packet socket on %s\n", record->interfaceName);
    const std::string helper = FindRawHelper(getenv("KLV_RAW_HELPER"), SelfExecutable());
    if (helper.empty()) {
      PrintLogEcho("Raw Ethernet: no %s next to the encoder and no KLV_RAW_HELPER\n", RAW_HELPER_NAME);
    } else {
      fd = OpenRawThroughHelper(helper.c_str(), record->interfaceName);
      if (fd >= 0)
        PrintLogEcho("Raw Ethernet: the packet socket on %s came from %s\n", record->interfaceName, helper.c_str());
    }
  }
  if (fd < 0) {
    PrintLogEcho("Raw Ethernet: the packet socket on %s could not be opened: %s\n", record->interfaceName,
                 strerror(errno));
    return -1;
  }
  record->descriptor = fd;
  PrintLogEcho("BPF name[packet socket] IP[%s] Interface[%s] MAC[%s] Handle[%d]\n", localAddress,
               record->interfaceName, HardwareText(record->localHardware).c_str(), fd);
  return fd;
}

int BFP_close(BPF_int_info* record) {
  if (record->descriptor >= 0) close(record->descriptor);
  record->descriptor = -1;
  record->interfaceIndex = 0;
  record->interfaceName[0] = 0;
  record->localAddress = record->nextHop = 0;
  std::memset(record->localHardware, 0, 6);
  std::memset(record->nextHopHardware, 0, 6);
  record->mtu = 1500;
  record->oversizeReport = FailureReport{};
  record->failureReport = FailureReport{};
  return 0;
}

int BuildEthernetUdpFrame(BPF_int_info* record, uint32_t source, uint32_t destination, int destinationPort,
                          const unsigned char* payload, int n, unsigned char* frame) {
  const int total = RAW_ETHERNET_HEADER + RAW_IP_UDP_HEADERS + n;
  std::memset(frame, 0, static_cast<size_t>(total));
  std::memcpy(frame, record->nextHopHardware, 6);
  std::memcpy(frame + 6, record->localHardware, 6);
  frame[12] = 0x08;
  frame[13] = 0x00;
  unsigned char* ip = frame + RAW_ETHERNET_HEADER;
  unsigned char* udp = ip + 20;
  const int udpLength = n + 8;
  // UDP with its pseudo-header: both addresses, protocol, UDP length.
  std::memcpy(ip + 12, &source, 4);
  std::memcpy(ip + 16, &destination, 4);
  udp[0] = RAW_SOURCE_PORT >> 8;
  udp[1] = RAW_SOURCE_PORT & 0xFF;
  udp[2] = static_cast<unsigned char>(destinationPort >> 8);
  udp[3] = static_cast<unsigned char>(destinationPort & 0xFF);
  udp[4] = static_cast<unsigned char>(udpLength >> 8);
  udp[5] = static_cast<unsigned char>(udpLength & 0xFF);
  std::memcpy(udp + 8, payload, static_cast<size_t>(n));
  uint32_t pseudo = 0;
  for (int i = 12; i < 20; i += 2) pseudo += static_cast<uint32_t>(ip[i] << 8 | ip[i + 1]);
  pseudo += 17 + static_cast<uint32_t>(udpLength);
  const uint16_t udpSum = in_cksum(udp, udpLength, pseudo);
  udp[6] = static_cast<unsigned char>(udpSum >> 8);
  udp[7] = static_cast<unsigned char>(udpSum & 0xFF);
  ip[0] = 0x45;
  ip[2] = static_cast<unsigned char>((n + RAW_IP_UDP_HEADERS) >> 8);
  ip[3] = static_cast<unsigned char>((n + RAW_IP_UDP_HEADERS) & 0xFF);
  ip[4] = static_cast<unsigned char>(record->frameCounter >> 8);
  ip[5] = static_cast<unsigned char>(record->frameCounter & 0xFF);
  record->frameCounter++;
  ip[8] = RAW_TTL;
  ip[9] = 17;
  const uint16_t ipSum = in_cksum(ip, 20);
  ip[10] = static_cast<unsigned char>(ipSum >> 8);
  ip[11] = static_cast<unsigned char>(ipSum & 0xFF);
  return total;
}

int Ethernet_udp_send(BPF_int_info* record, const sockaddr_in* local, const sockaddr_in* decoder,
                      const unsigned char* payload, int n) {
  // The IPv4 packet must fit the link: a longer one would be dropped by
  // the link or cut, so it is refused whole and counted.
  int count = 0;
  if (n < 0 || n + RAW_IP_UDP_HEADERS > record->mtu) {
    record->oversize++;
    if (record->oversizeReport.Due(&count))
      PrintLogEcho("Packet is too big, payload size=%d bytes (%d refused since the last report)\n", n, count);
    return -1;
  }
  unsigned char frame[RAW_ETHERNET_HEADER + RAW_IP_UDP_HEADERS + 65536];
  const uint32_t source = local && local->sin_addr.s_addr ? local->sin_addr.s_addr : record->localAddress;
  const int length =
      BuildEthernetUdpFrame(record, source, decoder->sin_addr.s_addr, ntohs(decoder->sin_port), payload, n, frame);
  const ssize_t written = send(record->descriptor, frame, static_cast<size_t>(length), MSG_NOSIGNAL);
  if (written != length) {
    const int error = errno;
    if (record->failureReport.Due(&count))
      PrintLogEcho("write to handle %d failed, requested=%d result=%d: %s (%d failed since the last report)\n",
                   record->descriptor, length, static_cast<int>(written), strerror(error), count);
    errno = error;
    return -1;
  }
  return n;
}

int send_fd(int sock, int fd) {
  unsigned char bytes[2] = {0, 0};
  msghdr message{};
  iovec part{bytes, 2};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  } else {
    bytes[1] = static_cast<unsigned char>(-fd & 0xFF);
    if (bytes[1] == 0) bytes[1] = 1;
  }
  return sendmsg(sock, &message, MSG_NOSIGNAL) == 2 ? 0 : -1;
}

int discardfunc(int, const void*, int n) { return n; }

int recv_fd(int sock, int (*userfunc)(int, const void*, int)) {
  unsigned char buffer[4096];
  for (;;) {
    msghdr message{};
    iovec part{buffer, sizeof buffer};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = recvmsg(sock, &message, MSG_CMSG_CLOEXEC);
    if (n < 0) {
      if (errno == EINTR) continue;
      PrintLogEcho("recvmsg error: %s\n", strerror(errno));
      return -1;
    }
    if (n == 0) {
      errno = ECONNRESET;
      PrintLogEcho("connection closed by server\n");
      return -1;
    }
    // Text, a zero byte, a status byte: the zero must be second to last.
    int zero = -1;
    for (ssize_t i = 0; i < n; i++)
      if (buffer[i] == 0) {
        zero = static_cast<int>(i);
        break;
      }
    if (zero < 0) {
      // Text only so far.
      if (userfunc && userfunc(2, buffer, static_cast<int>(n)) != n) return -1;
      continue;
    }
    // A descriptor that came with a malformed message is closed, not leaked.
    int passed = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c))
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
        std::memcpy(&passed, CMSG_DATA(c), sizeof passed);
    if (zero != n - 2) {
      if (passed >= 0) close(passed);
      PrintLogEcho("protocol error\n");
      errno = EPROTO;
      return -1;
    }
    if (zero > 0 && userfunc && userfunc(2, buffer, zero) != zero) {
      if (passed >= 0) close(passed);
      return -1;
    }
    const int status = buffer[n - 1];
    if (status != 0) {
      if (passed >= 0) close(passed);
      errno = status;
      return -1;
    }
    if (passed < 0 || (message.msg_flags & MSG_CTRUNC)) {
      PrintLogEcho("fatal error: no descriptor came with status 0\n");
      errno = EPROTO;
      return -1;
    }
    return passed;
  }
}

bool RawInterfaceNameValid(const char* name) {
  if (!name) return false;
  const size_t length = std::strlen(name);
  if (length == 0 || length >= IFNAMSIZ) return false;
  if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (size_t i = 0; i < length; i++) {
    const char c = name[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string FindRawHelper(const char* configured, const std::string& selfExecutable) {
  if (configured && *configured) return configured;
  const size_t slash = selfExecutable.rfind('/');
  if (slash == std::string::npos) return "";
  const std::string path = selfExecutable.substr(0, slash + 1) + RAW_HELPER_NAME;
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(path.c_str(), X_OK) != 0) return "";
  return path;
}

int OpenRawThroughHelper(const char* helperPath, const char* interfaceName) {
  // A name the helper would refuse is refused here already.
  if (!helperPath || !*helperPath || !RawInterfaceNameValid(interfaceName)) {
    errno = EINVAL;
    return -1;
  }
  // Everything the child needs is ready before the fork: a child of a
  // threaded process may only make async-signal-safe calls.
  char* const arguments[] = {const_cast<char*>(helperPath), const_cast<char*>(interfaceName), nullptr};
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    PrintLogEcho("socketpair failed: %s\n", strerror(errno));
    return -1;
  }
  const pid_t child = fork();
  if (child < 0) {
    PrintLogEcho("fork() error: %s\n", strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return -1;
  }
  if (child == 0) {
    // dup2 clears close-on-exec on the copy, so only standard output
    // carries the socket into the helper.
    if (dup2(pair[1], STDOUT_FILENO) < 0) _exit(127);
    execv(helperPath, arguments);
    _exit(127);
  }
  close(pair[1]);
  const int fd = recv_fd(pair[0], discardfunc);
  const int error = errno;
  close(pair[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (fd < 0 && WIFEXITED(status) && WEXITSTATUS(status) == 127)
    PrintLogEcho("Raw Ethernet: the helper %s could not be started\n", helperPath);
  errno = error;
  return fd;
}
