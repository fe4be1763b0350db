// The capture card: an interface with the card maker's SDK shape (card
// iterator, configuration integers, an input with a callback, display-mode
// iteration, video and audio input, streams, format-change events,
// reference counting), over a simulated card. No card SDK exists on
// Debian; the simulated card carries the signal a test or a setting
// chooses, on the connector chosen, and delivers frames at the rate of the
// enabled mode on its own thread: valid frames when the enabled mode is the
// signal's (or what the card's down-conversion makes of it), frames flagged
// "no input source" otherwise. A fast clock delivers without waiting.
#ifndef HOST_SIMULATED_CAPTURE_CARD_H
#define HOST_SIMULATED_CAPTURE_CARD_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "host/av_devices.h"

using CardResult = int32_t;
constexpr CardResult kCardOK = 0;
constexpr CardResult kCardFalse = 1;
constexpr CardResult kCardFail = static_cast<CardResult>(0x80000008u);
constexpr CardResult kCardNoInterface = static_cast<CardResult>(0x80000004u);

using CardDisplayMode = uint32_t;
using CardPixelFormat = uint32_t;
constexpr CardPixelFormat kCardFormat8BitYUV = FourCharCode('2', 'v', 'u', 'y');
constexpr CardDisplayMode kCardModeUnknown = FourCharCode('i', 'u', 'n', 'k');
constexpr CardDisplayMode kCardModeNone = 0;  // no signal on the input

// Frame flags.
constexpr uint32_t kCardFrameHasNoInputSource = 1u << 31;
// Video input flags.
constexpr uint32_t kCardVideoInputDefault = 0;
constexpr uint32_t kCardVideoInputEnableFormatDetection = 1;
// Format-change events.
constexpr uint32_t kCardInputDisplayModeChanged = 1;

// Configuration ids and values.
constexpr uint32_t kCardConfigVideoInputConnection = FourCharCode('v', 'i', 'c', 'n');
constexpr uint32_t kCardConfigVideoInputConversionMode = FourCharCode('v', 'i', 'c', 'm');
constexpr int64_t kCardConversionNone = FourCharCode('n', 'o', 'n', 'e');
constexpr int64_t kCardConversionAnamorphicFrom720 = FourCharCode('7', '2', 'a', 'm');
constexpr int64_t kCardConversionAnamorphicFrom1080 = FourCharCode('1', '0', 'a', 'm');
constexpr int64_t kCardConnectionSDI = 1;
constexpr int64_t kCardConnectionHDMI = 2;

// Interface ids for QueryInterface.
enum CardInterfaceID { kIIDCardInput = 1, kIIDCardConfiguration = 2, kIIDCardVideoFrame3D = 3 };

// Reference counting: every object starts with one reference held by
// whoever made or returned it; Release at 0 deletes it.
class CardUnknown {
 public:
  virtual ~CardUnknown() = default;
  virtual CardResult QueryInterface(int iid, void** object) {
    (void)iid;
    if (object) *object = nullptr;
    return kCardNoInterface;
  }
  virtual uint32_t AddRef() { return ++references_; }
  virtual uint32_t Release() {
    uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  std::atomic<uint32_t> references_{1};
};

class CardDisplayModeInfo : public CardUnknown {
 public:
  CardDisplayModeInfo(CardDisplayMode mode, const char* name, int width, int height, int64_t duration, int64_t scale)
      : mode_(mode), name_(name), width_(width), height_(height), duration_(duration), scale_(scale) {}
  CardResult GetName(const char** name) const {
    *name = name_;
    return kCardOK;
  }
  CardDisplayMode GetDisplayMode() const { return mode_; }
  int GetWidth() const { return width_; }
  int GetHeight() const { return height_; }
  CardResult GetFrameRate(int64_t* duration, int64_t* scale) const {
    *duration = duration_;
    *scale = scale_;
    return kCardOK;
  }

