/*
 * Finds the video mode of the signal on a capture card by trying display modes one after another,
 * then starts the streams in the mode that worked. BM_CaptureStart loads the remembered mode and
 * calls BM_CaptureStart2, which decides the order of the passes; BM_CaptureStartX does one pass
 * over the card's modes and starts the capture. BM_ApplyDetection then writes the result to the
 * settings and the encoder state, and may ask for an encoder restart. The functions share their
 * progress through globals such as bm_detected, NeedDownconvert and BM_INPUT, so the order in
 * which these are reset matters.
 */
#include "pipeline/capture_card_detection.h"

#include <algorithm>
#include <cstdio>

#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_delivery.h"

// Emptied by BM_CaptureStart. A pass stops at its first detection and so adds at most one entry; a
// second start with down-conversion can add another.
std::vector<CMode> detectedModes;
// The pass that found the signal: 0, 1, or -1 for the final scan.
int BM_detectedPass = 0;

namespace {

// Longest wait for one mode, in milliseconds. It applies to each mode tried, so a scan of ten
// silent modes can take 30 seconds.
constexpr int kModeTestMs = 3000;
constexpr CardDisplayMode kNTSC = FourCharCode('n', 't', 's', 'c');
constexpr CardDisplayMode kPAL = FourCharCode('p', 'a', 'l', ' ');

// Height of the previous detection, for choosing the down-conversion.
int lastHeight = 0;

// Unpacks the four characters from the highest byte down, so the code built from 'n', 't', 's',
// 'c' prints as "ntsc". A zero byte ends the text early.
std::string ModeText(CardDisplayMode mode) {
  char text[5] = {static_cast<char>(mode >> 24), static_cast<char>(mode >> 16), static_cast<char>(mode >> 8),
                  static_cast<char>(mode), 0};
  return text;
}

void PrintState(const char* where) {
  printf("%s: bm_detected=%d BM_Started=%d bm_result=%d ENR=%d\n", where, bm_detected.load(), BM_Started.load(),
         bm_result.load(), EncoderState().NeedRestart());
}

// Opens the card, its input and a new callback object. 0 on failure.
int OpenCard() {
  if (deckLink) return 1;
  CardIterator* iterator = CreateCardIteratorInstance();
  if (!iterator) {
    fprintf(stderr, "This application requires the DeckLink drivers installed.\n");
    return 0;
  }
  CardResult found = iterator->Next(&deckLink);
  iterator->Release();
  if (found != kCardOK || !deckLink) {
    // A null pointer makes the next start look for a card again.
    deckLink = nullptr;
    fprintf(stderr, "No DeckLink PCI cards found.\n");
    return 0;
  }
  delegate = new DeckLinkCaptureDelegate();
  if (deckLink->QueryInterface(kIIDCardInput, reinterpret_cast<void**>(&deckLinkInput)) != kCardOK || !deckLinkInput) {
    fprintf(stderr, "Error IID_IDeckLinkInput\n");
    delete delegate;
    delegate = nullptr;
    return 0;
  }
  deckLinkInput->SetCallback(delegate);
  return 1;
}

bool IsHDMode(int height) { return height >= 720; }

}  // namespace

// A mode missing from this list is skipped by the scan even when the card itself can enable it.
bool IsSupportedCardMode(CardDisplayMode mode) {
  static const CardDisplayMode kSupported[] = {
      kNTSC,
      kPAL,
      FourCharCode('H', 'i', '5', '0'),
      FourCharCode('H', 'i', '5', '9'),
      FourCharCode('H', 'i', '6', '0'),
      FourCharCode('h', 'p', '5', '0'),
      FourCharCode('h', 'p', '5', '9'),
      FourCharCode('H', 'p', '2', '5'),
      FourCharCode('H', 'p', '2', '9'),
      FourCharCode('H', 'p', '3', '0'),
      FourCharCode('H', 'p', '5', '0'),
      FourCharCode('H', 'p', '5', '9'),
      FourCharCode('H', 'p', '6', '0'),
      FourCharCode('2', '3', 'p', 's'),
      FourCharCode('2', '4', 'p', 's'),
  };
  for (CardDisplayMode supported : kSupported)
    if (supported == mode) return true;
  return false;
}

