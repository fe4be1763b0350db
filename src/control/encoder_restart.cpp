/*
 * Tears the encoder down and brings it up again from the settings store, and carries the start,
 * stop and restart commands around that. A restart claims InRestart, stops encoding and capture,
 * closes the codec and, for a non-zero kind, the network layer. It then sets up codec, rates,
 * audio, network and capture in that order before encoding may run again. Commands such as
 * StartEncoder only raise an atomic request word. Small adapter objects give the network layer and
 * the capture paths access to the encoder's globals, and device samples pass through a
 * time-ordered queue on their way to the common sink.
 */
#include "control/encoder_restart.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/log.h"
#include "base/settings.h"
#include "base/system_layer.h"
#include "base/system_tick.h"
#include "control/bitrate_negotiation.h"
#include "control/control_settings.h"
#include "control/control_shell.h"
#include "control/encoder_options.h"
#include "control/encoder_settings.h"
#include "control/fec_setup.h"
#include "control/model_setup.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "control/stream_metadata.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/av_packet_queue.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_delivery.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/sequence_grabber.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"
#include "transport/transport_settings.h"

// Holds a code rather than a flag: the capture paths store their reason here, and 0 means that
// nothing is pending.
std::atomic<int> Encoder_Need_Restart{0};
std::atomic<int> Encoder_Need_Restart_Fast{0};
std::atomic<int> Encoder_Need_Stop_Fast{0};
std::atomic<int> RestartFollowUp{0};
// Set and cleared under critvidio. Every exit of a restart after the claim has to clear it, or all
// later restarts are turned away as "Already restarting".
std::atomic<int> InRestart{0};
// Goes to 0 partway into a restart and back to 1 only when the restart completes, so it stays 0
// after a failed one. WatchDog waits on it.
std::atomic<int> restart_done{0};
std::atomic<uint32_t> LastRestartTime{0};
std::atomic<int> EnableOnce{10};
std::atomic<int> EnableNetworkSend{0};
std::atomic<int> EncoderStopped{0};
std::atomic<int> Need_SetupAVMenu{0};
std::atomic<int> ABN_IN_POROGRESS{0};
std::atomic<int> ABN_WAS_TESTED{0};
std::atomic<int> EncoderInRestartLoop{0};
double CheckRND_Error = 0.9;
char TargetIP[512] = "127.0.0.1";
// The addresses and port of the last attempt to open the network layer, kept even when that
// attempt failed.
NetLayerTarget LastNetLayerTarget{};

