#include "codec/codec_instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "base/log.h"
#include "codec/approximation.h"
#include "codec/arith_coder.h"
#include "codec/dct_block.h"
#include "codec/dct_chunk_packer.h"
#include "codec/dct_coefficient_coder.h"
#include "codec/dispatch.h"
#include "codec/frame_header.h"
#include "codec/motion_vector_coding.h"
#include "codec/noise_prefilter_setup.h"
#include "codec/perceptual.h"
#include "codec/quantiser.h"
#include "codec/zunl4_plane_coder.h"
#include "motion/edge_filter_kernels.h"

// Nothing writes it yet. The transport will set it when its sockets open,
// on the encoder restart thread while the encoding threads are stopped;
// those threads read it after they start again, so it needs no lock.
int codecPacketSize = 1356;

static_assert(sizeof(DCTBlockStruct) == kDCTBlockRecordBytes, "block records are allocated at this size");

namespace {

// Arena bytes kept free beyond every block the initialisers take.
constexpr int kCommonReserve = 524288;
// Compressor reserves on top of its buffers.
constexpr int kCompressorSmallReserve = 384;
constexpr int kCompressorLargeReserve = 5760000;

struct Geometry {
  int width;
  int height;
  int lumaPixels;    // N
  int chromaPixels;  // K
  int lumaGuard;     // 128 luma rows
  int chromaGuard;   // as many bytes as 128 luma rows hold in chroma samples
  int colorFormat;
};

Geometry MakeGeometry(int width, int height, int colorFormat) {
  Geometry g;
  g.width = width;
  g.height = height;
  g.lumaPixels = width * height;
  g.chromaPixels = CodecChromaPixels(g.lumaPixels, colorFormat);
  g.lumaGuard = width * 128;
  g.chromaGuard = height > 0 ? 64 * (2 * g.chromaPixels / height) : 0;
  g.colorFormat = colorFormat;
  return g;
}

// Walks the blocks an initialiser needs. Counting (no arena) only adds up
// their arena sizes, which is how the sizing functions are computed, so the
// figure the owner allocates and the blocks taken from it cannot drift
// apart. Allocating takes every block whose field is still null; a field
// that already holds a block (an earlier set-up of the same size) keeps it.
class BlockPlan {
 public:
  explicit BlockPlan(CodecMemoryArena* arena) : arena_(arena) {}

  bool counting() const { return arena_ == nullptr; }
  bool failed() const { return failed_; }
  long long total() const { return total_; }
  void AddBytes(long long bytes) { total_ += bytes; }

  template <typename T>
  void Need(T** field, int bytes) {
    total_ += CodecAligned(bytes);
    if (counting() || *field != nullptr) return;
    bool untouched = false;
    void* block = CodecAlloc(arena_, bytes, &untouched);
    if (block == nullptr) failed_ = true;
    if (untouched && bytes >= kLargeBlock && zeroCount_ < kMaxZeroBlocks) zeroBlocks_[zeroCount_++] = block;
    *field = static_cast<T*>(block);
  }

  template <typename T, int Count>
  void NeedEach(T* (&fields)[Count], int bytes) {
    for (T*& field : fields) Need(&field, bytes);
  }

  // Asks for huge pages over blocks this plan took, from start to the end
  // of the last block, lastBytes long (CodecArenaPreferHugePages): before
  // they are first written, or they are made of small pages already. A
  // counting plan placed nothing (the blocks are null): no end is formed.
  void PreferHugePages(const uint8_t* start, const uint8_t* last, int lastBytes) const {
    if (!counting()) CodecArenaPreferHugePages(arena_, start, last + lastBytes);
  }

  // Fills a block taken by this plan, leaving out a zero fill of a large
  // block from arena memory no block covered before, which reads 0 already.
  void Fill(void* block, int value, int bytes) const {
    if (block == nullptr || bytes <= 0) return;
    if (value == 0 && std::find(zeroBlocks_, zeroBlocks_ + zeroCount_, block) != zeroBlocks_ + zeroCount_) return;
    std::memset(block, value, static_cast<size_t>(bytes));
  }

