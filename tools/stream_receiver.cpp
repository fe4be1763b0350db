// A local test receiver for the encoder's stream.  It listens on a UDP port
// (127.0.0.1:1770 by default, where the encoder's default sends), prints
// once a second what arrived, and keeps the latest decoded picture as a
// Y4M file (open it with any video player, or convert it with ffmpeg).
// Ctrl-C (or --seconds N) ends it with a summary.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/receiver/stream_receiver.h"

namespace {

std::atomic<int> g_stop{0};
void OnSignal(int) { g_stop.store(1); }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void Usage() {
  std::printf(
      "usage: stream_receiver [--bind ADDRESS] [--port N] [--size WxH] [--picture FILE] [--seconds N]\n"
      "  defaults: --bind 127.0.0.1 --port 1770 --size 720x480 --picture latest.y4m\n");
}

// A whole decimal number within [low, high], else false.
bool ReadNumber(const char* text, long low, long high, int* out) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || errno == ERANGE || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// The largest picture side the receiver sets a decoder up for: far beyond
// any capture, small enough that the plane sizes stay exact.
constexpr long kMaxSide = 8192;

std::string Ids(const std::set<int>& ids) {
  std::string out;
  for (int id : ids) out += (out.empty() ? "" : ",") + std::to_string(id);
  return out.empty() ? "-" : out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1", picture = "latest.y4m";
  int port = 1770, width = 720, height = 480, seconds = 0;
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!strcmp(argv[i], "--bind") && more) bind = argv[++i];
    else if (!strcmp(argv[i], "--port") && more) {
      if (!ReadNumber(argv[++i], 0, 65535, &port)) {
        std::fprintf(stderr, "stream_receiver: bad port %s (0..65535, 0 for any)\n", argv[i]);
        return 2;
      }
    } else if (!strcmp(argv[i], "--picture") && more) picture = argv[++i];
    else if (!strcmp(argv[i], "--seconds") && more) {
      if (!ReadNumber(argv[++i], 0, INT_MAX / 1000, &seconds)) {
        std::fprintf(stderr, "stream_receiver: bad seconds %s\n", argv[i]);
        return 2;
      }
    } else if (!strcmp(argv[i], "--size") && more) {
      const std::string text = argv[++i];
      const size_t x = text.find('x');
      if (x == std::string::npos || !ReadNumber(text.substr(0, x).c_str(), 16, kMaxSide, &width) ||
          !ReadNumber(text.substr(x + 1).c_str(), 16, kMaxSide, &height)) {
        std::fprintf(stderr, "stream_receiver: bad size %s (WxH, each 16..%ld)\n", argv[i], kMaxSide);
        return 2;
      }
    } else {
      Usage();
      return strcmp(argv[i], "--help") ? 2 : 0;
    }
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  StreamReceiver receiver(width, height);
  if (!receiver.Open(bind.c_str(), port)) {
    std::fprintf(stderr, "stream_receiver: %s\n", receiver.lastError().c_str());
    return 1;
  }
  std::printf("stream_receiver: listening on %s:%d for a %dx%d stream; latest picture in %s\n", bind.c_str(),
              receiver.Port(), width, height, picture.c_str());
  std::fflush(stdout);

  const int64_t start = NowMs();
  int64_t nextReport = start + 1000;
  ReceiverCounts before;
  while (!g_stop.load()) {
    receiver.Poll(100);
    const int64_t now = NowMs();
    if (now < nextReport) continue;
    nextReport += 1000;
    const ReceiverCounts& c = receiver.counts();
    const double kbps = (c.bytes - before.bytes) * 8.0 / 1000.0;
    std::printf(
        "[%3llds] packets %lld (+%lld)  %.0f kbit/s  video frames %lld (+%lld) broken %lld  audio %lld  "
        "metadata %lld  FEC %lld  lost %lld  restarts %lld  stream id %s\n",
        static_cast<long long>((now - start) / 1000), static_cast<long long>(c.packets),
        static_cast<long long>(c.packets - before.packets), kbps, static_cast<long long>(c.framesDecoded),
        static_cast<long long>(c.framesDecoded - before.framesDecoded), static_cast<long long>(c.framesBroken),
        static_cast<long long>(c.audioPayloads), static_cast<long long>(c.metadataPackets),
        static_cast<long long>(c.fecPackets), static_cast<long long>(c.lost),
        static_cast<long long>(c.streamChanges), Ids(receiver.streamIds()).c_str());
    std::fflush(stdout);
    receiver.WriteLatestY4M(picture);
    before = c;
    if (seconds > 0 && now - start >= seconds * 1000LL) break;
  }
  receiver.Flush();
  receiver.WriteLatestY4M(picture);
  const ReceiverCounts& c = receiver.counts();
  std::printf("stream_receiver: %lld packets, %lld video frames decoded, %lld broken, %lld audio payloads, %lld "
              "metadata packets, %lld lost, %lld out of order, %lld time stamps backwards; %lld restarts (new "
              "stream id), %lld sequence numbers skipped and %lld frames cut there\n",
              static_cast<long long>(c.packets), static_cast<long long>(c.framesDecoded),
              static_cast<long long>(c.framesBroken), static_cast<long long>(c.audioPayloads),
              static_cast<long long>(c.metadataPackets), static_cast<long long>(c.lost),
              static_cast<long long>(c.outOfOrder), static_cast<long long>(c.timeBackwards),
              static_cast<long long>(c.streamChanges), static_cast<long long>(c.skippedAtChange),
              static_cast<long long>(c.framesCutAtChange));
  return 0;
}
