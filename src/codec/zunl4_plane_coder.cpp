/*
 * Codes and decodes the residual of a picture against its prediction, plane by plane, in regions
 * of varying size that share one 8x8 transform. The coder averages each region the map marks as
 * coded down to 8x8 cells, transforms them, and writes the coefficients one frequency at a time
 * across all regions until the budget is spent. Coder and decoder then add the same dequantised
 * values to the prediction in place, so their pictures agree. Map and coefficients live in the
 * instance's one work area, which each plane overwrites, so planes must be handled one after
 * another.
 */
#include "codec/zunl4_plane_coder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "base/log.h"
#include "codec/chunk_coder.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "codec/dct_block.h"
#include "codec/pseudo_vector_filter.h"
#include "codec/quantiser.h"
#include "codec/stream_format.h"
#include "codec/zunl4_region_map.h"

namespace {

constexpr int kHeaderBytes = 2;
constexpr int kMaxWords = 0x7FFF;
constexpr int kStepBound = 511;
constexpr int kGroupBound = 15;
constexpr int kMaxGroups = 4;  // a magnitude times its step stays within 16 bits
constexpr int kLastPlaneBits = 6;

// Rounds up to a multiple of 16, so the coefficients behind the map keep the alignment of the work
// area's start.
int Align16(int n) { return (n + 15) & ~15; }

// The number of 8x8 blocks, which serves both as the size of the map and as the spacing of the
// coefficient planes.
int MapBytes(int width, int height) { return (width / 8) * (height / 8); }

// The map and the coefficient planes of a plane in the instance's work
// area; null when the area was not sized for a plane this large.
struct WorkArea {
  uint8_t* map = nullptr;
  int16_t* coefficients = nullptr;  // plane i at i * blocks
  int blocks = 0;
};

WorkArea Work(_CodecInstanceStruct* inst, int width, int height) {
  WorkArea w;
  w.blocks = MapBytes(width, height);
  // The area is measured by the instance's own picture size, so a chroma plane, being no larger,
  // fits the same area. On failure map stays null, which the callers test.
  if (inst->residualWork == nullptr || Zunl4WorkBytes(width, height) > Zunl4WorkBytes(inst->width, inst->height)) {
    PrintLogEcho("ZUNL4: a %dx%d plane does not fit the work area of a %dx%d instance\n", width, height, inst->width,
                 inst->height);
    return w;
  }
  w.map = inst->residualWork;
  w.coefficients = reinterpret_cast<int16_t*>(inst->residualWork + Align16(w.blocks));
  return w;
}

// Marks the 8x8 block records of a region.
void MarkRegion(uint8_t* records, int width, int height, int x, int y, int level, bool coded) {
  if (records == nullptr) return;
  const int size = 1 << level;
  const int columns = width / 8;
  for (int yy = y; yy < std::min(y + size, height); yy += 8) {
    for (int xx = x; xx < std::min(x + size, width); xx += 8) {
      // Only the first byte of each record is written; the index steps by whole DCTBlockStruct
      // records through the byte pointer.
      records[(static_cast<size_t>(yy / 8) * columns + xx / 8) * sizeof(DCTBlockStruct)] = coded ? 1 : 0;
    }
  }
}

void MarkAll(uint8_t* records, int width, int height, bool coded) {
  // Level 20 is a square of 1048576 pixels, which the clipping in MarkRegion cuts down to the
  // plane.
  MarkRegion(records, width, height, 0, 0, 20, coded);
}

// Gives up on a plane in a form the decoder accepts: the picture keeps its prediction. The result
// is 2, not 0, so callers do not take it for a failure.
int WriteEmpty(uint8_t* out, uint8_t* records, int width, int height) {
  PutLE_WORD(out, kZunl4EmptyPlane);
  MarkAll(records, width, height, false);
  return kHeaderBytes;
}

void ReconstructRegions(const uint8_t* map, uint8_t* plane, const int16_t* planes, int distance, int K, int width,
                        int height) {
  // k counts coded regions in visiting order. Slot k of each coefficient plane belongs to that
  // region, so this walk must match the one that filled or counted the slots.
  int k = 0;
  ForEachZunl4Region(map, width, height, [&](int x, int y, int level, uint8_t byte) {
    if (!Zunl4IsCoded(byte)) return;
    const int size = 1 << level;
    CodeResidual_ZUNL4_Z_IDCT_Scale_Up(plane + static_cast<size_t>(y) * width + x, planes + k, distance, K,
                                       std::min(size, width - x), std::min(size, height - y), width);
    ++k;
  });
}

}  // namespace

