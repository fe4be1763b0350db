// Kernel families. Every hot kernel is reached through a process-wide
// function pointer (a dispatch pointer) named after its operation; the
// pointers are grouped into families, each with one header (signatures,
// portable C_ kernels, pointers) and one init.
//
// A family's init takes an instruction-set mask (base/cpu_flags.h): it sets
// every pointer to its portable kernel, then, for each set in the mask in
// ascending bit order, installs that set's vector kernels over them. Only
// the inits write the pointers, under the once-flag of the codec's start-up
// (CodecInitCPUDependentPointers) before any coding thread starts; tests
// reinstall them while nothing codes. Afterwards the pointers are only
// read, so they need no lock.
//
// A family describes itself with two lists, for diagnostics and tests: its
// pointers with their portable kernels, and the (set, pointer) pairs for
// which it has a vector kernel. Both lists and the init are expanded from
// the same per-family X-macro lists with the macros below, so they cannot
// drift apart.
#ifndef BASE_KERNEL_FAMILY_H
#define BASE_KERNEL_FAMILY_H

#include <cstdint>

#include "base/cpu_flags.h"  // the sets named in the vector lists

// One dispatch pointer with the portable kernel it starts at.
struct DispatchEntry {
  const char* name;
  const void* slot;      // address of the dispatch pointer variable
  const void* portable;  // the portable kernel it starts at
};

// One vector kernel a family installs: with `set` in the mask, the pointer
// at `slot` is replaced.
struct VectorKernelEntry {
  uint32_t set;
  const void* slot;
};

struct KernelFamily {
  const char* name;
  const DispatchEntry* entries;
  int count;
  const VectorKernelEntry* vectorKernels;
  int vectorCount;
  void (*init)(uint32_t mask);
};

// The kernel the entry's pointer holds now.
const void* DispatchCurrentKernel(const DispatchEntry& entry);

// The sets for which the family installs a vector kernel over the pointer
// at slot (0: portable under every mask).
uint32_t KernelVectorSets(const KernelFamily& family, const void* slot);

// How many of the family's pointers hold something other than their
// portable kernel now.
int CountVectorKernels(const KernelFamily& family);

// ---------------------------------------------------------------------------
// Expansion helpers for a family's lists. A portable list has entries
// X(pointer, portableKernel); a vector list has entries
// X(set, pointer, vectorKernel), one line per installed pointer.
// ---------------------------------------------------------------------------
#define KLV_DEFINE_POINTER(pointer, kernel) decltype(pointer) pointer = kernel;
#define KLV_PORTABLE_ENTRY(pointer, kernel) \
  {#pointer, static_cast<const void*>(&pointer), reinterpret_cast<const void*>(&kernel)},
#define KLV_INSTALL_PORTABLE(pointer, kernel) pointer = kernel;
#define KLV_VECTOR_ENTRY(set, pointer, kernel) {set, static_cast<const void*>(&pointer)},
// Used inside KLV_FOR_EACH_SET, where klvSet is the set being installed.
#define KLV_INSTALL_VECTOR(set, pointer, kernel) \
  if (klvSet == (set)) pointer = kernel;

// Runs `body` once per set of `mask`, in ascending bit order, with the set
// in klvSet.
#define KLV_FOR_EACH_SET(mask, body)                               \
  for (uint32_t klvSet = 1; klvSet != 0; klvSet <<= 1) {           \
    if (((mask) & klvSet) == 0) continue;                          \
    body                                                           \
  }

// The vector list of a family may be empty; its array keeps one closing
// entry that is not counted.
#define KLV_VECTOR_TABLE(name, list) \
  const VectorKernelEntry name[] = {list(KLV_VECTOR_ENTRY){0, nullptr}}
#define KLV_COUNT_OF(array) static_cast<int>(sizeof(array) / sizeof((array)[0]))

// The body of a family's init: every pointer of LIST to its portable
// kernel, then the vector kernels of VECTOR_LIST for each set of mask.
#define KLV_INSTALL_FAMILY(mask, LIST, VECTOR_LIST) \
  LIST(KLV_INSTALL_PORTABLE)                        \
  KLV_FOR_EACH_SET(mask, VECTOR_LIST(KLV_INSTALL_VECTOR))

// Defines `const KernelFamily& function()`, the family's description from
// its two lists and its init.
#define KLV_DEFINE_KERNEL_FAMILY(function, label, LIST, VECTOR_LIST, init)                      \
  const KernelFamily& function() {                                                             \
    static const DispatchEntry entries[] = {LIST(KLV_PORTABLE_ENTRY)};                         \
    static KLV_VECTOR_TABLE(vectorKernels, VECTOR_LIST);                                       \
    static const KernelFamily family = {label, entries, KLV_COUNT_OF(entries), vectorKernels, \
                                        KLV_COUNT_OF(vectorKernels) - 1, init};                \
    return family;                                                                             \
  }

#endif  // BASE_KERNEL_FAMILY_H
