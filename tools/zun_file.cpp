/*
 * Packs the 16-byte file head into fixed little-endian offsets and back, and computes picture
 * sizes and the closing totals line. The encoder writes the head twice, the second time with the
 * final frame count. The decoder reads it before anything else, since its memory and plane sizes
 * follow from it.
 */
#include "zun_file.h"

#include <cstring>

#include "base/little_endian.h"

namespace {
constexpr char kMagic[4] = {'Z', 'U', 'N', 'F'};
}

void ZunFileHead::Write(uint8_t* bytes) const {
  std::memcpy(bytes, kMagic, 4);
  PutLE_WORD(bytes + 4, width);
  PutLE_WORD(bytes + 6, height);
  bytes[8] = static_cast<uint8_t>(colorFormat);
  bytes[9] = static_cast<uint8_t>(fps);
  PutLE_WORD(bytes + 10, bitrate);
  PutLE_INT(bytes + 12, frames);
}

bool ZunFileHead::Read(const uint8_t* bytes, std::string* why) {
  if (std::memcmp(bytes, kMagic, 4) != 0) {
    *why = "not a coded video file (no ZUNF head)";
    return false;
  }
  width = GetLE_WORD(bytes + 4);
  height = GetLE_WORD(bytes + 6);
  colorFormat = bytes[8];
  fps = bytes[9];
  bitrate = GetLE_WORD(bytes + 10);
  frames = GetLE_INT(bytes + 12);
  // The fields are already overwritten when this refuses them, so a caller must not use the head
  // after false. Zero frames is accepted.
  if (colorFormat > 1 || fps == 0 || width == 0 || height == 0 || frames < 0) {
    *why = "the file head holds an impossible picture size, layout or rate";
    return false;
  }
  return true;
}

void ZunSummary::Print(const char* verb, int fps) const {
  // Average rate at playback speed, not coding speed: 512000 bytes in 50 frames at 25 fps give
  // 4000 * 25 / 50 = 2000.
  const double kbits = frames > 0 ? bytes * 8.0 / 1024.0 * fps / frames : 0;
  std::printf("%s %d frames (I %d, P %d, R %d, skip %d), %lld bytes, %.1f kbit/s at %d fps, %.1f frames/s\n", verb,
              frames, byType[1], byType[2], byType[5], byType[4], bytes, kbits, fps,
              seconds > 0 ? frames / seconds : 0.0);
}

int PictureBytes(int width, int height, int colorFormat) {
  return width * height + 2 * (colorFormat == 1 ? width * height / 2 : width * height / 4);
}
