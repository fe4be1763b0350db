// One path of the multi-path (TOVR) transport: a UDP socket bound to one
// local interface address, talking to the decoder. A send thread probes
// the path with echo packets until the decoder answers within the ACK
// time-out, then sends the data packets the engine's scheduler hands it one
// at a time. A receive thread reads the decoder's acknowledgements,
// measures round-trip times and releases acknowledged packets in the
// engine. Each flow keeps its own in-flight table, bounded by its
// congestion window, which grows and shrinks by periods of
// acknowledgements and losses.
//
// Lock order: the engine's mutex before a flow's mutex, never the reverse.
#ifndef TRANSPORT_MPUDP_FLOW_H
#define TRANSPORT_MPUDP_FLOW_H

#include <net/if.h>
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

class MPUDP_MACHINE;

enum FLOW_STATE { FLOW_READY = 0, FLOW_DEAD = 1, FLOW_ECHO = 2, FLOW_BUSY = 3 };
// "READY", "DEAD", "ECHO", "BUSY", or "unknown".
const char* FlowStateName(int state);

constexpr int MPUDP_FLOW_BUFFER = 2048;
constexpr int MPUDP_RTT_HISTORY = 2048;
constexpr int MPUDP_INFLIGHT_MAX = 1000;
// The last-RTT value that means "no valid measurement".
constexpr int MPUDP_NO_RTT = 1000000000;
// The longest acknowledgement datagram read.
constexpr int MPUDP_ACK_MAX = 2047;
// Interface names: Linux names of up to 15 characters plus the
// anti-jamming suffix "_A".."_H" and the terminator.
constexpr int MPUDP_IFNAME_SIZE = IFNAMSIZ + 4;
// The decoder's own request to probe again.
constexpr int MPUDP_REECHO_MAX_LENGTH = 5;
// The local port of a flow, and the range of the anti-jamming ports.
constexpr int MPUDP_FLOW_PORT = 7771;
constexpr int MPUDP_JAM_PORT_FIRST = 8888;
constexpr int MPUDP_JAM_PORT_LAST = 32000;

// The transport's millisecond clock: monotonic, counted from boot in 64
// bits, so that the difference of two readings never wraps however long the
// host has been up. Its readings are kept in int64_t.
int64_t MpudpNowMs();
// Adds ms to every later reading of that clock. Only tests set it, to stand
// the clock just before a count of 2^31 ms.
void MpudpSetClockOffsetForTesting(int64_t ms);

struct MpudpInFlight {
  uint16_t sequence;
  int64_t sendTime;  // ms, -1 when unused
};

class MPUDP_flow {
 public:
  MPUDP_flow();
  ~MPUDP_flow();
  MPUDP_flow(const MPUDP_flow&) = delete;
  MPUDP_flow& operator=(const MPUDP_flow&) = delete;

  void InitInterface(uint32_t address, const char* name, MPUDP_MACHINE* owner);
  int Init(uint32_t address, int port);
  int Start();
  int Stop();
  // Offers one packet (engine header included); len when accepted, 0 when
  // the flow is not READY or still holds a packet.
  int send(const void* packet, int len);

  void setState(FLOW_STATE s, int locked);
  int getState(int locked);
  void setSendTimeout(int ms, int locked);
  void setAckTimeout(int ms, int locked);
  void setPacketSize(int bytes, int locked);
  int getSendTimeout(int locked);
  int getAckTimeout(int locked);
  int getPacketSize(int locked);
  int getRTT(int locked);
  int GetAckTableSize(int locked);

  void InitEchoTable(int mode, int locked);
  void AddAckToTable(uint16_t sequence, int64_t sendTime, int locked);
  int DeleteAckFromTable(uint16_t sequence, int locked);
  void CleanAckTable(int locked);
  void DeleteLastEcho(int locked);
  void setRTT(int rtt, int locked);
  int GetAdjustedMaxCWND();
  void UpdateDynamicCWND(int loss, int locked);
  int getBitrate();
  int IsEAGAIN() const;

  uint32_t InterfaceIP() const { return interfaceAddress; }
  const char* InterfaceName() const { return interfaceName; }
  std::mutex& GetMutex() { return mutex; }
  int DeleteDataFromTable(uint16_t sequence);
  int RejectPacket(void*, int, int) { return 0; }
  // The local port the socket is bound to (0 before the first Start).
  int LocalPort() const { return localPort; }

  // Fields read and written by the engine, its scheduler and the scan
  // under this flow's mutex unless stated.
  MPUDP_MACHINE* engine = nullptr;
  std::mutex mutex;
  std::condition_variable sendCondition;
  std::condition_variable ackCondition;

  unsigned char packet[MPUDP_FLOW_BUFFER];
  int rttHistory[MPUDP_RTT_HISTORY];
  int rttIndex = 0;
  int packetLength = 0;
  int packetPending = 0;
  int reEcho = 0;

  double bitrate = 0;
  double bytesAtLastRate = 0;
  int64_t lastRateTime = 0;

  uint32_t interfaceAddress = 0;  // network order
  int localPort = 0;
  int64_t creationTime = 0;
  uint32_t destinationAddress = 0;  // network order
  int destinationPort = 0;          // host order
  char interfaceName[MPUDP_IFNAME_SIZE] = {};

  int packetSize = 1384;
  int sendTimeout = 1000;
  int ackTimeout = 150;

  std::atomic<int> state{FLOW_DEAD};
  std::atomic<int> sendStop{1};
  std::thread sendThread;
  std::atomic<int> recvStop{1};
  std::thread recvThread;

  MpudpInFlight inFlight[MPUDP_INFLIGHT_MAX];
  int inFlightCount = 0;
  int feedback = 0;
  std::atomic<int> socketFd{-1};

  int lastRTT = MPUDP_NO_RTT;
  int peakRTT = 0;
  std::atomic<double> totalBytes{0};

  // Read without the flow's lock by the window share of other flows.
  std::atomic<int> cwnd{5};
  int cwndMax = 75;
  int cwndMin = 5;
  int periodLosses = 0;
  int periodAcks = 0;
  int periodRttSum = 0;
  int avgRTT = 0;
  std::atomic<int> fastStart{1};
  // Counted for the flow's whole life: 32 bits last only days at a full
  // link's packet rate.
  int64_t totalLosses = 0;
  int64_t packetsSent = 0;
  int flowId = 0;

  // Acknowledgement datagrams dropped because they came from another
  // address or port, or were too short to hold a sequence number.
  std::atomic<int> foreignAcks{0};
  std::atomic<int> shortAcks{0};

 private:
  int lastErrno = 0;
  int OpenSocket();
  void threadLoop();
  void threadRecvLoop();
  void HandleAck(const unsigned char* data, int len);
  void InsertInFlight(uint16_t sequence, int64_t now);
  void RemoveInFlight(int index);
  void EmptyInFlight();
  int ProbeLength(unsigned char* out);
  bool WaitForMetadata();
  int SendDatagram(const unsigned char* data, int len);
  void MarkDead(const char* what, int error, int len, int64_t since);
};

#endif  // TRANSPORT_MPUDP_FLOW_H
