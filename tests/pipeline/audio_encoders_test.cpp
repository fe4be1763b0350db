// The audio encoders against outside decoders: GSM payloads through
// ffmpeg's GSM decoder (and libgsm's), Speex frames through libspeex's
// decoder, AAC frames wrapped in ADTS through ffmpeg.
#include "pipeline/audio_encoders.h"

#include <gsm.h>
#include <gtest/gtest.h>
#include <speex/speex.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>
#include <utility>

#include "base/settings.h"
#include "base/temp_folder.h"
#include "codec/codec_instance.h"
#include "log_capture.h"
#include "oracle_tools.h"
#include "payload_recorder.h"
#include "private_settings.h"
#include "pipeline/capture_ring.h"
#include "pipeline/payload_hook.h"
#include "pipeline/video_encode_thread.h"
#include "tone_analysis.h"

namespace {

// One encoder set-up, in the order Open writes it to the settings: codec, sampling rate in Hz,
// low-bitrate switch and channel count.
struct AudioCase {
  int codec;
  int rate;
  int lowBitrate;
  int channels;
};

// Runs the encoders by the path the program uses: Open stores the settings and sets the encoder
// up, EncodeAudio takes the samples, and recorder_ catches the payloads. TearDown closes the
// encoder even when a failed ASSERT ended the test early.
class AudioEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedPacketSize_ = codecPacketSize;
    EnableEncoding = 1;
    codecBufferSizeSeconds = 3.0f;
    VideoFPS = 25.0f;
  }
  void TearDown() override {
    CloseAudioEncoder();
    ResetAudioEncodingState();
    codecPacketSize = savedPacketSize_;
    EnableEncoding = 0;
  }

  void Open(const AudioCase& c) {
    SetProfInt("AudioCodec", c.codec);
    SetProfInt("AudioSamplingRate", c.rate);
    SetProfInt("Lowbitrate", c.lowBitrate);
    SetProfInt("SoundChannels", c.channels);
    SetProfInt("AAC_full", 1);
    SetProfInt("AAC_custom", 0);
    // The set-up reads codec, rate and channels from the stored settings, so they are written
    // first. The reset after it drops leftover input and starts the payload times again.
    SetupAudioEncoder(AudioEncoderSetup{});
    ResetAudioEncodingState();
  }

  // One second of a 1 kHz tone, delivered as a video frame's worth at a
  // time (25 frames/s) with its capture time.
  void EncodeToneSecond(int rate, int channels) {
    std::vector<int16_t> tone = MakeTone(1000, rate, rate, channels, 12000);
    // 48000 / 25 = 1920 and 44100 / 25 = 1764 sample frames. Both rates divide evenly, so the 25
    // calls deliver the whole second.
    const int perFrame = rate / 25;
    for (int f = 0; f < 25; ++f) {
      EncodeAudio(reinterpret_cast<unsigned char*>(tone.data() + static_cast<size_t>(f) * perFrame * channels),
                  static_cast<unsigned>(perFrame * channels * 2), f / 25.0);
    }
  }

  PrivateSettings settings_;
  PayloadRecorder recorder_;
  int savedPacketSize_ = 0;
};

