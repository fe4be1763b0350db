// The order of a predicted frame's motion search: the macroblock search
// first, then, by the share of the bitrate that a trial motion section
// takes, the 8x8 split (cheap sections) or the region search and the merge
// passes (expensive ones).
#include <cmath>

#include "base/log.h"
#include "codec/approximation.h"
#include "codec/codec_instance.h"
#include "codec/motion_search.h"

namespace {

// floor(value + 0.5) as an int, saturating (a zero frame rate makes the
// quotients infinite).
int RoundSaturating(double value) {
  constexpr double kLimit = 2147483520.0;
  if (std::isnan(value)) return 0;
  const double rounded = std::floor(value + 0.5);
  if (rounded >= kLimit) return static_cast<int>(kLimit);
  if (rounded <= -kLimit) return -static_cast<int>(kLimit);
  return static_cast<int>(rounded);
}

}  // namespace

int SearchFrameBytes(const _CodecInstanceStruct* instance) {
  return RoundSaturating(static_cast<double>(instance->bitrate) * 128.0 / instance->fps);
}

int MotionSharePercent(const _CodecInstanceStruct* instance, int sectionBytes) {
  const int kbits = RoundSaturating(static_cast<double>(sectionBytes) * 8.0 * instance->fps / 1024.0);
  // A bitrate of 0 would divide by zero: any section then takes the whole
  // of a one-kbit/s rate (the most expensive case), an empty one nothing.
  const int64_t bitrate = instance->bitrate > 0 ? instance->bitrate : 1;
  return static_cast<int>(static_cast<int64_t>(kbits) * 100 / bitrate);
}

int SearchPFrameMotion(_CodecInstanceStruct* instance, const PFrameSearchSteps& steps) {
  if (steps.storeMV == nullptr || steps.mvPrepare == nullptr) {
    PrintLogEcho("Motion search: no motion-section writer given, frame not searched\n");
    return -1;
  }
  void* context = steps.context;
  const int pf = SearchFrameBytes(instance);
  const bool budgetAmple = static_cast<int64_t>(instance->budget) >= 2 * static_cast<int64_t>(pf);
  const auto trialShare = [&]() { return MotionSharePercent(instance, steps.storeMV(context, instance)); };
  // The last trial section, when it codes the records the search ends with.
  int standing = -1;
  const auto preparedTrialShare = [&]() {
    steps.mvPrepare(context, instance, 1);
    standing = steps.storeMV(context, instance);
    return MotionSharePercent(instance, standing);
  };

  // 1. Predict block by block while searching when the frame has bytes to
  // spare (and there is a block builder to do it).
  instance->fastPrediction = (instance->fastMotionSearch != 0 && instance->multipleCPU == 0 && budgetAmple &&
                              instance->pseudoVectorMode == 0 && steps.blockPrediction != nullptr)
                                 ? 1
                                 : 0;
  // 2. The macroblock search.
  MVSearchLoopFast16x16(instance, steps.blockPrediction);

  if (instance->pseudoVectorMode != 0) {
    // 3. Refresh frames with pseudo vectors always split.
    MVSearchLoopNew8x8(instance);
  } else if (instance->fastMotionSearch != 0) {
    // 4. Fast search: merge every region when a trial section is too large.
    if (instance->searchEffort > 0 && !budgetAmple) {
      const int s = steps.storeMV(context, instance);
      if (s > 0.3 * pf) {
        instance->fastPrediction = 0;
        MVSearchLoopNew32x32(instance, 1);
      }
    }
  } else {
    // 5. Full search: split cheap frames, merge expensive ones.
    int share = preparedTrialShare();
    if (share <= 9) {
      MVSearchLoopNew8x8(instance);
      share = preparedTrialShare();
    }
    if (share >= 23) {
      standing = -1;
      steps.mvPrepare(context, instance, 1);
      MVSearchLoopNew32x32(instance, 0);
      share = trialShare();
      if (share >= 37) {
        for (int shift = 1;; ++shift) {
          steps.mvPrepare(context, instance, 1);
          const int unmerged = MVSearchSet32x32(instance, shift);
          share = trialShare();
          if (unmerged == 0 || share <= 36) break;
        }
      }
    }
  }

  // 6. Every record carries its block's vector; pseudo vectors; the
  // prediction of the whole frame unless it was built while searching.
  // A caller that takes a standing trial section gets the records as the
  // trial left them: they went through mvPrepare right before it, and
  // another pass would change only the levels of records inside larger
  // groups, which the writer's ClusterMV would set back as the trial's did.
  const bool prepared = standing >= 0 && steps.standingSectionBytes != nullptr;
  if (instance->fastPrediction == 0 && !prepared) steps.mvPrepare(context, instance, 1);
  if (instance->pseudoVectorMode != 0) {
    MV_Add_PseudoVectors(instance);
    standing = -1;
  }
  if (steps.standingSectionBytes != nullptr) *steps.standingSectionBytes = standing;
  if (instance->fastPrediction == 0) ConstrApprNew(instance, instance->reconY, instance->reconU, instance->reconV);
  return 0;
}
