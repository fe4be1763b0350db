// The decoder's side of the multi-path transport on loopback, written from
// the wire formats: it answers echo probes and data packets with
// acknowledgements, removes duplicates by engine sequence number and keeps
// the transport packets in arrival order. It can drop chosen first and
// second copies, stop acknowledging data, or answer from another port.
#ifndef TESTS_TRANSPORT_MULTIPATH_PEER_H
#define TESTS_TRANSPORT_MULTIPATH_PEER_H

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/little_endian.h"

// A loopback address of this test process's own (127.a.b.host), so that
// test processes running side by side never share a flow's fixed port.
inline uint32_t TestLoopback(int host) {
  const unsigned pid = static_cast<unsigned>(getpid());
  const unsigned a = 20 + pid % 200, b = (pid / 200) % 250 + 1;
  return htonl((127u << 24) | (a << 16) | (b << 8) | static_cast<unsigned>(host));
}

struct PeerDatagram {
  std::vector<unsigned char> bytes;
  uint32_t fromAddress;  // network order
  int fromPort;
};

class MultiPathPeer {
 public:
  // Bound to address (network order) and a free port.
  explicit MultiPathPeer(uint32_t address) {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = address;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    address_ = address;
    thread_ = std::thread([this] { Loop(); });
  }
  ~MultiPathPeer() {
    stop_ = 1;
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }
  uint32_t address() const { return address_; }

  std::atomic<int> ackProbes{1};
  std::atomic<int> ackData{1};
  // When set, every acknowledgement goes to this address and port instead
  // of back to the sender, as a decoder that answers over one feedback
  // path only.
  std::atomic<uint32_t> answerAddress{0};
  std::atomic<int> answerPort{0};
  // Copies (1 = first, 2 = second) of a sequence number that are dropped
  // unanswered, as a lossy path would.
  std::function<bool(int sequence, int copy, uint32_t fromAddress)> drop;

  // What arrived, under lock().
  std::mutex& lock() { return lock_; }
  std::vector<PeerDatagram> probes;
  std::vector<PeerDatagram> data;                  // every data copy that was not dropped
  std::vector<std::vector<unsigned char>> stream;  // transport packets, duplicates removed
  std::map<int, std::vector<std::vector<unsigned char>>> copiesOf;  // every copy by sequence, dropped ones too
  int duplicates = 0;

  size_t StreamSize() {
    std::lock_guard<std::mutex> hold(lock_);
    return stream.size();
  }
  size_t ProbeCount() {
    std::lock_guard<std::mutex> hold(lock_);
    return probes.size();
  }

  // Sends an acknowledgement datagram as the decoder would.
  void Ack(uint32_t toAddress, int toPort, int sequence, const std::vector<int>& more = {}, int length = -1) {
    std::vector<unsigned char> ack(9 + 2 * more.size(), 0);
    PutLE_WORD(ack.data(), sequence);
    ack[8] = static_cast<unsigned char>(more.size());
    for (size_t i = 0; i < more.size(); i++) PutLE_WORD(ack.data() + 9 + 2 * i, more[i]);
    if (length >= 0) ack.resize(static_cast<size_t>(length));
    SendTo(toAddress, toPort, ack);
  }
  void SendTo(uint32_t toAddress, int toPort, const std::vector<unsigned char>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = toAddress;
    to.sin_port = htons(static_cast<uint16_t>(toPort));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }

 private:
  void Loop() {
    std::vector<unsigned char> buffer(4096);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      sockaddr_in from{};
      socklen_t size = sizeof from;
      const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 5) continue;
      PeerDatagram d{std::vector<unsigned char>(buffer.begin(), buffer.begin() + n), from.sin_addr.s_addr,
                     ntohs(from.sin_port)};
      const int sequence = GetLE_WORD(d.bytes.data());
      const bool longForm = d.bytes[3] == 0xF6;
      const int header = longForm ? 13 : 5;
      // A probe carries the flow id in byte 4 and no acceptance time.
      const bool probe = longForm && n >= 13 && GetLE_INT(d.bytes.data() + 5) == 0 && GetLE_INT(d.bytes.data() + 9) == 0;
      bool answer;
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (probe) {
          probes.push_back(d);
          answer = ackProbes != 0;
        } else {
          auto& copies = copiesOf[sequence];
          copies.push_back(d.bytes);
          const int copy = static_cast<int>(copies.size());
          if (drop && drop(sequence, copy, d.fromAddress)) continue;
          data.push_back(d);
          if (seen_.insert(sequence).second)
            stream.emplace_back(d.bytes.begin() + header, d.bytes.end());
          else
            duplicates++;
          answer = ackData != 0;
        }
      }
      if (answer) {
        if (answerAddress)
          Ack(answerAddress, answerPort, sequence);
        else
          Ack(d.fromAddress, d.fromPort, sequence);
      }
    }
  }

  int fd_ = -1;
  int port_ = 0;
  uint32_t address_ = 0;
  std::atomic<int> stop_{0};
  std::thread thread_;
  std::mutex lock_;
  std::set<int> seen_;
};

#endif  // TESTS_TRANSPORT_MULTIPATH_PEER_H
