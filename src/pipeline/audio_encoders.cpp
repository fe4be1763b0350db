#include "pipeline/audio_encoders.h"

#include <gsm.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/settings.h"
#include "codec/codec_instance.h"
#include "pipeline/capture_ring.h"
#include "pipeline/payload_hook.h"

namespace {

// The channel count and sampling rate belong to the capture sources' table,
// which the capture device reads too.
const SettingDefault kAudioDefaults[] = {
    {"codecAudioOnly", "0", nullptr},  {"AudioCodec", "0", nullptr},       {"Lowbitrate", "0", nullptr},
    {"AAC_full", "1", nullptr},        {"AAC_custom", "0", nullptr},
};

}  // namespace

constinit const SettingDefaults AudioSettings(kAudioDefaults);

std::atomic<int> AudioCodecType{kAudioCodecAAC};
std::atomic<int> AudioIsLowBitrate{0};
std::atomic<int> codecAudioOnly{0};
std::atomic<double> AudioSamplingRate{44100.0};
std::atomic<int> AAC_Channels{2};
int AAC_inputSamples = 1024;
unsigned long AAC_maxOutputBytes = 0;
gsm_state* GSM_Encoder = nullptr;
AacEncoderHandle AAC_Encoder = nullptr;
AacEncoderConfiguration* AACconfig = nullptr;
void* SpeexEncoder = nullptr;
SpeexBits* SpeexBitsData = nullptr;
int (*SpeexEncoderCtlHook)(void* state, int request, void* value) = speex_encoder_ctl;

double FirstPackDelay = 0.0;
int AudioBytesTempEncoded = 0;
int audio_in_size = 0;
int audio_out_size = 0;
int first_AudioBytesIn = 0;
int first_AudioBytesTempEncoded = 0;

