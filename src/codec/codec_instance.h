// The codec instance: the complete state of one compressor (or
// decompressor) for one picture area - geometry, settings copied in by the
// pipeline, rate-control state, reference frames, the coding tools' per-block
// records, the arithmetic-coder state and the output buffer. One instance
// per slice encoder, each in its own arena, used by one thread at a time.
//
// Field names are the codec's own; where the motion search or the pipeline
// know a field by another name it is noted beside the field ("also: ...").
// Pointers are arena blocks unless said otherwise. Integers are 32-bit
// signed unless said. Values in [brackets] are creation values; every other
// field starts at 0.
#ifndef CODEC_CODEC_INSTANCE_H
#define CODEC_CODEC_INSTANCE_H

#include <cstdint>
#include <cstdio>

#include "codec/chunk_coder.h"
#include "codec/codec_arena.h"
#include "codec/motion_block.h"
#include "codec/stream_format.h"

struct DCTBlockStruct;
struct CrossBorderLDCTState;

// Bytes of one DCTBlockStruct record as the instance allocates them.
constexpr int kDCTBlockRecordBytes = 16;
// The residual coder's result for a frame it could not bring into the rate
// buffer even on its last attempt. It stands above every size limit of the
// compress loop, whose oversize rule then handles the frame; not the same
// as kCodecOverflow (chunk_coder.h), the result of a chunk or frame whose
// coding overflowed.
constexpr int kCodecRateOverflow = 7000000;
// The budget value of a rate buffer that has not been primed yet.
constexpr int32_t kBudgetNotPrimed = 0x12345678;
// Fixed buffer sizes.
constexpr int kOutBufferBytes = 2100000;
constexpr int kDecodeScratchBytes = 2800000;

