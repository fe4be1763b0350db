// The audio encoders (AAC, GSM 06.10, Speex narrowband): their set-up by
// the encoder restart, and the encoding of captured PCM into payloads that
// go to Process ahead of the video of the same moment.
//
// Threads: SetupAudioEncoder and CloseAudioEncoder run on the restart
// thread while the encoding threads are stopped (the ring is closed);
// EncodeAudio runs on the audio encoding thread only. The configuration
// words read by the capture threads and the audio lead read by the video
// thread are atomic.
#ifndef PIPELINE_AUDIO_ENCODERS_H
#define PIPELINE_AUDIO_ENCODERS_H

#include <atomic>

#include "base/setting_defaults.h"
#include "pipeline/aac_encoder.h"
#include "pipeline/capture_ring.h"

struct gsm_state;
struct SpeexBits;

// The settings keys of the audio encoders and their one table of defaults.
extern const SettingDefaults AudioSettings;

enum AudioCodec { kAudioCodecAAC = 0, kAudioCodecGSM = 1, kAudioCodecSpeex = 2 };

// Payload types at 44100 Hz (and every rate but 48000); 16 higher at 48000.
constexpr int kPayloadGSM = 160;
constexpr int kPayloadAAC = 161;
constexpr int kPayloadGSMLowBitrate = 162;
constexpr int kPayloadSpeex = 163;

constexpr int kGsmFrameBytes = 33;
constexpr int kGsmFrameSamples = 160;
constexpr int kSpeexMaxFrameBytes = 200;
constexpr int kSpeexMaxFramesPerPayload = 249;

// Configuration, written by SetupAudioEncoder (and by the menus and the
// negotiation from the settings at any time). The encoding keeps to the
// codec, low-bitrate flag and rate the encoder was set up with; a change
// takes effect at the next set-up.
extern std::atomic<int> AudioCodecType;
extern std::atomic<int> AudioIsLowBitrate;
extern std::atomic<int> codecAudioOnly;
extern std::atomic<double> AudioSamplingRate;  // Hz
extern std::atomic<int> AAC_Channels;          // channels given to the encoder
extern int AAC_inputSamples;                   // samples per channel per encoder call
extern unsigned long AAC_maxOutputBytes;
extern gsm_state* GSM_Encoder;
extern AacEncoderHandle AAC_Encoder;
extern AacEncoderConfiguration* AACconfig;
extern void* SpeexEncoder;
extern SpeexBits* SpeexBitsData;

// What the set-up needs of encoder control.
struct AudioEncoderSetup {
  int encoderModel = 9400;                 // EncoderModel
  int enableMultiChannelAudioSupport = 0;  // EnableMultiChannelAudioSupport
  int isHDTV = 0;
  // Channels the capture path delivers: more than two are encoded only
  // when the path delivers them.
  int captureChannels = 2;
};

// Closes any open encoder, reads the audio settings and opens the encoder
// they name (the audio step of the encoder restart).
void SetupAudioEncoder(const AudioEncoderSetup& setup);
// Closes every open encoder.
void CloseAudioEncoder();
// The Speex set-up's control call (default speex_encoder_ctl); tests record
// the requests here.
extern int (*SpeexEncoderCtlHook)(void* state, int request, void* value);

// Accumulator and lead state of the encoding (audio encoding thread).
extern double FirstPackDelay;
extern int AudioBytesTempEncoded;
extern int audio_in_size;
extern int audio_out_size;
extern int first_AudioBytesIn;
extern int first_AudioBytesTempEncoded;

// Clears the accumulator and the measured lead: the ring's opening calls it
// while the audio encoding thread is stopped.
void ResetAudioEncodingState();

// Stores the measured audio lead (seconds) and raises the latency to two
// frame periods plus the lead when it is shorter (logged).
void SetAudioLead(double lead);

// Bytes of 16-bit input one encoder call takes, and the payload type of
// the configuration the encoder was set up with.
int AudioInputBlockBytes();
int AudioPayloadType();

// Encodes the bytes (interleaved 16-bit samples, codecSoundChannels
// channels) whose first sample was captured at time (seconds) and hands
// every complete payload to Process. Returns 0.
int EncodeAudio(unsigned char* data, unsigned int bytes, double time);
// The time stamp (ms) of the next audio payload from its computed time:
// below 0 counts as 1, past 2^32 ms it wraps, one that is not a number
// repeats the last, and a time not after the last one sent moves on to one
// more than it (a time a second or more below it starts a new clock).
unsigned int NextPayloadTime(double ms, unsigned int* last);

#endif  // PIPELINE_AUDIO_ENCODERS_H