// Reads raw 16-bit little-endian samples. A file that cannot be opened gives an empty vector,
// which the callers' size checks catch, and an odd last byte is ignored.
std::vector<double> ReadS16File(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<double> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    // The low byte goes through unsigned char first, or a value from 0x80 up would be
    // sign-extended and overwrite the high byte. The bytes FE FF give 0xFFFE, which is -2.
    samples[i] = static_cast<int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                      (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

// The stream closes when the function returns, so the bytes are on file before a command reads
// them.
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The middle of a decoded tone: skips the codec's start-up and tail.
std::vector<double> Middle(const std::vector<double>& x, double from, double to) {
  // from and to are fractions of the length, with from not above to: 0.2 and 0.8 of 48000 samples
  // keep 9600 to 38399.
  auto a = static_cast<size_t>(static_cast<double>(x.size()) * from);
  auto b = static_cast<size_t>(static_cast<double>(x.size()) * to);
  return std::vector<double>(x.begin() + static_cast<long>(a), x.begin() + static_cast<long>(b));
}

TEST_F(AudioEncoderTest, GsmPayloadsAreWholeFramesOfTheRightTypeAndDecodeToTheTone) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    Open({kAudioCodecGSM, rate, 0, 1});
    ASSERT_NE(GSM_Encoder, nullptr);
    // One GSM frame takes 160 samples of two bytes and comes out as 33 bytes, the unit used in the
    // checks below.
    EXPECT_EQ(AudioInputBlockBytes(), 320);
    EncodeToneSecond(rate, 1);
    std::vector<RecordedPayload> payloads = recorder_.Take();
    ASSERT_FALSE(payloads.empty());
    std::vector<unsigned char> stream;
    for (const RecordedPayload& p : payloads) {
      EXPECT_EQ(p.data.size() % 33, 0u);
      EXPECT_LE(p.data.size(), static_cast<size_t>(codecPacketSize));
      EXPECT_EQ(p.type, rate == 48000 ? 176 : 160);
      stream.insert(stream.end(), p.data.begin(), p.data.end());
    }
    // Every whole 160-sample block of the second was encoded.
    EXPECT_EQ(stream.size() / 33, static_cast<size_t>(rate / 160));

    // libgsm's own decoder.
    gsm decoder = gsm_create();
    std::vector<double> decoded;
    // Frames are decoded in sending order because the decoder carries its state from one frame to
    // the next. Each 33 bytes give back 160 samples.
    for (size_t at = 0; at + 33 <= stream.size(); at += 33) {
      gsm_signal out[160];
      ASSERT_EQ(gsm_decode(decoder, stream.data() + at, out), 0);
      decoded.insert(decoded.end(), out, out + 160);
    }
    gsm_destroy(decoder);
    // Frequencies are in cycles per sample, because the codec is fed at the capture rate and the
    // frames do not say which rate that was. At 48000 Hz the tone is 1000 / 48000, about 0.0208.
    const double f0 = 1000.0 / rate;
    std::vector<double> middle = Middle(decoded, 0.2, 0.8);
    // Searches 20 percent to either side in steps of a thousandth of the expected frequency, fine
    // enough for the 2 percent tolerance below.
    double f = DominantFrequency(middle, f0 * 0.8, f0 * 1.2, f0 / 1000);
    EXPECT_NEAR(f, f0, f0 * 0.02);
    EXPECT_GT(ToneSnrDb(middle, f), 20.0);  // measured 28 dB

    // ffmpeg's decoder reads the concatenated payloads as a GSM file.
    if (OracleToolAvailable("ffmpeg")) {
      TempFolder folder;
      WriteFile(folder.File("tone.gsm"), stream);
      std::string command = "ffmpeg -v error -y -f gsm -i " + folder.File("tone.gsm") + " -f s16le -acodec pcm_s16le " +
                            folder.File("tone.raw");
      ASSERT_EQ(std::system(command.c_str()), 0);
      std::vector<double> viaFfmpeg = ReadS16File(folder.File("tone.raw"));
      // Both decoders must find the same number of frames; a payload that was not made of whole
      // frames would shift everything behind it.
      ASSERT_EQ(viaFfmpeg.size(), decoded.size());
      middle = Middle(viaFfmpeg, 0.2, 0.8);
      f = DominantFrequency(middle, f0 * 0.8, f0 * 1.2, f0 / 1000);
      EXPECT_NEAR(f, f0, f0 * 0.02);
      EXPECT_GT(ToneSnrDb(middle, f), 20.0);  // measured 28 dB
    }
    // Closed here because the next rate opens its own encoder.
    CloseAudioEncoder();
  }
}

TEST_F(AudioEncoderTest, GsmLowBitrateAveragesFourSamplesAndHasItsOwnType) {
  Open({kAudioCodecGSM, 48000, 1, 1});
  // Four input samples become one, so a frame of 160 samples needs 640 samples or 1280 bytes of
  // input.
  EXPECT_EQ(AudioInputBlockBytes(), 1280);
  EXPECT_EQ(AAC_inputSamples, 960);
  EncodeToneSecond(48000, 1);
  std::vector<RecordedPayload> payloads = recorder_.Take();
  size_t frames = 0;
  for (const RecordedPayload& p : payloads) {
    EXPECT_EQ(p.type, 178);
    EXPECT_EQ(p.data.size() % 33, 0u);
    frames += p.data.size() / 33;
  }
  // One second holds 48000 / 640 = 75 such frames, a quarter of the 300 at the normal bitrate.
  EXPECT_EQ(frames, 48000u / 640);
}

TEST_F(AudioEncoderTest, SpeexFramesDecodeAndCountBytesHoldTheirNumber) {
  for (int rate : {44100, 48000}) {
    SCOPED_TRACE(rate);
    Open({kAudioCodecSpeex, rate, 0, 1});
    ASSERT_NE(SpeexEncoder, nullptr);
    int encoderRate = 0;
    speex_encoder_ctl(SpeexEncoder, SPEEX_GET_SAMPLING_RATE, &encoderRate);
    // The input is averaged four to one before it is encoded, so the encoder is told 12000 Hz for
    // 48000 and 11025 Hz for 44100.
    EXPECT_EQ(encoderRate, rate / 4);
    EXPECT_EQ(AAC_inputSamples, 160);
    EncodeToneSecond(rate, 1);
    std::vector<RecordedPayload> payloads = recorder_.Take();
    ASSERT_FALSE(payloads.empty());

    void* decoder = speex_decoder_init(&speex_nb_mode);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<double> decoded;
    size_t frames = 0;
    for (const RecordedPayload& p : payloads) {
      EXPECT_EQ(p.type, rate == 48000 ? 179 : 163);
      EXPECT_LE(p.data.size(), 1800u);
      ASSERT_GE(p.data.size(), 2u);
      // The first byte of a payload is its frame count, and the frames follow without any
      // separators. The receiver can split them only by dividing the remaining bytes by the count.
      const int count = p.data[0];
      EXPECT_GE(count, 1);
      EXPECT_LE(count, 249);
      // Constant bitrate: every frame is written as the same whole number
      // of bytes.
      ASSERT_EQ((p.data.size() - 1) % static_cast<size_t>(count), 0u);
      const size_t frameBytes = (p.data.size() - 1) / static_cast<size_t>(count);
      EXPECT_LE(frameBytes, 200u);
      for (int i = 0; i < count; ++i) {
        // Loads one frame into the bit reader, replacing what the last one left. Frame i starts at
        // 1 + i * frameBytes, the 1 being the count byte.
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data.data() + 1 + i * frameBytes),
                             static_cast<int>(frameBytes));
        float out[160];
        ASSERT_EQ(speex_decode(decoder, &bits, out), 0) << "frame " << i << " of " << count;
        decoded.insert(decoded.end(), out, out + 160);
      }
      frames += static_cast<size_t>(count);
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(decoder);
    // Whole blocks of 640 input samples: 75 at 48000 Hz and 68 at 44100 Hz, where the last 580
    // samples are left over.
    EXPECT_EQ(frames, static_cast<size_t>(rate / 640));
    // The encoder sees the means of four samples: the tone at a quarter rate.
    const double f0 = 4000.0 / rate;
    std::vector<double> middle = Middle(decoded, 0.2, 0.8);
    double f = DominantFrequency(middle, f0 * 0.8, f0 * 1.2, f0 / 1000);
    EXPECT_NEAR(f, f0, f0 * 0.02);
    EXPECT_GT(ToneSnrDb(middle, f), 30.0);  // measured 39.5 dB
    CloseAudioEncoder();
  }
}

