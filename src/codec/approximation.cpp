// Prediction and approximation family: the work lines, the reference
// margins, the border-extension variant, and the family's pointers. The
// frame builder C_ConstrApprNew is in block_prediction.cpp.
#include "codec/approximation.h"

#include <cstddef>

#include "base/log.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "motion/block_transfer_kernels.h"

namespace {

// Work line sizes: H* are 48-byte rows of a picture's height plus 48, W*
// 48 rows of a picture's width plus 48; l luma, c half size.
enum LineKind { kHl, kHc, kWl, kWc };
constexpr LineKind kLineKinds[kApprLineCount] = {
    kHl, kHc, kHc, kHl, kHc, kHc,  // 0-5
    kWl, kWc, kWc, kWl, kWc, kWc,  // 6-11
    kHl, kHl, kWl, kWl,            // 12-15
    kHl, kHc, kHc, kHl, kHc, kHc,  // 16-21: left band Y, U, V, right band Y, U, V
    kWl, kWc, kWc, kWl, kWc, kWc,  // 22-27: top band Y, U, V, bottom band Y, U, V
    kHl, kHl, kWl, kWl,            // 28-31
};

constexpr int kBand = 24;  // pixels the border extension adds on each side

std::ptrdiff_t Row(int row, int stride) { return static_cast<std::ptrdiff_t>(row) * stride; }

// Chroma plane size of a colour format.
void ChromaSize(const _CodecInstanceStruct* inst, int* cw, int* ch) {
  switch (inst->colorFormat) {
    case 0: *cw = inst->width / 2; *ch = inst->height / 2; break;
    case 1: *cw = inst->width / 2; *ch = inst->height; break;
    case 2: *cw = inst->width / 4; *ch = inst->height; break;
    default: *cw = inst->width; *ch = inst->height; break;
  }
}

bool UsableNeighbour(const _CodecInstanceStruct* neighbour) {
  return neighbour != nullptr && neighbour->height >= kApprNeighbourMinHeight;
}

// Rows -1..-31 of a plane of the given width and height: the neighbour's
// rows height-1..height-31 (height is this plane's own, not the
// neighbour's), else the plane's rows 1..31. A neighbour's row is taken
// only from its plane (aboveRows rows), never from its margins: the
// neighbour's own slice thread rewrites those in the same frame, so a
// read there would depend on timing and on the order a decoder takes the
// slices in. Rows past the plane take its nearest row.
void PrepareTop(uint8_t* plane, int width, int height, const uint8_t* above, int aboveRows) {
  for (int k = 1; k <= kApprMarginRows; ++k) {
    const uint8_t* source = plane + Row(k, width);
    if (above != nullptr) {
      int row = height - k;
      if (row > aboveRows - 1) row = aboveRows - 1;
      if (row < 0) row = 0;
      source = above + Row(row, width);
    }
    Copy_pixels(plane - Row(k, width), source, width);
  }
}

// Rows height..height+30: the neighbour's rows 0..30 (or, with oddRows,
// the width bytes that start (k+1)*lumaWidth - width bytes into it), else
// the plane's rows height-2 down to height-32. As above, only the
// neighbour's plane (belowRows rows of width bytes) is read: a short
// neighbour (a 4:2:0 chroma plane of fewer than 62 rows, whose odd rows
// run out) gives its last row for the rows it does not have.
void PrepareBottom(uint8_t* plane, int width, int height, const uint8_t* below, int belowRows, bool oddRows,
                   int lumaWidth) {
  const std::ptrdiff_t lastRow = Row(belowRows > 0 ? belowRows - 1 : 0, width);
  for (int k = 0; k < kApprMarginRows; ++k) {
    const uint8_t* source;
    if (below == nullptr) {
      source = plane + Row(height - 2 - k, width);
    } else {
      std::ptrdiff_t offset = oddRows ? Row(k + 1, lumaWidth) - width : Row(k, width);
      if (offset > lastRow) offset = lastRow;
      source = below + offset;
    }
    Copy_pixels(plane + Row(height + k, width), source, width);
  }
}

// One extended row: lead copies of row[0], the row's bytes [from, to), and
// trail copies of row[width - 1].
void ExtendRow(uint8_t* out, const uint8_t* row, int width, int lead, int from, int to, int trail) {
  int n = 0;
  for (int i = 0; i < lead; ++i) out[n++] = row[0];
  for (int i = from; i < to; ++i) out[n++] = row[i];
  for (int i = 0; i < trail; ++i) out[n++] = row[width - 1];
}

void CopyRow(uint8_t* out, const uint8_t* in, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = in[i];
}

// The four 24-pixel border bands of one plane.
void ExtendBorders(const uint8_t* plane, int w, int h, uint8_t* left, uint8_t* right, uint8_t* top,
                   uint8_t* bottom) {
  // A plane narrower or lower than a band gets no bands.
  if (plane == nullptr || w < kBand || h < kBand) return;
  const int bandWidth = 2 * kBand;
  const int lineWidth = w + 2 * kBand;
  for (int r = 0; r < kBand; ++r) {
    if (top != nullptr) ExtendRow(top + Row(kBand + r, lineWidth), plane + Row(r, w), w, kBand, 0, w, kBand);
    if (bottom != nullptr) {
      ExtendRow(bottom + Row(r, lineWidth), plane + Row(h - kBand + r, w), w, kBand, 0, w, kBand);
    }
  }
  for (int r = 0; r < kBand; ++r) {
    if (top != nullptr) CopyRow(top + Row(r, lineWidth), top + Row(kBand, lineWidth), lineWidth);
    if (bottom != nullptr) {
      CopyRow(bottom + Row(kBand + r, lineWidth), bottom + Row(kBand - 1, lineWidth), lineWidth);
    }
  }
  for (int r = 0; r < h; ++r) {
    const uint8_t* row = plane + Row(r, w);
    if (left != nullptr) ExtendRow(left + Row(kBand + r, bandWidth), row, w, kBand, 0, kBand, 0);
    if (right != nullptr) ExtendRow(right + Row(kBand + r, bandWidth), row, w, 0, w - kBand, w, kBand);
  }
  for (uint8_t* band : {left, right}) {
    if (band == nullptr) continue;
    for (int r = 0; r < kBand; ++r) {
      CopyRow(band + Row(r, bandWidth), band + Row(kBand, bandWidth), bandWidth);
      CopyRow(band + Row(h + kBand + r, bandWidth), band + Row(h + kBand - 1, bandWidth), bandWidth);
    }
  }
}

}  // namespace