namespace {

// The input accumulator and the payload being built; both belong to the
// audio encoding thread (the ring's opening clears them while it is
// stopped).
constexpr int kInputCapacity = 2 * 1024 * 1024;
constexpr int kOutputCapacity = 1024 * 1024;
std::vector<unsigned char>& InputBuffer() {
  static std::vector<unsigned char> buffer(kInputCapacity);
  return buffer;
}
std::vector<unsigned char>& OutputBuffer() {
  static std::vector<unsigned char> buffer(kOutputCapacity);
  return buffer;
}

// Input bytes encoded that no output frame has accounted for yet (the
// encoder's look-ahead), input bytes of the frames in the payload being
// built, and every input byte encoded since the reset.
int g_unassignedInput = 0;
int g_payloadInput = 0;
long long g_encodedTotal = 0;
// Speex: frames in the payload being built (its first byte).
int g_speexFrames = 0;
// A frame that did not fit the payload just completed; it opens the next.
std::vector<unsigned char> g_carry;
int g_carryInput = 0;
bool g_inputOverflowLogged = false;
unsigned int g_lastPayloadTime = 0;

// The codec, low-bitrate flag and rate the open encoder was set up with.
// The menus and the negotiation store the configuration words at any time
// (from the settings, which the panel changes without a restart); the
// encoding keeps to what the encoder was opened for until the next restart.
// Written by the set-up, read by the audio encoding thread.
std::atomic<int> g_openCodec{kAudioCodecAAC};
std::atomic<int> g_openLowBitrate{0};
std::atomic<double> g_openRate{44100.0};

void CloseGsm() {
  if (GSM_Encoder) gsm_destroy(GSM_Encoder);
  GSM_Encoder = nullptr;
}

void CloseAac() {
  AacEncClose(AAC_Encoder);
  AAC_Encoder = nullptr;
  AACconfig = nullptr;
}

void CloseSpeex() {
  if (SpeexEncoder) {
    speex_encoder_destroy(SpeexEncoder);
    SpeexEncoder = nullptr;
    if (SpeexBitsData) {
      speex_bits_destroy(SpeexBitsData);
      delete SpeexBitsData;
      SpeexBitsData = nullptr;
    }
  }
}

void OpenSpeex() {
  auto ctl = SpeexEncoderCtlHook;
  PrintLogEcho("SPX audio encoder..\n");
  SpeexEncoder = speex_encoder_init(&speex_nb_mode);
  if (!SpeexEncoder) return;
  SpeexBitsData = new SpeexBits;
  speex_bits_init(SpeexBitsData);
  codecSoundChannels = 1;
  AAC_Channels = 1;
  int value = 0;
  ctl(SpeexEncoder, SPEEX_SET_VBR, &value);
  int quality = g_openLowBitrate.load() ? 4 : 10;
  ctl(SpeexEncoder, SPEEX_SET_QUALITY, &quality);
  PrintLogEcho("Speex quality selected: %d\n", quality);
  int complexity = 10;
  ctl(SpeexEncoder, SPEEX_SET_COMPLEXITY, &complexity);
  PrintLogEcho("Speex complexity selected: %d\n", complexity);
  // High-band mode 1. The narrowband encoder has no high band: libspeex
  // refuses the request (it warns on stderr) and the encoder is unchanged.
  value = 1;
  ctl(SpeexEncoder, SPEEX_SET_HIGH_MODE, &value);
  int rate = static_cast<int>(g_openRate.load() / 4);
  ctl(SpeexEncoder, SPEEX_SET_SAMPLING_RATE, &rate);
  PrintLogEcho("Speex sample rate selected: %d\n", rate);
  int bitrate = 0;
  ctl(SpeexEncoder, SPEEX_GET_BITRATE, &bitrate);
  PrintLogEcho("Speex bitrate = %d\n", bitrate);
  int frameSize = kGsmFrameSamples;
  speex_mode_query(&speex_nb_mode, SPEEX_MODE_FRAME_SIZE, &frameSize);
  AAC_inputSamples = frameSize;
}

void OpenGsm() {
  PrintLogEcho("GSM audio encoder..\n");
  GSM_Encoder = gsm_create();
  codecSoundChannels = 1;
  AAC_Channels = 1;
  AAC_inputSamples = g_openLowBitrate.load() ? 960 : kGsmFrameSamples;
}

void OpenAac(const AudioEncoderSetup& setup) {
  int channels = std::clamp(CaptureSettings.GetInt("SoundChannels"), 1, 6);
  // Never more channels than the capture path delivers.
  channels = std::min(channels, std::max(1, setup.captureChannels));
  codecSoundChannels = channels;
  AAC_Channels = channels;
  PrintLogEcho("AAC audio encoder..,%d channels\n", channels);
  const unsigned long rate = static_cast<unsigned long>(g_openRate.load());
  unsigned long inputSamples = 0;
  AAC_Encoder = AacEncOpen(rate, static_cast<unsigned>(channels), &inputSamples, &AAC_maxOutputBytes);
  if (!AAC_Encoder) {
    PrintLogEcho("AAC encoder cannot be opened for %lu Hz, %d channels\n", rate, channels);
    return;
  }
  AAC_inputSamples = static_cast<int>(inputSamples);
  AacEncoderConfiguration* config = AacEncGetCurrentConfiguration(AAC_Encoder);
  AACconfig = config;
  config->mpegVersion = kAacMpeg4;
  config->aacObjectType = kAacLow;
  config->allowMidside = 0;
  config->useLfe = 0;
  config->useTns = 0;
  config->outputFormat = kAacRawStream;
  config->inputFormat = kAacInput16Bit;
  config->bandWidth = static_cast<int>(rate / 2);
  unsigned long bitrate;
  if (AudioSettings.GetInt("AAC_full")) {
    bitrate = setup.isHDTV ? 128000 : 64000;
    int custom = AudioSettings.GetInt("AAC_custom");
    if (custom > 0) {
      bitrate = static_cast<unsigned long>(custom) * 1024;
      if (bitrate < 15000) {
        bitrate = 15000;
        custom = 14;
      }
      PrintLogEcho("AAC_custom bitrate per channel=%d Kbps", custom);
    }
  } else if (setup.isHDTV) {
    bitrate = 64000;
  } else {
    bitrate = 15000;
    config->bandWidth = static_cast<int>(rate / 8);
  }
  config->bitRate = bitrate;
  PrintLogEcho("AAC bitrate per channel=%lu", bitrate);
  if (!AacEncSetConfiguration(AAC_Encoder, config)) {
    // An encoder left open would try again on every block and never give
    // a frame: closed, the input is dropped until the next restart.
    PrintLogEcho("AAC encoder cannot be configured for %lu Hz, %d channels\n", rate, channels);
    CloseAac();
    return;
  }
  AAC_inputSamples /= channels;
}

}  // namespace

void CloseAudioEncoder() {
  CloseGsm();
  CloseAac();
  CloseSpeex();
}