 private:
  CardDisplayMode mode_;
  const char* name_;
  int width_, height_;
  int64_t duration_, scale_;
};

class CardDisplayModeIterator : public CardUnknown {
 public:
  // kCardOK with a new mode object (the caller releases it), kCardFalse
  // after the last.
  CardResult Next(CardDisplayModeInfo** mode);

 private:
  size_t next_ = 0;
};

class CardVideoInputFrame : public CardUnknown {
 public:
  uint32_t GetFlags() const { return flags; }
  int GetWidth() const { return width; }
  int GetHeight() const { return height; }
  int GetRowBytes() const { return rowBytes; }
  CardResult GetBytes(void** buffer) const {
    *buffer = const_cast<uint8_t*>(bytes);
    return kCardOK;
  }
  uint32_t flags = 0;
  int width = 0, height = 0, rowBytes = 0;
  const uint8_t* bytes = nullptr;
};

class CardAudioInputPacket : public CardUnknown {
 public:
  int GetSampleFrameCount() const { return frames; }
  CardResult GetBytes(void** buffer) const {
    *buffer = const_cast<uint8_t*>(bytes);
    return kCardOK;
  }
  int frames = 0;
  const uint8_t* bytes = nullptr;
};

class CardInputCallback : public CardUnknown {
 public:
  virtual CardResult VideoInputFormatChanged(uint32_t events, CardDisplayModeInfo* mode, uint32_t flags) = 0;
  // Either argument may be null.
  virtual CardResult VideoInputFrameArrived(CardVideoInputFrame* video, CardAudioInputPacket* audio) = 0;
};

class CardInput : public CardUnknown {
 public:
  virtual CardResult SetCallback(CardInputCallback* callback) = 0;
  virtual CardResult GetDisplayModeIterator(CardDisplayModeIterator** iterator) = 0;
  virtual CardResult DoesSupportVideoMode(CardDisplayMode mode, CardPixelFormat format, bool* supported) = 0;
  virtual CardResult EnableVideoInput(CardDisplayMode mode, CardPixelFormat format, uint32_t flags) = 0;
  virtual CardResult EnableAudioInput(int sampleRate, int sampleBits, int channels) = 0;
  virtual CardResult StartStreams() = 0;
  virtual CardResult StopStreams() = 0;
};

class CardConfiguration : public CardUnknown {
 public:
  virtual CardResult GetInt(uint32_t id, int64_t* value) = 0;
  virtual CardResult SetInt(uint32_t id, int64_t value) = 0;
};

class CardDevice : public CardUnknown {
 public:
  virtual CardResult GetModelName(const char** name) = 0;
};

class CardIterator : public CardUnknown {
 public:
  // kCardOK with the card (the caller releases it), kCardFalse when none is
  // left (the simulated host has zero or one card).
  CardResult Next(CardDevice** card);

 private:
  bool done_ = false;
};

// Null when no card driver is installed (never for the simulated card).
CardIterator* CreateCardIteratorInstance();

// The simulated card.
struct SimulatedCardConfig {
  bool present = true;
  std::string modelName = "UltraStudio Mini Recorder";
  int64_t connector = kCardConnectionHDMI;
  CardDisplayMode signal = kCardModeNone;
  bool fastClock = false;
};
void SetSimulatedCard(const SimulatedCardConfig& config);
SimulatedCardConfig SimulatedCard();
// Changes the signal while the card runs (a new source plugged in).
void SetSimulatedCardSignal(CardDisplayMode signal);
// Callbacks delivered since the card was configured (all inputs).
int64_t SimulatedCardCallbacks();

// The card's display modes in iteration order, and a lookup by code.
struct CardModeDescription {
  CardDisplayMode mode;
  const char* name;
  int width, height;
  int64_t duration, scale;
};
const CardModeDescription* FindCardMode(CardDisplayMode mode);
size_t CardModeCount();
const CardModeDescription& CardModeAt(size_t index);

#endif  // HOST_SIMULATED_CAPTURE_CARD_H