int Zunl4WorkBytes(int width, int height) {
  const int blocks = MapBytes(std::max(width, 0), std::max(height, 0));
  // 128 bytes per block are 64 coefficients of 2 bytes. A 64x48 plane has 48 blocks and needs 48 +
  // 6144 + 16 = 6208 bytes.
  return Align16(blocks) + 128 * blocks + 16;
}

void CodeResidual_ZUNL4_Z_FDCT(const uint8_t* source, const uint8_t* prediction, int stride, int16_t* out,
                               int distance) {
  alignas(16) int16_t difference[64];
  alignas(16) int16_t coefficients[64];
  for (int r = 0; r < 8; ++r) {
    const size_t row = static_cast<size_t>(r) * stride;
    for (int c = 0; c < 8; ++c) difference[8 * r + c] = static_cast<int16_t>(source[row + c] - prediction[row + c]);
  }
  FDCT(difference, coefficients);
  // Coefficient i goes to plane i, distance values further on, so that equal frequencies of all
  // regions lie side by side for packing.
  for (int i = 0; i < 64; ++i) out[static_cast<size_t>(i) * distance] = coefficients[i];
}

void CodeResidual_ZUNL4_Z_FDCT_Scale_Down(const uint8_t* source, const uint8_t* prediction, int stride, int w, int h,
                                          int16_t* out, int distance) {
  alignas(16) int16_t cells[64];
  alignas(16) int16_t coefficients[64];
  // Regions cut by the plane edge give cells that are not square: 32x16 makes 4x2 cells. w and h
  // must be at least 8, or the division by the cell size is by zero.
  const int cw = w / 8;
  const int ch = h / 8;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int sum = 0;
      for (int yy = 0; yy < ch; ++yy) {
        const size_t row = static_cast<size_t>(r * ch + yy) * stride + static_cast<size_t>(c * cw);
        for (int xx = 0; xx < cw; ++xx) sum += source[row + xx] - prediction[row + xx];
      }
      // The division drops the fraction towards zero for either sign, so a sum of -7 over 4 pixels
      // gives -1.
      cells[8 * r + c] = static_cast<int16_t>(sum / (cw * ch));
    }
  }
  FDCT(cells, coefficients);
  for (int i = 0; i < 64; ++i) out[static_cast<size_t>(i) * distance] = coefficients[i];
}

void CodeResidual_ZUNL4_Z_IDCT(const int16_t* first, int distance, int K, int16_t* out, int outStride) {
  alignas(16) int16_t coefficients[64];
  alignas(16) int16_t values[64];
  for (int i = 0; i < 64; ++i) {
    // Planes ranked after K must be masked out: in the coder they still hold values that were not
    // sent, in the decoder whatever was there before.
    coefficients[i] = ZigZag[i] <= K ? first[static_cast<size_t>(i) * distance] : 0;
  }
  IDCT_NoAntiGibbs(coefficients, values);
  for (int r = 0; r < 8; ++r) std::memcpy(out + static_cast<size_t>(r) * outStride, values + 8 * r, 8 * sizeof(int16_t));
}

void CodeResidual_ZUNL4_Z_Scale_Down(const uint8_t* plane, int stride, int w, int h, int16_t* out) {
  const int cw = w / 8;
  const int ch = h / 8;
  const int cells = cw * ch;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      int sum = 0;
      for (int yy = 0; yy < ch; ++yy) {
        const uint8_t* p = plane + static_cast<size_t>(r * ch + yy) * stride + static_cast<size_t>(c * cw);
        for (int xx = 0; xx < cw; ++xx) sum += p[xx];
      }
      // Pixel sums are never negative, so adding half the cell size rounds to nearest: a sum of 10
      // over 4 pixels gives 3.
      out[8 * r + c] = static_cast<int16_t>((sum + cells / 2) / cells);
    }
  }
}