// The Speex set-up's requests, in order: variable bitrate off, quality 10
// (4 at low bitrate), complexity 10, high-band mode 1, a quarter of the
// sampling rate, and the bitrate read back.
std::vector<std::pair<int, int>> g_speexRequests;
// Notes the request and its value, then passes it on, so the encoder is really configured. The
// value is noted before the call, so for a request that reads something back it is the variable's
// old content. Reading it as an int holds for the requests made during set-up.
int RecordSpeexRequest(void* state, int request, void* value) {
  g_speexRequests.emplace_back(request, *static_cast<int*>(value));
  return speex_encoder_ctl(state, request, value);
}

TEST_F(AudioEncoderTest, SpeexIsSetUpWithHighBandModeOne) {
  for (int low : {0, 1}) {
    SCOPED_TRACE(low);
    g_speexRequests.clear();
    SpeexEncoderCtlHook = RecordSpeexRequest;
    Open({kAudioCodecSpeex, 48000, low, 1});
    // The library's own function goes back before the first ASSERT, so that a failed check cannot
    // leave the recording hook in place for later tests.
    SpeexEncoderCtlHook = speex_encoder_ctl;
    ASSERT_NE(SpeexEncoder, nullptr);
    ASSERT_EQ(g_speexRequests.size(), 6u);
    // Leaves out the sixth request. It reads the bitrate back, so its noted value says nothing and
    // its number alone is checked below.
    const std::vector<std::pair<int, int>> set(g_speexRequests.begin(), g_speexRequests.end() - 1);
    // The order counts as well as the values. The sampling rate is 48000 / 4, and low bitrate
    // changes the quality and nothing else.
    const std::vector<std::pair<int, int>> expected = {{SPEEX_SET_VBR, 0},
                                                       {SPEEX_SET_QUALITY, low ? 4 : 10},
                                                       {SPEEX_SET_COMPLEXITY, 10},
                                                       {SPEEX_SET_HIGH_MODE, 1},
                                                       {SPEEX_SET_SAMPLING_RATE, 12000}};
    EXPECT_EQ(set, expected);
    EXPECT_EQ(g_speexRequests.back().first, SPEEX_GET_BITRATE);
    // The high-pass filter keeps the narrowband encoder's default (on).
    int highPass = 0;
    speex_encoder_ctl(SpeexEncoder, SPEEX_GET_HIGHPASS, &highPass);
    EXPECT_EQ(highPass, 1);
  }
}

TEST_F(AudioEncoderTest, SpeexPayloadsStopAt249Frames) {
  // Small frames (narrowband mode 1: 43 bits, 6 bytes) and a long latency:
  // the count byte, not the payload size, ends the payloads.
  Open({kAudioCodecSpeex, 48000, 0, 1});
  int mode = 1;
  speex_encoder_ctl(SpeexEncoder, SPEEX_SET_MODE, &mode);
  // 249 frames of 6 bytes and the count byte make 1495 bytes, which is below both this packet size
  // and the 1800-byte limit.
  codecPacketSize = 1924;
  // A payload also ends at half the latency. 249 frames last 3.32 s, so the fixture's 3 s would
  // end it at 1.5 s; 20 s allows 10 s.
  codecBufferSizeSeconds = 20.0f;
  // Twelve seconds are 576000 samples or 900 frames: three payloads of 249 and a last one of 153.
  std::vector<int16_t> tone = MakeTone(1000, 48000, 12 * 48000, 1, 12000);
  EncodeAudio(reinterpret_cast<unsigned char*>(tone.data()), static_cast<unsigned>(tone.size() * 2), 0.0);
  std::vector<RecordedPayload> payloads = recorder_.Take();
  ASSERT_GT(payloads.size(), 2u);
  size_t frames = 0;
  for (size_t i = 0; i < payloads.size(); ++i) {
    const int count = payloads[i].data[0];
    EXPECT_GE(count, 1);
    EXPECT_LE(count, 249);
    if (i + 1 < payloads.size()) {
      EXPECT_EQ(count, 249);
    }
    frames += static_cast<size_t>(count);
  }
  EXPECT_EQ(frames, 12u * 48000 / 640);
}

