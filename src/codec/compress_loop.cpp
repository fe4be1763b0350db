#include "codec/compress_loop.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <utility>

#include "base/log.h"
#include "codec/dct_reconstruction.h"
#include "codec/frame_coders.h"
#include "codec/frame_header.h"
#include "codec/rate_control.h"

namespace {

constexpr float kMinBufferSeconds = 0.1f;
constexpr int kPrimedBufferFactor = 5;
constexpr int kSkipsBeforeForcedP = 4;
constexpr int kOverflowDropped = 3;  // overflowState after an oversize drop

int RoundDown(double v) { return static_cast<int>(std::floor(v)); }

// Fills the rate buffer by one frame's share; returns the share.
int BudgetUpdate(_CodecInstanceStruct* inst) {
  if (inst->bufferSizeSeconds < kMinBufferSeconds) inst->bufferSizeSeconds = kMinBufferSeconds;
  const CodecRateUnits units = CodecGetRateUnits(inst);
  const int cap = std::max(units.bufferBytes, 4 * units.frameShare);
  if (inst->budget == kBudgetNotPrimed) {
    const int64_t half = static_cast<int64_t>(units.byteRate * inst->bufferSizeSeconds * 0.5);
    // At the highest bitrates and latencies the primed share goes beyond an
    // int: the buffer's cap below takes it down.
    inst->budget = static_cast<int>(half > 0 ? std::min<int64_t>(half * kPrimedBufferFactor, INT_MAX) : half);
  }
  inst->budget = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(inst->budget) + units.frameShare, cap));
  inst->headerFlag = 1;
  return units.frameShare;
}

bool IsLinked(const _CodecInstanceStruct* inst) { return inst->prevSlice != nullptr || inst->nextSlice != nullptr; }

void RotatePlanes(uint8_t*& ref1, uint8_t*& recon, uint8_t*& ref2, uint8_t*& spare, bool intra) {
  uint8_t* const oldRef1 = ref1;
  ref2 = oldRef1;
  ref1 = recon;
  recon = spare;
  spare = oldRef1;
  if (intra) ref2 = ref1;
}

// Reference 2 takes reference 1, reference 1 the reconstruction, the
// reconstruction the spare set; after an I frame both references are it.
void RotateReferences(_CodecInstanceStruct* inst) {
  inst->reconSaved = 0;
  const bool intra = inst->frameType == kFrameI;
  RotatePlanes(inst->refY, inst->reconY, inst->ref2Y, inst->spareY, intra);
  RotatePlanes(inst->refU, inst->reconU, inst->ref2U, inst->spareU, intra);
  RotatePlanes(inst->refV, inst->reconV, inst->ref2V, inst->spareV, intra);
}

// The tallest slice (in macroblock rows) of this instance's picture; the
// slice above counts alone when it is taller than this one.
int SweepRows(const _CodecInstanceStruct* inst) {
  const int own = inst->height / 16;
  if (inst->prevSlice != nullptr && inst->prevSlice->height / 16 > own) return inst->prevSlice->height / 16;
  int rows = own;
  for (const _CodecInstanceStruct* s = inst->prevSlice; s != nullptr; s = s->prevSlice) rows = std::max(rows, s->height / 16);
  for (const _CodecInstanceStruct* s = inst->nextSlice; s != nullptr; s = s->nextSlice) rows = std::max(rows, s->height / 16);
  return rows;
}

