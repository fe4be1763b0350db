/*
 * Turns the card's callbacks into samples, restart requests and a wake-up for whoever waits on
 * haveFrame. Until bm_detected is set, a frame only yields a verdict in bm_result; afterwards the
 * same callback passes pictures and sound to the direct sink, stamped from frameCount and bm_fps.
 * A format change stores the new size and rate and, once a signal was detected, asks the encoder
 * to restart. The presence check works on card objects of its own, while closing stops the streams
 * before it releases the shared ones. The name tables and the simulated card's settings complete
 * the code.
 */
#include "pipeline/capture_card_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/system_tick.h"
#include "pipeline/capture_delivery.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"

CardDevice* deckLink = nullptr;
CardInput* deckLinkInput = nullptr;
CardConfiguration* DeckLinkconfig = nullptr;
CardDisplayModeIterator* displayModeIterator = nullptr;
DeckLinkCaptureDelegate* delegate = nullptr;

std::atomic<int> bm_detected{0};
std::atomic<int> BM_Started{0};
std::atomic<int> bm_result{0};
// Event set when a detection attempt has something to report; it may be null, so each SetEvent
// here is preceded by a check.
HANDLE haveFrame = nullptr;
std::atomic<int> BM_FRAME_COUNTER{0}, BM_FRAME_BAD_COUNTER{0};
std::atomic<uint32_t> frameCount{0};
std::atomic<int> BM_interruptedAt{0};
// Compared with the count of all callbacks, good or bad. With 11, the 12th callback is the first
// that may end a detection attempt.
std::atomic<int> MIN_BAD_FRAMES{11};
std::atomic<double> bm_fps{0};
std::atomic<int> bm_w{0}, bm_h{0};
std::atomic<int> BM_isSDI{0};
int bm_model = -1;
std::atomic<int> NeedDownconvert{0};
std::atomic<int> SDI_ERR{0};
std::atomic<int> encoder_restart_sync_loss{0};
std::atomic<int> g_audioChannelsIn{2}, g_audioChannelsOut{2};
std::vector<uint8_t> bmAudioBuffer;
CardDisplayMode lastDetectedDisplayMode = kCardModeUnknown;
int lastDetectedBM_INPUT = 0, lastDetectedDownconvert = 0, BM_INPUT = 0;
std::atomic<int> bm1{0}, bm2{0}, bm3{0};
std::atomic<int> bm_detection_state{0};

std::mutex cardTextLock;
std::string bm_desc = "none", BM_mode, BM_inps = "unknown", BM_model_name = "BlackMagic";

namespace {

int lastPresence = 0;  // the last presence result, for a nested check
bool nestedPresenceReported = false;
uint32_t lastPresenceTime = 0;

// Takes cardTextLock itself, so a caller that already holds it would deadlock.
void SetText(std::string& text, const std::string& value) {
  std::lock_guard<std::mutex> hold(cardTextLock);
  text = value;
}

// Clearing the pointer after the release keeps a later close from releasing the same object again;
// null is accepted.
template <typename T>
void ReleaseAndClear(T*& object) {
  if (object) object->Release();
  object = nullptr;
}

}  // namespace

// The argument has to be the shared string itself: it is passed by reference, so the copy is made
// under the lock and not before it.
std::string CardText(const std::string& text) {
  std::lock_guard<std::mutex> hold(cardTextLock);
  return text;
}

// No other interface is offered; the caller's pointer is cleared so that it never keeps a stale
// value.
CardResult DeckLinkCaptureDelegate::QueryInterface(int, void** object) {
  if (object) *object = nullptr;
  return kCardNoInterface;
}

uint32_t DeckLinkCaptureDelegate::AddRef() {
  std::lock_guard<std::mutex> hold(lock_);
  return ++references_;
}

// The count starts at 0, so the object lives on the references its holders add, and the one that
// drops the last reference deletes it.
uint32_t DeckLinkCaptureDelegate::Release() {
  uint32_t left;
  {
    // The lock's scope ends before the delete below, because the mutex is a member and must not be
    // destroyed while held.
    std::lock_guard<std::mutex> hold(lock_);
    left = references_ > 0 ? --references_ : 0;
  }
  if (left == 0) delete this;
  return left;
}