// ADTS header for one raw AAC-LC frame.
std::vector<unsigned char> AdtsFrame(const std::vector<unsigned char>& raw, int rateIndex, int channels) {
  // The length in the header counts its own seven bytes too.
  const size_t length = raw.size() + 7;
  // The 13-bit length is spread over three bytes, as two, eight and three bits. For a raw frame of
  // 400 bytes it is 407: the parts are 0, 50 and 7, and the last one with the five set bits beside
  // it gives 0xFF.
  std::vector<unsigned char> out = {0xFF, 0xF1,
                                    static_cast<unsigned char>((1 << 6) | (rateIndex << 2) | (channels >> 2)),
                                    static_cast<unsigned char>(((channels & 3) << 6) | (length >> 11)),
                                    static_cast<unsigned char>((length >> 3) & 0xFF),
                                    static_cast<unsigned char>(((length & 7) << 5) | 0x1F), 0xFC};
  out.insert(out.end(), raw.begin(), raw.end());
  return out;
}

// The reference frames: the same layer driven directly with the same
// configuration, block by block (and drained).
struct ReferenceAac {
  // One entry for each encoder call that returned bytes, in order, without headers.
  std::vector<std::vector<unsigned char>> frames;
  // Stays -1 when no block gave output. Its value times the block length is the lead the live
  // encoder should measure.
  int firstOutputBlock = -1;  // 1-based block count that gave the first frame
};

// Encodes pcm in whole blocks and drops an incomplete last one: a second at 48000 Hz gives 46
// blocks of 1024 and leaves 896 samples per channel. With drain set, it then collects what the
// encoder still holds.
ReferenceAac EncodeReference(const std::vector<int16_t>& pcm, int rate, int channels, bool drain) {
  ReferenceAac ref;
  unsigned long inputSamples = 0, maxBytes = 0;
  AacEncoderHandle encoder = AacEncOpen(static_cast<unsigned long>(rate), static_cast<unsigned>(channels), &inputSamples, &maxBytes);
  EXPECT_NE(encoder, nullptr);
  // EXPECT lets the function run on, and ASSERT cannot be used in a function that returns a value,
  // so the null encoder is handled by hand.
  if (!encoder) return ref;
  // The encoder reports samples of all channels together: 2048 for stereo. The loop below steps
  // through the interleaved samples by this number.
  EXPECT_EQ(inputSamples, 1024u * channels);
  EXPECT_EQ(maxBytes, 768u * channels);
  AacEncoderConfiguration* config = AacEncGetCurrentConfiguration(encoder);
  // The bitrate and bandwidth that Open's settings lead to. The byte-for-byte comparison with the
  // live payloads depends on both being the same here.
  config->bitRate = 64000;
  config->bandWidth = rate / 2;
  EXPECT_EQ(AacEncSetConfiguration(encoder, config), 1);
  std::vector<unsigned char> out(static_cast<size_t>(channels) * 768 + 1024);
  int block = 0;
  for (size_t at = 0; at + inputSamples <= pcm.size(); at += inputSamples) {
    ++block;
    int bytes = AacEncEncode(encoder, pcm.data() + at, static_cast<unsigned>(inputSamples), out.data(), static_cast<unsigned>(out.size()));
    EXPECT_GE(bytes, 0);
    // Zero bytes means that the block was taken in but no frame is ready yet. It is not an error
    // and adds no entry.
    if (bytes > 0) {
      if (ref.firstOutputBlock < 0) ref.firstOutputBlock = block;
      ref.frames.emplace_back(out.begin(), out.begin() + bytes);
    }
  }
  // A call without input pushes out a frame still held back; the first one that returns nothing,
  // or an error, ends the loop.
  while (drain) {
    int bytes = AacEncEncode(encoder, nullptr, 0, out.data(), static_cast<unsigned>(out.size()));
    if (bytes <= 0) break;
    ref.frames.emplace_back(out.begin(), out.begin() + bytes);
  }
  AacEncClose(encoder);
  return ref;
}

