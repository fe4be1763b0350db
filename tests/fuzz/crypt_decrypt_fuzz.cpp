// Fuzz target over CRYPT_Decrypt, the decryption every received packet
// payload goes through: any mode number (the table's modes, the empty slot,
// numbers beyond it) on any bytes.  The first input byte picks the road:
// the input decrypted as it is, or encrypted first, then damaged at the
// positions the input names and decrypted again; an undamaged packet must
// give back its payload and type exactly.  Buffers are exact-size heap
// copies, so a read or write past them trips the address sanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/settings.h"
#include "fuzz_settings_folder.h"
#include "transport/crypto/crypt.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzSettingsFolder();  // the key set-up reads and writes settings
  SetProfStr("EncryptionKey1", "000102030405060708090a0b0c0d0e0f");
  SetProfInt("EncryptionMode", 1);
  CRYPT_Init(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t road = data[0];
  const unsigned short mode = static_cast<unsigned short>(data[1] % 6);
  data += 2;
  size -= 2;
  if ((road & 1) == 0) {
    std::vector<uint8_t> wire(data, data + size);
    std::vector<uint8_t> plain(size + 1);  // decryption writes at most the input's length
    CRYPT_Decrypt(mode, plain.data(), wire.data(), static_cast<unsigned>(wire.size()));
    return 0;
  }
  // Encrypt the first half as a payload (type: the road byte), then flip
  // the bits the second half names (two bytes each: position, bit).
  const size_t payloadLength = size / 2;
  std::vector<uint8_t> payload(data, data + payloadLength);
  const uint8_t type = road;
  std::vector<uint8_t> wire(payloadLength + 1 + 16 + 2);
  const int n = CRYPT_Encrypt(wire.data(), payload.data(), static_cast<unsigned>(payloadLength), &type, 1);
  if (n <= 0) return 0;
  wire.resize(static_cast<size_t>(n));
  bool damaged = false;
  for (size_t at = payloadLength; at + 1 < size; at += 2) {
    const size_t position = data[at] % wire.size();
    wire[position] ^= static_cast<uint8_t>(1u << (data[at + 1] & 7));
    damaged = true;
  }
  std::vector<uint8_t> plain(wire.size());
  const int got = CRYPT_Decrypt(plain.data(), wire.data(), static_cast<unsigned>(wire.size()));
  if (!damaged && (got != static_cast<int>(payloadLength) + 1 ||
                   (payloadLength > 0 && memcmp(plain.data(), payload.data(), payloadLength) != 0) ||
                   plain[payloadLength] != type)) {
    abort();  // an undamaged packet must decrypt to what was sent
  }
  return 0;
}