namespace {

// ---------------------------------------------------------------------------
// The network layer's view of the encoder.
// ---------------------------------------------------------------------------
class ControlEncoderView : public CNetLayerEncoder {
 public:
  bool NetworkSendEnabled() override { return EnableNetworkSend.load() != 0; }
  bool EncodingEnabled() override { return EnableEncoding.load() != 0; }
  FILE* RecordFile() override { return fc.load(); }
  void RecordFileFailed(FILE* file, int error) override { RecordFileWriteFailed(file, error); }
  // The limits were applied by the restart; the sending threads only read.
  float GetBufferSize() override { return codecBufferSizeSeconds.load(); }
  int GetTargetBitrate() override { return codecBitrate_Target.load(); }
  // The leading :: is needed: without it the method would call itself without end.
  int GetMIN_VID_READY() override { return ::GetMIN_VID_READY(); }
  void DescribeStream(StreamDescription* out) override {
    out->baseVideoFPS = BaseVideoFPS;
    out->videoSource = video_source;
    out->swapFields = EncoderSwapFields;
    out->deinterlace = codecEnableDeinterlace;
    out->width = VideoResW;
    out->height = VideoResH;
    out->isHDTV = isHDTV.load();
    out->downconvertActive = downconvert;
    out->sd16x9 = sd_16_9;
    out->audioOnly = codecAudioOnly.load();
    // The clock is unsigned and the field is an int, so a time from 2^31 ms on shows as negative
    // with the same 32 bits. Differences should be taken in unsigned arithmetic.
    out->lastRestartTime = static_cast<int>(LastRestartTime.load());
    out->abnStatus = ABN_STATUS.load();
    out->abnMaxDelay = ABN_MAX_DELAY.load();
    out->abnMinBitrate = ABN_MIN_BITRATE.load();
    out->abnTimeLeft = ABN_TIME_LEFT.load();
    out->transmitMetadata = TransmitMetadata;
    out->transmitMetadataGPS = TransmitMetadataGPS;
    out->video3D = video_3D;
    out->video360 = video_360;
    out->videoFisheye = video_fisheye;
    out->bitrateTarget = codecBitrate_Target.load();
    out->bitrateSimPercent = BitrateSim_percent.load();
    out->bufferSeconds = codecBufferSizeSeconds.load();
    out->ackTimeout = ACK_TO.load();
  }
  int PacketSize() override { return codecPacketSize; }
  // Writes the encoder's own packet size, so a change made by the network layer also reaches the
  // code that reads codecPacketSize.
  void SetPacketSize(int bytes) override { codecPacketSize = bytes; }
};

ControlEncoderView g_encoderView;
// The single path, and with "UseMPUDP" 1 the multi-path engine.
MultiPathServices g_netPaths;
PacketSendThread g_sendThread;
// Null selects the built-in object above; a non-null pointer takes its place at the next
// Net_Layer_Connect.
std::atomic<CNetPaths*> g_paths{nullptr};
std::atomic<CNetSendThread*> g_sendThreadOverride{nullptr};

// ---------------------------------------------------------------------------
// The encoder words the capture paths read and write.
// ---------------------------------------------------------------------------
class ControlCaptureState : public CaptureEncoderState {
 public:
  int NeedRestart() const override { return Encoder_Need_Restart.load(); }
  void SetNeedRestart(int code) override { Encoder_Need_Restart.store(code); }
  // Recording to a file counts as streaming even when nothing is sent to the network.
  bool Streaming() const override { return EnableNetworkSend.load() || fc.load(); }
  int IsHDTV() const override { return isHDTV.load(); }
  void SetIsHDTV(int value) override { isHDTV.store(value); }
  int Downconvert() const override { return downconvert; }
  int VideoResW() const override { return ::VideoResW; }
  void SetVideoResW(int width) override { ::VideoResW = width; }
  // Sets the working and the base values together, so after a format change both describe the new
  // input until a later step changes one of them.
  void SetInputFormat(int width, int height, double fps) override {
    ::VideoResW = BaseWidth = width;
    VideoResH = height;
    VideoFPS = BaseVideoFPS = static_cast<float>(fps);
  }
  void FrontPanel(const char* line1, const char* line2) override {
    LCD_PRINT_1(line1);
    LCD_PRINT_2(line2);
  }
  void SetEncoderStopped(int value) override { EncoderStopped.store(value); }
  int StopCapture() override { return ControlShellOf().StopCapture(); }
};

ControlCaptureState g_captureState;

// ---------------------------------------------------------------------------
// The device path's sink: every sample goes through the packet queue, which
// hands them out in time order, into the common sample sink. One drain at
// a time keeps that order across the two delivery threads.
// ---------------------------------------------------------------------------
class DeviceSink : public CaptureSampleSink {
 public:
  void VideoFrame(double seconds, const uint8_t* data, int bytes, int width, int height) override {
    // The packet is allocated here and deleted in Drain once it has been handed on. It is queued
    // before drain_ is taken, so a delivery thread can add its sample while the other one is still
    // draining.
    AVPacketManager().addPacket(new CAVPacket(CAVPacket::kVideo, seconds, data, bytes, width, height));
    Drain();
  }
  void AudioBlock(double seconds, const uint8_t* data, int bytes, int channels, int sampleRate) override {
    // Channels and sample rate travel in the two constructor arguments that hold width and height
    // for a picture.
    AVPacketManager().addPacket(new CAVPacket(CAVPacket::kAudio, seconds, data, bytes, channels, sampleRate));
    Drain();
  }
  void StartRun(double audioDelay) override {
    // Takes the drain lock so that the queue is not emptied, nor its shifts changed, while a drain
    // is handing out packets of the previous run.
    std::lock_guard<std::mutex> hold(drain_);
    AVPacketManager().Clear();
    AVPacketManager().SetShifts(audioDelay);
  }

