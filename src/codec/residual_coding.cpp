#include "codec/residual_coding.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/dct_reconstruction.h"
#include "codec/perceptual.h"
#include "codec/rate_control.h"
#include "codec/residual_analysis.h"
#include "codec/residual_loop.h"
#include "codec/zunl4_plane_coder.h"
#include "motion/edge_filter_kernels.h"

namespace {

constexpr uint32_t kPrefilterFlag = 0x80;
constexpr int kPrefilterMinQuant = 4;
constexpr int kLargeOverflow = 700000;
constexpr int kMaxFrameBytesEver = 629999;
constexpr int kRetryDoneQuant = 256;  // above this only the last two attempts remain
constexpr int kRefreshSettleBytes = 10;

// Pre-filtered copies of the three planes, for the length of one call.
struct Prefiltered {
  _CodecInstanceStruct* instance = nullptr;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  ~Prefiltered() {
    for (uint8_t* p : planes) {
      if (p != nullptr) CodecFree(instance->arena, p);
    }
  }
};

// Runs the noise pre-filter into arena planes; false when the arena is out.
bool Prefilter(_CodecInstanceStruct* inst, const uint8_t* const sources[3], Prefiltered* out) {
  out->instance = inst;
  int q = std::max(inst->lastQuantI, 0);
  if (inst->lastQuantP > 0) {
    q = inst->lastQuantP < inst->lastQuantI ? inst->lastQuantP
                                             : inst->lastQuantI + (inst->lastQuantP - inst->lastQuantI + 1) / 2;
  }
  const int strength = std::clamp(
      static_cast<int>(std::sqrt((inst->quant + 1) * static_cast<double>(std::max(q, 0)) * 75.0 + 1.0) / 3.0), 2,
      300);
  for (int p = 0; p < 3; ++p) {
    const CodecPlaneSize size = CodecPlaneGeometry(inst, p);
    auto* plane = static_cast<uint8_t*>(CodecFrameAlloc(inst, size.width * size.height));
    if (plane == nullptr) return false;
    out->planes[p] = plane;
    // The filter writes every sample (a plain copy when the instance has
    // no pre-filter state).
    FilterODCT(sources[p], plane, size.height, size.width, p == 0 ? strength : strength / 2 + 2, p == 0 ? 0 : 1,
               inst->prefilter);
  }
  return true;
}

// Block-row bounds of the analysis stripes for `rows` block rows.
std::vector<int> StripeBounds(int cpus, int rows) {
  const int L = rows;
  if (cpus == 0) return {0, L};
  if (cpus <= 3) return {0, 2 * (L / 4), L};
  if (cpus <= 7) return {0, 2 * ((3 * L) / 32), 2 * (L / 4), 2 * ((13 * L) / 32), L};
  return {0, 2 * (L / 16), 2 * (L / 8), 2 * ((6 * L) / 32), 2 * (L / 4), 2 * ((10 * L) / 32),
          2 * ((12 * L) / 32), 2 * ((14 * L) / 32), L};
}

int RoundHalf(double x) { return static_cast<int>(std::floor(x + 0.5)); }

bool SceneChanged(const _CodecInstanceStruct* inst, int previousMean, int IY, int IU, int IV, int NY, int NC) {
  const double P = previousMean;
  const double A = inst->meanActivity;
  const int change = RoundHalf(std::fabs(P - A) * 200.0 / (P + A + 1.0));
  const double lumaExact = IY * 100.0 / NY;
  const double chromaExact = IU * 100.0 / NC;
  const int luma = RoundHalf(lumaExact);
  const int chroma = RoundHalf(chromaExact);
  const int mixed = RoundHalf(lumaExact + 2.0 * chromaExact);
  return IU > NC / 2 || change > 50 || IV > NC / 2 || (change > 10 && luma + change + 2 * chroma > 65) ||
         (change > 30 && luma >= 6 && mixed > 7) || (change >= 4 && luma >= 14 && mixed > 19);
}

// The limits no frame may pass, whatever the rate: the largest frame, and
// what the packetiser can cut into the packets of one frame.
bool BreaksHardLimits(const _CodecInstanceStruct* inst, int F) {
  return F > kMaxFrameBytesEver || (inst->packetSize != 0 && F >= 200 * inst->packetSize - 5600);
}

}  // namespace

