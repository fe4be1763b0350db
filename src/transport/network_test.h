// The low-delay negotiation's network test: its round-trip and window
// arithmetic and the scan of the multi-path flow table it samples.
#ifndef TRANSPORT_NETWORK_TEST_H
#define TRANSPORT_NETWORK_TEST_H

// The round-trip time to plan with: the larger of rtt + 50 and rtt x 1.3.
int Adjust_rtt(int rtt);

// Packets of 1392 bytes in flight at kbps kbit/s over ms milliseconds.
int NetworkTestWindow(int kbps, int ms);

// The smallest non-zero average round-trip time among the flow table's rows
// in use (8888 when none); found tells whether any row gave one. With
// consistentRows, also the count of rows whose round trip is under three
// times the smallest met up to that row (each other row is named on the
// console).
int NetworkTestMinRtt(bool* found, int* consistentRows = nullptr);

// The stage-1 outcome for an average round-trip time and "MaxBitrate": the
// acknowledgement time-out and the window (5..300).
struct NetworkTestStage1 {
  int ackMs;
  int window;
};
NetworkTestStage1 NetworkTestAfterStage1(int averageRtt, int maxKbps);

#endif  // TRANSPORT_NETWORK_TEST_H
