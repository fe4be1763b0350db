/*
 * Lists the capture devices and opens the sources that deliver their samples. A device holds its
 * formats and the active choice; opening it builds a reader that decodes through libav or reads
 * raw frames. Generated and file material is then wrapped in a pacer that sets its timing, a
 * camera in a reader thread that keeps only the newest frame, while sound inputs are handed out
 * bare. The caller pulls samples until it gets false, and the error text then tells a failure from
 * a quiet end or a stop. Row alignment, overlay and device provider are process-wide settings.
 */
#include "host/av_devices.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Read again for each frame made, so a change takes hold at the next frame.
std::atomic<int> g_rowAlignment{64};
// Atomic because the thread pulling frames reads it while another may replace it.
std::atomic<TestPatternOverlay> g_overlay{nullptr};
std::mutex g_providerLock;
std::function<CaptureDeviceList()> g_provider;  // guarded by g_providerLock

// Sources may be opened on two delivery threads at once, so the registration runs under call_once.
void RegisterLibav() {
  static std::once_flag once;
  std::call_once(once, [] {
    av_log_set_level(AV_LOG_ERROR);
    avdevice_register_all();
  });
}

std::string LibavError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The widest and tallest frame a source delivers: beyond any capture, and
// small enough that row and frame sizes stay exact.
constexpr int kLargestFrameSide = 8192;

// The width must be even because in packed 4:2:2 two neighbouring pixels share one pair of chroma
// samples; the height may be odd. At the limit a row takes 16384 bytes and a frame 134217728,
// which still fits an int.
bool UsableFrameSize(int width, int height) {
  return width > 0 && height > 0 && (width & 1) == 0 && width <= kLargestFrameSide && height <= kLargestFrameSide;
}

// Rounds the row up to a multiple of the alignment, which need not be a power of two. Width 720 at
// alignment 64: 1440 bytes, (1440 + 63) / 64 = 23, so 1472 bytes.
int AlignedRowBytes(int width) {
  int align = std::max(1, g_rowAlignment.load());
  int bytes = width * 2;
  return (bytes + align - 1) / align * align;
}

// A zeroed UYVY video sample of width x height at the aligned row size.
void MakeUyvySample(SampleBuffer& sample, int width, int height) {
  sample.kind = MediaKind::kVideo;
  sample.subtype = kPixelFormat422YpCbCr8;
  sample.width = width;
  sample.height = height;
  sample.bytesPerRow = AlignedRowBytes(width);
  // The buffer may come back from an earlier frame; assigning zeros clears the padding at the row
  // ends as well, which the copies into it leave alone.
  sample.data.assign(static_cast<size_t>(sample.bytesPerRow) * height, 0);
}

// Sleeps until the monotonic time `due` (seconds) or until stop is set.
// Returns false when stopped.
bool SleepUntil(double due, const std::atomic<bool>& stop) {
  while (!stop.load()) {
    double left = due - HostClockSeconds();
    if (left <= 0) return true;
    // Short naps of at most 20 ms, so that a stop is noticed soon even when the due time is far
    // off.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::min(left, 0.02)));
  }
  return false;
}

