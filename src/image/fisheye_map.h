// Dual-fisheye to equirectangular mapping on the processor.
//
// A dual-fisheye camera delivers two circular lens images side by side in
// one 1920 x 1080 frame (left lens in columns 0..959, right lens from 960).
// The equirectangular picture spans the whole sphere: longitude across the
// 1920 columns (the left lens fills columns 480..1439, the right lens
// 1440..1919 and then 0..479), latitude down the 1080 rows.
//
// All trigonometry happens once, when the lens map is built: an entry holds
// the source row a and source column b, in half-pixel units of one lens
// image, of one equirectangular position. The remaps are table look-ups.
//
// The map is process-wide and built on first use (under a lock, so slice
// threads may race to the first remap); it is rebuilt whenever the size it
// is asked for changes (width or height).
#ifndef IMAGE_FISHEYE_MAP_H
#define IMAGE_FISHEYE_MAP_H

#include <atomic>
#include <cstdint>

#include "base/kernel_family.h"

// The lens map: kFisheyeMapRows x kFisheyeMapColumns entries of two signed
// 16-bit values (a, b), row by row; only the part a build covers is filled.
inline constexpr int kFisheyeMapRows = 4344;
inline constexpr int kFisheyeMapColumns = 4096;
// Entry (row, column) of the map (null before the first build).
const int16_t* FisheyeMapEntry(int row, int column);
// The height and width the map was last built for (0 before any build).
extern std::atomic<int> YUV420_FY_2_EQUI_inted;
extern std::atomic<int> YUV420_FY_2_EQUI_inted_width;
// How many times the map has been built since the process started.
int FisheyeMapBuildCount();
// Builds the map for the 1920 x 1080 frame (if it is not built for it) and
// copies its 2160 rows of 1920 entries, packed (a, b) without the row
// padding, into out (2160 x 1920 x 2 values).
void CopyFrameFisheyeMap(int16_t* out);

// The lens projection of equirectangular position (x, y) in a W x H map:
// a in 0..W - 1, b in 0..H - 1.
void Fish2EquiPixel(int x, int y, int& a, int& b, int W, int H);

// Builds the map for a width x height frame (map W = width rounded down to
// even, H = 2 height) unless it is built for that size already. Sizes the
// map cannot hold are refused with a log line.
void Init_FY_2_EQUI(int width, int height);

// Remaps rows [firstRow, firstRow + rows) of the 1920 x 1080 equirectangular
// picture from 4:2:0 source planes (luma 1920 per row, chroma 960) into
// destination planes whose first row is the slice's first row (luma 1920 per
// row, chroma 960, rows / 2 chroma rows). The four trailing integers are
// not used. A range outside the picture is refused with a log line.
using FisheyeSlicedFn = void(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                             uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int firstRow,
                             int rows, int unused0, int unused1, int unused2, int unused3);
// Whole-frame remap of a width x height 4:2:0 picture (source luma stride in
// bytes, chroma stride half of it; destination tight).
using FisheyeFrameFn = void(const uint8_t* sourceY, const uint8_t* sourceU, const uint8_t* sourceV,
                            uint8_t* destinationY, uint8_t* destinationU, uint8_t* destinationV, int width,
                            int height, int sourceStride);
// Turns an over-and-under stereo picture in place into the grey picture of
// its two views superimposed at full height (chroma flag 0: 4:2:0 chroma
// planes, 1: 4:2:2).
using ShowParallaxFn = void(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, int chromaFlag);

// Dispatch pointers.
extern FisheyeSlicedFn* YUV420_FY_2_EQUI_SLICED;
extern FisheyeFrameFn* YUV420_FY_2_EQUI;
extern ShowParallaxFn* ShowParallax;

// Portable kernels.
FisheyeSlicedFn C_YUV420_FY_2_EQUI_SLICED;
FisheyeFrameFn C_YUV420_FY_2_EQUI;
ShowParallaxFn C_ShowParallax;

void FisheyeKernelsInit(uint32_t mask);
const KernelFamily& FisheyeKernelFamily();

#endif  // IMAGE_FISHEYE_MAP_H
