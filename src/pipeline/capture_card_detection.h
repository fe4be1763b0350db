// Capture card signal detection: opens the card, tries its display modes
// one after another (the remembered mode first) until one delivers valid
// frames, enables video and audio input in that mode and corrects the
// encoder's resolution settings to the signal, requesting a restart when
// they change. An SD encoder fed an HD signal makes the card down-convert.
#ifndef PIPELINE_CAPTURE_CARD_DETECTION_H
#define PIPELINE_CAPTURE_CARD_DETECTION_H

#include <string>
#include <vector>

#include "host/simulated_capture_card.h"

struct CMode {
  int index;
  CardDisplayMode mode;
  std::string description;
  double fps;
  int width;
  int height;
};

// Modes detected during the current start.
extern std::vector<CMode> detectedModes;
// The pass (0, 1 or -1) of the last detection.
extern int BM_detectedPass;

int BM_CaptureStart(int width, int height, double fps, int channels, int sampleRate, int flag);
int BM_CaptureStart2(int width, int height, double fps, int channels, int sampleRate, int flag);
int BM_CaptureStartX(int width, int height, double fps, int channels, int, int, CardDisplayMode mode, int pass);
// Applies a detection to the encoder's settings (the rule table).
void BM_ApplyDetection();
// Whether a display mode can be encoded.
bool IsSupportedCardMode(CardDisplayMode mode);

#endif  // PIPELINE_CAPTURE_CARD_DETECTION_H