// Runs the detection once without down-conversion and, if an SD request meets an HD signal, a
// second time with it. Returns the result of the last run, which is 1 only when the streams were
// started.
int BM_CaptureStart(int width, int height, double fps, int channels, int sampleRate, int flag) {
  BM_Close();
  // Maps the requested height to a full frame height: 540 becomes 1080, 288 becomes 576, and 480
  // or 240 becomes 486. The mapped value is what the down-conversion test below compares.
  if (height == 540) height = 1080;
  if (height == 480 || height == 240) height = 486;
  if (height == 288) height = 576;
  {
    std::lock_guard<std::mutex> hold(cardTextLock);
    BM_mode.clear();
  }
  // The first run must see the signal unconverted, since its real height decides whether
  // conversion is needed.
  NeedDownconvert.store(0);
  detectedModes.clear();
  // State 1 lasts for the whole search; it becomes 2 at the end whether or not a signal was found.
  bm_detection_state.store(1);
  lastDetectedDisplayMode = static_cast<CardDisplayMode>(CaptureSettings.GetInt("BM_lastDetectedDisplayMode"));
  lastDetectedBM_INPUT = CaptureSettings.GetInt("lastDetectedBM_INPUT");
  lastDetectedDownconvert = CaptureSettings.GetInt("lastDetectedDownconvert");
  printf("lastDetectedDisplayMode=%s lastDetectedBM_INPUT=%d lastDetectedDownconvert=%d\n",
         ModeText(lastDetectedDisplayMode).c_str(), lastDetectedBM_INPUT, lastDetectedDownconvert);
  int result = BM_CaptureStart2(width, height, fps, channels, sampleRate, flag);
  if (bm_detected.load()) {
    SetProfInt("BM_lastDetectedDisplayMode", static_cast<int>(lastDetectedDisplayMode));
    // A request for 480 lines (486 after mapping) with a 1080-line signal gets here. The value 1
    // only says that conversion is needed; BM_CaptureStartX replaces it with 720 or 1080.
    if (height < 720 && bm_h.load() >= 720 && !NeedDownconvert.load()) {
      NeedDownconvert.store(1);
      BM_Close();
      result = BM_CaptureStart2(width, height, fps, channels, sampleRate, flag);
    }
  }
  bm_detection_state.store(2);
  return result;
}

// Tries the remembered mode if there is one and no conversion is wanted, otherwise all modes in
// passes 0 and 1. If both passes fail, one last scan with pass -1 follows. A pending encoder
// restart ends the search with 0.
int BM_CaptureStart2(int width, int height, double fps, int channels, int sampleRate, int flag) {
  (void)sampleRate;
  (void)flag;
  bm_detected.store(0);
  BM_Started.store(0);
  BM_INPUT = 0;
  int result = 0;
  if (lastDetectedDisplayMode == kCardModeUnknown || NeedDownconvert.load()) {
    for (int pass = 0; pass <= 1; ++pass) {
      result = BM_CaptureStartX(width, height, fps, channels, 0, 0, kCardModeUnknown, pass);
      // Detection is tested before the restart code, because a successful pass can itself set that
      // code through BM_ApplyDetection and must still return its result.
      if (bm_detected.load()) return result;
      if (EncoderState().NeedRestart()) return 0;
    }
  } else {
    printf("BM_CaptureStart --- LAST DETECTED---\n");
    // The remembered mode is tried with the input it was found on; the input goes back to 0 before
    // the open scan.
    BM_INPUT = lastDetectedBM_INPUT;
    for (int pass = 0; pass <= 1; ++pass) {
      result = BM_CaptureStartX(width, height, fps, channels, 0, 0, lastDetectedDisplayMode, pass);
      if (bm_detected.load()) return result;
      if (EncoderState().NeedRestart()) return 0;
    }
    BM_INPUT = 0;
  }
  // Pass -1 does not skip SD, so this scan covers HD and SD modes even after a remembered mode has
  // failed.
  result = BM_CaptureStartX(width, height, fps, channels, 0, 0, kCardModeUnknown, -1);
  if (!bm_detected.load() && EncoderState().NeedRestart()) return 0;
  return result;
}

