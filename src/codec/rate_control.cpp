/*
 * Picks the next frame's quantiser index by feedback: the last same-kind frame's size is compared
 * with a byte target, then the result is corrected by the recent rate, the buffer's fill and the
 * running average quantiser. Both entry points lead to Choose, which gathers an Inputs snapshot,
 * sets the target, takes the intra or predicted path and applies shared limits. A higher index
 * means fewer bytes, so a positive step is subtracted. Finish stores the index that the next call
 * starts from, so calls must follow coding order, with budget, sizes and counts brought up to date
 * between them.
 */
#include "codec/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr int kStepLimit = 14;          // the largest step from the last frame of a kind
constexpr int kHoldAroundLast = 40;     // a repeated kind stays this close to its last quantiser
constexpr int kFirstIQuantCap = 40;     // the first I frame's guess is at most this
constexpr int kDropRuleCap = 299;
constexpr int kUnknownQuant = -1;       // lastQuantI before any frame

// The state a choice reads, computed once.
struct Inputs {
  bool intra;     // I frame (else the predicted kind: P, or R for refresh)
  int predicted;  // the predicted kind's frame type
  int b;          // bitrate, kbit/s
  CodecRateUnits units;
  int recentRate;   // R: kbit/s of the last four frames
  int overRate;     // O = floor(0.85 R + 0.5)
  // At most 5; a buffer of zero seconds gives -1, so code using it must accept a negative count.
  int bufferFrames; // F
  int ceiling;
};

// Floor rather than a cast, because some arguments are negative: -0.5 must give -1, not 0.
int RoundDown(double v) { return static_cast<int>(std::floor(v)); }

int QuantAverage(const _CodecInstanceStruct* inst) {
  // A run of skip frames counts frames but no quantisers.
  if (inst->frameCount == 0 || inst->quantSumCount <= 0) return 0;
  return static_cast<int>(inst->quantSum / inst->quantSumCount);
}

// Step from the last frame of the same kind: the rounded square root of the
// byte miss in hundreds, signed, at most 14 either way; never upwards while
// the recent rate is above the target.
int StepFrom(const Inputs& in, int target, int lastBytes) {
  const int64_t miss = static_cast<int64_t>(target) - lastBytes;
  // The division by 100 is in integers: target 5000 after a frame of 3000 bytes gives sqrt(20) =
  // 4.47, so a step of 4, while a miss under 100 bytes gives 0.
  int step = RoundDown(std::sqrt(static_cast<double>(std::llabs(miss) / 100)) + 0.5);
  if (miss < 0) step = -step;
  step = std::clamp(step, -kStepLimit, kStepLimit);
  if (in.overRate > in.b && step > 0) step = 0;
  return step;
}

int FrameTarget(_CodecInstanceStruct* inst, const Inputs& in) {
  const int M = in.units.bufferBytes;
  int64_t target;
  if (in.overRate > in.b) {
    target = 128LL * (in.overRate - in.b);
  } else {
    const float fps = CodecRateFps(inst);
    const int bufferedFrames = RoundDown(fps * inst->bufferSizeSeconds + 0.5);
    target = (static_cast<int64_t>(inst->budget) - M / 4) / (bufferedFrames + 1);
    target = std::min<int64_t>(target, in.units.frameShare);
    if (in.intra) target *= 4;
    if (M != 0) target = std::min<int64_t>(target, M / 4);
  }
  // frameBitBudget holds eight times the target.
  target = std::clamp<int64_t>(target, 1, std::numeric_limits<int32_t>::max() / 8);
  inst->frameBitBudget = static_cast<int>(8 * target);
  return static_cast<int>(target);
}

