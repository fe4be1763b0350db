// The AAC encoder the audio thread drives: open for a rate and channel
// count, read and change the configuration, encode one frame of
// interleaved 16-bit samples at a time, close. Behind it is libavcodec's
// native AAC encoder; the calls keep the shape the encoder's audio code was
// written for (per-channel bitrate, bandwidth as the cutoff, raw frames).
//
// Only MPEG-4 Low Complexity, raw frames (no ADTS header), 16-bit input
// are offered; mid/side coding and TNS can only be off, which is what the
// encoder asks for.
#ifndef PIPELINE_AAC_ENCODER_H
#define PIPELINE_AAC_ENCODER_H

#include <cstdint>

enum AacMpegVersion { kAacMpeg4 = 0, kAacMpeg2 = 1 };
enum AacObjectType { kAacMain = 1, kAacLow = 2, kAacSsr = 3, kAacLtp = 4 };
enum AacOutputFormat { kAacRawStream = 0, kAacAdtsStream = 1 };
enum AacInputFormat { kAacInput16Bit = 1 };

struct AacEncoderConfiguration {
  int mpegVersion = kAacMpeg4;
  int aacObjectType = kAacLow;
  int allowMidside = 0;
  int useLfe = 0;
  int useTns = 0;
  unsigned long bitRate = 64000;  // bits per second and channel
  int bandWidth = 0;              // Hz; 0 = half the sampling rate
  int outputFormat = kAacRawStream;
  int inputFormat = kAacInput16Bit;
};

struct AacEncoder;
typedef AacEncoder* AacEncoderHandle;

// Samples of one frame, all channels together, and the largest frame the
// encoder returns. Frames are 1024 samples per channel.
constexpr unsigned kAacFrameSamples = 1024;
constexpr unsigned kAacMaxFrameBytesPerChannel = 768;

// Opens an encoder for the rate (Hz) and channel count (1 or 2); stores the
// input samples per call (1024 x channels) and the largest output frame
// (768 x channels). Null when the library has no AAC encoder, for a rate
// outside AAC's rate table (8000 to 96000 Hz) or another channel count.
AacEncoderHandle AacEncOpen(unsigned long sampleRate, unsigned channels, unsigned long* inputSamples,
                            unsigned long* maxOutputBytes);

// The encoder's configuration record; changes take effect through
// AacEncSetConfiguration.
AacEncoderConfiguration* AacEncGetCurrentConfiguration(AacEncoderHandle encoder);

// Applies the configuration. Returns 1 on success, 0 when it asks for what
// this encoder cannot do (another object type, ADTS, TNS, mid/side, LFE,
// float input), or when the library refuses the bitrate or bandwidth.
// Must come before the first AacEncEncode.
int AacEncSetConfiguration(AacEncoderHandle encoder, const AacEncoderConfiguration* configuration);

// Encodes samplesInput interleaved samples (1024 x channels, or 0 to drain
// what the encoder holds back) and writes at most one raw frame into
// output. Returns the frame's bytes, 0 while the encoder is still filling
// its look-ahead, -1 on a bad call (wrong sample count, output too small,
// library error).
int AacEncEncode(AacEncoderHandle encoder, const int16_t* input, unsigned samplesInput, unsigned char* output,
                 unsigned bufferSize);

// Closes the encoder; null is allowed.
int AacEncClose(AacEncoderHandle encoder);

#endif  // PIPELINE_AAC_ENCODER_H