// A source read through libavformat and decoded with libavcodec; video is
// converted to packed 4:2:2 with libswscale, audio to 48 kHz stereo s16
// with libswresample.
class LibavSource : public SampleSource {
 public:
  // Takes over the options and frees them on each path. A step that fails leaves its reason in
  // error_ and ok_ false, so the caller has to check one of them before use.
  LibavSource(MediaKind kind, const char* formatName, const std::string& url, AVDictionary* options)
      : kind_(kind) {
    RegisterLibav();
    const AVInputFormat* format = formatName ? av_find_input_format(formatName) : nullptr;
    if (formatName && !format) {
      error_ = std::string("input format ") + formatName + " is not available";
      av_dict_free(&options);
      return;
    }
    context_ = avformat_alloc_context();
    // Lets libavformat give up a blocking call once the stop flag is set. Before the first Next
    // there is no flag yet, and the callback answers 0.
    context_->interrupt_callback.callback = &LibavSource::Interrupted;
    context_->interrupt_callback.opaque = this;
    // Entries the format did not use stay in the dictionary afterwards, which is why it is freed
    // whatever the result.
    int result = avformat_open_input(&context_, url.c_str(), format, &options);
    av_dict_free(&options);
    if (result < 0) {
      error_ = "cannot open " + url + ": " + LibavError(result);
      context_ = nullptr;  // freed by avformat_open_input
      return;
    }
    if ((result = avformat_find_stream_info(context_, nullptr)) < 0) {
      error_ = "no stream information in " + url + ": " + LibavError(result);
      return;
    }
    MediaKind want = kind == MediaKind::kVideo ? MediaKind::kVideo : MediaKind::kAudio;
    stream_ = av_find_best_stream(context_, want == MediaKind::kVideo ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO,
                                  -1, -1, nullptr, 0);
    if (stream_ < 0) {
      error_ = "no " + std::string(kind == MediaKind::kVideo ? "video" : "audio") + " stream in " + url;
      return;
    }
    const AVCodecParameters* parameters = context_->streams[stream_]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    if (!codec) {
      error_ = "no decoder for the stream of " + url;
      return;
    }
    decoder_ = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(decoder_, parameters);
    if ((result = avcodec_open2(decoder_, codec, nullptr)) < 0) {
      error_ = "cannot open the decoder of " + url + ": " + LibavError(result);
      return;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    // Set last: Next refuses to run unless each step before has succeeded.
    ok_ = true;
  }

  // The free calls accept null, so this also serves an object whose constructor stopped halfway.
  ~LibavSource() override {
    sws_freeContext(scaler_);
    swr_free(&resampler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&decoder_);
    if (context_) avformat_close_input(&context_);
  }

  bool ok() const { return ok_; }
  void SetLoop(bool loop) { loop_ = loop; }

  // Asks the decoder for a frame first and feeds it a packet only when it wants more, so a packet
  // that holds several frames gives them one per call. The sample is stamped with the host clock
  // at delivery, not with the stream's time; PacedSource puts its own stamp over it. False with an
  // empty error means a stop or the end of the material.
  bool Next(SampleBuffer& sample, const std::atomic<bool>& stop) override {
    if (!ok_) return false;
    // Kept for the interrupt callback, which runs inside libavformat and cannot see this
    // parameter.
    stop_ = &stop;
    while (!stop.load()) {
      int result = avcodec_receive_frame(decoder_, frame_);
      if (result == 0) {
        bool converted = kind_ == MediaKind::kVideo ? ConvertVideo(sample) : ConvertAudio(sample);
        // The converters have copied what they need, so the frame is released whether or not they
        // succeeded.
        av_frame_unref(frame_);
        if (converted) {
          rewoundWithoutFrame_ = false;
          sample.presentationTime = HostClockSeconds();
          return true;
        }
        // A conversion may yield nothing without failing, as when the resampler holds the samples
        // back; then the next frame is tried.
        if (!error_.empty()) return false;
        continue;
      }
      if (result != AVERROR(EAGAIN) && result != AVERROR_EOF) {
        error_ = "decoding failed: " + LibavError(result);
        return false;
      }
      if (result == AVERROR_EOF) {
        // A looped file that gave no frame since the last rewind (cut
        // short, emptied) would be rewound for ever without a word: it
        // has ended, and says so.
        if (loop_ && rewoundWithoutFrame_) {
          error_ = "the file holds no whole frame any more";
          return false;
        }
        // Without looping this is the quiet end, with error_ left empty; a failed rewind has set
        // its own text.
        if (!loop_ || !Rewind()) return false;
        // Stays set until a frame comes out, so a second end of file in a row is taken as the end.
        rewoundWithoutFrame_ = true;
        continue;
      }
      result = av_read_frame(context_, packet_);
      if (result == AVERROR_EOF) {
        avcodec_send_packet(decoder_, nullptr);  // drain, then EOF above
        continue;
      }
      // Nothing to read just yet: the pause keeps the loop from spinning at full speed.
      if (result == AVERROR(EAGAIN)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      if (result < 0) {
        // An interrupted read also returns an error code; after a stop that is not reported as a
        // failure.
        if (!stop.load()) error_ = "reading failed: " + LibavError(result);
        return false;
      }
      // Packets of other streams are dropped. The send result is not looked at: a packet the
      // decoder rejects gives no frame, and the loop reads the next one.
      if (packet_->stream_index == stream_) avcodec_send_packet(decoder_, packet_);
      av_packet_unref(packet_);
    }
    return false;
  }

 private:
  static int Interrupted(void* opaque) {
    auto* self = static_cast<LibavSource*>(opaque);
    return self->stop_ && self->stop_->load() ? 1 : 0;
  }

  // Tries the chosen stream first and, if that fails, a seek over the whole file that accepts any
  // position.
  bool Rewind() {
    if (av_seek_frame(context_, stream_, 0, AVSEEK_FLAG_BACKWARD) < 0 &&
        avformat_seek_file(context_, -1, INT64_MIN, 0, INT64_MAX, 0) < 0) {
      error_ = "cannot rewind the file";
      return false;
    }
    // A drained decoder takes no more packets until it is flushed, so without this the second pass
    // would give nothing.
    avcodec_flush_buffers(decoder_);
    return true;
  }

  // The size comes from the decoded frame, not from the device's format, so a sample has the size
  // the stream really delivers.
  bool ConvertVideo(SampleBuffer& sample) {
    int width = frame_->width, height = frame_->height;
    if (!UsableFrameSize(width, height)) {
      error_ = "unusable frame size " + std::to_string(width) + "x" + std::to_string(height);
      return false;
    }
    MakeUyvySample(sample, width, height);
    if (frame_->format == AV_PIX_FMT_UYVY422) {
      // Copied row by row because the two row sizes may differ: at width 720 and alignment 64,
      // 1440 bytes are copied into rows 1472 bytes apart.
      for (int y = 0; y < height; ++y)
        memcpy(&sample.data[static_cast<size_t>(y) * sample.bytesPerRow], frame_->data[0] + y * frame_->linesize[0],
               static_cast<size_t>(width) * 2);
      return true;
    }
    // Returns the same context while size and format stay as they were and makes a new one when
    // they change. Input and output size are equal, so only the pixel format is converted.
    scaler_ = sws_getCachedContext(scaler_, width, height, static_cast<AVPixelFormat>(frame_->format), width, height,
                                   AV_PIX_FMT_UYVY422, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler_) {
      error_ = "no conversion to 4:2:2 from this pixel format";
      return false;
    }
    uint8_t* planes[4] = {sample.data.data(), nullptr, nullptr, nullptr};
    int strides[4] = {sample.bytesPerRow, 0, 0, 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, height, planes, strides);
    return true;
  }

  bool ConvertAudio(SampleBuffer& sample) {
    // Made from the first frame and then kept, because it carries samples over from one call to
    // the next.
    if (!resampler_) {
      AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
      AVChannelLayout in;
      if (frame_->ch_layout.nb_channels > 0)
        av_channel_layout_copy(&in, &frame_->ch_layout);
      else
        av_channel_layout_default(&in, 2);
      int result = swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, 48000, &in,
                                       static_cast<AVSampleFormat>(frame_->format), frame_->sample_rate, 0, nullptr);
      av_channel_layout_uninit(&in);
      if (result < 0 || swr_init(resampler_) < 0) {
        error_ = "no conversion to 48 kHz stereo for this audio";
        swr_free(&resampler_);
        return false;
      }
    }
    // Room for the samples still held back plus the new ones, at the output rate and rounded up.
    // 1024 samples at 44100 Hz with none held back: 1114.56 becomes 1115, or 4460 bytes at 4 bytes
    // per stereo sample.
    int room = static_cast<int>(av_rescale_rnd(swr_get_delay(resampler_, frame_->sample_rate) + frame_->nb_samples,
                                               48000, frame_->sample_rate, AV_ROUND_UP));
    sample.data.resize(static_cast<size_t>(room) * 4);
    uint8_t* out[1] = {sample.data.data()};
    int frames = swr_convert(resampler_, out, room, const_cast<const uint8_t**>(frame_->extended_data),
                             frame_->nb_samples);
    // False with error_ left empty: Next takes it as a sign to read on.
    if (frames <= 0) return false;
    // The room was an upper bound; the data must end with the samples really written.
    sample.data.resize(static_cast<size_t>(frames) * 4);
    sample.kind = MediaKind::kAudio;
    sample.subtype = kAudioFormatLinearPCM;
    sample.channels = 2;
    sample.sampleRate = 48000;
    sample.frames = frames;
    return true;
  }

  MediaKind kind_;
  bool ok_ = false;
  bool loop_ = false;
  bool rewoundWithoutFrame_ = false;
  const std::atomic<bool>* stop_ = nullptr;
  AVFormatContext* context_ = nullptr;
  AVCodecContext* decoder_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  int stream_ = -1;
  SwsContext* scaler_ = nullptr;
  SwrContext* resampler_ = nullptr;
};

// Raw packed 4:2:2 frames read straight from a file: the bytes delivered
// are the file's bytes.
class RawFileSource : public SampleSource {
 public:
  // A constructor cannot return a failure, so it is left in error_, which OpenSource reads before
  // handing the source out.
  RawFileSource(const std::string& path, int width, int height, bool loop)
      : path_(path), width_(width), height_(height), loop_(loop) {
    file_ = fopen(path.c_str(), "rb");
    if (!file_) error_ = "cannot open " + path;
    if (!UsableFrameSize(width, height)) error_ = "unusable frame size for " + path;
  }
  ~RawFileSource() override {
    if (file_) fclose(file_);
  }
  // Rows in the file follow each other without padding, while the sample's rows are aligned, hence
  // one read per row.
  bool Next(SampleBuffer& sample, const std::atomic<bool>& stop) override {
    if (!file_ || !error_.empty() || stop.load()) return false;
    MakeUyvySample(sample, width_, height_);
    for (int y = 0; y < height_; ++y) {
      uint8_t* row = &sample.data[static_cast<size_t>(y) * sample.bytesPerRow];
      if (fread(row, 1, static_cast<size_t>(width_) * 2, file_) != static_cast<size_t>(width_) * 2) {
        // Only the end of a file that is not looped ends the source quietly:
        // anything else is said, so that the capture reports its failure.
        if (ferror(file_)) error_ = "reading " + path_ + " failed";
        else if (y != 0) error_ = path_ + " ends inside a frame";
        else if (rewound_) error_ = path_ + " holds no whole frame";
        if (!error_.empty() || !loop_) return false;
        rewind(file_);
        rewound_ = true;
        // y is 0 here, since a short read at a later row has set error_. The loop's own increment
        // brings it back to 0, and the first row is read again from the start of the file.
        --y;
        continue;
      }
    }
    // Cleared only after a whole frame, so a file without one is rewound once and then reported.
    rewound_ = false;
    sample.presentationTime = HostClockSeconds();
    return true;
  }