// Marks the macroblocks that this refresh frame codes as intra blocks: a
// sweep through the picture column by column, a share of the picture per
// frame so that it is swept once every refreshPeriod frames.
void RefreshSweep(_CodecInstanceStruct* inst) {
  const int columns = inst->width / 16;
  const int rows = inst->height / 16;
  const int mapCells = columns * rows;
  const int sweepRows = SweepRows(inst);
  const int cells = columns * sweepRows;
  if (cells <= 0) return;

  if (inst->refreshFrameNo == inst->frameCount) {
    inst->refreshPos = inst->refreshSavedPos;
    inst->refreshEnd = inst->refreshSavedEnd;
  } else {
    inst->refreshFrameNo = inst->frameCount;
  }
  if (inst->refreshRestore != 0) {
    inst->refreshPos = inst->refreshSavedPos;
    inst->refreshEnd = inst->refreshSavedEnd;
  }
  inst->refreshRestore = 0;
  inst->refreshSavedPos = inst->refreshPos;
  inst->refreshSavedEnd = inst->refreshEnd;

  uint8_t* map = inst->blockMap;
  std::memset(map, 3, static_cast<size_t>(mapCells));
  inst->refreshPos %= cells;
  if (inst->refreshPos < 0) inst->refreshPos += cells;
  if (inst->refreshEnd > 0) std::memset(map, 0, static_cast<size_t>(std::min(inst->refreshEnd, mapCells)));
  inst->refreshBoundary = inst->refreshPos / sweepRows * 16;

  int period = inst->maxIFrameDistance;
  if (period <= 0) period = 1;
  if (period == kUnsetIFrameDistance) period = kDefaultRefreshPeriod;
  inst->refreshPeriod = period;

  const int k = inst->refreshAccum + 1;
  const int n = static_cast<int>(static_cast<int64_t>(k) * cells / period);
  inst->refreshAccum = n == 0 ? k : 0;
  inst->refreshCount = 0;
  if (inst->refreshPos == 0) inst->refreshEnd = 0;

  for (int i = 0; i < n; ++i) {
    // A slice lower than the tallest one owns the bottom rows of each column.
    const bool owned = rows == sweepRows || inst->refreshPos % sweepRows >= sweepRows - rows;
    if (owned) {
      const int cell = rows == sweepRows ? inst->refreshPos : inst->refreshEnd;
      if (cell >= 0 && cell < mapCells) map[cell] = 1;
      ++inst->refreshEnd;
      ++inst->refreshCount;
    }
    if (++inst->refreshPos >= cells) {
      inst->refreshPos = 0;
      inst->refreshEnd = 0;
      break;
    }
  }
}

constexpr int32_t kReconCopied = 1;   // the fourth set holds a copy of the reconstruction planes
constexpr int32_t kReconTraded = 2;   // the fourth set is the reconstruction planes as they were

void CopyReconstruction(_CodecInstanceStruct* inst, bool save) {
  const size_t luma = static_cast<size_t>(CodecYPixels(inst));
  const size_t chroma = static_cast<size_t>(CodecUPixels(inst));
  if (save) {
    std::memcpy(inst->auxBufY, inst->reconY, luma);
    std::memcpy(inst->auxBufU, inst->reconU, chroma);
    std::memcpy(inst->auxBufV, inst->reconV, chroma);
  } else {
    std::memcpy(inst->reconY, inst->auxBufY, luma);
    std::memcpy(inst->reconU, inst->auxBufU, chroma);
    std::memcpy(inst->reconV, inst->auxBufV, chroma);
  }
}

void TradeReconstruction(_CodecInstanceStruct* inst) {
  std::swap(inst->reconY, inst->auxBufY);
  std::swap(inst->reconU, inst->auxBufU);
  std::swap(inst->reconV, inst->auxBufV);
}

// Whether the fourth set may stand in for the reconstruction planes while
// the frame is coded, so that the planes are not copied. Every coder writes
// the samples of the planes it reads back (a predicted frame is predicted
// whole in these formats; an I frame reads nothing before the planes are
// restored), and the rows of the guards next to a plane are written again
// before they are read (mirrored at each reconstruction, the margins at
// each predicted frame); the rows beyond keep the fill the set started
// with, which must be the same in both sets.
bool MayTrade(const _CodecInstanceStruct* inst) {
  if (inst->colorFormat != 0 && inst->colorFormat != 1) return false;
  for (int p = 0; p < 3; ++p) {
    if (CodecGuardBytes(inst, p) <= 0) return false;
  }
  return true;
}

// Gives the fourth set the reconstruction's guards where their fills
// differ, as the guards' first and last bytes tell. The sets rotate, so
// the grey set of reference 1 comes back to the reconstruction every few
// frames beside a black fourth set; its guards (a few rows of the plane's
// width) are copied then, not the whole planes. Once traded, the planes
// in the reconstruction's place carry the same guards as before.
void MatchGuards(_CodecInstanceStruct* inst) {
  uint8_t* const recon[3] = {inst->reconY, inst->reconU, inst->reconV};
  uint8_t* const aux[3] = {inst->auxBufY, inst->auxBufU, inst->auxBufV};
  const std::ptrdiff_t planeBytes[3] = {CodecYPixels(inst), CodecUPixels(inst), CodecVPixels(inst)};
  for (int p = 0; p < 3; ++p) {
    const std::ptrdiff_t guard = CodecGuardBytes(inst, p);
    const std::ptrdiff_t end = planeBytes[p] + guard - 1;
    if (recon[p][-guard] == aux[p][-guard] && recon[p][end] == aux[p][end]) continue;
    std::memcpy(aux[p] - guard, recon[p] - guard, static_cast<size_t>(guard));
    std::memcpy(aux[p] + planeBytes[p], recon[p] + planeBytes[p], static_cast<size_t>(guard));
  }
}

