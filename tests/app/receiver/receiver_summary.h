// The stream receiver tool's output as a test reads it: the summary it
// prints at its end, and the figures of its last once-a-second line.
#ifndef TESTS_APP_RECEIVER_RECEIVER_SUMMARY_H
#define TESTS_APP_RECEIVER_RECEIVER_SUMMARY_H

#include <cstdio>
#include <cstdlib>
#include <string>

struct ReceiverSummary {
  long long packets = -1, decoded = -1, broken = -1, audio = -1, metadata = -1, fec = -1;
  long long restored = -1, lost = -1, resent = -1, outOfOrder = -1, encrypted = -1, unreadable = -1;
};

// The summary line of the tool's output; false when there is none.
inline bool ReadReceiverSummary(const std::string& text, ReceiverSummary* s) {
  const size_t at = text.rfind("stream_receiver: ");
  if (at == std::string::npos) return false;
  return std::sscanf(text.c_str() + at,
                     "stream_receiver: %lld packets, %lld video frames decoded, %lld broken, %lld audio payloads, "
                     "%lld metadata packets, %lld FEC packets; %lld restored from FEC, %lld lost, %lld resent, "
                     "%lld out of order; %lld encrypted, %lld unreadable;",
                     &s->packets, &s->decoded, &s->broken, &s->audio, &s->metadata, &s->fec, &s->restored,
                     &s->lost, &s->resent, &s->outOfOrder, &s->encrypted, &s->unreadable) == 12;
}

// The number after mark in the tool's last once-a-second line ("[ 12s]
// packets ..."), -1 when there is none.
inline long long LastLineFigure(const std::string& text, const std::string& mark) {
  const size_t line = text.rfind("s] packets ");
  if (line == std::string::npos) return -1;
  const size_t end = text.find('\n', line);
  const size_t at = text.find(mark, line);
  if (at == std::string::npos || (end != std::string::npos && at > end)) return -1;
  return std::atoll(text.c_str() + at + mark.size());
}

#endif  // TESTS_APP_RECEIVER_RECEIVER_SUMMARY_H