 private:
  std::string path_;
  FILE* file_ = nullptr;
  int width_, height_;
  bool loop_;
  bool rewound_ = false;
};

// Paces a generated source: sample n is due at start + n / rate on the
// monotonic clock (or stamped so on the virtual clock without waiting).
// Samples the consumer was too late for are skipped, never queued.
class PacedSource : public SampleSource {
 public:
  PacedSource(std::unique_ptr<SampleSource> inner, double rate, bool video)
      : inner_(std::move(inner)), rate_(rate), video_(video) {}

  // On the virtual clock the given start counts at once; otherwise the first Next sets it. count_
  // is not reset, so this belongs before the first Next.
  void SetVirtualClock(bool on, double startSeconds) override {
    virtual_ = on;
    start_ = startSeconds;
    started_ = on;
  }
  int64_t skipped() const override { return skipped_; }

  bool Next(SampleBuffer& sample, const std::atomic<bool>& stop) override {
    // The inner source is read once per call, even when the clock has moved on by several frames:
    // numbers are skipped, but the pictures follow each other in order.
    if (!inner_->Next(sample, stop)) {
      error_ = inner_->error();
      return false;
    }
    if (!started_) {
      // Taken after the first sample is in hand, so the time spent producing it does not count as
      // lateness.
      start_ = HostClockSeconds();
      started_ = true;
    }
    double due;
    if (video_) {
      if (!virtual_) {
        // The frame the clock has reached; earlier ones are late.
        int64_t reached = static_cast<int64_t>(std::floor((HostClockSeconds() - start_) * rate_));
        // At 25 frames a second, 0.25 s after the start, with count_ at 3: floor(6.25) = 6, so 3
        // frames count as skipped and this one becomes number 6, due at 0.24 s and delivered
        // without a wait.
        if (reached > count_) {
          skipped_ += reached - count_;
          count_ = reached;
        }
      }
      due = start_ + static_cast<double>(count_) / rate_;
      TestPatternOverlay overlay = g_overlay.load();
      // Gets the number before the increment, the one the time stamp is made from, so skipped
      // frames show as gaps in the numbers. It is drawn on paced files as well as on the test
      // pattern.
      if (overlay) overlay(sample.data.data(), sample.width, sample.height, sample.bytesPerRow, count_);
      ++count_;
    } else {
      // The stamp is the time of the block's first sample, while the wait lasts until its end: the
      // first 1024 samples at 48000 are stamped with the start and released 21.3 ms later. Late
      // sound is not skipped; the blocks follow without a wait until the clock is caught up.
      due = start_ + static_cast<double>(count_) / rate_;
      count_ += sample.frames;
      // The block is complete once its last sample has passed.
      if (!virtual_ && !SleepUntil(start_ + static_cast<double>(count_) / rate_, stop)) return false;
    }
    if (video_ && !virtual_ && !SleepUntil(due, stop)) return false;
    sample.presentationTime = due;
    return true;
  }