CardResult DeckLinkCaptureDelegate::VideoInputFormatChanged(uint32_t, CardDisplayModeInfo* mode, uint32_t) {
  if (!mode) return kCardOK;
  const char* name = "";
  mode->GetName(&name);
  // While down-conversion is on, the description stays as it was and does not take the name of the
  // mode reported here.
  if (!NeedDownconvert.load()) SetText(bm_desc, name);
  int64_t duration = 1, scale = 0;
  mode->GetFrameRate(&duration, &scale);
  // Frames per second is scale over duration: 30000 / 1001 gives about 29.97. A zero duration
  // gives 0, and with a rate of 0 the frame callback delivers neither video nor audio.
  double fps = duration ? static_cast<double>(scale) / duration : 0;
  bm_fps.store(fps);
  bm_w.store(mode->GetWidth());
  bm_h.store(mode->GetHeight());
  // With a signal already detected, the running encoder was set up for the old format, so it gets
  // the new one and a restart request. The first report only marks the signal as detected.
  if (bm_detected.load()) {
    EncoderState().SetNeedRestart(1);
    EncoderState().SetInputFormat(mode->GetWidth(), mode->GetHeight(), fps);
    SignalSystemTick();
  }
  bm_detected.store(1);
  PrintLogEcho("VideoInputFormatChanged current video format: [%s], fps: %f, res: %d x %d\n", name, fps,
               mode->GetWidth(), mode->GetHeight());
  return kCardOK;
}

// Handles interleaved 16-bit samples. With 2 channels in and 4 out, each output frame holds inputs
// 0, 1, 0, 1, and 480 frames return 480 * 4 * 2 = 3840 bytes. The result stays in bmAudioBuffer
// until the next call; the buffer only grows, so its size may exceed the returned count.
// Non-positive arguments return 0 and leave it untouched.
int RemapCardAudio(const uint8_t* samples, int frames, int in, int out) {
  if (frames <= 0 || in <= 0 || out <= 0) return 0;
  // Room for whichever side has more channels: the output may be wider.
  size_t need = static_cast<size_t>(frames) * std::max(in, out) * 2;
  if (bmAudioBuffer.size() < need) bmAudioBuffer.resize(need);
  auto* target = reinterpret_cast<int16_t*>(bmAudioBuffer.data());
  for (int f = 0; f < frames; ++f)
    for (int c = 0; c < out; ++c) {
      int16_t value;
      // Copied bytewise because the source pointer need not be aligned for 16-bit reads.
      memcpy(&value, samples + (static_cast<size_t>(f) * in + c % in) * 2, 2);
      target[static_cast<size_t>(f) * out + c] = value;
    }
  return frames * out * 2;
}

