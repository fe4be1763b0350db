// The raw Ethernet helper: opens one AF_PACKET raw socket bound to the
// interface named on its command line and passes the descriptor back over
// its standard output, which must be a Unix socket (the encoder's end of a
// socket pair). It exists so that the encoder itself can run without
// CAP_NET_RAW; only this small program holds it:
//
//   setcap cap_net_raw+ep raw_socket_helper
//
// It runs privileged, so it does as little as it can: one argument, an
// interface name checked character by character and looked up in the
// kernel; no shell, no file paths, no environment read; nothing but a
// packet socket that sends and receives nothing until the encoder writes
// frames to it. Every refusal goes back as an error status of the
// descriptor-passing protocol.
//
//   raw_socket_helper INTERFACE
//
// Exit status: 0 when a descriptor or an error status was sent, 1 when
// standard output is no Unix socket (nothing was opened), 2 on a wrong
// command line.
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "transport/raw_ethernet_sender.h"

namespace {

bool StdoutIsUnixSocket() {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(STDOUT_FILENO, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  return address.ss_family == AF_UNIX;
}

}  // namespace

int main(int argc, char** argv) {
  if (!StdoutIsUnixSocket()) {
    std::fprintf(stderr, "raw_socket_helper: standard output must be a Unix socket\n");
    return 1;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: raw_socket_helper INTERFACE\n");
    send_fd(STDOUT_FILENO, -EINVAL);
    return 2;
  }
  const char* name = argv[1];
  if (!RawInterfaceNameValid(name)) {
    std::fprintf(stderr, "raw_socket_helper: not an interface name\n");
    send_fd(STDOUT_FILENO, -EINVAL);
    return 0;
  }
  const unsigned index = if_nametoindex(name);
  if (index == 0) {
    const int error = errno ? errno : ENODEV;
    std::fprintf(stderr, "raw_socket_helper: no interface %s\n", name);
    send_fd(STDOUT_FILENO, -error);
    return 0;
  }
  // Protocol 0: the socket receives nothing; it only sends what the
  // encoder writes.
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int error = errno;
    std::fprintf(stderr, "raw_socket_helper: packet socket: %s\n", std::strerror(error));
    send_fd(STDOUT_FILENO, -error);
    return 0;
  }
  sockaddr_ll link{};
  link.sll_family = AF_PACKET;
  link.sll_ifindex = static_cast<int>(index);
  if (bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
    const int error = errno;
    close(fd);
    std::fprintf(stderr, "raw_socket_helper: bind to %s: %s\n", name, std::strerror(error));
    send_fd(STDOUT_FILENO, -error);
    return 0;
  }
  const int sent = send_fd(STDOUT_FILENO, fd);
  close(fd);
  return sent == 0 ? 0 : 1;
}