 private:
  std::unique_ptr<SampleSource> inner_;
  double rate_;
  bool video_;
  bool virtual_ = false;
  bool started_ = false;
  double start_ = 0;
  // Number of the next frame for video; samples delivered so far for audio.
  int64_t count_ = 0;
  int64_t skipped_ = 0;
};

// Reads the inner source on a thread of its own and keeps one frame, the newest, so a slow
// consumer does not hold up the reading. A frame that is replaced before anyone took it counts as
// skipped.
class LatestFrameSource : public SampleSource {
 public:
  explicit LatestFrameSource(std::unique_ptr<SampleSource> inner) : inner_(std::move(inner)) {
    reader_ = std::thread(&LatestFrameSource::Read, this);
  }
  // The reader uses the members below, so it has to be joined before they go. It gets the stop
  // through stop_, which is also the flag handed to the inner source.
  ~LatestFrameSource() override {
    stop_.store(true);
    {
      std::lock_guard<std::mutex> hold(lock_);
      changed_.notify_all();
    }
    reader_.join();
  }
  int64_t skipped() const override { return skipped_.load(); }

  bool Next(SampleBuffer& sample, const std::atomic<bool>& stop) override {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      // Looked at before ended_ and stop, so the last frame read is still delivered before the end
      // is reported.
      if (fresh_) {
        // Swapping saves copying a picture. The caller's old buffer lands in the slot, but with
        // fresh_ cleared it is not handed out; the reader later swaps it out and fills it again.
        std::swap(sample, slot_);
        fresh_ = false;
        return true;
      }
      if (ended_) {
        // Copied here, on the consumer's thread, so that the reader never writes the text the
        // consumer gets from error().
        error_ = inner_error_;
        return false;
      }
      if (stop.load()) return false;
      // Wakes now and then to see the caller's stop word.
      changed_.wait_for(hold, std::chrono::milliseconds(20));
    }
  }

 private:
  // The inner Next runs without the lock, since it may block until the device has a frame; holding
  // it would keep the consumer from taking the frame already there.
  void Read() {
    SampleBuffer frame;
    while (!stop_.load() && inner_->Next(frame, stop_)) {
      std::lock_guard<std::mutex> hold(lock_);
      if (fresh_) skipped_.fetch_add(1);
      std::swap(slot_, frame);
      fresh_ = true;
      changed_.notify_all();
    }
    // The end and its text are set together under the lock, so Next cannot see one without the
    // other.
    std::lock_guard<std::mutex> hold(lock_);
    ended_ = true;
    inner_error_ = inner_->error();
    changed_.notify_all();
  }