 private:
  static constexpr int kMaxZeroBlocks = 32;
  static constexpr int kLargeBlock = 4096;  // a page: smaller fills are not worth a note
  CodecMemoryArena* arena_;
  bool failed_ = false;
  long long total_ = 0;
  // The large blocks this plan took from untouched arena memory.
  const void* zeroBlocks_[kMaxZeroBlocks] = {};
  int zeroCount_ = 0;
};

void FillBytes(void* block, int value, int bytes) {
  if (block != nullptr && bytes > 0) std::memset(block, value, static_cast<size_t>(bytes));
}

// The planes of the common set-up: for reference 1, the reconstruction and
// reference 2, in that order, and within each Y, U, V: leading guard, plane,
// trailing guard, each allocated right after the previous one so that
// prediction may read 128 luma rows beyond a plane inside memory the
// instance owns. Reference 1 and all chroma start grey (128); the other
// luma planes and their guards start black (0).
// One plane of a set with its guards (lead and trail point into the set's
// guard slots); FillGuardedPlane then fills all three with fill. The planes
// of a set are all taken before any is filled, so that they can ask for
// huge pages first.
void NeedGuardedPlane(BlockPlan& plan, uint8_t** lead, uint8_t** planeField, uint8_t** trail, int planeBytes,
                      int guardBytes) {
  plan.Need(lead, guardBytes);
  plan.Need(planeField, planeBytes);
  plan.Need(trail, guardBytes);
}

void FillGuardedPlane(const BlockPlan& plan, uint8_t* lead, uint8_t* plane, uint8_t* trail, int planeBytes,
                      int guardBytes, int fill) {
  if (plan.counting()) return;
  plan.Fill(lead, fill, guardBytes);
  plan.Fill(plane, fill, planeBytes);
  plan.Fill(trail, fill, guardBytes);
}

void NeedPlanes(BlockPlan& plan, _CodecInstanceStruct* inst, const Geometry& g) {
  uint8_t** sets[3][3] = {{&inst->refY, &inst->refU, &inst->refV},
                          {&inst->reconY, &inst->reconU, &inst->reconV},
                          {&inst->ref2Y, &inst->ref2U, &inst->ref2V}};
  for (int set = 0; set < 3; ++set) {
    for (int plane = 0; plane < 3; ++plane) {
      const bool luma = plane == 0;
      uint8_t** lead = &inst->guard[2 * (3 * set + plane)];
      NeedGuardedPlane(plan, lead, sets[set][plane], lead + 1, luma ? g.lumaPixels : g.chromaPixels,
                       luma ? g.lumaGuard : g.chromaGuard);
    }
  }
  // The sets follow each other in the arena, from the first lead guard to
  // the last trailing one.
  plan.PreferHugePages(inst->guard[0], inst->guard[17], CodecAligned(g.chromaGuard));
  for (int set = 0; set < 3; ++set) {
    for (int plane = 0; plane < 3; ++plane) {
      const bool luma = plane == 0;
      uint8_t** lead = &inst->guard[2 * (3 * set + plane)];
      FillGuardedPlane(plan, *lead, *sets[set][plane], lead[1], luma ? g.lumaPixels : g.chromaPixels,
                       luma ? g.lumaGuard : g.chromaGuard, (set == 0 || !luma) ? 128 : 0);
    }
  }
}

// Every buffer the common set-up takes (the planes included).
void NeedCommonBuffers(BlockPlan& plan, _CodecInstanceStruct* inst, const Geometry& g) {
  const int N = g.lumaPixels;
  const int K = g.chromaPixels;
  const int blocks = (N + 4 * K) / 64;
  plan.Need(&inst->blockRecords, blocks * kDCTBlockRecordBytes);
  plan.Need(&inst->motionBlocks, N);
  plan.Need(&inst->blockFlags, blocks);
  plan.NeedEach(inst->blocks10x10A, 100);
  plan.NeedEach(inst->apprBlocks, 64);
  plan.NeedEach(inst->blocks10x10B, 100);
  plan.NeedEach(inst->obmcBlocks, 64);
  plan.NeedEach(inst->searchBlocks, 64);
  plan.Need(&inst->filterBlocks[0], 200);
  plan.Need(&inst->filterBlocks[1], 200);
  plan.Need(&inst->filterBlocks[2], 100);
  plan.Need(&inst->blockMask, N / 64);
  plan.Need(&inst->coeffUseMap, 128);
  plan.Need(&inst->coeffUseScratch, 128);
  plan.NeedEach(inst->coeffWork, 128);
  NeedPlanes(plan, inst, g);
  plan.Need(&inst->decodeScratch, kDecodeScratchBytes);
  plan.Need(&inst->acState, static_cast<int>(sizeof(CodecACState)));
  plan.Need(&inst->acBackup, kACPersistentBytes);
  plan.Need(&inst->quantIntraLuma, 128);
  plan.Need(&inst->quantIntraChroma, 128);
  plan.Need(&inst->quantInter, 128);
  plan.Need(&inst->blockMap, (g.width / 16) * (g.height / 16));
  plan.Need(&inst->residualWork, std::max(g.width * 1280, Zunl4WorkBytes(g.width, g.height)));
  // The approximation's work lines are taken by its own set-up.
  if (plan.counting()) plan.AddBytes(GetMemSizeInitAppr(g.width, g.height));
}

// Every buffer the compressor set-up adds, the motion search's scratch included.
void NeedCompressorBuffers(BlockPlan& plan, _CodecInstanceStruct* inst, const Geometry& g) {
  const int N = g.lumaPixels;
  const int K = g.chromaPixels;
  plan.Need(&inst->srcY, N);
  plan.Need(&inst->srcU, K);
  plan.Need(&inst->srcV, K);
  // The fourth plane set, laid out and filled like the reconstruction's:
  // the compress loop trades it for the reconstruction planes instead of
  // copying them before a frame (it then rotates with the other sets).
  uint8_t** aux[3] = {&inst->auxBufY, &inst->auxBufU, &inst->auxBufV};
  for (int plane = 0; plane < 3; ++plane) {
    const bool luma = plane == 0;
    NeedGuardedPlane(plan, &inst->auxGuard[2 * plane], aux[plane], &inst->auxGuard[2 * plane + 1], luma ? N : K,
                     luma ? g.lumaGuard : g.chromaGuard);
  }
  plan.PreferHugePages(inst->auxGuard[0], inst->auxGuard[5], CodecAligned(g.chromaGuard));
  for (int plane = 0; plane < 3; ++plane) {
    const bool luma = plane == 0;
    FillGuardedPlane(plan, inst->auxGuard[2 * plane], *aux[plane], inst->auxGuard[2 * plane + 1], luma ? N : K,
                     luma ? g.lumaGuard : g.chromaGuard, luma ? 0 : 128);
  }
  plan.NeedEach(inst->workBlocksA, 64);
  plan.NeedEach(inst->workBlocksB, 64);
  plan.NeedEach(inst->spareTables, 1024);
  plan.Need(&inst->hvsThresholds, 128);
  plan.Need(&inst->outBuffer, kOutBufferBytes);
  const int coefficientBytes = 2 * (N + 2 * K);
  plan.Need(&inst->scaledSourceBlocks, coefficientBytes);
  plan.Need(&inst->dctCoeffs, coefficientBytes);
  plan.Need(&inst->levelBlocks, coefficientBytes);
  plan.Need(&inst->quantSpare, coefficientBytes);
  plan.Need(&inst->blockScratch, 64);
  plan.Need(&inst->predScratch, 64);
  plan.NeedEach(inst->regionBlocks, 64);
  // Sized by the walk of the coefficient coders itself, whatever the
  // colour format, so that the block count the DC coder is handed can
  // never pass it.
  const int dcCount = DCTBlockCount(g.width, g.height, g.colorFormat);
  plan.Need(&inst->blockDCs, 2 * dcCount);
  if (!plan.counting() && inst->blockDCs != nullptr) inst->blockDCCount = dcCount;
}

// Rounds a size up to the table; false when it has no entry.
bool RoundSize(int* width, int* height) {
  if (*width <= 0 || *height <= 0) return false;
  const int w = FindZUN_Resolution(*width);
  const int h = FindZUN_Resolution(*height);
  if (w <= 0 || h <= 0) return false;
  *width = w;
  *height = h;
  return true;
}

long long HeaderAndRecordBytes() {
  // The header, the skip to the 1024-byte boundary of the data area, and
  // the instance record itself.
  return kCodecArenaHeaderBytes + 1024 + CodecAligned(static_cast<int>(sizeof(_CodecInstanceStruct)));
}

long long CommonBytes(const Geometry& g) {
  _CodecInstanceStruct scratch{};
  BlockPlan plan(nullptr);
  NeedCommonBuffers(plan, &scratch, g);
  return plan.total() + kCommonReserve;
}

long long CompressorOnlyBytes(const Geometry& g) {
  _CodecInstanceStruct scratch{};
  BlockPlan plan(nullptr);
  NeedCompressorBuffers(plan, &scratch, g);
  long long total = plan.total() + CodecAligned(kCompressorSmallReserve) + CodecAligned(kCompressorLargeReserve);
  const int rows = FindZUN_Resolution(g.height);
  const int columns = FindZUN_Resolution(g.width);
  total += CodecAligned(2 * rows * columns) + CodecAligned(NoisePrefilterStateBytes());
  return total;
}

long long FramePeakBytes(const Geometry& g, int colorFormat) {
  int sizes[64];
  const int count = CodecFramePeakBlocks(g.width, g.height, colorFormat, sizes, 64);
  long long total = 0;
  for (int i = 0; i < count && i < 64; ++i) total += CodecAligned(sizes[i]);
  return total;
}

int ClampToInt(long long bytes) { return bytes > 0x7FFFFFFF ? 0 : static_cast<int>(bytes); }

bool IsTableSize(int size) { return size > 0 && size % 16 == 0 && FindZUN_Resolution(size) == size; }

void CopyMatrix(int16_t* destination, const int16_t* source) {
  if (destination != nullptr) std::memcpy(destination, source, 64 * sizeof(int16_t));
}

}  // namespace

