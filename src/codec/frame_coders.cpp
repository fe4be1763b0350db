#include "codec/frame_coders.h"

#include <cstring>

#include "base/little_endian.h"
#include "base/log.h"
#include "codec/approximation.h"
#include "codec/block_prediction.h"
#include "codec/chunk_coder.h"
#include "codec/codec_instance.h"
#include "codec/dct_chunk_decoder.h"
#include "codec/motion_search.h"
#include "codec/motion_vector_coding.h"
#include "codec/obmc_prediction.h"
#include "codec/residual_coding.h"

namespace {

constexpr uint8_t kRefreshTag = 2;
constexpr uint8_t kRefreshPseudoTag = 3;
constexpr uint8_t kRefreshRawFlag = 0x80;

// Where the trial motion sections of the search are written: every trial
// writes at the same place, only the last stays.
struct TrialSection {
  uint8_t* at;
};

int TrialStoreMV(void* context, _CodecInstanceStruct* instance) {
  return StoreMV(instance, static_cast<TrialSection*>(context)->at, instance->acPersistent);
}

void PrepareVectors(void* /*context*/, _CodecInstanceStruct* instance, int mode) { MVPrepare(instance, mode); }

int MacroblockCount(const _CodecInstanceStruct* instance) {
  return (instance->width / 16) * (instance->height / 16);
}

}  // namespace

int Compress_IFrame(_CodecInstanceStruct* instance, int /*mode*/, uint8_t* out, uint8_t* y, uint8_t* u, uint8_t* v,
                    uint8_t* /*blockFlags*/, int /*width*/, int /*height*/, int budgetBytes) {
  instance->mvBytes = 0;
  instance->residualBytes = CodeResidual(instance, y, u, v, nullptr, nullptr, nullptr, out, budgetBytes);
  return instance->residualBytes;
}

int Write_Recycle_Data(_CodecInstanceStruct* instance, uint8_t* out) {
  const bool pseudo = instance->pseudoVectorMode != 0;
  out[0] = pseudo ? kRefreshPseudoTag : kRefreshTag;
  out[1] = kRefreshRawFlag;
  PutLE_WORD(out + 2, instance->refreshEnd & 0xFFFF);
  PutLE_WORD(out + 4, instance->refreshCount & 0xFFFF);
  if (pseudo) PutLE_WORD(out + 6, 0);
  const int bytes = pseudo ? kRefreshRecordPseudoBytes : kRefreshRecordBytes;
  if (instance->acState != nullptr) instance->acState->chunkBytes[kRefreshRecordChunk] = bytes;
  return bytes;
}

int Compress_PFrame(_CodecInstanceStruct* instance, uint8_t* out, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                    int budgetBytes) {
  uint8_t* at = out;
  if (instance->recycleIntraBlock != 0) at += Write_Recycle_Data(instance, out);
  // The search below starts with the macroblock search, which clears the
  // flags of every record it reaches.
  ResetMotionTableOutsideMacroblocks(instance);
  ConstructAppraximationInit(instance, refY, refU, refV, instance->srcY, instance->srcU, instance->srcV);

  TrialSection trial{at};
  PFrameSearchSteps steps;
  steps.storeMV = TrialStoreMV;
  steps.mvPrepare = PrepareVectors;
  steps.blockPrediction = Constr1_OutBlock;
  steps.context = &trial;
  int standingSection = -1;
  steps.standingSectionBytes = &standingSection;
  SearchPFrameMotion(instance, steps);

  // A trial section that codes the final records is already in place at
  // `at`, and the records are as its writing left them, clustered: writing
  // it again would change neither (ClusterMV gives the same records when
  // run twice, and nothing after the trial touches the fields it reads).
  int m = standingSection;
  if (m < 0 || m >= kCodecOverflow) m = StoreMV(instance, at, instance->acPersistent);
  instance->mvBytes = m;
  // A motion section that does not fit leaves no room for the residual.
  if (m >= kCodecOverflow) return kCodecOverflow;
  const int residual = CodeResidual(instance, instance->srcY, instance->srcU, instance->srcV, instance->reconY,
                                    instance->reconU, instance->reconV, at + m, budgetBytes - m);
  instance->residualBytes = residual;
  if (residual < 0) return residual;
  return static_cast<int>(at - out) + m + residual;
}

