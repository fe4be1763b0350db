#include "app/menus/video_audio_menus.h"

#include <atomic>
#include <cstdio>

#include "app/windows/control_window.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/record_file.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"

using namespace menu_model;

int codecEnableSFrame = 1;

namespace {

int Int(const char* key) { return ShellSettingInt(key); }

// A menu the menu bar does not have (a headless encoder) takes no items;
// the words the rebuild reloads are reloaded all the same.
void Append(MenuRef menu, int id, const char* text) {
  if (menu) MyAppendMenu(menu, 0, id, text);
}
void Separator(MenuRef menu) {
  if (menu) MyAppendMenu(menu, kSeparator, 0, nullptr);
}
void Mark(MenuRef menu, int id) {
  if (menu) MyCheckMenuItem(menu, id, kCheck);
}
void Disable(MenuRef menu, int id) {
  if (menu) MyEnableMenuItem(menu, id, kDisable);
}
// The encoding threads read these words without a lock at their next use.
// Reloading a word with the value it already holds writes nothing, so the
// rebuilds that follow every restart and recording change leave the running
// encoder alone; a changed value is a live switch, as the menu commands'
// own toggles are.
void Load(int& word, int value) {
  if (word != value) word = value;
}
void Load(std::atomic<int>& word, int value) {
  if (word.load() != value) word.store(value);
}

MenuRef Emptied(int16_t id) {
  MenuRef menu = HostGetMenuHandle(id);
  if (menu) CleanUpMenu(menu, 0);
  return menu;
}

void RecordBlock() {
  MenuRef menu = Emptied(kRecordBlockMenuId);
  if (!Int("disable_store_menu")) {
    Append(menu, 59, "&Auto Recording");
    Append(menu, 60, "&Record to file and stream");
    Append(menu, 62, "&Record only");
    Append(menu, 61, "&Stop recording");
    // One recording at a time: while a file is open only its stop is offered.
    const bool recording = fc.load() != nullptr;
    Disable(menu, recording ? 60 : 61);
    if (recording) Disable(menu, 62);
  }
  Append(menu, 40052, "Set as SD Encoder");
  Append(menu, 40055, "Set as HD Decoder");
  Append(menu, 40054, "Set as SD Decoder");
  Append(menu, 4, "E&xit");
}

void ResolutionItems(MenuRef menu) {
  struct Item {
    int id;
    const char* text;
  };
  // "SD 3/4 " and "SD 2/3 " end with a blank, as they always have.
  static const Item kHd[] = {{40073, "HD Full"},      {40072, "HD 3/4"},  {40071, "HD 2/3"},  {40070, "HD 1/2"},
                             {40074, "HD Single Fld"}, {40014, "SD Full"}, {40013, "SD 3/4 "}, {40012, "SD 2/3 "},
                             {40011, "SD 1/2"},        {40062, "SD Single Fld"}, {40018, "SD CIF"}, {40039, "SD QVGA"}};
  static const Item kSd[] = {{40014, "Full D1"}, {40013, "3/4 D1"}, {40012, "2/3 D1"},          {40011, "1/2 D1"},
                             {40018, "CIF"},     {40039, "QVGA"},   {40062, "Single-Field D1"}};
  if (isHDTVCapable) {
    Append(menu, 40033, "1080i");
    Append(menu, 40034, "720p");
    // The HD standard is marked while the input is HD: an SD stream (an SD
    // input, or SD forced) shows only its own resolution as marked.
    const int standard = Int("video_standard_hdtv");
    if (isHDTV.load() != 0 && standard == 0) Mark(menu, 40033);
    if (isHDTV.load() != 0 && standard == 1) Mark(menu, 40034);
    Separator(menu);
    for (const Item& item : kHd) Append(menu, item.id, item.text);
  } else {
    for (const Item& item : kSd) Append(menu, item.id, item.text);
  }
}

int FrameRateItem(int halfFrameRate) {
  switch (halfFrameRate) {
    case 0: return 40020;
    case 1: return 40021;
    case 2: return 40022;
    case 3: return 40023;
    case 4: return 40024;
    case 9: return 40025;
    case 34: return 40026;
    default: return 0;
  }
}

int ResolutionItem(bool hdMarks, int index) {
  static const int kHdItems[7] = {40070, 40071, 40072, 40073, 0, 0, 40074};
  static const int kSdItems[7] = {40011, 40012, 40013, 40014, 40018, 40039, 40062};
  if (index < 0 || index > 6) return 0;
  return hdMarks ? kHdItems[index] : kSdItems[index];
}

void VideoMenu() {
  MenuRef menu = Emptied(kVideoMenuId);
  ResolutionItems(menu);

  Load(ColorSpace, Enable422Support ? LimitStoredColorRes(Int("ColorSpace")) : 0);
  Separator(menu);
  Append(menu, 40028, "4:2:0 Profile");
  if (Enable422Support) {
    Append(menu, 40029, "4:2:2 Profile");
    if (ColorSpace == 0) Mark(menu, 40028);
    if (ColorSpace == 1) Mark(menu, 40029);
  } else {
    Mark(menu, 40028);
  }

  Separator(menu);
  Append(menu, 40032, "Closed Captions");
  Load(CaptureVANC, 0);
  if (EnableLine21.load() != Int("EnableLine21")) EnableLine21.store(Int("EnableLine21"));
  Load(Capture10Bits, CaptureVANC);
  // The quality item shows the quality pair while the option is on; the
  // option itself is reloaded further down, so the text follows the value
  // held before this rebuild and the mark the reloaded one.
  if (codecPreferQuality) {
    char text[128];
    snprintf(text, sizeof text, "Prefer quality over frame rate (%d,%d)", Int("codecPreferQualityI"),
             Int("codecPreferQualityP"));
    Append(menu, 40035, text);
  } else {
    Append(menu, 40035, "Prefer quality over frame rate");
  }
  if (EnableLine21.load()) Mark(menu, 40032);

  Separator(menu);
  Append(menu, 40020, "Full frame-rate");
  Append(menu, 40026, "3/4  frame-rate");
  Append(menu, 40021, "1/2  frame-rate");
  Append(menu, 40022, "1/3  frame-rate");
  Append(menu, 40023, "1/4  frame-rate");
  Append(menu, 40024, "1/5  frame-rate");
  Append(menu, 40025, "1/10 frame-rate");
  Append(menu, 40059, "Advanced Profile");
  if (codecRecycleIntraBlock) Mark(menu, 40059);

  Load(codecRecycleIntraBlock, Int("codecRecycleIntraBlock"));
  Load(codecPseudoVectorsBlock, 0);
  Load(codecMAXIFrameDistance, LimitStoredIFrameDist(Int("codecMAXIFrameDistance")));
  {
    char text[64];
    snprintf(text, sizeof text, "change key-frame (%d frames)", codecMAXIFrameDistance.load());
    Append(menu, 4018, text);
  }

  const bool hd = isHDTV.load() != 0;
  Separator(menu);
  Append(menu, 40005, "Min-Max Filter");
  Append(menu, 40006, "Soft Filter");
  if (!hd) Append(menu, 40027, "Overlapped DCT Filter");
  Append(menu, 40036, "De-interlace");

  Load(codecEnableSFrame, 1);
  Load(codecEnableMinMaxF, Int("codecEnableMinMaxF"));
  Load(codecEnableSoftF, Int("codecEnableSoftF"));
  Load(codecEnableOdctF, hd ? 0 : Int("codecEnableOdctF"));
  Load(codecHalfFrameRate, Int("codecHalfFrameRate"));
  Load(codecPreferQuality, Int("codecPreferQuality"));
  Load(codecEnableDeinterlace, Int("codecEnableDeinterlace"));
  // Off unless the SD block below reloads it: computed first, stored once.
  int swapFields = 0;

  if (isHDTVCapable) {
    Load(SDOnly, Int("SDOnly"));
    Separator(menu);
    Append(menu, 40068, "Force SD or Downconvert");
    if (SDOnly) Mark(menu, 40068);
  }
  if (!hd || downconvert || Int("SDSignal") || Int("SDOnly")) {
    // Field order swaps by default only for the analogue-style inputs.
    Load(EncoderSwapFieldsDefault, (!isDV && !IsMAPCapture && !hd) ? 1 : 0);
    swapFields = Int("EncoderSwapFields");
    Append(menu, 40038, "Swap field order");
    if (swapFields) Mark(menu, 40038);
    Load(sd_16_9, Int("sd_16_9"));
    Append(menu, 40067, "16:9 SD");
    if (sd_16_9) Mark(menu, 40067);
  }
  Load(EncoderSwapFields, swapFields);
  Load(EncoderMonitorCPU, 0);
  Load(EncoderLivePreview, 1);

  if (const int rate = FrameRateItem(codecHalfFrameRate.load())) Mark(menu, rate);
  if (codecPreferQuality) Mark(menu, 40035);
  if (codecEnableMinMaxF) Mark(menu, 40005);
  if (codecEnableSoftF) Mark(menu, 40006);
  if (codecEnableOdctF) Mark(menu, 40027);
  if (codecEnableDeinterlace) Mark(menu, 40036);
  const bool hdMarks = isHDTVCapable && !Int("SDOnly") && !Int("SDSignal") && downconvert != 1;
  if (const int resolution = ResolutionItem(hdMarks, video_resolution)) Mark(menu, resolution);
}

// The stored channel count within what the model, the sampling rate and
// the multichannel support allow; returns it.
int ClampedChannels() {
  if (EncoderModel <= 1999) SetProfInt("SoundChannels", 1);
  if (Int("AudioSamplingRate") <= 44100 && Int("SoundChannels") >= 3) SetProfInt("SoundChannels", 2);
  if (!EnableMultiChannelAudioSupport && Int("SoundChannels") >= 3) SetProfInt("SoundChannels", 2);
  return Int("SoundChannels");
}

void AudioMenu(int channels) {
  MenuRef menu = Emptied(kAudioMenuId);
  const bool fullModel = EncoderModel >= 1001;
  if (fullModel) Append(menu, 40015, "AAC");
  Append(menu, 40016, "GSM");
  if (fullModel) Append(menu, 40030, "CELP");
  Append(menu, 40031, "AAC  low bitrate");
  Append(menu, 40019, "GSM  low bitrate");
  Append(menu, 40063, "CELP low bitrate");
  Separator(menu);
  Append(menu, 40009, "Mono");
  if (fullModel) {
    Append(menu, 40010, "2-CH (Stereo)");
    if (EnableMultiChannelAudioSupport) {
      Append(menu, 40042, "4-CH");
      Append(menu, 40043, "5.1-CH");
      Append(menu, 40064, "8-CH");
    }
  }
  Separator(menu);
  Append(menu, 40040, "44100 Hz");
  Append(menu, 40041, "48000 Hz");

  const int rate = Int("AudioSamplingRate");
  AudioSamplingRate = rate;
  if (rate == 44100) Mark(menu, 40040);
  if (rate == 48000) Mark(menu, 40041);

  int codec = Int("AudioCodec");
  AudioIsLowBitrate = Int("Lowbitrate");
  if (EncoderModel <= 1000) {
    codec = kAudioCodecGSM;
    SetProfInt("AudioCodec", codec);
  }
  AudioCodecType = codec;
  switch (codec) {
    case kAudioCodecAAC:
      Mark(menu, Int("AAC_full") ? 40015 : 40031);
      break;
    case kAudioCodecSpeex:
      // CELP carries one channel; its low-bitrate item never takes the mark.
      SetProfInt("SoundChannels", 1);
      Mark(menu, 40030);
      channels = 1;
      break;
    case kAudioCodecGSM:
      SetProfInt("SoundChannels", 1);
      Mark(menu, Int("Lowbitrate") ? 40019 : 40016);
      channels = 1;
      break;
    default:
      break;
  }
  switch (channels) {
    case 1: Mark(menu, 40009); break;
    case 2: Mark(menu, 40010); break;
    case 4: if (EnableMultiChannelAudioSupport) Mark(menu, 40042); break;
    case 6: if (EnableMultiChannelAudioSupport) Mark(menu, 40043); break;
    case 8: if (EnableMultiChannelAudioSupport) Mark(menu, 40064); break;
    default: break;
  }
}

}  // namespace

void SetUpVideoAudioMenuInt() {
  RecordBlock();
  {
    // The model and picture words the restart sets up (under critvidio)
    // are read between its steps, never while it rewrites them.
    InitPipelineLocks();
    CriticalSectionLock lock(&critvidio);
    VideoMenu();
    AudioMenu(ClampedChannels());
    // The geometry is recomputed only while no encoding thread reads it:
    // no restart running (a restart sets InRestart under critvidio, so none
    // starts meanwhile; it recomputes the geometry itself before it opens
    // the ring) and the ring closed (its threads stop before it is freed).
    bool ringOpen;
    {
      CriticalSectionLock ring(&vstack);
      ringOpen = VBUFFER_B != nullptr;
    }
    if (InRestart.load() == 0 && !ringOpen) UpdateVideoRes();
  }
  UpdateControlWindow();
}
