// The 360 transform on an OpenCL device: a dual-fisheye 1920 x 1080 UYVY
// frame is unpacked to planar 4:2:0 and remapped to an equirectangular
// picture through a lens map.
//
// The results are the processor path's bytes: the host uploads its own lens
// map, and the remap takes the same four map entries and the same sums and
// shifts. k_fisheye_genmap computes the same double-precision projection
// (no contraction into fused multiply-adds), but a device's acos and atan2
// may round differently in the last place, which moves a few entries.
//
// Map layout: MAP_ROWS rows of MAP_COLUMNS entries (a, b) as short2; a is
// a source row and b a source column, in half-pixel units of one lens.
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#pragma OPENCL FP_CONTRACT OFF

#define FRAME_WIDTH 1920
#define FRAME_HEIGHT 1080
#define LENS_WIDTH 960
#define CHROMA_WIDTH 960
#define CHROMA_LENS_WIDTH 480
#define MAP_COLUMNS 1920
#define MAP_ROWS 2160

__constant double kPi = 3.141592653589793;
__constant double kLensScale = 0.8888888888888888;

// k_fisheye_genmap over 992 x 2160: item x fills columns x, x + 992, ...
// of map row y.
__kernel void k_fisheye_genmap(__global short2* map) {
  const int y = get_global_id(1);
  const double W = MAP_COLUMNS;
  const double H = MAP_ROWS;
  for (int x = get_global_id(0); x < MAP_COLUMNS; x += get_global_size(0)) {
    const double lon = (1.0 - (double)x / W) * kPi;
    const double lat = ((double)y / H) * kPi;
    const double theta = acos(sin(lat) * sin(lon));
    const double phi = atan2(-cos(lat), cos(lon) * sin(lat));
    const double r = theta / kPi;
    const double av = cos(phi) * r * W * kLensScale + W * 0.5 + 0.5;
    const double bv = r * sin(phi) * W * kLensScale + W * 0.5 + 0.5;
    int a = (int)round(av);
    int b = (int)round(bv);
    a = clamp(a, 0, MAP_COLUMNS - 1);
    b = clamp(b, 0, MAP_ROWS - 1);
    map[y * MAP_COLUMNS + x] = (short2)((short)a, (short)b);
  }
}

// k_UYVY2420 over (width / 2) x (height / 8): item x unpacks the pixel pair
// x of eight lines; the chroma of each line pair is the upper line's.
__kernel void k_UYVY2420(__global const uchar* uyvy, __global uchar* Y, __global uchar* U, __global uchar* V,
                         int width, int height, int stride) {
  const int x = get_global_id(0);
  const int firstLine = get_global_id(1) * 8;
  for (int line = firstLine; line < firstLine + 8 && line < height; ++line) {
    __global const uchar* p = uyvy + line * stride + 4 * x;
    Y[line * width + 2 * x] = p[1];
    Y[line * width + 2 * x + 1] = p[3];
    if ((line & 1) == 0 && line + 1 < height) {
      U[(line / 2) * (width / 2) + x] = p[0];
      V[(line / 2) * (width / 2) + x] = p[2];
    }
  }
}

// One luma sample of the equirectangular picture at row `row`: left lens
// for destination column 480 + k, right lens (the map reflected through the
// lens centre) for destination column (1440 + k) mod 1920.
void LeftLuma(__global const uchar* src, __global uchar* dst, __global const short2* map, int row, int k) {
  const int R = 2 * row;
  const short2 e0 = map[R * MAP_COLUMNS + 1918 - 2 * k];
  const short2 e1 = map[R * MAP_COLUMNS + 1919 - 2 * k];
  const short2 e2 = map[(R + 1) * MAP_COLUMNS + 1918 - 2 * k];
  const short2 e3 = map[(R + 1) * MAP_COLUMNS + 1919 - 2 * k];
  uint sum = src[((e0.x + 1) >> 1) * FRAME_WIDTH + ((e0.y + 1) >> 1)];
  sum += src[((e1.x + 1) >> 1) * FRAME_WIDTH + ((e1.y + 1) >> 1)];
  sum += src[((e2.x + 1) >> 1) * FRAME_WIDTH + ((e2.y + 1) >> 1)];
  sum += src[((e3.x + 1) >> 1) * FRAME_WIDTH + ((e3.y + 1) >> 1)];
  dst[row * FRAME_WIDTH + 480 + k] = (uchar)(sum >> 2);
}

