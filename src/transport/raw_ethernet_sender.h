// The raw Ethernet path of the single-path sender: complete frames with
// hand-built IPv4 and UDP headers, sent on one interface and addressed to
// the hardware address of the next hop (the interface's router, or the
// decoder itself when it is on the link). On an interface without an
// Ethernet header (a tunnel, a tun device) the frames start with the IPv4
// header.
//
// Sending raw frames needs CAP_NET_RAW. An encoder that holds it opens a
// packet socket of its own. One that does not starts the raw socket helper
// (tools/raw_socket_helper), which holds the capability, keeps the socket
// to itself and sends for the encoder the frames it writes to the helper's
// channel, as long as they are UDP frames from the interface's own
// addresses. Without either the sender falls back to UDP sockets.
//
// A path stays open when its record closes: the next opening on the same
// interface reuses it instead of opening (or starting a helper) again.
#ifndef TRANSPORT_RAW_ETHERNET_SENDER_H
#define TRANSPORT_RAW_ETHERNET_SENDER_H

#include <net/if.h>
#include <netinet/in.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "transport/failure_report.h"

constexpr int RAW_SOURCE_PORT = 49328;
constexpr int RAW_ETHERNET_HEADER = 14;
constexpr int RAW_IP_UDP_HEADERS = 28;
constexpr int RAW_TTL = 255;

// The open raw paths: the descriptor of each (a packet socket of this
// process, or the channel to a helper that sends for it), -1 for an empty
// slot. Guarded inside the sender; read them only in tests.
constexpr int RAW_PATH_SLOTS = 16;
extern int TRANSLATE_BPF[RAW_PATH_SLOTS];
// 1 when the interface of the last opened path has an Ethernet header, 0
// when its frames start with the IPv4 header. Each record keeps its own
// (protocolEthernet), which its frames follow.
extern int PROTOCOL_ETHERNET;

// The raw state of one interface. Descriptors are -1 when closed.
struct BPF_int_info {
  int descriptor = -1;
  int slot = -1;              // the TRANSLATE_BPF entry holding descriptor, -1 when none
  int throughHelper = 0;      // 1: descriptor is a helper's channel, which answers every frame
  int protocolEthernet = 1;   // 0: frames start with the IPv4 header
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
  // When a helper that ended was last replaced (timeGetTime), 0 never: at
  // most one start a second. The send thread's own.
  uint32_t helperStartedAt = 0;
};

// Opens the raw path of the interface that carries localAddress towards
// decoder (network order): the descriptor, or -1 (with a log line saying
// why) when the path cannot be opened.
int BFP_wopen(const char* localAddress, uint32_t decoder, BPF_int_info* record);
// Clears the record. Its path stays open for the next opening on the same
// interface; a descriptor that is no stored path is closed. Returns 0.
int BFP_close(BPF_int_info* record);
// Closes the stored paths that no open record uses (their helpers end) and
// answers how many there were.
int RawPathsCloseStored();

// Builds one frame of payload n bytes into frame (room for n + 42 bytes)
// and returns its length. The record's counter gives the identification
// and then rises by one. The frame always has its Ethernet header; a path
// without one sends it from RAW_ETHERNET_HEADER on.
int BuildEthernetUdpFrame(BPF_int_info* record, uint32_t source, uint32_t destination, int destinationPort,
                          const unsigned char* payload, int n, unsigned char* frame);
// Sends one payload as a frame. n when it went out, and n too when it can
// never go out because it exceeds the interface's MTU (it is dropped,
// counted in oversize and logged, never cut); -1 with errno when the write
// failed, so that the caller can offer it again. Both are logged at most
// once a second, with their count. A helper that ended (or stopped
// answering) is replaced by a new one, at most once a second, and the
// frame goes to the new one.
int Ethernet_udp_send(BPF_int_info* record, const sockaddr_in* local, const sockaddr_in* decoder,
                      const unsigned char* payload, int n);

// The Internet checksum of n bytes (16-bit big-endian words, a last odd
// byte as the high byte), already complemented.
uint16_t in_cksum(const unsigned char* data, int n, uint32_t initial = 0);

// Parses " %x:%x:%x:%x:%x:%x" into six bytes: out, or null when fewer than
// six fields parse or a field is no byte.
unsigned char* ether_A2N(const char* text, unsigned char* out);

// Descriptor passing over a Unix stream socket: any text, a zero byte and
// a status byte; status 0 carries one descriptor (SCM_RIGHTS), another
// status is an error number. send_fd returns 0 when sent, else -1;
// recv_fd returns the descriptor, or -1 (errno set) on an error status, a
// protocol error (EPROTO) or a closed connection (ECONNRESET).
int send_fd(int sock, int fd);
int recv_fd(int sock, int (*userfunc)(int, const void*, int));
int discardfunc(int, const void*, int n);