void CodeResidual_ZUNL4_Z_IDCT_Scale_Up_Scale2x2(const int16_t* in, int a, int16_t* out) {
  const int side = 2 * a;
  for (int r = 0; r < side; ++r) {
    // Each source value fills a 2x2 square, so out needs room for 4 * a * a values and must not
    // overlap in.
    const int16_t* source = in + static_cast<size_t>(r / 2) * a;
    int16_t* row = out + static_cast<size_t>(r) * side;
    for (int c = 0; c < side; ++c) row[c] = source[c / 2];
  }
}

void CodeResidual_ZUNL4_Z_IDCT_Scale_Up_Filter(int16_t*, int, int) {}

void CodeResidual_ZUNL4_Z_IDCT_Scale_Up(uint8_t* plane, const int16_t* first, int distance, int K, int w, int h,
                                        int stride) {
  alignas(16) int16_t values[64];
  CodeResidual_ZUNL4_Z_IDCT(first, distance, K, values, 8);
  const int cw = w / 8;
  const int ch = h / 8;
  for (int r = 0; r < 8; ++r) {
    for (int c = 0; c < 8; ++c) {
      const int value = values[8 * r + c];
      for (int yy = 0; yy < ch; ++yy) {
        uint8_t* p = plane + static_cast<size_t>(r * ch + yy) * stride + static_cast<size_t>(c * cw);
        // One value is added to every pixel of its cell. The clamp is part of the result both
        // sides must reproduce, since this picture is the common output.
        for (int xx = 0; xx < cw; ++xx) p[xx] = static_cast<uint8_t>(std::clamp(p[xx] + value, 0, 255));
      }
    }
  }
}

int CodeResidual_ZUNL4_Z_Pack(int16_t* values, int n, Zunl4BitWriter* writer, int64_t bitBudget) {
  if (n <= 0) return 0;
  int64_t total = 0;
  for (int i = 0; i < n; ++i) total += std::abs(static_cast<int>(values[i]));
  // The step starts at the mean magnitude, at least 5. Each halving is reckoned as one more bit
  // per value, paid from what the budget holds beyond 2 bits per value. With n = 100, mean 40 and
  // a budget of 400 bits, 200 are spare, so the step goes 40, 20, 10 and stops there.
  const int64_t mean = total / n;
  int64_t step = mean > 4 ? mean : 5;
  if (bitBudget - 2LL * n > 0) {
    int64_t rest = bitBudget - 2LL * n;
    while (step > 8) {
      step /= 2;
      rest -= n;
      if (rest <= 0) break;
    }
  }
  // The halving loop stops at 8 or below, so the step is at least 4 here and the divisions by S
  // are sound.
  const int S = static_cast<int>(std::min<int64_t>(step, kStepBound));
  ZUNL4_Pack_Num(S, kStepBound, writer);
  std::vector<int32_t> magnitudes(static_cast<size_t>(n));
  int32_t largest = 0;
  int64_t sum = 0;
  for (int i = 0; i < n; ++i) {
    // Magnitudes are cut, not rounded: anything smaller than S becomes 0 and later costs no sign
    // bit.
    const int32_t m = std::abs(static_cast<int32_t>(values[i])) / S;
    magnitudes[static_cast<size_t>(i)] = m;
    largest = std::max(largest, m);
    sum += m;
  }
  // Four bits at a time, lowest first, each group announced by a 1 and the list closed by a 0. A
  // largest magnitude of 37 goes out as 1, 5, 1, 2, 0.
  for (int32_t x = largest; x > 0; x >>= 4) {
    writer->Put(1);
    ZUNL4_Pack_Num(x & kGroupBound, kGroupBound, writer);
  }
  writer->Put(0);
  const int64_t bound = static_cast<int64_t>(n) * largest;
  // With largest at 0 there is no sum to send, and the array code writes nothing either.
  if (bound > 0) ZUNL4_Pack_Num(sum, bound, writer);
  ZUNL4_Pack_Array(magnitudes.data(), n, largest, sum, writer);
  for (int i = 0; i < n; ++i) {
    if (magnitudes[static_cast<size_t>(i)] != 0) writer->Put(values[i] < 0 ? 1 : 0);
  }
  // Replaces the coefficients by what the decoder will compute, so the coder's own reconstruction
  // works from the same numbers.
  for (int i = 0; i < n; ++i) {
    const int32_t v = magnitudes[static_cast<size_t>(i)] * S;
    values[i] = static_cast<int16_t>(values[i] < 0 ? -v : v);
  }
  return 1;
}

