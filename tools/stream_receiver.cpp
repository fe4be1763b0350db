// A local test receiver for the encoder's stream.  It listens on a UDP port
// (127.0.0.1:1770 by default, where the encoder's default sends), prints
// once a second what arrived, and keeps the latest decoded picture as a
// Y4M file (open it with any video player, or convert it with ffmpeg).
// The picture size comes from the stream unless --size fixes it; FEC parity
// restores lost packets; encrypted streams are read with the stream
// password or key.  --settings reads the port and the key from the
// encoder's settings file (as the encoder reads them; the file is never
// written).  Ctrl-C (or --seconds N) ends it with a summary.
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
#include "base/settings.h"
#include "control/control_settings.h"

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
      "                       [--password TEXT | --key HEX] [--settings FILE]\n"
      "  defaults: --bind 127.0.0.1 --port 1770 --picture latest.y4m, the picture size from the stream\n"
      "  --settings: the port (\"udp_port\") and the stream key (\"EncryptionKey1\", else the key of the\n"
      "  default password) from the encoder's property-list settings file; --port, --password and --key\n"
      "  given as well win\n");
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

long long L(int64_t value) { return static_cast<long long>(value); }

}  // namespace

int main(int argc, char** argv) {
  std::string bind = "127.0.0.1", picture = "latest.y4m", password, key, settings;
  int port = -1, width = 0, height = 0, seconds = 0;
  bool havePassword = false;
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
    } else if (!strcmp(argv[i], "--password") && more) {
      password = argv[++i];
      havePassword = true;
    } else if (!strcmp(argv[i], "--key") && more) {
      key = argv[++i];
    } else if (!strcmp(argv[i], "--settings") && more) {
      settings = argv[++i];
    } else {
      Usage();
      return strcmp(argv[i], "--help") ? 2 : 0;
    }
  }
  if (havePassword && !key.empty()) {
    std::fprintf(stderr, "stream_receiver: give --password or --key, not both\n");
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  StreamReceiver receiver = width > 0 ? StreamReceiver(width, height) : StreamReceiver();
  const char* keyFrom = "none";
  if (!settings.empty()) {
    // The file is the encoder's: read through the settings store (with the
    // one default of each key), never written.
    SetApplicationPList(settings.c_str());
    if (port < 0) {
      const int stored = ControlSettings.GetInt("udp_port");
      if (stored >= 1 && stored <= 65535) {
        port = stored;
      } else {
        port = ControlSettings.DefaultInt("udp_port");
        std::fprintf(stderr, "stream_receiver: \"udp_port\" %d in %s is no port; listening on %d\n", stored,
                     settings.c_str(), port);
      }
    }
    if (!havePassword && key.empty()) {
      if (!receiver.UseStoredKey()) {
        std::fprintf(stderr, "stream_receiver: no stream key could be made from %s\n", settings.c_str());
        return 1;
      }
      keyFrom = "the settings file";
    }
  }
  if (havePassword) {
    receiver.SetPassword(password.c_str());
    keyFrom = "--password";
  } else if (!key.empty()) {
    if (!receiver.SetKeyHex(key.c_str())) {
      std::fprintf(stderr, "stream_receiver: bad key (32 hex digits)\n");
      return 2;
    }
    keyFrom = "--key";
  }
  if (port < 0) port = ControlSettings.DefaultInt("udp_port");
  if (!receiver.Open(bind.c_str(), port)) {
    std::fprintf(stderr, "stream_receiver: %s\n", receiver.lastError().c_str());
    return 1;
  }
  const std::string size = width > 0 ? std::to_string(width) + "x" + std::to_string(height) : "any size";
  std::printf("stream_receiver: listening on %s:%d for a stream of %s (stream key: %s); latest picture in %s\n",
              bind.c_str(), receiver.Port(), size.c_str(), keyFrom, picture.c_str());
  std::fflush(stdout);

  const int64_t start = NowMs();
  int64_t nextReport = start + 1000;
  ReceiverCounts before;
  std::string reported;
  while (!g_stop.load()) {
    receiver.Poll(100);
    const int64_t now = NowMs();
    if (now < nextReport) continue;
    nextReport += 1000;
    const ReceiverCounts& c = receiver.counts();
    const double kbps = (c.bytes - before.bytes) * 8.0 / 1000.0;
    const std::string encrypted =
        c.encrypted ? "  encrypted " + std::to_string(c.encrypted) + " unreadable " + std::to_string(c.undecryptable)
                    : "";
    std::printf(
        "[%3llds] packets %lld (+%lld)  %.0f kbit/s  video frames %lld (+%lld) broken %lld  audio %lld  "
        "metadata %lld  FEC %lld  restored %lld  lost %lld  resent %lld%s  restarts %lld  stream id %s  %dx%d\n",
        L((now - start) / 1000), L(c.packets), L(c.packets - before.packets), kbps, L(c.framesDecoded),
        L(c.framesDecoded - before.framesDecoded), L(c.framesBroken), L(c.audioPayloads), L(c.metadataPackets),
        L(c.fecPackets), L(c.restored), L(c.lost), L(c.resent), encrypted.c_str(), L(c.streamChanges),
        Ids(receiver.streamIds()).c_str(), receiver.width(), receiver.height());
    // Why nothing decodes, once each time it changes.
    if (receiver.lastError() != reported) {
      reported = receiver.lastError();
      std::printf("stream_receiver: %s\n", reported.c_str());
    }
    std::fflush(stdout);
    receiver.WriteLatestY4M(picture);
    before = c;
    if (seconds > 0 && now - start >= seconds * 1000LL) break;
  }
  receiver.Flush();
  receiver.WriteLatestY4M(picture);
  const ReceiverCounts& c = receiver.counts();
  std::printf("stream_receiver: %lld packets, %lld video frames decoded, %lld broken, %lld audio payloads, %lld "
              "metadata packets, %lld FEC packets; %lld restored from FEC, %lld lost, %lld resent, %lld out of "
              "order; %lld encrypted, %lld unreadable; %lld time stamps backwards; %lld restarts (new stream id), "
              "%lld sequence numbers skipped and %lld frames cut there\n",
              L(c.packets), L(c.framesDecoded), L(c.framesBroken), L(c.audioPayloads), L(c.metadataPackets),
              L(c.fecPackets), L(c.restored), L(c.lost), L(c.resent), L(c.outOfOrder), L(c.encrypted),
              L(c.undecryptable), L(c.timeBackwards), L(c.streamChanges), L(c.skippedAtChange),
              L(c.framesCutAtChange));
  return 0;
}
