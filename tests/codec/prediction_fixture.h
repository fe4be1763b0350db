// A codec instance for the prediction tests, with every plane allocated to
// exactly what prediction may touch: reference planes to their 31 margin
// rows above and below, prediction planes to the picture plus the one row
// after it that the chroma flat-block smoothing reads (the first sample of
// the next row beside the last block of a row; the row below the block
// when a 4:2:0 picture has a single chroma block row). AddressSanitizer reports any access one byte further out (the
// negative offsets of the margins included).
#ifndef TESTS_CODEC_PREDICTION_FIXTURE_H
#define TESTS_CODEC_PREDICTION_FIXTURE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "codec/codec_instance.h"
#include "motion/tight_plane.h"

namespace klv_test {

constexpr int kMargin = 31;

class PredictionInstance {
 public:
  // colorFormat 0 (4:2:0), 1 (4:2:2), 2 or 3.
  PredictionInstance(int width, int height, int colorFormat) : width_(width), height_(height) {
    inst_.width = width;
    inst_.height = height;
    inst_.colorFormat = colorFormat;
    inst_.codingMode = 1;
    ChromaSize(colorFormat, &cw_, &ch_);
    for (int set = 0; set < 2; ++set) {
      for (int plane = 0; plane < 3; ++plane) {
        const int stride = plane == 0 ? width : cw_;
        const int rows = plane == 0 ? height : ch_;
        refs_.push_back(std::make_unique<TightPlane>(stride, -kMargin, 0, rows + kMargin - 1, stride - 1));
      }
    }
    for (int plane = 0; plane < 3; ++plane) {
      const int stride = plane == 0 ? width : cw_;
      const int rows = plane == 0 ? height : ch_;
      preds_.push_back(std::make_unique<TightPlane>(stride, 0, 0, rows, stride - 1));
    }
    inst_.refY = refs_[0]->origin();
    inst_.refU = refs_[1]->origin();
    inst_.refV = refs_[2]->origin();
    inst_.ref2Y = refs_[3]->origin();
    inst_.ref2U = refs_[4]->origin();
    inst_.ref2V = refs_[5]->origin();
    inst_.apprRefY = inst_.refY;
    inst_.apprRefU = inst_.refU;
    inst_.apprRefV = inst_.refV;
    records_.resize(static_cast<size_t>(width / 8) * (height / 8));
    for (MotionBlockStruct& r : records_) ResetMotionBlock(&r);
    inst_.motionBlocks = records_.data();
    map_.assign(static_cast<size_t>(width / 16) * (height / 16), 3);
    inst_.blockMap = map_.data();
    marksY_.assign(static_cast<size_t>(width / 8) * (height / 8) * kDCTBlockRecordBytes, 0);
    marksU_.assign(static_cast<size_t>(cw_ / 8) * (ch_ / 8 + 1) * kDCTBlockRecordBytes, 0);
    marksV_ = marksU_;
    inst_.blockRecordsY = marksY_.data();
    inst_.blockRecordsU = marksU_.data();
    inst_.blockRecordsV = marksV_.data();
    for (int i = 0; i < 7; ++i) inst_.obmcBlocks[i] = scratch_[i];
    for (int i = 0; i < 3; ++i) inst_.apprBlocks[i] = scratch_[7 + i];
    for (int i = 0; i < 6; ++i) inst_.searchBlocks[i] = scratch_[10 + i];
  }

  static void ChromaSize(int colorFormat, int* cw, int* ch, int width, int height) {
    switch (colorFormat) {
      case 0: *cw = width / 2; *ch = height / 2; break;
      case 1: *cw = width / 2; *ch = height; break;
      case 2: *cw = width / 4; *ch = height; break;
      default: *cw = width; *ch = height; break;
    }
  }

  _CodecInstanceStruct* get() { return &inst_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int chromaWidth() const { return cw_; }
  int chromaHeight() const { return ch_; }
  // Reference planes: set 0 is reference 1, set 1 reference 2; plane 0 Y, 1 U, 2 V.
  TightPlane& ref(int set, int plane) { return *refs_[static_cast<size_t>(3 * set + plane)]; }
  TightPlane& pred(int plane) { return *preds_[static_cast<size_t>(plane)]; }
  uint8_t* predY() { return preds_[0]->origin(); }
  uint8_t* predU() { return preds_[1]->origin(); }
  uint8_t* predV() { return preds_[2]->origin(); }
  MotionBlockStruct& record(int bx, int by) { return records_[static_cast<size_t>(by * (width_ / 8) + bx)]; }
  std::vector<MotionBlockStruct>& records() { return records_; }
  uint8_t& mapEntry(int mbx, int mby) { return map_[static_cast<size_t>(mbx * (height_ / 16) + mby)]; }
  uint8_t& markY(int bx, int by) { return marksY_[static_cast<size_t>(by * (width_ / 8) + bx) * kDCTBlockRecordBytes]; }
  uint8_t& markU(int cbx, int cby) { return marksU_[static_cast<size_t>(cby * (cw_ / 8) + cbx) * kDCTBlockRecordBytes]; }
  uint8_t& markV(int cbx, int cby) { return marksV_[static_cast<size_t>(cby * (cw_ / 8) + cbx) * kDCTBlockRecordBytes]; }

  void FillReferences(std::mt19937& rng) {
    for (auto& p : refs_) p->Fill(rng);
  }
  void FillPredictions(std::mt19937& rng) {
    for (auto& p : preds_) p->Fill(rng);
  }
  void SetAllVectors(int vx, int vy) {
    for (MotionBlockStruct& r : records_) {
      r.vx = r.vx2 = static_cast<int16_t>(vx);
      r.vy = r.vy2 = static_cast<int16_t>(vy);
    }
  }
  // The picture area of a prediction plane, row by row.
  std::vector<uint8_t> PredBytes(int plane) {
    const int stride = plane == 0 ? width_ : cw_;
    const int rows = plane == 0 ? height_ : ch_;
    const uint8_t* p = preds_[static_cast<size_t>(plane)]->origin();
    return std::vector<uint8_t>(p, p + static_cast<std::ptrdiff_t>(stride) * rows);
  }

 private:
  void ChromaSize(int colorFormat, int* cw, int* ch) const { ChromaSize(colorFormat, cw, ch, width_, height_); }

  int width_;
  int height_;
  int cw_ = 0;
  int ch_ = 0;
  _CodecInstanceStruct inst_{};
  std::vector<std::unique_ptr<TightPlane>> refs_;
  std::vector<std::unique_ptr<TightPlane>> preds_;
  std::vector<MotionBlockStruct> records_;
  std::vector<uint8_t> map_;
  std::vector<uint8_t> marksY_, marksU_, marksV_;
  alignas(16) uint8_t scratch_[16][64] = {};
};

}  // namespace klv_test

#endif  // TESTS_CODEC_PREDICTION_FIXTURE_H
