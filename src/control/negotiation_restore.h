// What the negotiation run and the network test share at their ends: the
// settings they remember before changing them and put back after a
// failure, and the reset of the run state.
#ifndef CONTROL_NEGOTIATION_RESTORE_H
#define CONTROL_NEGOTIATION_RESTORE_H

class NegotiationHost;

// The settings a run changes, as they stood before it.
struct RememberedSettings {
  int targetBitrate = 0;
  int enableStuffing = 0;
  float bufferSeconds = 0;
  int recycleIntraBlock = 0;
  int halfFrameRate = 0;
  int preferQuality = 0;
  int downconvert = 0;
  int storedDownconvert = 0;  // the setting "downconvert" (a run stores "SDOnly" in it)
  int cwnd = 0, cwndMin = 0, manualTovr = 0, cwndMax = 0, ackTo = 0, sndTo = 0;
  // The network test's further three.
  int rttX = 0, jitter2 = 0, maxBrt = 0;

  void Take();
  void PutBackStuffing() const;
  // Stuffing, buffer, the three codec keys and downconvert (the word and
  // the setting).
  void PutBackVisual() const;
  // The six engine keys of a pass run.
  void PutBackEngine() const;
  // The network test's nine: the run's six and its further three.
  void PutBackTestEngine() const;
};

// The end of a run: a cancel makes the result a failure, the run state is
// cleared under vstack and the window shows it. Returns the result.
int EndNegotiationRun(NegotiationHost& host, int result);

#endif  // CONTROL_NEGOTIATION_RESTORE_H
