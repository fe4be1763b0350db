// The single-path transport: one socket towards the decoder and, with a
// second decoder address and a second usable interface, a second socket
// towards the second decoder. Packets leave as UDP datagrams or as a TCP
// byte stream with a 16-bit little-endian length before each packet. A
// receive thread reads the decoder's feedback (resend requests, monitor
// datagrams) from the first UDP socket. The same file answers the
// encoder's local addresses, its interface count and its hardware address.
//
// Descriptors are -1 when closed, and only -1.
#ifndef TRANSPORT_SINGLE_PATH_SENDER_H
#define TRANSPORT_SINGLE_PATH_SENDER_H

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>

#include "transport/net_layer_services.h"
#include "transport/raw_ethernet_sender.h"


// The sockets: written by the opening and closing (restart thread, while
// the send thread is stopped) and by the TCP reconnection of the send
// thread; read by the send and receive threads.
extern std::atomic<int> IP_Socket;
extern std::atomic<int> IP_Socket2;
// Written by the opening only.
extern sockaddr_in addrDecoder, addrDecoder2, addrHost, addrHost2;
extern int isTCP;
extern int IP_Enable_BPF;
extern BPF_int_info bpf_info, bpf_info2;
// timeGetTime() of the last send call; the pipeline reads it.
extern std::atomic<uint32_t> was_sent_time_out;
extern std::atomic<int> E_RecievePacketsThread_Enabled;
// Sends to the second decoder that failed while both decoders get every
// packet (NetworkMultiplex 0): written by the send thread.
extern std::atomic<int> SecondPathFailedSends;

// Set by encoder control and the menus; read at the opening and by the
// sending routine. NetworkMultiplex: 0 both decoders, 1 alternate, 2 the
// first only.
extern std::atomic<int> NetworkMultiplex;
extern std::atomic<int> IP_PackSize;// bytes, initially 1392
extern std::atomic<int> IP_Mult_TTL;// initially 175
extern std::atomic<int> TargetPort; // the decoder's port

constexpr int SINGLE_PATH_BASE_PORT = 7770;
// The UDP source port of path 0 (path 1 uses the next): SINGLE_PATH_BASE_PORT
// until a bind to it fails. Tests that share the loopback interface with
// other test processes give each process a port of its own.
extern int g_basePort;
// The most packets one resend request may ask for, and the most resent
// packets the feedback may ask for in one second.
constexpr int FEEDBACK_MAX_RESEND_COUNT = 1024;
constexpr int FEEDBACK_RESENDS_PER_SECOND = 8192;
// The longest feedback datagram read; a longer one is dropped whole.
constexpr int FEEDBACK_READ_SIZE = 4096;

// Moves the clock of the TCP reconnection (its interval, its connect
// deadline, its outage report) and of the wait for a decoder that reads
// nothing on by ms from now on; 0 restores it. For tests that need minutes
// of a decoder that stays away.
void SetTcpReconnectClockOffsetForTesting(uint32_t ms);

int IP_E_InitSocket(const char* decoder1, const char* decoder2, int port);
// Opens interface k's socket; its descriptor, or -1 on failure.
int IP_Open_Socket(int k, const char* localAddress, const char* decoderName, int port, sockaddr_in* decoder,
                   sockaddr_in* local, BPF_int_info* raw);
int IP_E_Send_Packet(void* packet, int len);
// The batch form of IP_E_Send_Packet (a SendPacketsRoutine): UDP to the
// first decoder alone leaves with one sendmmsg call per batch; every other
// mode (two decoders, TCP, raw frames) sends packet by packet. Answers the
// packets that left completely before the first that did not.
int IP_E_Send_Packets(void* const* packets, const int* lens, int count);
// One send of one packet on one descriptor by the current mode: len when
// the whole packet (in TCP mode its whole length-prefixed record) left,
// else -1. On the raw path a packet longer than the link takes answers len
// too: it can never leave, so it is dropped (counted in the raw record's
// oversize) rather than offered again.
int xSendTo(int sock, const void* data, unsigned long len, int flags, const sockaddr* to, unsigned int toLen);
// One receive attempt: waits up to timeoutMs for the first socket; the
// byte count (up to 4096) and the sender, 0 when nothing arrived or the
// datagram was longer than 4096 bytes (dropped and counted, never served
// cut).
int IP_E_ReceivePacket(void* buffer, sockaddr_in* from, int timeoutMs);
void IP_E_Close();

// Finds the local addresses: the first and second usable interface that
// is up, each checked and set under the address lock, so that callers on
// several threads never give both paths the same interface.
void IP_GetHostInfo();
// Forgets both local addresses (the opening does, before looking them up).
void IP_ClearLocalAddresses();
const char* GetLocalIPAddr(int which);
int IP_GetNumberOfInterfaces();
int GetMac(char* out, int n);

// The decoder address of a host name or dotted text; a name that does not
// resolve is logged and gives 127.0.0.1.
sockaddr_in ResolveDecoderAddress(const char* name, int port);

// Decoder feedback as the receive thread checks it before handing it to
// the network layer: true when the datagram comes from a decoder address
// and passes the size, count and rate limits (an over-large resend count
// is cut to the limit in place).
bool AcceptFeedback(unsigned char* data, int len, const sockaddr_in& from);

// The processor time the running receive thread has used, in seconds;
// false while none runs.
bool ReceiveThreadCpuSeconds(double* seconds);

// The paths service of the network layer for single-path sending, with
// the IP monitor's relay socket. The multi-path opener is not part of it.
class SinglePathServices : public CNetPaths {
 public:
  int OpenSinglePath(const NetLayerTarget& target) override;
  int OpenMultiPath(const NetLayerTarget& target) override;
  void ClosePaths() override;
  void WakeMultiPath() override {}
  const char* GetLocalIPAddr(int which) override;
  bool OpenMonitor() override;
  int SendToMonitor(const unsigned char* data, int len) override;
  void CloseMonitor() override;

 private:
  std::atomic<int> monitor_{-1};
  sockaddr_in monitorAddress_{};
};

#endif  // TRANSPORT_SINGLE_PATH_SENDER_H