void SetupAudioEncoder(const AudioEncoderSetup& setup) {
  CloseAudioEncoder();
  codecAudioOnly = AudioSettings.GetInt("codecAudioOnly");
  const int codec = AudioSettings.GetInt("AudioCodec");
  const int lowBitrate = AudioSettings.GetInt("Lowbitrate");
  AudioCodecType = codec;
  AudioIsLowBitrate = lowBitrate;

  if (setup.encoderModel <= 1000) SetProfInt("SoundChannels", 1);
  const int rate = CaptureSettings.GetInt("AudioSamplingRate");
  AudioSamplingRate = rate;
  if (rate <= 44100 && CaptureSettings.GetInt("SoundChannels") > 2) SetProfInt("SoundChannels", 2);
  if (!setup.enableMultiChannelAudioSupport && CaptureSettings.GetInt("SoundChannels") > 2) {
    SetProfInt("SoundChannels", 2);
  }
  g_openCodec = codec;
  g_openLowBitrate = lowBitrate;
  g_openRate = rate;
  if (rate <= 0) {
    // No payload time can be computed without a rate.
    PrintLogEcho("No audio encoder for a sampling rate of %d Hz\n", rate);
    return;
  }

  switch (codec) {
    case kAudioCodecSpeex:
      OpenSpeex();
      break;
    case kAudioCodecGSM:
      OpenGsm();
      break;
    case kAudioCodecAAC:
      OpenAac(setup);
      break;
    default:
      break;
  }
}

void ResetAudioEncodingState() {
  AudioBytesTempEncoded = 0;
  audio_in_size = 0;
  audio_out_size = 0;
  AAC_delay = 0.0;
  first_AudioBytesIn = 0;
  first_AudioBytesTempEncoded = 0;
  g_unassignedInput = 0;
  g_payloadInput = 0;
  g_encodedTotal = 0;
  g_speexFrames = 0;
  g_carry.clear();
  g_carryInput = 0;
  // A new run's stream clock starts again: its first times are not moved
  // on past the last run's.
  g_lastPayloadTime = 0;
}

int AudioInputBlockBytes() {
  switch (g_openCodec.load()) {
    case kAudioCodecAAC:
      return AAC_inputSamples * AAC_Channels.load() * 2;
    case kAudioCodecGSM:
      return g_openLowBitrate.load() ? 4 * kGsmFrameSamples * 2 : kGsmFrameSamples * 2;
    case kAudioCodecSpeex:
      return 4 * kGsmFrameSamples * 2;
    default:
      return 0;
  }
}

int AudioPayloadType() {
  int type;
  switch (g_openCodec.load()) {
    case kAudioCodecAAC:
      type = kPayloadAAC;
      break;
    case kAudioCodecGSM:
      type = g_openLowBitrate.load() ? kPayloadGSMLowBitrate : kPayloadGSM;
      break;
    default:
      type = kPayloadSpeex;
      break;
  }
  return static_cast<int>(g_openRate.load()) == 48000 ? type + 16 : type;
}