void CodecLogRefusedSize(int width, int height, const char* why) {
  // Any thread setting an instance up may get here. lock guards logged and
  // is a leaf: it is released before the line is logged.
  static std::mutex lock;
  static std::set<std::pair<int, int>>* logged = new std::set<std::pair<int, int>>();
  bool first;
  {
    std::lock_guard<std::mutex> guard(lock);
    first = logged->insert({width, height}).second;
  }
  if (first) PrintLogEcho("Codec: picture size %dx%d refused: %s\n", width, height, why);
}

// ---------------------------------------------------------------------------
// Sizes.
// ---------------------------------------------------------------------------

int CodecGuardBytes(const _CodecInstanceStruct* instance, int plane) {
  const Geometry g = MakeGeometry(instance->width, instance->height, instance->colorFormat);
  return plane == 0 ? g.lumaGuard : g.chromaGuard;
}

int CodecYPixels(const _CodecInstanceStruct* instance) { return instance->width * instance->height; }

int CodecUPixels(const _CodecInstanceStruct* instance) {
  return CodecChromaPixels(instance->width * instance->height, instance->colorFormat);
}

int CodecVPixels(const _CodecInstanceStruct* instance) { return CodecUPixels(instance); }

int CodecColorPixels(int width, int height, int colorFormat) {
  return 2 * CodecChromaPixels(width * height, colorFormat);
}