 private:
  void Drain() {
    std::lock_guard<std::mutex> hold(drain_);
    // Runs until the queue hands out nothing more, so one call may deliver samples that the other
    // thread added, or none at all if its own sample is still held back.
    while (CAVPacket* packet = AVPacketManager().getPacket()) {
      BroadcastDataRecord* record = pBroadcastData;
      // A packet without data, or one that arrives before ConnectEncoderCapture has made the
      // record, is dropped, but it is still deleted below.
      if (packet->data && record) {
        if (packet->kind == CAVPacket::kVideo) {
          // Time and size are stored before the sink is called, so that during the call they
          // already belong to this packet.
          CaptureVideoTime.store(packet->time);
          record->captureWidth.store(packet->width);
          record->captureHeight.store(packet->height);
          BroadcastGrabDataProc(nullptr, packet->data, packet->size, nullptr, 0, 0, kSinkVideo, record);
        } else {
          CaptureAudioTime.store(packet->time);
          BroadcastGrabDataProc(nullptr, packet->data, packet->size, nullptr, 0, 0, kSinkAudio, record);
        }
      }
      delete packet;
    }
  }
  std::mutex drain_;
};

DeviceSink g_deviceSink;

int DirectAudio(double seconds, unsigned char* data, int bytes) {
  // The data is viewed as 16-bit samples but the length stays in bytes: 4096 bytes are 2048
  // samples across all channels. The buffer must be aligned for short.
  return DataAudioCallBack(seconds, reinterpret_cast<short*>(data), bytes);
}

// Takes vstack by itself. The restart calls it with critvidio held, so the order of the two locks
// is critvidio first, then vstack.
void ClearEncoding() {
  CriticalSectionLock lock(&vstack);
  EnableEncoding.store(0);
}

// Used for the log line at the end of a restart only; a number without a case prints as UNKNOWN.
const char* MediaFormatName(int format) {
  switch (format) {
    case 1: return "MEDIASUBTYPE_UYVY";
    case 4: return "MEDIASUBTYPE_YUY2";
    case 5: return "MEDIASUBTYPE_Y211";
    case 6: return "MEDIASUBTYPE_RGB24";
    default: return "UNKNOWN";
  }
}

void LogSeparators() {
  for (int i = 0; i < 3; ++i) PrintLogEcho("======================================================\n");
}

// An address text into a field of the network configuration (cut to fit).
void CopyAddress(char (&field)[100], const char* text) {
  // Looks at no more than 99 characters, which leaves room for the terminator: a text of 150
  // characters is cut to 99, and one of 9 is copied whole with the 0 at index 9.
  const size_t n = strnlen(text, sizeof field - 1);
  memcpy(field, text, n);
  field[n] = 0;
}

// Step 15: the network layer. 0 when it cannot be opened.
int OpenNetworkLayer() {
  PrintLogEcho("IP Transport\n");
  NetLayerTarget target{};
  ControlSettings.GetStr("DecoderIP", TargetIP);
  CopyAddress(target.first, TargetIP);
  PrintLogEcho("Target IP=%s\n", TargetIP);
  const int multiplex = ControlSettings.GetInt("Multiplex");
  // The second address is filled in only when "Multiplex" is not 2 and the machine has at least
  // two interfaces. With the default of 2, or with a single interface, target.second stays empty
  // from the initialization above.
  if (multiplex != 2 && IP_GetNumberOfInterfaces() >= 2) {
    char second[512];
    ControlSettings.GetStr("DecoderIP2", second);
    CopyAddress(target.second, second);
    PrintLogEcho("Second IP=%s\n", target.second);
    PrintLogEcho("Multiplex mode=%d", multiplex);
  }
  TargetPort = ControlSettings.GetPort("udp_port");
  target.port = TargetPort;
  LastNetLayerTarget = target;
  CNetPaths* paths = g_paths.load();
  CNetSendThread* sender = g_sendThreadOverride.load();
  // Connects the encoder's view, the paths and the send thread before Net_Layer_Init, which opens
  // the layer for the target.
  Net_Layer_Connect(&g_encoderView, paths ? paths : &g_netPaths, sender ? sender : &g_sendThread);
  if (!Net_Layer_Init(1, &target)) {
    LCD_PRINT_2("SYS ERROR\n");
    LCD_PRINT_1("001, Cannot initialize TCP/IP socket\n");
    // A failed opening ends the whole restart, so the layer is closed again and InRestart is
    // cleared here; the caller just returns 0. Capture has not been started and EnableEncoding is
    // still 0 at this point.
    Net_Layer_Close();
    CriticalSectionLock lock(&critvidio);
    InRestart.store(0);
    return 0;
  }
  ControlShellOf().SetUpNetworkMenuInternal();
  return 1;
}

// Step 11.
void ReadRateParameters() {
  GetTTL();
  GetIPPack();
  char text[512];
  ControlSettings.GetStr("BufferSuze", text);
  codecBufferSizeSeconds.store(StoredBufferSeconds(text));
  GetBufferSize();
  ResetCodec();
  codecRecycleIntraBlock = ControlSettings.GetInt("codecRecycleIntraBlock");
  codecPseudoVectorsBlock = 0;
  codecMAXIFrameDistance = LimitStoredIFrameDist(ControlSettings.GetInt("codecMAXIFrameDistance"));
  // Taken as stored, without the ceilings of the setters; the floor of
  // 16 kbit/s keeps a stored 0 or negative target from the rate control,
  // which divides by it, and kMaxStoredTargetBitrate keeps its byte counts
  // (kbit/s times 128 times the latency) within int.
  int target = ControlSettings.GetInt("TargetBitrate");
  // A stored 0 or -5 becomes 16, while 1500 passes unchanged.
  if (target < 16) target = 16;
  if (target > kMaxStoredTargetBitrate) {
    PrintLogEcho("TargetBitrate=%d is above %d kbit/s; %d is used\n", target, kMaxStoredTargetBitrate,
                 kMaxStoredTargetBitrate);
    target = kMaxStoredTargetBitrate;
  }
  // Both words get the limited value; codecBitrate_Target is the one the network layer's view
  // reports.
  codecBitrate = target;
  codecBitrate_Target.store(target);
}

// Step 12.
void NegotiateAtStart() {
  // A negotiation restarts the encoder itself. The first test keeps such a restart from opening
  // another negotiation inside the running one.
  if (ABN_IN_POROGRESS.load() || !ControlSettings.GetInt("UseABN")) return;
  // Saved because a negotiation can switch sending off when it stops the stream; the restart must
  // go on with the state it started with.
  const int send = EnableNetworkSend.load();
  if (TransportSettings.GetInt("UseMPUDP") == 0) {
    // The mark of a finished test is used up here: this restart goes ahead without measuring
    // again, and the next one negotiates anew.
    if (ABN_WAS_TESTED.load()) {
      ABN_STATUS.store(0);
      ABN_WAS_TESTED.store(0);
      ABN_IN_POROGRESS.store(0);
    } else {
      ControlShellOf().RunBitrateNegotiation();
    }
  }
  EnableNetworkSend.store(send);
}

}  // namespace