  std::unique_ptr<SampleSource> inner_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> skipped_{0};
  std::mutex lock_;  // the slot, its flags and the reader's error
  std::condition_variable changed_;
  SampleBuffer slot_;
  bool fresh_ = false;
  bool ended_ = false;
  std::string inner_error_;
  std::thread reader_;
};

// Writes the rate as a fraction, the form the libav options take: 25 becomes "25/1", 29.97 becomes
// "2997/100".
std::string RateText(double rate) {
  AVRational q = av_d2q(rate, 1001000);
  return std::to_string(q.num) + "/" + std::to_string(q.den);
}

const double kPatternRates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
const int kPatternSizes[][2] = {{640, 480}, {720, 480}, {720, 486}, {720, 576}, {1280, 720}, {1920, 1080}};

// Each size offers each rate as a range with equal ends, so only these exact rates are on offer.
// The position in the list is the index SetActiveFormat takes.
std::vector<CaptureDeviceFormat> PatternFormats() {
  std::vector<CaptureDeviceFormat> formats;
  for (const auto& size : kPatternSizes) {
    CaptureDeviceFormat format;
    format.width = size[0];
    format.height = size[1];
    for (double rate : kPatternRates) format.frameRateRanges.push_back({rate, rate});
    formats.push_back(format);
  }
  return formats;
}

CaptureDeviceFormat PcmFormat(int channels = 2) {
  CaptureDeviceFormat format;
  format.audio = {48000, kAudioFormatLinearPCM, channels, 16};
  return format;
}

class TestPatternDevice : public CaptureDevice {
 public:
  explicit TestPatternDevice(std::vector<CaptureDeviceFormat> formats)
      : CaptureDevice("Test Pattern", "builtin:test-pattern", "testsrc2", {MediaKind::kVideo}, std::move(formats)) {}
  std::unique_ptr<SampleSource> OpenSource(MediaKind kind, std::string* error) override {
    if (kind != MediaKind::kVideo) return Refuse(error);
    // The active format is indexed here, so a test pattern device has to be made with at least one
    // format.
    const CaptureDeviceFormat& format = formats()[activeFormat()];
    double rate = activeFrameRate();
    // The pattern is drawn in planar 4:2:2 and only packed to UYVY: asked
    // for UYVY directly, lavfi draws it in another format and converts
    // the whole picture through a scaler, which at 1080p costs four times
    // the drawing and more processor time than a capture card would.
    std::string graph = "testsrc2=size=" + std::to_string(format.width) + "x" + std::to_string(format.height) +
                        ":rate=" + RateText(rate) + ",format=yuv422p,format=uyvy422";
    // The graph text stands in for the address, for instance
    // "testsrc2=size=1280x720:rate=25/1,format=yuv422p,format=uyvy422". Frames come out as UYVY,
    // so ConvertVideo copies their rows and needs no scaler.
    auto source = std::make_unique<LibavSource>(MediaKind::kVideo, "lavfi", graph, nullptr);
    if (!source->ok()) {
      if (error) *error = source->error();
      return nullptr;
    }
    // The filter draws frames as fast as they are read; the pacer gives them their real rate.
    return std::make_unique<PacedSource>(std::move(source), rate, true);
  }

 private:
  static std::unique_ptr<SampleSource> Refuse(std::string* error) {
    if (error) *error = "the test pattern has no sound";
    return nullptr;
  }
};

class TestToneDevice : public CaptureDevice {
 public:
  TestToneDevice() : CaptureDevice("Test Tone", "builtin:test-tone", "sine", {MediaKind::kAudio}, {PcmFormat()}) {}
  std::unique_ptr<SampleSource> OpenSource(MediaKind kind, std::string* error) override {
    if (kind != MediaKind::kAudio) {
      if (error) *error = "the test tone has no picture";
      return nullptr;
    }
    auto source = std::make_unique<LibavSource>(
        MediaKind::kAudio, "lavfi",
        "sine=frequency=1000:sample_rate=48000:samples_per_frame=1024,"
        "aformat=sample_fmts=s16:channel_layouts=stereo",
        nullptr);
    if (!source->ok()) {
      if (error) *error = source->error();
      return nullptr;
    }
    // The rate counts samples, not blocks, because the pacer adds each block's sample count.
    return std::make_unique<PacedSource>(std::move(source), 48000.0, false);
  }
};

class FileDevice : public CaptureDevice {
 public:
  // The name is the part after the last slash: "/clips/a.y4m" gives "a.y4m". With no slash, npos +
  // 1 wraps to 0 and the whole path is used.
  FileDevice(const std::string& path, int width, int height, double rate, bool loop)
      : CaptureDevice(path.substr(path.find_last_of('/') + 1), "file:" + path, "file", {MediaKind::kVideo},
                      {Format(width, height, rate)}),
        path_(path),
        loop_(loop) {}
  std::unique_ptr<SampleSource> OpenSource(MediaKind kind, std::string* error) override {
    if (kind != MediaKind::kVideo) {
      if (error) *error = "a file source has no sound";
      return nullptr;
    }
    const CaptureDeviceFormat& format = formats()[0];
    double rate = format.frameRateRanges[0].maxFrameRate;
    std::unique_ptr<SampleSource> source;
    // The demuxer reads a Y4M file's size from its header; a raw file has none, so it depends on
    // the width and height given.
    if (IsY4M()) {
      auto libav = std::make_unique<LibavSource>(MediaKind::kVideo, "yuv4mpegpipe", path_, nullptr);
      libav->SetLoop(loop_);
      source = std::move(libav);
    } else {
      source = std::make_unique<RawFileSource>(path_, format.width, format.height, loop_);
    }
    // Both readers leave a text when they cannot start, so this check does for either.
    if (!source->error().empty()) {
      if (error) *error = source->error();
      return nullptr;
    }
    // A rate of zero or below would make the pacer's due times meaningless, so 30 takes its place.
    return std::make_unique<PacedSource>(std::move(source), rate > 0 ? rate : 30, true);
  }