TEST(AacEncoderLayer, RawFramesInAdtsDecodeWithFfmpegToTheTone) {
  KLV_REQUIRE_TOOL("ffmpeg");
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::vector<int16_t> pcm = MakeTone(1000, 48000, 48000, channels, 12000);
    ReferenceAac ref = EncodeReference(pcm, 48000, channels, true);
    ASSERT_FALSE(ref.frames.empty());
    std::vector<unsigned char> adts;
    for (const auto& frame : ref.frames) {
      EXPECT_LE(frame.size(), 768u * channels);
      // Raw AAC frames carry no length, so ffmpeg needs the header to find where each one ends.
      // Rate index 3 means 48000 Hz.
      std::vector<unsigned char> wrapped = AdtsFrame(frame, 3, channels);
      adts.insert(adts.end(), wrapped.begin(), wrapped.end());
    }
    TempFolder folder;
    WriteFile(folder.File("tone.aac"), adts);
    // ffmpeg mixes down to one channel, so the mono and the stereo case can be measured alike.
    // Both stereo channels carry the same tone.
    std::string command = "ffmpeg -v error -y -f aac -i " + folder.File("tone.aac") + " -ac 1 -f s16le -acodec pcm_s16le " +
                          folder.File("tone.raw");
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::vector<double> decoded = ReadS16File(folder.File("tone.raw"));
    ASSERT_GT(decoded.size(), 40000u);
    std::vector<double> middle = Middle(decoded, 0.2, 0.8);
    const double f0 = 1000.0 / 48000;
    double f = DominantFrequency(middle, f0 * 0.8, f0 * 1.2, f0 / 1000);
    EXPECT_NEAR(f, f0, f0 * 0.02);
    EXPECT_GT(ToneSnrDb(middle, f), 25.0);  // measured 32 dB at 64 kbit/s a channel
  }
}

TEST(AacEncoderLayer, RefusesWhatItCannotDo) {
  unsigned long samples = 0, bytes = 0;
  EXPECT_EQ(AacEncOpen(48000, 0, &samples, &bytes), nullptr);
  AacEncoderHandle encoder = AacEncOpen(44100, 2, &samples, &bytes);
  ASSERT_NE(encoder, nullptr);
  // A copy, so the refused settings are never written into the encoder's own configuration.
  AacEncoderConfiguration config = *AacEncGetCurrentConfiguration(encoder);
  config.outputFormat = kAacAdtsStream;
  EXPECT_EQ(AacEncSetConfiguration(encoder, &config), 0);
  // Set back to the raw format, so that the next refusal can only come from useTns.
  config.outputFormat = kAacRawStream;
  config.useTns = 1;
  EXPECT_EQ(AacEncSetConfiguration(encoder, &config), 0);
  std::vector<int16_t> pcm(2048);
  unsigned char out[2560];
  EXPECT_EQ(AacEncEncode(encoder, pcm.data(), 1000, out, sizeof out), -1);  // not one frame
  // A stereo frame is 2048 samples. This call shows that the encoder still works after the
  // refusals; 0 bytes is a valid result, as the first frames may be held back.
  EXPECT_GE(AacEncEncode(encoder, pcm.data(), 2048, out, sizeof out), 0);
  AacEncClose(encoder);
}

TEST_F(AudioEncoderTest, AacPayloadsCarryTheEncoderFramesAndMeasureTheLead) {
  Open({kAudioCodecAAC, 48000, 0, 2});
  ASSERT_NE(AAC_Encoder, nullptr);
  // Counted per channel here, unlike the 2048 that AacEncOpen reports for stereo.
  EXPECT_EQ(AAC_inputSamples, 1024);
  EXPECT_EQ(AAC_maxOutputBytes, 1536u);
  EXPECT_EQ(AACconfig->bitRate, 64000u);
  EXPECT_EQ(AACconfig->bandWidth, 24000);
  EXPECT_EQ(AACconfig->useTns, 0);
  EXPECT_EQ(AACconfig->allowMidside, 0);
  EXPECT_EQ(AACconfig->outputFormat, kAacRawStream);
  EncodeToneSecond(48000, 2);
  std::vector<RecordedPayload> payloads = recorder_.Take();
  ASSERT_FALSE(payloads.empty());
  std::vector<unsigned char> sent;
  for (const RecordedPayload& p : payloads) {
    EXPECT_EQ(p.type, 177);
    EXPECT_LE(p.data.size(), static_cast<size_t>(std::min(codecPacketSize, 1800)));
    // Payload boundaries do not matter for the comparison, so the payloads are joined into one
    // stream of bytes.
    sent.insert(sent.end(), p.data.begin(), p.data.end());
  }
  std::vector<int16_t> pcm = MakeTone(1000, 48000, 48000, 2, 12000);
  // Not drained, because EncodeAudio does not drain its encoder either and the extra frames would
  // count as unsent.
  ReferenceAac ref = EncodeReference(pcm, 48000, 2, false);
  std::vector<unsigned char> frames;
  for (const auto& f : ref.frames) frames.insert(frames.end(), f.begin(), f.end());
  // Everything sent is the encoder's frames in order; at most the frame
  // carried over to the next payload is still waiting.
  ASSERT_LE(sent.size(), frames.size());
  // The size check above has to come first: std::equal is given no end for frames and would read
  // past it if more had been sent.
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), frames.begin()));
  EXPECT_LE(frames.size() - sent.size(), ref.frames.back().size());
  // The lead is the input consumed before the first output.
  ASSERT_GT(ref.firstOutputBlock, 0);
  // If the first frame came with the second block, the lead would be 2 * 1024 / 48000, about 0.043
  // s.
  EXPECT_DOUBLE_EQ(AAC_delay.load(), ref.firstOutputBlock * 1024 / 48000.0);
}

