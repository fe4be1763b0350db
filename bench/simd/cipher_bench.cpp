// AES-128 CBC as the packet format uses it (one payload of 1316 bytes, a
// final partial block, zero iv) with the portable routine, the AES-NI twin
// and OpenSSL's EVP AES-128-CBC (AES-NI inside) as the anchor. The counter
// core_pct_100Mbit is the share of one core that encrypting 100 Mbit/s of
// payload would take at the measured speed.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <vector>

#include "simd/cipher_aesni.h"
#include "transport/crypto/aes128.h"

namespace {

constexpr unsigned long kPayload = 1316;
constexpr unsigned long kRounded = (kPayload + 15) / 16 * 16;

void CoreShare(benchmark::State& state, double bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  // 100 Mbit/s = 12.5e6 bytes per second; percent of the measured time.
  state.counters["core_pct_100Mbit"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * bytes / 12.5e6 / 100.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// One CBC call on `length` bytes: encryption takes the payload with its
// final partial block, decryption the whole blocks that encryption wrote.
template <CipherCbcFn* Kernel, unsigned long length>
void BM_Cbc(benchmark::State& state) {
  unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  void* ctx = C_AES128_init(nullptr, key);
  std::vector<unsigned char> in(length, 0x5A), out(kRounded);
  for (auto _ : state) {
    benchmark::DoNotOptimize(Kernel(ctx, out.data(), in.data(), length, nullptr));
    benchmark::ClobberMemory();
  }
  CoreShare(state, length);
  C_AES128_free(ctx);
}
BENCHMARK_TEMPLATE(BM_Cbc, C_AES128_CBC_encrypt, kPayload)->Name("BM_C_AES128_CBC_encrypt_1316");
BENCHMARK_TEMPLATE(BM_Cbc, AESNI_AES128_CBC_encrypt, kPayload)->Name("BM_AESNI_AES128_CBC_encrypt_1316");
BENCHMARK_TEMPLATE(BM_Cbc, C_AES128_CBC_decrypt, kRounded)->Name("BM_C_AES128_CBC_decrypt_1328");
BENCHMARK_TEMPLATE(BM_Cbc, AESNI_AES128_CBC_decrypt, kRounded)->Name("BM_AESNI_AES128_CBC_decrypt_1328");

// The anchor: OpenSSL on the same whole-block length (it has no partial
// block rule), context set up once.
void BM_Anchor_OpensslEncrypt(benchmark::State& state) {
  unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char iv[16] = {};
  std::vector<unsigned char> in(kRounded, 0x5A), out(kRounded + 16);
  EVP_CIPHER_CTX* evp = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, key, iv);
  EVP_CIPHER_CTX_set_padding(evp, 0);
  for (auto _ : state) {
    int written = 0;
    EVP_EncryptInit_ex(evp, nullptr, nullptr, nullptr, iv);
    EVP_EncryptUpdate(evp, out.data(), &written, in.data(), static_cast<int>(kRounded));
    benchmark::DoNotOptimize(written);
    benchmark::ClobberMemory();
  }
  CoreShare(state, kPayload);
  EVP_CIPHER_CTX_free(evp);
}
BENCHMARK(BM_Anchor_OpensslEncrypt)->Name("BM_Anchor_OpenSSL_AES128_CBC_encrypt_1316");

}  // namespace