 private:
  bool IsY4M() const { return path_.size() > 4 && path_.compare(path_.size() - 4, 4, ".y4m") == 0; }
  static CaptureDeviceFormat Format(int width, int height, double rate) {
    CaptureDeviceFormat format;
    format.width = width;
    format.height = height;
    format.frameRateRanges.push_back({rate, rate});
    return format;
  }
  std::string path_;
  bool loop_;
};

// A V4L2 camera or capture dongle read through libavdevice.
class V4L2Device : public CaptureDevice {
 public:
  V4L2Device(const std::string& path, const std::string& card, const std::string& driver,
             std::vector<CaptureDeviceFormat> formats)
      : CaptureDevice(card, "v4l2:" + path, driver, {MediaKind::kVideo}, std::move(formats)), path_(path) {}
  std::unique_ptr<SampleSource> OpenSource(MediaKind kind, std::string* error) override {
    if (kind != MediaKind::kVideo) {
      if (error) *error = "V4L2 devices here carry no sound";
      return nullptr;
    }
    // Asks the driver for the active size and rate; with no formats listed it is opened as it
    // stands. LibavSource frees the dictionary.
    AVDictionary* options = nullptr;
    if (!formats().empty()) {
      const CaptureDeviceFormat& format = formats()[activeFormat()];
      av_dict_set(&options, "video_size",
                  (std::to_string(format.width) + "x" + std::to_string(format.height)).c_str(), 0);
      if (activeFrameRate() > 0) av_dict_set(&options, "framerate", RateText(activeFrameRate()).c_str(), 0);
    }
    auto source = std::make_unique<LibavSource>(MediaKind::kVideo, "video4linux2", path_, options);
    if (!source->ok()) {
      if (error) *error = source->error();
      return nullptr;
    }
    // The camera sets its own pace, so nothing waits for a clock here; frames the consumer is too
    // slow for are dropped.
    return DiscardLateFrames(std::move(source));
  }

 private:
  std::string path_;
};

// An ALSA or PulseAudio input read through libavdevice.
class SoundInputDevice : public CaptureDevice {
 public:
  SoundInputDevice(const char* system, const std::string& name, const std::string& description)
      : CaptureDevice(description.empty() ? name : description, std::string(system) + ":" + name, system,
                      {MediaKind::kAudio}, {PcmFormat()}),
        system_(system),
        name_(name) {}
  std::unique_ptr<SampleSource> OpenSource(MediaKind kind, std::string* error) override {
    if (kind != MediaKind::kAudio) {
      if (error) *error = "a sound input has no picture";
      return nullptr;
    }
    AVDictionary* options = nullptr;
    av_dict_set(&options, "sample_rate", "48000", 0);
    av_dict_set(&options, "channels", "2", 0);
    auto source = std::make_unique<LibavSource>(MediaKind::kAudio, system_, name_, options);
    if (!source->ok()) {
      if (error) *error = source->error();
      return nullptr;
    }
    // Handed out without a wrapper: the device sets the pace, and no block is thrown away.
    return source;
  }

 private:
  // Not copied, so it has to outlive the device; the callers pass string literals.
  const char* system_;
  std::string name_;
};

// A signal can break off the call with EINTR before it has done its work, so it is repeated.
int Ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do result = ioctl(fd, request, argument);
  while (result < 0 && errno == EINTR);
  return result;
}

// Walks pixel formats, then sizes, then frame intervals, each until the driver refuses the next
// index. The limits of 16, 64 and 32 end the walk with a driver that never refuses.
std::vector<CaptureDeviceFormat> V4L2Formats(int fd) {
  std::vector<CaptureDeviceFormat> formats;
  v4l2_fmtdesc description{};
  description.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (description.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &description) == 0 && description.index < 16;
       ++description.index) {
    v4l2_frmsizeenum size{};
    size.pixel_format = description.pixelformat;
    for (size.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0 && size.index < 64; ++size.index) {
      // A driver that gives a range of sizes has no single ones to list, so this pixel format adds
      // none.
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      CaptureDeviceFormat format;
      format.width = static_cast<int>(size.discrete.width);
      format.height = static_cast<int>(size.discrete.height);
      bool known = false;
      // A size offered under several pixel formats is listed once, with the rates of the first.
      for (const auto& other : formats) known = known || (other.width == format.width && other.height == format.height);
      if (known) continue;
      v4l2_frmivalenum interval{};
      interval.pixel_format = description.pixelformat;
      interval.width = size.discrete.width;
      interval.height = size.discrete.height;
      for (interval.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0 && interval.index < 32;
           ++interval.index) {
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE || interval.discrete.numerator == 0) break;
        // An interval is the time per frame, so the rate is its inverse: 1001/30000 s gives 29.97.
        // The check above keeps a zero out of the division.
        double rate = static_cast<double>(interval.discrete.denominator) / interval.discrete.numerator;
        format.frameRateRanges.push_back({rate, rate});
      }
      formats.push_back(format);
    }
  }
  return formats;
}

