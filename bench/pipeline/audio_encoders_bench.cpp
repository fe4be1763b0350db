// CPU time of each audio encoder per second of captured stereo 48 kHz
// audio: what the audio encoding thread spends on one second of the audio
// slots (stereo for AAC; GSM and Speex get the mono mean the capture entry
// stores). One iteration encodes one second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/settings.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/payload_hook.h"

namespace {

int Discard(void*, int, int, unsigned int) { return 1; }

void EncodeOneSecond(benchmark::State& state, int codec) {
  SetProfInt("AudioCodec", codec);
  SetProfInt("AudioSamplingRate", 48000);
  SetProfInt("SoundChannels", 2);
  SetProfInt("Lowbitrate", 0);
  SetupAudioEncoder(AudioEncoderSetup{});
  ResetAudioEncodingState();
  PayloadProcessHook = Discard;
  EnableEncoding = 1;
  const int channels = codecSoundChannels;
  std::vector<short> second(static_cast<size_t>(48000) * channels);
  for (size_t n = 0; n < second.size(); ++n) {
    second[n] = static_cast<short>(12000 * std::sin(2 * M_PI * 1000.0 * static_cast<double>(n / channels) / 48000) +
                                   500 * std::sin(static_cast<double>(n) * 0.37));
  }
  double t = 0;
  for (auto _ : state) {
    // One second in video frames' worth (25 per second), as the slots come.
    const size_t perFrame = second.size() / 25;
    for (int f = 0; f < 25; ++f) {
      EncodeAudio(reinterpret_cast<unsigned char*>(second.data() + f * perFrame), static_cast<unsigned>(perFrame * 2),
                  t);
      t += 0.04;
    }
  }
  state.counters["audio_s"] = benchmark::Counter(static_cast<double>(state.iterations()));
  CloseAudioEncoder();
  PayloadProcessHook = nullptr;
  EnableEncoding = 0;
}

void BM_AudioSecondAAC(benchmark::State& state) { EncodeOneSecond(state, kAudioCodecAAC); }
void BM_AudioSecondGSM(benchmark::State& state) { EncodeOneSecond(state, kAudioCodecGSM); }
void BM_AudioSecondSpeex(benchmark::State& state) { EncodeOneSecond(state, kAudioCodecSpeex); }

BENCHMARK(BM_AudioSecondAAC)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioSecondGSM)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AudioSecondSpeex)->Unit(benchmark::kMillisecond);

}  // namespace
