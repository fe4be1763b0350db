// Candidate legality and the thresholds of a frame's motion search.
#include <algorithm>
#include <cmath>

#include "codec/codec_instance.h"
#include "codec/motion_search.h"
#include "codec/motion_search_rules.h"

namespace motion_search {

Legality::Legality(const _CodecInstanceStruct* instance)
    : width(instance->width),
      height(instance->height),
      refresh(instance->recycleIntraBlock != 0),
      pseudo(instance->pseudoVectorMode != 0),
      boundaryX(instance->refreshBoundary),
      map(instance->blockMap) {}

int Legality::MapByte(int mbx, int mby) const {
  const int columns = width / 16;
  const int rows = height / 16;
  if (map == nullptr || mbx < 0 || mby < 0 || mbx >= columns || mby >= rows) return 3;
  return map[mbx * rows + mby];
}

void Legality::PrepareRows() {
  if (!refresh || width <= 0 || height <= 0) return;
  tableColumns_ = (width + 15) / 16;
  tableRows_ = (height + 15) / 16;
  const size_t cells = static_cast<size_t>(tableColumns_) * static_cast<size_t>(tableRows_);
  own_.assign(cells, 3);
  zeroEnd_.assign(cells, 0);
  for (int row = 0; row < tableRows_; ++row) {
    uint8_t* bytes = own_.data() + static_cast<size_t>(row) * tableColumns_;
    uint16_t* ends = zeroEnd_.data() + static_cast<size_t>(row) * tableColumns_;
    for (int column = 0; column < tableColumns_; ++column) bytes[column] = static_cast<uint8_t>(MapByte(column, row));
    int end = tableColumns_;
    for (int column = tableColumns_ - 1; column >= 0; --column) {
      if (bytes[column] != 0) end = column;
      ends[column] = static_cast<uint16_t>(end);
    }
  }
}

bool Legality::LegalRefreshOnMap(int X, int Y, int vx, int vy, int B) const {
  const int x0 = X + WholePart(vx);
  const int y0 = Y + WholePart(vy);
  const int xLast = x0 + HalfFlag(vx) + B - 1;  // last predicted column
  const int yLast = y0 + HalfFlag(vy) + B - 1;  // last predicted row
  // The predicted block lies inside the picture horizontally.
  if (x0 < 0 || xLast > width - 1 || y0 < -24 || yLast > height + 23) return false;
  const auto clampRow = [this](int y) { return std::min(std::max(y, 0), height - 1); };
  const int own = MapByte(X / 16, Y / 16);
  if (own == 3) return true;
  if (own == 1 && pseudo) return false;
  if (xLast >= boundaryX && (y0 < 0 || yLast >= height)) return false;
  for (int row = clampRow(y0) / 16; row <= clampRow(yLast) / 16; ++row) {
    for (int column = x0 / 16; column <= xLast / 16; ++column) {
      if (MapByte(column, row) != 0) return false;
    }
  }
  return true;
}

namespace {

// floor(value + 0.5) as an int. A zero bitrate, frame rate or size makes
// the quotient infinite or undefined; the conversion then saturates at
// +-2^28 (far beyond any error sum, small enough that sums of a few stay
// inside an int) instead of being undefined.
int32_t RoundToInt(double value) {
  constexpr double kLimit = 268435456.0;
  if (std::isnan(value)) return 0;
  const double rounded = std::floor(value + 0.5);
  if (rounded >= kLimit) return static_cast<int32_t>(kLimit);
  if (rounded <= -kLimit) return -static_cast<int32_t>(kLimit);
  return static_cast<int32_t>(rounded);
}

}  // namespace

}  // namespace motion_search

SearchThresholds ComputeSearchThresholds(const _CodecInstanceStruct* instance) {
  using motion_search::RoundToInt;
  SearchThresholds t{};
  const int64_t bits = static_cast<int64_t>(instance->bitrate) * 1024;
  t.frameBits = static_cast<float>(bits) / instance->fps;
  const int macroblocks = (instance->height * instance->width) >> 8;
  t.macroblockBits = static_cast<double>(t.frameBits) * 0.3 / static_cast<double>(macroblocks);
  const double Q = instance->quant;
  t.L = std::min(std::max(RoundToInt(10.0 * Q / t.macroblockBits), 10), 128);
  t.T = RoundToInt(20.0 * Q / t.macroblockBits);
  t.P = RoundToInt(100.0 * Q / t.macroblockBits);
  t.LR = std::min(std::max(RoundToInt(Q / t.macroblockBits), 10), 128);
  return t;
}