int CodecFramePeakBlocks(int width, int height, int colorFormat, int* sizes, int maxCount) {
  const int N = width * height;
  const int K = CodecChromaPixels(N, colorFormat);
  int list[32];
  int count = 0;
  // The coefficient coder's streams (DC values and levels 3N + 5 bytes,
  // block patterns, intra flags and flags N + 5) and its three AC decision
  // buffers (Y, U, V).
  list[count++] = DCTWideStreamBytes(N);
  list[count++] = DCTWideStreamBytes(N);
  list[count++] = DCTNarrowStreamBytes(N);
  list[count++] = DCTNarrowStreamBytes(N);
  list[count++] = DCTNarrowStreamBytes(N);
  list[count++] = kACDecisionBufferBytes;
  list[count++] = kACDecisionBufferBytes;
  list[count++] = kACDecisionBufferBytes;
  // The lapped-DCT pre-filter's output planes.
  list[count++] = N;
  list[count++] = K;
  list[count++] = K;
  // The motion section's five sub-streams; none may outgrow a raw chunk
  // (65534 bytes), so that bounds each whatever the vectors are.
  for (int stream = 0; stream < 5; ++stream) list[count++] = kMotionStreamBytes;
  for (int i = 0; i < count && i < maxCount; ++i) sizes[i] = list[i];
  return count;
}

