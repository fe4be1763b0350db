// Each SSE2 block, half-pel, transform, quantiser and perceptual kernel
// beside its portable twin, and each AVX2 kernel beside both (same inputs,
// bytes processed = samples or coefficients read), and the practical
// limits: a plain _mm_sad_epu8 loop for the 16x16 error, a plain pavgb +
// psadbw loop for the horizontal half-sample error, and FFmpeg's SIMD DCTs
// for the transforms.
#include <benchmark/benchmark.h>
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/avdct.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include "base/cpu_flags.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/dispatch.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/halfpel_kernels.h"
#include "motion/motion_search_kernels.h"
#include "simd/block_error_sse2.h"
#include "simd/block_transfer_avx2.h"
#include "simd/block_transfer_sse.h"
#include "simd/block_transfer_sse2.h"
#include "simd/halfpel_avx2.h"
#include "simd/halfpel_sse2.h"
#include "simd/motion_search_sse2.h"
#include "simd/perceptual_sse2.h"
#include "simd/quantiser_sse2.h"
#include "simd/transform_avx2.h"
#include "simd/transform_sse2.h"

namespace {

constexpr int kStride = 720;  // a standard-definition luma row
constexpr int kRows = 40;

struct Data {
  std::vector<uint8_t> plane;
  alignas(16) uint8_t a[256];
  alignas(16) uint8_t b[256];
  alignas(16) uint8_t c[256];
  alignas(16) uint8_t out[kStride * 16];
  alignas(16) int16_t samples[64];
  alignas(16) int16_t coefficients[64];
  alignas(16) int16_t work[64];
  alignas(16) int16_t work2[64];
  alignas(16) int16_t thresholds[64];
  int errors[4] = {};
  // The bounded transform's roads: a small residual within the widest
  // limits (no row pass), any residual against limits none can meet, and a
  // small residual settled by rows 0 and 1's outputs (their sums' limits
  // unmet).
  alignas(16) int16_t small[64];
  alignas(16) int16_t widest[kBoundedTransformLimits];
  alignas(16) int16_t unmet[kBoundedTransformLimits];
  alignas(16) int16_t byOutputs[kBoundedTransformLimits];
  // The coefficients of an inter residual within +-24: the inverse's bound
  // settles their column pass in 16 bits, as it does for nearly every block
  // a coded picture gives (coefficients, of noise within +-255, take the
  // inverse's checked road).
  alignas(16) int16_t residualCoefficients[64];
  _CodecInstanceStruct instance{};

