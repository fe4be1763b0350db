/*
 * Keeps a copy of the settings a run overwrites and writes them back afterwards. Take must run
 * before the first change, or the copy would hold the run's own values. The put-back methods nest:
 * the visual one includes stuffing, and the test-engine one includes the six keys of a pass run.
 * None of them restores targetBitrate, which NetworkTest hands to SetTargetBitrate itself.
 */
#include "control/negotiation_restore.h"

#include "base/settings.h"
#include "base/system_layer.h"
#include "control/bitrate_negotiation.h"
#include "control/control_settings.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "pipeline/capture_ring.h"
#include "transport/bandwidth_test_client.h"
#include "transport/send_thread.h"
#include "transport/transport_settings.h"

void RememberedSettings::Take() {
  targetBitrate = ControlSettings.GetInt("TargetBitrate");
  enableStuffing = TransportSettings.GetInt("EnableStuffing");
  bufferSeconds = GetBufferSize();
  recycleIntraBlock = ControlSettings.GetInt("codecRecycleIntraBlock");
  halfFrameRate = ControlSettings.GetInt("codecHalfFrameRate");
  preferQuality = ControlSettings.GetInt("codecPreferQuality");
  // The plain name is the field here, so the scope operator is what reaches the global word.
  downconvert = ::downconvert;
  storedDownconvert = ControlSettings.GetInt("downconvert");
  cwnd = TransportSettings.GetInt("MPUDP_CWND");
  cwndMin = TransportSettings.GetInt("MPUDP_CWND_MIN");
  manualTovr = TransportSettings.GetInt("ManualTOVR");
  cwndMax = TransportSettings.GetInt("MPUDP_CWND_MAX");
  ackTo = TransportSettings.GetInt("MPUDP_ACK_TO");
  sndTo = TransportSettings.GetInt("MPUDP_SND_TO");
  rttX = TransportSettings.GetInt("JITTER_RTT_X");
  jitter2 = TransportSettings.GetInt("JITTER2_PERCENT");
  maxBrt = TransportSettings.GetInt("MPUDP_MAX_BRT");
}

void RememberedSettings::PutBackStuffing() const {
  EnableStuffing = enableStuffing;
  SetProfInt("EnableStuffing", enableStuffing);
}

void RememberedSettings::PutBackVisual() const {
  PutBackStuffing();
  SetBufferSize(bufferSeconds);
  SetProfInt("codecRecycleIntraBlock", recycleIntraBlock);
  SetProfInt("codecHalfFrameRate", halfFrameRate);
  SetProfInt("codecPreferQuality", preferQuality);
  ::downconvert = downconvert;
  SetProfInt("downconvert", storedDownconvert);
}

void RememberedSettings::PutBackEngine() const {
  SetProfInt("MPUDP_CWND", cwnd);
  SetProfInt("MPUDP_CWND_MIN", cwndMin);
  SetProfInt("MPUDP_CWND_MAX", cwndMax);
  SetProfInt("MPUDP_ACK_TO", ackTo);
  SetProfInt("MPUDP_SND_TO", sndTo);
  SetProfInt("ManualTOVR", manualTovr);
}

void RememberedSettings::PutBackTestEngine() const {
  PutBackEngine();
  SetProfInt("JITTER_RTT_X", rttX);
  SetProfInt("JITTER2_PERCENT", jitter2);
  SetProfInt("MPUDP_MAX_BRT", maxBrt);
}

int EndNegotiationRun(NegotiationHost& host, int result) {
  {
    CriticalSectionLock hold(&vstack);
    // Has to be read before the next line clears it: a stop value of 2 turns a result of 1 into 0,
    // while other values leave the result as the caller decided it.
    if (ABN_STOP.load() == 2) result = 0;
    ABN_STOP = 0;
    ABN_STATUS = 0;
    ABN_IN_POROGRESS = 0;
  }
  // Called after the block above has released its lock, so the window update does not run under
  // it.
  host.UpdateWindow();
  return result;
}