// The pointers are kept, not owned, so the objects must outlive their use. They take effect the
// next time a restart opens the network layer, which a restart of kind 0 does not do.
void SetRestartNetServices(CNetPaths* paths, CNetSendThread* sendThread) {
  g_paths.store(paths);
  g_sendThreadOverride.store(sendThread);
}

CNetLayerEncoder& ControlNetLayerEncoder() { return g_encoderView; }

void ConnectEncoderCapture() {
  static std::once_flag once;
  // The wiring is done once per process. Later calls do nothing, and a thread that calls during
  // the first run waits until it has finished.
  std::call_once(once, [] {
    InitPipelineLocks();
    // An existing record is kept; one made here is not freed in this code, so delivery threads can
    // go on using the pointer.
    if (!pBroadcastData) pBroadcastData = new BroadcastDataRecord();
    ConnectAudioPipeline();
    SetDirectAudioEntry(DirectAudio);
    SetDirectSampleSink(&PipelineDirectSink());
    SetDeviceSampleSink(&g_deviceSink);
    SetCaptureEncoderState(&g_captureState);
    EncodedWidthHook = GetResolution;
    ApplySimulatedCardSettings();
  });
}

// With nothing being sent and no record file open there is no stream to restart, so kinds 0 and 1
// are refused; kind 2 passes regardless. The answer is a snapshot, as both words can change right
// after it.
bool RestartWouldBeRefused(int kind) { return kind != 2 && !EnableNetworkSend.load() && !fc.load(); }