struct _CodecInstanceStruct {
  int32_t instanceTag;  // [3]; not read by the compressor
  CodecMemoryArena* arena;
  int32_t codingMode;   // [1]; prediction and vector coding test it for 1
  int32_t colorFormat;  // 3: chroma as large as luma, 1: 4:2:2, other: 4:2:0 (also: chromaFormat)
  int32_t multipleCPU;  // non-zero selects the multi-processor branches (also: bandMode)
  int16_t* quantIntraLuma;    // copies of the 64-entry base matrices
  int16_t* quantIntraChroma;
  int16_t* quantInter;
  uint8_t* srcY;  // the picture to be coded (also: curY, curU, curV)
  uint8_t* srcU;
  uint8_t* srcV;
  uint8_t* refY;  // reference 1: the last reconstructed frame (also: ref1Y)
  uint8_t* refU;
  uint8_t* refV;
  uint8_t* reconY;  // where the frame being coded is reconstructed
  uint8_t* reconU;
  uint8_t* reconV;
  uint8_t* ref2Y;  // reference 2: the frame before reference 1
  uint8_t* ref2U;
  uint8_t* ref2V;
  uint8_t* spareY;  // rotation slot; after set-up equal to reference 2
  uint8_t* spareU;
  uint8_t* spareV;
  uint8_t* auxBufY;  // N, K, K bytes with guards like the planes above: a fourth set, which holds the
  uint8_t* auxBufU;  // reconstruction planes as they were before the frame while reconSaved says so
  uint8_t* auxBufV;
  uint8_t* blockFlags;  // one byte per 8x8 block of all planes, (N + 4K)/64
  uint8_t* apprRefY;    // first-reference planes of the last reference preparation
  uint8_t* apprRefU;
  uint8_t* apprRefV;
  uint8_t* apprPadSrcY;  // planes the border-extension variant last extended
  uint8_t* apprPadSrcU;
  uint8_t* apprPadSrcV;
  uint8_t* apprSrcY;  // source planes given with the last preparation
  uint8_t* apprSrcU;
  uint8_t* apprSrcV;
  uint8_t* apprLines[32];  // line buffers of the approximation
  int32_t apprMarginsReady;
  int32_t lastFrameBytes;  // bytes of the last main loop (0: nothing to send)
  uint8_t* decodeScratch;  // 2,800,000 bytes for the decoding road
  DCTBlockStruct* blockRecords;  // one per 8x8 block: luma, then U, then V
  uint8_t* blockRecordsY;        // the three parts of blockRecords
  uint8_t* blockRecordsU;
  uint8_t* blockRecordsV;
  MotionBlockStruct* motionBlocks;  // one per 8x8 luma block (also: motionRecords)
  int32_t acPersistent;             // contexts persist across frames; always 0 here
  CodecACState* acState;            // the arithmetic-coder state block
  uint8_t* acBackup;                // kACPersistentBytes: the saved context store
  int32_t predecoded;
  int32_t videoOutDone;
  uint8_t* guard[18];  // before/after each plane of reference 1, reconstruction, reference 2
  uint8_t* auxGuard[6];  // before/after each plane of the fourth set (compressor only)
  int32_t recycleIntraBlock;  // refresh by a sweep of intra blocks (also: refreshMode)
  int32_t refreshPos;
  int32_t refreshEnd;
  int32_t refreshCount;
  uint8_t* blockMap;  // one byte per 16x16 block: 3 normal, 1 refreshed now, 0 cleared (also: refreshMap)
  int32_t refreshSavedPos;
  int32_t refreshSavedEnd;
  int32_t pseudoVectorMode;  // (also: refreshPseudo)
  uint8_t* residualWork;     // width x 1280 bytes, or the ZUNL4 work area when larger (Zunl4WorkBytes)
  int32_t meanActivity;      // 400 until the residual coder sets it
  int32_t fastPrediction;    // (also: predictDuringSearch)
  int32_t packetSize;
  int32_t dctByteBudget;
  int32_t enableWienerFilter;  // [1]
  int32_t scaledMacroblocks;
  float bufferSizeSeconds;  // [5.0]
  int32_t fastMotionSearch;
  int32_t minQuant;
  int32_t quantStep;  // 15 after set-up
  int32_t multiPass;
  int32_t qualityMinI;
  int32_t qualityMinP;
  int32_t quantAverage;
  int32_t overflowState;      // with the next two: the residual coder's state words
  int32_t overflowQuantI;
  int32_t overflowQuantP;
  int32_t skippedInRow;       // (also: the skip run)
  int32_t overflowCountdown;  // (also: the residual-state countdown)
  int64_t quantSum;  // 64-bit: without I frames it grows for as long as the encoder runs
  int32_t longGopCount;
  int32_t quantSumCount;
  int32_t enableSkipFrames;  // [1]
  int32_t maxIFrameDistance;
  // [1] The interlaced-search setting, which is the motion search's effort:
  // 1 full search with field vectors, 0 reduced (no field stage, no
  // mean-adjusted check, a smaller step budget), -1 minimal macroblock search.
  // The pipeline copies it in before every frame and forces the fast search
  // when it is 0 or less; the quantiser's drop rules and the P-frame coder's
  // fast-search trial read it too. (also: enableInterlacedSearch)
  int32_t searchEffort;
  int32_t enableIntraFrame;
  int32_t enableSkippedBlock;
  int32_t frameBytes;  // last compressed frame including its 4-byte length
  uint8_t* outBuffer;  // 2,100,000 bytes
  int32_t frameBitBudget;
  int32_t lastFrameType;  // [-1]
  int32_t sizeHistory[4];
  int32_t coeffScanLength;
  int32_t mvBytes;
  int32_t residualBytes;
  double fpsSum;
  uint8_t* workBlocksA[64];  // allocated only
  uint8_t* workBlocksB[64];
  int16_t* hvsThresholds;  // 128 bytes
  uint8_t* spareTables[4];  // allocated only
  int16_t* scaledSourceBlocks;  // four buffers of 2(N + 2K) bytes
  int16_t* dctCoeffs;
  int16_t* levelBlocks;
  int16_t* quantSpare;
  int32_t refreshPeriod;
  int32_t searchParam;
  int32_t refreshAccum;
  double refreshFrameNo;
  int32_t refreshRestore;  // the last coded frame never reached the decoder: the next refresh frame redoes its sweep (also: the dropped-frame flag)
  int32_t refreshBoundary;  // (also: refreshBoundaryX)
  _CodecInstanceStruct* nextSlice;  // not arena blocks: set by the pipeline
  _CodecInstanceStruct* prevSlice;
  int32_t isCompressor;
  int32_t decoderFirst;
  int32_t frameType;
  int32_t width;
  int32_t height;
  double frameCount;
  double totalBits;
  double quantTotal;
  int32_t skipCount;  // skipped frames since the last coded frame
  float fps;  // [24.0] (also: frameRate)
  int32_t bitrate;
  int32_t quant;  // [70] (also: quantizer)
  int32_t budget;
  int32_t framesSinceI;
  int32_t lastQuantI;  // -1 after set-up (also: the intra quantiser-history field)
  int32_t lastQuantP;  // -1 after set-up (also: the predicted quantiser-history field)
  int32_t lastBytesI;
  int32_t lastBytesP;
  int32_t countI;
  int32_t countP;
  int64_t quantSumI;  // 64-bit, as quantSum
  int64_t quantSumP;
  double bytesSumI;
  double bytesSumP;
  int32_t headerFlag;
  int32_t wienerNoise;  // [150]
  uint8_t* obmcBlocks[7];
  uint8_t* apprBlocks[3];
  uint8_t* searchBlocks[6];
  uint8_t* filterBlocks[3];  // 200, 200, 100 bytes
  uint8_t* blocks10x10A[18];
  uint8_t* blocks10x10B[24];
  uint8_t* blockMask;  // N/64 bytes
  uint16_t* coeffUseMap;
  uint16_t* coeffUseScratch;
  int16_t* coeffWork[3];
  int32_t videoOutFormat;
  int32_t isDecompressor;
  int32_t enableDropRules;  // (also: the buffer rate-control switch)
  int32_t optimizeMV;
  FILE* logFile;  // not an arena block
  uint32_t filterFlags;
  void* releaseList[40];