int CodecGetCommonMemory(int width, int height, int colorFormat) {
  if (!RoundSize(&width, &height)) return 0;
  const Geometry g = MakeGeometry(width, height, colorFormat);
  return ClampToInt(HeaderAndRecordBytes() + CommonBytes(g));
}

int CodecGetCompressorMemory(int width, int height, int colorFormat) {
  if (!RoundSize(&width, &height)) return 0;
  const Geometry g = MakeGeometry(width, height, colorFormat);
  return ClampToInt(HeaderAndRecordBytes() + CommonBytes(g) + CompressorOnlyBytes(g) +
                    FramePeakBytes(g, colorFormat));
}

int CodecGetDecompressorMemory(int width, int height, int colorFormat) {
  // The decoder's planes and guard areas are those of the common set-up;
  // decoding a frame adds the expansions of its coded chunks: up to five of
  // the motion section and the eight of the DCT data.
  constexpr int kDecodedChunks = 13;
  const int common = CodecGetCommonMemory(width, height, colorFormat);
  if (common == 0) return 0;
  return ClampToInt(static_cast<long long>(common) + kDecodedChunks * static_cast<long long>(CodecAligned(kACScratchBytes)));
}

// ---------------------------------------------------------------------------
// Life cycle.
// ---------------------------------------------------------------------------

_CodecInstanceStruct* CodecCreateInstance(CodecMemoryArena* arena, int colorFormat) {
  void* block = CodecAlloc(arena, static_cast<int>(sizeof(_CodecInstanceStruct)));
  if (block == nullptr) {
    PrintLogEcho("Codec: no room for an instance record\n");
    return nullptr;
  }
  std::memset(block, 0, sizeof(_CodecInstanceStruct));
  _CodecInstanceStruct* inst = static_cast<_CodecInstanceStruct*>(block);
  inst->instanceTag = 3;
  inst->arena = arena;
  inst->codingMode = 1;
  inst->colorFormat = colorFormat;
  inst->enableWienerFilter = 1;
  inst->bufferSizeSeconds = 5.0f;
  inst->enableSkipFrames = 1;
  inst->lastFrameType = -1;
  inst->fps = 24.0f;
  inst->quant = 70;
  inst->wienerNoise = 150;
  inst->quantSum = 7;
  inst->quantAverage = 7;
  inst->quantSumCount = 1;
  inst->searchEffort = 1;
  inst->fieldSearchEnabled = 1;
  return inst;
}

void CodecSetSearch(_CodecInstanceStruct* inst, int effort, int fastSearch, int sourceHeight) {
  constexpr int kFieldSearchLines = 480;  // below it the picture is treated as progressive
  inst->searchEffort = std::clamp(effort, -1, 1);
  inst->fieldSearchEnabled = 1;
  inst->fastMotionSearch = fastSearch != 0 ? 1 : 0;
  if (inst->searchEffort <= 0) inst->fastMotionSearch = 1;
  if (sourceHeight < kFieldSearchLines) {
    inst->searchEffort = 0;
    inst->fastMotionSearch = 0;
  }
}

