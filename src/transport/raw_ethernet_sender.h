// The raw Ethernet path of the single-path sender: complete Ethernet frames
// with hand-built IPv4 and UDP headers, written to a packet socket bound to
// one interface and addressed to the hardware address of the next hop
// (the interface's router, or the decoder itself when it is on the link).
// Opening a packet socket needs CAP_NET_RAW; without it a helper that has
// the capability may pass the descriptor over a Unix socket, and without
// that the sender falls back to UDP sockets.
#ifndef TRANSPORT_RAW_ETHERNET_SENDER_H
#define TRANSPORT_RAW_ETHERNET_SENDER_H

#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "transport/failure_report.h"

constexpr int RAW_SOURCE_PORT = 49328;
constexpr int RAW_ETHERNET_HEADER = 14;
constexpr int RAW_IP_UDP_HEADERS = 28;
constexpr int RAW_TTL = 255;

// The raw Ethernet state of one interface. Descriptors are -1 when closed.
struct BPF_int_info {
  int descriptor = -1;
  int interfaceIndex = 0;
  char interfaceName[IFNAMSIZ] = {};
  uint32_t localAddress = 0;  // network order
  uint32_t nextHop = 0;       // network order
  unsigned char localHardware[6] = {};
  unsigned char nextHopHardware[6] = {};
  int mtu = 1500;
  uint16_t frameCounter = 0;  // the IPv4 identification of the next frame
  // Frames refused because they would exceed the interface's MTU.
  std::atomic<int> oversize{0};
  // The once-a-second reports of refused frames and of failed writes: a
  // link that keeps refusing must not become a flood of log lines. The
  // send thread's own.
  FailureReport oversizeReport;
  FailureReport failureReport;
};

// Opens the raw path of the interface that carries localAddress towards
// decoder (network order): the descriptor, or -1 (with a log line saying
// why) when the path cannot be opened.
int BFP_wopen(const char* localAddress, uint32_t decoder, BPF_int_info* record);
// Closes the record's descriptor and clears it. Returns 0.
int BFP_close(BPF_int_info* record);

// Builds one frame of payload n bytes into frame (room for n + 42 bytes)
// and returns its length. The record's counter gives the identification
// and then rises by one.
int BuildEthernetUdpFrame(BPF_int_info* record, uint32_t source, uint32_t destination, int destinationPort,
                          const unsigned char* payload, int n, unsigned char* frame);
// Sends one payload as a frame: n when it went out; -1 when it would
// exceed the interface's MTU (counted in oversize, never cut) or the write
// failed. Both are logged at most once a second, with their count.
int Ethernet_udp_send(BPF_int_info* record, const sockaddr_in* local, const sockaddr_in* decoder,
                      const unsigned char* payload, int n);

// The Internet checksum of n bytes (16-bit big-endian words, a last odd
// byte as the high byte), already complemented.
uint16_t in_cksum(const unsigned char* data, int n, uint32_t initial = 0);

// Descriptor passing over a Unix stream socket: any text, a zero byte and
// a status byte; status 0 carries one descriptor (SCM_RIGHTS), another
// status is an error number. send_fd returns 0 when sent, else -1;
// recv_fd returns the descriptor, or -1 (errno set) on an error status, a
// protocol error (EPROTO) or a closed connection (ECONNRESET).
int send_fd(int sock, int fd);
int recv_fd(int sock, int (*userfunc)(int, const void*, int));
int discardfunc(int, const void*, int n);

// The helper program that opens packet sockets for an encoder without
// CAP_NET_RAW (tools/raw_socket_helper.cpp): its file name next to the
// encoder's binary.
constexpr const char* RAW_HELPER_NAME = "raw_socket_helper";

// Whether name can be an interface name the helper accepts: 1 to 15
// characters, letters, digits, '.', '_' and '-' only, and not "." or "..".
bool RawInterfaceNameValid(const char* name);

// The helper to use: the configured path ("KLV_RAW_HELPER") when it is
// not empty, else RAW_HELPER_NAME in the folder of selfExecutable when an
// executable file is there; empty when there is none.
std::string FindRawHelper(const char* configured, const std::string& selfExecutable);

// Opens a packet socket bound to the named interface through the helper
// program (its path), which must hold CAP_NET_RAW: the descriptor, or -1
// with errno set (the helper's error status, EINVAL for a name it would
// refuse, EPROTO when it broke the protocol).
int OpenRawThroughHelper(const char* helperPath, const char* interfaceName);

#endif  // TRANSPORT_RAW_ETHERNET_SENDER_H