// ---- the privileged side: the packet socket and the helper's rules ----

// Whether the named interface's frames carry an Ethernet header: 1, 0 for
// any other link (frames from the IPv4 header on), -1 with errno when the
// interface is unknown.
int RawInterfaceLink(const char* interfaceName);

// Opens the send-only packet socket of an interface: protocol 0 (the
// kernel delivers it nothing), bound to the interface, a filter that drops
// every frame locked on it; raw frames when ethernet is 1, frames from the
// IPv4 header otherwise. The descriptor, or -1 with errno.
int OpenRawLinkSocket(int interfaceIndex, int ethernet);
// Sends one frame (from the IPv4 header when ethernet is 0) on such a
// socket: 0, or the error number.
int SendRawLinkFrame(int fd, int interfaceIndex, int ethernet, const unsigned char* frame, size_t length);

// What the helper knows of its interface, read again while it runs.
constexpr int RAW_MAX_ADDRESSES = 16;
struct RawLinkState {
  int ethernet = 1;
  unsigned char hardware[6] = {};
  int mtu = 0;
  int addressCount = 0;
  uint32_t addresses[RAW_MAX_ADDRESSES] = {};  // the interface's IPv4 addresses, network order
};
// Reads the named interface's link kind, hardware address, MTU and IPv4
// addresses. False (errno set) when the interface is unknown.
bool RawReadLinkState(const char* interfaceName, RawLinkState* state);

// The helper's rule on a frame it is asked to send (from the IPv4 header
// on when the link has no Ethernet header): 0 when it is one whole IPv4
// datagram of UDP with header length 5, a valid header checksum, consistent
// IPv4 and UDP lengths, the source port RAW_SOURCE_PORT, a source address
// of the interface's own and (with an Ethernet header) the interface's own
// source hardware address and EtherType IPv4; EMSGSIZE when the IPv4
// packet exceeds the MTU; EPERM otherwise.
int RawFrameVerdict(const unsigned char* frame, size_t length, const RawLinkState& state);

// The helper's user ids (it holds its privilege as a file capability, or
// as root): the real and effective (and saved) user id become the real
// user id for good; only the effective user id becomes the real user id;
// or the effective user id becomes 0. 0 on success, else the error number.
int MoreSecPermanentlySetNonPrivilegedEUID();
int MoreSecTemporarilySetNonPrivilegedEUID();
int MoreSecSetPrivilegedEUID();

// ---- the helper ----

// The helper program that sends frames for an encoder without
// CAP_NET_RAW (tools/raw_socket_helper.cpp): its file name next to the
// encoder's binary.
constexpr const char* RAW_HELPER_NAME = "raw_socket_helper";

// The helper's channel is its standard input, a Unix SOCK_SEQPACKET
// socket. Its first message says whether the path opened: status (0, or
// the error number why not), link (1 Ethernet header, 0 IPv4 header
// first), MTU (32-bit little-endian). Then every message of the encoder is
// one frame, and the helper answers each with one byte: 0 when it was
// sent, else the error number (EPERM for a frame the rule refuses,
// EMSGSIZE for one longer than the link takes).
constexpr int RAW_HELPER_HELLO_SIZE = 6;
void PutRawHelperHello(unsigned char* out, int status, int ethernet, int mtu);

// Whether name can be an interface name the helper accepts: 1 to 15
// characters, letters, digits, '.', '_' and '-' only, and not "." or "..".
bool RawInterfaceNameValid(const char* name);

// The helper to use: the configured path ("KLV_RAW_HELPER") when it is
// not empty, else RAW_HELPER_NAME in the folder of selfExecutable when an
// executable file is there; empty when there is none.
std::string FindRawHelper(const char* configured, const std::string& selfExecutable);

// A helper started for one interface.
struct RawHelperPath {
  int channel = -1;
  pid_t pid = 0;
  int ethernet = 1;
  int mtu = 0;
};
// Starts the helper program (its path) for the named interface: the
// channel, with the helper's answer in *path, or -1 with errno set (the
// helper's error status, EINVAL for a name it would refuse, ECONNRESET
// when it could not be started, EPROTO when it broke the protocol).
int OpenRawThroughHelper(const char* helperPath, const char* interfaceName, RawHelperPath* path);
// Closes a helper's channel and waits for the helper to end (ending it
// when it does not within a second).
void CloseRawHelper(RawHelperPath* path);

#endif  // TRANSPORT_RAW_ETHERNET_SENDER_H