// Kind 0 leaves the network layer open, any other kind closes and reopens it, and kind 2 also
// skips the refusal test. Returns 1 when the restart ran to its end and 0 when it was refused, was
// already running or failed. Locks are taken for short stretches and released before the calls to
// the shell; what keeps a second restart out in between is InRestart, not a lock.
int IntRestartVideoEncoder(int kind) {
  InitPipelineLocks();
  CheckStartLog();
  if (RestartWouldBeRefused(kind)) {
    PrintLogEcho("\tIntRestartVideoEncoder Aborted.----- Net=%d , EnableNetworkSend==0", kind);
    return 0;
  }
  {
    CriticalSectionLock lock(&critvidio);
    // Test and set happen under one hold of critvidio, so of two threads arriving together exactly
    // one goes on.
    if (InRestart.load()) {
      PrintLogEcho("------------------ Already restarting! ------------------ Net=%d", kind);
      return 0;
    }
    InRestart.store(1);
    LastRestartTime.store(static_cast<uint32_t>(GetTime32()));
    CaptureVideoTime.store(0);
    // Requests are cleared at the start, not at the end, so one that is raised while this restart
    // runs stays pending and leads to another restart.
    Encoder_Need_Restart.store(0);
    Encoder_Need_Restart_Fast.store(0);
    encoder_restart_sync_loss.store(ControlSettings.GetInt("encoder_restart_sync_loss"));
    PrintLogEcho("------------------ IntRestartVideoEncoder ------------------ Net=%d", kind);
    // Conversion to int has to cut off the fraction: 0.9 gives 0. A 1 here would mean that
    // conversions round to nearest, which would shift size and rate calculations.
    if (static_cast<int>(CheckRND_Error) != 0) ErrMsg("2005, COMPILER ROUNDING ERROR!!. CHECK COMPILATION OPTIONS");
    // Encoding is switched off before capture stops and the buffers are closed, and it stays off
    // until the end of the restart.
    ClearEncoding();
  }
  ControlShellOf().StopCapture();
  {
    CriticalSectionLock lock(&critvidio);
    CloseVideoEncodingBuffers();
    LCD_PRINT_1("Restarting..");
    LCD_PRINT_2("PLEASE WAIT");
    SetupModels();
    restart_done.store(0);
  }
  ControlShellOf().StopCapture();
  {
    CriticalSectionLock lock(&vstack);
    VBUFFER_INDEX.store(0);
  }
  PrintLogEcho("1xxxx------------------ IntRestartVideoEncoder ------------------ Net=%d", kind);
  {
    CriticalSectionLock lock(&critvidio);
    UpdateVideoRes();
    CloseCodec();
    UpdateVideoRes();
  }
  Need_SetupAVMenu.store(1);
  // With kind 0 the open connection is kept, which is why OpenNetworkLayer is skipped further down
  // as well.
  if (kind != 0) Net_Layer_Close();

  SetupFEC();
  ControlShellOf().SetUpNetworkMenuInternal();
  ControlShellOf().SetupPresetsMenu();
  {
    CriticalSectionLock lock(&critvidio);
    GetInputSignal();
    UpdateVideoRes();
  }

  LCD_PRINT_2("Codec Init");
  // Remembers the size and buffer from just before InitCodec. The steps after it read the settings
  // and the input again, and the check near the end compares against these values.
  const int oldW = VideoResW, oldH = VideoResH;
  const float oldBuffer = GetBufferSize();
  // On this way out nothing closed above is opened again: capture stays stopped, encoding stays
  // off and, for a non-zero kind, the network layer stays closed. Clearing InRestart is what
  // allows another attempt.
  if (!InitCodec()) {
    // Without a codec every frame would be dropped: the restart ends here
    // as one whose network cannot be opened, and is not reported as done.
    PrintLogEcho("IntRestartVideoEncoder: the codec cannot be set up for %dx%d, restart failed\n", VideoResW.load(),
                 VideoResH.load());
    LCD_PRINT_2("SYS ERROR\n");
    CriticalSectionLock lock(&critvidio);
    InRestart.store(0);
    return 0;
  }

  ReadRateParameters();
  NegotiateAtStart();
  PrintLogEcho("  Target bitrate.... %d Kbps\n", codecBitrate_Target.load());
  PrintLogEcho("  VBR=%2.2f seconds\n", static_cast<double>(codecBufferSizeSeconds.load()));

  AudioEncoderSetup audio;
  audio.encoderModel = EncoderModel;
  audio.enableMultiChannelAudioSupport = EnableMultiChannelAudioSupport;
  audio.isHDTV = isHDTV.load();
  audio.captureChannels = CaptureAudioChannels.load();
  SetupAudioEncoder(audio);

  if (kind != 0 && !OpenNetworkLayer()) return 0;

  {
    CriticalSectionLock lock(&critvidio);
    GetInputSignal();
    UpdateVideoRes();
  }
  ControlShellOf().StartCapture();
  ControlShellOf().CheckPresetChanged();

  {
    CriticalSectionLock lock(&critvidio);
    // All three words change under critvidio, with vstack nested inside it. InRestart is cleared
    // last, so whoever sees it at 0 after this restart finds restart_done and EnableEncoding
    // already set.
    restart_done.store(1);
    {
      CriticalSectionLock inner(&vstack);
      EnableEncoding.store(1);
    }
    InRestart.store(0);
  }
  EnableOnce.store(10);
  PrintLogEcho("===== Video encoder restarted =============\n");
  // Line 1 said "Restarting.." since step 6; the capture start has put
  // "LIVE" on line 2. (A windowed shell writes its statistics over line 1
  // twice a second; a headless one would show "Restarting.." all run.)
  LCD_PRINT_1("Kelvarine Nortavex");

  // If the input or the buffer changed after the codec was set up, the codec no longer fits, for
  // example with 1920x1080 before and 1280x720 now. The function does not repeat itself; it raises
  // the request word and sets RestartFollowUp beside it. DV and isBlackMagicCapture inputs are
  // left out of this check.
  if (!isDV && !isBlackMagicCapture) {
    const float buffer = GetBufferSize();
    if (VideoResH != oldH || VideoResW != oldW || buffer != oldBuffer) {
      LogSeparators();
      PrintLogEcho("WARNING: video settings change during restart!\n");
      PrintLogEcho("OLD: %dx%d @ %2.2f\n", oldW, oldH, static_cast<double>(oldBuffer));
      PrintLogEcho("New: %dx%d @ %2.2f\n", VideoResW.load(), VideoResH.load(), static_cast<double>(buffer));
      PrintLogEcho("Restarting endcoder!\n");
      RestartFollowUp.store(1);
      Encoder_Need_Restart_Fast.store(1);
      LogSeparators();
    }
  }
  PrintLogEcho("VideoMediaFormat=%s\n", MediaFormatName(VideoMediaFormat));
  return 1;
}