int Read_Recycle_Data(_CodecInstanceStruct* instance, const uint8_t* data, const uint8_t* end) {
  if (end - data < kRefreshRecordBytes) return 0;
  if ((data[0] != kRefreshTag && data[0] != kRefreshPseudoTag) || data[1] != kRefreshRawFlag) return 0;
  const bool pseudo = data[0] == kRefreshPseudoTag;
  if (pseudo && (end - data < kRefreshRecordPseudoBytes || GetLE_WORD(data + 6) != 0)) return 0;
  const int pos = GetLE_WORD(data + 2);
  const int count = GetLE_WORD(data + 4);
  const int n = MacroblockCount(instance);
  // The run ends at pos (at the end of the map when pos is 0) and must
  // lie wholly inside the map.
  const int runEnd = pos != 0 ? pos : n;
  if (pos >= n || count > runEnd) {
    PrintLogEcho("Refresh record: position %d and count %d do not fit a map of %d macroblocks\n", pos, count, n);
    return 0;
  }
  instance->pseudoVectorMode = pseudo ? 1 : 0;
  instance->refreshPos = pos;
  instance->refreshCount = count;
  std::memset(instance->blockMap + (runEnd - count), 1, static_cast<size_t>(count));
  return pseudo ? kRefreshRecordPseudoBytes : kRefreshRecordBytes;
}

void Complete_Recycle_Map(_CodecInstanceStruct* instance) {
  const int n = MacroblockCount(instance);
  const int pos = instance->refreshPos;
  if (pos != 0 && pos <= n && instance->refreshCount <= pos && instance->refreshCount >= 0) {
    std::memset(instance->blockMap + (pos - instance->refreshCount), 0, static_cast<size_t>(instance->refreshCount));
  } else {
    std::memset(instance->blockMap, 3, static_cast<size_t>(n));
  }
}

int Decompress_IFrame(_CodecInstanceStruct* instance, int /*mode*/, const uint8_t* data, const uint8_t* end,
                      uint8_t* reconY, uint8_t* reconU, uint8_t* reconV) {
  return DecodeResidual(instance, reconY, reconU, reconV, data, end);
}

int Decompress_PFrame(_CodecInstanceStruct* instance, const uint8_t* data, const uint8_t* end, uint8_t* refY,
                      uint8_t* refU, uint8_t* refV, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV) {
  const uint8_t* pos = data;
  if (instance->recycleIntraBlock != 0) {
    const int record = Read_Recycle_Data(instance, pos, end);
    if (record == 0) return 0;
    pos += record;
  }
  ConstructAppraximationInit(instance, refY, refU, refV, nullptr, nullptr, nullptr);
  HT_WaitComplete();
  const int motion = RestoreMV(instance, pos, end);
  if (motion <= 0) return 0;
  pos += motion;
  HT_WaitComplete();
  const int built = ConstrApprNew(instance, reconY, reconU, reconV);
  if (built == kApprVectorsOutOfRange) return 0;
  if (built == 1) DecodeOBMCAppr(instance, reconY, reconU, reconV);
  const int residual = DecodeResidual(instance, reconY, reconU, reconV, pos, end);
  if (residual <= 0) return 0;
  pos += residual;
  if (instance->recycleIntraBlock != 0) Complete_Recycle_Map(instance);
  return static_cast<int>(pos - data);
}

int HT_StartThread() { return 0; }
int HT_WaitComplete() { return 0; }
int HT_StartThread2() { return 0; }
int HT_WaitComplete2() { return 0; }
