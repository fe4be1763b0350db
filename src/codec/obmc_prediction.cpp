// Overlapped-block prediction: the blended blocks, the encoder's choice of
// blocks and the decoder's build.
#include "codec/obmc_prediction.h"

#include <cstddef>

#include "codec/block_prediction.h"
#include "codec/codec_instance.h"
#include "motion/block_error_kernels.h"
#include "motion/block_transfer_kernels.h"
#include "motion/obmc_kernels.h"

namespace {

// Both gains must be exceeded, not just reached, before a block is switched.
constexpr int kLumaGain = 64;    // least luma improvement that switches a block
constexpr int kChromaGain = 20;  // least U plus V improvement

// Halves the distance from 4096 and leaves 4096 itself in place: 4106 gives 2053 + 2048 = 4101.
// The shift rounds down, so 4095 stays 4095.
inline int ChromaComponent(int v) { return (v >> 1) + 2048; }

// The five predictions of one block go into the instance's scratch
// blocks: own, above, below, left, right.
template <typename Fetch>
void FetchFive(_CodecInstanceStruct* inst, const int vectors[5][2], Fetch fetch) {
  // Each call overwrites the same five scratch blocks, so a caller must blend them before the next
  // fetch.
  for (int i = 0; i < 5; ++i) fetch(inst->obmcBlocks[i], vectors[i][0], vectors[i][1]);
}

// Serves U and V alike, since ref alone selects the plane. The vectors must already be chroma
// components.
void ChromaBlend(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* ref, const int vectors[5][2], int x,
                 int y) {
  FetchFive(inst, vectors, [&](uint8_t* dst, int cx, int cy) { CookBlock4x4U(inst, dst, ref, cx, cy, x, y, 4); });
  uint8_t** b = inst->obmcBlocks;
  Block4x4_OBMC(out, b[0], b[1], b[2], b[3], b[4]);
}

void ToChroma(const int luma[5][2], int chroma[5][2]) {
  for (int i = 0; i < 5; ++i) {
    chroma[i][0] = ChromaComponent(luma[i][0]);
    chroma[i][1] = ChromaComponent(luma[i][1]);
  }
}

// Takes block indices, not samples: block (3, 2) is predicted at luma sample (24, 16).
void LumaBlend(_CodecInstanceStruct* inst, uint8_t* out, const int v[5][2], int bx, int by) {
  CookBlockOBMC(inst, out, inst->apprRefY, v[0][0], v[0][1], v[1][0], v[1][1], v[2][0], v[2][1], v[3][0],
                v[3][1], v[4][0], v[4][1], 8 * bx, 8 * by);
}

// The neighbours are chosen on luma vectors and converted here once, so both planes are blended
// from the same five chroma vectors.
void ChromaBlends(_CodecInstanceStruct* inst, uint8_t* outU, uint8_t* outV, const int luma[5][2], int bx,
                  int by) {
  int c[5][2];
  ToChroma(luma, c);
  ChromaBlend(inst, outU, inst->apprRefU, c, 4 * bx, 4 * by);
  ChromaBlend(inst, outV, inst->apprRefV, c, 4 * bx, 4 * by);
}

}  // namespace

void CookBlockOBMC(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* ref, int vx, int vy, int vxU, int vyU,
                   int vxD, int vyD, int vxL, int vyL, int vxR, int vyR, int x, int y) {
  // The row order has to match the argument order of the blend kernel, because FetchFive puts row
  // i into scratch block i. Swapping two rows would give a neighbour's prediction the weights of
  // another side.
  const int vectors[5][2] = {{vx, vy}, {vxU, vyU}, {vxD, vyD}, {vxL, vyL}, {vxR, vyR}};
  FetchFive(inst, vectors, [&](uint8_t* dst, int cx, int cy) { CookBlock8x8(inst, dst, ref, cx, cy, x, y, 8); });
  uint8_t** b = inst->obmcBlocks;
  Block8x8_OBMC(out, b[0], b[1], b[2], b[3], b[4]);
}

