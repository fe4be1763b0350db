// Edge, ringing and post filter family: its pointers and init. The seam
// filters are in seam_filter_kernels.cpp; the other kernels are in the
// files the family header names.
#include "motion/edge_filter_kernels.h"

#include "simd/edge_filter_sse2.h"

// Ties the family's dispatch pointers to their kernels: one list pairs a pointer with its portable
// kernel, the second names the SSE2 kernels for some of the pointers. The lists are X-macros,
// expanded to define the pointers, to install kernels for a CPU mask and to build the family
// descriptor, so a pointer added here reaches these three places together. A kernel must have the
// signature the header declares for its pointer. Pointers without a vector line, such as
// mFilterVertC or the Wiener filters, have just the portable kernel listed.
#define EDGE_FILTER_KERNELS(X)                                \
  X(FilterDemosquito, C_FilterDemosquito)                     \
  X(FilterDemosquitoInPlace, C_FilterDemosquitoInPlace)       \
  X(FilterVert, C_FilterVert)                                 \
  X(FilterHoriz, C_FilterHoriz)                               \
  X(mFilterVertL, C_mFilterVertL)                             \
  X(mFilterVertC, C_mFilterVertC)                             \
  X(mFilterVertUV, C_mFilterVertUV)                           \
  X(mFilterHorC, C_mFilterHorC)                               \
  X(mFilterHorUV, C_mFilterHorUV)                             \
  X(Smooth24BlockMsk, C_Smooth24BlockMsk)                     \
  X(Smooth24BlockMskDering, C_Smooth24BlockMskDering)         \
  X(PostfilterDithering, C_PostfilterDitheringHor)            \
  X(Block10x10Deblocking, C_Block10x10Deblocking)             \
  X(Block10x10Deblocking4, C_Block10x10Deblocking4)           \
  X(Block10x10DeringingCombo, C_Block10x10DeringingCombo)     \
  X(FilterODCT, C_FilterCrossBorderLDCTChannel)               \
  X(SubsampleChannel, C_SubsampleChannel)                     \
  X(UpsampleChannel, C_UpsampleChannel)                       \
  X(MakeWave, C_MakeWave)                                     \
  X(InverseWave, C_InverseWave)                               \
  X(WienerFilter10x10_Luma, C_WienerFilter10x10_Luma)         \
  X(WienerFilter10x10_Chroma, C_WienerFilter10x10_Chroma)

// Vector kernels, one line per pointer: X(set, pointer, kernel).
#define EDGE_FILTER_VECTOR_KERNELS(X)                                    \
  X(KLV_CPU_SSE2, FilterVert, SSE2_FilterVert)                           \
  X(KLV_CPU_SSE2, FilterHoriz, SSE2_FilterHoriz)                         \
  X(KLV_CPU_SSE2, FilterDemosquito, SSE2_FilterDemosquito)               \
  X(KLV_CPU_SSE2, FilterDemosquitoInPlace, SSE2_FilterDemosquitoInPlace) \
  X(KLV_CPU_SSE2, mFilterVertL, SSE2_mFilterVertL)                       \
  X(KLV_CPU_SSE2, mFilterVertUV, SSE2_mFilterVertUV)                     \
  X(KLV_CPU_SSE2, mFilterHorC, SSE2_mFilterHorC)                         \
  X(KLV_CPU_SSE2, mFilterHorUV, SSE2_mFilterHorUV)

// The dispatch pointers (who writes them: base/kernel_family.h).
EDGE_FILTER_KERNELS(KLV_DEFINE_POINTER)

void EdgeFilterKernelsInit(uint32_t mask) {
  // Both lists go in together because the mask decides between them: a vector line carries the
  // instruction set it needs, a portable line carries none.
  KLV_INSTALL_FAMILY(mask, EDGE_FILTER_KERNELS, EDGE_FILTER_VECTOR_KERNELS)
}

// The descriptor takes the same lists and the init function, so it describes the set of kernels
// that the init installs.
KLV_DEFINE_KERNEL_FAMILY(EdgeFilterKernelFamily, "edge filter", EDGE_FILTER_KERNELS, EDGE_FILTER_VECTOR_KERNELS, EdgeFilterKernelsInit)
