// An HTTP server on the loopback address that answers up to `connections`
// requests with one body, for the updater's feed.  Every wait is bounded
// (five minutes with no request end it: a program under ThreadSanitizer on
// a busy machine may take over a minute between two checks).
#ifndef TESTS_LOOPBACK_HTTP_SERVER_H
#define TESTS_LOOPBACK_HTTP_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(std::string body, int connections = 1)
      : body_(std::move(body)), connections_(connections) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 4);
    thread_ = std::thread([this] {
      for (int i = 0; i < connections_ && !stop_.load(); ++i)
        if (!ServeOne()) break;
    });
  }
  ~LoopbackHttpServer() {
    stop_.store(true);
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/appcast.xml"; }
  // Requests answered so far, counted before their reply is written: a
  // client that has read its answer finds it counted.
  int Served() const { return served_.load(); }

 private:
  bool ServeOne() {
    // In short steps, so that the destructor need not wait a minute.
    int waited = 0;
    for (;; waited += 100) {
      pollfd waiting = {fd_, POLLIN, 0};
      if (poll(&waiting, 1, 100) == 1) break;
      if (stop_.load() || waited >= 300000) return false;
    }
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd readable = {client, POLLIN, 0};
      if (poll(&readable, 1, 60000) != 1) break;
      const ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                              std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    served_.fetch_add(1);
    size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(client);
    return true;
  }
  std::string body_;
  int connections_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
  std::thread thread_;
};

#endif  // TESTS_LOOPBACK_HTTP_SERVER_H