int ApprLineBytes(int line, int width, int height) {
  if (line < 0 || line >= kApprLineCount) return 0;
  switch (kLineKinds[line]) {
    case kHl: return 48 * height + 2304;
    case kHc: return 48 * (height / 2) + 2304;
    case kWl: return 48 * width + 2304;
    case kWc: return 48 * (width / 2) + 2304;
  }
  return 0;
}

int GetMemSizeInitAppr(int width, int height) {
  int total = 0;
  for (int line = 0; line < kApprLineCount; ++line) total += CodecAligned(ApprLineBytes(line, width, height));
  return total;
}

int InitApproximation(_CodecInstanceStruct* instance) {
  for (int line = 0; line < kApprLineCount; ++line) {
    if (instance->apprLines[line] != nullptr) continue;
    const int bytes = ApprLineBytes(line, instance->width, instance->height);
    instance->apprLines[line] = static_cast<uint8_t*>(CodecAlloc(instance->arena, bytes));
    if (instance->apprLines[line] == nullptr) {
      PrintLogEcho("Codec: no arena room for approximation work line %d (%d bytes)\n", line, bytes);
      return 0;
    }
  }
  return 1;
}

void CloseApproximation(_CodecInstanceStruct* instance) {
  for (uint8_t*& line : instance->apprLines) {
    if (line != nullptr) CodecFree(instance->arena, line);
    line = nullptr;
  }
}