// Before the first coding pass of a frame: what the reconstruction planes
// hold is what the decoder's hold (both sides rotate alike), and is kept
// aside for a frame that ends as an I or skip frame.
void SaveReconstruction(_CodecInstanceStruct* inst) {
  if (inst->auxBufY == nullptr) return;  // a decoding instance
  if (MayTrade(inst)) {
    MatchGuards(inst);
    TradeReconstruction(inst);
    inst->reconSaved = kReconTraded;
  } else {
    CopyReconstruction(inst, true);
    inst->reconSaved = kReconCopied;
  }
}

// Puts back what the planes held before the frame's coders wrote into them.
void RestoreReconstruction(_CodecInstanceStruct* inst) {
  if (inst->reconSaved == kReconTraded) TradeReconstruction(inst);
  if (inst->reconSaved == kReconCopied) CopyReconstruction(inst, false);
  inst->reconSaved = 0;
}

// Writes the length field and the header; false when the size has no
// resolution index.
bool WriteHeader(_CodecInstanceStruct* inst, uint8_t* out) {
  StoreSize(out, 0);
  if (CodecSaveHeader(out + kFrameLengthBytes, inst->frameType, inst->width, inst->height, inst->headerFlag) != 0) {
    return true;
  }
  CodecLogRefusedSize(inst->width, inst->height, "no resolution index, frames cannot be coded");
  return false;
}

void MakeSkip(_CodecInstanceStruct* inst) { inst->frameType = kFrameSkip; }

// The size rule: a frame above kMaxFrameBytes is coded again at the
// ceiling quantiser, a P frame at the ceiling becomes an I frame, and
// anything else is dropped as a skip frame.
void ApplySizeRule(_CodecInstanceStruct* inst, int size) {
  const int ceiling = std::max(inst->qualityMinI, inst->qualityMinP);
  if (inst->quant < ceiling) {
    inst->quant = ceiling;
    if (inst->frameType != kFrameP && inst->frameType != kFrameRefresh) inst->frameType = kFrameI;
  } else if (inst->quant == ceiling && inst->frameType == kFrameP) {
    inst->frameType = kFrameI;
  } else {
    std::printf("LN2874 Dropped!!! %d bytes, WasOverflowType=%d\n", size, inst->overflowState);
    MakeSkip(inst);
    inst->quant = ceiling;
    inst->lastQuantI = ceiling;
    inst->lastQuantP = ceiling;
    inst->overflowState = kOverflowDropped;
  }
}

// The rate rule: true when the frame must be dropped for the rate buffer.
bool OverRate(_CodecInstanceStruct* inst, int size) {
  const int b = inst->bitrate;
  const bool lastSkip = inst->lastFrameType == kFrameSkip;
  const int64_t budget = inst->budget;
  const int64_t slack = 512LL * b;
  const bool fits = lastSkip || budget - size + inst->lastBytesP + inst->lastBytesI >= 0 || size - budget <= slack;
  const bool covered = budget >= RoundDown(size - slack / CodecRateFps(inst) + 0.5) || lastSkip;
  if (fits && covered) return false;
  return CodecFrameRate(inst, size) > b;
}

void DropForRate(_CodecInstanceStruct* inst) {
  if (inst->frameType == kFrameP) {
    inst->lastQuantP = inst->quant;
    inst->lastBytesP = inst->frameBytes;
  } else {
    inst->lastQuantI = inst->quant;
    inst->lastBytesI = inst->frameBytes;
  }
  std::printf("LN2908 Dropped!!!\n");
  MakeSkip(inst);
  inst->quant = inst->qualityMinP;
}

}  // namespace

CodecFrameCoders codecFrameCoders = {Compress_IFrame, Compress_PFrame, FastDCTReconstruct};

void CodecRotateReferences(_CodecInstanceStruct* inst) { RotateReferences(inst); }

int CodecCompressPrepare(_CodecInstanceStruct* inst, int request) {
  BudgetUpdate(inst);
  if (inst->multiPass > 1) return 0;
  int type = kFrameP;
  if (inst->enableIntraFrame != 0 && (request == 0 || inst->frameCount == 0)) type = kFrameI;
  if (inst->recycleIntraBlock != 0) {
    type = kFrameRefresh;  // refresh mode codes no I frames
  } else {
    if (inst->framesSinceI >= inst->maxIFrameDistance) type = kFrameI;
    if (inst->skippedInRow >= kSkipsBeforeForcedP) type = kFrameP;
  }
  inst->frameType = type;
  CodecSetQuality(inst);
  return 0;
}