namespace {

const char* CodecName() {
  switch (g_openCodec.load()) {
    case kAudioCodecAAC:
      return "AUDIO_CODEC_TYPE_AAC";
    case kAudioCodecGSM:
      return "AUDIO_CODEC_TYPE_GSM";
    default:
      return "AUDIO_CODEC_TYPE_SPX";
  }
}

// Takes one input block out of the accumulator and books it as encoded.
void ConsumeBlock(int block) {
  std::vector<unsigned char>& in = InputBuffer();
  std::memmove(in.data(), in.data() + block, static_cast<size_t>(audio_in_size - block));
  audio_in_size -= block;
  AudioBytesTempEncoded += block;
  g_unassignedInput += block;
  g_encodedTotal += block;
  if (first_AudioBytesIn == 0) first_AudioBytesIn = static_cast<int>(g_encodedTotal) + 1;
}

// An encoded frame: the look-ahead input so far belongs to it.
int TakeFrameInput(int frameBytes) {
  if (frameBytes <= 0) return 0;
  if (first_AudioBytesTempEncoded == 0) first_AudioBytesTempEncoded = static_cast<int>(g_encodedTotal) + 1;
  int input = g_unassignedInput;
  g_unassignedInput = 0;
  return input;
}

void AppendToPayload(const unsigned char* frame, int bytes, int input) {
  std::memcpy(OutputBuffer().data() + audio_out_size, frame, static_cast<size_t>(bytes));
  audio_out_size += bytes;
  g_payloadInput += input;
}

void Carry(const unsigned char* frame, int bytes, int input) {
  g_carry.assign(frame, frame + bytes);
  g_carryInput = input;
}

// Opens the next payload with the frame carried over, if any.
void StartPayloadFromCarry() {
  if (audio_out_size != 0 || g_carry.empty()) return;
  if (g_openCodec.load() == kAudioCodecSpeex) {
    OutputBuffer()[0] = 1;
    audio_out_size = 1;
    g_speexFrames = 1;
  }
  AppendToPayload(g_carry.data(), static_cast<int>(g_carry.size()), g_carryInput);
  g_carry.clear();
  g_carryInput = 0;
}

// Encodes one block; returns true when the payload is complete.
bool EncodeStep(int block, int limit) {
  std::vector<unsigned char>& in = InputBuffer();
  const int type = g_openCodec.load();
  if (type == kAudioCodecAAC) {
    unsigned char frame[8 * kAacMaxFrameBytesPerChannel + 1024];
    const unsigned size = static_cast<unsigned>(AAC_Channels.load()) * kAacMaxFrameBytesPerChannel + 1024;
    int bytes = AacEncEncode(AAC_Encoder, reinterpret_cast<const int16_t*>(in.data()),
                             static_cast<unsigned>(AAC_inputSamples * AAC_Channels.load()), frame,
                             std::min<unsigned>(size, sizeof frame));
    ConsumeBlock(block);
    if (bytes <= 0) return false;
    int input = TakeFrameInput(bytes);
    if (audio_out_size > 0 && audio_out_size + bytes > limit - 16) {
      Carry(frame, bytes, input);
      return true;
    }
    AppendToPayload(frame, bytes, input);
    return audio_out_size > limit - 16;
  }
  if (type == kAudioCodecGSM) {
    gsm_signal samples[kGsmFrameSamples];
    const int16_t* source = reinterpret_cast<const int16_t*>(in.data());
    const int group = g_openLowBitrate.load() ? 4 : 1;
    for (int i = 0; i < kGsmFrameSamples; ++i) {
      int sum = 0;
      for (int k = 0; k < group; ++k) sum += source[i * group + k];
      samples[i] = static_cast<gsm_signal>(sum / group);
    }
    gsm_byte frame[kGsmFrameBytes];
    gsm_encode(GSM_Encoder, samples, frame);
    ConsumeBlock(block);
    int input = TakeFrameInput(kGsmFrameBytes);
    if (audio_out_size > 0 && audio_out_size + kGsmFrameBytes > limit) {
      Carry(frame, kGsmFrameBytes, input);
      return true;
    }
    AppendToPayload(frame, kGsmFrameBytes, input);
    return false;
  }
  // Speex: the means of four samples as 160 floats.
  float samples[kGsmFrameSamples];
  const int16_t* source = reinterpret_cast<const int16_t*>(in.data());
  for (int i = 0; i < kGsmFrameSamples; ++i) {
    int sum = source[4 * i] + source[4 * i + 1] + source[4 * i + 2] + source[4 * i + 3];
    samples[i] = static_cast<float>(sum / 4);
  }
  speex_bits_reset(SpeexBitsData);
  speex_encode(SpeexEncoder, samples, SpeexBitsData);
  char frame[kSpeexMaxFrameBytes];
  int bytes = speex_bits_write(SpeexBitsData, frame, kSpeexMaxFrameBytes);
  ConsumeBlock(block);
  int input = TakeFrameInput(bytes);
  const unsigned char* data = reinterpret_cast<const unsigned char*>(frame);
  if (audio_out_size > 0 && (g_speexFrames + 1 >= 250 || audio_out_size + bytes > limit)) {
    Carry(data, bytes, input);
    return true;
  }
  if (audio_out_size == 0) {
    OutputBuffer()[0] = 0;
    audio_out_size = 1;
    g_speexFrames = 0;
  }
  AppendToPayload(data, bytes, input);
  OutputBuffer()[0] = static_cast<unsigned char>(++g_speexFrames);
  return false;
}

}  // namespace

void SetAudioLead(double lead) {
  AAC_delay = lead;
  PrintLogEcho("AAC_delay\t=%2.2f or %d frames", lead, GetMIN_VID_READY());
  const float fps = VideoFPS;
  if (fps > 0) {
    const double needed = 2.0 / fps + lead;
    if (needed > codecBufferSizeSeconds.load()) {
      codecBufferSizeSeconds = static_cast<float>(needed);
      PrintLogEcho("codecBufferSizeSeconds adjusted! =%2.2f %s", needed, CodecName());
    }
  }
}