int ResidualIsOverflow(const _CodecInstanceStruct* inst, int F) {
  const float R = static_cast<float>(inst->bitrate) * 128.0f;
  const int Bf = static_cast<int>(std::floor(inst->bufferSizeSeconds * R + 0.5f));
  int pf = static_cast<int>(std::floor(R / CodecRateFps(inst) + 0.5f));
  if (inst->skipCount > 1) pf *= 2;
  if (inst->skipCount > 4) pf *= 2;
  pf = std::min(pf, Bf);
  const bool intra = inst->frameType == kFrameI;
  if (BreaksHardLimits(inst, F)) return 1;
  if (F >= inst->budget) return 1;
  if (intra ? F >= Bf * 3 / 4 : F >= Bf * 2 / 3) return 1;
  if (inst->multiPass < 2 && inst->bitrate != 0 && F > 15 && inst->enableSkipFrames != 0) {
    const int64_t amax = inst->maxIFrameDistance < 6 ? pf * 11 / 10 : (intra ? pf * 6LL : pf * 7LL / 2);
    if (F > amax) return 1;
    const int64_t history = static_cast<int64_t>(inst->sizeHistory[0]) + inst->sizeHistory[1] +
                            inst->sizeHistory[2] + inst->sizeHistory[3];
    const int64_t mean = inst->frameCount == 0 ? F / 3 : (history + 3LL * F) / 7;
    if (amax * 25 / 10 < mean) return 1;
  }
  return 0;
}