void C_ConstructAppraximationInit(_CodecInstanceStruct* inst, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                                  uint8_t* srcY, uint8_t* srcU, uint8_t* srcV) {
  inst->apprRefY = refY;
  inst->apprRefU = refU;
  inst->apprRefV = refV;
  if (srcY != nullptr) {
    inst->apprSrcY = srcY;
    inst->apprSrcU = srcU;
    inst->apprSrcV = srcV;
  }
  const int w = inst->width;
  const int h = inst->height;
  int cw = 0, ch = 0;
  ChromaSize(inst, &cw, &ch);
  const _CodecInstanceStruct* above = UsableNeighbour(inst->prevSlice) ? inst->prevSlice : nullptr;
  const _CodecInstanceStruct* below = UsableNeighbour(inst->nextSlice) ? inst->nextSlice : nullptr;

  // The neighbours' plane heights bound what is read of them.
  int aw = 0, ach = 0, bw = 0, bch = 0;
  if (above != nullptr) ChromaSize(above, &aw, &ach);
  if (below != nullptr) ChromaSize(below, &bw, &bch);
  const int ah = above != nullptr ? above->height : 0;
  const int bh = below != nullptr ? below->height : 0;

  // Reference 1. Without the rolling refresh the chroma rows below the
  // slice are taken at the luma row pitch from the slice below; the remote
  // decoder does the same, so it stays.
  PrepareTop(refY, w, h, above != nullptr ? above->refY : nullptr, ah);
  PrepareTop(refU, cw, ch, above != nullptr ? above->refU : nullptr, ach);
  PrepareTop(refV, cw, ch, above != nullptr ? above->refV : nullptr, ach);
  const bool oddRows = inst->recycleIntraBlock == 0;
  PrepareBottom(refY, w, h, below != nullptr ? below->refY : nullptr, bh, false, w);
  PrepareBottom(refU, cw, ch, below != nullptr ? below->refU : nullptr, bch, oddRows, w);
  PrepareBottom(refV, cw, ch, below != nullptr ? below->refV : nullptr, bch, oddRows, w);

  // Reference 2: chroma below always takes the neighbour's rows 0..30.
  PrepareTop(inst->ref2Y, w, h, above != nullptr ? above->ref2Y : nullptr, ah);
  PrepareTop(inst->ref2U, cw, ch, above != nullptr ? above->ref2U : nullptr, ach);
  PrepareTop(inst->ref2V, cw, ch, above != nullptr ? above->ref2V : nullptr, ach);
  PrepareBottom(inst->ref2Y, w, h, below != nullptr ? below->ref2Y : nullptr, bh, false, w);
  PrepareBottom(inst->ref2U, cw, ch, below != nullptr ? below->ref2U : nullptr, bch, false, w);
  PrepareBottom(inst->ref2V, cw, ch, below != nullptr ? below->ref2V : nullptr, bch, false, w);

  inst->apprMarginsReady = 1;
}

void C_ConstructAppraximationInitB(_CodecInstanceStruct* inst, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                                   uint8_t* padY, uint8_t* padU, uint8_t* padV, uint8_t* srcY,
                                   uint8_t* srcU, uint8_t* srcV) {
  if (inst->apprMarginsReady == 0) {
    ConstructAppraximationInit(inst, refY, refU, refV, srcY, srcU, srcV);
    inst->apprMarginsReady = 0;
    return;
  }
  inst->apprMarginsReady = 0;
  inst->apprPadSrcY = padY;
  inst->apprPadSrcU = padU;
  inst->apprPadSrcV = padV;
  uint8_t** lines = inst->apprLines;
  const int w = inst->width;
  const int h = inst->height;
  ExtendBorders(padY, w, h, lines[16], lines[19], lines[22], lines[25]);
  ExtendBorders(padU, w / 2, h / 2, lines[17], lines[20], lines[23], lines[26]);
  ExtendBorders(padV, w / 2, h / 2, lines[18], lines[21], lines[24], lines[27]);
}

#define APPROXIMATION_KERNELS(X)                                 \
  X(ConstructAppraximationInit, C_ConstructAppraximationInit)    \
  X(ConstructAppraximationInitB, C_ConstructAppraximationInitB)  \
  X(ConstrApprNew, C_ConstrApprNew)

// Vector kernels, one line per pointer: X(set, pointer, kernel). The
// builders stay portable; their block fetches go through the half-pel
// family's pointers.
#define APPROXIMATION_VECTOR_KERNELS(X)

// The dispatch pointers (who writes them: base/kernel_family.h).
APPROXIMATION_KERNELS(KLV_DEFINE_POINTER)

void ApproximationKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, APPROXIMATION_KERNELS, APPROXIMATION_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(ApproximationKernelFamily, "approximation", APPROXIMATION_KERNELS, APPROXIMATION_VECTOR_KERNELS, ApproximationKernelsInit)