int CodecDeleteInstance(_CodecInstanceStruct* instance) {
  if (instance != nullptr) CodecFree(instance->arena, instance);
  return 0;
}

int CodecInitCommon(_CodecInstanceStruct* inst, int width, int height) {
  if (inst == nullptr) return 0;
  // Every coder indexes the resolution table with the size, so a size it
  // lacks would fail every frame; and buffers kept from an earlier set-up
  // are only as large as that set-up's size.
  if (!IsTableSize(width) || !IsTableSize(height)) {
    CodecLogRefusedSize(width, height, "not a multiple of 16 in the resolution table");
    return 0;
  }
  if (inst->blockRecords != nullptr && (inst->width != width || inst->height != height)) {
    CodecLogRefusedSize(width, height, "the instance was set up for another size");
    return 0;
  }
  const Geometry g = MakeGeometry(width, height, inst->colorFormat);
  inst->nextSlice = nullptr;
  inst->prevSlice = nullptr;
  inst->width = width;
  inst->height = height;
  inst->videoOutDone = 1;
  inst->isCompressor = 0;
  inst->decoderFirst = 1;

  // Process-wide pointers and the half-pel tables: installed by the first
  // set-up only (the lookup tables are constants).
  AC_Init();
  CodecInitCPUDependentPointers();

  BlockPlan plan(inst->arena);
  NeedCommonBuffers(plan, inst, g);
  if (plan.failed() || InitApproximation(inst) == 0) {
    PrintLogEcho("Codec: arena too small for a %dx%d instance\n", width, height);
    return 0;
  }
  plan.Fill(inst->motionBlocks, 0, g.lumaPixels);
  const int lumaBlocks = g.lumaPixels / 64;
  const int chromaBlocks = g.chromaPixels / 64;
  uint8_t* records = reinterpret_cast<uint8_t*>(inst->blockRecords);
  inst->blockRecordsY = records;
  inst->blockRecordsU = records + lumaBlocks * kDCTBlockRecordBytes;
  inst->blockRecordsV = records + (lumaBlocks + chromaBlocks) * kDCTBlockRecordBytes;
  inst->spareY = inst->ref2Y;
  inst->spareU = inst->ref2U;
  inst->spareV = inst->ref2V;
  InitWiener();
  inst->optimizeMV = 0;
  inst->acPersistent = 0;
  FillBytes(inst->acState, 0, static_cast<int>(sizeof(CodecACState)));
  CopyMatrix(inst->quantIntraLuma, intra_quant);
  CopyMatrix(inst->quantIntraChroma, intra_chroma);
  CopyMatrix(inst->quantInter, inter_quant);
  FillBytes(inst->blockMap, 3, (width / 16) * (height / 16));
  inst->refreshSavedPos = 0;
  inst->refreshSavedEnd = 0;
  CodecResetAC(inst);
  return 1;
}

