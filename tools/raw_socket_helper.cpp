// The raw Ethernet helper: sends raw frames on one interface for an
// encoder that lacks CAP_NET_RAW. It is installed with that capability
// for the members of one group only (scripts/install_raw_helper: mode
// 0750, owner root, group "kelvarine-raw", cap_net_raw+ep), so it is a
// privilege boundary, and it is built to be one:
//
// - It keeps the packet socket to itself and sends for the encoder. A
//   descriptor handed out could not be held to anything: binding a packet
//   socket again needs no capability, so its receiver could bind it to
//   every protocol on every interface, read every frame of the machine and
//   send any frame it likes. Linux has no way to limit what a packet
//   socket sends, so the helper checks every frame itself.
// - It sends only one whole IPv4 datagram of UDP per frame, from the
//   source port the encoder's frames carry (49328), with consistent IPv4
//   and UDP lengths, a valid header checksum, a source address of the
//   interface's own and, on an Ethernet link, the interface's own source
//   hardware address; no longer than the interface's MTU (RawFrameVerdict).
//   The interface's addresses, hardware address and MTU are read again
//   once a second while it runs.
// - It reads nothing from the network: the socket has protocol 0, so the
//   kernel delivers it no frame, and a filter that drops every frame is
//   locked on it in case it were ever bound otherwise.
// - It drops what it does not need before it reads the first frame: the
//   capability (every set emptied, no new privileges), and when installed
//   set-user-id root, root itself (it works as its caller until the socket
//   is open, and as its caller for good afterwards). It is not dumpable,
//   so no process of the same user can trace it or take its descriptor.
// - One argument, an interface name checked character by character and
//   looked up in the kernel; no shell, no file paths, no environment read.
//
//   raw_socket_helper INTERFACE
//
// Its standard input is the channel to the encoder, a Unix SOCK_SEQPACKET
// socket. Its first message says whether the path opened (status, link
// kind, MTU: PutRawHelperHello); then it answers every message, one frame
// (from the IPv4 header on when the link has no Ethernet header), with one
// byte: 0 when the frame was sent, else the error number (EPERM for a
// frame it refuses, EMSGSIZE for one longer than the link takes). It ends
// when the encoder closes the channel.
//
// Exit status: 0 when the channel closed or an error status was sent, 1
// when standard input is no Unix SOCK_SEQPACKET socket (nothing was
// opened), 2 on a wrong command line, 3 when a privilege could not be
// dropped (the socket was closed unused).
#include <linux/capability.h>
#include <net/if.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transport/raw_ethernet_sender.h"

namespace {

constexpr int CHANNEL = STDIN_FILENO;

bool ChannelIsSeqpacket() {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  int type = 0;
  socklen_t typeSize = sizeof type;
  return getsockname(CHANNEL, reinterpret_cast<sockaddr*>(&address), &size) == 0 && address.ss_family == AF_UNIX &&
         getsockopt(CHANNEL, SOL_SOCKET, SO_TYPE, &type, &typeSize) == 0 && type == SOCK_SEQPACKET;
}

void Hello(int status, int ethernet = 0, int mtu = 0) {
  unsigned char hello[RAW_HELPER_HELLO_SIZE];
  PutRawHelperHello(hello, status, ethernet, mtu);
  send(CHANNEL, hello, sizeof hello, MSG_NOSIGNAL);
}

// Every capability set emptied, for good.
bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capset, &header, data) != 0) return false;
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const auto& d : data)
    if (d.effective || d.permitted || d.inheritable) return false;
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
}

double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Sends the frames the channel brings, each checked against the
// interface as it is now, until the channel closes.
void Serve(int fd, int index, const char* name, RawLinkState state) {
  const int ethernet = state.ethernet;
  bool known = true;
  double readAt = Now();
  // One byte more than the longest frame: a longer message is cut, and
  // MSG_TRUNC answers its whole length.
  static unsigned char frame[RAW_ETHERNET_HEADER + 65536 + 1];
  for (;;) {
    const ssize_t n = recv(CHANNEL, frame, sizeof frame, MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (Now() - readAt >= 1.0) {
      known = RawReadLinkState(name, &state) && state.ethernet == ethernet;
      readAt = Now();
    }
    int verdict = ENODEV;
    if (static_cast<size_t>(n) >= sizeof frame) verdict = EMSGSIZE;
    else if (known) verdict = RawFrameVerdict(frame, static_cast<size_t>(n), state);
    if (verdict == 0) verdict = SendRawLinkFrame(fd, index, ethernet, frame, static_cast<size_t>(n));
    const unsigned char answer = static_cast<unsigned char>(verdict);
    if (send(CHANNEL, &answer, 1, MSG_NOSIGNAL) != 1) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Not dumpable: no process of the caller's may trace the helper, read
  // its memory or take its descriptors.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  // Installed set-user-id root, it works as its caller until it opens the
  // socket.
  const bool setUserIdRoot = geteuid() == 0 && getuid() != 0;
  if (setUserIdRoot && MoreSecTemporarilySetNonPrivilegedEUID() != 0) return 3;

  if (!ChannelIsSeqpacket()) {
    std::fprintf(stderr, "raw_socket_helper: standard input must be a Unix SOCK_SEQPACKET socket\n");
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: raw_socket_helper INTERFACE\n");
    Hello(EINVAL);
    return 2;
  }
  const char* name = argv[1];
  if (!RawInterfaceNameValid(name)) {
    std::fprintf(stderr, "raw_socket_helper: not an interface name\n");
    Hello(EINVAL);
    return 0;
  }
  const unsigned index = if_nametoindex(name);
  RawLinkState state;
  if (index == 0 || !RawReadLinkState(name, &state)) {
    const int error = errno ? errno : ENODEV;
    std::fprintf(stderr, "raw_socket_helper: no interface %s\n", name);
    Hello(error);
    return 0;
  }

  if (setUserIdRoot) MoreSecSetPrivilegedEUID();
  const int fd = OpenRawLinkSocket(static_cast<int>(index), state.ethernet);
  const int error = errno;
  // Nothing further needs a privilege: the helper keeps none.
  if ((setUserIdRoot && MoreSecPermanentlySetNonPrivilegedEUID() != 0) || !DropCapabilities()) {
    std::fprintf(stderr, "raw_socket_helper: the privileges could not be dropped\n");
    if (fd >= 0) close(fd);
    Hello(EPERM);
    return 3;
  }
  if (fd < 0) {
    std::fprintf(stderr, "raw_socket_helper: packet socket on %s: %s\n", name, std::strerror(error));
    Hello(error);
    return 0;
  }
  Hello(0, state.ethernet, state.mtu);
  Serve(fd, static_cast<int>(index), name, state);
  close(fd);
  return 0;
}
