// The core of the multi-path (TOVR) transport. It numbers every transport
// packet with its own 16-bit sequence number behind a 13-byte header, keeps
// it until the decoder acknowledges it, and hands each waiting packet to
// the READY flow with the lowest round-trip time whose window has room.
// Packets unacknowledged for the ACK time-out are queued again and served
// before new ones, through whichever flow is then best. The producer is
// held back while anything waits for the send thread or 499 packets are in
// flight. Up to 32 flows, created and removed by the interface scan.
//
// Locks: the engine mutex guards all tables, counters, filters, the
// metadata copy and the flow slots; a flow's mutex is taken only inside it.
#ifndef TRANSPORT_MPUDP_ENGINE_H
#define TRANSPORT_MPUDP_ENGINE_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/mpudp_flow.h"

constexpr int MPUDP_HEADER_SIZE = 13;
constexpr int MPUDP_SHORT_HEADER_SIZE = 5;
constexpr unsigned char MPUDP_MARK_LONG = 0xF6;
constexpr unsigned char MPUDP_MARK_SHORT = 0xF7;
constexpr int MPUDP_SEQUENCE_LIMIT = 55000;  // numbers 0..54999
constexpr int MPUDP_TABLE_SIZE = 1000;
constexpr int MPUDP_BUFFER_SIZE = 3000;
constexpr int MPUDP_MAX_FLOWS = 32;
constexpr int MPUDP_MAX_INFLIGHT = 499;
constexpr int MPUDP_FILTERS = 5;
constexpr int MPUDP_FILTER_SIZE = 20;
constexpr int MPUDP_METADATA_TYPE = 253;
// The metadata tag of a feedback-mode-2 packet.
constexpr unsigned char MPUDP_FEEDBACK_TAG = 0xAD;

// 13 when byte 3 is 0xF6, else 5; 13 for a null pointer.
int getMPUDPHeaderSize(const void* packet);

// The module's wall-clock readings (gettimeofday): milliseconds as
// seconds x 1000 + microseconds / 1000 in 32-bit arithmetic (it wraps), and
// seconds with millisecond resolution. The engine measures its intervals on
// the monotonic MpudpNowMs instead, which a clock step cannot upset.
unsigned int timeGetTime_unix();
double GetExactTimeSeconds_1();

// One entry of the interface list the scan reads.
struct ScanInterface {
  std::string name;
  uint32_t address = 0;  // network order
  bool hasNetmask = false;
  bool hasBroadcastOrPeer = false;
  bool up = false;
};
// Reads the interface list; false when it cannot be read.
using InterfaceSource = std::function<bool(std::vector<ScanInterface>*)>;

struct MpudpCandidate {
  uint32_t address;
  int feedback;
  char name[MPUDP_IFNAME_SIZE];
};

// The admission rules of the scan over one list: the candidates in list
// order, at most 32.
int ScanCandidates(const std::vector<ScanInterface>& list, const char include[MPUDP_FILTERS][MPUDP_FILTER_SIZE],
                   const char exclude[MPUDP_FILTERS][MPUDP_FILTER_SIZE],
                   const char feedbackFilters[MPUDP_FILTERS][MPUDP_FILTER_SIZE], int antiJamming, int feedbackMode,
                   MpudpCandidate out[MPUDP_MAX_FLOWS]);

class MPUDP_MACHINE {
 public:
  MPUDP_MACHINE();
  virtual ~MPUDP_MACHINE();
  MPUDP_MACHINE(const MPUDP_MACHINE&) = delete;
  MPUDP_MACHINE& operator=(const MPUDP_MACHINE&) = delete;

  virtual void PacketProcessed(int) = 0;
  virtual void PacketProcessed(int payloadLength, int inFlightBytes, int retransmitBytes, int readyBytes);
  virtual int CheckZUNLPackInDB(const void* packet, int len);
  virtual void AddZUNLPackToDB(const void* packet, int len);
  virtual int IncreasePriority(int threadKind);

  int Init(uint32_t address, int port);
  int Start();
  int Stop();
  void setFilter(const char* prefix, int slot);
  void setExcludeFilter(const char* prefix, int slot);
  void setFeedbackFilter(const char* prefix, int slot);
  void setSendTimeout(int ms);
  void setAckTimeout(int ms);
  void setPacketSize(int bytes);
  void setCwnd(int total, int maximum, int minimum);
  void setRateCap(int kbps);
  void setAntiJamming(int on);
  void setFeedbackMode(int mode);

  // The producer's entry: waits while the engine is busy, then accepts.
  int SendPacket(const void* packet, int len);
  int SendPacketES(const void* packet, int len);
  // The staged road: PutPacket copies one packet into the staging buffer
  // behind a 13-byte header area (the next sequence number, not taken; 1;
  // 0xF6) and returns len, or 0 when it does not fit; SendPacket() submits
  // the staged packet as AddPacket(..., 1) does, with the metadata copy
  // rule, and returns AddPacket's result (0 when nothing is staged). The
  // packet stays staged.
  int PutPacket(const void* packet, int len);
  int SendPacket();
  int AddPacket(const void* packet, int len, int limit);
  // The scheduler; the engine mutex is held.
  int SendPacket(void* buffer, int len, int retransmit);
  // Called with the engine mutex held.
  int DeleteDataFromTable(uint16_t sequence);
  int RejectPacket(uint16_t sequence, int len);
  int ReportLatency(int v);
  int GetBytesWaiting();
  int IsEmpty();
  int getReadyTableSize();
  int getPacketTableSize();
  int getRejectedTableSize();
  int getPacketByData(uint16_t sequence);
  int getRejectedByData(const void* buffer);
  int toReady(void* buffer, int len);
  int toRejected(void* buffer, int len, int key);
  int toFree(void* buffer);
  void wake_up();