int CodecInitCompressor(_CodecInstanceStruct* inst, int width, int height) {
  if (CodecInitCommon(inst, width, height) == 0) return 0;
  InitPSNR();

  inst->searchEffort = 1;
  inst->fieldSearchEnabled = 1;
  inst->minQuant = 0;
  inst->quantStep = 15;
  inst->multiPass = 0;
  inst->framesSinceI = 1;
  inst->maxIFrameDistance = 100000000;
  std::memset(inst->sizeHistory, 0, sizeof(inst->sizeHistory));
  inst->skipCount = 0;

  const Geometry g = MakeGeometry(width, height, inst->colorFormat);
  BlockPlan plan(inst->arena);
  NeedCompressorBuffers(plan, inst, g);
  if (plan.failed()) {
    PrintLogEcho("Codec: arena too small for a %dx%d compressor\n", width, height);
    return 0;
  }

  inst->frameBytes = 0;
  inst->frameCount = 0;
  inst->totalBits = 0;
  inst->quantTotal = 0;
  inst->budget = kBudgetNotPrimed;
  inst->lastBytesI = inst->lastBytesP = 0;
  inst->lastQuantI = inst->lastQuantP = -1;
  inst->videoOutFormat = 0;
  inst->isDecompressor = 0;
  inst->countI = inst->countP = 0;
  inst->quantSumI = inst->quantSumP = 0;
  inst->bytesSumI = inst->bytesSumP = 0;
  inst->enableIntraFrame = 1;
  inst->recycleIntraBlock = 0;
  inst->pseudoVectorMode = 0;
  inst->enableSkippedBlock = 1;
  inst->qualityMinI = 40;
  inst->qualityMinP = 200;
  inst->quantAverage = 7;
  inst->quantSum = 7;
  inst->longGopCount = 0;
  inst->quantSumCount = 1;

  InitFilterCrossBorderLDCTChannel(inst, FindZUN_Resolution(height), FindZUN_Resolution(width));
  inst->meanActivity = 400;
  CodecResetVectors(inst);
  plan.Fill(inst->srcY, 0, g.lumaPixels);
  plan.Fill(inst->srcU, 128, g.chromaPixels);
  plan.Fill(inst->srcV, 128, g.chromaPixels);
  inst->refreshPeriod = 0;
  inst->searchParam = 0;
  inst->refreshPos = 0;
  inst->frameAllocFailed = 0;
  return 1;
}

int CodecInitDecompressor(_CodecInstanceStruct* inst, int width, int height) {
  if (CodecInitCommon(inst, width, height) == 0) return 0;
  // Reference 1 is already grey from the common set-up.
  inst->frameCount = 0;
  inst->totalBits = 0;
  inst->quantTotal = 0;
  inst->videoOutFormat = 0;
  inst->isDecompressor = 1;
  return 1;
}

namespace {

// Returns one buffer to the arena and clears its field.
template <typename T>
void Release(CodecMemoryArena* arena, T*& field) {
  CodecFree(arena, field);
  field = nullptr;
}

template <typename T, int Count>
void ReleaseEach(CodecMemoryArena* arena, T* (&fields)[Count]) {
  for (T*& field : fields) Release(arena, field);
}

}  // namespace

int CodecClose(_CodecInstanceStruct* inst) {
  if (inst == nullptr) return 0;
  CodecMemoryArena* arena = inst->arena;
  ReleaseFilterCrossBorderLDCTChannel(inst);
  ReleaseSubsampleImageMsk();
  // The rotation may have moved the plane sets between the slots; the
  // spare slot names the third buffer set, and a second free of a buffer
  // is ignored, so every plane buffer is returned once.
  inst->ref2Y = inst->spareY;
  inst->ref2U = inst->spareU;
  inst->ref2V = inst->spareV;
  uint8_t** planes[] = {&inst->srcY,   &inst->srcU,   &inst->srcV,   &inst->refY,    &inst->refU,
                        &inst->refV,   &inst->reconY, &inst->reconU, &inst->reconV,  &inst->ref2Y,
                        &inst->ref2U,  &inst->ref2V,  &inst->auxBufY, &inst->auxBufU, &inst->auxBufV};
  for (uint8_t** plane : planes) Release(arena, *plane);
  inst->spareY = inst->spareU = inst->spareV = nullptr;
  ReleaseEach(arena, inst->guard);
  ReleaseEach(arena, inst->auxGuard);
  Release(arena, inst->blockFlags);
  Release(arena, inst->decodeScratch);
  Release(arena, inst->blockRecords);
  inst->blockRecordsY = inst->blockRecordsU = inst->blockRecordsV = nullptr;
  Release(arena, inst->motionBlocks);
  Release(arena, inst->acState);
  Release(arena, inst->acBackup);
  Release(arena, inst->blockMap);
  Release(arena, inst->residualWork);
  Release(arena, inst->outBuffer);
  ReleaseEach(arena, inst->workBlocksA);
  ReleaseEach(arena, inst->workBlocksB);
  Release(arena, inst->hvsThresholds);
  ReleaseEach(arena, inst->spareTables);
  Release(arena, inst->scaledSourceBlocks);
  Release(arena, inst->dctCoeffs);
  Release(arena, inst->levelBlocks);
  Release(arena, inst->quantSpare);
  Release(arena, inst->blockDCs);
  inst->blockDCCount = 0;
  Release(arena, inst->quantIntraLuma);
  Release(arena, inst->quantIntraChroma);
  Release(arena, inst->quantInter);
  ReleaseEach(arena, inst->obmcBlocks);
  ReleaseEach(arena, inst->apprBlocks);
  ReleaseEach(arena, inst->searchBlocks);
  ReleaseEach(arena, inst->filterBlocks);
  ReleaseEach(arena, inst->blocks10x10A);
  ReleaseEach(arena, inst->blocks10x10B);
  Release(arena, inst->blockMask);
  Release(arena, inst->coeffUseMap);
  Release(arena, inst->coeffUseScratch);
  ReleaseEach(arena, inst->coeffWork);
  Release(arena, inst->blockScratch);
  Release(arena, inst->predScratch);
  ReleaseEach(arena, inst->regionBlocks);
  ReleaseEach(arena, inst->releaseList);
  CloseApproximation(inst);
  if (inst->logFile != nullptr) {
    std::fclose(inst->logFile);
    inst->logFile = nullptr;
  }
  GarbidgeCollector(arena);
  return 1;
}

