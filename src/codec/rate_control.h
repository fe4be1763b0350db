// Rate control: the units of the rate buffer and the quantiser choice that
// the compress loop makes before each frame.
//
// Bitrates are in kbit/s with 1 kbit = 1024 bits. The rate buffer is kept
// in bytes (the instance's `budget`): it grows by one frame's share per
// frame, is capped, and shrinks by each frame's size.
#ifndef CODEC_RATE_CONTROL_H
#define CODEC_RATE_CONTROL_H

#include "codec/codec_instance.h"

struct CodecRateUnits {
  float byteRate;   // B = 128 x bitrate, bytes per second
  int frameShare;   // P = floor(B / fps + 0.5), bytes per frame
  int bufferBytes;  // M = B x bufferSizeSeconds, truncated
};

// The frame budget (frameBitBudget) of a frame coded without a bitrate.
constexpr int kUnlimitedFrameBitBudget = 8192;

// The frame rate every rate formula divides by: at least 1, so that an
// unset or negative rate cannot make a budget infinite.
float CodecRateFps(const _CodecInstanceStruct* instance);
CodecRateUnits CodecGetRateUnits(const _CodecInstanceStruct* instance);
// The rate of a frame of `bytes` bytes: floor(8 bytes x fps / 1024 + 0.5).
int CodecFrameRate(const _CodecInstanceStruct* instance, double bytes);

// Chooses the quantiser index of the current frame type (a refresh frame
// goes to CodecSetQuality___R_FRAME), stores it in `quant` and returns it;
// also sets `frameBitBudget` and `quantAverage` and remembers the index as
// `lastQuantI` or `lastQuantP`. With a positive bitrate the result lies in
// 0..ceiling (`qualityMinI` for I frames, `qualityMinP` otherwise).
int CodecSetQuality(_CodecInstanceStruct* instance);
// The same procedure with the refresh frame in the role of the P frame.
int CodecSetQuality___R_FRAME(_CodecInstanceStruct* instance);

#endif  // CODEC_RATE_CONTROL_H
