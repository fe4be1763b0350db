/*
 * Simulates a capture card whose input sends video frames and sound to a callback from a thread of
 * its own. A CardIterator builds the device from the global configuration, and the device hands
 * out its input and configuration objects through QueryInterface. A caller sets a callback and
 * enables a video mode, with audio if wanted, before StartStreams launches Deliver, which runs
 * until StopStreams. The global signal and the card's conversion setting are read again for each
 * frame, so changing either affects a running stream.
 */
#include "host/simulated_capture_card.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The frame rate is scale divided by duration: 30000 / 1001 is about 29.97. Interlaced modes hold
// the rate of whole frames, so 1080i50 has 25000 / 1000 = 25. The table lives as long as the
// program, which lets lookups and mode objects keep plain pointers into it.
const CardModeDescription kModes[] = {
    {FourCharCode('n', 't', 's', 'c'), "NTSC", 720, 486, 1001, 30000},
    {FourCharCode('p', 'a', 'l', ' '), "PAL", 720, 576, 1000, 25000},
    {FourCharCode('H', 'i', '5', '0'), "1080i50", 1920, 1080, 1000, 25000},
    {FourCharCode('H', 'i', '5', '9'), "1080i59.94", 1920, 1080, 1001, 30000},
    {FourCharCode('H', 'i', '6', '0'), "1080i60", 1920, 1080, 1000, 30000},
    {FourCharCode('h', 'p', '5', '0'), "720p50", 1280, 720, 1000, 50000},
    {FourCharCode('h', 'p', '5', '9'), "720p59.94", 1280, 720, 1001, 60000},
    {FourCharCode('H', 'p', '2', '5'), "1080p25", 1920, 1080, 1000, 25000},
    {FourCharCode('H', 'p', '2', '9'), "1080p29.97", 1920, 1080, 1001, 30000},
    {FourCharCode('H', 'p', '3', '0'), "1080p30", 1920, 1080, 1000, 30000},
    {FourCharCode('H', 'p', '5', '0'), "1080p50", 1920, 1080, 1000, 50000},
    {FourCharCode('H', 'p', '5', '9'), "1080p59.94", 1920, 1080, 1001, 60000},
    {FourCharCode('H', 'p', '6', '0'), "1080p60", 1920, 1080, 1000, 60000},
    {FourCharCode('2', '3', 'p', 's'), "1080p23.98", 1920, 1080, 1001, 24000},
    {FourCharCode('2', '4', 'p', 's'), "1080p24", 1920, 1080, 1000, 24000},
    {FourCharCode('4', 'k', '3', '0'), "2160p30", 3840, 2160, 1000, 30000},
};

std::mutex g_configLock;  // g_config
SimulatedCardConfig g_config;
// The live signal, atomic because delivery threads read it while another thread may change it. The
// signal in g_config is only the starting value.
std::atomic<CardDisplayMode> g_signal{kCardModeNone};
std::atomic<int64_t> g_callbacks{0};

// What the card's configuration holds, shared by its input.
struct CardState {
  // Atomic since SetInt may run during delivery. Deliver reads the conversion only; the connector
  // is just stored and reported.
  std::atomic<int64_t> connector{kCardConnectionHDMI};
  std::atomic<int64_t> conversion{kCardConversionNone};
};

// The mode a signal appears in after the card's down-conversion.
CardDisplayMode Converted(CardDisplayMode signal, int64_t conversion) {
  // No signal, or a code outside the table, passes through unchanged.
  const CardModeDescription* mode = FindCardMode(signal);
  if (!mode) return signal;
  bool from1080 = conversion == kCardConversionAnamorphicFrom1080 && mode->height == 1080;
  bool from720 = conversion == kCardConversionAnamorphicFrom720 && mode->height == 720;
  if (!from1080 && !from720) return signal;
  // The tolerance of 0.1 absorbs floating-point error. With the matching conversion set, 1080i50
  // gives 25 and becomes PAL, while 720p59.94 gives 60000 / 1001, about 59.94, and becomes NTSC,
  // as do the 24 and 30 frame rates.
  double fps = static_cast<double>(mode->scale) / mode->duration;
  bool fiftyHertz = std::fabs(fps - 25) < 0.1 || std::fabs(fps - 50) < 0.1;
  return fiftyHertz ? FourCharCode('p', 'a', 'l', ' ') : FourCharCode('n', 't', 's', 'c');
}

