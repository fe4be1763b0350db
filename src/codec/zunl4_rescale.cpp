#include "codec/zunl4_rescale.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "codec/zunl4_plane_coder.h"
#include "codec/zunl4_region_map.h"

namespace {

constexpr int kNormalEntry = 3;

int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// sum / n rounded to the nearest, halves up (n > 0).
int16_t RoundedMean(int64_t sum, int64_t n) { return static_cast<int16_t>(FloorDiv(2 * sum + n, 2 * n)); }

// Whether an edge sample is the piece's own: at the plane's border, or where
// a refreshed or cleared piece meets a normal neighbour.
bool OwnSample(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece, bool border, int nx, int ny) {
  if (border) return true;
  return Zunl4RefreshEntry(image.instance, image.luma, piece.x, piece.y) != kNormalEntry &&
         Zunl4RefreshEntry(image.instance, image.luma, nx, ny) == kNormalEntry;
}

// The edge samples of one side: the samples of the column (side edges) or
// row (top and bottom) at `outside`, averaged along each of the piece's
// cells, or the piece's own cells of line `ownLine` (column or row 0 or 7).
void EdgeSamples(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece, bool side, int outside,
                 int ownLine, int16_t edge[8]) {
  const int span = side ? piece.h / 8 : piece.w / 8;
  const bool border = outside < 0 || outside >= (side ? image.width : image.height);
  const ptrdiff_t step = side ? image.width : 1;
  for (int k = 0; k < 8; ++k) {
    const int nx = side ? outside : piece.x + k * span;
    const int ny = side ? piece.y + k * span : outside;
    if (OwnSample(image, piece, border, nx, ny)) {
      edge[k] = piece.cells[side ? 8 * k + ownLine : 8 * ownLine + k];
      continue;
    }
    const int16_t* p = image.values + static_cast<ptrdiff_t>(ny) * image.width + nx;
    int64_t sum = 0;
    for (int i = 0; i < span; ++i) sum += p[i * step];
    edge[k] = RoundedMean(sum, span);
  }
}

// One coordinate of a child cell's centre on the piece's grid of cell
// centres (cell -1 and 8 being the edge samples): the grid cell below it
// and the weight of the next one in units of 1 / (2 cell).
struct Position {
  int cell;
  int64_t weight;
};
Position GridPosition(int childOffset, int index, int childCell, int cell) {
  const int64_t doubled = 2LL * childOffset + (2LL * index + 1) * childCell - cell;  // 2 (centre - cell / 2)
  const int64_t below = FloorDiv(doubled, 2LL * cell);
  return {static_cast<int>(below), doubled - below * 2 * cell};
}

// Writes the level-1 children of a piece into out, each cell spread.
void SplitPiece(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece, int level, int16_t* out) {
  // The piece's cells with the edge samples around them.
  int32_t grid[10][10];
  int16_t left[8], right[8], top[8], bottom[8];
  CodeResidual_ZUNL4_Z_Rescale_Left_Edge(image, piece, left);
  CodeResidual_ZUNL4_Z_Rescale_Right_Edge(image, piece, right);
  CodeResidual_ZUNL4_Z_Rescale_Top_Edge(image, piece, top);
  CodeResidual_ZUNL4_Z_Rescale_Bottom_Edge(image, piece, bottom);
  for (int k = 0; k < 8; ++k) {
    for (int c = 0; c < 8; ++c) grid[k + 1][c + 1] = piece.cells[8 * k + c];
    grid[k + 1][0] = left[k];
    grid[k + 1][9] = right[k];
    grid[0][k + 1] = top[k];
    grid[9][k + 1] = bottom[k];
  }
  // A corner continues the surface across both edges: where one of them
  // repeats the piece's own cells, the corner is the other edge's sample.
  grid[0][0] = top[0] + left[0] - grid[1][1];
  grid[0][9] = top[7] + right[0] - grid[1][8];
  grid[9][0] = bottom[0] + left[7] - grid[8][1];
  grid[9][9] = bottom[7] + right[7] - grid[8][8];

  const int cw = piece.w / 8, ch = piece.h / 8;
  const int half = 1 << (level - 1);
  for (int child = 0; child < 4; ++child) {
    const int cx = piece.x + (child & 1) * half, cy = piece.y + (child >> 1) * half;
    if (cx >= image.width || cy >= image.height) continue;
    const int ccw = std::min(half, image.width - cx) / 8, cch = std::min(half, image.height - cy) / 8;
    for (int i = 0; i < 8; ++i) {
      const Position py = GridPosition(cy - piece.y, i, cch, ch);
      for (int j = 0; j < 8; ++j) {
        const Position px = GridPosition(cx - piece.x, j, ccw, cw);
        const int32_t* a = grid[py.cell + 1] + px.cell + 1;
        const int32_t* b = grid[py.cell + 2] + px.cell + 1;
        const int64_t wx = px.weight, wy = py.weight, sx = 2LL * cw, sy = 2LL * ch;
        const int64_t sum = a[0] * (sx - wx) * (sy - wy) + a[1] * wx * (sy - wy) + b[0] * (sx - wx) * wy +
                            b[1] * wx * wy;
        const int16_t value = RoundedMean(sum, sx * sy);
        for (int y = cy + i * cch; y < cy + (i + 1) * cch; ++y) {
          std::fill_n(out + static_cast<size_t>(y) * image.width + cx + j * ccw, ccw, value);
        }
      }
    }
  }
}

}  // namespace

