/*
 * Translates picture sizes to table indices and back, so that a frame header can name its width
 * and height by index. The writer rounds a size up to a usable entry, so the reader may return a
 * larger one: 100 is stored as the index of 128.
 */
#include "codec/frame_header.h"

#include "base/little_endian.h"

// Streams store positions in this table, so moving or changing an entry would alter the size that
// existing frames decode to.
const int ZUNL3_Resolutions[kZUNResolutionCount] = {
    16,   24,   32,   48,   60,   64,   80,   88,   96,   104,  120,  128,  144,  160,  176,  192,
    208,  224,  240,  256,  272,  288,  304,  320,  336,  352,  368,  384,  400,  416,  432,  448,
    464,  480,  496,  512,  528,  544,  560,  576,  600,  640,  704,  720,  768,  800,  960,  1024,
    1088, 1152, 1200, 1280, 1440, 1536, 1600, 1920, 1366, 1524, 2048, 2704, 2540, 3840, 4096, 4520};

int FindZUN_ResolutionIndex(int size) {
  int best = -1;
  for (int i = 0; i < kZUNResolutionCount; ++i) {
    const int entry = ZUNL3_Resolutions[i];
    // The scan covers the whole table because its end is unsorted. For size 600 the equal entry is
    // skipped, as 600 is not a multiple of 16, and 640 is chosen.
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

int CodecSaveHeader(uint8_t* buffer, int frameType, int width, int height, int headerFlag) {
  CodecFrameHeader header;
  header.widthIndex = FindZUN_ResolutionIndex(width);
  header.heightIndex = FindZUN_ResolutionIndex(height);
  if (header.widthIndex < 0 || header.heightIndex < 0) return 0;
  // Any nonzero flag is stored as 1.
  header.headerFlag = headerFlag ? 1 : 0;
  header.frameType = frameType;
  header.Encode(buffer);
  return kFrameHeaderBytes;
}

int CodecReadHeader(const uint8_t* bytes, int* frameType, int* width, int* height, int* headerFlag) {
  CodecFrameHeader header;
  if (!header.Decode(bytes)) return 0;
  *height = ZUNL3_Resolutions[header.heightIndex];
  *headerFlag = header.headerFlag;
  *frameType = header.frameType;
  *width = ZUNL3_Resolutions[header.widthIndex];
  return kFrameHeaderBytes;
}

int StoreSize(uint8_t* buffer, int value) {
  PutLE_INT(buffer, value);
  return kFrameLengthBytes;
}

int RestoreSize(const uint8_t* buffer, int* value) {
  *value = GetLE_INT(buffer);
  return kFrameLengthBytes;
}
