// Erasure code over GF(2^8) (polynomial 0x11D, alpha = 2).
#include "transport/fec/erasure_code.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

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
  Init_FEC_Erasure();
  memset(out, 0, static_cast<size_t>(S));
  if (index < k) {
    fprintf(stderr, "Build_FEC_Erasure ERROR: parity index %d below data count %d\n", index, k);
    return;
  }
  for (int i = 0; i < k; i++) {
    const unsigned char* row = gf_mul_table[ParityWeight(i, index - k)];
    const unsigned char* block = blocks[i];
    for (int j = 0; j < S; j++) out[j] ^= row[block[j]];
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

  int rebuilt = 0;
  for (int i = 0; i < k; i++) {
    if (!out[i]) continue;
    if (index[i] == i) {
      memcpy(out[i], blocks[i], static_cast<size_t>(S));
      continue;
    }
    memset(out[i], 0, static_cast<size_t>(S));
    for (int j = 0; j < k; j++) {
      const unsigned char weight = result[i][j];
      if (weight == 0) continue;
      const unsigned char* scale = gf_mul_table[weight];
      const unsigned char* block = blocks[j];
      for (int b = 0; b < S; b++) out[i][b] ^= scale[block[b]];
    }
    rebuilt++;
  }
  return rebuilt;
}
