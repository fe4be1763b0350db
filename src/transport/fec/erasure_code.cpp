// Erasure code over GF(2^8) (polynomial 0x11D, alpha = 2).
#include "transport/fec/erasure_code.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "simd/erasure_ssse3.h"

// Written once each, under g_fieldTablesOnce (gf_exp, gf_log, inverse) and
// g_productTableOnce (gf_mul_table), by whichever thread first needs them;
// only read afterwards, so no lock.
unsigned char gf_exp[256];
int gf_log[256];
unsigned char inverse[256];
unsigned char gf_mul_table[256][256];

namespace {

constexpr int kFieldPolynomialLow = 0x1D;  // x^8 + x^4 + x^3 + x^2 + 1 without x^8
constexpr int kMaxCodeIndex = 512;
constexpr int kMaxSortSwaps = 65536;
constexpr int kMaxBlocks = 256;

// Coefficient of data block column in the row of parity p.
inline unsigned char ParityWeight(int column, int p) { return gf_exp[(column * p) % 255]; }

void SwapRows(unsigned char (*a)[256], int r1, int r2, int k) {
  for (int j = 0; j < k; j++) std::swap(a[r1][j], a[r2][j]);
}

void SwapColumns(unsigned char (*a)[256], int c1, int c2, int k) {
  for (int i = 0; i < k; i++) std::swap(a[i][c1], a[i][c2]);
}

// Never nested (Init_FEC_Erasure runs one after the other); the fills
// under them take no lock and log nothing.
std::once_flag g_fieldTablesOnce;
std::once_flag g_productTableOnce;

void FillFieldTables() {
  int value = 1;
  for (int i = 0; i < 255; i++) {
    gf_exp[i] = static_cast<unsigned char>(value);
    value <<= 1;
    if (value & 0x100) value = (value & 0xFF) ^ kFieldPolynomialLow;
  }
  gf_exp[255] = 0;
  gf_log[0] = 255;
  for (int i = 0; i < 255; i++) gf_log[gf_exp[i]] = i;
  inverse[0] = 255;
  inverse[1] = 1;
  for (int x = 2; x < 256; x++) inverse[x] = gf_exp[255 - gf_log[x]];
}

void FillProductTable() {
  for (int a = 0; a < 256; a++) {
    for (int b = 0; b < 256; b++) {
      gf_mul_table[a][b] = (a == 0 || b == 0) ? 0 : gf_exp[(gf_log[a] + gf_log[b]) % 255];
    }
  }
}

}  // namespace

// The tables never change once filled, so they are filled once: every later
// call (each opening of the network layer calls Init_FEC_Erasure) only
// waits for that first fill, and threads coding at the time read tables
// that nobody writes.
int GenerateGF_FEC_Erasure() {
  std::call_once(g_fieldTablesOnce, FillFieldTables);
  return 1;
}

int Init_FEC_Erasure() {
  GenerateGF_FEC_Erasure();
  std::call_once(g_productTableOnce, FillProductTable);
  return 1;
}

void Build_FEC_Erasure(unsigned char** blocks, int k, int S, unsigned char* out, int index) {
  if (S <= 0) return;
  if (index < k) {
    memset(out, 0, static_cast<size_t>(S));
    fprintf(stderr, "Build_FEC_Erasure ERROR: parity index %d below data count %d\n", index, k);
    return;
  }
  Build_FEC_Erasure_Group(blocks, k, S, &out, index, 1);
}

void Build_FEC_Erasure_Group(unsigned char** blocks, int k, int S, unsigned char** out, int firstIndex, int count) {
  if (S <= 0 || count <= 0) return;
  if (firstIndex < k || k < 0) {
    for (int o = 0; o < count; o++) memset(out[o], 0, static_cast<size_t>(S));
    fprintf(stderr, "Build_FEC_Erasure ERROR: parity index %d with data count %d\n", firstIndex, k);
    return;
  }
  Init_FEC_Erasure();
  std::vector<const unsigned char*> rows(static_cast<size_t>(count) * static_cast<size_t>(k));
  for (int o = 0; o < count; o++) {
    for (int i = 0; i < k; i++) rows[static_cast<size_t>(o) * k + i] = gf_mul_table[ParityWeight(i, firstIndex + o - k)];
  }
  ErasureMulAdd(blocks, k, rows.data(), out, count, S);
}

void C_ErasureMulAdd(const unsigned char* const* sources, int count, const unsigned char* const* productRows,
                     unsigned char* const* outputs, int outputCount, int size) {
  for (int o = 0; o < outputCount; o++) {
    unsigned char* target = outputs[o];
    if (size > 0) memset(target, 0, static_cast<size_t>(size));
    for (int i = 0; i < count; i++) {
      const unsigned char* row = productRows[static_cast<size_t>(o) * count + i];
      const unsigned char* block = sources[i];
      for (int b = 0; b < size; b++) target[b] ^= row[block[b]];
    }
  }
}

int Sort_FEC_Erasure(unsigned char** blocks, unsigned char** /*spare*/, int* index, int k) {
  int swaps = 0;
  for (int i = 0; i < k; i++) {
    if (index[i] < 0 || index[i] > kMaxCodeIndex) {
      fprintf(stderr, "Sort_FEC_Erasure ERROR: %d index overlow max=%d\n", index[i], kMaxCodeIndex);
      return 1;
    }
  }
  for (int i = 0; i < k; i++) {
    while (index[i] < k && index[i] != i) {
      // A duplicate data index would swap forever; the swap limit ends it.
      if (++swaps > kMaxSortSwaps) {
        fprintf(stderr, "Sort_FEC_Erasure ERROR: %d index overlow max=%d\n", index[i], kMaxCodeIndex);
        return 1;
      }
      const int v = index[i];
      std::swap(blocks[i], blocks[v]);
      std::swap(index[i], index[v]);
    }
  }
  return 0;
}

