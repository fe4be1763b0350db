// The ZUNL4 residual coder: the residual road of the pseudo-vector mode.
// It codes the difference between a source plane and its prediction in
// regions of 8 to 1024 pixels instead of 8x8 blocks: each coded region is
// reduced to an 8x8 block of cell means and transformed; coefficient i of
// every coded region forms one coefficient plane, and the planes go out in
// zig-zag order, each with its own step, until the plane's byte budget is
// spent. The prediction plane is turned into the reconstruction in place.
//
// A plane's stream is a raw chunk: a little-endian word with bit 15 set
// and the number W of 16-bit words that follow, then the bit stream (the
// region map, six bits K, the coefficient planes of scan positions 0..K).
// W = 0 is an empty plane.
#ifndef CODEC_ZUNL4_PLANE_CODER_H
#define CODEC_ZUNL4_PLANE_CODER_H

#include <cstdint>

#include "codec/zunl4_bit_codes.h"

struct _CodecInstanceStruct;

// The plane coder's byte cap: 0xF000 bytes a plane.
constexpr int kZunl4PlaneByteCap = 61440;
// Header word of an empty plane.
constexpr uint16_t kZunl4EmptyPlane = 0x8000;

// Bytes of the residual work area a width x height picture needs: the
// region map and the 64 coefficient planes of its largest plane.
int Zunl4WorkBytes(int width, int height);

// Codes one plane at out (at most capacity bytes) within budget bytes;
// prediction becomes the reconstruction, and the `coded` mark of every 8x8
// block record (width/8 per row) says whether its region was coded.
// Returns the bytes written (2 for an empty plane). A plane that would not
// fit the capacity or the header's word count goes out empty.
int CodeResidual_ZUNL4_Z(_CodecInstanceStruct* instance, const uint8_t* source, uint8_t* prediction, uint8_t* out,
                         int capacity, int budget, int width, int height, int luma, uint8_t* blockRecords);

// Reads one plane from [in, end), adds its residual to prediction and
// writes the block records like the coder. Returns the bytes read, or 0
// for a damaged plane (then neither the plane nor the records changed).
int DecodeResidual_ZUNL4_Z(_CodecInstanceStruct* instance, uint8_t* prediction, const uint8_t* in,
                           const uint8_t* end, int width, int height, uint8_t* blockRecords);

// One coefficient-plane record of n values within bitBudget bits; the
// values become their dequantised form. Returns 1, or 0 when n is 0.
int CodeResidual_ZUNL4_Z_Pack(int16_t* values, int n, Zunl4BitWriter* writer, int64_t bitBudget);
// Reads it; returns 1 (0 for n = 0), or -1 for a damaged record.
int DecodeResidual_ZUNL4_Z_Unpack(int16_t* values, int n, Zunl4BitReader* reader);

// Adds the region of w x h pixels at plane whose coefficients are
// first[0], first[distance], ... first[63 * distance] (those of scan
// positions above K count as 0) to the plane, clipped to 0..255.
void CodeResidual_ZUNL4_Z_IDCT_Scale_Up(uint8_t* plane, const int16_t* first, int distance, int K, int w, int h,
                                        int stride);

// Transforms of a single region beside the coder (the coder's own steps
// use the second and third).
//
// The difference of two 8x8 byte blocks (rows `stride` apart), forward
// transformed; coefficient i goes to out[i * distance].
void CodeResidual_ZUNL4_Z_FDCT(const uint8_t* source, const uint8_t* prediction, int stride, int16_t* out,
                               int distance);
// The 8x8 cell means of source - prediction over a w x h region (w and h
// multiples of 8: cells of w/8 x h/8 pixels, each sum divided by the
// cell's pixel count truncating toward zero), forward transformed;
// coefficient i goes to out[i * distance].
void CodeResidual_ZUNL4_Z_FDCT_Scale_Down(const uint8_t* source, const uint8_t* prediction, int stride, int w, int h,
                                          int16_t* out, int distance);
// Coefficient i is first[i * distance] when its zig-zag position is at
// most K, else 0; the inverse transform (without the anti-Gibbs weights)
// goes to 8 rows of 8 values, `outStride` values apart.
void CodeResidual_ZUNL4_Z_IDCT(const int16_t* first, int distance, int K, int16_t* out, int outStride);
// The 8x8 cell means of a w x h byte region, rounded: (sum + n/2) / n for
// cells of n pixels.
void CodeResidual_ZUNL4_Z_Scale_Down(const uint8_t* plane, int stride, int w, int h, int16_t* out);
// An a x a block doubled to 2a x 2a, each value repeated over two by two
// positions (rows without gaps on both sides).
void CodeResidual_ZUNL4_Z_IDCT_Scale_Up_Scale2x2(const int16_t* in, int a, int16_t* out);
// The smoothing of an up-scaled w x h block: does nothing, so the
// reconstruction stays nearest-neighbour.
void CodeResidual_ZUNL4_Z_IDCT_Scale_Up_Filter(int16_t* values, int w, int h);

// The three planes of a frame. For an intra frame (predictions null) the
// reconstruction planes, cleared to 128, are the prediction; predicted
// frames then run the pseudo-vector smoothing over the result. Returns the
// bytes written.
int CodeResidual_ZUNL4(_CodecInstanceStruct* instance, const uint8_t* srcY, const uint8_t* srcU, const uint8_t* srcV,
                       uint8_t* predY, uint8_t* predU, uint8_t* predV, uint8_t* out, int budget);
// Reads the three planes into Y, U, V (cleared to 128 first for an intra
// frame). Returns the bytes read, 0 for damaged data.
int DecodeResidual_ZUNL4(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v, const uint8_t* data,
                         const uint8_t* end);

#endif  // CODEC_ZUNL4_PLANE_CODER_H
