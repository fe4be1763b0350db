// The FEC set-up: decodes the setting "FEC" into the transport's FEC mode,
// group sizes and interleaving depth. Runs on the restart thread or the
// main thread (menu rebuild) without a lock; the transport applies a
// change fully at its next opening.
#ifndef CONTROL_FEC_SETUP_H
#define CONTROL_FEC_SETUP_H

// The most data and parity packets one FEC group may hold.
constexpr int kMaxFecGroupPackets = 256;

void SetupFEC();

#endif  // CONTROL_FEC_SETUP_H