CardDisplayModeInfo* MakeModeInfo(const CardModeDescription& d) {
  return new CardDisplayModeInfo(d.mode, d.name, d.width, d.height, d.duration, d.scale);
}

class SimulatedInput : public CardInput {
 public:
  SimulatedInput(std::shared_ptr<CardState> state, bool fastClock) : state_(std::move(state)), fast_(fastClock) {}
  ~SimulatedInput() override {
    // Streams stop first because the delivery thread uses the callback without holding a reference
    // of its own.
    StopStreams();
    if (callback_) callback_->Release();
  }

  CardResult SetCallback(CardInputCallback* callback) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_) return kCardFail;
    // The new reference is taken before the old one is dropped, so setting the same callback again
    // cannot delete it in between. Null clears the callback, and StartStreams then fails.
    if (callback) callback->AddRef();
    if (callback_) callback_->Release();
    callback_ = callback;
    return kCardOK;
  }
  CardResult GetDisplayModeIterator(CardDisplayModeIterator** iterator) override {
    *iterator = new CardDisplayModeIterator();
    return kCardOK;
  }
  CardResult DoesSupportVideoMode(CardDisplayMode mode, CardPixelFormat format, bool* supported) override {
    *supported = FindCardMode(mode) != nullptr && format == kCardFormat8BitYUV;
    return kCardOK;
  }
  CardResult EnableVideoInput(CardDisplayMode mode, CardPixelFormat format, uint32_t flags) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_ || !FindCardMode(mode) || format != kCardFormat8BitYUV) return kCardFail;
    mode_ = mode;
    flags_ = flags;
    return kCardOK;
  }
  CardResult EnableAudioInput(int sampleRate, int sampleBits, int channels) override {
    std::lock_guard<std::mutex> hold(lock_);
    // A refused call leaves the earlier setting as it was. Without any successful call channels_
    // stays 0, and frames arrive with a null audio packet.
    if (running_ || sampleRate != 48000 || sampleBits != 16 || (channels != 2 && channels != 8 && channels != 16))
      return kCardFail;
    channels_ = channels;
    return kCardOK;
  }
  CardResult StartStreams() override {
    std::lock_guard<std::mutex> hold(lock_);
    if (running_ || mode_ == kCardModeNone || !callback_) return kCardFail;
    running_ = true;
    stop_ = false;
    // The thread works on copies, so when Deliver follows a format change mode_ keeps the enabled
    // mode, and the next start begins from that one again. Deliver needs lock_ for its first
    // frame, so thread_ is already assigned by then.
    thread_ = std::thread(&SimulatedInput::Deliver, this, mode_, flags_, channels_, callback_);
    return kCardOK;
  }
  CardResult StopStreams() override {
    std::thread thread;
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (!running_) return kCardFail;
      stop_ = true;
      running_ = false;
      wake_.notify_all();
      // The thread is moved out so that the join happens after the lock is released. Deliver takes
      // lock_ for each frame, and joining while holding it would deadlock.
      thread = std::move(thread_);
    }
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
    return kCardOK;
  }

 private:
  void Deliver(CardDisplayMode mode, uint32_t flags, int channels, CardInputCallback* callback) {
    const CardModeDescription* description = FindCardMode(mode);
    std::vector<uint8_t> picture;
    std::vector<uint8_t> sound;
    auto start = std::chrono::steady_clock::now();
    for (int64_t n = 0;; ++n) {
      {
        // The lock covers the wait and the stop test, not the callbacks, so StopStreams can set
        // stop_ while a frame is being delivered.
        std::unique_lock<std::mutex> hold(lock_);
        if (!fast_) {
          // Due times count from the start, not from the previous frame, so a slow callback causes
          // no lasting drift. At 1001 / 30000, frame 30 is due after 1.001 seconds.
          auto due = start + std::chrono::duration<double>(static_cast<double>(n * description->duration) /
                                                           description->scale);
          wake_.wait_until(hold, due, [&] { return stop_; });
        }
        if (stop_) return;
      }
      CardDisplayMode seen = Converted(g_signal.load(), state_->conversion.load());
      // With detection enabled the loop adopts the signal's mode and announces it before the
      // frame. Without the flag, or with no signal, the mode stays and the mismatch below marks
      // the frame as having no input source, with null bytes.
      if ((flags & kCardVideoInputEnableFormatDetection) && seen != kCardModeNone && seen != mode &&
          FindCardMode(seen)) {
        description = FindCardMode(seen);
        mode = seen;
        CardDisplayModeInfo* info = MakeModeInfo(*description);
        callback->VideoInputFormatChanged(kCardInputDisplayModeChanged, info, 0);
        info->Release();
      }
      auto* frame = new CardVideoInputFrame();
      frame->width = description->width;
      frame->height = description->height;
      frame->rowBytes = description->width * 2;
      if (seen == mode) {
        if (picture.empty()) {
          picture.resize(static_cast<size_t>(frame->rowBytes) * frame->height);
          for (size_t i = 0; i < picture.size(); i += 2) {
            picture[i] = 128;
            // Even bytes hold neutral chroma and odd bytes a luma ramp from left to right. At a
            // width of 1920, column 0 gives 16, column 960 gives 125 and column 1919 gives 234.
            picture[i + 1] = static_cast<uint8_t>(16 + (i / 2 % description->width) * 219 / description->width);
          }
        }
        frame->bytes = picture.data();
      } else {
        frame->flags = kCardFrameHasNoInputSource;
      }
      CardAudioInputPacket* packet = nullptr;
      if (channels > 0) {
        // Sample frames of this video frame: 48000 x duration / scale, with
        // the remainders carried so no sample is lost over time.
        int64_t before = n * 48000 * description->duration / description->scale;
        // At 1001 / 30000 a frame lasts 1601.6 samples, so the first five packets hold 1601, 1602,
        // 1601, 1602 and 1602, which is exactly 8008.
        int64_t after = (n + 1) * 48000 * description->duration / description->scale;
        packet = new CardAudioInputPacket();
        packet->frames = static_cast<int>(after - before);
        sound.resize(static_cast<size_t>(packet->frames) * channels * 2);
        for (size_t i = 0; i + 1 < sound.size(); i += 2) {
          int channel = static_cast<int>(i / 2 % channels);
          // Each 16-bit little-endian sample holds its channel number counted from 1, so a
          // receiver can tell swapped channels. The buffer is rewritten for the next frame, so
          // samples needed later must be copied in the callback.
          sound[i] = static_cast<uint8_t>(channel + 1);
          sound[i + 1] = 0;
        }
        packet->bytes = sound.data();
      }
      g_callbacks.fetch_add(1);
      callback->VideoInputFrameArrived(frame, packet);
      frame->Release();
      if (packet) packet->Release();
      if (fast_) std::this_thread::yield();
    }
  }

  std::shared_ptr<CardState> state_;
  // Fixed at construction, so the delivery thread can read it without the lock.
  bool fast_;
  std::mutex lock_;  // the fields below
  std::condition_variable wake_;
  CardInputCallback* callback_ = nullptr;
  CardDisplayMode mode_ = kCardModeNone;
  uint32_t flags_ = 0;
  int channels_ = 0;
  // running_ is what the methods test to refuse changes during a stream; stop_ is what the
  // delivery thread obeys.
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