int DecodeResidual_ZUNL4_Z_Unpack(int16_t* values, int n, Zunl4BitReader* reader) {
  if (n <= 0) return 0;
  const int S = static_cast<int>(ZUNL4_Unpack_Num(kStepBound, reader));
  // A zero step stands for a plane of zeros with nothing behind it. The packer above does not
  // produce it, since its step is at least 4.
  if (S == 0) {
    std::fill_n(values, n, 0);
    return reader->failed ? -1 : 1;
  }
  int64_t largest = 0;
  for (int group = 0; reader->Get() != 0; ++group) {
    if (group == kMaxGroups || reader->failed) return -1;
    largest |= ZUNL4_Unpack_Num(kGroupBound, reader) << (4 * group);
  }
  // Bounds each product m * S below, so the cast to 16 bits loses nothing.
  if (reader->failed || largest * S > 32767) return -1;
  const int64_t bound = static_cast<int64_t>(n) * largest;
  const int64_t sum = bound > 0 ? ZUNL4_Unpack_Num(bound, reader) : 0;
  std::vector<int32_t> magnitudes(static_cast<size_t>(n));
  if (!ZUNL4_Unpack_Array(magnitudes.data(), n, static_cast<int32_t>(largest), sum, reader)) return -1;
  for (int i = 0; i < n; ++i) {
    const int32_t m = magnitudes[static_cast<size_t>(i)];
    if (m < 0 || m > largest) return -1;
    const int32_t v = m * S;
    // The sign bit is read only for a non-zero magnitude; the order of the two tests keeps the
    // reader in step with the packer.
    values[i] = static_cast<int16_t>(m != 0 && reader->Get() != 0 ? -v : v);
  }
  return reader->failed ? -1 : 1;
}

int CodeResidual_ZUNL4_Z(_CodecInstanceStruct* inst, const uint8_t* source, uint8_t* prediction, uint8_t* out,
                         int capacity, int budget, int width, int height, int luma, uint8_t* blockRecords) {
  // The one case that returns 0: there is no room even for the header of an empty plane.
  if (capacity < kHeaderBytes) return 0;
  const int B = std::min(budget, kZunl4PlaneByteCap);
  const int64_t bitBudget = 8LL * B;
  if (height <= 0 || width <= 0) return WriteEmpty(out, blockRecords, width, height);
  const WorkArea work = Work(inst, width, height);
  if (work.map == nullptr) return WriteEmpty(out, blockRecords, width, height);

  Zunl4BitWriter writer{out + kHeaderBytes, 8LL * (capacity - kHeaderBytes), 0};
  CodeResidual_ZUNL4_Z_Rang_Store(inst, work.map, source, prediction, &writer, B, width, height, luma);

  int n = 0;
  ForEachZunl4Region(work.map, width, height, [&](int x, int y, int level, uint8_t byte) {
    const bool coded = Zunl4IsCoded(byte);
    if (coded) {
      const int size = 1 << level;
      const size_t at = static_cast<size_t>(y) * width + x;
      // Region n takes slot n in all 64 planes, with its size clipped at the right and bottom
      // edges.
      CodeResidual_ZUNL4_Z_FDCT_Scale_Down(source + at, prediction + at, width, std::min(size, width - x),
                                           std::min(size, height - y), work.coefficients + n, work.blocks);
      ++n;
    }
    MarkRegion(blockRecords, width, height, x, y, level, coded);
  });
  if (n == 0) return WriteEmpty(out, blockRecords, width, height);

  // K is known only after the planes are written, so its six bits are reserved here and filled in
  // later.
  const int64_t lastPlaneField = writer.position;
  for (int i = 0; i < kLastPlaneBits; ++i) writer.Put(0);
  int K = 63;
  for (int j = 0; j < 64; ++j) {
    const int64_t start = writer.position;
    // Shares what is left evenly among the planes still to come, so savings move on. With 6400
    // bits left the first plane gets 100; if it takes 37, the second gets 6363 / 63 = 101.
    const int64_t planeBudget = (bitBudget - start) / (64 - j);
    CodeResidual_ZUNL4_Z_Pack(work.coefficients + static_cast<size_t>(iZigZag[j]) * work.blocks, n, &writer,
                              planeBudget);
    // A plane that breaks the budget is taken back by rewinding, which works because Put sets or
    // clears each bit when it is written over. Plane 0 is kept regardless, so K never drops below
    // 0.
    if (j > 0 && writer.position > bitBudget) {
      writer.position = start;
      K = j - 1;
      break;
    }
  }
  const int64_t end = writer.position;
  writer.position = lastPlaneField;
  // Lowest bit first, as the decoder assembles it; ZUNL4_Pack_Num would write the highest first.
  for (int i = 0; i < kLastPlaneBits; ++i) writer.Put((K >> i) & 1);
  const int64_t words = (end + 15) / 16;
  if (words > kMaxWords || words * 16 > writer.capacityBits) {
    // The map and the DC plane alone overflow the header or the output:
    // the plane goes out empty and keeps its prediction.
    return WriteEmpty(out, blockRecords, width, height);
  }
  // The writer still stands behind the K field, so it has to return to the end before padding.
  writer.position = end;
  while (writer.position < words * 16) writer.Put(0);  // padding, kept defined
  out[0] = static_cast<uint8_t>(words & 0xFF);
  // Bit 15 with a count of 16-bit words is the same size word a raw DataStreamChunk has.
  out[1] = static_cast<uint8_t>((words >> 8) | 0x80);
  // Comes after the last exit through WriteEmpty, which promises an untouched prediction.
  ReconstructRegions(work.map, prediction, work.coefficients, work.blocks, K, width, height);
  return kHeaderBytes + 2 * static_cast<int>(words);
}

