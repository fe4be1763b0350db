// A negotiation host that leaves the encoder alone: every step that would
// touch capture, coding, the stream or the windows does nothing, and the
// rates and latency it reports are fixed. Tests derive from it for their
// own clock and override only what they watch.
#ifndef TESTS_CONTROL_QUIET_NEGOTIATION_HOST_H
#define TESTS_CONTROL_QUIET_NEGOTIATION_HOST_H

#include <string>

#include "control/bitrate_negotiation.h"

class QuietNegotiationHost : public NegotiationHost {
 public:
  std::string ProfilePath() override { return "none.xml"; }
  void StopStream() override {}
  void StopStreamInternal() override {}
  void PauseEncoding() override {}
  bool EncodingEnabled() override { return false; }
  void CloseEncoder() override {}
  void RefreshInput() override {}
  void ApplyDownconvert(int) override {}
  bool IsHDTV() override { return false; }
  bool DownconvertActive() override { return false; }
  void RestartEncoder() override {}
  void RestartForRepetition() override {}
  void UpdateVideoRes() override {}
  float StatBitrate() override { return 2000; }
  int EstimatedLatency() override { return 100; }
  void UpdateWindow() override {}
  void SetUpNetworkMenu() override {}
  void StopCapture() override {}
  int BandwidthTest(const char*, int, int, int, int) override { return 0; }
  void SelectVisualSettings(int, int, int, float) override {}
};

#endif  // TESTS_CONTROL_QUIET_NEGOTIATION_HOST_H
