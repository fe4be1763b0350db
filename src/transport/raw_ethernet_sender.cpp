#include "transport/raw_ethernet_sender.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/filter.h>
#include <linux/if_arp.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "base/little_endian.h"
#include "base/log.h"
#include "base/system_layer.h"
#include "base/text_utilities.h"
#include "host/net_interfaces.h"
#include "host/net_routes.h"

int TRANSLATE_BPF[RAW_PATH_SLOTS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int PROTOCOL_ETHERNET = 1;

namespace {

// How long the encoder waits for the helper's first message, and for its
// answer to a frame: it answers at once unless it is stuck, and a stuck
// helper must not hold the send thread for ever.
constexpr int HELPER_HELLO_MS = 10000;
constexpr int HELPER_ANSWER_MS = 2000;

// What a stored path is, beside its descriptor in TRANSLATE_BPF.
struct StoredPath {
  int interfaceIndex = 0;
  char interfaceName[IFNAMSIZ] = {};
  int ethernet = 1;
  pid_t helper = 0;  // the helper sending on the channel; 0 for a socket of our own
  bool inUse = false;
};
StoredPath g_paths[RAW_PATH_SLOTS];
std::mutex g_pathsLock;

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

// Closes a stored path's descriptor; a helper behind it ends with it.
void CloseStoredPath(int slot) {
  const int fd = TRANSLATE_BPF[slot];
  if (g_paths[slot].helper > 0) {
    RawHelperPath path;
    path.channel = fd;
    path.pid = g_paths[slot].helper;
    CloseRawHelper(&path);
  } else if (fd >= 0) {
    close(fd);
  }
  TRANSLATE_BPF[slot] = -1;
  g_paths[slot] = StoredPath{};
}

// Whether a stored path still serves its interface: the name still names
// the same interface, and a helper's channel is neither closed nor holding
// a message nobody asked for.
bool StoredPathUsable(int slot) {
  const StoredPath& p = g_paths[slot];
  if (HostInterfaceIndex(p.interfaceName) != p.interfaceIndex) return false;
  if (p.helper <= 0) return true;
  pollfd wait{TRANSLATE_BPF[slot], POLLIN, 0};
  return poll(&wait, 1, 0) == 0;
}

// The stored path for the interface that no record uses, marked in use:
// its slot (its descriptor in *fd), or -1. Paths that no longer serve
// their interface are closed on the way.
int TakeStoredPath(int interfaceIndex, const char* name, int ethernet, int* fd, int* throughHelper) {
  std::lock_guard<std::mutex> hold(g_pathsLock);
  for (int slot = 0; slot < RAW_PATH_SLOTS; slot++) {
    StoredPath& p = g_paths[slot];
    if (TRANSLATE_BPF[slot] < 0 || p.inUse || p.interfaceIndex != interfaceIndex) continue;
    if (std::strcmp(p.interfaceName, name) != 0 || p.ethernet != ethernet || !StoredPathUsable(slot)) {
      CloseStoredPath(slot);
      continue;
    }
    p.inUse = true;
    *fd = TRANSLATE_BPF[slot];
    *throughHelper = p.helper > 0;
    return slot;
  }
  return -1;
}

// Stores a newly opened path, in use: its slot, or -1 when every slot
// holds a path in use. A slot whose path no record uses is taken over.
int StorePath(int fd, int interfaceIndex, const char* name, int ethernet, pid_t helper) {
  std::lock_guard<std::mutex> hold(g_pathsLock);
  int chosen = -1;
  for (int slot = 0; slot < RAW_PATH_SLOTS && chosen < 0; slot++)
    if (TRANSLATE_BPF[slot] < 0) chosen = slot;
  for (int slot = 0; slot < RAW_PATH_SLOTS && chosen < 0; slot++)
    if (!g_paths[slot].inUse) {
      CloseStoredPath(slot);
      chosen = slot;
    }
  if (chosen < 0) return -1;
  TRANSLATE_BPF[chosen] = fd;
  StoredPath& p = g_paths[chosen];
  p.interfaceIndex = interfaceIndex;
  std::snprintf(p.interfaceName, sizeof p.interfaceName, "%s", name);
  p.ethernet = ethernet;
  p.helper = helper;
  p.inUse = true;
  return chosen;
}

// Opens a path of the interface: a packet socket of our own when this
// process may, else through the helper. The descriptor (its slot in
// *slot), or -1 with errno set.
int OpenPath(BPF_int_info* record, int* slot) {
  const int ethernet = record->protocolEthernet;
  int fd = OpenRawLinkSocket(record->interfaceIndex, ethernet);
  pid_t helper = 0;
  if (fd < 0 && (errno == EPERM || errno == EACCES)) {
    PrintLogEcho("Raw Ethernet: no CAP_NET_RAW to open a packet socket on %s\n", record->interfaceName);
    const std::string program = FindRawHelper(getenv("KLV_RAW_HELPER"), SelfExecutable());
    if (program.empty()) {
      PrintLogEcho("Raw Ethernet: no %s next to the encoder and no KLV_RAW_HELPER\n", RAW_HELPER_NAME);
      errno = EPERM;
      return -1;
    }
    RawHelperPath path;
    fd = OpenRawThroughHelper(program.c_str(), record->interfaceName, &path);
    if (fd < 0) return -1;
    if (path.ethernet != ethernet) {
      // The interface was made again, of another kind, since we looked.
      CloseRawHelper(&path);
      errno = ENODEV;
      return -1;
    }
    helper = path.pid;
    PrintLogEcho("Raw Ethernet: %s sends the frames on %s\n", program.c_str(), record->interfaceName);
  }
  if (fd < 0) return -1;
  *slot = StorePath(fd, record->interfaceIndex, record->interfaceName, record->protocolEthernet, helper);
  if (*slot < 0) {
    // Every slot holds a path in use. A socket of our own serves this
    // record alone; a helper is never left without a slot that ends it.
    PrintLogEcho("Raw Ethernet: all %d raw paths are in use; the path on %s is not kept\n", RAW_PATH_SLOTS,
                 record->interfaceName);
    if (helper > 0) {
      RawHelperPath path;
      path.channel = fd;
      path.pid = helper;
      CloseRawHelper(&path);
      errno = EMFILE;
      return -1;
    }
  }
  record->throughHelper = helper > 0;
  return fd;
}

// Whether a helper's answer says that its channel no longer works.
bool ChannelBroken(int error) {
  return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ETIMEDOUT || error == EPROTO;
}

// Starts a new helper for the record's interface in place of one whose
// channel broke, at most once a second: true when the record has a
// working channel again (in the same slot).
bool ReplaceHelper(BPF_int_info* record) {
  const uint32_t now = timeGetTime();
  if (record->helperStartedAt != 0 && now - record->helperStartedAt < 1000) return false;
  record->helperStartedAt = now;
  const std::string program = FindRawHelper(getenv("KLV_RAW_HELPER"), SelfExecutable());
  RawHelperPath path;
  if (program.empty() || OpenRawThroughHelper(program.c_str(), record->interfaceName, &path) < 0) {
    PrintLogEcho("Raw Ethernet: the helper on %s ended, and no new one started: %s\n", record->interfaceName,
                 strerror(errno));
    return false;
  }
  std::lock_guard<std::mutex> hold(g_pathsLock);
  const int slot = record->slot;
  if (path.ethernet != record->protocolEthernet || slot < 0 || slot >= RAW_PATH_SLOTS ||
      TRANSLATE_BPF[slot] != record->descriptor) {
    CloseRawHelper(&path);
    return false;
  }
  RawHelperPath ended;
  ended.channel = record->descriptor;
  ended.pid = g_paths[slot].helper;
  CloseRawHelper(&ended);
  TRANSLATE_BPF[slot] = record->descriptor = path.channel;
  g_paths[slot].helper = path.pid;
  PrintLogEcho("Raw Ethernet: the helper on %s ended; %s sends the frames again\n", record->interfaceName,
               program.c_str());
  return true;
}

// One frame through a helper: 0 when it was sent, else the error number.
// A helper that does not answer in time, or answers out of turn, has its
// channel shut, so that it is replaced as one that ended is.
int SendThroughHelper(int channel, const unsigned char* frame, size_t length) {
  ssize_t written;
  do written = send(channel, frame, length, MSG_NOSIGNAL);
  while (written < 0 && errno == EINTR);
  if (written < 0) return errno;
  if (static_cast<size_t>(written) != length) return EIO;
  pollfd wait{channel, POLLIN, 0};
  int ready;
  do ready = poll(&wait, 1, HELPER_ANSWER_MS);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    shutdown(channel, SHUT_RDWR);
    return ETIMEDOUT;
  }
  unsigned char answer[16];
  ssize_t n;
  do n = recv(channel, answer, sizeof answer, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return errno;
  if (n == 0) return ECONNRESET;  // the helper ended
  if (n != 1) {
    shutdown(channel, SHUT_RDWR);
    return EPROTO;
  }
  return answer[0];
}

void CountOversize(BPF_int_info* record, int n) {
  int count = 0;
  record->oversize++;
  if (record->oversizeReport.Due(&count))
    PrintLogEcho("Packet is too big, payload size=%d bytes (%d refused since the last report)\n", n, count);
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

unsigned char* ether_A2N(const char* text, unsigned char* out) {
  if (!text || !out) return nullptr;
  // Each field as "%x" reads it (white space, a sign, "0x" allowed),
  // without its undefined result for values beyond the field's type.
  unsigned char bytes[6];
  const char* at = text;
  for (int i = 0; i < 6; i++) {
    if (i > 0) {
      if (*at != ':') return nullptr;
      at++;
    }
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(at, &end, 16);
    if (end == at || errno == ERANGE || value > 0xFF) return nullptr;
    bytes[i] = static_cast<unsigned char>(value);
    at = end;
  }
  std::memcpy(out, bytes, 6);
  return out;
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
  const int ethernet = RawInterfaceLink(record->interfaceName);
  if (record->interfaceIndex <= 0 || ethernet < 0) {
    PrintLogEcho("Raw Ethernet: the interface %s is gone: %s\n", record->interfaceName, strerror(errno));
    return -1;
  }
  record->protocolEthernet = PROTOCOL_ETHERNET = ethernet;
  if (!ethernet)
    PrintLogEcho("ioctl: invalid data link type, only ETHERNET is supported for broadcast or multiplex modes.Try "
                 "Service, and uncheck Raw SocketsInterface name: %s\n",
                 record->interfaceName);
  in_addr local{};
  inet_pton(AF_INET, localAddress, &local);
  record->localAddress = local.s_addr;
  std::string error;
  const int mtu = HostInterfaceMtu(record->interfaceName, &error);
  record->mtu = mtu > 0 ? mtu : 1500;
  if (ethernet) {
    if (!HostInterfaceHardware(record->interfaceName, record->localHardware)) {
      PrintLogEcho("Raw Ethernet: %s has no hardware address\n", record->interfaceName);
      return -1;
    }
    PrintLogEcho("get_hw_address IP[%s] MAC:[%s]\n", localAddress, HardwareText(record->localHardware).c_str());
    if (!HostNextHop(record->interfaceName, decoder, &record->nextHop)) {
      PrintLogEcho("Raw Ethernet: no route to %s through %s\n", DottedAddress(decoder).c_str(),
                   record->interfaceName);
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
  }

  int fd = -1;
  int slot = TakeStoredPath(record->interfaceIndex, record->interfaceName, ethernet, &fd, &record->throughHelper);
  if (slot >= 0) {
    PrintLogEcho("Raw Ethernet: path %d of %s reused, stored descriptor=%d\n", slot, record->interfaceName, fd);
  } else {
    fd = OpenPath(record, &slot);
  }
  if (fd < 0) {
    PrintLogEcho("Raw Ethernet: the raw path on %s could not be opened: %s\n", record->interfaceName,
                 strerror(errno));
    return -1;
  }
  record->descriptor = fd;
  record->slot = slot;
  PrintLogEcho("BPF name[%s] IP[%s] Interface[%s] MAC[%s] Handle[%d]\n",
               record->throughHelper ? RAW_HELPER_NAME : "packet socket", localAddress, record->interfaceName,
               record->protocolEthernet ? HardwareText(record->localHardware).c_str() : "", fd);
  return fd;
}

int BFP_close(BPF_int_info* record) {
  if (record->descriptor >= 0) {
    std::lock_guard<std::mutex> hold(g_pathsLock);
    const int slot = record->slot;
    if (slot >= 0 && slot < RAW_PATH_SLOTS && TRANSLATE_BPF[slot] == record->descriptor)
      g_paths[slot].inUse = false;
    else
      close(record->descriptor);
  }
  record->descriptor = -1;
  record->slot = -1;
  record->throughHelper = 0;
  record->protocolEthernet = 1;
  record->interfaceIndex = 0;
  record->interfaceName[0] = 0;
  record->localAddress = record->nextHop = 0;
  std::memset(record->localHardware, 0, 6);
  std::memset(record->nextHopHardware, 0, 6);
  record->mtu = 1500;
  record->oversizeReport = FailureReport{};
  record->failureReport = FailureReport{};
  record->helperStartedAt = 0;
  return 0;
}

int RawPathsCloseStored() {
  std::lock_guard<std::mutex> hold(g_pathsLock);
  int closed = 0;
  for (int slot = 0; slot < RAW_PATH_SLOTS; slot++)
    if (TRANSLATE_BPF[slot] >= 0 && !g_paths[slot].inUse) {
      CloseStoredPath(slot);
      closed++;
    }
  return closed;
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
  if (n > 0) std::memcpy(udp + 8, payload, static_cast<size_t>(n));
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
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  // The IPv4 packet must fit the link: a longer one would be dropped by
  // the link or cut, and offered again it would never fit either. It is
  // dropped whole, counted and reported as handled.
  if (n + RAW_IP_UDP_HEADERS > record->mtu) {
    CountOversize(record, n);
    return n;
  }
  unsigned char frame[RAW_ETHERNET_HEADER + RAW_IP_UDP_HEADERS + 65536];
  const uint32_t source = local && local->sin_addr.s_addr ? local->sin_addr.s_addr : record->localAddress;
  const int length =
      BuildEthernetUdpFrame(record, source, decoder->sin_addr.s_addr, ntohs(decoder->sin_port), payload, n, frame);
  // Without an Ethernet header the frame starts with the IPv4 header.
  const int skip = record->protocolEthernet ? 0 : RAW_ETHERNET_HEADER;
  const size_t size = static_cast<size_t>(length - skip);
  int error =
      record->throughHelper
          ? SendThroughHelper(record->descriptor, frame + skip, size)
          : SendRawLinkFrame(record->descriptor, record->interfaceIndex, record->protocolEthernet, frame + skip, size);
  if (record->throughHelper && ChannelBroken(error) && ReplaceHelper(record))
    error = SendThroughHelper(record->descriptor, frame + skip, size);
  if (error == EMSGSIZE) {
    // The link took a smaller MTU since the opening.
    CountOversize(record, n);
    return n;
  }
  if (error != 0) {
    // The packet did not leave: the caller keeps it and offers it again.
    int count = 0;
    if (record->failureReport.Due(&count))
      PrintLogEcho("write to handle %d failed, requested=%d result=%d: %s (%d failed since the last report)\n",
                   record->descriptor, static_cast<int>(size), -1, strerror(error), count);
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

// ---- the privileged side ----

int RawInterfaceLink(const char* interfaceName) {
  if (!interfaceName || std::strlen(interfaceName) >= IFNAMSIZ) {
    errno = ENODEV;
    return -1;
  }
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return -1;
  ifreq request{};
  std::memcpy(request.ifr_name, interfaceName, std::strlen(interfaceName));
  const int result = ioctl(probe, SIOCGIFHWADDR, &request);
  const int error = errno;
  close(probe);
  if (result != 0) {
    errno = error;
    return -1;
  }
  return request.ifr_hwaddr.sa_family == ARPHRD_ETHER ? 1 : 0;
}

int OpenRawLinkSocket(int interfaceIndex, int ethernet) {
  const int fd = socket(AF_PACKET, (ethernet ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Protocol 0 already keeps every frame away from the socket; the locked
  // filter that drops them all keeps it so when the socket is bound again
  // to another protocol.
  sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  sock_fprog program{1, dropAll};
  const int one = 1;
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_ifindex = interfaceIndex;
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_LOCK_FILTER, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int SendRawLinkFrame(int fd, int interfaceIndex, int ethernet, const unsigned char* frame, size_t length) {
  ssize_t written;
  if (ethernet) {
    // The bound socket takes the frame as it is, header and all.
    do written = send(fd, frame, length, MSG_NOSIGNAL);
    while (written < 0 && errno == EINTR);
  } else {
    // Without a link header the kernel needs the protocol of the frame.
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_IP);
    to.sll_ifindex = interfaceIndex;
    do written = sendto(fd, frame, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    while (written < 0 && errno == EINTR);
  }
  if (written < 0) return errno;
  return static_cast<size_t>(written) == length ? 0 : EIO;
}

bool RawReadLinkState(const char* interfaceName, RawLinkState* state) {
  *state = RawLinkState{};
  if (!interfaceName || std::strlen(interfaceName) >= IFNAMSIZ) {
    errno = ENODEV;
    return false;
  }
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  ifreq hardware{}, mtu{};
  std::memcpy(hardware.ifr_name, interfaceName, std::strlen(interfaceName));
  std::memcpy(mtu.ifr_name, interfaceName, std::strlen(interfaceName));
  const bool known = ioctl(probe, SIOCGIFHWADDR, &hardware) == 0 && ioctl(probe, SIOCGIFMTU, &mtu) == 0;
  const int error = errno;
  close(probe);
  if (!known) {
    errno = error;
    return false;
  }
  state->ethernet = hardware.ifr_hwaddr.sa_family == ARPHRD_ETHER ? 1 : 0;
  if (state->ethernet) std::memcpy(state->hardware, hardware.ifr_hwaddr.sa_data, 6);
  state->mtu = mtu.ifr_mtu;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  // An address with a label of its own is listed as "name:label".
  const size_t length = std::strlen(interfaceName);
  for (const ifaddrs* entry = list; entry && state->addressCount < RAW_MAX_ADDRESSES; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
    if (std::strncmp(entry->ifa_name, interfaceName, length) != 0) continue;
    if (entry->ifa_name[length] != 0 && entry->ifa_name[length] != ':') continue;
    state->addresses[state->addressCount++] = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
  }
  freeifaddrs(list);
  return true;
}

int RawFrameVerdict(const unsigned char* frame, size_t length, const RawLinkState& state) {
  const size_t header = state.ethernet ? RAW_ETHERNET_HEADER : 0;
  if (!frame || length < header + RAW_IP_UDP_HEADERS) return EPERM;
  const size_t packet = length - header;
  if (packet > static_cast<size_t>(state.mtu > 0 ? state.mtu : 0)) return EMSGSIZE;
  if (state.ethernet) {
    if (frame[12] != 0x08 || frame[13] != 0x00) return EPERM;
    if (std::memcmp(frame + 6, state.hardware, 6) != 0) return EPERM;
  }
  const unsigned char* ip = frame + header;
  const unsigned char* udp = ip + 20;
  // IPv4 without options, one whole datagram (no fragment), UDP.
  if (ip[0] != 0x45 || ip[9] != 17) return EPERM;
  if (static_cast<size_t>(ip[2] << 8 | ip[3]) != packet) return EPERM;
  if ((ip[6] << 8 | ip[7]) & 0x3FFF) return EPERM;
  if (in_cksum(ip, 20) != 0) return EPERM;
  uint32_t source;
  std::memcpy(&source, ip + 12, 4);
  bool own = false;
  for (int i = 0; i < state.addressCount && i < RAW_MAX_ADDRESSES; i++) own = own || state.addresses[i] == source;
  if (!own) return EPERM;
  if ((udp[0] << 8 | udp[1]) != RAW_SOURCE_PORT) return EPERM;
  if (static_cast<size_t>(udp[4] << 8 | udp[5]) != packet - 20) return EPERM;
  return 0;
}

int MoreSecPermanentlySetNonPrivilegedEUID() {
  const uid_t real = getuid();
  return setresuid(real, real, real) == 0 ? 0 : errno;
}

int MoreSecTemporarilySetNonPrivilegedEUID() { return seteuid(getuid()) == 0 ? 0 : errno; }

int MoreSecSetPrivilegedEUID() { return seteuid(0) == 0 ? 0 : errno; }

// ---- the helper ----

void PutRawHelperHello(unsigned char* out, int status, int ethernet, int mtu) {
  out[0] = static_cast<unsigned char>(status);
  out[1] = static_cast<unsigned char>(ethernet);
  PutLE_INT(out + 2, mtu);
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

namespace {

// The helper's first message: its status, or -1 with errno. A descriptor
// that came with it is closed: the helper passes none.
int ReadHello(int channel, RawHelperPath* path) {
  pollfd wait{channel, POLLIN, 0};
  int ready;
  do ready = poll(&wait, 1, HELPER_HELLO_MS);
  while (ready < 0 && errno == EINTR);
  if (ready <= 0) {
    errno = ETIMEDOUT;
    return -1;
  }
  unsigned char hello[RAW_HELPER_HELLO_SIZE + 1];
  iovec part{hello, sizeof hello};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do n = recvmsg(channel, &message, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  bool passed = false;
  for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    passed = true;
    const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; i++) {
      int fd;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      close(fd);
    }
  }
  if (n < 0) return -1;
  if (n == 0) {
    errno = ECONNRESET;
    return -1;
  }
  if (n != RAW_HELPER_HELLO_SIZE || passed || (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC))) {
    errno = EPROTO;
    return -1;
  }
  path->ethernet = hello[1] ? 1 : 0;
  path->mtu = GetLE_INT(hello + 2);
  return hello[0];
}

}  // namespace

int OpenRawThroughHelper(const char* helperPath, const char* interfaceName, RawHelperPath* path) {
  *path = RawHelperPath{};
  // A name the helper would refuse is refused here already.
  if (!helperPath || !*helperPath || !RawInterfaceNameValid(interfaceName)) {
    errno = EINVAL;
    return -1;
  }
  // Everything the child needs is ready before the fork: a child of a
  // threaded process may only make async-signal-safe calls.
  char* const arguments[] = {const_cast<char*>(helperPath), const_cast<char*>(interfaceName), nullptr};
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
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
    // dup2 clears close-on-exec on the copy, so only standard input
    // carries the channel into the helper.
    if (pair[1] == STDIN_FILENO ? fcntl(STDIN_FILENO, F_SETFD, 0) != 0 : dup2(pair[1], STDIN_FILENO) < 0) _exit(127);
    execv(helperPath, arguments);
    _exit(127);
  }
  close(pair[1]);
  RawHelperPath started;
  started.channel = pair[0];
  started.pid = child;
  const int status = ReadHello(pair[0], &started);
  if (status == 0) {
    *path = started;
    return started.channel;
  }
  const int error = status > 0 ? status : errno;
  CloseRawHelper(&started);
  if (error == ECONNRESET)
    PrintLogEcho("Raw Ethernet: the helper %s could not be started, or ended without an answer\n", helperPath);
  errno = error;
  return -1;
}

void CloseRawHelper(RawHelperPath* path) {
  if (path->channel >= 0) close(path->channel);
  path->channel = -1;
  if (path->pid <= 0) return;
  // The helper ends when its channel closes; one that does not within a
  // second is ended.
  int status = 0;
  for (int i = 0; i < 100; i++) {
    const pid_t done = waitpid(path->pid, &status, WNOHANG);
    if (done == path->pid || (done < 0 && errno != EINTR)) {
      path->pid = 0;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(path->pid, SIGKILL);
  while (waitpid(path->pid, &status, 0) < 0 && errno == EINTR) {
  }
  path->pid = 0;
}
