/*
 * Wraps a libavcodec encoder context in a small handle API. AacEncOpen only checks its arguments
 * and allocates the record; the codec context is created later, by AacEncSetConfiguration or,
 * failing that, by the first AacEncEncode. Each encode call turns interleaved 16-bit samples into
 * planar floats, sends them to the library, moves whatever packets are ready into a queue and
 * hands back the oldest one. Nothing here locks the handle, so calls on one handle must not
 * overlap.
 */
#include "pipeline/aac_encoder.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <deque>
#include <mutex>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "base/log.h"

struct AacEncoder {
  unsigned long sampleRate = 0;
  unsigned channels = 0;
  AacEncoderConfiguration configuration;
  // Null until OpenContext succeeds; a non-null context also marks the configuration as final.
  AVCodecContext* context = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  // Counted in samples per channel, since the context's time base is one tick per sample.
  int64_t nextPts = 0;
  // Set once the end-of-stream frame has been sent; from then on samples are refused.
  bool draining = false;
  // Frames the library handed back beyond the one each call returns.
  std::deque<std::vector<unsigned char>> pending;
};

namespace {

const AVCodec* FindAacEncoder() {
  // The native encoder by name: another AAC encoder installed beside it
  // would bring other defaults and options.
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  return codec ? codec : avcodec_find_encoder(AV_CODEC_ID_AAC);
}

// The sampling rates AAC frames can be marked with (its rate table, 8000
// Hz and up); the library refuses any other.
bool AacRate(unsigned long rate) {
  static constexpr unsigned long kRates[] = {96000, 88200, 64000, 48000, 44100, 32000,
                                             24000, 22050, 16000, 12000, 11025, 8000};
  return std::find(std::begin(kRates), std::end(kRates), rate) != std::end(kRates);
}

bool OpenContext(AacEncoder* encoder) {
  // The library's own chatter (quantiser averages on closing) stays out of
  // the console; errors still show.
  static std::once_flag quiet;
  // The log level is global to the process, so this affects every user of the FFmpeg libraries,
  // not just this encoder.
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  const AVCodec* codec = FindAacEncoder();
  if (!codec) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) return false;
  const AacEncoderConfiguration& c = encoder->configuration;
  context->sample_rate = static_cast<int>(encoder->sampleRate);
  // Planar float means one buffer per channel, which is why AacEncEncode separates the interleaved
  // input.
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&context->ch_layout, static_cast<int>(encoder->channels));
  // The configured rate is per channel while the library wants the total: 64000 with two channels
  // gives 128000.
  context->bit_rate = static_cast<int64_t>(c.bitRate) * encoder->channels;
  context->cutoff = c.bandWidth > 0 ? c.bandWidth : static_cast<int>(encoder->sampleRate / 2);
  context->profile = FF_PROFILE_AAC_LOW;
  context->time_base = AVRational{1, context->sample_rate};
  // These are private options of the codec, so they go through priv_data, and they must be set
  // before avcodec_open2 initialises the encoder with them.
  av_opt_set_int(context->priv_data, "aac_ms", 0, 0);
  av_opt_set_int(context->priv_data, "aac_tns", 0, 0);
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return false;
  }
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  // The free functions accept a null pointer, so one path covers either allocation failing.
  if (!frame || !packet) {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return false;
  }
  frame->format = AV_SAMPLE_FMT_FLTP;
  frame->nb_samples = kAacFrameSamples;
  frame->sample_rate = context->sample_rate;
  // av_frame_get_buffer sizes the planes from the format, sample count and layout, so all three
  // must be set before it runs.
  if (av_channel_layout_copy(&frame->ch_layout, &context->ch_layout) < 0 || av_frame_get_buffer(frame, 0) < 0) {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return false;
  }
  // The handle is filled in only after every step has succeeded, so a failed open leaves context
  // null and a later call can try again.
  encoder->context = context;
  encoder->frame = frame;
  encoder->packet = packet;
  return true;
}

// Moves every packet the library has ready into the pending queue.
bool CollectPackets(AacEncoder* encoder) {
  for (;;) {
    int result = avcodec_receive_packet(encoder->context, encoder->packet);
    // EAGAIN means the encoder wants more input and EOF that draining has finished; both are
    // normal ends of the loop.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
    if (result < 0) return false;
    // The bytes are copied because the packet is released and reused on the next pass.
    encoder->pending.emplace_back(encoder->packet->data, encoder->packet->data + encoder->packet->size);
    av_packet_unref(encoder->packet);
  }
}

}  // namespace