int BuildDecoderMatrix_FEC_Erasure(unsigned char (*result)[256], unsigned char** /*blocks*/, int* index, int k) {
  for (int i = 0; i < k; i++) {
    if (index[i] < k) {
      if (index[i] != i) {
        fprintf(stderr, "BuildDecoderMatrix_FEC_Erasure ERROR: %d should not be at %d\n", index[i], i);
        return 1;
      }
      for (int j = 0; j < k; j++) result[i][j] = (j == i) ? 1 : 0;
    } else {
      for (int j = 0; j < k; j++) result[i][j] = ParityWeight(j, index[i] - k);
    }
  }
  return 0;
}

int InvertMatrix_FEC_Erasure(unsigned char (*result)[256], unsigned char (*matrix)[256], unsigned char** blocks,
                             int* index, int k) {
  for (int i = 0; i < k; i++)
    for (int j = 0; j < k; j++) result[i][j] = (i == j) ? 1 : 0;

  for (int i = 0; i < k; i++) {
    if (matrix[i][i] == 0) {
      int r = i + 1;
      while (r < k && matrix[r][i] == 0) r++;
      if (r == k) {
        fprintf(stderr, "InvertMatrix_FEC_Erasure ERROR: diagonal element %d = 0\n", i);
        return 1;
      }
      // The received blocks trade places with their rows, so the result
      // (which maps received blocks to data blocks) trades both its rows
      // and its columns; swapping its rows alone would pair the rebuilt
      // rows with the wrong blocks and return wrong data as success.
      SwapRows(matrix, i, r, k);
      SwapRows(result, i, r, k);
      SwapColumns(result, i, r, k);
      std::swap(blocks[i], blocks[r]);
      std::swap(index[i], index[r]);
    }
    const unsigned char pivot = matrix[i][i];
    if (pivot != 1) {
      const unsigned char* scale = gf_mul_table[inverse[pivot]];
      for (int j = 0; j < k; j++) {
        matrix[i][j] = scale[matrix[i][j]];
        result[i][j] = scale[result[i][j]];
      }
    }
    for (int r = 0; r < k; r++) {
      const unsigned char factor = matrix[r][i];
      if (r == i || factor == 0) continue;
      const unsigned char* scale = gf_mul_table[factor];
      for (int j = 0; j < k; j++) {
        matrix[r][j] ^= scale[matrix[i][j]];
        result[r][j] ^= scale[result[i][j]];
      }
    }
  }
  return 0;
}

int Decoder_FEC_Erasure(unsigned char** blocks, unsigned char** out, int* index, int k, int S) {
  if (k <= 0 || k > kMaxBlocks || S <= 0) {
    fprintf(stderr, "Decoder_FEC_Erasure ERROR: k=%d S=%d out of range\n", k, S);
    return 0;
  }
  if (Sort_FEC_Erasure(blocks, out, index, k)) return 0;
  Init_FEC_Erasure();

  // Two 64 KiB matrices: too large for the stack of a worker thread.
  auto matrix = std::make_unique<unsigned char[][256]>(kMaxBlocks);
  auto result = std::make_unique<unsigned char[][256]>(kMaxBlocks);
  if (BuildDecoderMatrix_FEC_Erasure(matrix.get(), blocks, index, k)) return 0;
  if (InvertMatrix_FEC_Erasure(result.get(), matrix.get(), blocks, index, k)) return 0;

  // Received data blocks are copied; the missing ones are rebuilt together
  // in one pass over the received blocks.
  std::vector<unsigned char*> targets;
  std::vector<const unsigned char*> rows;
  for (int i = 0; i < k; i++) {
    if (!out[i]) continue;
    if (index[i] == i) {
      memcpy(out[i], blocks[i], static_cast<size_t>(S));
      continue;
    }
    targets.push_back(out[i]);
    for (int j = 0; j < k; j++) rows.push_back(gf_mul_table[result[i][j]]);
  }
  if (!targets.empty()) ErasureMulAdd(blocks, k, rows.data(), targets.data(), static_cast<int>(targets.size()), S);
  return static_cast<int>(targets.size());
}

// ---------------------------------------------------------------------------
// Dispatch pointer and its installation.
// ---------------------------------------------------------------------------

#define ERASURE_KERNELS(X) X(ErasureMulAdd, C_ErasureMulAdd)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
#define ERASURE_VECTOR_KERNELS(X) X(KLV_CPU_SSSE3, ErasureMulAdd, SSSE3_ErasureMulAdd)

// The dispatch pointer (who writes it: base/kernel_family.h). Like the
// cipher pointers, it is installed by the codec's first set-up, before the
// network layer opens.
ERASURE_KERNELS(KLV_DEFINE_POINTER)

void ErasureKernelsInit(uint32_t mask) {
  KLV_INSTALL_FAMILY(mask, ERASURE_KERNELS, ERASURE_VECTOR_KERNELS)
}

KLV_DEFINE_KERNEL_FAMILY(ErasureKernelFamily, "erasure", ERASURE_KERNELS, ERASURE_VECTOR_KERNELS, ErasureKernelsInit)
