// SSSE3 erasure-code products. For each 16-byte column of the blocks every
// source is loaded once and split into its two nibbles; each output's
// accumulator takes two pshufb lookups per source. Outputs are handled in
// batches that fit the registers.
#include "simd/erasure_ssse3.h"

#include <tmmintrin.h>

#include <cstddef>

namespace {

constexpr int kBatch = 4;

struct NibbleTables {
  __m128i low;
  __m128i high;
};

// The tables of one call, a pair per source and output. A plain array, not
// a std::vector: this file is built with SSSE3, and the standard library's
// inline functions the vector calls, emitted here out of line in an
// unoptimised build, would be copies the linker could keep for every
// caller in the program.
class TableArray {
 public:
  explicit TableArray(size_t count) : tables_(new NibbleTables[count]) {}
  ~TableArray() { delete[] tables_; }
  TableArray(const TableArray&) = delete;
  TableArray& operator=(const TableArray&) = delete;
  NibbleTables& operator[](size_t i) { return tables_[i]; }

 private:
  NibbleTables* tables_;
};

}  // namespace

void SSSE3_ErasureMulAdd(const unsigned char* const* sources, int count, const unsigned char* const* productRows,
                         unsigned char* const* outputs, int outputCount, int size) {
  if (count <= 0 || outputCount <= 0 || size <= 0) {
    for (int o = 0; o < outputCount && size > 0; ++o) {
      for (int b = 0; b < size; ++b) outputs[o][b] = 0;
    }
    return;
  }
  TableArray tables(static_cast<size_t>(count) * static_cast<size_t>(outputCount));
  for (int o = 0; o < outputCount; ++o) {
    for (int i = 0; i < count; ++i) {
      const unsigned char* row = productRows[o * count + i];
      alignas(16) unsigned char high[16];
      for (int n = 0; n < 16; ++n) high[n] = row[n << 4];
      tables[static_cast<size_t>(o) * count + i] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(row)),
                                                     _mm_load_si128(reinterpret_cast<const __m128i*>(high))};
    }
  }
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const int whole = size & ~15;
  for (int first = 0; first < outputCount; first += kBatch) {
    const int batch = outputCount - first < kBatch ? outputCount - first : kBatch;
    for (int b = 0; b < whole; b += 16) {
      __m128i acc[kBatch] = {};
      for (int i = 0; i < count; ++i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sources[i] + b));
        const __m128i lo = _mm_and_si128(x, nibble);
        const __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
        for (int o = 0; o < batch; ++o) {
          const NibbleTables& t = tables[static_cast<size_t>(first + o) * count + i];
          acc[o] = _mm_xor_si128(acc[o], _mm_xor_si128(_mm_shuffle_epi8(t.low, lo), _mm_shuffle_epi8(t.high, hi)));
        }
      }
      for (int o = 0; o < batch; ++o) _mm_storeu_si128(reinterpret_cast<__m128i*>(outputs[first + o] + b), acc[o]);
    }
    for (int o = 0; o < batch; ++o) {
      for (int b = whole; b < size; ++b) {
        unsigned char v = 0;
        for (int i = 0; i < count; ++i) v ^= productRows[(first + o) * count + i][sources[i][b]];
        outputs[first + o][b] = v;
      }
    }
  }
}
