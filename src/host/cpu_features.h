// Processor feature queries: our stand-in for the named-value interface the
// codec asks once at set-up ("hw.optional.mmx", "hw.optional.sse",
// "hw.optional.sse2", "hw.optional.sse3", "hw.optional.supplementalsse3",
// "hw.optional.aes", "hw.optional.avx2_0"). Answers come from CPUID (and,
// for AVX2, from whether the system saves the 256-bit registers).
//
// Setting the environment variable KELVARINE_PORTABLE_KERNELS=1 makes every
// vector extension read as absent, so the portable kernels stay installed
// (tests use it to run every kernel both ways).
#ifndef HOST_CPU_FEATURES_H
#define HOST_CPU_FEATURES_H

#include <cstddef>
#include <cstdint>

// Name of the environment variable that forces the portable kernels.
constexpr const char* kPortableKernelsVariable = "KELVARINE_PORTABLE_KERNELS";

// Looks up one feature key. Returns 0 and stores 1 (present) or 0 (absent)
// in *value; returns -1 for an unknown key or a null argument, leaving
// *value untouched.
int QueryProcessorFeature(const char* name, int32_t* value);

// True when the override above is set to 1.
bool PortableKernelsForced();

// The named-value interface the codec asks, for the seven keys above only:
// reads a 4-byte integer into *oldp (*oldlenp must be at least 4; it is set
// to 4). Returns 0, or -1 with errno ENOENT (unknown key), ENOMEM (buffer
// too short), EINVAL (null arguments) or EPERM (an attempt to write).
int sysctlbyname(const char* name, void* oldp, size_t* oldlenp, void* newp, size_t newlen);

#endif  // HOST_CPU_FEATURES_H