void RightLuma(__global const uchar* src, __global uchar* dst, __global const short2* map, int row, int k) {
  const int R = 2 * row;
  const short2 e0 = map[R * MAP_COLUMNS + 1918 - 2 * k];
  const short2 e1 = map[R * MAP_COLUMNS + 1919 - 2 * k];
  const short2 e2 = map[(R + 1) * MAP_COLUMNS + 1918 - 2 * k];
  const short2 e3 = map[(R + 1) * MAP_COLUMNS + 1919 - 2 * k];
  uint sum = src[((1921 - e0.x) >> 1) * FRAME_WIDTH + LENS_WIDTH + ((1921 - e0.y) >> 1)];
  sum += src[((1921 - e1.x) >> 1) * FRAME_WIDTH + LENS_WIDTH + ((1921 - e1.y) >> 1)];
  sum += src[((1921 - e2.x) >> 1) * FRAME_WIDTH + LENS_WIDTH + ((1921 - e2.y) >> 1)];
  sum += src[((1921 - e3.x) >> 1) * FRAME_WIDTH + LENS_WIDTH + ((1921 - e3.y) >> 1)];
  dst[row * FRAME_WIDTH + (1440 + k) % FRAME_WIDTH] = (uchar)(sum >> 2);
}

// The luma kernels share the 960 columns of each lens between them:
// k_fisheye_yleft the left lens's first 930, k_fisheye_yright_r and
// k_fisheye_yright_l the right lens's first 465 and next 465, and
// k_fisheye_yblend the 30 columns of each lens next to the seam at
// destination columns 1410..1439 and 450..479.
__kernel void k_fisheye_yleft(__global const uchar* src, __global uchar* dst, int firstRow, int rows,
                              __global const short2* map) {
  const int x = get_global_id(0);
  const int i = get_global_id(1);
  if (x < 930 && i < rows) LeftLuma(src, dst, map, firstRow + i, x);
}

__kernel void k_fisheye_yright_r(__global const uchar* src, __global uchar* dst, int firstRow, int rows,
                                 __global const short2* map) {
  const int x = get_global_id(0);
  const int i = get_global_id(1);
  if (x < 465 && i < rows) RightLuma(src, dst, map, firstRow + i, x);
}

__kernel void k_fisheye_yright_l(__global const uchar* src, __global uchar* dst, int firstRow, int rows,
                                 __global const short2* map) {
  const int x = get_global_id(0);
  const int i = get_global_id(1);
  if (x < 465 && i < rows) RightLuma(src, dst, map, firstRow + i, 465 + x);
}

__kernel void k_fisheye_yblend(__global const uchar* src, __global uchar* dst, int firstRow, int rows,
                               __global const short2* map) {
  const int x = get_global_id(0);
  const int i = get_global_id(1);
  if (x < 30 && i < rows) {
    LeftLuma(src, dst, map, firstRow + i, 930 + x);
    RightLuma(src, dst, map, firstRow + i, 930 + x);
  }
}

// k_fisheye_uv over 960 x (rows / 2): item (x, q) writes chroma sample x of
// chroma row firstRow / 2 + q, from the map rows of that chroma row.
__kernel void k_fisheye_uv(__global const uchar* srcU, __global const uchar* srcV, __global uchar* dstU,
                           __global uchar* dstV, int firstRow, int rows, __global const short2* map) {
  const int x = get_global_id(0);
  const int q = get_global_id(1);
  if (x >= CHROMA_WIDTH || q >= rows / 2) return;
  const int chromaRow = firstRow / 2 + q;
  const bool left = x >= 240 && x < 720;
  const int k = left ? 2 * x - 480 : (x >= 720 ? 2 * x - 1440 : 2 * x + 480);
  const int R0 = 4 * chromaRow;
  const int C0 = 4 * ((959 - k) / 2);
  const short2 e[4] = {map[R0 * MAP_COLUMNS + C0], map[R0 * MAP_COLUMNS + C0 + 2],
                       map[(R0 + 2) * MAP_COLUMNS + C0], map[(R0 + 2) * MAP_COLUMNS + C0 + 2]};
  uint su = 0, sv = 0;
  for (int n = 0; n < 4; ++n) {
    const int a = e[n].x >> 1;
    const int b = e[n].y >> 1;
    const int at = left ? ((a + 1) >> 1) * CHROMA_WIDTH + ((b + 1) >> 1)
                        : ((961 - a) >> 1) * CHROMA_WIDTH + CHROMA_LENS_WIDTH + ((961 - b) >> 1);
    su += srcU[at];
    sv += srcV[at];
  }
  dstU[chromaRow * CHROMA_WIDTH + x] = (uchar)(su >> 2);
  dstV[chromaRow * CHROMA_WIDTH + x] = (uchar)(sv >> 2);
}