  // Fields that only the motion search and the pipeline name.
  int32_t baseQuant;     // the pipeline's base quantiser
  int32_t fieldSearchEnabled;  // [1] lets the field stage and the cheaper split of field macroblocks run
  uint8_t* searchRefY;   // reference luma plane of the 8x8 and region tests (not an arena block)
  uint8_t* blockScratch;  // 64-byte work blocks of the motion search
  uint8_t* predScratch;
  uint8_t* regionBlocks[16];
  int32_t frameAllocFailed;  // a coding step could not get arena memory (logged once)
  // Coding passes of the current frame before this one: the compress loop
  // counts its restarts here, so that the residual coder sets the first
  // frame's quantiser on the first pass only and a re-code at the ceiling
  // keeps the ceiling.
  int32_t codingPass;
  // The aux buffers hold the reconstruction planes as they were before the
  // last coded frame, whose references have not rotated yet. Coding writes
  // the prediction into the reconstruction planes, but an I frame's
  // reconstruction and filters read lines not yet rebuilt, which the
  // decoder has from before the frame; a frame that ends as an I frame or
  // a skip puts them back.
  int32_t reconSaved;

  // The noise pre-filter's tables and accumulation plane (null: the filter
  // is off for this instance).
  CrossBorderLDCTState* prefilter;

  // The DC room of the compressor: one entry per block of the frame
  // (DCTBlockCount), indexed as the records. The AC plane coders leave each
  // block's DC there as they read the block, so that the DC coder, which
  // runs after them, need not fetch it from level blocks long out of the
  // cache.
  int16_t* blockDCs;
  int32_t blockDCCount;  // entries blockDCs holds
};

// Payload size into which the packetiser cuts compressed frames; the
// transport sets it when its sockets open (1356 is what the default
// 1392-byte IP packet gives) and the metadata and audio payloads use it as
// their limit.
extern int codecPacketSize;

// ---------------------------------------------------------------------------
// Sizes.
// ---------------------------------------------------------------------------

// Luma and chroma plane sizes for a colour format.
inline int CodecChromaPixels(int lumaPixels, int colorFormat) {
  return colorFormat == 3 ? lumaPixels : (colorFormat == 1 ? lumaPixels / 2 : lumaPixels / 4);
}
// Bytes of the guard areas before and after each plane (plane 0 luma, 1
// and 2 chroma) that every plane set of the instance has.
int CodecGuardBytes(const _CodecInstanceStruct* instance, int plane);
int CodecYPixels(const _CodecInstanceStruct* instance);
int CodecUPixels(const _CodecInstanceStruct* instance);
int CodecVPixels(const _CodecInstanceStruct* instance);
int CodecColorPixels(int width, int height, int colorFormat);

