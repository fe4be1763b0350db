// The compressed frame's data model: the 4-byte length, the 3-byte header
// and the resolution table the header indexes.
//
//   CompressedFrame: [0..3] little-endian length of what follows,
//                    [4..6] header, [7..] chunks in the order of the type.
//   Header byte 0: 0xD7. Byte 1: bits 7..2 height index, bit 1 header flag,
//   bit 0 zero. Byte 2: bits 7..6 type (00 I, 01 P, 10 refresh, 11 skip),
//   bits 5..0 width index.
#ifndef CODEC_FRAME_HEADER_H
#define CODEC_FRAME_HEADER_H

#include <cstdint>

constexpr uint8_t kFrameHeaderMagic = 0xD7;
constexpr int kFrameHeaderBytes = 3;
constexpr int kFrameLengthBytes = 4;
constexpr int kZUNResolutionCount = 64;

// The 64 sizes; not sorted at the end, and some are not multiples of 16
// (those are never chosen for a size).
extern const int ZUNL3_Resolutions[kZUNResolutionCount];

// Index of the entry that is a multiple of 16, not smaller than size and
// closest to it (first such index on a tie), or -1.
int FindZUN_ResolutionIndex(int size);
// That entry's value, or -1.
int FindZUN_Resolution(int size);
// The entry at index, or -1 outside 0..63.
int GetZUN_Resolution(int index);

// Writes the three header bytes; returns 3, or 0 (nothing written) when
// width or height has no table index. A type other than 2, 4, 5 writes the
// I-frame bits.
int CodecSaveHeader(uint8_t* buffer, int frameType, int width, int height, int headerFlag);
// Reads a header: returns 3 and the fields when byte 0 is 0xD7, else 0
// (fields untouched).
int CodecReadHeader(const uint8_t* bytes, int* frameType, int* width, int* height, int* headerFlag);

// 32-bit little-endian length field; both return 4.
int StoreSize(uint8_t* buffer, int value);
int RestoreSize(const uint8_t* buffer, int* value);

#endif  // CODEC_FRAME_HEADER_H