void CookBlockOBMC4x4U(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* ref, int cx, int cy, int cxU,
                       int cyU, int cxD, int cyD, int cxL, int cyL, int cxR, int cyR, int x, int y) {
  const int vectors[5][2] = {{cx, cy}, {cxU, cyU}, {cxD, cyD}, {cxL, cyL}, {cxR, cyR}};
  ChromaBlend(inst, out, ref, vectors, x, y);
}

void CookBlockOBMC4x4V(_CodecInstanceStruct* inst, uint8_t* out, const uint8_t* ref, int cx, int cy, int cxU,
                       int cyU, int cxD, int cyD, int cxL, int cyL, int cxR, int cyR, int x, int y) {
  const int vectors[5][2] = {{cx, cy}, {cxU, cyU}, {cxD, cyD}, {cxL, cyL}, {cxR, cyR}};
  ChromaBlend(inst, out, ref, vectors, x, y);
}

// Every slot is filled, so callers can blend without special cases at the picture's edge. For
// block (0, 0) the above and left slots repeat its own vector, while the below and right slots
// come from blocks (0, 1) and (1, 0) if those exist and have no second vector.
void ObmcNeighbourVectors(const _CodecInstanceStruct* inst, int bx, int by, int vectors[5][2]) {
  const int columns = inst->width / 8;
  const int rows = inst->height / 8;
  const MotionBlockStruct* own = inst->motionBlocks + by * columns + bx;
  const int offsets[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};  // above, below, left, right
  vectors[0][0] = own->vx;
  vectors[0][1] = own->vy;
  for (int i = 0; i < 4; ++i) {
    const int nx = bx + offsets[i][0];
    const int ny = by + offsets[i][1];
    const MotionBlockStruct* n = own;
    if (nx >= 0 && nx < columns && ny >= 0 && ny < rows) {
      const MotionBlockStruct* candidate = inst->motionBlocks + ny * columns + nx;
      if (candidate->secondVector == 0) n = candidate;
    }
    vectors[i + 1][0] = n->vx;
    vectors[i + 1][1] = n->vy;
  }
}

// Compares the block-wise prediction already in predY with a blend, block by block. Vectors are
// only read and blends come from the reference plane, so the visiting order does not matter as
// long as predY is not that reference plane. The motion records of all blocks must be final before
// the call, since neighbours below and to the right are read too.
int EncodeLumaAppr(_CodecInstanceStruct* inst, const uint8_t* srcY, uint8_t* predY) {
  const int w = inst->width;
  const int columns = w / 8;
  const int rows = inst->height / 8;
  uint8_t* source = inst->searchBlocks[0];
  uint8_t* prediction = inst->searchBlocks[1];
  uint8_t* blended = inst->apprBlocks[0];
  int count = 0;
  for (int bx = 0; bx < columns; ++bx) {
    for (int by = 0; by < rows; ++by) {
      MotionBlockStruct* r = inst->motionBlocks + by * columns + bx;
      // Cleared before the tests, so each early exit leaves the block unmarked and no mark from an
      // earlier frame survives.
      r->obmcLuma = 0;
      const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(8 * by) * w + 8 * bx;
      Get8x8Block(srcY + offset, source, w);
      Get8x8Block(predY + offset, prediction, w);
      const int plain = Get8x8in8x8Error(source, prediction);
      // A block that already matches this well is left alone without the cost of five fetches and
      // a blend.
      if (plain <= kLumaGain || r->secondVector != 0) continue;
      int vectors[5][2];
      ObmcNeighbourVectors(inst, bx, by, vectors);
      LumaBlend(inst, blended, vectors, bx, by);
      // With a plain error of 200, a blended error of 136 gains exactly 64 and changes nothing;
      // 135 switches the block.
      if (plain - Get8x8in8x8Error(blended, source) <= kLumaGain) continue;
      Put8x8Block(predY + offset, blended, w);
      r->obmcLuma = 1;
      ++count;
    }
  }
  return count;
}