namespace {

void MeasureLead() {
  PrintLogEcho("first_AudioBytesIn=%d first_AudioBytesTempEncoded=%d", first_AudioBytesIn,
               first_AudioBytesTempEncoded);
  const double bytesPerSecond = 2.0 * codecSoundChannels * g_openRate.load();
  FirstPackDelay = first_AudioBytesIn != first_AudioBytesTempEncoded && first_AudioBytesTempEncoded > 0
                       ? (first_AudioBytesTempEncoded - 1) / bytesPerSecond
                       : 0.0;
  PrintLogEcho("FirstPackDelay\t=%2.2f", FirstPackDelay);
  SetAudioLead(FirstPackDelay > 0 ? FirstPackDelay : 0.01);
}

bool EncoderMissing() {
  switch (g_openCodec.load()) {
    case kAudioCodecAAC:
      return AAC_Encoder == nullptr;
    case kAudioCodecGSM:
      return GSM_Encoder == nullptr;
    case kAudioCodecSpeex:
      return SpeexEncoder == nullptr || SpeexBitsData == nullptr;
    default:
      return true;
  }
}

}  // namespace

unsigned int NextPayloadTime(double ms, unsigned int* last) {
  // Past 2^32 ms the time wraps as the video's does; a time that is not a
  // number (or infinite) repeats the last one, which moves on below.
  unsigned int t = *last;
  if (std::isfinite(ms)) {
    t = ms < 0 ? 1u : static_cast<unsigned int>(static_cast<int64_t>(std::fmod(ms, 4294967296.0)));
  }
  // A repeated time (the first payloads all clamp to 1) moves on past the
  // last one sent, so a run never steps back; a time far below it is a new
  // stream clock after a restart and is taken as it is.
  if (t <= *last && *last - t < 1000) t = *last + 1;
  *last = t;
  return t;
}

int EncodeAudio(unsigned char* data, unsigned int bytes, double time) {
  if (!data) return 0;
  const int P0 = AudioBytesTempEncoded + audio_in_size;
  std::vector<unsigned char>& in = InputBuffer();
  unsigned int room = static_cast<unsigned int>(kInputCapacity - audio_in_size);
  if (bytes > room) {
    // Never more than a slot plus a block waits; anything beyond is a
    // caller's fault, logged once and cut.
    if (!g_inputOverflowLogged) PrintLogEcho("Audio encoder input overflow: %u bytes dropped", bytes - room);
    g_inputOverflowLogged = true;
    bytes = room;
  }
  std::memcpy(in.data() + audio_in_size, data, bytes);
  audio_in_size += static_cast<int>(bytes);

  const int block = AudioInputBlockBytes();
  if (block <= 0 || EncoderMissing()) {
    // No encoder: what waits can never be encoded.
    audio_in_size = 0;
    return 0;
  }
  if (audio_in_size < block) return 0;

  const double bytesPerSecond = g_openRate.load() * 2 * codecSoundChannels;
  double T0 = time - P0 / bytesPerSecond;
  const int limit = std::min(codecPacketSize, kLargestSentPayload);
  const bool isGsm = g_openCodec.load() == kAudioCodecGSM;

  while (audio_in_size >= block) {
    if (!EnableEncoding.load()) return 0;
    StartPayloadFromCarry();
    const double halfLatency = codecBufferSizeSeconds.load() / 2 * bytesPerSecond;
    for (;;) {
      if (audio_in_size < block) break;
      if (EncodeStep(block, limit)) break;
      if (audio_out_size > 0 && AudioBytesTempEncoded >= halfLatency) break;
    }

    // Send the payload; an AAC frame larger than a payload goes in pieces.
    for (;;) {
      if (!EnableEncoding.load()) return 0;
      if (audio_out_size == 0) break;
      int size = std::min(limit, audio_out_size);
      if (isGsm) size -= size % kGsmFrameBytes;
      if (size <= 0) size = audio_out_size;  // a packet size below one GSM frame
      if (AAC_delay.load() == 0.0) MeasureLead();
      const unsigned int t = NextPayloadTime(std::ceil((T0 - 2 * FirstPackDelay) * 1000 + 0.5), &g_lastPayloadTime);
      ProcessPayload(OutputBuffer().data(), size, AudioPayloadType(), t);

      const int accounted = size == audio_out_size ? g_payloadInput : 0;
      if (accounted) g_payloadInput = 0;
      AudioBytesTempEncoded -= accounted;
      if (AudioBytesTempEncoded < 0) {
        PrintLogEcho("ERROR ! AudioBytesTempEncoded=%d!!!!last_AudioBytesTempEncoded=%d", AudioBytesTempEncoded,
                     accounted);
        AudioBytesTempEncoded = 0;
      }
      std::vector<unsigned char>& out = OutputBuffer();
      std::memmove(out.data(), out.data() + size, static_cast<size_t>(audio_out_size - size));
      audio_out_size -= size;
      g_speexFrames = 0;
      T0 += accounted / bytesPerSecond;
    }
  }
  return 0;
}
