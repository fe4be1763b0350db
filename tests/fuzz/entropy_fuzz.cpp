// Fuzz target over the parts of the codec that read bytes from outside:
// the chunk decoder, the quad-tree decoder, the packetiser's chunk walk
// (without chunk records, so it decodes to find chunk ends) and both frame
// reassemblers. Every input buffer is an exact-size heap copy, so any read
// past it trips the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/chunk_coder.h"
#include "codec/entropy_kernels.h"
#include "base/little_endian.h"
#include "codec/packetizer.h"

namespace {

void FuzzChunkDecoder(const uint8_t* data, size_t size, int mode) {
  std::vector<uint8_t> chunk(data, data + size);
  std::vector<uint8_t> out(kACScratchBytes);
  uint8_t store[kACStoreBytes] = {};
  C_ArithmDecode(chunk.data(), chunk.data() + chunk.size(), out.data(), store, mode);
}

void FuzzQuadTree(const uint8_t* data, size_t size) {
  if (size < 2) return;
  const int width = 1 + data[0] % 64;
  const int height = 1 + data[1] % 64;
  std::vector<uint8_t> chunk(data + 2, data + size);
  std::vector<uint8_t> map(static_cast<size_t>(width * height));
  QuadTreeDecode(nullptr, map.data(), width, height, 1, chunk.data(), chunk.data() + chunk.size(), 5,
                 nullptr, 0);
}

void FuzzPacketizer(const uint8_t* data, size_t size) {
  if (size < 9) return;
  const int maxPacket = 25 + GetLE_WORD(data) % 2024;
  // The frame's length field is made to match what there is: the
  // packetiser works on frames its own encoder wrote.
  std::vector<uint8_t> frame(data + 2, data + size);
  PutLE_INT(frame.data(), static_cast<int>(frame.size()) - 4);
  std::vector<std::vector<uint8_t>> buffers(kCodecMaxPackets, std::vector<uint8_t>(static_cast<size_t>(maxPacket)));
  std::vector<uint8_t*> packets;
  for (auto& b : buffers) packets.push_back(b.data());
  std::vector<int> sizes(kCodecMaxPackets);
  const int count = Codec_PacketizeFrame(maxPacket, frame.data(), packets.data(), sizes.data(), nullptr);
  if (count > 0) {
    std::vector<uint8_t> rebuilt(frame.size() + 2 * 16 + 16);
    Codec_ReassembleFrame(count, rebuilt.data(), static_cast<int>(rebuilt.size()), packets.data(),
                          sizes.data());
  }
}

// Packets as the network would hand them over: a count, then per packet a
// 16-bit length and its bytes.
void FuzzReassembly(const uint8_t* data, size_t size) {
  if (size < 1) return;
  const int wanted = data[0];
  size_t at = 1;
  std::vector<std::vector<uint8_t>> copies;
  while (static_cast<int>(copies.size()) < wanted && at + 2 <= size) {
    size_t length = static_cast<size_t>(data[at] | (data[at + 1] << 8)) % 2049;
    at += 2;
    if (length > size - at) length = size - at;
    copies.emplace_back(data + at, data + at + length);
    at += length;
  }
  std::vector<uint8_t*> packets;
  std::vector<int> sizes;
  for (auto& c : copies) {
    packets.push_back(c.empty() ? nullptr : c.data());
    sizes.push_back(static_cast<int>(c.size()));
  }
  std::vector<uint8_t> frame(1 << 16);
  int lost = 0;
  Codec_ReassembleFrame(static_cast<int>(packets.size()), frame.data(), static_cast<int>(frame.size()),
                        packets.data(), sizes.data(), &lost);
  Codec_ReassembleFrameOLD(static_cast<int>(packets.size()), frame.data(), static_cast<int>(frame.size()),
                           packets.data(), sizes.data());
  Codec_FindPacket(data[0], static_cast<int>(packets.size()), packets.data(), sizes.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* rest = data + 1;
  const size_t restSize = size - 1;
  switch (data[0] % 5) {
    case 0: FuzzChunkDecoder(rest, restSize, 0); break;
    case 1: FuzzChunkDecoder(rest, restSize, 1); break;
    case 2: FuzzQuadTree(rest, restSize); break;
    case 3: FuzzPacketizer(rest, restSize); break;
    default: FuzzReassembly(rest, restSize); break;
  }
  return 0;
}