TEST_F(AudioEncoderTest, NoPayloadExceedsWhatProcessSends) {
  // This packet size is above 1800, so a payload that followed it alone would be too large.
  codecPacketSize = 1924;  // "IP_PackSize" 1960 without FEC
  for (int codec : {kAudioCodecAAC, kAudioCodecGSM, kAudioCodecSpeex}) {
    SCOPED_TRACE(codec);
    SetProfInt("AAC_custom", 0);
    Open({codec, 48000, 0, 2});
    SetProfInt("AAC_custom", 0);
    // Uses the channel count the set-up settled on, which may be lower than the two asked for. The
    // input must match it or the samples would be read wrongly.
    EncodeToneSecond(48000, codecSoundChannels);
    for (const RecordedPayload& p : recorder_.Take()) EXPECT_LE(p.data.size(), 1800u);
    CloseAudioEncoder();
  }
}

TEST_F(AudioEncoderTest, PayloadTimesRiseAndGsmAndSpeexLeadIsOneHundredth) {
  for (int codec : {kAudioCodecGSM, kAudioCodecSpeex}) {
    SCOPED_TRACE(codec);
    Open({codec, 48000, 0, 1});
    EncodeToneSecond(48000, 1);
    EXPECT_DOUBLE_EQ(AAC_delay.load(), 0.01);
    std::vector<RecordedPayload> payloads = recorder_.Take();
    ASSERT_GT(payloads.size(), 1u);
    // Strictly rising: two payloads with the same time would fail as well.
    for (size_t i = 1; i < payloads.size(); ++i) EXPECT_GT(payloads[i].time, payloads[i - 1].time);
    CloseAudioEncoder();
  }
}

TEST_F(AudioEncoderTest, HalfTheLatencyBoundsThePayload) {
  // 0.1 s latency: a payload never holds more than 0.05 s of audio.
  Open({kAudioCodecGSM, 48000, 0, 1});
  // Lowered after the set-up, just before the input arrives.
  codecBufferSizeSeconds = 0.1f;
  EncodeToneSecond(48000, 1);
  // 0.05 s at 48000 Hz is 2400 samples or 15 frames. The bound leaves room for one more block, so
  // 16 frames or 528 bytes still pass.
  for (const RecordedPayload& p : recorder_.Take()) EXPECT_LE(p.data.size() / 33 * 160, 2400u + 160u);
}

TEST_F(AudioEncoderTest, ShortLatencyIsRaisedToTwoFramesAndTheLead) {
  LogCapture log;
  AudioCodecType = kAudioCodecAAC;
  codecBufferSizeSeconds = 0.1f;
  VideoFPS = 25.0f;
  SetAudioLead(0.05);
  // Two frames at 25 frames/s take 0.08 s, and the lead adds 0.05 s. The 0.1 s set above is below
  // that sum, so it is raised to 0.13 s.
  EXPECT_NEAR(codecBufferSizeSeconds.load(), 0.13f, 1e-6);
  EXPECT_NE(log.Stop().find("codecBufferSizeSeconds adjusted! =0.13"), std::string::npos);
  // A latency that already covers the lead stays.
  codecBufferSizeSeconds = 3.0f;
  SetAudioLead(0.05);
  EXPECT_FLOAT_EQ(codecBufferSizeSeconds.load(), 3.0f);
}

TEST_F(AudioEncoderTest, SetupAppliesTheChannelLimits) {
  // stored is the channel count in the settings before the set-up, and expected is the count found
  // there afterwards.
  struct Row {
    int model, multi, rate, stored, expected;
  } rows[] = {
      {9400, 1, 44100, 6, 2},  // 44100 Hz never takes more than two
      {9400, 0, 48000, 6, 2},  // no multi-channel support
      {9400, 1, 48000, 6, 6},
      {1000, 1, 48000, 2, 1},  // small models encode mono
  };
  for (const Row& r : rows) {
    SetProfInt("AudioCodec", 1);
    SetProfInt("AudioSamplingRate", r.rate);
    SetProfInt("SoundChannels", r.stored);
    AudioEncoderSetup setup;
    setup.encoderModel = r.model;
    setup.enableMultiChannelAudioSupport = r.multi;
    SetupAudioEncoder(setup);
    // The set-up writes the reduced count back to the settings. The default of -1 would show a
    // missing entry, since it matches no row.
    EXPECT_EQ(GetProfInt("SoundChannels", -1), r.expected) << r.model << " " << r.rate;
  }
  SetProfInt("SoundChannels", 2);
}

