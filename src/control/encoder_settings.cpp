#include "control/encoder_settings.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "base/log.h"
#include "base/settings.h"
#include "base/version.h"
#include "codec/frame_header.h"
#include "control/control_settings.h"
#include "control/encoder_restart.h"
#include "control/model_setup.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "transport/single_path_sender.h"
#include "transport/transport_settings.h"

int Network = 0;
std::atomic<int> codecPseudoVectorsBlock{0};

int CorrectBitrate(int kbps) {
  if (Network == 1) {
    kbps = ControlSettings.GetInt("E1") ? 2048 : 1536;
    if (NetworkMultiplex.load() == 1) kbps *= 2;
  }
  if (kbps < 16) kbps = 16;
  const int ceiling = isHDTV.load() ? kMaxTargetBitrate : 25600;
  if (kbps > ceiling) kbps = ceiling;
  if (EncoderModel <= 1000 && kbps > 3072) kbps = 3072;
  if (EncoderModel < 3000 && kbps > 5120) kbps = 5120;
  return kbps;
}

// The getters also reload the live word the encoding and sending threads
// read without a lock (an atomic word); the control window and the menus
// call them on the main thread while those run, so an unchanged value is
// not written again.
namespace {
void Reload(std::atomic<int>& word, int value) {
  if (word.load() != value) word.store(value);
}
}  // namespace

int GetTargetBitrate() {
  Reload(codecBitrate, codecBitrate_Target.load());
  return CorrectBitrate(codecBitrate_Target.load());
}

int SetTargetBitrate(int kbps) {
  kbps = CorrectBitrate(kbps);
  codecBitrate = kbps;
  codecBitrate_Target.store(kbps);
  SetProfInt("TargetBitrate", kbps);
  return kbps;
}

namespace {

// The lowest buffer that still holds one encoded frame.
float FramePeriodBound() {
  const float base = BaseVideoFPS > 0 ? BaseVideoFPS.load() : 29.97f;
  const int half = codecHalfFrameRate.load();
  switch (half) {
    case 1: case 2: case 3: case 4: case 9:
      return static_cast<float>(half) / base;
    case 34:
      return 0.25f / base;
    default:
      return 0.1f;
  }
}

// The key's default seconds, for a stored value that is no number of seconds.
float DefaultBufferSeconds() {
  char text[64];
  return static_cast<float>(atof(ControlSettings.DefaultText("BufferSuze", text, sizeof text)));
}

}  // namespace

float StoredBufferSeconds(const char* text) {
  const double seconds = atof(text ? text : "");
  if (!std::isfinite(seconds)) {
    const float fallback = DefaultBufferSeconds();
    PrintLogEcho("BufferSuze=%s is not a number of seconds; %2.2f is used\n", text ? text : "",
                 static_cast<double>(fallback));
    return fallback;
  }
  // Beyond what a float holds: the largest one, which the bounds of
  // GetBufferSize then take down.
  if (seconds > FLT_MAX) return FLT_MAX;
  if (seconds < -FLT_MAX) return -FLT_MAX;
  return static_cast<float>(seconds);
}

float GetBufferSize() {
  float value = codecBufferSizeSeconds.load();
  // NaN passes every comparison below and reaches the rate arithmetic.
  if (!std::isfinite(value)) {
    const float fallback = DefaultBufferSeconds();
    PrintLogEcho("BufferSuze: latency %f is not a number of seconds; %2.2f is used\n", static_cast<double>(value),
                 static_cast<double>(fallback));
    value = fallback;
  }
  if (value == 7.7f) value = 0.1f;
  if (value < 0.1f) {
    value = 0.1f;
  } else {
    if (value > static_cast<float>(kMaxBufferSeconds)) value = static_cast<float>(kMaxBufferSeconds);
    if (value > 5.0f && EncoderModel <= 2100) value = 5.0f;
  }
  const float bound = FramePeriodBound();
  if (bound > value) {
    value = bound;
    char text[32];
    snprintf(text, sizeof text, "%2.2f", value);
    // The stored text is rounded and may lie just below the bound, so the
    // next read raises it again. A restart is asked for only when the
    // stored text changes; otherwise each restart would ask for the next.
    char stored[512];
    ControlSettings.GetStr("BufferSuze", stored);
    if (strcmp(stored, text) != 0) {
      SetProfStr("BufferSuze", text);
      Encoder_Need_Restart.store(9001);
    }
  }
  codecBufferSizeSeconds.store(value);
  return value;
}

void SetBufferSize(float seconds) {
  // The text is stored as given; the next GetBufferSize (the restart's)
  // applies every rule to it. The live word, which the encoding reads for
  // every frame until then, is kept within the latencies its byte counts
  // hold.
  codecBufferSizeSeconds.store(std::isfinite(seconds)
                                   ? std::clamp(seconds, 0.1f, static_cast<float>(kMaxBufferSeconds))
                                   : DefaultBufferSeconds());
  char text[32];
  snprintf(text, sizeof text, "%2.2f", seconds);
  SetProfStr("BufferSuze", text);
}

int GetDecoderPort() {
  Reload(TargetPort, ControlSettings.GetPort("udp_port"));
  return TargetPort;
}

int SetDecoderPort(int port) {
  if (port <= 0) port = 1;
  if (port >= 65536) port = 65535;
  TargetPort = port;
  SetProfInt("udp_port", port);
  return port;
}

