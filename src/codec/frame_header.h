// The resolution table the frame header indexes, the header's writer and
// reader, and the frame's 4-byte length field. The header's bytes are
// CodecFrameHeader's (stream_format.h).
#ifndef CODEC_FRAME_HEADER_H
#define CODEC_FRAME_HEADER_H

#include <cstdint>

#include "codec/stream_format.h"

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
