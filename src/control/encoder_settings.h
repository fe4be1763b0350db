// Encoder settings access: the getters and setters that keep a global of
// the running encoder and its settings key in step within the limits the
// rest of the system relies on, the version text, a few conversions and
// the system's case-insensitive comparison. None of them restarts the
// encoder: a caller that changes a running pipeline pauses encoding and
// requests the restart itself.
//
// Threads: called from the main, web panel and negotiation threads without
// a lock; the words they write are read by the encoding threads at their
// next use. GetDecoderIP and GetMonitorIP return shared static buffers.
#ifndef CONTROL_ENCODER_SETTINGS_H
#define CONTROL_ENCODER_SETTINGS_H

#include <string>

// Line type: 0 IP, 1 T1/E1, 2 ASI (set by the menu commands).
extern int Network;
extern int codecPseudoVectorsBlock;

// Bitrate limits (kbit/s) for the current line, model and HD state.
int CorrectBitrate(int kbps);
int GetTargetBitrate();
int SetTargetBitrate(int kbps);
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
// The packet size rule of the stored setting (below 128 -> 128, else down
// to a multiple of 16, at most 1960).
int LimitStoredIPPack(int size);
int GetIPPack();
int SetIPPack(int size);
int GetIFrameDist();
int SetIFrameDist(int frames);
int GetColorRes();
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