int CodecMainLoop(_CodecInstanceStruct* inst, uint8_t* out) {
  const bool rules = inst->multiPass <= 1;
  int size = 0;
  bool coded = false;  // a coder ran (and a refresh frame advanced the sweep)
  inst->codingPass = 0;
  for (;; ++inst->codingPass) {
    if (rules && inst->frameCount != 0 && inst->enableDropRules != 0 && inst->budget < 0 &&
        inst->skipCount / CodecRateFps(inst) < 1.0f) {
      MakeSkip(inst);
    }
    GarbidgeCollector(inst->arena);
    if (!WriteHeader(inst, out)) return 0;
    size = kFrameChunksOffset;
    if (inst->frameType == kFrameSkip) break;

    if (!coded) SaveReconstruction(inst);
    const int written = CodecMainCompressFrame(inst, out + kFrameChunksOffset);
    coded = true;
    if (written < 0) {
      // The residual asked for an intra frame; it asks only for predicted
      // frames, so this restarts at most once.
      inst->frameType = kFrameI;
      if (rules) CodecSetQuality(inst);
      continue;
    }
    size = kFrameChunksOffset + written;
    if (!rules) {
      // The caller chose type and quantiser; a coder that overflowed wrote
      // nothing usable, so the frame goes out as a skip.
      if (written >= kCodecOverflow) {
        PrintLogEcho("Codec: frame of %d bytes did not fit, sent as a skip frame\n", size);
        MakeSkip(inst);
        continue;
      }
      break;
    }
    if (size > kMaxFrameBytes) {
      ApplySizeRule(inst, size);
      continue;
    }
    if (inst->frameCount != 0 && inst->enableDropRules != 0 && OverRate(inst, size)) {
      DropForRate(inst);
      continue;
    }
    break;
  }

  // A coded frame that goes out as a skip never reaches the decoder: the
  // next refresh frame must sweep again from where this one started, or the
  // two sides' refresh maps part and every later frame drifts.
  if (coded && inst->frameType == kFrameSkip) inst->refreshRestore = 1;
  inst->codingPass = 0;
  // A predicted pass left its prediction in the reconstruction planes; an
  // I frame rebuilds over what the decoder has there, and a skip leaves it
  // for the next frame. On the ZUNL4 road an I frame is already rebuilt,
  // from a grey picture of its own.
  const bool rebuiltIntra = inst->frameType == kFrameI && inst->pseudoVectorMode != 0;
  if ((inst->frameType == kFrameI && !rebuiltIntra) || inst->frameType == kFrameSkip) RestoreReconstruction(inst);
  CodecMainDecompressFrame(inst);
  GarbidgeCollector(inst->arena);
  if (!IsLinked(inst) && inst->frameType != kFrameSkip) RotateReferences(inst);
  inst->frameBytes = size;
  StoreSize(out, size - kFrameLengthBytes);
  CodecMainUpdateVbr(inst);
  return size;
}

int CodecCompress(_CodecInstanceStruct* inst, int request) {
  CodecCompressPrepare(inst, request);
  inst->lastFrameBytes = CodecMainLoop(inst, inst->outBuffer);
  GarbidgeCollector(inst->arena);
  return inst->lastFrameBytes != 0 ? 1 : 0;
}

int CodecCompressCleanup(_CodecInstanceStruct* inst) {
  GarbidgeCollector(inst->arena);
  return inst->lastFrameBytes != 0 ? 1 : 0;
}

int CodecCompressDropFrame(_CodecInstanceStruct* inst) {
  BudgetUpdate(inst);
  // Whatever this frame's coders did (a slice whose neighbour skipped) is
  // thrown away: the next refresh frame redoes the sweep, and the
  // reconstruction planes take back what they held before it.
  inst->refreshRestore = 1;
  RestoreReconstruction(inst);
  MakeSkip(inst);
  if (!WriteHeader(inst, inst->outBuffer)) {
    inst->lastFrameBytes = 0;
    return 0;
  }
  constexpr int kSkipFrameBytes = kFrameChunksOffset;
  StoreSize(inst->outBuffer, kSkipFrameBytes - kFrameLengthBytes);
  CodecMainDecompressFrame(inst);
  inst->frameBytes = kSkipFrameBytes;
  CodecMainUpdateVbr(inst);
  inst->lastFrameBytes = kSkipFrameBytes;
  return 1;
}

