// Pseudo vectors of refresh frames (block means in place of vectors for
// macroblocks that motion predicts badly or that are refreshed now), and
// the spare record operations of the motion search.
#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"
#include "motion/search_block_means.h"

// Replaces the motion vectors of badly predicted or forced macroblocks with block means, and
// copies vector data between records. MV_Add_PseudoVectors measures the four 8x8 blocks of each
// macroblock, weighs their summed deviation against the motion error in the top-left record, and
// has Set_Pseudo_MV overwrite the four records. In such a record refSelect is 1, vy holds the
// block's luma mean, vx2 and vy2 hold the chroma means, and vx is 1 only when the map forced the
// choice.
void Set_Pseudo_MV(MotionBlockStruct* record, int error, int y, int u, int v, int x) {
  record->blockError = error;
  record->clusterLevel = 0;
  record->secondVector = 0;
  record->refSelect = 1;
  record->vx = static_cast<int16_t>(x);
  record->vy = static_cast<int16_t>(y);
  record->vx2 = static_cast<int16_t>(u);
  record->vy2 = static_cast<int16_t>(v);
}

// Both arguments are unchecked record indices, destination first. Error fields keep the target's
// values, and clusterLevel is cleared instead of copied.
void CopyVectorsF16(_CodecInstanceStruct* instance, int to, int from) {
  MotionBlockStruct* target = instance->motionBlocks + to;
  const MotionBlockStruct* source = instance->motionBlocks + from;
  target->vx = source->vx;
  target->vy = source->vy;
  target->secondVector = source->secondVector;
  target->vx2 = source->vx2;
  target->vy2 = source->vy2;
  target->refSelect = source->refSelect;
  target->clusterLevel = 0;
}

void MV_Add_PseudoVectors(_CodecInstanceStruct* instance) {
  if (instance->recycleIntraBlock == 0 || instance->pseudoVectorMode == 0 || instance->height < 1) return;
  const int width = instance->width;
  const int height = instance->height;
  const int chromaStride = width / 2;
  const int a = instance->colorFormat == 0 ? 4 : 8;  // chroma rows of an 8x8 luma block
  const motion_search::Legality map(instance);
  for (int y = 0; y < height; y += 16) {
    for (int x = 0; x < width; x += 16) {
      const int bx = x / 8;
      const int by = y / 8;
      const bool rightOutside = x + 8 >= width;
      const bool bottomOutside = y + 8 >= height;
      // Blocks that start outside the slice stand for the block to their
      // left (right column) or above (bottom row).
      const int blocks[4][2] = {{bx, by},
                                {rightOutside ? bx : bx + 1, by},
                                {bx, bottomOutside ? by : by + 1},
                                {rightOutside ? bx : bx + 1, bottomOutside ? by : by + 1}};
      MotionBlockStruct* records[4];
      int lumaMean[4];
      int deviation[4];
      int uMean[4];
      int vMean[4];
      int deviationSum = 0;
      for (int k = 0; k < 4; ++k) {
        const int cx = blocks[k][0];
        const int cy = blocks[k][1];
        records[k] = motion_search::RecordAt(instance, cx, cy);
        // Cleared before the decision, so a macroblock that keeps its motion vectors ends with
        // refSelect 0.
        records[k]->refSelect = 0;
        Get_Aver_Error_8x8(&lumaMean[k], &deviation[k],
                           instance->srcY + static_cast<ptrdiff_t>(8 * cy) * width + 8 * cx, width);
        // With a = 4, block row cy = 2 starts at luma row 16 and chroma row 8.
        const ptrdiff_t chromaAt = static_cast<ptrdiff_t>(a * cy) * chromaStride + 4 * cx;
        Get_Aver_4xh(&uMean[k], instance->srcU + chromaAt, chromaStride, a);
        Get_Aver_4xh(&vMean[k], instance->srcV + chromaAt, chromaStride, a);
        // A block standing in for an outside one is counted again here and in the chroma means.
        deviationSum += deviation[k];
      }
      const int u = map.MapByte(x / 16, y / 16);
      const MotionBlockStruct* tl = records[0];
      // With an mbError of 1000, a deviation sum of 743 gives 257 and switches to means, while 744
      // keeps the vectors.
      if (!(u == 1 || static_cast<int64_t>(tl->mbError) - deviationSum >= 257)) continue;
      // Rounded mean shared by all four records: 10, 10, 11, 11 gives 44 >> 2 = 11.
      const int meanU = (uMean[0] + uMean[1] + uMean[2] + uMean[3] + 2) >> 2;
      const int meanV = (vMean[0] + vMean[1] + vMean[2] + vMean[3] + 2) >> 2;
      for (int k = 0; k < 4; ++k) {
        Set_Pseudo_MV(records[k], deviation[k], lumaMean[k], meanU, meanV, u == 1 ? 1 : 0);
      }
    }
  }
}
