// A record file read whole, as a reader of the format does: the 12-byte
// header ("ZUNL", the format word, the picture size), then entries of a
// mark byte, a little-endian length and the packet.
#ifndef TESTS_RECORD_ENTRIES_H
#define TESTS_RECORD_ENTRIES_H

#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "transport/kl_rtp.h"

// Its bytes and how far its entries parse from the header.
struct RecordEntries {
  std::vector<unsigned char> bytes;
  size_t end = 12;
  int entries = 0;
};

inline RecordEntries ReadRecordEntries(const std::string& path) {
  RecordEntries r;
  std::ifstream f(path, std::ios::binary);
  r.bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  while (r.end + 5 <= r.bytes.size()) {
    const int len = GetLE_INT(r.bytes.data() + r.end + 1);
    if (len < KL_RTP_SIZE || r.end + 5 + static_cast<size_t>(len) > r.bytes.size()) break;
    r.end += 5 + static_cast<size_t>(len);
    ++r.entries;
  }
  return r;
}

#endif  // TESTS_RECORD_ENTRIES_H