// Makes one decision for both chroma planes, because a block has a single chroma mark. It is
// independent of the luma choice, so a block may end up with either mark, both or none.
int EncodeChromaAppr(_CodecInstanceStruct* inst, const uint8_t* srcU, const uint8_t* srcV, uint8_t* predU,
                     uint8_t* predV) {
  const int cw = inst->width / 2;
  // A 4x4 chroma block covers the same picture area as an 8x8 luma block, so the grid and the
  // motion records are those of luma.
  const int columns = inst->width / 8;
  const int rows = inst->height / 8;
  uint8_t** s = inst->searchBlocks;
  int count = 0;
  for (int by = 0; by < rows; ++by) {
    for (int bx = 0; bx < columns; ++bx) {
      MotionBlockStruct* r = inst->motionBlocks + by * columns + bx;
      r->obmcChroma = 0;
      if (r->secondVector != 0) continue;
      const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(4 * by) * cw + 4 * bx;
      // Blocks 0 and 1 hold source and prediction of U, blocks 2 and 3 those of V.
      Get4x4Block(s[0], srcU + offset, cw);
      Get4x4Block(s[1], predU + offset, cw);
      Get4x4Block(s[2], srcV + offset, cw);
      Get4x4Block(s[3], predV + offset, cw);
      const int plain = Get4x4in4x4Error(s[0], s[1]) + Get4x4in4x4Error(s[2], s[3]);
      if (plain <= kChromaGain) continue;
      int vectors[5][2];
      ObmcNeighbourVectors(inst, bx, by, vectors);
      ChromaBlends(inst, inst->apprBlocks[1], inst->apprBlocks[2], vectors, bx, by);
      // Only the sum counts, so one plane may get worse: U going from 30 to 35 and V from 40 to 10
      // gains 70 - 35 - 10 = 25, and both are switched.
      const int gain = plain - Get4x4in4x4Error(inst->apprBlocks[1], s[0]) - Get4x4in4x4Error(inst->apprBlocks[2], s[2]);
      if (gain <= kChromaGain) continue;
      Put4x4Block(inst->apprBlocks[1], predU + offset, cw);
      Put4x4Block(inst->apprBlocks[2], predV + offset, cw);
      r->obmcChroma = 1;
      ++count;
    }
  }
  return count;
}

// Needs the motion records of the whole picture, marks included, before it starts, because a block
// also reads the vectors below and to the right of it. Unmarked parts of the prediction are left
// as they are.
int DecodeOBMCAppr(_CodecInstanceStruct* inst, uint8_t* predY, uint8_t* predU, uint8_t* predV) {
  const int w = inst->width;
  const int cw = w / 2;
  const int columns = w / 8;
  const int rows = inst->height / 8;
  for (int by = 0; by < rows; ++by) {
    for (int bx = 0; bx < columns; ++bx) {
      const MotionBlockStruct* r = inst->motionBlocks + by * columns + bx;
      if (r->obmcLuma == 0 && r->obmcChroma == 0) continue;
      int vectors[5][2];
      // Luma and chroma share these vectors; ChromaBlends converts its own copy, so the luma
      // values stay intact.
      ObmcNeighbourVectors(inst, bx, by, vectors);
      if (r->obmcLuma != 0) {
        LumaBlend(inst, inst->apprBlocks[0], vectors, bx, by);
        Put8x8Block(predY + static_cast<std::ptrdiff_t>(8 * by) * w + 8 * bx, inst->apprBlocks[0], w);
      }
      if (r->obmcChroma != 0) {
        ChromaBlends(inst, inst->apprBlocks[1], inst->apprBlocks[2], vectors, bx, by);
        // With a width of 352, chroma rows are 176 samples long, so block (3, 2) starts at 8 * 176
        // + 12 = 1420 in both planes.
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(4 * by) * cw + 4 * bx;
        for (int row = 0; row < 4; ++row) {
          for (int c = 0; c < 4; ++c) {
            predU[offset + row * cw + c] = inst->apprBlocks[1][4 * row + c];
            predV[offset + row * cw + c] = inst->apprBlocks[2][4 * row + c];
          }
        }
      }
    }
  }
  return 0;
}
