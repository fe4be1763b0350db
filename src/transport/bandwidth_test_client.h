// The bandwidth test: a paced stream of UDP test datagrams to the decoder's
// test server, then a getBitrate request whose reply says how many kbit/s
// arrived. Passes aim at twice the previous result, up to a maximum; the
// average of the successful passes is the negotiated bitrate.
#ifndef TRANSPORT_BANDWIDTH_TEST_CLIENT_H
#define TRANSPORT_BANDWIDTH_TEST_CLIENT_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Negotiation state shared with the user interface and encoder control.
extern std::atomic<int> ABN_STOP;       // 1 accept, 2 cancel, 3 next pass
extern std::atomic<int> ABN_TIME_LEFT;  // s
extern std::atomic<uint32_t> abn_start_time;   // on BandwidthClockMs
extern std::atomic<uint32_t> abn_finish_time;  // on BandwidthClockMs

constexpr int kBandwidthClientPort = 2059;
constexpr int kBandwidthServerPort = 2060;
constexpr int kBandwidthReplyMax = 2047;

// The test's millisecond clock: the monotonic GetTime32 count read as
// unsigned, so differences of its readings are right across its wrap at
// 2^32 (tests move it there with SetTime32OffsetForTesting).
uint32_t BandwidthClockMs();

// The exact bytes of the getBitrate request.
std::string BandwidthRequestText();
// The largest rate a reply may report: far above any path the test measures,
// and low enough that the next pass's target (twice the rate) and the
// averaged result stay well within an int.
constexpr int kBandwidthReplyMaxKbps = 10000000;
// The "kbps" of a reply's "reply" element; -1 when the text is no XML reply,
// has no such attribute, or reports more than kBandwidthReplyMaxKbps.
int ParseBandwidthReply(const char* text);
// Fills one test datagram: 0, the pass start time little-endian, filler.
void BuildBandwidthTestPacket(uint8_t* packet, size_t length, uint32_t startTime);

class CBandWidth_client {
 public:
  CBandWidth_client() = default;
  // Cancels a test still running on the client and waits for its thread:
  // a cancelled caller returns at once, and the test thread must neither
  // touch a freed client nor go on sending.
  ~CBandWidth_client();
  CBandWidth_client(const CBandWidth_client&) = delete;
  CBandWidth_client& operator=(const CBandWidth_client&) = delete;

  void Init_Client();
  void Cancel();
  // One pass: the server's kbit/s, or -1.
  int sendStream(int targetKbps, int packetLength, int passMs);
  int getBitrate(int targetKbps, int packetLength, int passMs) { return sendStream(targetKbps, packetLength, passMs); }

  bool done();
  // Stores the result, marks the test done and wakes the waiters.
  void Finish(int result);
  // Waits until done and returns the result.
  int WaitResult();
  // Runs the test body on the client's own thread (after the previous one
  // has ended).
  void StartTest(std::function<void()> body);

  uint32_t serverAddress = 0;  // network byte order
  // Ports of the exchange; tests may move them.
  int localPort = kBandwidthClientPort;
  int serverPort = kBandwidthServerPort;

 private:
  std::mutex lock_;
  std::condition_variable condition_;
  int done_ = 0;
  int cancelled_ = 0;
  int result_ = -1;
  std::thread worker_;
};

// The whole test (see the header comment); -1 on failure, 0 when stopped
// before any pass succeeded. The sixth argument is not used.
int getBitrateFull(const char* host, int maxKbps, int passes, int packetLength, int passMs, int totalMs,
                   float factor, int warmupMs, void* client);
int getBitrate(const char* host, int maxKbps, int packetLength, int totalMs, int passMs, int warmupMs,
               void* client);
// Updates ABN_TIME_LEFT; 1 when less than a second is left (or the clock
// has passed the finish time) or ABN_STOP is set.
int Bclient_check_update();
// The milliseconds from now to finish on the 32-bit clock, negative once
// finish has passed: right across the clock's wrap for spans below 2^31 ms.
int32_t AbnTimeLeftMs(uint32_t finish, uint32_t now);

// A negotiation pass lasts at most a day.
constexpr int kMaxAbnTimeSeconds = 86400;
// "ABN_TIME", the seconds of a test pass, within 1..kMaxAbnTimeSeconds (the
// panel and the dialog store any number); a cut value is logged.
int AbnTimeSeconds();

// A background check that the test server answers: while pinging, every
// few seconds it sends the getBitrate request ten times and waits up to
// 5 s for a reply from the server's address and port; three missed rounds
// in a row (counted down from the last answer) clear the connected flag.
// The check runs on the tester's own thread, which its destructor stops
// and joins.
class CBandWidth_tester {
 public:
  CBandWidth_tester() = default;
  ~CBandWidth_tester();
  CBandWidth_tester(const CBandWidth_tester&) = delete;
  CBandWidth_tester& operator=(const CBandWidth_tester&) = delete;

  // Clears the flags and starts the check (once).
  void Execute();
  void StartPinging() { pinging_ = 1; }
  void StopPinging() { pinging_ = 0; }
  int isConnected() const { return connected_.load(); }
  // Rounds of requests finished so far (answered or not).
  int rounds() const { return rounds_.load(); }

  std::atomic<uint32_t> serverAddress{0};  // network byte order
  int serverPort = kBandwidthServerPort;

 private:
  // Closes the old socket and opens a new one, retrying every 2 s; false
  // when stopped meanwhile.
  bool createUDPConnection();
  void func();
  // Waits up to ms, or until stopped; false when stopped.
  bool Pause(int ms);

  int socket_ = -1;
  std::atomic<int> connected_{0};
  std::atomic<int> pinging_{0};
  std::atomic<int> rounds_{0};
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread thread_;
};

// An address holder: a host name or dotted address resolved, or an address.
class CBandWidth_dummy {
 public:
  void Init(const char* host);
  void Init(unsigned address) { address_ = address; }
  unsigned getIP() const { return address_; }

 private:
  unsigned address_ = 0;
};

// Called before every pass to refresh the negotiation window: a call up
// into the shell, which the program's assembly connects.
void SetABNWindowUpdater(void (*update)());

#endif  // TRANSPORT_BANDWIDTH_TEST_CLIENT_H
