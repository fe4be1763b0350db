// Encoder settings access: the getters and setters that keep a global of
// the running encoder and its settings key in step within the limits the
// rest of the system relies on, the version text, a few conversions and
// the system's case-insensitive comparison. None of them restarts the
// encoder: a caller that changes a running pipeline pauses encoding and
// requests the restart itself.
//
// Threads: called from the main, web panel and negotiation threads without
// a lock; the words they write are read by the encoding threads at their
// next use. GetDecoderIP and GetMonitorIP return a buffer of the calling
// thread (one per address), valid until that thread's next call for it.
#ifndef CONTROL_ENCODER_SETTINGS_H
#define CONTROL_ENCODER_SETTINGS_H

#include <atomic>
#include <climits>
#include <string>

// Line type: 0 IP, 1 T1/E1, 2 ASI (set by the menu commands).
extern int Network;
extern std::atomic<int> codecPseudoVectorsBlock;

// The highest target any line, model and HD state allows, in kbit/s.
constexpr int kMaxTargetBitrate = 35840;
// The longest latency GetBufferSize allows, in seconds.
constexpr int kMaxBufferSeconds = 20;
// The highest stored target a restart takes, in kbit/s, above the setters'
// ceilings: the rate control counts its buffer's bytes (128 a kbit/s, up
// to the longest latency) in int.
constexpr int kMaxStoredTargetBitrate = INT_MAX / (128 * kMaxBufferSeconds);
// Bitrate limits (kbit/s) for the current line, model and HD state.
int CorrectBitrate(int kbps);
int GetTargetBitrate();
int SetTargetBitrate(int kbps);
// The "BufferSuze" text as seconds: a text that is no number gives 0, one
// that is not finite (nan, inf) the key's default, with a log line.
float StoredBufferSeconds(const char* text);
// The latency in seconds within its limits; a value that is not finite is
// taken as the key's default, with a log line.
float GetBufferSize();
void SetBufferSize(float seconds);
int GetDecoderPort();
int SetDecoderPort(int port);
const char* GetDecoderIP(int second);
void SetDecoderIP(int second, const char* text);
const char* GetMonitorIP();
void SetMonitorIP(const char* text);
int GetTTL();
int SetTTL(int ttl);
// The packet sizes the network layer takes, in bytes.
constexpr int kMinIPPack = 128;
constexpr int kMaxIPPack = 1960;
// The least packet size an operator can store; the network layer raises
// what is stored to kMinIPPack when it reads it.
constexpr int kMinStoredIPPack = 16;
// The packet size rule of the stored setting (below kMinIPPack ->
// kMinIPPack, else down to a multiple of 16, at most kMaxIPPack).
int LimitStoredIPPack(int size);
int GetIPPack();
// Stores the size lowered to a multiple of 16 within
// kMinStoredIPPack..kMaxIPPack; GetIPPack applies its own floor on reading.
int SetIPPack(int size);
// The longest key-frame distance the settings take, in frames.
constexpr int kMaxIFrameDist = 9999;
// The stored key-frame distance within 0..kMaxIFrameDist, a cut value
// logged.
int LimitStoredIFrameDist(int stored);
int GetIFrameDist();
int SetIFrameDist(int frames);
// The colour formats the capture conversion produces and the codec sizes
// for: 0 (4:2:0) and 1 (4:2:2). Anything else is taken as 0, logged.
int LimitStoredColorRes(int stored);
int GetColorRes();
// Stores the colour format within those; the live word changes only with
// SetColorRes, for callers that restart the encoder next (the capture
// converts with it, into buffers the last restart sized).
int StoreColorRes(int format);
int SetColorRes(int format);
int GetResolutionIndex();
void SetResolution(int index);
// The encoded width for a resolution index from BaseWidth, with and
// without the fit to the codec's resolution table.
int GetResolution();
int GetResByIndex(int index);
int GetResByIndex1(int index);

// GetSoftwareVersion ("3.169.01") is the foundation's (base/version.h).
bool igetval(const char* text, int& value);
bool igetval(const char* text, int& value, int fallback);
std::string xinttostr(int number);

namespace klv {
// Case-insensitive comparison of ASCII letters: the difference of the
// first differing folded bytes (as signed 8-bit values), 0 only when both
// strings end together with no difference.
int strcasecmp(const char* a, const char* b);
int tolower(int ch);
}  // namespace klv

#endif  // CONTROL_ENCODER_SETTINGS_H