// Tests the card's modes in turn until one delivers a signal, then restarts the input in that mode
// with audio. Returns 1 only if this final start succeeds, so bm_detected can be 1 while the
// result is 0.
int BM_CaptureStartX(int width, int height, double fps, int channels, int, int, CardDisplayMode mode, int pass) {
  // More channels than eight are not encoded: the request is clamped, so
  // the card's and the pipeline's channel counts stay in 1..16.
  channels = std::clamp(channels, 1, 8);
  // The output has at least two channels, and the card is opened with 2 or 8: a request for 1
  // gives 2 out and 2 in, a request for 6 gives 6 out and 8 in.
  int out = std::max(channels, 2);
  g_audioChannelsOut.store(out);
  g_audioChannelsIn.store(out > 8 ? 16 : (channels > 2 ? 8 : 2));
  printf("BN capture start %dx%d@%2.2ffps\n", width, height, fps);
  PrintState("enter");
  if (bm_detected.load() && !EncoderState().NeedRestart()) BM_Started.store(1);

  if (!deckLink && !OpenCard()) return 0;
  int expected = 0;
  // bm1 marks a start in progress and turns away a second call. Each return after this point has
  // to set it back to 0, or no later start could get through.
  if (!bm1.compare_exchange_strong(expected, 1)) {
    printf("WARNING: Second call to BM_CaptureStart()\n");
    return 0;
  }
  if (!haveFrame && !bm_detected.load()) haveFrame = CreateEventHandle(nullptr, 0, 0, nullptr);
  // Drops a signal left over from an earlier start.
  if (haveFrame) ResetEvent(haveFrame);

  int result = 0;
  if (deckLinkInput->GetDisplayModeIterator(&displayModeIterator) != kCardOK || !displayModeIterator) {
    fprintf(stderr, "Could not obtain the video output display mode iterator - result = %08x\n", kCardFail);
    bm1.store(0);
    return 0;
  }
  if (!DeckLinkconfig &&
      (deckLink->QueryInterface(kIIDCardConfiguration, reinterpret_cast<void**>(&DeckLinkconfig)) != kCardOK ||
       !DeckLinkconfig)) {
    DeckLinkconfig = nullptr;
    displayModeIterator->Release();
    displayModeIterator = nullptr;
    bm1.store(0);
    return 0;
  }
  int64_t connection = 0;
  CardResult read = DeckLinkconfig->GetInt(kCardConfigVideoInputConnection, &connection);
  if (read == kCardOK) BM_SetActiveVideoStr(connection);
  printf("Intput selected on BM:%s(%d) result=%d downconvert=%d NeedDownconvert=%d\n", CardText(BM_inps).c_str(),
         static_cast<int>(connection), read, EncoderState().Downconvert(), NeedDownconvert.load());

  int need = NeedDownconvert.load();
  if (need) {
    // lastHeight holds the height from the previous pass, so a 720-line signal selects the 720
    // conversion. A 720 already stored is kept on the next pass, when lastHeight may have changed.
    if (need == 720 || lastHeight == 720) {
      printf("Setting 720p downconvert\n");
      NeedDownconvert.store(720);
      DeckLinkconfig->SetInt(kCardConfigVideoInputConversionMode, kCardConversionAnamorphicFrom720);
    } else {
      printf("Setting 1080i downconvert\n");
      NeedDownconvert.store(1080);
      DeckLinkconfig->SetInt(kCardConfigVideoInputConversionMode, kCardConversionAnamorphicFrom1080);
    }
  } else {
    printf("Downconvert disabled\n");
    // DeckLinkconfig is kept between calls, so a conversion set by an earlier start has to be
    // switched off explicitly.
    DeckLinkconfig->SetInt(kCardConfigVideoInputConversionMode, kCardConversionNone);
  }
  bool downconverting = NeedDownconvert.load() != 0;

  CardDisplayMode detectedMode = FourCharCode('H', 'i', '5', '9');
  bool specific = mode != kCardModeUnknown;
  CardDisplayModeInfo* info = nullptr;
  int index = 0;
  while (!bm_detected.load() && displayModeIterator->Next(&info) == kCardOK && info) {
    // Counts skipped modes too, so the index is the position in the card's own list.
    ++index;
    CardDisplayMode code = info->GetDisplayMode();
    printf("BM mode %d of %d (%s) bm_detected=%d\n", index, static_cast<int>(CardModeCount()),
           ModeText(code).c_str(), bm_detected.load());
    // A requested mode is the only one tried (in pass 0 a requested SD
    // mode takes the first mode without comparing codes).
    if (specific) {
      bool sdShortcut = pass == 0 && (mode == kNTSC || mode == kPAL) && index == 1;
      if (!sdShortcut && code != mode) {
        info->Release();
        continue;
      }
    }
    const char* name = "";
    info->GetName(&name);
    // With conversion on, the scan looks for the converted SD mode, and bm_desc keeps the name
    // found for the original signal.
    if (!downconverting) {
      std::lock_guard<std::mutex> hold(cardTextLock);
      bm_desc = name;
    }
    printf("displayModeName=%s\n", name);
    EncoderState().FrontPanel("Test for", name);
    int64_t duration = 1, scale = 0;
    info->GetFrameRate(&duration, &scale);
    // Frames per second are time scale over frame duration: 30000 / 1001 gives 29.97. A zero
    // duration gives 0 instead of a division by zero.
    bm_fps.store(duration ? static_cast<double>(scale) / duration : 0);
    bm_w.store(info->GetWidth());
    bm_h.store(info->GetHeight());
    detectedMode = code;

    // Starting at false means that a query which fails without writing an answer counts as
    // unsupported.
    bool supported = false;
    deckLinkInput->DoesSupportVideoMode(code, kCardFormat8BitYUV, &supported);
    if (!supported) {
      fprintf(stderr, "The display mode %s is not supported with the selected pixel format\n", name);
      info->Release();
      continue;
    }
    if (deckLinkInput->EnableVideoInput(code, kCardFormat8BitYUV, kCardVideoInputDefault) != kCardOK) {
      fprintf(stderr, "%d - Failed to enable video input. Is another application using the card? 0x%x\n", index,
              kCardFail);
      info->Release();
      continue;
    }
    bool encodable = IsSupportedCardMode(code);
    bool hd = IsHDMode(bm_h.load());
    bool sd = code == kNTSC || code == kPAL;
    int w = bm_w.load(), h = bm_h.load();
    double f = bm_fps.load();
    if (!encodable) {
      info->Release();
      continue;
    }
    // The card delivers converted pictures in SD, so HD modes are no candidates while conversion
    // is on.
    if (hd && downconverting) {
      printf("Downconvert requested , skipping HD supported=%d (%d x %d x %.3f) n", 1, w, h, f);
      info->Release();
      continue;
    }
    // Pass 0 leaves out NTSC and PAL; they are tested in passes 1 and -1.
    if (sd && pass == 0) {
      printf("First Pass, skipping SD supported=%d (%d x %d x %.3f) n", 1, w, h, f);
      info->Release();
      continue;
    }
    BM_FRAME_COUNTER.store(0);
    BM_FRAME_BAD_COUNTER.store(0);
    BM_interruptedAt.store(0);
    // SDI inputs get a threshold of 30 frames, other inputs 60.
    MIN_BAD_FRAMES.store(BM_isSDI.load() ? 30 : 60);
    printf("supported=%d (%d x %d x %.3f)\n", 1, w, h, f);

    {
      std::lock_guard<std::mutex> hold(cardTextLock);
      BM_mode = GetModeName(code);
    }
    printf("supported=%d (%d x %d x %.3f) max_time=%d MIN_BAD_FRAMES=%d\n", 1, w, h, f, kModeTestMs,
           MIN_BAD_FRAMES.load());
    SDI_ERR.store(0);
    bm_result.store(0);
    // This has to come before StartStreams: a signal left from the previous mode would end the
    // wait at once, before this mode had delivered anything.
    ResetEvent(haveFrame);
    if (deckLinkInput->StartStreams() != kCardOK) {
      info->Release();
      continue;
    }
    uint32_t started = timeGetTime();
    if (WaitForSingleObject(haveFrame, kModeTestMs) == WAIT_OBJECT_0) {
      int elapsed = static_cast<int>(timeGetTime() - started);
      // The event alone does not mean success; only a result of 2 counts as a signal. On a timeout
      // the loop simply goes on to the next mode.
      if (bm_result.load() == 2) {
        bm_detected.store(1);
        CMode found{index, code, name, f, w, h};
        detectedModes.push_back(found);
        BM_detectedPass = pass;
        printf("%s: Signal detected (input=%s) : speed:  %d frames, time=%d\n", CardText(BM_model_name).c_str(),
               CardText(BM_inps).c_str(), BM_FRAME_BAD_COUNTER.load(), elapsed);
        char line[256];
        snprintf(line, sizeof line, "#%d: [%s], fps: %f, res: %d x %d", index, name, f, w, h);
        PrintLogEcho("Candidate %d. %s\n", static_cast<int>(detectedModes.size()), line);
      } else {
        printf("%s: SIGNAL NOT DETECTED (input=%s) : speed: %d frames, time=%d\n", CardText(BM_model_name).c_str(),
               CardText(BM_inps).c_str(), BM_interruptedAt.load(), elapsed);
      }
    }
    // The streams stop even after a detection, because the input is enabled again below and audio
    // is added before the real start.
    deckLinkInput->StopStreams();
    BM_FRAME_BAD_COUNTER.store(0);
    ResetEvent(haveFrame);
    if (!bm_detected.load()) {
      bm_result.store(0);
    }
    info->Release();
    info = nullptr;
  }
  if (info) info->Release();

  if (!bm_detected.load()) {
    fprintf(stderr, "No input signal detected\n");
  } else if (deckLinkInput->EnableVideoInput(detectedMode, kCardFormat8BitYUV, kCardVideoInputDefault) != kCardOK) {
    fprintf(stderr, "Failed to enable video input. Is another application using the card?\n");
  } else {
    deckLinkInput->EnableAudioInput(48000, 16, g_audioChannelsIn.load());
    // Zeroed before the streams start, so frames from the mode tests do not count towards the
    // capture.
    BM_FRAME_COUNTER.store(0);
    BM_FRAME_BAD_COUNTER.store(0);
    frameCount.store(0);
    if (deckLinkInput->StartStreams() == kCardOK) result = 1;
  }
  displayModeIterator->Release();
  displayModeIterator = nullptr;
  PrintState("exit");
  if (bm_detected.load()) {
    // With conversion on, detectedMode is the SD mode coming out of the card. The remembered mode
    // stays that of the real signal, for example Hi59 rather than ntsc.
    lastDetectedDisplayMode = downconverting ? lastDetectedDisplayMode : detectedMode;
    BM_ApplyDetection();
  }
  printf("VideoResW=%d VideoResH=%d\n", EncoderState().VideoResW(), bm_h.load());
  PrintState("final");
  // Comes after BM_ApplyDetection, which may have asked for an encoder restart; in that case the
  // capture does not count as started.
  if (bm_detected.load() && !EncoderState().NeedRestart()) BM_Started.store(1);
  lastHeight = bm_h.load();
  bm1.store(0);
  return result;
}