  // Queries.
  uint16_t Seq_no(int locked);
  int GetMetaPacket(unsigned char* destination);
  int getActiveInterfaces();
  // READY or BUSY feedback flows; the engine mutex is held.
  int GetFeedBackFlows();
  // The peak RTT of the flow in the lowest occupied slot, 0 without a flow.
  int getPeakRTT();
  // The packet-table index with the smallest last send time (ties: the
  // lowest index; 0 for fewer than two entries); the engine mutex is held.
  int getEarliestIdx();
  // Widens low and high (-1: unset) with the KL_RTP time stamps of every
  // ready and in-flight packet, compared by signed difference, so that a
  // range across the 32-bit wrap stays whole.
  void getMinMaxTS(int& low, int& high);
  // The scheduler's choice among the flows that can take a packet: the
  // lowest last RTT (latency, the default), or the most free window room
  // (speed; ties go to the lower RTT).
  void SetPreferLatency();
  void SetPreferSpeed();
  // Flows are added, removed and kept in slot order by the interface scan:
  // these three do nothing.
  void SortFlows() {}
  void AddFlow() {}
  void DeleteFlow() {}
  // Takes and releases the engine mutex; returns 0.
  int GetNetMap();
  int GetMaxTotalCWND();
  int GetFlowCWND(int slot);
  int GetFlowFastStart(int slot);
  int getTimeoutACK();
  int bIfsInited();
  int FreeBufferCount();
  int InFlightCount();
  // The sequence number the next packet or probe gets.
  void SetNextSequence(uint16_t next);
  // Statistics of the flows and their rows, through a callback under the
  // engine mutex (flow pointers are valid only inside it).
  void ForEachFlow(const std::function<void(int slot, MPUDP_flow*)>& visit);

  // What the flows need from the encoder.
  std::atomic<int> networkSendEnabled{1};  // EnableNetworkSend
  std::atomic<int> codecBitrate{0};        // kbit/s currently applied to the codec
  // Where the scan reads the interface list from (the host's by default).
  void SetInterfaceSource(InterfaceSource source);

  // Flow change notice: a flow became READY or released an in-flight
  // entry, so the send thread may find a taker now.
  void NotifyFlowChange(bool engineLocked);

  // Fields the flows and the scan read (under the engine mutex).
  std::mutex mutex;
  std::condition_variable c1, c2, c3, c4;
  std::condition_variable metadataArrived;
  MPUDP_flow* flows[MPUDP_MAX_FLOWS] = {};
  int feedbackMode = 0;
  unsigned char metadata[MPUDP_FLOW_BUFFER];
  int metadataLength = 0;
  int antiJamming = 0;
  int packetSize = 1384;
  int sendTimeout = 1000;
  int ackTimeout = 150;
  int totalCwnd = 75, cwndMax = 75, cwndMin = 5;
  uint32_t destinationAddress = 0;
  int destinationPort = 0;
  std::atomic<int> latencyReport{0};
  int flowIdCounter = 0;
  int interfacesScanned = 0;
  char includeFilters[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {};
  char excludeFilters[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {};
  char feedbackFilters[MPUDP_FILTERS][MPUDP_FILTER_SIZE] = {};

  // Counters of the send thread's passes that found no taker and waited.
  std::atomic<uint64_t> idleWaits{0};

 protected:
  // The tables are open to derived classes: an observer may read them, and
  // tests build fixture tables here.
  struct ReadyEntry {
    int length;
    unsigned char* buffer;
  };
  struct RetransmitEntry {
    unsigned char* buffer;
    int length;
    int key;
  };
  struct PacketEntry {
    int length;
    unsigned char* buffer;
    int64_t lastSend;
    int64_t firstSend;
    int flowId;
  };

  ReadyEntry ready[MPUDP_TABLE_SIZE];
  int readyCount = 0;
  RetransmitEntry retransmit[MPUDP_TABLE_SIZE];
  int retransmitCount = 0;
  PacketEntry packets[MPUDP_TABLE_SIZE];
  int inFlightCount = 0;
  uint16_t sequence = 0;
  int latencyPreference = 1;
  int speedPreference = 0;
  int rateCap = 0;
  int wakeFlag = 0;
  std::atomic<int> flowChanges{0};
  unsigned char staging[MPUDP_FLOW_BUFFER];
  int stagedLength = 0;  // engine header included; 0: nothing staged

  std::atomic<int> scanStop{1}, sendStop{1}, rejectStop{1};
  unsigned char* freeList[MPUDP_TABLE_SIZE];

 private:
  std::thread scanThread, sendThread, rejectThread;
  unsigned char* bufferBlock = nullptr;
  InterfaceSource interfaceSource;

  void threadScanUpdateFlows();
  void threadNetSend();
  void threadUpdateRejects();
  void ScanPass(int64_t* lastReplacement);
  void RemoveFlowUnlocked(std::unique_lock<std::mutex>& lock, int slot, const char* line);
  void CreateFlow(int slot, const MpudpCandidate& candidate);
  void RemoveRetransmit(int index);
  void RemovePacket(int index);
  int EntryPayload(const unsigned char* buffer, int length) const;
  void StoreMetadataIfAny(const void* packet, int len, int result);
  void StoreMetadataLocked(const void* packet, int len, int result);
};

// The engine class the system uses: it observes nothing. A class that
// overrides the observers stops the engine in its own destructor, so that
// no worker calls them while the object is being taken apart.
class MPUDP_MACHINE1 : public MPUDP_MACHINE {
 public:
  ~MPUDP_MACHINE1() override { Stop(); }
  using MPUDP_MACHINE::PacketProcessed;
  void PacketProcessed(int) override {}
};

#endif  // TRANSPORT_MPUDP_ENGINE_H