int CodecPresetBuffer(_CodecInstanceStruct* inst) { return BudgetUpdate(inst); }

int CodecMainCompressFrame(_CodecInstanceStruct* inst, uint8_t* out) {
  if (inst->recycleIntraBlock != 0 && inst->frameType == kFrameRefresh) RefreshSweep(inst);
  const int budgetBytes = inst->frameBitBudget / 8;
  switch (inst->frameType) {
    case kFrameI:
      CodecResetAC(inst);  // clears the persistent contexts when they are kept
      return codecFrameCoders.compressIFrame(inst, 0, out, inst->srcY, inst->srcU, inst->srcV, inst->blockFlags,
                                             inst->width, inst->height, budgetBytes);
    case kFrameP:
    case kFrameRefresh:
      return codecFrameCoders.compressPFrame(inst, out, inst->refY, inst->refU, inst->refV, budgetBytes);
    default:
      return 0;
  }
}

int CodecMainDecompressFrame(_CodecInstanceStruct* inst) {
  const int type = inst->frameType;
  // The ZUNL4 road of the pseudo-vector mode rebuilds its planes in place
  // while it codes them.
  const bool rebuild = (type == kFrameI || type == kFrameP || type == kFrameRefresh) && inst->pseudoVectorMode == 0;
  if (rebuild) {
    codecFrameCoders.reconstruct(inst, inst->reconY, inst->reconU, inst->reconV, 1);
    CodecResetAC(inst);
  }
  return 0;
}

void CodecMainUpdateVbr(_CodecInstanceStruct* inst) {
  const int type = inst->frameType;
  const float fps = CodecRateFps(inst);
  if (type == kFrameI) {
    inst->lastQuantI = inst->quant;
    inst->lastBytesI = inst->frameBytes;
    ++inst->countI;
    inst->quantSumI += inst->quant;
    inst->bytesSumI += inst->frameBytes;
    if (inst->countP > 0) {
      inst->lastQuantP = RoundDown(static_cast<double>(inst->quantSumP) / inst->countP + 0.5);
      inst->lastBytesP = RoundDown(inst->bytesSumP / inst->countP + 0.5);
    }
    if (inst->framesSinceI > RoundDown(fps + 0.5)) ++inst->longGopCount;
    inst->skipCount = 0;
    if (inst->width * inst->height >= 64) CodecResetVectors(inst);
  } else if (type == kFrameP || type == kFrameRefresh) {
    inst->lastQuantP = inst->quant;
    inst->lastBytesP = inst->frameBytes;
    ++inst->countP;
    inst->quantSumP += inst->quant;
    inst->bytesSumP += inst->frameBytes;
    inst->skipCount = 0;
  } else if (type == kFrameSkip) {
    ++inst->skipCount;
  }
  // Saturates: without a bitrate (or with frames above it and no drop
  // rules) the buffer falls for as long as the encoder runs.
  inst->budget = static_cast<int>(std::max<int64_t>(static_cast<int64_t>(inst->budget) - inst->frameBytes,
                                                    std::numeric_limits<int32_t>::min()));
  inst->frameCount += 1;
  inst->totalBits += 8.0 * inst->frameBytes + 16;
  if (type != kFrameSkip) {
    inst->quantTotal += inst->quant;
    inst->fpsSum += inst->fps;
    inst->quantSum += inst->quant;
    ++inst->quantSumCount;
  }
  // Keep the quantiser average of long GOPs to about the last ten seconds.
  const int tenSeconds = RoundDown(10 * fps + 0.5);
  if (inst->longGopCount > 9 || (inst->longGopCount > 0 && inst->quantSumCount > tenSeconds)) {
    const int kept = std::min(inst->quantSumCount / inst->longGopCount, tenSeconds);
    inst->quantSumCount = kept;
    inst->longGopCount = 0;
    inst->quantSum = kept * inst->quantAverage;
  }
  std::memmove(inst->sizeHistory, inst->sizeHistory + 1, sizeof inst->sizeHistory - sizeof inst->sizeHistory[0]);
  inst->sizeHistory[3] = inst->frameBytes;
  inst->lastFrameType = type;
  inst->framesSinceI = type == kFrameI ? 1 : inst->framesSinceI + 1;
  inst->skippedInRow = type == kFrameSkip ? inst->skippedInRow + 1 : 0;
}

int CodecMainPostfilter(_CodecInstanceStruct* inst) {
  if (inst->frameType != kFrameSkip) RotateReferences(inst);
  return 0;
}

void CodecPrefilter() {}

void CodecPrintFrameStats() {}
