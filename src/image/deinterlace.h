// De-interlacer family: removes combing from one plane of a captured frame.
// Where a second-field line does not fit between the first-field lines above
// and below it (motion between the fields), its samples are pulled back into
// that range and the damaged area is smoothed.
//
// The work record holds every work plane in one allocation; the vector twin
// of the family uses the same record and layout and must give the same bytes,
// so the layout and the rules for the picture borders below are part of the
// family's contract:
//   - the allocation is 7 n + 2048 bytes (n = w x h); the planes start at the
//     first address of it that is a multiple of 1024: three plane buffers of n
//     bytes, the first-field and second-field planes of n / 2 bytes each, then
//     the comb mask, the widened mask and the mask copy of n bytes each;
//   - mask rows 0 and 1 (no line pair above to test against) are cleared, and
//     the repair of the last field row treats lines and mask rows below the
//     picture as absent: no result depends on what the work memory held
//     before the call;
//   - the fields hold h / 2 rows each; for an odd h the last line is read
//     from the current plane where the repair needs it.
// Mask values: 0 no comb, 1 comb detected, 255 neighbour of a comb (widened).
#ifndef IMAGE_DEINTERLACE_H
#define IMAGE_DEINTERLACE_H

#include <cstddef>
#include <cstdint>

#include "base/kernel_family.h"

struct QvdilWorkData {
  uint8_t* planeBuffer0;    // the three plane buffers (w x h each) the
  uint8_t* planeBuffer1;    // capture conversion converts Y, U and V into
  uint8_t* planeBuffer2;
  uint8_t* currentPlane;    // the plane the next call reads and repairs in place
  uint8_t* firstField;      // even lines, w x h / 2
  uint8_t* secondField;     // odd lines, w x h / 2
  uint8_t* combMask;        // w x h
  uint8_t* widenedMask;     // w x h
  uint8_t* maskCopy;        // w x h
  int32_t* candidateTable;  // motion-compensated form only
  void* rawAllocation;      // what the release frees (null: not set up)
};
static_assert(sizeof(QvdilWorkData) == 11 * sizeof(void*), "eleven pointer fields");

// Byte offsets of the work planes from the aligned start, for a w x h picture.
struct DeinterlaceLayout {
  size_t planeBuffer[3];
  size_t firstField;
  size_t secondField;
  size_t combMask;
  size_t widenedMask;
  size_t maskCopy;
  size_t allocationBytes;  // 7 n + 2048
};
DeinterlaceLayout DeinterlaceLayoutFor(int w, int h);

// Set-up: returns 1, or 0 (with a log line, every field null) when the
// size is not positive, does not fit in memory or cannot be allocated.
using DilInitMinmaxFn = int(QvdilWorkData* work, int w, int h);
// Release: frees the allocation and clears every field.
using DilDeinitMinmaxFn = void(QvdilWorkData* work);
// De-interlaces work->currentPlane (w x h, stride w) into destination,
// repairing the current plane in place as well. On a record that is not set
// up it logs that de-interlacing is skipped and changes nothing.
using DilMinmaxFn = void(uint8_t* destination, int w, int h, int threshold, QvdilWorkData* work);
// Copies source to destination and smooths masked busy samples.
using SmoothImageBy5x5Fn = void(const uint8_t* source, int w, int h, const uint8_t* mask, uint8_t* destination);

// Dispatch pointers.
extern DilInitMinmaxFn* dil_init_minmax;
extern DilMinmaxFn* dil_minmax;
extern DilDeinitMinmaxFn* dil_deinit_minmax;
extern SmoothImageBy5x5Fn* smoothImageBy5x5;

// Portable kernels.
DilInitMinmaxFn C_dil_init_minmax;
DilMinmaxFn C_dil_minmax;
DilDeinitMinmaxFn C_dil_deinit_minmax;
SmoothImageBy5x5Fn C_smoothImageBy5x5;

// The motion-compensated form (no dispatch pointer): instead of clamping a
// combed second-field group it first looks for a matching group of the
// second field nearby, through a table of candidate offsets.
//
// Candidate table: (row offset, column offset) pairs, (0, 0) first, then
// rings of growing distance, each walked along its four sides.
// C_orderInit(a, b, c, d) holds up to (a - c + 1) x (b - d + 1) entries
// with column offsets up to (a - c) / 2 and row offsets up to (b - d) / 2 in
// size; null when it cannot be allocated. Release it with C_orderFree.
int32_t* C_orderInit(int a, int b, int c, int d);
int C_orderLength(const int32_t* table);
void C_orderFree(int32_t* table);
// Allocates 7 n bytes (no alignment slack, start = the allocation) with the
// same field layout and the table C_orderInit(rangeX, rangeY, 4, 1); 1, or
// 0 when an allocation fails (every field null).
int C_dil_init_mvector(QvdilWorkData* work, int w, int h, int rangeX, int rangeY);
void C_dil_deinit_mvector(QvdilWorkData* work);
void C_dil_mvector(uint8_t* destination, int w, int h, int goodThreshold, int fairThreshold, int threshold,
                   QvdilWorkData* work, int candidateFactor, int candidateCount);
// Repairs the four samples of second-field line 2 fieldRow + 1 at column.
void C_fix1x4_mvector(uint8_t* plane, int w, int h, int column, int fieldRow, const uint8_t* firstField,
                      const uint8_t* secondField, const uint8_t* mask, const int32_t* table, int tableLength,
                      int goodLimit, int fairLimit, int threshold);

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void DeinterlaceKernelsInit(uint32_t mask);
const KernelFamily& DeinterlaceKernelFamily();

#endif  // IMAGE_DEINTERLACE_H
