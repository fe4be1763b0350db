// How a target end-to-end delay is shared between the decoder buffer and the
// two resend reserves of the multi-path protocol, chosen at the end of a
// successful network test.
#ifndef TRANSPORT_REDUNDANCY_SETTINGS_H
#define TRANSPORT_REDUNDANCY_SETTINGS_H

#include <atomic>

// The figures of the search, as plain globals the negotiation shares (all
// written and read on the negotiation thread; the bitrate is also read live
// by the web panel and the negotiation window, hence atomic).
extern int ABN_VBR;        // decoder buffer, ms
extern std::atomic<int> ABN_BITRATE;  // kbit/s
extern int NT_MPUDP_CWND;  // "MPUDP_CWND" read at the start of the search
extern int st_JITTER_RTT_X;
extern int st_JITTER2_PERCENT;
extern int st_ABN_VBR;

// The encoder's figures the search needs from outside the transport: the
// payload bytes of a packet (codecPacketSize) and the frame rate
// (BaseVideoFPS). The application installs them; unset, the packet size
// reads 0 and the frame rate 0 (no four-frame floor).
struct RedundancyEncoderFigures {
  int (*packetSize)() = nullptr;
  float (*frameRate)() = nullptr;
};
void NetworkTest_SetEncoderFigures(const RedundancyEncoderFigures& figures);

// Chooses "JITTER_RTT_X", "JITTER2_PERCENT" and "ABN_VBR" (seconds as
// "%2.2f") for the target delay in ms and writes them to the settings.
void NetworkTest_SetRedundency(int targetMs);

// The reserve sizes of the current figures into decoder_MIN_JITTER1/2 and the
// delay they give, in ms, never below four frame periods.
int NetworkTest_GetLatency();

// Saves the current triple (JITTER_RTT_X, JITTER2_PERCENT, ABN_VBR) and
// returns ABN_VBR; pull restores the saved triple.
int NetworkTest_push_settings();
void NetworkTest_pull_settings();

// The delay model: two buffers, the percentage reserve and x
// acknowledgement time-outs, truncated to ms and held to the int's range,
// with the four-frame floor when fps is positive.
int RedundancyDelayMs(int bufferMs, int rttX, int percent, int ackMs, float fps);

#endif  // TRANSPORT_REDUNDANCY_SETTINGS_H
