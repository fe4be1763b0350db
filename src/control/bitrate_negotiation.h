// Bitrate negotiation ("ABN"): the run that measures what the path to the
// decoder carries before a stream starts and leaves a target bitrate, a
// decoder buffer and, in multi-path mode, the engine's window settings in
// the settings store. Type 1 is the network test; in single-path UDP mode
// (outside "WWAN") a paced bandwidth test against the decoder's address;
// otherwise the pass run, which streams the real encoder output pass after
// pass under the latency profiles of "oneclick.xml".
//
// Threads: a run has a thread of its own (StartABN, TestABN_Stream). The
// run-state words are atomics shared with the shell's window, the web
// panel and the send thread; their transitions are made under vstack.
#ifndef CONTROL_BITRATE_NEGOTIATION_H
#define CONTROL_BITRATE_NEGOTIATION_H

#include <atomic>
#include <cstdint>
#include <string>

// Run state beside ABN_STATUS (pipeline), ABN_STOP and ABN_TIME_LEFT
// (transport), ABN_BITRATE and ABN_VBR (transport), ABN_IN_POROGRESS and
// ABN_WAS_TESTED (encoder restart).
extern std::atomic<int> ABN_MAX_DELAY;     // ms, -1 without a profile
extern std::atomic<int> ABN_MIN_BITRATE;   // kbit/s, -1 without a profile
extern std::atomic<int> ABN_PASS_TOTAL;    // -1 when unknown
extern std::atomic<int> ABN_PASS_CURRENT;

// The least bitrate a negotiation leaves (kbit/s): a result below it is
// raised to it, and a maximum below it leaves nothing to measure.
constexpr int kAbnMinKbps = 64;

// What a run does to the rest of the encoder, and its clock. The default
// drives the real encoder (restart, capture, network layer, window); tests
// install a host of their own, whose clock and sleep may run a
// several-minute run in moments.
class NegotiationHost {
 public:
  virtual ~NegotiationHost() = default;
  // The millisecond clock the passes are timed by (timeGetTime) and the
  // sleep between samples; a sleep may last longer than asked.
  virtual uint32_t NowMs();
  virtual void Sleep(int ms);
  // Waits for the next system tick.
  virtual void WaitTick();
  // The latency-profile file (GetPatOSX("oneclick", "xml")).
  virtual std::string ProfilePath();
  // StopStreamCommand = 0, EnableNetworkSend = 0, Net_Layer_Close.
  virtual void StopStream();
  // StopStream_Internal(0), at the end of the network test.
  virtual void StopStreamInternal();
  // EnableEncoding = 0 under vstack; whether it is set.
  virtual void PauseEncoding();
  virtual bool EncodingEnabled();
  // CloseVideoEncodingBuffers and CloseCodec under critvidio.
  virtual void CloseEncoder();
  // GetInputSignal and UpdateVideoRes under critvidio.
  virtual void RefreshInput();
  // downconvert = sdOnly, downconvert_active from it and the input, the
  // setting "downconvert", UpdateVideoRes (under critvidio).
  virtual void ApplyDownconvert(int sdOnly);
  virtual bool IsHDTV();
  virtual bool DownconvertActive();
  // IntRestartVideoEncoder(1) and a key frame (the DV buffer fix-up).
  virtual void RestartEncoder();
  // RestartVideoEncoder(1) with EnableEncoding 0, EnableNetworkSend 1 and
  // the audio/video menu rebuilt (the network test's repetitions).
  virtual void RestartForRepetition();
  // UpdateVideoRes under critvidio.
  virtual void UpdateVideoRes();
  virtual float StatBitrate();     // codecStatBitrate
  virtual int EstimatedLatency();  // the multi-path engine's, ms
  virtual void UpdateWindow();     // UpdateABNWindow
  virtual void SetUpNetworkMenu();
  virtual void StopCapture();
  // getBitrateFull(host, maxKbps, passes, 1024, passMs, totalMs, 1.0, 0, no client).
  virtual int BandwidthTest(const char* host, int maxKbps, int passes, int passMs, int totalMs);
  virtual void SelectVisualSettings(int delay, int motion, int bitrate, float vbr);
};

// Null installs the default.
void SetNegotiationHost(NegotiationHost* host);
NegotiationHost& NegotiationHostOf();

// Starts a run of the type on its own thread, unless a restart is pending
// or a run is active (each refused with its log line): 1 started, 0 refused.
int StartABN(int type);
// The same guards, then a run that on success chooses the visual settings
// and schedules the stream start.
int TestABN_Stream(int type);
int StartABN_Thread(int type);
// The run itself on the calling thread: 1 completed, 0 cancelled, failed or
// refused.
int ABN_THREAD(int type);
// In single-path mode: clears a finished bandwidth test's state, or opens
// the negotiation window.
void TestABN();
// A single-path bandwidth test of four passes of "ABN_TIME" seconds each:
// the result, raised to 64 and limited to "MaxBitrate", into ABNbitrateUDP,
// then hABNdone is signalled. Returns 0.
extern std::atomic<int> ABNbitrateUDP;
void* ABNDoneEvent();  // hABNdone, made at the first call
int ABN_THREAD_UDP(void*);

// Waits until the run's thread (if any) has ended.
void WaitABNThread();
// Cancels a run in progress as the window's cancel does (ABN_STOP 2: the
// settings from before the run are put back, no half-measured rate is
// kept) and waits until its thread has ended.
void CancelABNThread();

// The network test (type 1): 1 on success, 0 on failure or cancel.
int NetworkTest();

// The first latency profile of a run type (0: none).
int ABNFirstProfile(int type);
// "JITTER_RTT_X" and "JITTER2_PERCENT" of a profile whose file leaves them -1.
void ABNProfileDefaults(int profile, int* rttx, int* jitter2);
// Entries of the moving windows for an "ABN_AVG".
int ABNWindowLength(int abnAvg);

#endif  // CONTROL_BITRATE_NEGOTIATION_H
