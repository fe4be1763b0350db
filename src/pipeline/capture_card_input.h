// Capture card input: presence check, the card's objects and its callback
// object, frames and audio handed from the card's delivery thread to the
// direct sample sink, loss of signal and format changes turned into restart
// requests, and closing the card. Finding the signal (the display-mode
// scan) is in capture_card_detection.h and shares these words.
//
// Threads: the card's delivery thread runs the callback; the thread that
// starts capture runs the detection and closing. Every word the two share
// is atomic; the texts are guarded by cardTextLock.
#ifndef PIPELINE_CAPTURE_CARD_INPUT_H
#define PIPELINE_CAPTURE_CARD_INPUT_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/system_layer.h"
#include "host/simulated_capture_card.h"

class DeckLinkCaptureDelegate : public CardInputCallback {
 public:
  CardResult QueryInterface(int iid, void** object) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  CardResult VideoInputFormatChanged(uint32_t events, CardDisplayModeInfo* mode, uint32_t flags) override;
  CardResult VideoInputFrameArrived(CardVideoInputFrame* video, CardAudioInputPacket* audio) override;

 private:
  std::mutex lock_;  // references_
  uint32_t references_ = 0;
};

extern CardDevice* deckLink;
extern CardInput* deckLinkInput;
extern CardConfiguration* DeckLinkconfig;
extern CardDisplayModeIterator* displayModeIterator;
extern DeckLinkCaptureDelegate* delegate;

extern std::atomic<int> bm_detected;  // a signal is detected and input runs in its mode
extern std::atomic<int> BM_Started;
extern std::atomic<int> bm_result;  // 0 none, 1 only frames without signal, 2 a valid frame
extern HANDLE haveFrame;
extern std::atomic<int> BM_FRAME_COUNTER, BM_FRAME_BAD_COUNTER;
extern std::atomic<uint32_t> frameCount;
// Callbacks counted when a detection attempt was cut short (0 while not).
extern std::atomic<int> BM_interruptedAt;
extern std::atomic<int> MIN_BAD_FRAMES;
extern std::atomic<double> bm_fps;
extern std::atomic<int> bm_w, bm_h;
extern std::atomic<int> BM_isSDI;
extern int bm_model;
extern std::atomic<int> NeedDownconvert;
extern std::atomic<int> SDI_ERR;
extern std::atomic<int> encoder_restart_sync_loss;
extern std::atomic<int> g_audioChannelsIn, g_audioChannelsOut;
extern std::vector<uint8_t> bmAudioBuffer;  // delivery thread only
extern CardDisplayMode lastDetectedDisplayMode;
extern int lastDetectedBM_INPUT, lastDetectedDownconvert, BM_INPUT;
extern std::atomic<int> bm1, bm2, bm3;

// Texts shared with the delivery thread and the shell.
extern std::mutex cardTextLock;
extern std::string bm_desc, BM_mode, BM_inps, BM_model_name;
std::string CardText(const std::string& text);  // a copy taken under the lock

int BM_IsPresent();
int BM_Close();
int BM_GetSetBoardType(CardDevice* card);
void BM_SetActiveVideoStr(int64_t connection);
const char* GetModeName(CardDisplayMode mode);
std::string GetInputSignalBM();
// Re-maps `frames` sample frames of `in` channels to `out` channels into
// bmAudioBuffer (output channel c = input channel c modulo in); returns the
// output's bytes.
int RemapCardAudio(const uint8_t* samples, int frames, int in, int out);

// Configures the simulated card from the settings "SimCardPresent",
// "SimCardSignal" (a display-mode code such as "Hi59", or "none") and
// "SimCardConnector"; called once at start-up (tests configure the card
// directly).
void ApplySimulatedCardSettings();

// The detection marks its progress here for GetInputSignalBM: 0 not
// started, 1 running, 2 finished.
extern std::atomic<int> bm_detection_state;

#endif  // PIPELINE_CAPTURE_CARD_INPUT_H