int ChooseIntra(_CodecInstanceStruct* inst, const Inputs& in, int target, int A) {
  int q = std::min(inst->quant, inst->qualityMinI);
  if (inst->lastBytesI != 0) {
    int step = StepFrom(in, target, inst->lastBytesI);
    int Q = inst->lastQuantI;
    if (inst->lastBytesI / 128 < in.overRate - in.b) {
      step = std::min(step, 0);
      if (Q > A) {
        Q = A;
        inst->lastQuantI = A;
      }
    }
    q = Q - step;
    const int half = Q / 2;
    if (inst->overflowQuantI != 0) {
      q = std::max(q, half);
    } else if (q > half && inst->budget > inst->lastBytesI) {
      q = half;
    }
  } else {
    // First I frame: a guess from the picture size and the bitrate, in
    // double precision (N squared overflows 32 bits, and 3000 / b must not
    // truncate to 0 above 3000 kbit/s).
    const double N = static_cast<double>(inst->width) * inst->height;
    // A 352x288 picture at 300 kbit/s gives 33.6, so 34; at 200 kbit/s it gives 50.4 and the cap
    // of 40 applies. The cap is taken before the cast, so a huge guess cannot overflow the int.
    const double guess = N * N * (3000.0 / in.b) * 7.0 / 7136870400.0 / 3.0;
    q = static_cast<int>(std::min<double>(kFirstIQuantCap, std::floor(guess + 0.5)));
  }
  return std::min(q, inst->qualityMinI);
}

int ChoosePredicted(_CodecInstanceStruct* inst, const Inputs& in, int target, int A, int lastRate) {
  const int b = in.b;
  const int O = in.overRate;
  const int M = in.units.bufferBytes;
  const bool lastWasPredicted = inst->lastFrameType == in.predicted;
  int step = StepFrom(in, target, inst->lastBytesP);
  // A step that would hold or raise the index is reconsidered: a small last frame turns it into a
  // decrease of 2 or 1, and otherwise a raise survives only if the recent rate has reached the
  // bitrate.
  if (inst->bufferSizeSeconds != 0 && step <= 0) {
    if (inst->budget > 0 && lastRate < b / 2) {
      step = 2;
    } else if ((inst->budget > 0 && lastRate < 2 * b / 3) || (inst->budget > M / 4 && O < b)) {
      step = 1;
    } else if (!(step < 0 && O >= b)) {
      step = 0;
    }
  }
  // At fine quantisers a whole-run average above the bitrate damps the step: 5 becomes 3 and -4
  // becomes -1, as the division truncates towards zero.
  if (inst->lastQuantP - step <= 10 && inst->frameCount > 0) {
    const int averageRate = RoundDown(CodecRateFps(inst) * inst->totalBits / inst->frameCount / 1024 + 0.5);
    if (averageRate > b) step = (step + 1) / 2;
  }
  int q = inst->lastQuantP - step;
  const int Q = inst->lastQuantP;
  if (inst->budget > 0 && lastRate < 2 * b / 3 && q > A && lastWasPredicted) q = A;
  if (inst->budget > M / 4 && lastRate < b && q > A && lastWasPredicted) q = (A + q) / 2;
  if (lastRate < b / 2 && q > A && lastWasPredicted) q = (A + q) / 2;
  // With credit in the buffer q ends no higher than A. Without it, a predicted frame following one
  // under half the bitrate moves halfway: A 20 and q 30 give 25.
  if (inst->budget > 0 && q > A) q = A;
  if (inst->budget > M / 2 && O < 9 * b / 10 && q >= Q) {
    q = Q - 1;
  } else if (q <= 9 && O > 8 * b / 10 && inst->budget < 0.95 * M) {
    q = 10;
  }
  // An average of 0 forces q to 0 here; SettlePredicted then blends it with the last index.
  q = std::min(q, 2 * A / 3);
  return std::min(q, inst->qualityMinP);
}

