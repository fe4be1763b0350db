// AES-128-CBC over transport-sized packets, as the send thread encrypts
// them (figures only).
#include <benchmark/benchmark.h>

#include <vector>

#include "transport/crypto/aes128.h"
#include "transport/crypto/crypt.h"

namespace {

// Times AES-128-CBC on 1400-byte packets: encryption alone, decryption alone, and encryption
// together with the payload checksum. Each benchmark creates its own context and buffer before the
// loop and frees the context after it, so key set-up stays out of the figures. The work is done in
// place, so each pass takes the previous pass's output as its input.
constexpr int kPacketBytes = 1400;

void BM_Aes128CbcEncrypt(benchmark::State& state) {
  const unsigned char key[16] = {0x84, 0xb7, 0x5f, 0x28, 0xc3, 0x83, 0x5c, 0xe0,
                                 0xdd, 0x20, 0x17, 0x43, 0x4d, 0x39, 0xdf, 0x1b};
  void* ctx = AES128_init(nullptr, key);
  // 1400 bytes are 87 cipher blocks and 8 bytes over; the 16 spare bytes leave room for rounding
  // up to 1408.
  std::vector<unsigned char> packet(kPacketBytes + 16, 0x5A);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AES128_CBC_encrypt(ctx, packet.data(), packet.data(), kPacketBytes, nullptr));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPacketBytes);
  AES128_free(ctx);
}
BENCHMARK(BM_Aes128CbcEncrypt);

void BM_Aes128CbcDecrypt(benchmark::State& state) {
  const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  void* ctx = AES128_init(nullptr, key);
  std::vector<unsigned char> packet(kPacketBytes, 0xA5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(AES128_CBC_decrypt(ctx, packet.data(), packet.data(), kPacketBytes, nullptr));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kPacketBytes);
  AES128_free(ctx);
}
BENCHMARK(BM_Aes128CbcDecrypt);

// The whole payload step: checksum, copy, CBC and trailer (the stream key
// is derived from the built-in default; no settings file is involved).
void BM_CryptEncryptPayload(benchmark::State& state) {
  CAES128 cipher;
  unsigned char key[16];
  cipher.Hash(CRYPT_DEFAULT_PASSWORD, key);
  void* ctx = AES128_init(nullptr, key);
  std::vector<unsigned char> packet(kPacketBytes + 32, 0x3C);
  const unsigned char type = 0x32;
  for (auto _ : state) {
    uint32_t sum = CRYPT_Checksum(packet.data(), kPacketBytes);
    // Passing the first sum back in continues it over the type byte, as if payload and type lay
    // side by side. Both sums must come before the encryption, which overwrites the buffer.
    sum = CRYPT_Checksum(&type, 1, sum);
    // Has to be stored again on each pass, because encrypting 1401 bytes in place overwrites this
    // byte too.
    packet[kPacketBytes] = type;
    benchmark::DoNotOptimize(AES128_CBC_encrypt(ctx, packet.data(), packet.data(), kPacketBytes + 1, nullptr));
    // Nothing else uses the sum, so without this the compiler might drop the checksum work.
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  // Counts the 1400 payload bytes only, not the type byte.
  state.SetBytesProcessed(state.iterations() * kPacketBytes);
  AES128_free(ctx);
}
BENCHMARK(BM_CryptEncryptPayload);

}  // namespace
