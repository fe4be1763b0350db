// Fuzz target over the FEC receiving side as a receiver drives it: received
// XOR parity payloads restored against the group's other packets, and
// erasure data and parity payloads stored, rebuilt and read back.  The
// input is a list of received payloads: a tag byte (bits 0-1: XOR restore,
// erasure data, erasure parity), a 16-bit length and the payload's bytes;
// XOR restores and erasure data carry two more 16-bit fields (the parity
// length the receiver saw, or the code index and block size).  Buffers are
// exact-size heap copies, so a read or write past them trips the address
// sanitizer.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/little_endian.h"
#include "transport/fec/fec.h"

namespace {

// A reader over the input that never reads past it.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Has(size_t n) const { return n <= size - at; }
  int Word() {
    const int value = GetLE_WORD(data + at);
    at += 2;
    return value;
  }
  std::vector<uint8_t> Take(size_t n) {
    std::vector<uint8_t> bytes(data + at, data + at + n);
    at += n;
    return bytes;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FEC_Transport_Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FEC_E_Reset();
  Input in{data, size};
  std::vector<uint8_t> parity;  // the XOR parity payload being restored against
  while (in.Has(3)) {
    const uint8_t tag = in.data[in.at++];
    const size_t length = static_cast<size_t>(in.Word()) % 4200;
    switch (tag & 3) {
      case 0: {  // XOR: a parity payload, or a packet folded into the last one
        if (!in.Has(2)) return 0;
        const int claimed = in.Word() % 4200;
        if (!in.Has(length)) return 0;
        std::vector<uint8_t> bytes = in.Take(length);
        if (parity.empty() || (tag & 4)) {
          parity = bytes;
        } else {
          // The parity's length as the receiver knows it, never beyond the buffer.
          const int parityLength = claimed < static_cast<int>(parity.size()) ? claimed : static_cast<int>(parity.size());
          FEC_P_Restore(parity.data(), parityLength, bytes.data(), static_cast<int>(bytes.size()));
        }
        break;
      }
      case 1: {  // erasure data packet with its code index and block size
        if (!in.Has(4)) return 0;
        const int index = in.Word() & 0x1FF;
        const int blockSize = in.Word();
        if (!in.Has(length)) return 0;
        std::vector<uint8_t> packet = in.Take(length);
        FEC_E_store(packet.empty() ? nullptr : packet.data(), static_cast<unsigned>(packet.size()), index, blockSize);
        break;
      }
      default: {  // erasure parity payload; rebuild once the group is complete
        if (!in.Has(length)) return 0;
        std::vector<uint8_t> payload = in.Take(length);
        if (FEC_E_storeFEC(payload.data(), static_cast<int>(payload.size())) == 1) {
          const int k = payload[2];
          const int rebuilt = FEC_E_Restore(k);
          std::vector<uint8_t> out(1998);  // the longest packet RestoreGet gives
          for (int i = 0; i < rebuilt; ++i) FEC_E_RestoreGet(out.data(), i);
        }
        break;
      }
    }
  }
  return 0;
}