// Later corrections of a predicted frame with history.
int SettlePredicted(const _CodecInstanceStruct* inst, const Inputs& in, int q, int A) {
  const int b = in.b;
  const int O = in.overRate;
  const int M = in.units.bufferBytes;
  const int lastQuantP = inst->lastQuantP;
  const int budget = inst->budget;
  // Two thirds of the weight stays on the last index to damp swings: last 30 and q 18 give 26.
  q = (q + 2 * lastQuantP) / 3;
  if (budget < inst->lastBytesI / 2 && budget < M / 2) q = std::max(q, (2 * inst->qualityMinP / 3 + A) / 2);
  if (O < b) {
    const bool roomy = budget > M - inst->lastBytesI;
    if (q > A / 2 && roomy) q = A / 2;
    if (q > A / 3 && roomy) q = A / 3;
  }
  // Floors for a draining buffer, each applied only if the ceiling admits it. The test for 20 sees
  // the q already raised to 15, so a ceiling of 17 leaves 15.
  if (budget < std::max(inst->lastBytesI, 4 * inst->lastBytesP)) {
    const bool to15 = in.ceiling >= 15 && q <= 14 && budget < 0.3 * M;
    if (to15) q = 15;
    const bool to20 = in.ceiling >= 20 && q <= 19 && budget < M / 5;
    if (to20) q = 20;
    if (!to15 && !to20 && in.ceiling >= 4 && budget < M / 2 && q <= 3) q = 4;
  }
  if (lastQuantP > 5 && budget >= M / 2) {
    if (O < 11 * b / 10 && q >= lastQuantP) q -= 2;
    // These limits let q follow a large rate error despite the blend above: from a last index of
    // 30, a low rate caps q at 22 and a high one lifts it to at least 40.
    if (O <= 5 * b / 8 && q >= 3 * lastQuantP / 4) q = 3 * lastQuantP / 4;
    if (O >= 8 * b / 5 && q <= 4 * lastQuantP / 3) q = 4 * lastQuantP / 3;
  }
  return q;
}

int DropRules(const _CodecInstanceStruct* inst, const Inputs& in, int q, int A) {
  const int b = in.b;
  const int O = in.overRate;
  const int M = in.units.bufferBytes;
  const int budget = inst->budget;
  if (!in.intra && in.predicted == kFrameRefresh && inst->bufferSizeSeconds < 0.5f) {
    if (O > b / 4) q = std::max(q, 5);
    if (O > b / 2) q = std::max(q, 12);
    if (O > 2 * b / 3) q = std::max(q, 30);
  }
  const bool low = budget < 3 * M / 10;
  const bool starved = budget < in.bufferFrames * in.units.frameShare;
  if (starved) q = std::max(q, 3 * A + 15);
  if ((starved || low) && inst->searchEffort <= 0) q = std::min(std::max(q, 2 * A + 12), kDropRuleCap);
  // The floors grow as the budget shrinks, so the last one that applies wins: for A 20 they are
  // 23, 25, 31 and 42. They may pass the ceiling, which Choose applies again afterwards.
  if (b < 3 * O / 2) {
    if (budget < M / 2) q = std::max(q, (11 * A + 11) / 10);
    if (budget < 2 * M / 5 || low) q = std::max(q, (6 * A + 6) / 5);
    if (budget < M / 5) q = std::max(q, (3 * A + 3) / 2);
    if (budget < M / 10) q = std::max(q, 2 * A + 2);
  }
  return q;
}

int Finish(_CodecInstanceStruct* inst, bool intra, int q) {
  q = std::max(q, 0);
  if (intra) {
    inst->lastQuantI = q;
  } else {
    inst->lastQuantP = q;
  }
  inst->quant = q;
  return q;
}

