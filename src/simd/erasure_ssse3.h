// SSSE3 kernel of the FEC erasure code (transport/fec/erasure_code.h):
// products over GF(2^8) by pshufb lookups in 16-entry nibble tables.
#ifndef SIMD_ERASURE_SSSE3_H
#define SIMD_ERASURE_SSSE3_H

// outputs[o][b] = XOR over i < count of productRows[o * count + i][sources[i][b]]
// for b < size and o < outputCount: every output of a group in one pass over
// the sources, each source byte read once. A product row is the 256-entry
// table of one field element's products (gf_mul_table[w]); since the
// product is linear, entries 0..15 and 16 * (0..15) of it are the nibble
// tables. Outputs are overwritten; no buffer needs alignment; outputs must
// not overlap the sources.
void SSSE3_ErasureMulAdd(const unsigned char* const* sources, int count, const unsigned char* const* productRows,
                         unsigned char* const* outputs, int outputCount, int size);

#endif  // SIMD_ERASURE_SSSE3_H
