#include "codec/frame_header.h"

#include "base/little_endian.h"

const int ZUNL3_Resolutions[kZUNResolutionCount] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1366, 1524, 2048, 2704, 2540, 3840, 4096, 4520};

int FindZUN_ResolutionIndex(int size) {
  int best = -1;
  for (int i = 0; i < kZUNResolutionCount; ++i) {
    const int entry = ZUNL3_Resolutions[i];
    if (entry % 16 != 0 || entry < size) continue;
    if (entry == size) return i;
    if (best < 0 || entry < ZUNL3_Resolutions[best]) best = i;
  }
  return best;
}

int FindZUN_Resolution(int size) {
  const int index = FindZUN_ResolutionIndex(size);
  return index < 0 ? -1 : ZUNL3_Resolutions[index];
}

int GetZUN_Resolution(int index) {
  return index < 0 || index >= kZUNResolutionCount ? -1 : ZUNL3_Resolutions[index];
}

namespace {

int TypeBits(int frameType) {
  switch (frameType) {
    case 2: return 1;  // P
    case 5: return 2;  // refresh
    case 4: return 3;  // skip
    default: return 0; // I, and anything unknown
  }
}

const int kTypeFromBits[4] = {1, 2, 5, 4};

}  // namespace

int CodecSaveHeader(uint8_t* buffer, int frameType, int width, int height, int headerFlag) {
  const int widthIndex = FindZUN_ResolutionIndex(width);
  const int heightIndex = FindZUN_ResolutionIndex(height);
  if (widthIndex < 0 || heightIndex < 0) return 0;
  buffer[0] = kFrameHeaderMagic;
  buffer[1] = static_cast<uint8_t>((heightIndex << 2) | (headerFlag ? 2 : 0));
  buffer[2] = static_cast<uint8_t>((TypeBits(frameType) << 6) | widthIndex);
  return kFrameHeaderBytes;
}

int CodecReadHeader(const uint8_t* bytes, int* frameType, int* width, int* height, int* headerFlag) {
  if (bytes[0] != kFrameHeaderMagic) return 0;
  *height = ZUNL3_Resolutions[bytes[1] >> 2];
  *headerFlag = (bytes[1] >> 1) & 1;
  *frameType = kTypeFromBits[bytes[2] >> 6];
  *width = ZUNL3_Resolutions[bytes[2] & 63];
  return kFrameHeaderBytes;
}

int StoreSize(uint8_t* buffer, int value) {
  PutLE_INT(buffer, value);
  return 4;
}

int RestoreSize(const uint8_t* buffer, int* value) {
  *value = GetLE_INT(buffer);
  return 4;
}