int CodeResidual(_CodecInstanceStruct* inst, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                 const uint8_t* predY, const uint8_t* predU, const uint8_t* predV, uint8_t* output,
                 int budgetBytes) {
  if (inst->pseudoVectorMode != 0) {
    // The ZUNL4 road computes its own budget: one frame's share of the
    // bitrate less what the frame already holds.
    const int used = static_cast<int>(output - inst->outBuffer);
    const int budget = static_cast<int>(static_cast<float>(inst->bitrate) * 1000.0f / inst->fps * 0.125f -
                                        static_cast<float>(used));
    return CodeResidual_ZUNL4(inst, srcY, srcU, srcV, const_cast<uint8_t*>(predY), const_cast<uint8_t*>(predU),
                              const_cast<uint8_t*>(predV), output, budget);
  }
  const int previousMean = inst->meanActivity;
  inst->overflowState = 0;
  FilterHVS_dct2_Preset(inst);
  GarbidgeCollector(inst->arena);

  const uint8_t* sources[3] = {srcY, srcU, srcV};
  const uint8_t* predictions[3] = {predY, predU, predV};
  const uint8_t* coded[3] = {srcY, srcU, srcV};
  Prefiltered prefiltered;
  if ((inst->filterFlags & kPrefilterFlag) != 0 && inst->quant >= kPrefilterMinQuant) {
    if (!Prefilter(inst, sources, &prefiltered)) return kCodecOverflow;
    for (int p = 0; p < 3; ++p) coded[p] = prefiltered.planes[p];
  }

  // Analysis pass, stripe by stripe (one stripe unless the frame is cut for
  // several processors); only luma activities are summed.
  inst->meanActivity = 0;
  const int lumaRows = inst->height / 8;
  const int chromaRows = CodecPlaneGeometry(inst, 1).height / 8;
  const std::vector<int> lumaBounds = StripeBounds(inst->multipleCPU, lumaRows);
  const std::vector<int> chromaBounds = StripeBounds(inst->multipleCPU, chromaRows);
  int intraBlocks[3] = {0, 0, 0};
  int64_t activity = 0;
  for (size_t s = 0; s + 1 < lumaBounds.size(); ++s) {
    int64_t stripeActivity = 0;
    for (int p = 0; p < 3; ++p) {
      DCTAnalysisJob job{inst, sources[p], predictions[p], coded[p], p};
      const std::vector<int>& bounds = p == 0 ? lumaBounds : chromaBounds;
      intraBlocks[p] += DCTResidual(&job, bounds[s], bounds[s + 1], &stripeActivity);
    }
    activity += stripeActivity;
  }
  const bool predicted = predY != nullptr;
  const int NY = inst->width * inst->height / 64;
  const int NC = CodecPlaneBlocks(inst, 1);
  if (predicted && inst->recycleIntraBlock == 0 && inst->lastFrameType != kFrameI && intraBlocks[0] > NY / 2) {
    return kResidualWantsIntra;
  }
  inst->meanActivity = static_cast<int>(activity / NY);
  // The first frame's quantiser, on its first pass only: a re-code after
  // the size rule raised the quantiser to the ceiling must keep it, or a
  // frame too hard for the start quantiser is coded the same way for ever.
  if (inst->frameCount == 0 && inst->multiPass <= 1 && inst->codingPass == 0) {
    inst->quant = std::min(inst->qualityMinI, 2 * ((inst->quant * inst->meanActivity) / 600));
  }
  if (predicted && inst->enableIntraFrame != 0 && inst->recycleIntraBlock == 0 &&
      SceneChanged(inst, previousMean, intraBlocks[0], intraBlocks[1], intraBlocks[2], NY, NC)) {
    return kResidualWantsIntra;
  }

  CodecSaveAC(inst);
  const int used = static_cast<int>(output - inst->outBuffer);
  // Ten seconds of bytes at the bitrate, cut by sixteenths until it fits.
  int estimate = inst->bitrate * 1280;
  inst->dctByteBudget = estimate;
  if (inst->bitrate != 0) {
    while (estimate > 0 && ResidualIsOverflow(inst, used + estimate)) {
      estimate = static_cast<int>((static_cast<int64_t>(estimate) * 15) >> 4);
      inst->dctByteBudget = estimate;
    }
  }

  const bool intra = inst->frameType == kFrameI;
  const int blocks = NY + 2 * NC;
  int attempt = 0;
  int previousEnd = -1;
  int bytes = 0;
  bool large = false;
  for (;;) {
    GarbidgeCollector(inst->arena);
    bytes = DCTCompressLoop(inst, blocks, budgetBytes, output, attempt);
    const int end = used + bytes;
    if (inst->recycleIntraBlock != 0 && previousEnd >= 0 && std::abs(end - previousEnd) < kRefreshSettleBytes) {
      // A coarser quantiser no longer shrinks the refresh frame: it goes out
      // as it is, unless it is too large to be sent at all. Such a frame is
      // an overflow here, so that the compress loop makes it a skip before
      // it becomes the reference the decoder would never get.
      return BreaksHardLimits(inst, end) ? kCodecRateOverflow : bytes;
    }
    previousEnd = end;
    if (!ResidualIsOverflow(inst, end)) {
      if (inst->overflowState == 0) (intra ? inst->overflowQuantI : inst->overflowQuantP) = 0;
      return bytes;
    }

    // Coarser: to the average quantiser first, then in steps.
    const int qmin = intra ? (inst->quantAverage - 2) / 3 : inst->quantAverage - 2;
    const int qref = std::clamp(intra ? inst->qualityMinI : inst->qualityMinP, 0, kMaxQuantIndex);
    GarbidgeCollector(inst->arena);
    large = end >= kLargeOverflow;
    if (large) {
      inst->lastQuantP = std::max(inst->lastQuantP, 30);
      inst->quant += 4;
    }
    if (intra && inst->quant >= inst->qualityMinI) {
      inst->quant += 10;
    } else if (inst->quant < qmin) {
      inst->quant = qmin;
    } else {
      inst->quant += 8;
    }
    inst->quant = std::max(inst->quant, 0);
    attempt = std::max(attempt, 1);

    bool retry = false;
    if (inst->quant < qref) {
      retry = true;
    } else if (inst->quant <= kRetryDoneQuant) {
      int m = inst->frameCount == 0 ? 1 : 3;
      if (large && inst->enableDropRules == 0) m = 1;
      if (inst->skipCount > static_cast<int>(CodecRateFps(inst) * 0.5f)) {
        attempt = 1;
        retry = true;
      } else if (m < 3) {
        attempt = m;
        retry = true;
      }
    } else if (attempt <= 1) {
      attempt = 2;
      retry = true;
    } else if (attempt == 2) {
      if (inst->scaledMacroblocks == 0) {
        // Last attempt: the DC of every block alone.
        for (int b = 0; b < blocks; ++b) std::fill_n(inst->dctCoeffs + 64 * static_cast<std::ptrdiff_t>(b) + 1, 63, 0);
      }
      inst->quant = kMaxQuantIndex;
      attempt = 3;
      retry = true;
    }
    // The quantiser stays at this attempt's value when the coder gives up,
    // above the index range when the ladder passed its top: the compress
    // loop's size rule drops a frame that gave up above the ceiling and
    // codes a P frame at the ceiling again as an I frame.
    if (!retry) break;
    inst->overflowState = inst->frameType;
    (intra ? inst->overflowQuantI : inst->overflowQuantP) = inst->quant;
    CodecRestoreAC(inst);
  }
  if (inst->frameType == kFrameP && inst->skipCount > static_cast<int>(CodecRateFps(inst) * 0.5f) + 1) {
    return kResidualWantsIntra;
  }
  return large || inst->enableDropRules != 0 ? kCodecRateOverflow : bytes;
}