class SimulatedConfiguration : public CardConfiguration {
 public:
  explicit SimulatedConfiguration(std::shared_ptr<CardState> state) : state_(std::move(state)) {}
  CardResult GetInt(uint32_t id, int64_t* value) override {
    if (id == kCardConfigVideoInputConnection) *value = state_->connector.load();
    else if (id == kCardConfigVideoInputConversionMode) *value = state_->conversion.load();
    else return kCardFail;
    return kCardOK;
  }
  CardResult SetInt(uint32_t id, int64_t value) override {
    // Values are not checked: a conversion that Converted does not recognise acts like none.
    if (id == kCardConfigVideoInputConnection) state_->connector.store(value);
    else if (id == kCardConfigVideoInputConversionMode) state_->conversion.store(value);
    else return kCardFail;
    return kCardOK;
  }

 private:
  std::shared_ptr<CardState> state_;
};

// Holds one reference each to its input and configuration, and QueryInterface adds another for the
// caller, so either can outlive the device; the shared state keeps them connected. Connector,
// model name and clock are fixed from the configuration at creation, while the signal stays
// global.
class SimulatedDevice : public CardDevice {
 public:
  explicit SimulatedDevice(const SimulatedCardConfig& config)
      : model_(config.modelName), state_(std::make_shared<CardState>()) {
    state_->connector.store(config.connector);
    input_ = new SimulatedInput(state_, config.fastClock);
    configuration_ = new SimulatedConfiguration(state_);
  }
  ~SimulatedDevice() override {
    input_->Release();
    configuration_->Release();
  }
  CardResult QueryInterface(int iid, void** object) override {
    if (iid == kIIDCardInput) {
      input_->AddRef();
      *object = static_cast<CardInput*>(input_);
      return kCardOK;
    }
    if (iid == kIIDCardConfiguration) {
      configuration_->AddRef();
      *object = static_cast<CardConfiguration*>(configuration_);
      return kCardOK;
    }
    *object = nullptr;
    return kCardNoInterface;
  }
  CardResult GetModelName(const char** name) override {
    *name = model_.c_str();
    return kCardOK;
  }