int RestartVideoEncoder(int kind) {
  const int result = IntRestartVideoEncoder(kind);
  // Requested whatever the result was, so a refused restart still asks for a key frame from the
  // encoder that goes on running.
  CodecInsertKeyFrame.store(1);
  // The restart put VBUFFER_INDEX to 0; for a DV source with errors counted it is moved on to 1,
  // under the same lock.
  if (isDV && isDVError.load() > 0 && CaptureSettings.GetInt("video_source") == 3) {
    CriticalSectionLock lock(&vstack);
    VBUFFER_INDEX.store(1);
  }
  return result;
}

void RestartSettingsChange() { Encoder_Need_Restart_Fast.store(1); }

// Returns at once: the start is only requested here. EncoderStopped is cleared first, so whoever
// picks up the request no longer finds the encoder marked as stopped.
void StartEncoder() {
  PrintLogEcho("Executing Start Encoder\n");
  EncoderStopped.store(0);
  Encoder_Need_Restart_Fast.store(1);
}

// Non-zero while a restart is pending or running. The words are combined bit by bit and the first
// one holds a code, so the result can be, say, 3; test it against 0, not against 1.
int IsEncoderRestarting() { return Encoder_Need_Restart.load() | Encoder_Need_Restart_Fast.load() | InRestart.load(); }

