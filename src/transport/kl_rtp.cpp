/*
 * Converts the packet header between its struct and its little-endian wire bytes, and classifies
 * payload types with one lookup. Going field by field keeps struct padding and host byte order off
 * the wire. The lookup table is built at compile time, which leaves IsPayloadVideo a range check
 * and an index.
 */
#include "transport/kl_rtp.h"

#include "base/little_endian.h"

uint16_t STREAM_ID = 0;

int PutLE_KL_RTP(const KL_RTP* header, unsigned char* out) {
  PutLE_WORD(out, header->sequence);
  out[2] = header->streamId;
  out[3] = header->type;
  PutLE_INT(out + 4, static_cast<int>(header->timeStamp));
  return KL_RTP_SIZE;
}

int GetLE_KL_RTP(KL_RTP* header, const unsigned char* in) {
  header->sequence = static_cast<uint16_t>(GetLE_WORD(in));
  header->streamId = in[2];
  header->type = in[3];
  header->timeStamp = static_cast<uint32_t>(GetLE_INT(in + 4));
  return KL_RTP_SIZE;
}

namespace {

struct VideoTypeEntry {
  unsigned char video, colour, slices, index;
};

struct VideoTypeTable {
  VideoTypeEntry entries[PT_VIDEO_LAST - PT_VIDEO_FIRST + 1] = {};
  constexpr VideoTypeTable() {
    // Slice count S, base type, and the table's count (0 for one slice).
    struct Layout {
      int slices, base, count;
    };
    constexpr Layout kLayouts[] = {{1, 50, 0}, {2, 72, 2}, {4, 64, 4}, {8, 80, 8}};
    for (const Layout& layout : kLayouts) {
      for (int colour = 0; colour < 2; colour++) {
        for (int i = 0; i < layout.slices; i++) {
          // The second colour's slices follow the first's: type 70 is 64 + 1 * 4 + 2, hence colour
          // 1, count 4, index 2. Types in no layout (52 to 63, 76 to 79) stay all zero and so read
          // as not video.
          VideoTypeEntry& e = entries[layout.base + colour * layout.slices + i - PT_VIDEO_FIRST];
          e = {1, static_cast<unsigned char>(colour), static_cast<unsigned char>(layout.count),
               static_cast<unsigned char>(i)};
        }
      }
    }
  }
};

constexpr VideoTypeTable kVideoTypes;

}  // namespace

int IsPayloadVideo(int type, int* colour, int* slices, int* index) {
  VideoTypeEntry entry{0, 0, 0, 0};
  if (type >= PT_VIDEO_FIRST && type <= PT_VIDEO_LAST) entry = kVideoTypes.entries[type - PT_VIDEO_FIRST];
  // A caller may pass null for a result it does not need.
  if (colour) *colour = entry.colour;
  if (slices) *slices = entry.slices;
  if (index) *index = entry.index;
  return entry.video;
}
