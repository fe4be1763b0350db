/*
 * Reports what a family has installed by comparing its dispatch pointers with its lists.
 */
#include "base/kernel_family.h"

#include <cstring>

const void* DispatchCurrentKernel(const DispatchEntry& entry) {
  // Every dispatch pointer is a plain function pointer, one code address.
  void (*current)() = nullptr;
  static_assert(sizeof(current) == sizeof(void*), "function pointers are code addresses");
  // The slot's type is erased to const void*, so the pointer's bytes are copied out.
  std::memcpy(&current, entry.slot, sizeof(current));
  return reinterpret_cast<const void*>(current);
}

uint32_t KernelVectorSets(const KernelFamily& family, const void* slot) {
  uint32_t sets = 0;
  for (int i = 0; i < family.vectorCount; ++i) {
    // Sets accumulate: a pointer listed under sets 1 and 4 gives 5.
    if (family.vectorKernels[i].slot == slot) sets |= family.vectorKernels[i].set;
  }
  return sets;
}

int CountVectorKernels(const KernelFamily& family) {
  int installed = 0;
  for (int i = 0; i < family.count; ++i) {
    if (DispatchCurrentKernel(family.entries[i]) != family.entries[i].portable) ++installed;
  }
  return installed;
}
