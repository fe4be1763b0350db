// A web panel client for the tests: one request over TCP on loopback, the
// reply read until the server closes (each wait bounded at 60 s).
#ifndef TESTS_APP_PANEL_CLIENT_H
#define TESTS_APP_PANEL_CLIENT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

// A connected socket to the panel on loopback, or -1.
inline int PanelConnect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends the request (none when empty) and returns the whole reply, or
// "<no connection>".
inline std::string PanelExchange(int port, const std::string& request) {
  int fd = PanelConnect(port);
  if (fd < 0) return "<no connection>";
  if (!request.empty()) send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply;
  char buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

#endif  // TESTS_APP_PANEL_CLIENT_H