void SafePauseEncoding() {
  LCD_PRINT_1("PLEASE WAIT...");
  // When encoding is already off, only the front panel message is shown.
  if (!EnableEncoding.load()) return;
  PrintLogEcho("SafePauseEncoding");
  ClearEncoding();
  PrintLogEcho("SafePauseEncoding done...");
}

// Once sending is off and no record file is open, RestartWouldBeRefused turns away every restart
// except kind 2.
void StopEncoder() {
  EncoderStopped.store(1);
  EnableNetworkSend.store(0);
  StopRecord();
  ControlShellOf().StopCapture();
  Need_SetupAVMenu.store(1);
}

void menuStart() { StartStream_Internal(); }

void menuStop() {
  // The stream is stopped only when StopRecord returns 0, so a stop that it answers with non-zero
  // leaves the stream running.
  if (!StopRecord()) StopStream();
}

void menuRestart() {
  PrintLogEcho("Restarting...\n");
  // Encoding is paused before the record file is stopped, and the stream start comes last.
  SafePauseEncoding();
  StopRecord();
  StartStream_Internal();
}

// Waits for a restart to complete, for about five seconds at most, and returns 0 in either case; a
// caller that needs to know which it was must look at restart_done. A 1 left from an earlier
// restart ends the wait at once.
int WatchDog(void*) {
  const int32_t start = GetTime32();
  HANDLE tick = StartSystemTimer();
  // The waited time modulo 2^32: right across the clock's wrap.
  auto waited = [start] {
    // With a start of 0xFFFFFF00 and a clock now at 0x00000100, the unsigned difference is 0x200,
    // or 512 ms.
    return static_cast<int32_t>(static_cast<uint32_t>(GetTime32()) - static_cast<uint32_t>(start));
  };
  while (!restart_done.load() && waited() <= 5000) WaitForSingleObject(tick, 100);
  return 0;
}