  Data() : plane(kStride * kRows) {
    std::mt19937 rng(11);
    for (uint8_t& v : plane) v = static_cast<uint8_t>(rng());
    for (int i = 0; i < 256; ++i) a[i] = static_cast<uint8_t>(rng()), b[i] = static_cast<uint8_t>(rng()),
                                 c[i] = static_cast<uint8_t>(rng());
    for (int i = 0; i < 64; ++i) samples[i] = static_cast<int16_t>(static_cast<int>(rng() % 511) - 255);
    C_IEEE_FDCT(samples, coefficients);
    for (int i = 0; i < 64; ++i) small[i] = static_cast<int16_t>(static_cast<int>(rng() % 5) - 2);
    for (int i = 0; i < kBoundedTransformLimits; ++i) widest[i] = byOutputs[i] = 32766, unmet[i] = -1;
    for (int i : {0, 1, 8, 9}) byOutputs[i] = -1;
    for (int i = 0; i < 64; ++i) thresholds[i] = static_cast<int16_t>(rng() % 2000);
    instance.hvsThresholds = thresholds;
    std::mt19937 residualRng(12);
    alignas(16) int16_t residual[64];
    for (int16_t& v : residual) v = static_cast<int16_t>(static_cast<int>(residualRng() % 49) - 24);
    C_IEEE_FDCT(residual, residualCoefficients);
  }
  // A block with a row above and a column to its left; odd address (the
  // reference of a half-pel search has any alignment).
  const uint8_t* reference() const { return plane.data() + 8 * kStride + 17; }
  uint8_t* aligned() { return plane.data() + 8 * kStride + 16; }
};

Data& data() {
  static Data d;
  return d;
}

template <typename Call>
void Run(benchmark::State& state, int64_t bytes, Call call) {
  for (auto _ : state) {
    call();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * bytes);
}

// ---------------------------------------------------------------------------
// Registrations: one pair per pointer.
// ---------------------------------------------------------------------------

// The prediction errors against a current block at its own stride (16,
// or 8 for the 8x8 refinement), the operands fetched before the timed loop
// so that it times the kernel's call alone (the kernels run in a few
// nanoseconds; two calls of data() per iteration were a fair part of it).
template <typename Kernel>
void TimeError(benchmark::State& state, Kernel kernel, int64_t bytes, int targetStride) {
  const uint8_t* const reference = data().reference();
  const uint8_t* const target = data().a;
  Run(state, bytes, [&] { benchmark::DoNotOptimize(kernel(reference, target, kStride, targetStride)); });
}
#define ERROR_PAIR(name, rows)                                                               \
  void BM_C_##name(benchmark::State& s) { TimeError(s, C_##name, 16 * rows, 16); }         \
  void BM_SSE2_##name(benchmark::State& s) { TimeError(s, SSE2_##name, 16 * rows, 16); }   \
  BENCHMARK(BM_C_##name);                                                                    \
  BENCHMARK(BM_SSE2_##name);
#define ERROR_PAIR_8X8(name)                                                               \
  void BM_C_##name(benchmark::State& s) { TimeError(s, C_##name, 64, 8); }                \
  void BM_SSE2_##name(benchmark::State& s) { TimeError(s, SSE2_##name, 64, 8); }          \
  BENCHMARK(BM_C_##name);                                                                  \
  BENCHMARK(BM_SSE2_##name);

#define PREDICT_PAIR(name, width, rows)                                                              \
  void BM_C_##name(benchmark::State& s) {                                                            \
    Run(s, width * rows, [] { C_##name(data().reference(), data().out, kStride, kStride); });        \
  }                                                                                                  \
  void BM_SSE2_##name(benchmark::State& s) {                                                         \
    Run(s, width * rows, [] { SSE2_##name(data().reference(), data().out, kStride, kStride); });     \
  }                                                                                                  \
  BENCHMARK(BM_C_##name);                                                                            \
  BENCHMARK(BM_SSE2_##name);

#define PAIR(name, bytes, cname, vname, args)                                   \
  void BM_C_##name(benchmark::State& s) { Run(s, bytes, [] { cname args; }); }  \
  void BM_SSE2_##name(benchmark::State& s) { Run(s, bytes, [] { vname args; }); } \
  BENCHMARK(BM_C_##name);                                                       \
  BENCHMARK(BM_SSE2_##name);

// An AVX2 kernel beside the pair of its pointer, skipped where the processor
// lacks AVX2.
#define AVX2_ENTRY(name, bytes, call)                                                          \
  void BM_AVX2_##name(benchmark::State& s) {                                                  \
    if ((CodecGetProcessorFeatures().detected & KLV_CPU_AVX2) == 0) {                         \
      s.SkipWithError("no AVX2 on this processor");                                           \
      return;                                                                                 \
    }                                                                                         \
    Run(s, bytes, [] { call; });                                                              \
  }                                                                                           \
  BENCHMARK(BM_AVX2_##name);

#define VALUE_PAIR(name, bytes, cname, vname, args)                                                     \
  void BM_C_##name(benchmark::State& s) { Run(s, bytes, [] { benchmark::DoNotOptimize(cname args); }); } \
  void BM_SSE2_##name(benchmark::State& s) { Run(s, bytes, [] { benchmark::DoNotOptimize(vname args); }); } \
  BENCHMARK(BM_C_##name);                                                                               \
  BENCHMARK(BM_SSE2_##name);

ERROR_PAIR(GetInter16x16_x_y_E, 16)
ERROR_PAIR(GetInter16x16_y_E, 16)
ERROR_PAIR(GetInter16x16_x_E, 16)
ERROR_PAIR(Copy16x16NA_E, 16)
ERROR_PAIR(GetInter16x8_x_y_E, 8)
ERROR_PAIR(GetInter16x8_y_E, 8)
ERROR_PAIR(GetInter16x8_x_E, 8)
ERROR_PAIR(Copy16x8NA_E, 8)
// The AVX2 16-wide errors, timed as their pairs are.
#define AVX2_ERROR(name, rows)                                                \
  void BM_AVX2_##name(benchmark::State& s) {                                  \
    if ((CodecGetProcessorFeatures().detected & KLV_CPU_AVX2) == 0) {         \
      s.SkipWithError("no AVX2 on this processor");                           \
      return;                                                                 \
    }                                                                         \
    TimeError(s, AVX2_##name, 16 * rows, 16);                                 \
  }                                                                           \
  BENCHMARK(BM_AVX2_##name);
AVX2_ERROR(GetInter16x16_x_y_E, 16)
AVX2_ERROR(GetInter16x16_y_E, 16)
AVX2_ERROR(GetInter16x16_x_E, 16)
AVX2_ERROR(Copy16x16NA_E, 16)
AVX2_ERROR(GetInter16x8_x_y_E, 8)
AVX2_ERROR(GetInter16x8_y_E, 8)
AVX2_ERROR(GetInter16x8_x_E, 8)
AVX2_ERROR(Copy16x8NA_E, 8)
// The 8x8 refinement's errors, against an 8x8 block at stride 8 as the
// search holds it.
ERROR_PAIR_8X8(GetInter8x8_x_y_E)
ERROR_PAIR_8X8(GetInter8x8_y_E)
ERROR_PAIR_8X8(GetInter8x8_x_E)
ERROR_PAIR_8X8(Copy8x8NA_E)
// The pair search's two-reference error at three pairs of table entries
// (both diagonal: the most work; one horizontal, one vertical; both whole),
// every row measured (no limit reached).
constexpr int kNoLimit = 1 << 30;
VALUE_PAIR(GetPairError16x16_Diagonals, 256, C_GetPairError16x16, SSE2_GetPairError16x16,
           (data().reference(), data().reference() + 3 * kStride + 5, data().a, kStride, 0 << 2 | 0, kNoLimit))
VALUE_PAIR(GetPairError16x16_HorizontalVertical, 256, C_GetPairError16x16, SSE2_GetPairError16x16,
           (data().reference(), data().reference() + 3 * kStride + 5, data().a, kStride, 2 << 2 | 1, kNoLimit))
VALUE_PAIR(GetPairError16x16_Whole, 256, C_GetPairError16x16, SSE2_GetPairError16x16,
           (data().reference(), data().reference() + 3 * kStride + 5, data().a, kStride, 3 << 2 | 3, kNoLimit))
// The pair walk's four neighbours of a vector in one call (moving vector
// diagonal, fixed one whole; moving whole, fixed diagonal), every row
// measured (no limit reached).
void PairNeighboursC(int entries) {
  int errors[4];
  C_GetPairNeighbourErrors16x16(data().reference() + kStride + 1, data().reference() + 4 * kStride + 6, data().a,
                                kStride, entries, kNoLimit, errors);
  benchmark::DoNotOptimize(errors);
}
void PairNeighboursSSE2(int entries) {
  int errors[4];
  SSE2_GetPairNeighbourErrors16x16(data().reference() + kStride + 1, data().reference() + 4 * kStride + 6, data().a,
                                   kStride, entries, kNoLimit, errors);
  benchmark::DoNotOptimize(errors);
}
void BM_C_GetPairNeighbourErrors16x16_DiagonalWhole(benchmark::State& s) {
  Run(s, 1024, [] { PairNeighboursC(0 << 2 | 3); });
}
void BM_SSE2_GetPairNeighbourErrors16x16_DiagonalWhole(benchmark::State& s) {
  Run(s, 1024, [] { PairNeighboursSSE2(0 << 2 | 3); });
}
void BM_C_GetPairNeighbourErrors16x16_WholeDiagonal(benchmark::State& s) {
  Run(s, 1024, [] { PairNeighboursC(3 << 2 | 0); });
}
void BM_SSE2_GetPairNeighbourErrors16x16_WholeDiagonal(benchmark::State& s) {
  Run(s, 1024, [] { PairNeighboursSSE2(3 << 2 | 0); });
}
BENCHMARK(BM_C_GetPairNeighbourErrors16x16_DiagonalWhole);
BENCHMARK(BM_SSE2_GetPairNeighbourErrors16x16_DiagonalWhole);
BENCHMARK(BM_C_GetPairNeighbourErrors16x16_WholeDiagonal);
BENCHMARK(BM_SSE2_GetPairNeighbourErrors16x16_WholeDiagonal);
// The AVX2 pair neighbours on the same cases.
void PairNeighboursAVX2(int entries) {
  int errors[4];
  AVX2_GetPairNeighbourErrors16x16(data().reference() + kStride + 1, data().reference() + 4 * kStride + 6, data().a,
                                   kStride, entries, kNoLimit, errors);
  benchmark::DoNotOptimize(errors);
}
AVX2_ENTRY(GetPairNeighbourErrors16x16_DiagonalWhole, 1024, PairNeighboursAVX2(0 << 2 | 3))
AVX2_ENTRY(GetPairNeighbourErrors16x16_WholeDiagonal, 1024, PairNeighboursAVX2(3 << 2 | 0))
// The macroblock walk's whole-sample error up to a limit: every row
// measured (no limit reached), and stopped after four rows (limit 0).
VALUE_PAIR(GetWholeError16x16, 256, C_GetWholeError16x16, SSE2_GetWholeError16x16,
           (data().reference(), data().a, kStride, 16, kNoLimit))
VALUE_PAIR(GetWholeError16x16_FourRows, 64, C_GetWholeError16x16, SSE2_GetWholeError16x16,
           (data().reference(), data().a, kStride, 16, 0))
// A whole-sample step of the macroblock walk (steps of two samples): four
// neighbours of random samples against a random target, whose errors are
// alike, so with no bias the limit the first one leaves stops the others
// only near their last rows; and each stopped after four rows (limit 0).
VALUE_PAIR(WholeSampleStep16x16, 1024, C_WholeSampleStep16x16, SSE2_WholeSampleStep16x16,
           (data().reference() + 4 * kStride + 8, data().a, kStride, 16, 2, kNoLimit, 0, 15u,
            &data().errors[0]))
VALUE_PAIR(WholeSampleStep16x16_FourRows, 256, C_WholeSampleStep16x16, SSE2_WholeSampleStep16x16,
           (data().reference() + 4 * kStride + 8, data().a, kStride, 16, 2, 0, 0, 15u, &data().errors[0]))
// A half-sample step of the macroblock walk from a whole centre
// (horizontal halves left and right, vertical ones above and below) and
// from an odd column (whole columns left and right, diagonal halves above
// and below), the same two ways.
VALUE_PAIR(HalfSampleStep16x16, 1024, C_HalfSampleStep16x16, SSE2_HalfSampleStep16x16,
           (data().reference() + 4 * kStride + 8, data().a, kStride, 16, 0, kNoLimit, 0, 15u, &data().errors[0]))
VALUE_PAIR(HalfSampleStep16x16_OddColumn, 1024, C_HalfSampleStep16x16, SSE2_HalfSampleStep16x16,
           (data().reference() + 4 * kStride + 8, data().a, kStride, 16, 1, kNoLimit, 0, 15u, &data().errors[0]))
VALUE_PAIR(HalfSampleStep16x16_FourRows, 256, C_HalfSampleStep16x16, SSE2_HalfSampleStep16x16,
           (data().reference() + 4 * kStride + 8, data().a, kStride, 16, 0, 0, 0, 15u, &data().errors[0]))
// The step after one was taken: three neighbours, the one it came from
// left out (here the right one).
VALUE_PAIR(HalfSampleStep16x16_ThreeOpen, 768, C_HalfSampleStep16x16, SSE2_HalfSampleStep16x16,
           (data().reference() + 4 * kStride + 8, data().a, kStride, 16, 0, kNoLimit, 0, 13u, &data().errors[0]))
// The AVX2 steps on the same cases.
AVX2_ENTRY(WholeSampleStep16x16, 1024,
           benchmark::DoNotOptimize(AVX2_WholeSampleStep16x16(data().reference() + 4 * kStride + 8, data().a, kStride,
                                                              16, 2, kNoLimit, 0, 15u, &data().errors[0])))
AVX2_ENTRY(WholeSampleStep16x16_FourRows, 256,
           benchmark::DoNotOptimize(AVX2_WholeSampleStep16x16(data().reference() + 4 * kStride + 8, data().a, kStride,
                                                              16, 2, 0, 0, 15u, &data().errors[0])))
AVX2_ENTRY(HalfSampleStep16x16, 1024,
           benchmark::DoNotOptimize(AVX2_HalfSampleStep16x16(data().reference() + 4 * kStride + 8, data().a, kStride,
                                                             16, 0, kNoLimit, 0, 15u, &data().errors[0])))
AVX2_ENTRY(HalfSampleStep16x16_OddColumn, 1024,
           benchmark::DoNotOptimize(AVX2_HalfSampleStep16x16(data().reference() + 4 * kStride + 8, data().a, kStride,
                                                             16, 1, kNoLimit, 0, 15u, &data().errors[0])))
AVX2_ENTRY(HalfSampleStep16x16_FourRows, 256,
           benchmark::DoNotOptimize(AVX2_HalfSampleStep16x16(data().reference() + 4 * kStride + 8, data().a, kStride,
                                                             16, 0, 0, 0, 15u, &data().errors[0])))
AVX2_ENTRY(HalfSampleStep16x16_ThreeOpen, 768,
           benchmark::DoNotOptimize(AVX2_HalfSampleStep16x16(data().reference() + 4 * kStride + 8, data().a, kStride,
                                                             16, 0, kNoLimit, 0, 13u, &data().errors[0])))
// The macroblock walk's half-sample errors up to a limit, the same two
// ways.
VALUE_PAIR(GetInter16x16_x_y_UpTo, 256, C_GetInter16x16_x_y_UpTo, SSE2_GetInter16x16_x_y_UpTo,
           (data().reference(), data().a, kStride, 16, kNoLimit))
VALUE_PAIR(GetInter16x16_y_UpTo, 256, C_GetInter16x16_y_UpTo, SSE2_GetInter16x16_y_UpTo,
           (data().reference(), data().a, kStride, 16, kNoLimit))
VALUE_PAIR(GetInter16x16_x_UpTo, 256, C_GetInter16x16_x_UpTo, SSE2_GetInter16x16_x_UpTo,
           (data().reference(), data().a, kStride, 16, kNoLimit))
VALUE_PAIR(GetInter16x16_x_y_UpTo_FourRows, 64, C_GetInter16x16_x_y_UpTo, SSE2_GetInter16x16_x_y_UpTo,
           (data().reference(), data().a, kStride, 16, 0))
// The split search's zero vector of a macroblock's four 8x8 blocks, read
// in place in the plane on both sides.
PAIR(GetQuarterErrors16x16, 256, C_GetQuarterErrors16x16, SSE2_GetQuarterErrors16x16,
     (data().reference(), data().reference() + 3 * kStride + 5, kStride, kStride, data().errors))
// The mean-adjusted zero vector of the macroblock search: both sums and
// every row measured, and stopped after four rows of the error (limit 0).
VALUE_PAIR(GetMeanAdjustedError16x16, 256, C_GetMeanAdjustedError16x16, SSE2_GetMeanAdjustedError16x16,
           (data().reference(), data().a, kStride, 16, kNoLimit))
VALUE_PAIR(GetMeanAdjustedError16x16_FourRows, 256, C_GetMeanAdjustedError16x16, SSE2_GetMeanAdjustedError16x16,
           (data().reference(), data().a, kStride, 16, 0))
// What the search did before: the reference block copied out, the target
// moved in place, then measured (SSE2 kernels throughout; the target is
// moved again on every pass, which changes nothing of the timing).
void BM_SSE2_CopyMoveThenCompareMeanAdjusted16x16(benchmark::State& s) {
  Run(s, 256, [] {
    SSE2_Get16x16Block(data().reference(), data().b, kStride);
    SSE2_GetDC_Ajusted16x16(data().c, data().b);
    benchmark::DoNotOptimize(SSE2_Copy16x16NA_E(data().reference(), data().c, kStride, 16));
  });
}
BENCHMARK(BM_SSE2_CopyMoveThenCompareMeanAdjusted16x16);

// What the searches did before reading the reference in place: predict
// into a buffer, then compare (SSE2 kernels throughout), for the same
// candidates as above.
void BM_SSE2_PredictThenCompare8x8_x_y(benchmark::State& s) {
  Run(s, 64, [] {
    SSE2_GetInter8x8_x_y(data().reference(), data().b, kStride, 8);
    benchmark::DoNotOptimize(C_Get8x8in8x8Error(data().b, data().a));
  });
}
void BM_SSE2_PredictThenComparePair16x16_Diagonals(benchmark::State& s) {
  Run(s, 256, [] {
    SSE2_GetInter16x16_x_y(data().reference(), data().b, kStride, 16);
    SSE2_GetInter16x16_x_y(data().reference() + 3 * kStride + 5, data().c, kStride, 16);
    benchmark::DoNotOptimize(SSE2_GetInterpolatedError(data().a, data().b, data().c));
  });
}
BENCHMARK(BM_SSE2_PredictThenCompare8x8_x_y);
BENCHMARK(BM_SSE2_PredictThenComparePair16x16_Diagonals);

PREDICT_PAIR(GetInter16x16_x_y, 16, 16)
PREDICT_PAIR(GetInter16x16_y, 16, 16)
PREDICT_PAIR(GetInter16x16_x, 16, 16)
PREDICT_PAIR(Copy16x16NA, 16, 16)
PREDICT_PAIR(GetInter16x8_x_y, 16, 8)
PREDICT_PAIR(GetInter16x8_y, 16, 8)
PREDICT_PAIR(GetInter16x8_x, 16, 8)
PREDICT_PAIR(Copy16x8NA, 16, 8)
PREDICT_PAIR(GetInter8x8_x_y, 8, 8)
PREDICT_PAIR(GetInter8x8_y, 8, 8)
PREDICT_PAIR(GetInter8x8_x, 8, 8)
PREDICT_PAIR(Copy8x8NA, 8, 8)
PREDICT_PAIR(GetInter8x4_x_y, 8, 4)
PREDICT_PAIR(GetInter8x4_y, 8, 4)
PREDICT_PAIR(GetInter8x4_x, 8, 4)
PREDICT_PAIR(Copy8x4NA, 8, 4)

PAIR(Get16x16Block, 256, C_Get16x16Block, SSE2_Get16x16Block, (data().aligned(), data().a, kStride))
PAIR(Get16x8Block, 128, C_Get16x8Block, SSE2_Get16x8Block, (data().aligned(), data().a, kStride))
// The SSE-only fetches (movups), on the same block as the SSE2 ones.
void BM_SSE_Get16x16Block(benchmark::State& s) {
  Run(s, 256, [] { FSSE_Get16x16Block(data().aligned(), data().a, kStride); });
}
void BM_SSE_Get16x8Block(benchmark::State& s) {
  Run(s, 128, [] { FSSE_Get16x8Block(data().aligned(), data().a, kStride); });
}
BENCHMARK(BM_SSE_Get16x16Block);
BENCHMARK(BM_SSE_Get16x8Block);
VALUE_PAIR(GetInterpolatedError, 256, C_GetInterpolatedError, SSE2_GetInterpolatedError, (data().a, data().b, data().c))
VALUE_PAIR(CheckBlockInterlaced, 256, C_CheckBlockInterlaced, SSE2_CheckBlockInterlaced, (data().a))
// Mean removal, its blocks fetched before the timed loop as for the errors.
template <typename Kernel>
void TimeMeanRemoval(benchmark::State& state, Kernel kernel) {
  uint8_t* const block = data().c;
  const uint8_t* const reference = data().b;
  Run(state, 256, [&] { kernel(block, reference); });
}
void BM_C_GetDC_Ajusted16x16(benchmark::State& s) { TimeMeanRemoval(s, C_GetDC_Ajusted16x16); }
void BM_SSE2_GetDC_Ajusted16x16(benchmark::State& s) { TimeMeanRemoval(s, SSE2_GetDC_Ajusted16x16); }
BENCHMARK(BM_C_GetDC_Ajusted16x16);
BENCHMARK(BM_SSE2_GetDC_Ajusted16x16);
VALUE_PAIR(Get8x8in8x8Error, 64, C_Get8x8in8x8Error, SSE2_Get8x8in8x8Error, (data().a, data().b))
PAIR(Copy64Short, 128, C_Copy64Short, SSE2_Copy64Short, (data().work, data().samples))
PAIR(Clear64Short, 128, C_Clear64Short, SSE2_Clear64Short, (data().work))
PAIR(InterlaceDiff, 256, C_InterlaceDiff, SSE2_InterlaceDiff, (data().work, data().samples, data().coefficients))
PAIR(ProgressiveDiff, 256, C_ProgressiveDiff, SSE2_ProgressiveDiff, (data().work, data().samples, data().coefficients))
namespace {
int progressiveEnergy, interlacedEnergy;
}
PAIR(FieldLineEnergies, 256, C_FieldLineEnergies, SSE2_FieldLineEnergies,
     (data().samples, data().coefficients, &progressiveEnergy, &interlacedEnergy))
PAIR(MakeProgressive, 256, C_MakeProgressive, SSE2_MakeProgressive, (data().work, data().work2))
PAIR(Get8x8toShort, 64, C_Get8x8toShort, SSE2_Get8x8toShort, (data().reference(), data().work, kStride))
PAIR(Get8x8Residual, 64, C_Get8x8Residual, SSE2_Get8x8Residual, (data().samples, data().reference(), data().work, kStride))
VALUE_PAIR(Get8x8toShortVariance, 64, C_Get8x8toShortVariance, SSE2_Get8x8toShortVariance,
           (data().reference(), data().work, kStride))
VALUE_PAIR(Get8x8ResidualMSE, 64, C_Get8x8ResidualMSE, SSE2_Get8x8ResidualMSE,
           (data().plane.data() + 17, data().reference(), data().work, kStride))
namespace {
int residualEnergy;
}
VALUE_PAIR(Get8x8ResidualVariance, 64, C_Get8x8ResidualVariance, SSE2_Get8x8ResidualVariance,
           (data().plane.data() + 17, data().reference(), data().work, kStride, &residualEnergy))
namespace {
alignas(16) int16_t pairResiduals[128];
int pairEnergies[2], pairActivities[2];
}
PAIR(Get16x8ResidualVariance, 128, C_Get16x8ResidualVariance, SSE2_Get16x8ResidualVariance,
     (data().plane.data() + 17, data().reference(), pairResiduals, kStride, pairEnergies, pairActivities))
namespace {
alignas(16) int16_t quadResiduals[2][128];
int quadEnergies[4], quadActivities[4];
}
// The 16x16 area the 16x8 pair above forms in two calls.
PAIR(Get16x16ResidualVariance, 256, C_Get16x16ResidualVariance, SSE2_Get16x16ResidualVariance,
     (data().plane.data() + 17, data().reference(), quadResiduals[0], quadResiduals[1], kStride, quadEnergies,
      quadActivities))
AVX2_ENTRY(Get16x16ResidualVariance, 256,
           AVX2_Get16x16ResidualVariance(data().plane.data() + 17, data().reference(), quadResiduals[0],
                                         quadResiduals[1], kStride, quadEnergies, quadActivities))
PAIR(Add8x8Residual, 64, C_Add8x8Residual, SSE2_Add8x8Residual, (data().out, data().samples, kStride))
PAIR(Block8x8Inter, 64, C_Block8x8Inter, SSE2_Block8x8Inter, (data().out, data().a, data().b, kStride))
PAIR(Get10x10Block, 100, C_Get10x10Block, SSE2_Get10x10Block, (data().c, data().reference(), kStride))
PAIR(Copy_pixels, 1440, C_Copy_pixels, SSE2_Copy_pixels, (data().out, data().plane.data(), 1440))
PAIR(FDCT, 128, C_IEEE_FDCT, SSE2_IEEE_fdct, (data().samples, data().work))
VALUE_PAIR(FDCT_bounded_within, 128, C_IEEE_FDCT_bounded, SSE2_IEEE_fdct_bounded,
           (data().small, data().work, data().widest))
VALUE_PAIR(FDCT_bounded_beyond, 128, C_IEEE_FDCT_bounded, SSE2_IEEE_fdct_bounded,
           (data().samples, data().work, data().unmet))
VALUE_PAIR(FDCT_bounded_outputs, 128, C_IEEE_FDCT_bounded, SSE2_IEEE_fdct_bounded,
           (data().small, data().work, data().byOutputs))
PAIR(IDCT, 128, C_IEEE_IDCT, SSE2_IEEE_idct, (data().coefficients, data().work))
PAIR(IDCT_short, 128, C_IEEE_IDCT_short, SSE2_IEEE_idct_short, (data().coefficients, data().work))
PAIR(IDCT_NoAntiGibbs, 128, C_IEEE_IDCT_NoAntiGibbs, SSE2_IEEE_IDCT_NoAntiGibbs, (data().coefficients, data().work))
PAIR(IDCT_residual, 128, C_IEEE_IDCT, SSE2_IEEE_idct, (data().residualCoefficients, data().work))
PAIR(IDCT_NoAntiGibbs_residual, 128, C_IEEE_IDCT_NoAntiGibbs, SSE2_IEEE_IDCT_NoAntiGibbs,
     (data().residualCoefficients, data().work))
AVX2_ENTRY(IDCT, 128, AVX2_IEEE_idct(data().coefficients, data().work))
AVX2_ENTRY(IDCT_short, 128, AVX2_IEEE_idct_short(data().coefficients, data().work))
AVX2_ENTRY(IDCT_NoAntiGibbs, 128, AVX2_IEEE_IDCT_NoAntiGibbs(data().coefficients, data().work))
AVX2_ENTRY(IDCT_residual, 128, AVX2_IEEE_idct(data().residualCoefficients, data().work))
AVX2_ENTRY(IDCT_NoAntiGibbs_residual, 128, AVX2_IEEE_IDCT_NoAntiGibbs(data().residualCoefficients, data().work))
PAIR(SHORT2BYTE, 128, C_SHORT2BYTE, SSE2_SHORT2BYTE, (data().samples, data().out, kStride))
VALUE_PAIR(QuantData, 128, C_QuantData, SSE2_AMD_QuantData,
           (data().coefficients, data().work, LQM[6], LDQM[6], kLumaQuantFamily.deadZone[6],
            kLumaQuantFamily.deadSpan[6]))
// The dequantiser's AC rule on a whole block, and on the five rows a count
// of 20 reaches (the coded blocks of a predicted frame hold about that).
PAIR(DequantizeLevels, 128, C_DequantizeLevels, SSE2_DequantizeLevels,
     (data().residualCoefficients, IQM[6], ZigZag, 64, 8, data().work))
PAIR(DequantizeLevels_Count20, 128, C_DequantizeLevels, SSE2_DequantizeLevels,
     (data().residualCoefficients, IQM[6], ZigZag, 20, 5, data().work))
PAIR(ApplyZeroMap, 128, C_ApplyZeroMap, SSE2_ApplyZeroMap, (data().samples, reinterpret_cast<uint16_t*>(data().work)))
PAIR(FilterHVS_dct2, 128, C_FilterHVS_dct2, SSE2_FilterHVS_dct2, (&data().instance, data().work))
VALUE_PAIR(GetMSE64, 128, C_GetMSE64, SSE2_GetMSE64, (data().samples))
VALUE_PAIR(GetVariance, 128, C_GetVariance, SSE2_GetVariance, (data().samples))

// ---------------------------------------------------------------------------
// Anchors.
// ---------------------------------------------------------------------------

// The practical limit of a 16x16 error: one unaligned load and one psadbw
// per row, nothing else.
int PlainSad16x16(const uint8_t* ref, const uint8_t* target, int stride) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ref + r * stride));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(target + 16 * r))));
  }
  return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

// A plain horizontal half-sample error: pavgb of the two neighbours, then
// psadbw, per row.
int PlainHalfSampleSad16x16(const uint8_t* ref, const uint8_t* target, int stride) {
  __m128i sum = _mm_setzero_si128();
  for (int r = 0; r < 16; ++r) {
    const uint8_t* p = ref + r * stride;
    const __m128i x = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(target + 16 * r))));
  }
  return _mm_cvtsi128_si32(sum) + _mm_cvtsi128_si32(_mm_srli_si128(sum, 8));
}

void BM_Anchor_PlainSad16x16(benchmark::State& s) {
  Run(s, 256, [] { benchmark::DoNotOptimize(PlainSad16x16(data().reference(), data().a, kStride)); });
}
void BM_Anchor_PlainHalfSampleSad16x16(benchmark::State& s) {
  Run(s, 256, [] { benchmark::DoNotOptimize(PlainHalfSampleSad16x16(data().reference(), data().a, kStride)); });
}
BENCHMARK(BM_Anchor_PlainSad16x16);
BENCHMARK(BM_Anchor_PlainHalfSampleSad16x16);

AVDCT* FfmpegDct(const char* option, const char* algorithm) {
  AVDCT* dct = avcodec_dct_alloc();
  if (dct == nullptr || av_opt_set(dct, option, algorithm, 0) < 0 || av_opt_set_int(dct, "bits_per_sample", 8, 0) < 0 ||
      avcodec_dct_init(dct) < 0) {
    return nullptr;
  }
  return dct;
}

// FFmpeg's SIMD inverse of the same (AP-922) arithmetic, in place; our
// kernel copies and transforms, so the anchor copies too.
void BM_Anchor_FfmpegXvidIdct(benchmark::State& s) {
  static AVDCT* xvid = FfmpegDct("idct", "xvid");
  if (xvid == nullptr) {
    s.SkipWithError("no xvid idct");
    return;
  }
  Run(s, 128, [] {
    std::memcpy(data().work, data().coefficients, 128);
    xvid->idct(data().work);
  });
}
// FFmpeg's simple inverse (its default choice), the same way.
void BM_Anchor_FfmpegSimpleIdct(benchmark::State& s) {
  static AVDCT* simple = FfmpegDct("idct", "simpleauto");
  if (simple == nullptr) {
    s.SkipWithError("no simple idct");
    return;
  }
  Run(s, 128, [] {
    std::memcpy(data().work, data().coefficients, 128);
    simple->idct(data().work);
  });
}
void BM_Anchor_FfmpegMmxFdct(benchmark::State& s) {
  static AVDCT* mmx = FfmpegDct("dct", "mmx");
  if (mmx == nullptr) {
    s.SkipWithError("no mmx fdct");
    return;
  }
  Run(s, 128, [] {
    std::memcpy(data().work, data().samples, 128);
    mmx->fdct(data().work);
  });
}
BENCHMARK(BM_Anchor_FfmpegXvidIdct);
BENCHMARK(BM_Anchor_FfmpegSimpleIdct);
BENCHMARK(BM_Anchor_FfmpegMmxFdct);

}  // namespace
