// Capture devices: the stand-in for the host's capture-device framework.
//
// A device has a display name, a unique id, a model id, the media types it
// delivers and a list of formats (video: size and frame-rate ranges; audio:
// a stream description). One format is active; changing it needs the
// device locked for configuration. A device opens a SampleSource, which
// hands out one sample after another: video as packed 4:2:2 (Cb Y0 Cr Y1,
// rows of bytesPerRow bytes, possibly padded), audio as interleaved signed
// 16-bit PCM at 48 kHz stereo.
//
// Devices on Linux, in list order: "Test Pattern" (lavfi testsrc2 with a
// frame counter, paced by the monotonic clock), the V4L2 cameras and capture
// dongles (/dev/video*), the file sources named in KELVARINE_CAPTURE_FILES;
// for audio "Test Tone" (lavfi sine, 48 kHz stereo), then the ALSA and
// PulseAudio inputs. Tests replace the whole list with
// SetCaptureDeviceProvider.
#ifndef HOST_AV_DEVICES_H
#define HOST_AV_DEVICES_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum class MediaKind { kVideo, kAudio, kMuxed, kText, kClosedCaption, kSubtitle, kTimecode, kMetadata };

constexpr uint32_t FourCharCode(char a, char b, char c, char d) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
}
// Media subtypes of the samples: packed 8-bit 4:2:2 and linear PCM.
constexpr uint32_t kPixelFormat422YpCbCr8 = FourCharCode('2', 'v', 'u', 'y');
constexpr uint32_t kAudioFormatLinearPCM = FourCharCode('l', 'p', 'c', 'm');

struct FrameRateRange {
  double minFrameRate = 0;
  double maxFrameRate = 0;
};

struct AudioStreamDescription {
  double sampleRate = 0;
  uint32_t formatID = 0;
  int channelsPerFrame = 0;
  int bitsPerChannel = 0;
};

struct CaptureDeviceFormat {
  // Video formats.
  int width = 0;
  int height = 0;
  std::vector<FrameRateRange> frameRateRanges;
  // Audio formats.
  AudioStreamDescription audio;
};

// One captured sample. Video data: height rows of bytesPerRow bytes, each
// starting with width x 2 bytes of 4:2:2. Audio: frames x channels
// interleaved 16-bit samples.
struct SampleBuffer {
  MediaKind kind = MediaKind::kVideo;
  uint32_t subtype = 0;
  double presentationTime = 0;  // seconds on the host's monotonic clock
  int width = 0;
  int height = 0;
  int bytesPerRow = 0;
  int channels = 0;
  double sampleRate = 0;
  int frames = 0;
  std::vector<uint8_t> data;
};

// Seconds on the monotonic clock, the time base of presentation times.
double HostClockSeconds();

// Hands out the samples of one opened device, one kind. Next blocks until
// a sample is due (paced sources) or arrives (devices); it returns false at
// the end of the source, on an error (error() tells), or once stop is set.
class SampleSource {
 public:
  virtual ~SampleSource() = default;
  virtual bool Next(SampleBuffer& sample, const std::atomic<bool>& stop) = 0;
  // Generated sources (pattern, tone, files) can run on a virtual clock:
  // they then stamp times from their sample count and never wait.
  virtual void SetVirtualClock(bool on, double startSeconds) {
    (void)on;
    (void)startSeconds;
  }
  // Samples the source skipped because the consumer was late.
  virtual int64_t skipped() const { return 0; }
  const std::string& error() const { return error_; }

 protected:
  std::string error_;
};

// Wraps a device's video source so a late consumer gets the newest frame:
// a reader thread keeps taking frames from the device into one slot, and a
// frame not taken before the next arrives is discarded (counted in
// skipped()).
std::unique_ptr<SampleSource> DiscardLateFrames(std::unique_ptr<SampleSource> source);

class CaptureDevice {
 public:
  CaptureDevice(std::string name, std::string uniqueID, std::string modelID, std::vector<MediaKind> mediaTypes,
                std::vector<CaptureDeviceFormat> formats);
  virtual ~CaptureDevice() = default;
  CaptureDevice(const CaptureDevice&) = delete;
  CaptureDevice& operator=(const CaptureDevice&) = delete;

  const std::string& localizedName() const { return name_; }
  const std::string& uniqueID() const { return uniqueID_; }
  const std::string& modelID() const { return modelID_; }
  bool HasMediaType(MediaKind type) const;
  const std::vector<CaptureDeviceFormat>& formats() const { return formats_; }

  // False with a reason when another holder has it locked.
  bool LockForConfiguration(std::string* error);
  void UnlockForConfiguration();
  // Needs the lock; returns false without it or for an index out of range.
  bool SetActiveFormat(int index);
  // The frame rate the device runs its active video format at (0 picks the
  // active format's highest rate).
  bool SetActiveFrameRate(double rate);
  int activeFormat() const;
  double activeFrameRate() const;

  // Opens the source of one media kind in the active format.
  virtual std::unique_ptr<SampleSource> OpenSource(MediaKind kind, std::string* error) = 0;

 private:
  std::string name_, uniqueID_, modelID_;
  std::vector<MediaKind> mediaTypes_;
  std::vector<CaptureDeviceFormat> formats_;
  mutable std::mutex lock_;
  bool locked_ = false;
  int activeFormat_ = 0;
  double activeRate_ = 0;
};

using CaptureDeviceList = std::vector<std::shared_ptr<CaptureDevice>>;

// Every device of the host (or of the provider a test installed).
CaptureDeviceList AllCaptureDevices();
CaptureDeviceList CaptureDevicesWithMediaType(MediaKind type);
// The default device of a kind: the first listed one (the test pattern and
// tone on Linux), or null.
std::shared_ptr<CaptureDevice> DefaultCaptureDevice(MediaKind type);
std::shared_ptr<CaptureDevice> CaptureDeviceWithUniqueID(const std::string& uniqueID);

// Replaces the host's device list (null restores it).
void SetCaptureDeviceProvider(std::function<CaptureDeviceList()> provider);

// The two built-in devices, usable on their own.
std::shared_ptr<CaptureDevice> MakeTestPatternDevice();
// A test pattern that offers only the given formats.
std::shared_ptr<CaptureDevice> MakeTestPatternDevice(std::vector<CaptureDeviceFormat> formats);
std::shared_ptr<CaptureDevice> MakeTestToneDevice();
// A file source: a Y4M file, or raw packed 4:2:2 (UYVY) frames of the given
// size and rate. Sources loop at the end of the file unless loop is false.
std::shared_ptr<CaptureDevice> MakeFileDevice(const std::string& path, int width, int height, double rate,
                                              bool loop = true);
// Bytes each row of a delivered video sample is padded to (a multiple of
// this; 1 gives tightly packed rows). Host buffers are padded to 64 by
// default, as real frame buffers are.
void SetCaptureRowAlignment(int bytes);

// Draws on every test-pattern frame (the frame counter): picture, width,
// height, bytes per row, frame number. Installed by the capture layer.
using TestPatternOverlay = void (*)(uint8_t* picture, int width, int height, int bytesPerRow, int64_t frame);
void SetTestPatternOverlay(TestPatternOverlay overlay);

#endif  // HOST_AV_DEVICES_H