CardResult DeckLinkCaptureDelegate::VideoInputFrameArrived(CardVideoInputFrame* video, CardAudioInputPacket* audio) {
  int counter = ++BM_FRAME_COUNTER;
  SignalSystemTick();
  // Read once, so the whole callback handles its video and audio by the same state even if
  // detection finishes meanwhile.
  bool detected = bm_detected.load();
  if (video) {
    void* right = nullptr;
    // The 3D query only chooses the wording of the log line, but a successful one returns an
    // object that has to be released.
    const char* validity = video->QueryInterface(kIIDCardVideoFrame3D, &right) == kCardOK && right
                               ? "Valid Frame (3D left/right)"
                               : "Valid Frame";
    if (right) static_cast<CardUnknown*>(right)->Release();
    if (video->GetFlags() & kCardFrameHasNoInputSource) {
      ++BM_FRAME_BAD_COUNTER;
      bool streaming = EncoderState().Streaming();
      // Errors are counted only after capture has started. The restart on lost signal needs in
      // addition a streaming encoder and encoder_restart_sync_loss.
      if (BM_Started.load()) {
        ++SDI_ERR;
        if (streaming && encoder_restart_sync_loss.load()) {
          EncoderState().SetNeedRestart(8001);
          PrintLogEcho("BlackMagic REQUESTING Encoder restart (#%lu) - No input signal detected\n",
                       static_cast<unsigned long>(frameCount.load()));
        }
      }
      PrintLogEcho("BM Frame received (#%lu) - No input signal detected, %s_ERROR=%d\n",
                   static_cast<unsigned long>(frameCount.load()), CardText(BM_inps).c_str(), SDI_ERR.load());
      if (counter > MIN_BAD_FRAMES.load()) {
        if (!detected) {
          PrintLogEcho("BM: INTERRUPTING DETECT - \n");
          int none = 0;
          // Moves bm_result only from 0 to 1, so a valid frame's 2 is not overwritten, and
          // BM_interruptedAt keeps the callback count of the first interruption.
          if (bm_result.compare_exchange_strong(none, 1)) BM_interruptedAt.store(counter);
          if (haveFrame) SetEvent(haveFrame);
        } else if (!streaming) {
          // The signal was detected but nothing is streaming, so a restart is requested under a
          // different code than for a loss during streaming.
          EncoderState().SetNeedRestart(8012);
          PrintLogEcho("BlackMagic REQUESTING Encoder restart (#%lu) - Possible Video format change\n",
                       static_cast<unsigned long>(frameCount.load()));
        }
      }
    } else if (detected) {
      int rowBytes = video->GetRowBytes(), height = video->GetHeight();
      if (counter % 50 == 0)
        fprintf(stderr, "Frame received (#%lu) [%s] - %s - Size: %li bytes\n",
                static_cast<unsigned long>(frameCount.load()), "No timecode", validity,
                static_cast<long>(rowBytes) * height);
      void* bytes = nullptr;
      video->GetBytes(&bytes);
      double fps = bm_fps.load();
      // The time comes from the frame count, not from a clock: at 25 fps, frame 50 is stamped 2.0
      // seconds. Frames without signal advance the count too, so the time keeps running across a
      // gap.
      if (bytes && fps > 0)
        DirectSampleSink().VideoFrame(frameCount.load() / fps, static_cast<const uint8_t*>(bytes), rowBytes * height,
                                      video->GetWidth(), height);
    } else {
      // A valid frame before detection is complete is the proof the waiting side needs. It
      // replaces an earlier 1 and is not delivered to the sink.
      bm_result.store(2);
      if (haveFrame) SetEvent(haveFrame);
    }
    ++frameCount;
  }
  int method = useAVF;
  // Card audio is used with method 2, or with method 3 when no other audio device is active
  // (activeAudio is -1).
  if (audio && detected && (method == 2 || (method == 3 && activeAudio.load() == -1))) {
    void* samples = nullptr;
    audio->GetBytes(&samples);
    int frames = audio->GetSampleFrameCount();
    int in = g_audioChannelsIn.load(), out = g_audioChannelsOut.load();
    const uint8_t* data = static_cast<const uint8_t*>(samples);
    int size = frames * in * 2;
    if (in != out && data) {
      size = RemapCardAudio(data, frames, in, out);
      data = bmAudioBuffer.data();
    }
    double fps = bm_fps.load();
    if (data && size > 0 && fps > 0) DirectSampleSink().AudioBlock(frameCount.load() / fps, data, size, out, 48000);
  }
  // Callbacks without any video count as well, so a waiter is released even if the card sends no
  // frames; bm_result may then still be 0.
  if (!detected && counter > MIN_BAD_FRAMES.load() && haveFrame) SetEvent(haveFrame);
  return kCardOK;
}

// Names must match exactly, so "DeckLink 4K Extreme 12G" is not taken for "DeckLink 4K Extreme". A
// null card or a model outside the table leaves bm_model at -1, and the return value is 1 in every
// case.
int BM_GetSetBoardType(CardDevice* card) {
  const char* name = nullptr;
  std::string model = "Blackmagic Unknown";
  bm_model = -1;
  if (card && card->GetModelName(&name) == kCardOK && name) model = name;
  struct Known {
    const char* name;
    int code;
    const char* line;
  };
  static const Known kKnown[] = {
      {"UltraStudio Express", 881, "BM_MODEL_EXPRESS profile selected"},
      {"UltraStudio Mini Recorder", 882, "BM_MODEL_MIN_RECORDER profile selected"},
      {"UltraStudio 4K", 883, "BM_MODEL_4K profile selected"},
      {"DeckLink 4K Extreme", 884, "BM_MODEL_DL_4K_EXTREME  profile selected"},
      {"DeckLink 4K Extreme 12G", 885, "BM_MODEL_DL_4K_12G  profile selected"},
  };
  for (const Known& known : kKnown) {
    if (model == known.name) {
      bm_model = known.code;
      PrintLogEcho("%s\n", known.line);
    }
  }
  SetText(BM_model_name, model);
  printf("Blackmgaic model name %s\n", model.c_str());
  return 1;
}