AacEncoderHandle AacEncOpen(unsigned long sampleRate, unsigned channels, unsigned long* inputSamples,
                            unsigned long* maxOutputBytes) {
  if (channels < 1 || channels > 2 || !AacRate(sampleRate)) return nullptr;
  if (!FindAacEncoder()) return nullptr;
  AacEncoder* encoder = new AacEncoder;
  encoder->sampleRate = sampleRate;
  encoder->channels = channels;
  encoder->configuration.bandWidth = static_cast<int>(sampleRate / 2);
  if (inputSamples) *inputSamples = kAacFrameSamples * channels;
  if (maxOutputBytes) *maxOutputBytes = kAacMaxFrameBytesPerChannel * channels;
  return encoder;
}

// The pointer leads into the handle's own record, so it dies with AacEncClose.
AacEncoderConfiguration* AacEncGetCurrentConfiguration(AacEncoderHandle encoder) {
  return encoder ? &encoder->configuration : nullptr;
}

int AacEncSetConfiguration(AacEncoderHandle encoder, const AacEncoderConfiguration* configuration) {
  if (!encoder || !configuration || encoder->context) return 0;
  const AacEncoderConfiguration& c = *configuration;
  if (c.aacObjectType != kAacLow || c.outputFormat != kAacRawStream || c.inputFormat != kAacInput16Bit ||
      c.useTns || c.allowMidside || c.useLfe || c.bitRate == 0) {
    return 0;
  }
  // Stored first because OpenContext reads its settings from the handle; a record the library
  // refuses therefore stays stored.
  encoder->configuration = c;
  if (!OpenContext(encoder)) {
    PrintLogEcho("AAC encoder: the library refused %lu bit/s per channel, bandwidth %d Hz\n", c.bitRate,
                 c.bandWidth);
    return 0;
  }
  return 1;
}

int AacEncEncode(AacEncoderHandle encoder, const int16_t* input, unsigned samplesInput, unsigned char* output,
                 unsigned bufferSize) {
  if (!encoder || !output) return -1;
  // A caller that skipped the configuration gets the defaults.
  if (!encoder->context && !OpenContext(encoder)) return -1;
  if (samplesInput != 0) {
    if (!input || samplesInput != kAacFrameSamples * encoder->channels || encoder->draining) return -1;
    // The library may still hold a reference to the buffers sent last time; this gives the frame
    // its own copy before they are overwritten.
    if (av_frame_make_writable(encoder->frame) < 0) return -1;
    const unsigned channels = encoder->channels;
    for (unsigned ch = 0; ch < channels; ++ch) {
      float* plane = reinterpret_cast<float*>(encoder->frame->extended_data[ch]);
      // Sample i of channel ch lies at i * channels + ch, so in stereo sample 5 of the second
      // channel is input[11]. The factor maps -32768 to -1.0 and 32767 to just below 1.0.
      for (unsigned i = 0; i < kAacFrameSamples; ++i) plane[i] = input[i * channels + ch] * (1.0f / 32768.0f);
    }
    encoder->frame->pts = encoder->nextPts;
    encoder->nextPts += kAacFrameSamples;
    if (avcodec_send_frame(encoder->context, encoder->frame) < 0) return -1;
  } else if (!encoder->draining) {
    encoder->draining = true;
    if (avcodec_send_frame(encoder->context, nullptr) < 0) return -1;
  }
  if (!CollectPackets(encoder)) return -1;
  if (encoder->pending.empty()) return 0;
  const std::vector<unsigned char>& frame = encoder->pending.front();
  // The frame stays at the head of the queue, so a later call with a larger buffer can still fetch
  // it.
  if (frame.size() > bufferSize) return -1;
  const int bytes = static_cast<int>(frame.size());
  if (bytes > 0) std::memcpy(output, frame.data(), frame.size());
  encoder->pending.pop_front();
  return bytes;
}

int AacEncClose(AacEncoderHandle encoder) {
  if (!encoder) return 0;
  av_frame_free(&encoder->frame);
  av_packet_free(&encoder->packet);
  avcodec_free_context(&encoder->context);
  delete encoder;
  return 0;
}