int DecodeResidual_ZUNL4_Z(_CodecInstanceStruct* inst, uint8_t* prediction, const uint8_t* in, const uint8_t* end,
                           int width, int height, uint8_t* blockRecords) {
  if (end - in < kHeaderBytes) return 0;
  const int header = GetLE_WORD(in);
  if ((header & 0x8000) == 0) return 0;
  const int words = header & 0x7FFF;
  if (words == 0) {
    // An empty plane: its regions are all skipped, as the coder marks them.
    MarkAll(blockRecords, width, height, false);
    return kHeaderBytes;
  }
  if (end - in < kHeaderBytes + 2LL * words || width <= 0 || height <= 0) return 0;
  const WorkArea work = Work(inst, width, height);
  if (work.map == nullptr) return 0;
  // The reader ends with this plane's words, so a damaged plane cannot read into the next one.
  Zunl4BitReader reader{in + kHeaderBytes, 16LL * words, 0, false};
  if (!CodeResidual_ZUNL4_Z_Rang_Restore(work.map, &reader, width, height)) return 0;
  // The number of coded regions is not in the stream; it comes from the restored map and gives the
  // length of each coefficient plane.
  int n = 0;
  ForEachZunl4Region(work.map, width, height, [&](int, int, int, uint8_t byte) { n += Zunl4IsCoded(byte) ? 1 : 0; });
  int K = 0;
  for (int i = 0; i < kLastPlaneBits; ++i) K |= reader.Get() << i;
  for (int j = 0; j <= K; ++j) {
    if (DecodeResidual_ZUNL4_Z_Unpack(work.coefficients + static_cast<size_t>(iZigZag[j]) * work.blocks, n,
                                      &reader) < 0) {
      return 0;
    }
  }
  // The last failure exit. Up to here neither the picture nor the block records have been changed.
  if (reader.failed) return 0;
  // Counted from the bits read. For a plane written by the coder above this equals the header's
  // word count, as its padding is shorter than one word.
  const int64_t used = (reader.position + 15) / 16;
  ReconstructRegions(work.map, prediction, work.coefficients, work.blocks, K, width, height);
  ForEachZunl4Region(work.map, width, height, [&](int x, int y, int level, uint8_t byte) {
    MarkRegion(blockRecords, width, height, x, y, level, Zunl4IsCoded(byte));
  });
  return kHeaderBytes + 2 * static_cast<int>(used);
}

