// Erasure code over GF(2^8) for the FEC parity packets: the field tables,
// the parity builder the sender uses and the inverting decoder a receiver
// uses to rebuild lost data blocks.
//
// The code is the one the decoders in the field expect: parity block k + p
// weights data block i with alpha^((i * p) mod 255), alpha = 2, over the
// field with polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D). It is not
// maximum-distance-separable: some sets of k received blocks cannot be
// inverted, and the decoder then reports failure.
#ifndef TRANSPORT_FEC_ERASURE_CODE_H
#define TRANSPORT_FEC_ERASURE_CODE_H

#include <cstdint>

#include "base/kernel_family.h"

// gf_exp[i] = alpha^i for i = 0..254; gf_exp[255] = 0.
extern unsigned char gf_exp[256];
// gf_log[gf_exp[i]] = i; gf_log[0] = 255.
extern int gf_log[256];
// inverse[x] * x = 1 for x != 0; inverse[0] = 255 (0 has no inverse).
extern unsigned char inverse[256];
// gf_mul_table[a][b] = a * b in the field.
extern unsigned char gf_mul_table[256][256];

// Fills all four tables; returns 1. The tables are filled at the first
// call only (later calls return once that fill is done), so any thread may
// call it while others code. The parity builder and the decoder call it
// themselves.
int Init_FEC_Erasure();
// Fills gf_exp, gf_log and inverse only, by the same once-only rule;
// returns 1.
int GenerateGF_FEC_Erasure();

// Writes parity block number index (index >= k) of the k data blocks of S
// bytes into out (S bytes).
void Build_FEC_Erasure(unsigned char** blocks, int k, int S, unsigned char* out, int index);
// Writes the count parity blocks firstIndex .. firstIndex + count - 1
// (firstIndex >= k) into out[0..count-1] in one pass over the data blocks.
void Build_FEC_Erasure_Group(unsigned char** blocks, int k, int S, unsigned char** out, int firstIndex, int count);

// ---------------------------------------------------------------------------
// The erasure family: the one kernel that parity building and recovery
// spend their time in.
// ---------------------------------------------------------------------------

// outputs[o][b] = XOR over i < count of productRows[o * count + i][sources[i][b]]
// for b < size, o < outputCount; a product row is gf_mul_table[w] of one
// weight w. Outputs are overwritten and must not overlap the sources.
using ErasureMulAddFn = void(const unsigned char* const* sources, int count, const unsigned char* const* productRows,
                             unsigned char* const* outputs, int outputCount, int size);
extern ErasureMulAddFn* ErasureMulAdd;
ErasureMulAddFn C_ErasureMulAdd;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void ErasureKernelsInit(uint32_t mask);
const KernelFamily& ErasureKernelFamily();

// Rebuilds the data blocks from any k received blocks. blocks[0..k-1] are
// the received blocks of S bytes, index[] their code indices (data block i
// has index i, parity block p has index k + p). blocks and index are
// reordered in place. out[i], when not null, receives data block i (S
// bytes). Returns the number of rebuilt blocks, 0 on an error.
int Decoder_FEC_Erasure(unsigned char** blocks, unsigned char** out, int* index, int k, int S);

// Moves every received data block to its own position (parity blocks fill
// the gaps). Returns 0, or 1 on an error.
int Sort_FEC_Erasure(unsigned char** blocks, unsigned char** spare, int* index, int k);

// Writes the k x k decoding matrix of the sorted blocks into result.
// Returns 0, or 1 on an error.
int BuildDecoderMatrix_FEC_Erasure(unsigned char (*result)[256], unsigned char** blocks, int* index, int k);

// Inverts matrix (destroyed) into result by Gauss-Jordan elimination,
// swapping rows together with their blocks and indices when a pivot is 0;
// result then maps the reordered blocks to the data blocks. Returns 0, or
// 1 when the matrix cannot be inverted.
int InvertMatrix_FEC_Erasure(unsigned char (*result)[256], unsigned char (*matrix)[256], unsigned char** blocks,
                             int* index, int k);

#endif  // TRANSPORT_FEC_ERASURE_CODE_H