// Brings the settings and the encoder state in line with the detected signal. Where the stored
// video standard does not fit, the new value is written and a restart code is set, so that the
// encoder is set up again with it.
void BM_ApplyDetection() {
  CaptureEncoderState& state = EncoderState();
  int need = NeedDownconvert.load();
  // Under conversion the mode and input describe the converted picture or a repeat run, so the
  // remembered values are left alone.
  if (!need) {
    SetProfInt("BM_lastDetectedDisplayMode", static_cast<int>(lastDetectedDisplayMode));
    SetProfInt("lastDetectedBM_INPUT", BM_INPUT);
  }
  SetProfInt("lastDetectedDownconvert", need);
  int height = bm_h.load();
  state.SetIsHDTV(height > 719);
  state.SetVideoResW(bm_w.load());
  if (!need) {
    SetProfInt("SDSignal", height < 720);
    SetProfInt("isHDTV", height > 719);
  }
  // The encoder receives the converted picture and must treat it as SD, 720 pixels wide.
  if (state.Downconvert() && need) {
    state.SetIsHDTV(0);
    state.SetVideoResW(720);
  }
  // Starts from the code already pending, so a restart asked for elsewhere survives when no rule
  // applies.
  int code = state.NeedRestart();
  // With conversion on, a state that is still HD or not 720 wide does not fit the picture, so a
  // restart is requested.
  if (need && (state.IsHDTV() || state.VideoResW() != 720)) code = 1;
  // The rate in hundredths, cut off rather than rounded: 30000 / 1001 gives 2997 and 25 gives
  // 2500.
  int fps = static_cast<int>(bm_fps.load() * 100);
  int standard = CaptureSettings.GetInt("video_standard");
  int hdtvStandard = CaptureSettings.GetInt("video_standard_hdtv");
  printf("-isHDTV=%d fps=%d ENR=%d video_standard=%d\n", state.IsHDTV(), fps, code, standard);
  // Rules run in order and a later match replaces the code, while the settings of both are kept. A
  // 720-line signal at 50 fps with both standards at 0 first sets 8003, then 8007, and 8007
  // remains.
  auto rule = [&](bool condition, const char* key, int value, int restart) {
    if (!condition) return;
    SetProfInt(key, value);
    code = restart;
  };
  if (state.IsHDTV()) {
    rule(height == 1080 && hdtvStandard != 0, "video_standard_hdtv", 0, 8002);
    rule(height == 720 && hdtvStandard != 1, "video_standard_hdtv", 1, 8003);
    rule(fps == 2997 && standard != 0, "video_standard", 0, 8004);
    rule(fps == 2500 && standard != 2, "video_standard", 2, 8005);
    rule(fps == 2398 && standard != 4, "video_standard", 4, 8014);
    // 24000 / 1001 times 100 is 2397.6 and is cut to 2397, so both neighbouring values lead to
    // standard 4.
    rule(fps == 2397 && standard != 4, "video_standard", 4, 8015);
    rule(fps == 2400 && standard != 3, "video_standard", 3, 8016);
    // Standard 0 is also accepted at 30 fps, so only other values are changed to 5.
    rule(fps == 3000 && standard != 0 && standard != 5, "video_standard", 5, 8018);
    rule(fps == 5000 && height != 720 && standard != 6, "video_standard", 6, 8019);
    rule(fps == 5994 && height != 720 && standard != 7, "video_standard", 7, 8020);
    rule(fps == 6000 && standard != 8, "video_standard", 8, 8021);
    // 720-line signals keep the 720-line meaning of the standard: 2 for
    // 50 fps, 0 for 59.94, stored only when different, so a signal never
    // asks for a restart at every start.
    rule(fps == 5000 && height == 720 && standard != 2, "video_standard", 2, 8007);
    rule(fps == 5994 && height == 720 && standard != 0, "video_standard", 0, 8006);
  } else {
    // SD signals are matched at 29.97 and 25 fps only; other rates leave the stored standard as it
    // is.
    rule(fps == 2997 && standard != 0, "video_standard", 0, 8008);
    rule(fps == 2500 && standard != 2, "video_standard", 2, 8009);
  }
  state.SetNeedRestart(code);
  printf("+isHDTV=%d fps=%d ENR=%d video_standard=%d\n", state.IsHDTV(), fps, code,
         CaptureSettings.GetInt("video_standard"));
}
