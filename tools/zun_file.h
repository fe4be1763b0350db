// The file the encode and decode tools exchange: a 16-byte head, then the
// coded frames one after another, each a CompressedFrame (its 4-byte
// little-endian length, then that many bytes).
//
//   0  4  "ZUNF"
//   4  2  picture width
//   6  2  picture height
//   8  1  chroma layout: 0 4:2:0, 1 4:2:2
//   9  1  frames per second
//  10  2  bitrate in kbit/s
//  12  4  number of frames
#ifndef TOOLS_ZUN_FILE_H
#define TOOLS_ZUN_FILE_H

#include <cstdint>
#include <cstdio>
#include <string>

struct ZunFileHead {
  static constexpr int kBytes = 16;
  int width = 0;
  int height = 0;
  int colorFormat = 0;
  int fps = 25;
  int bitrate = 0;
  int frames = 0;

  void Write(uint8_t* bytes) const;
  // False when the magic is wrong or a field is out of range; why says which.
  bool Read(const uint8_t* bytes, std::string* why);
};

// Frame counts by type and the run's totals, printed as one line.
struct ZunSummary {
  int byType[6] = {};
  long long bytes = 0;
  int frames = 0;
  double seconds = 0;
  void Print(const char* verb, int fps) const;
};

// Bytes of one planar picture.
int PictureBytes(int width, int height, int colorFormat);

#endif  // TOOLS_ZUN_FILE_H