void AddV4L2Devices(CaptureDeviceList& list) {
  glob_t found{};
  if (glob("/dev/video*", 0, nullptr, &found) != 0) return;
  for (size_t i = 0; i < found.gl_pathc; ++i) {
    int fd = open(found.gl_pathv[i], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // A node that cannot be opened is left out of the list without a word.
    if (fd < 0) continue;
    v4l2_capability capability{};
    if (Ioctl(fd, VIDIOC_QUERYCAP, &capability) == 0) {
      // device_caps describes this node alone, capabilities the whole device with all its nodes.
      // The flag tells whether the first is filled in; using it keeps out nodes of a camera that
      // deliver no picture.
      uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                       : capability.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) {
        list.push_back(std::make_shared<V4L2Device>(found.gl_pathv[i], reinterpret_cast<const char*>(capability.card),
                                                    reinterpret_cast<const char*>(capability.driver),
                                                    V4L2Formats(fd)));
      }
    }
    // Opened only for the questions above; OpenSource opens the path again.
    close(fd);
  }
  globfree(&found);
}

void AddSoundInputs(CaptureDeviceList& list, const char* system) {
  RegisterLibav();
  const AVInputFormat* format = av_find_input_format(system);
  // A libav built without this sound system simply adds no devices.
  if (!format) return;
  AVDeviceInfoList* devices = nullptr;
  if (avdevice_list_input_sources(format, nullptr, nullptr, &devices) >= 0 && devices) {
    for (int i = 0; i < devices->nb_devices; ++i) {
      const AVDeviceInfo* device = devices->devices[i];
      if (!device->device_name) continue;
      // The device keeps its own copies of the strings, since the list is freed below.
      list.push_back(std::make_shared<SoundInputDevice>(system, device->device_name,
                                                        device->device_description ? device->device_description : ""));
    }
  }
  avdevice_free_list_devices(&devices);
}

// KELVARINE_CAPTURE_FILES: entries separated by ';', each a .y4m path or
// "path:WIDTHxHEIGHT@RATE" for raw packed 4:2:2.
void AddFileDevices(CaptureDeviceList& list) {
  const char* files = getenv("KELVARINE_CAPTURE_FILES");
  if (!files) return;
  std::string all = files;
  size_t start = 0;
  // The last entry sets start one past the size, which ends the loop. Empty entries are passed
  // over, so "a.y4m;;b.y4m" gives two files.
  while (start <= all.size()) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    std::string entry = all.substr(start, end - start);
    start = end + 1;
    if (entry.empty()) continue;
    int width = 0, height = 0;
    double rate = 30;
    size_t colon = entry.rfind(':');
    // The last colon is used, so the path may hold others. Two numbers are enough:
    // "clip.raw:720x576" keeps the rate of 30, "clip.raw:1920x1080@25" sets all three.
    if (colon != std::string::npos && sscanf(entry.c_str() + colon + 1, "%dx%d@%lf", &width, &height, &rate) >= 2) {
      list.push_back(MakeFileDevice(entry.substr(0, colon), width, height, rate));
    } else {
      // A Y4M file names its own size; its header is read when it opens.
      int w = 0, h = 0, num = 30, den = 1;
      if (FILE* f = fopen(entry.c_str(), "rb")) {
        char header[256] = {};
        if (fgets(header, sizeof header, f)) {
          // The header's first line holds blank-separated fields told apart by their first letter:
          // "W720 H576 F30000:1001" gives 720, 576 and a rate of 29.97.
          for (char* token = strtok(header, " \n"); token; token = strtok(nullptr, " \n")) {
            if (token[0] == 'W') w = atoi(token + 1);
            if (token[0] == 'H') h = atoi(token + 1);
            if (token[0] == 'F') sscanf(token + 1, "%d:%d", &num, &den);
          }
        }
        fclose(f);
      }
      // A file that cannot be read leaves the size at 0 and is not listed.
      if (w > 0 && h > 0 && den > 0) list.push_back(MakeFileDevice(entry, w, h, static_cast<double>(num) / den));
    }
  }
}

// The order matters: DefaultCaptureDevice takes the first device of a kind, so here the defaults
// are the test pattern and the test tone.
CaptureDeviceList SystemDevices() {
  CaptureDeviceList list;
  list.push_back(MakeTestPatternDevice());
  AddV4L2Devices(list);
  AddFileDevices(list);
  list.push_back(MakeTestToneDevice());
  AddSoundInputs(list, "alsa");
  AddSoundInputs(list, "pulse");
  return list;
}

}  // namespace