namespace {

struct PlaneSet {
  int chromaWidth, chromaHeight;
};

PlaneSet ChromaOf(const _CodecInstanceStruct* inst) {
  // Chroma is half as wide in either format; only format 0 halves the height as well.
  return {inst->width / 2, inst->colorFormat == 0 ? inst->height / 2 : inst->height};
}

// Needs all three planes rebuilt, and must run at the same point in coder and decoder to keep
// their pictures equal.
void Smooth(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v) {
  Filter_Pseudo_MV_CurY(inst, y, 1);
  Filter_Pseudo_MV_CurUV(inst, u, 1, 1);
  Filter_Pseudo_MV_CurUV(inst, v, 1, 0);
}

}  // namespace

int CodeResidual_ZUNL4(_CodecInstanceStruct* inst, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                       uint8_t* predY, uint8_t* predU, uint8_t* predV, uint8_t* out, int budget) {
  const PlaneSet c = ChromaOf(inst);
  // A null predY selects an intra frame; predU and predV are then ignored. In either case the
  // prediction planes end up holding the reconstructed picture.
  const bool intra = predY == nullptr;
  if (intra) {
    // An intra frame predicts every sample as mid-grey, as the decoder does.
    predY = inst->reconY;
    predU = inst->reconU;
    predV = inst->reconV;
    std::memset(predY, 128, static_cast<size_t>(inst->width) * inst->height);
    std::memset(predU, 128, static_cast<size_t>(c.chromaWidth) * c.chromaHeight);
    std::memset(predV, 128, static_cast<size_t>(c.chromaWidth) * c.chromaHeight);
  }
  // out must point into the instance's outBuffer, as the room left is measured from there.
  const int capacity = static_cast<int>(inst->outBuffer + kOutBufferBytes - out);
  // Luma aims at nine tenths of the budget, U at half of what luma left, and V at the rest. With
  // 1000 bytes, if luma takes 860, U may use 70; if U takes 64, V gets 76.
  const int y = CodeResidual_ZUNL4_Z(inst, srcY, predY, out, capacity, budget * 9 / 10, inst->width, inst->height, 1,
                                     inst->blockRecordsY);
  const int u = CodeResidual_ZUNL4_Z(inst, srcU, predU, out + y, capacity - y, (budget - y) / 2, c.chromaWidth,
                                     c.chromaHeight, 0, inst->blockRecordsU);
  const int v = CodeResidual_ZUNL4_Z(inst, srcV, predV, out + y + u, capacity - y - u, budget - y - u, c.chromaWidth,
                                     c.chromaHeight, 0, inst->blockRecordsV);
  if (y == 0 || u == 0 || v == 0) return kCodecOverflow;
  // An intra frame has no flat blocks of its own: the motion records still
  // hold the last predicted frame's, which the decoder does not use there.
  if (!intra) Smooth(inst, predY, predU, predV);
  return y + u + v;
}

int DecodeResidual_ZUNL4(_CodecInstanceStruct* inst, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* data,
                         const uint8_t* end) {
  const PlaneSet c = ChromaOf(inst);
  // The frame type decides here, where the coder goes by the null pointer, so the two must agree.
  // For other types y, u and v must hold the prediction on entry.
  const bool intra = inst->frameType == kFrameI;
  if (intra) {
    std::memset(y, 128, static_cast<size_t>(inst->width) * inst->height);
    std::memset(u, 128, static_cast<size_t>(c.chromaWidth) * c.chromaHeight);
    std::memset(v, 128, static_cast<size_t>(c.chromaWidth) * c.chromaHeight);
  }
  const uint8_t* at = data;
  const int ly = DecodeResidual_ZUNL4_Z(inst, y, at, end, inst->width, inst->height, inst->blockRecordsY);
  // A failing plane ends the frame at once with 0, although planes decoded before it have already
  // been changed.
  if (ly == 0) return 0;
  at += ly;
  const int lu = DecodeResidual_ZUNL4_Z(inst, u, at, end, c.chromaWidth, c.chromaHeight, inst->blockRecordsU);
  if (lu == 0) return 0;
  at += lu;
  const int lv = DecodeResidual_ZUNL4_Z(inst, v, at, end, c.chromaWidth, c.chromaHeight, inst->blockRecordsV);
  if (lv == 0) return 0;
  if (!intra) Smooth(inst, y, u, v);
  return ly + lu + lv;
}