void CodecResetVectors(_CodecInstanceStruct* instance) {
  // A picture of fewer than 64 pixels has no whole record to reset.
  const int records = instance->width * instance->height / 64;
  if (instance->motionBlocks == nullptr || records <= 0) return;
  for (int i = 0; i < records; ++i) ResetMotionBlock(&instance->motionBlocks[i]);
}

// ---------------------------------------------------------------------------
// Small accessors and hooks.
// ---------------------------------------------------------------------------

int CodecGetFPS(const _CodecInstanceStruct* instance) {
  return static_cast<int>(std::floor(instance->fps + 0.5));
}

void CodecSetFPS(_CodecInstanceStruct* instance, int fps) { instance->fps = static_cast<float>(fps < 1 ? 1 : fps); }

void CodecResetAC(_CodecInstanceStruct* instance) {
  if (instance->acPersistent == 1) FillBytes(instance->acState, 0, kACPersistentBytes);
}

void CodecSaveAC(_CodecInstanceStruct* instance) {
  if (instance->acPersistent == 1) std::memcpy(instance->acBackup, instance->acState, kACPersistentBytes);
}

void CodecRestoreAC(_CodecInstanceStruct* instance) {
  if (instance->acPersistent == 1) std::memcpy(instance->acState, instance->acBackup, kACPersistentBytes);
}

int CodecGetLastEncodedFrame(const _CodecInstanceStruct* instance) { return instance->lastFrameType; }

int CodecWasIFRAME(const _CodecInstanceStruct* instance) { return instance->lastFrameType == kFrameI ? 1 : 0; }

void WriteLog(_CodecInstanceStruct* instance, const char* text, int value) {
  if (instance->logFile == nullptr) return;
  std::fprintf(instance->logFile, "%s  %d\n", text, value);
  std::fflush(instance->logFile);
}

void ART_Z(uint8_t* plane, int stride, int /*ignored*/, int offset, int length, int rows, int /*ignored2*/,
           int fill) {
  for (int row = 0; row < rows; ++row) FillBytes(plane + offset + row * stride, fill, length);
}

void ART_FRAME(uint8_t* /*ignored*/, uint8_t* planeU, uint8_t* planeV, int height, int /*ignored2*/,
               int width) {
  FillBytes(planeU, 128, width * (height / 2));
  FillBytes(planeV, 128, width * (height / 2));
}

void* CodecFrameAlloc(_CodecInstanceStruct* instance, int n) {
  void* block = CodecAlloc(instance->arena, n);
  if (block == nullptr && instance->frameAllocFailed == 0) {
    instance->frameAllocFailed = 1;
    PrintLogEcho("Codec: frame work memory of %d bytes not available, frame skipped\n", n);
  }
  return block;
}