// The steady clock does not jump when the system time is set, which the pacing relies on. Only
// differences between its values mean anything.
double HostClockSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

CaptureDevice::CaptureDevice(std::string name, std::string uniqueID, std::string modelID,
                             std::vector<MediaKind> mediaTypes, std::vector<CaptureDeviceFormat> formats)
    : name_(std::move(name)),
      uniqueID_(std::move(uniqueID)),
      modelID_(std::move(modelID)),
      mediaTypes_(std::move(mediaTypes)),
      formats_(std::move(formats)) {}

// Compares with the listed kinds exactly: a device listed only as multiplexed answers no for video
// and for audio.
bool CaptureDevice::HasMediaType(MediaKind type) const {
  return std::find(mediaTypes_.begin(), mediaTypes_.end(), type) != mediaTypes_.end();
}

// The lock is a flag, not a mutex held in between: a second client is refused at once instead of
// waiting. No owner is recorded, so only the client that got true may unlock.
bool CaptureDevice::LockForConfiguration(std::string* error) {
  std::lock_guard<std::mutex> hold(lock_);
  if (locked_) {
    if (error) *error = "the device is locked for configuration by another client";
    return false;
  }
  locked_ = true;
  return true;
}

void CaptureDevice::UnlockForConfiguration() {
  std::lock_guard<std::mutex> hold(lock_);
  locked_ = false;
}

bool CaptureDevice::SetActiveFormat(int index) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!locked_ || index < 0 || index >= static_cast<int>(formats_.size())) return false;
  activeFormat_ = index;
  // Drops the rate chosen for the former format, so the format has to be set before the rate.
  activeRate_ = 0;
  return true;
}

bool CaptureDevice::SetActiveFrameRate(double rate) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!locked_) return false;
  // Taken as it is, without a look at the format's ranges. With a format listed, zero or below
  // means its highest rate.
  activeRate_ = rate;
  return true;
}

int CaptureDevice::activeFormat() const {
  std::lock_guard<std::mutex> hold(lock_);
  return activeFormat_;
}

// A chosen rate wins; otherwise the highest of the active format is used, 60 for the built-in test
// pattern, or 30 when the format names none. Without formats the stored value is returned as it
// stands.
double CaptureDevice::activeFrameRate() const {
  std::lock_guard<std::mutex> hold(lock_);
  if (activeRate_ > 0 || formats_.empty()) return activeRate_;
  double best = 0;
  for (const FrameRateRange& range : formats_[activeFormat_].frameRateRanges) best = std::max(best, range.maxFrameRate);
  return best > 0 ? best : 30;
}

CaptureDeviceList AllCaptureDevices() {
  std::function<CaptureDeviceList()> provider;
  {
    std::lock_guard<std::mutex> hold(g_providerLock);
    // The provider is called on a copy, after the lock is released, so it may take its time or set
    // another provider.
    provider = g_provider;
  }
  return provider ? provider() : SystemDevices();
}

CaptureDeviceList CaptureDevicesWithMediaType(MediaKind type) {
  CaptureDeviceList matching;
  for (auto& device : AllCaptureDevices())
    if (device->HasMediaType(type)) matching.push_back(device);
  return matching;
}

std::shared_ptr<CaptureDevice> DefaultCaptureDevice(MediaKind type) {
  CaptureDeviceList devices = CaptureDevicesWithMediaType(type);
  return devices.empty() ? nullptr : devices.front();
}

// The system list is built anew on each call, so two lookups of one id give separate objects, each
// with its own active format and lock. Keep the pointer that was configured.
std::shared_ptr<CaptureDevice> CaptureDeviceWithUniqueID(const std::string& uniqueID) {
  for (auto& device : AllCaptureDevices())
    if (device->uniqueID() == uniqueID) return device;
  return nullptr;
}

// An empty function brings back the system's own devices.
void SetCaptureDeviceProvider(std::function<CaptureDeviceList()> provider) {
  std::lock_guard<std::mutex> hold(g_providerLock);
  g_provider = std::move(provider);
}

std::shared_ptr<CaptureDevice> MakeTestPatternDevice() { return MakeTestPatternDevice(PatternFormats()); }
std::shared_ptr<CaptureDevice> MakeTestPatternDevice(std::vector<CaptureDeviceFormat> formats) {
  return std::make_shared<TestPatternDevice>(std::move(formats));
}
std::shared_ptr<CaptureDevice> MakeTestToneDevice() { return std::make_shared<TestToneDevice>(); }
std::shared_ptr<CaptureDevice> MakeFileDevice(const std::string& path, int width, int height, double rate,
                                              bool loop) {
  return std::make_shared<FileDevice>(path, width, height, rate, loop);
}

// Reading starts here, not at the first Next; frames replaced until then already count as skipped.
std::unique_ptr<SampleSource> DiscardLateFrames(std::unique_ptr<SampleSource> source) {
  return std::make_unique<LatestFrameSource>(std::move(source));
}

// At least 1, which means rows without padding.
void SetCaptureRowAlignment(int bytes) { g_rowAlignment.store(std::max(1, bytes)); }
// Null turns the drawing off.
void SetTestPatternOverlay(TestPatternOverlay overlay) { g_overlay.store(overlay); }