int Choose(_CodecInstanceStruct* inst, int predicted) {
  const bool intra = inst->frameType == kFrameI;
  int q = inst->quant;
  // Keeps the index already in quant but still records it as the last of its kind; frameBitBudget
  // and quantAverage stay untouched.
  if (inst->multiPass >= 2) return Finish(inst, intra, q);

  int A = QuantAverage(inst);
  inst->quantAverage = A;
  if (inst->bitrate <= 0) {
    inst->frameBitBudget = kUnlimitedFrameBitBudget;
    if (inst->lastQuantI == kUnknownQuant) {
      inst->lastQuantI = q / 4;
      inst->lastQuantP = q;
    }
    return Finish(inst, intra, intra ? inst->lastQuantI : inst->lastQuantP);
  }

  Inputs in;
  in.intra = intra;
  in.predicted = predicted;
  in.b = inst->bitrate;
  in.units = CodecGetRateUnits(inst);
  // Summed in 64 bits so that four large frame sizes cannot overflow.
  const int64_t historyBytes = static_cast<int64_t>(inst->sizeHistory[0]) + inst->sizeHistory[1] +
                               inst->sizeHistory[2] + inst->sizeHistory[3];
  in.recentRate = CodecFrameRate(inst, static_cast<double>(historyBytes / 4));
  // The discount tolerates some overshoot: at 1000 kbit/s, O passes the bitrate only once R
  // reaches 1178.
  in.overRate = RoundDown(0.85 * in.recentRate + 0.5);
  in.bufferFrames = std::min(5, RoundDown(CodecRateFps(inst) * inst->bufferSizeSeconds - 1.5 + 0.5));
  in.ceiling = intra ? inst->qualityMinI : inst->qualityMinP;

  const int target = FrameTarget(inst, in);
  const bool predictedHistory = !intra && inst->lastBytesP != 0;
  if (intra) {
    q = ChooseIntra(inst, in, target, A);
  } else if (predictedHistory) {
    q = ChoosePredicted(inst, in, target, A, CodecFrameRate(inst, inst->lastBytesP));
  } else {
    const float lastIRate = static_cast<float>(CodecFrameRate(inst, inst->lastBytesI));
    q = RoundDown(inst->lastQuantI * (lastIRate / static_cast<float>(in.b)) * 0.5f + 0.5f);
  }

  q = std::max(q, 0);
  if (intra && inst->lastQuantP >= 2) q = std::min(q, (inst->lastQuantP + inst->lastQuantI) / 2);
  if (predictedHistory) q = SettlePredicted(inst, in, q, A);
  if (!intra && in.overRate >= 11 * in.b / 10 && q <= inst->lastQuantP) q += 2;
  if (inst->maxIFrameDistance <= 5) q = (q + A) >> 1;
  if (inst->lastFrameType == inst->frameType) {
    const int last = intra ? inst->lastQuantI : inst->lastQuantP;
    q = std::clamp(q, last - kHoldAroundLast, last + kHoldAroundLast);
  }
  q = std::min(q, in.ceiling);
  // Applied after the ceiling and so able to exceed it; the second ceiling below has the last
  // word.
  q = std::max(q, 2 * inst->minQuant);
  if (inst->budget < in.units.frameShare) {
    // The raised average is also passed to DropRules, whose floors grow with it.
    if (A <= 14) {
      A = 15;
      inst->quantAverage = A;
    }
    q = std::max(q, A);
  }
  if (inst->enableDropRules != 0) q = DropRules(inst, in, q, A);
  q = std::min(q, in.ceiling);
  return Finish(inst, intra, q);
}

}  // namespace

float CodecRateFps(const _CodecInstanceStruct* instance) { return instance->fps >= 1.0f ? instance->fps : 1.0f; }

CodecRateUnits CodecGetRateUnits(const _CodecInstanceStruct* instance) {
  CodecRateUnits units;
  units.byteRate = 128.0f * static_cast<float>(instance->bitrate);
  // The inverse of CodecFrameRate: 1000 kbit/s at 25 fps gives 5120 bytes, and a 5120-byte frame
  // rates as 1000 kbit/s.
  units.frameShare = RoundDown(units.byteRate / CodecRateFps(instance) + 0.5f);
  units.bufferBytes = static_cast<int>(units.byteRate * instance->bufferSizeSeconds);
  return units;
}

int CodecFrameRate(const _CodecInstanceStruct* instance, double bytes) {
  return RoundDown(8.0 * bytes * CodecRateFps(instance) / 1024.0 + 0.5);
}

int CodecSetQuality(_CodecInstanceStruct* instance) {
  if (instance->frameType == kFrameRefresh) return CodecSetQuality___R_FRAME(instance);
  return Choose(instance, kFrameP);
}

int CodecSetQuality___R_FRAME(_CodecInstanceStruct* instance) { return Choose(instance, kFrameRefresh); }
