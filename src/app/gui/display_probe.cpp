/*
 * Decides from environment variables whether a display would answer, by opening a real connection
 * and closing it at once. DisplayReachable tries the platform name, then Wayland, then X, and the
 * first success ends the search. Both display kinds are turned into a socket path or a host and
 * port for the two connect helpers, which send nothing and keep no descriptor.
 */
#include "app/gui/display_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kRemoteTimeoutMs = 2000;

bool ConnectUnix(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte.
  const size_t offset = abstract ? 1 : 0;
  // The strict bound leaves room for the terminating zero: with a 108-byte sun_path, a path of 107
  // characters passes and one of 108 is refused.
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // Every byte counted in an abstract address belongs to its name, so no terminator is added
  // there; a file path counts its own.
  const size_t used = offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1);
  const socklen_t length = static_cast<socklen_t>(used);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return connected;
}

bool ConnectTcp(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    // Non-blocking, so connect returns at once and the poll below sets the time limit.
    const int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd wait{fd, POLLOUT, 0};
      int error = 0;
      socklen_t size = sizeof error;
      // A refused connection also wakes poll, so SO_ERROR has to tell success from failure.
      connected = poll(&wait, 1, kRemoteTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                  error == 0;
    }
    close(fd);
  }
  freeaddrinfo(found);
  return connected;
}

// DISPLAY is [host]:number[.screen]; no host (or "unix") is the local
// server's socket, a host its TCP port 6000 + number.
bool XServerReachable(const char* display) {
  const std::string text = display;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = text.substr(0, colon);
  char* end = nullptr;
  const long number = std::strtol(text.c_str() + colon + 1, &end, 10);
  // 59535 is 65535 - 6000, which keeps the port in range. ":0.1" gives 0, while ":" and ":0x" are
  // refused.
  if (end == text.c_str() + colon + 1 || number < 0 || number > 59535 || (*end != '\0' && *end != '.')) return false;
  if (host.empty() || host == "unix") {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    return ConnectUnix(path, false) || ConnectUnix(path, true);
  }
  return ConnectTcp(host, 6000 + static_cast<int>(number));
}

bool WaylandReachable(const char* name) {
  if (name[0] == '/') return ConnectUnix(name, false);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime != nullptr && runtime[0] != '\0' && ConnectUnix(std::string(runtime) + "/" + name, false);
}

}  // namespace

bool DisplayReachable() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // Only the start is compared, so "wayland-egl" still goes on to the probes, as does an unset or
  // empty variable.
  if (platform != nullptr && platform[0] != '\0' && std::strncmp(platform, "xcb", 3) != 0 &&
      std::strncmp(platform, "wayland", 7) != 0)
    return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland != nullptr && wayland[0] != '\0' && WaylandReachable(wayland)) return true;
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0' && XServerReachable(display);
}
