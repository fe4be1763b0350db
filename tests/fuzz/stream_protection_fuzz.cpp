// Fuzz target over the stream-protection code that reads packets from the
// network: AES-128 payload decryption with its check trailer, and the FEC
// receiving side (storing data and parity blocks, rebuilding lost ones and
// reading the rebuilt packets back). The first input byte picks the road;
// every buffer is an exact-size heap copy, so a read past it trips the
// address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/little_endian.h"
#include "fuzz_settings_folder.h"
#include "transport/crypto/crypt.h"
#include "transport/fec/fec.h"

namespace {

void FuzzDecrypt(const uint8_t* data, size_t size) {
  std::vector<uint8_t> payload(data, data + size);
  // Decryption writes at most the ciphertext's length.
  std::vector<uint8_t> plain(size + 1);
  Aes128.Decrypt(plain.data(), payload.data(), static_cast<int>(payload.size()));
}

// Walks the input as a list of received packets: a tag byte (even: data
// packet, odd: erasure parity), a 16-bit length and the packet's bytes;
// data packets carry their code index and block size in the next three
// bytes. A restore is tried whenever the parity says the group is complete.
void FuzzFecReceive(const uint8_t* data, size_t size) {
  FEC_E_Reset();
  size_t at = 0;
  while (at + 3 <= size) {
    const uint8_t tag = data[at];
    const size_t length = static_cast<size_t>(GetLE_WORD(data + at + 1)) % 4200;
    at += 3;
    if ((tag & 1) == 0) {
      if (at + 3 > size) break;
      const int index = data[at];
      const int blockSize = GetLE_WORD(data + at + 1);
      at += 3;
      if (length > size - at) break;
      std::vector<uint8_t> packet(data + at, data + at + length);
      FEC_E_store(packet.data(), static_cast<unsigned>(packet.size()), index, blockSize);
    } else {
      if (length > size - at) break;
      std::vector<uint8_t> parity(data + at, data + at + length);
      if (FEC_E_storeFEC(parity.data(), static_cast<int>(parity.size())) == 1) {
        const int k = parity.size() > 2 ? parity[2] : 0;
        const int rebuilt = FEC_E_Restore(k);
        std::vector<uint8_t> out(4096);
        for (int i = 0; i < rebuilt; ++i) FEC_E_RestoreGet(out.data(), i);
      }
    }
    at += length;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSettingsFolder();  // the cipher's key set-up reads and may write settings
  Aes128.Init("");
  FEC_Transport_Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    FuzzDecrypt(data + 1, size - 1);
  } else {
    FuzzFecReceive(data + 1, size - 1);
  }
  return 0;
}