TEST_F(AudioEncoderTest, AacBitrateRules) {
  // A custom value counts in units of 1024 bit/s and has a floor: 100 gives 102400, but 10 would
  // give 10240 and is raised to 15000. Without one, hd doubles the full bitrate. With full off and
  // no hd, the bandwidth falls to 48000 / 8 = 6000 Hz.
  struct Row {
    int full, custom, hd;
    unsigned long bitrate;
    int bandwidthDivisor;
  } rows[] = {
      {1, 0, 0, 64000, 2}, {1, 0, 1, 128000, 2}, {1, 100, 0, 102400, 2},
      {1, 10, 0, 15000, 2}, {0, 0, 1, 64000, 2}, {0, 0, 0, 15000, 8},
  };
  for (const Row& r : rows) {
    SetProfInt("AudioCodec", 0);
    SetProfInt("AudioSamplingRate", 48000);
    SetProfInt("SoundChannels", 2);
    SetProfInt("AAC_full", r.full);
    SetProfInt("AAC_custom", r.custom);
    AudioEncoderSetup setup;
    setup.isHDTV = r.hd;
    SetupAudioEncoder(setup);
    // Stops the test here rather than reading through a null configuration on the next line.
    ASSERT_NE(AACconfig, nullptr);
    EXPECT_EQ(AACconfig->bitRate, r.bitrate) << r.full << " " << r.custom << " " << r.hd;
    EXPECT_EQ(AACconfig->bandWidth, 48000 / r.bandwidthDivisor);
  }
  SetProfInt("AAC_full", 1);
  SetProfInt("AAC_custom", 0);
}

TEST_F(AudioEncoderTest, WithoutAnEncoderTheInputIsDiscarded) {
  AudioCodecType = kAudioCodecGSM;
  CloseAudioEncoder();
  std::vector<int16_t> pcm(4000);
  EncodeAudio(reinterpret_cast<unsigned char*>(pcm.data()), 8000, 0.0);
  // The samples must not stay in the input buffer, or they would pile up for as long as no encoder
  // is open.
  EXPECT_EQ(audio_in_size, 0);
  EXPECT_TRUE(recorder_.Take().empty());
}

// A change of the configuration words as the menus make it (from the
// settings, at any time): stored on the first payload's delivery, in the
// middle of the encoding.
struct LiveChange {
  int codec;
  double rate;
  int lowBitrate;
};
LiveChange g_liveChange{};
bool g_liveChangePending = false;
std::vector<RecordedPayload> g_afterChange;

// Takes the place of the recorder's hook. It copies the payload first, as the buffer belongs to
// the caller, and then changes the global words while EncodeAudio is still running. The pending
// flag makes this happen once, on the first payload.
int RecordAndChangeLiveWords(void* data, int bytes, int type, unsigned int time) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  g_afterChange.push_back({std::vector<unsigned char>(p, p + bytes), type, time});
  if (g_liveChangePending) {
    AudioCodecType = g_liveChange.codec;
    AudioSamplingRate = g_liveChange.rate;
    AudioIsLowBitrate = g_liveChange.lowBitrate;
    g_liveChangePending = false;
  }
  return 1;
}

TEST_F(AudioEncoderTest, ConfigurationWordsChangedDuringARunWaitForTheNextSetUp) {
  // The rows change the codec, the rate or the low-bitrate word. One sets the rate to 0, which
  // would spoil any time worked out from the live word.
  struct Row {
    AudioCase setUp;
    LiveChange live;
  } rows[] = {
      {{kAudioCodecGSM, 48000, 0, 1}, {kAudioCodecSpeex, 48000, 0}},
      {{kAudioCodecSpeex, 48000, 0, 1}, {kAudioCodecGSM, 48000, 0}},
      {{kAudioCodecGSM, 48000, 0, 1}, {kAudioCodecAAC, 48000, 0}},
      {{kAudioCodecAAC, 48000, 0, 2}, {kAudioCodecGSM, 48000, 0}},
      {{kAudioCodecAAC, 48000, 0, 2}, {kAudioCodecSpeex, 48000, 0}},
      {{kAudioCodecSpeex, 44100, 0, 1}, {kAudioCodecAAC, 44100, 0}},
      {{kAudioCodecAAC, 48000, 0, 2}, {kAudioCodecAAC, 44100, 0}},
      {{kAudioCodecGSM, 48000, 0, 1}, {kAudioCodecGSM, 0, 0}},
      {{kAudioCodecGSM, 48000, 0, 1}, {kAudioCodecGSM, 48000, 1}},
  };
  // The hook that recorder_ installed, kept so that it can return after each changed run.
  const ProcessFunction recorder = PayloadProcessHook.load();
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "codec " << r.setUp.codec << " at " << r.setUp.rate << " Hz, then codec "
                                    << r.live.codec << " at " << r.live.rate << " Hz, low " << r.live.lowBitrate);
    Open(r.setUp);
    const int channels = codecSoundChannels;
    EncodeToneSecond(r.setUp.rate, channels);
    // The undisturbed run of the same set-up, which the second run has to match.
    const std::vector<RecordedPayload> reference = recorder_.Take();
    ASSERT_GT(reference.size(), 1u);
    CloseAudioEncoder();

    // A new set-up gives this run the same starting state as the reference run, with no input or
    // time left over.
    Open(r.setUp);
    g_afterChange.clear();
    g_liveChange = r.live;
    g_liveChangePending = true;
    // Installed once the list and the change are ready, because the first payload may come at any
    // call from here on.
    PayloadProcessHook = &RecordAndChangeLiveWords;
    EncodeToneSecond(r.setUp.rate, channels);
    PayloadProcessHook = recorder;
    // Shows that the change really took place; without a payload the comparison would prove
    // nothing.
    EXPECT_FALSE(g_liveChangePending);
    // The same payloads as the run without the change: the set-up's type,
    // data and times.
    EXPECT_EQ(g_afterChange.size(), reference.size());
    // Goes to the shorter length, because the size check above does not end the test when it
    // fails.
    for (size_t i = 0; i < std::min(reference.size(), g_afterChange.size()); ++i) {
      EXPECT_EQ(g_afterChange[i].type, reference[i].type) << i;
      EXPECT_EQ(g_afterChange[i].data, reference[i].data) << i;
      EXPECT_EQ(g_afterChange[i].time, reference[i].time) << i;
    }
    CloseAudioEncoder();
  }
  AudioSamplingRate = 48000.0;
  AudioIsLowBitrate = 0;
}