const char* GetDecoderIP(int second) {
  // Buffers of the calling thread, one per address: the panel's thread and the main thread read these at once.
  thread_local char text[2][512];
  char* answer = text[second ? 1 : 0];
  ControlSettings.GetStr(second ? "DecoderIP2" : "DecoderIP", answer);
  return answer;
}

void SetDecoderIP(int second, const char* text) { SetProfStr(second ? "DecoderIP2" : "DecoderIP", text); }

const char* GetMonitorIP() {
  thread_local char text[512];  // of the calling thread, as GetDecoderIP's
  TransportSettings.GetStr("MonitorIP", text);
  return text;
}

void SetMonitorIP(const char* text) { SetProfStr("MonitorIP", text); }

namespace {
int LimitTTL(int ttl) { return ttl < 1 ? 1 : ttl > 255 ? 255 : ttl; }
}  // namespace

int GetTTL() {
  Reload(IP_Mult_TTL, LimitTTL(ControlSettings.GetInt("TTL")));
  return IP_Mult_TTL;
}

int SetTTL(int ttl) {
  IP_Mult_TTL = LimitTTL(ttl);
  SetProfInt("TTL", IP_Mult_TTL);
  return IP_Mult_TTL;
}

int LimitStoredIPPack(int size) {
  // Negative sizes round towards the floor too; the lower limit takes them.
  size = size < kMinIPPack ? kMinIPPack : size & ~15;
  return size > kMaxIPPack ? kMaxIPPack : size;
}

int GetIPPack() {
  Reload(IP_PackSize, LimitStoredIPPack(ControlSettings.GetInt("IP_PackSize")));
  return IP_PackSize;
}

int SetIPPack(int size) {
  size &= ~15;
  size = size < kMinStoredIPPack ? kMinStoredIPPack : size > kMaxIPPack ? kMaxIPPack : size;
  IP_PackSize = size;
  SetProfInt("IP_PackSize", size);
  return size;
}

namespace {
int BoundIFrameDist(int frames) { return frames < 0 ? 0 : frames > kMaxIFrameDist ? kMaxIFrameDist : frames; }
}  // namespace

int LimitStoredIFrameDist(int stored) {
  const int frames = BoundIFrameDist(stored);
  if (frames != stored)
    PrintLogEcho("codecMAXIFrameDistance=%d is outside 0..%d; %d is used\n", stored, kMaxIFrameDist, frames);
  return frames;
}

int GetIFrameDist() {
  Reload(codecRecycleIntraBlock, ControlSettings.GetInt("codecRecycleIntraBlock"));
  Reload(codecPseudoVectorsBlock, 0);
  Reload(codecMAXIFrameDistance, LimitStoredIFrameDist(ControlSettings.GetInt("codecMAXIFrameDistance")));
  return codecMAXIFrameDistance;
}

int SetIFrameDist(int frames) {
  frames = BoundIFrameDist(frames);
  codecMAXIFrameDistance = frames;
  SetProfInt("codecMAXIFrameDistance", frames);
  return frames;
}

int LimitStoredColorRes(int stored) {
  if (stored == 0 || stored == 1) return stored;
  PrintLogEcho("ColorSpace=%d is outside 0..1 (4:2:0, 4:2:2); 0 is used\n", stored);
  return 0;
}

int GetColorRes() {
  Reload(ColorSpace, Enable422Support ? LimitStoredColorRes(ControlSettings.GetInt("ColorSpace")) : 0);
  return ColorSpace;
}

int StoreColorRes(int format) {
  format = Enable422Support ? LimitStoredColorRes(format) : 0;
  SetProfInt("ColorSpace", format);
  return format;
}

int SetColorRes(int format) {
  ColorSpace = StoreColorRes(format);
  return ColorSpace;
}

int GetResolutionIndex() { return video_resolution; }

void SetResolution(int index) {
  video_resolution = index;
  SetProfInt("resolution", index);
}

int GetResByIndex1(int index) {
  switch (index) {
    case 0:
    case 4:
      return (BaseWidth / 2) & ~15;
    case 1:
      return (BaseWidth * 2 / 3) & ~15;
    case 2:
      return (BaseWidth * 3 / 4) & ~15;
    case 3:
      return BaseWidth & ~15;
    case 5:
      return 320;
    default:
      return BaseWidth;
  }
}

int GetResByIndex(int index) {
  int width = GetResByIndex1(index);
  while (width >= 17 && FindZUN_Resolution(width) != width) width -= 16;
  return width;
}

int GetResolution() { return GetResByIndex(video_resolution); }

bool igetval(const char* text, int& value) {
  std::istringstream in(text ? text : "");
  in >> value;
  return !in.fail();
}

bool igetval(const char* text, int& value, int fallback) {
  value = fallback;
  const bool ok = igetval(text, value);
  if (!ok) value = fallback;
  return ok;
}

std::string xinttostr(int number) { return std::to_string(number); }

namespace klv {

int tolower(int ch) { return ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch; }

int strcasecmp(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const signed char x = static_cast<signed char>(tolower(static_cast<unsigned char>(*a)));
    const signed char y = static_cast<signed char>(tolower(static_cast<unsigned char>(*b)));
    // A string that ends first differs from a longer one: its 0 byte is
    // compared like any other.
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
}

}  // namespace klv