 private:
  std::string model_;
  std::shared_ptr<CardState> state_;
  SimulatedInput* input_;
  SimulatedConfiguration* configuration_;
};

}  // namespace

CardResult CardDisplayModeIterator::Next(CardDisplayModeInfo** mode) {
  if (next_ >= CardModeCount()) {
    *mode = nullptr;
    return kCardFalse;
  }
  *mode = MakeModeInfo(kModes[next_++]);
  return kCardOK;
}

CardResult CardIterator::Next(CardDevice** card) {
  SimulatedCardConfig config = SimulatedCard();
  // done_ is set only when a card is handed out, so an iterator that found none present can still
  // return one after the configuration changes.
  if (done_ || !config.present) {
    *card = nullptr;
    return kCardFalse;
  }
  done_ = true;
  *card = new SimulatedDevice(config);
  return kCardOK;
}

CardIterator* CreateCardIteratorInstance() { return new CardIterator(); }

void SetSimulatedCard(const SimulatedCardConfig& config) {
  std::lock_guard<std::mutex> hold(g_configLock);
  g_config = config;
  g_signal.store(config.signal);
  g_callbacks.store(0);
}

SimulatedCardConfig SimulatedCard() {
  std::lock_guard<std::mutex> hold(g_configLock);
  SimulatedCardConfig config = g_config;
  // Replaces the configured signal with the live one, which SetSimulatedCardSignal may have
  // changed since.
  config.signal = g_signal.load();
  return config;
}

void SetSimulatedCardSignal(CardDisplayMode signal) { g_signal.store(signal); }
int64_t SimulatedCardCallbacks() { return g_callbacks.load(); }

const CardModeDescription* FindCardMode(CardDisplayMode mode) {
  for (const auto& d : kModes)
    if (d.mode == mode) return &d;
  return nullptr;
}

size_t CardModeCount() { return sizeof kModes / sizeof kModes[0]; }
// The index is not checked and must be below CardModeCount().
const CardModeDescription& CardModeAt(size_t index) { return kModes[index]; }