TEST_F(AudioEncoderTest, AacRateOutsideItsTableLeavesTheEncoderClosed) {
  LogCapture setUpLog;
  // 44000 Hz is close to a usual rate but is not one that AAC has a table entry for. The set-up
  // must refuse it instead of taking the nearest.
  Open({kAudioCodecAAC, 44000, 0, 2});
  EXPECT_EQ(AAC_Encoder, nullptr);
  EXPECT_EQ(CountOccurrences(setUpLog.Stop(), "44000 Hz"), 1u);

  // A second capture, started after the set-up, so that its message does not count. The 25 calls
  // that follow must not add a line each.
  LogCapture encodingLog;
  EncodeToneSecond(44000, 2);
  EXPECT_TRUE(recorder_.Take().empty());
  EXPECT_EQ(audio_in_size, 0);
  EXPECT_EQ(CountOccurrences(encodingLog.Stop(), "AAC"), 0u);
}

TEST_F(AudioEncoderTest, ARestartStartsItsPayloadTimesAfresh) {
  // Two runs of the same second: the second's times are its own, not moved
  // on past the first's last one.
  Open({kAudioCodecGSM, 48000, 0, 1});
  EncodeToneSecond(48000, 1);
  const std::vector<RecordedPayload> first = recorder_.Take();
  ASSERT_GT(first.size(), 1u);
  Open({kAudioCodecGSM, 48000, 0, 1});
  EncodeToneSecond(48000, 1);
  const std::vector<RecordedPayload> second = recorder_.Take();
  // Ends the test on a difference, as the loop below uses the first run's length for both lists.
  ASSERT_EQ(second.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(second[i].time, first[i].time) << i;
}

}  // namespace

TEST(AudioPayloadTime, LongRunsWrapAndTimesThatAreNotNumbersMoveOn) {
  // 2^32 as a double, since the stream time in ms comes in as a double and may be larger than 32
  // bits can hold.
  const double wrap = 4294967296.0;
  struct Row {
    unsigned int last;
    double ms;
    unsigned int expected;
  } rows[] = {
      {4294967290u, wrap + 5, 5u},  // 49.7 days: wraps as the video's times do
      {0u, 3 * wrap + 77, 77u},
      {5000u, std::nan(""), 5001u},
      {5000u, std::numeric_limits<double>::infinity(), 5001u},
      {5000u, -std::numeric_limits<double>::infinity(), 5001u},
  };
  for (const Row& r : rows) {
    // A copy, because the function writes the time it returns back through this pointer for the
    // next call to build on.
    unsigned int last = r.last;
    EXPECT_EQ(NextPayloadTime(r.ms, &last), r.expected) << r.ms;
    EXPECT_EQ(last, r.expected);
  }
  // The video's stamp of the same moment.
  uint32_t videoLast = 4294967290u;
  unsigned int audioLast = 4294967290u;
  // 1234 ms past the wrap. Adding 0.5 and rounding up gives 2^32 + 1235, which wraps to 1235, and
  // the video's function has to arrive at the same number from the seconds.
  const double seconds = (wrap + 1234) / 1000;
  EXPECT_EQ(NextPayloadTime(std::ceil(seconds * 1000 + 0.5), &audioLast), NextFrameTime(seconds, &videoLast));
}

TEST(AudioPayloadTime, FirstPayloadsClampedToOneNeverStepBack) {
  unsigned int last = 0;
  // Times below 1 are raised to 1. The next call is raised to 1 as well, which is not after the
  // last time, so it becomes 2.
  EXPECT_EQ(NextPayloadTime(-40, &last), 1u);
  EXPECT_EQ(NextPayloadTime(-20, &last), 2u);
  EXPECT_EQ(NextPayloadTime(0, &last), 3u);  // 0 is not after the last
  EXPECT_EQ(NextPayloadTime(21, &last), 21u);
  // A repeated time moves on by one. The next one, 43, is already later than 22 and is kept as it
  // is.
  EXPECT_EQ(NextPayloadTime(21, &last), 22u);
  EXPECT_EQ(NextPayloadTime(43, &last), 43u);
  // After a restart the stream clock starts again.
  last = 90000;
  // A step back this large is taken for a new stream and kept. The small steps back above were
  // moved on instead, which here would have given 90001.
  EXPECT_EQ(NextPayloadTime(5, &last), 5u);
}