// Arena bytes for an instance of that size (after rounding the size up to
// the resolution table): every initialisation block plus the header and
// reserves; the compressor figure adds the compressor's buffers and the
// peak that coding one frame takes on top. 0 for a size the table lacks.
int CodecGetCommonMemory(int width, int height, int colorFormat);
int CodecGetCompressorMemory(int width, int height, int colorFormat);
int CodecGetDecompressorMemory(int width, int height, int colorFormat);

// The work blocks that coding one frame takes from the arena at its peak
// (on top of the initialised instance). Fills up to maxCount sizes and
// returns how many there are. Coding steps that allocate per frame list
// their blocks here, so the arena sizing and its test follow them.
int CodecFramePeakBlocks(int width, int height, int colorFormat, int* sizes, int maxCount);

// ---------------------------------------------------------------------------
// Life cycle.
// ---------------------------------------------------------------------------

// Allocates the record from the arena, clears it and sets the creation
// values; null when the arena cannot hold it.
_CodecInstanceStruct* CodecCreateInstance(CodecMemoryArena* arena, int colorFormat);
// Returns the record to its arena; result 0.
int CodecDeleteInstance(_CodecInstanceStruct* instance);

// Buffers, tables and kernel tables shared by both roles. Result 1; 0
// (logged once per size) when the size is not a multiple of 16 in the
// resolution table or differs from the size of an earlier set-up of the
// same instance, and 0 (logged) when the arena is too small. A repeated
// set-up of the same size reuses every buffer.
int CodecInitCommon(_CodecInstanceStruct* instance, int width, int height);
// Full compressor set-up (the common one first); results as above.
int CodecInitCompressor(_CodecInstanceStruct* instance, int width, int height);
int CodecInitDecompressor(_CodecInstanceStruct* instance, int width, int height);
// Returns every buffer to the arena; the record stays. Result 1.
int CodecClose(_CodecInstanceStruct* instance);

// Logs "Codec: picture size WxH refused: why" once per size and process.
// Safe from any thread.
void CodecLogRefusedSize(int width, int height, const char* why);

// Resets every motion record as instance set-up does.
void CodecResetVectors(_CodecInstanceStruct* instance);

// The search settings as the pipeline copies them in before every frame:
// the effort from the interlaced-search setting (-1..1, clamped), the field
// search on, the fast search as asked but forced on when the effort is 0 or
// less; a source below 480 lines gets neither (effort 0, fast search off).
void CodecSetSearch(_CodecInstanceStruct* instance, int effort, int fastSearch, int sourceHeight);

// ---------------------------------------------------------------------------
// Small accessors and hooks.
// ---------------------------------------------------------------------------
int CodecGetFPS(const _CodecInstanceStruct* instance);
// Frame rates below 1 are stored as 1: every per-frame budget divides by it.
void CodecSetFPS(_CodecInstanceStruct* instance, int fps);
void CodecResetAC(_CodecInstanceStruct* instance);
void CodecSaveAC(_CodecInstanceStruct* instance);
void CodecRestoreAC(_CodecInstanceStruct* instance);
int CodecGetLastEncodedFrame(const _CodecInstanceStruct* instance);
int CodecWasIFRAME(const _CodecInstanceStruct* instance);
void WriteLog(_CodecInstanceStruct* instance, const char* text, int value);
void ART_Z(uint8_t* plane, int stride, int ignored, int offset, int length, int rows, int ignored2,
           int fill);
void ART_FRAME(uint8_t* ignored, uint8_t* planeU, uint8_t* planeV, int height, int ignored2, int width);

// For coding steps: a block from the instance's arena, or null after
// logging once per instance; the caller then fails the frame with
// kCodecOverflow (it goes out as a skip).
void* CodecFrameAlloc(_CodecInstanceStruct* instance, int n);

#endif  // CODEC_CODEC_INSTANCE_H