void CodeResidual_ZUNL4_Z_Rescale_Left_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                            int16_t edge[8]) {
  EdgeSamples(image, piece, true, piece.x - 1, 0, edge);
}

void CodeResidual_ZUNL4_Z_Rescale_Right_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                             int16_t edge[8]) {
  EdgeSamples(image, piece, true, piece.x + piece.w, 7, edge);
}

void CodeResidual_ZUNL4_Z_Rescale_Top_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                           int16_t edge[8]) {
  EdgeSamples(image, piece, false, piece.y - 1, 0, edge);
}

void CodeResidual_ZUNL4_Z_Rescale_Bottom_Edge(const Zunl4RescaleImage& image, const Zunl4RescalePiece& piece,
                                              int16_t edge[8]) {
  EdgeSamples(image, piece, false, piece.y + piece.h, 7, edge);
}

void CodeResidual_ZUNL4_Z_Rescale(const _CodecInstanceStruct* instance, const uint8_t* map,
                                  const int16_t* coefficients, int distance, int K, uint8_t* plane, int width,
                                  int height, int luma, int16_t* work) {
  if (width <= 0 || height <= 0) return;
  const size_t samples = static_cast<size_t>(width) * height;
  int16_t* image = work;
  int16_t* next = work + samples;
  std::fill_n(image, samples, int16_t{0});

  // Every coded region's values spread over its cells.
  int region = 0;
  int largest = 0;
  ForEachZunl4Region(map, width, height, [&](int x, int y, int level, uint8_t byte) {
    if (!Zunl4IsCoded(byte)) return;
    alignas(16) int16_t values[64];
    CodeResidual_ZUNL4_Z_IDCT(coefficients + region, distance, K, values, 8);
    ++region;
    largest = std::max(largest, level);
    const int cw = std::min(1 << level, width - x) / 8, ch = std::min(1 << level, height - y) / 8;
    for (int r = 0; r < 8; ++r) {
      for (int yy = y + r * ch; yy < y + (r + 1) * ch; ++yy) {
        for (int c = 0; c < 8; ++c) std::fill_n(image + static_cast<size_t>(yy) * width + x + c * cw, cw, values[8 * r + c]);
      }
    }
  });

  // Level by level, every piece of a coded region split into its children.
  for (int level = largest; level > 3; --level) {
    std::memcpy(next, image, samples * sizeof(int16_t));
    const Zunl4RescaleImage view{image, width, height, instance, luma};
    const int size = 1 << level;
    ForEachZunl4Region(map, width, height, [&](int x, int y, int regionLevel, uint8_t byte) {
      if (!Zunl4IsCoded(byte) || regionLevel < level) return;
      const int right = std::min(x + (1 << regionLevel), width), bottom = std::min(y + (1 << regionLevel), height);
      for (int py = y; py < bottom; py += size) {
        for (int px = x; px < right; px += size) {
          Zunl4RescalePiece piece{px, py, std::min(size, width - px), std::min(size, height - py), {}};
          const int cw = piece.w / 8, ch = piece.h / 8;
          for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; ++c) {
              piece.cells[8 * r + c] = image[static_cast<size_t>(py + r * ch) * width + px + c * cw];
            }
          }
          SplitPiece(view, piece, level, next);
        }
      }
    });
    std::swap(image, next);
  }

  // The image added to the coded regions of the plane.
  ForEachZunl4Region(map, width, height, [&](int x, int y, int level, uint8_t byte) {
    if (!Zunl4IsCoded(byte)) return;
    const int right = std::min(x + (1 << level), width), bottom = std::min(y + (1 << level), height);
    for (int yy = y; yy < bottom; ++yy) {
      uint8_t* p = plane + static_cast<size_t>(yy) * width;
      const int16_t* v = image + static_cast<size_t>(yy) * width;
      for (int xx = x; xx < right; ++xx) p[xx] = static_cast<uint8_t>(std::clamp(p[xx] + v[xx], 0, 255));
    }
  });
}