// An unlisted connection keeps the previous text but still clears BM_isSDI, which is set for value
// 1 alone.
void BM_SetActiveVideoStr(int64_t connection) {
  const char* text = nullptr;
  switch (connection) {
    case 1: text = "SDI"; break;
    case 2: text = "HDMI"; break;
    case 4: text = "Optical-SDI"; break;
    case 8: text = "Component"; break;
    case 16: text = "Composite"; break;
    case 32: text = "S-Video"; break;
    default: break;
  }
  if (text) SetText(BM_inps, text);
  BM_isSDI.store(connection == 1);
}

// Looks at the first card only and returns 1 if there is one, refreshing the model and connector
// texts on the way.
int BM_IsPresent() {
  int expected = 0;
  // bm3 marks a check in progress. An overlapping call does not touch the card but returns the
  // last finished result, which is 0 before the first check ends; the warning is printed once.
  if (!bm3.compare_exchange_strong(expected, 1)) {
    if (!nestedPresenceReported) fprintf(stderr, "WARNING: Second call to BM_IsPresent()\n");
    nestedPresenceReported = true;
    return lastPresence;
  }
  int result = 0;
  CardIterator* iterator = CreateCardIteratorInstance();
  CardDevice* card = nullptr;
  if (!iterator) {
    fprintf(stderr, "This application requires the DeckLink drivers installed.\n");
  } else if (iterator->Next(&card) != kCardOK || !card) {
    fprintf(stderr, "No DeckLink PCI cards found.\n");
  } else {
    CardConfiguration* configuration = nullptr;
    card->QueryInterface(kIIDCardConfiguration, reinterpret_cast<void**>(&configuration));
    BM_GetSetBoardType(card);
    int64_t connection = 0;
    if (configuration && configuration->GetInt(kCardConfigVideoInputConnection, &connection) == kCardOK)
      BM_SetActiveVideoStr(connection);
    printf("MP Intput selected on BM:%s(%d)\n", CardText(BM_inps).c_str(), static_cast<int>(connection));
    if (configuration) configuration->Release();
    card->Release();
    result = 1;
  }
  if (iterator) iterator->Release();
  lastPresence = result;
  lastPresenceTime = timeGetTime();
  bm3.store(0);
  return result;
}

// Returns 1 after closing, also when nothing was open, and 0 when another close is still in
// progress, for which bm2 is the mark.
int BM_Close() {
  int expected = 0;
  if (!bm2.compare_exchange_strong(expected, 1)) {
    PrintLogEcho("WARNING: Second call to BM_Close()");
    return 0;
  }
  // Cleared before the streams stop, so frames without signal that arrive during closing no longer
  // raise SDI_ERR or request the sync-loss restart.
  BM_Started.store(0);
  if (deckLinkInput) {
    // Streams are stopped while all objects still exist, and the conversion mode is reset while
    // the configuration is still held, so that a down-conversion does not carry over.
    deckLinkInput->StopStreams();
    if (DeckLinkconfig) DeckLinkconfig->SetInt(kCardConfigVideoInputConversionMode, kCardConversionNone);
  }
  ReleaseAndClear(displayModeIterator);
  ReleaseAndClear(deckLinkInput);
  ReleaseAndClear(DeckLinkconfig);
  ReleaseAndClear(deckLink);
  delegate = nullptr;  // released with the input that held it
  bm2.store(0);
  return 1;
}

// Returns a string literal, never null, so the result can go straight into a log line and must not
// be freed.
const char* GetModeName(CardDisplayMode mode) {
  struct Name {
    CardDisplayMode mode;
    const char* name;
  };
  static const Name kNames[] = {
      {FourCharCode('4', 'k', '2', '3'), "bmdMode4K2160p2398"},
      {FourCharCode('4', 'k', '2', '4'), "bmdMode4K2160p24"},
      {FourCharCode('4', 'k', '2', '5'), "bmdMode4K2160p25"},
      {FourCharCode('4', 'k', '2', '9'), "bmdMode4K2160p29.97"},
      {FourCharCode('4', 'k', '3', '0'), "bmdMode4K2160p30"},
      {FourCharCode('4', 'k', '5', '0'), "bmdMode4K2160p50"},
      {FourCharCode('4', 'k', '5', '9'), "bmdMode4K2160p5994"},
      {FourCharCode('4', 'k', '6', '0'), "bmdMode4K2160p60"},
      {FourCharCode('H', 'i', '5', '0'), "bmdModeHD1080i50"},
      {FourCharCode('H', 'i', '5', '9'), "bmdModeHD1080i5994"},
      {FourCharCode('H', 'i', '6', '0'), "bmdModeHD1080i5994"},
      {FourCharCode('H', 'p', '2', '9'), "bmdModeHD1080p2997"},
      {FourCharCode('h', 'p', '5', '0'), "bmdModeHD720p50"},
      {FourCharCode('h', 'p', '5', '9'), "bmdModeHD720p5994"},
      {FourCharCode('n', 't', 's', 'c'), "bmdModeNTSC"},
      {FourCharCode('p', 'a', 'l', ' '), "bmdModePAL"},
      {FourCharCode('2', '4', 'p', 's'), "bmdModeHD1080p24"},
      {FourCharCode('2', '3', 'p', 's'), "bmdModeHD1080p2398"},
  };
  for (const Name& name : kNames)
    if (name.mode == mode) return name.name;
  return "BM UNKNOWN MODE";
}

std::string GetInputSignalBM() {
  // State 1 with a signal already detected falls through to the mode's label; only a finished
  // detection without signal reports no video.
  int state = bm_detection_state.load();
  if (state == 0 || (state == 1 && !bm_detected.load())) return "DETECTING VIDEO";
  if (!bm_detected.load()) return "NO VIDEO *";
  std::string desc = CardText(bm_desc);
  struct Label {
    const char* desc;
    const char* label;
  };
  static const Label kLabels[] = {
      {"NTSC", "NTSC-480i"},        {"PAL", "PAL-576i"},          {"1080i50", "1080i50"},
      {"1080i59.94", "1080i59.94"}, {"1080i60", "1080i60"},       {"720p50", "720p50"},
      {"720p59.94", "720p59.94"},   {"1080p25", "1080p25"},       {"1080p29.97", "1080p29.97"},
      {"1080p30", "1080p30"},       {"1080p50", "1080p50"},       {"1080p59.94", "1080p59.94"},
      {"1080p60", "1080p60"},       {"1080p23.98", "1080p23.98"}, {"1080p24", "1080p24"},
      {"2160p60", "4KUHD60"},       {"2160p30", "4KUHD30"},
  };
  for (const Label& label : kLabels)
    if (desc == label.desc) return label.label;
  // A description outside the table is shown unchanged, whereas "2160p60" becomes "4KUHD60".
  return desc;
}

void ApplySimulatedCardSettings() {
  // Starts from the current configuration, so fields not set below keep their values.
  SimulatedCardConfig config = SimulatedCard();
  config.present = CaptureSettings.GetInt("SimCardPresent") != 0;
  config.connector = CaptureSettings.GetInt("SimCardConnector");
  char text[512];
  CaptureSettings.GetStr("SimCardSignal", text);
  std::string code = text;
  if (code.size() == 3) code += ' ';  // "pal" stands for 'pal '
  // The signal defaults to none and is replaced only by a four-character code that names a known
  // mode, such as "Hi59". Any other text except "none" is logged.
  config.signal = kCardModeNone;
  if (code.size() == 4 && FindCardMode(FourCharCode(code[0], code[1], code[2], code[3])))
    config.signal = FourCharCode(code[0], code[1], code[2], code[3]);
  else if (code != "none")
    PrintLogEcho("SimCardSignal \"%s\" names no display mode: the card carries no signal\n", text);
  SetSimulatedCard(config);
}
