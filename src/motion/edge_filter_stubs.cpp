// Stand-ins of the edge, ringing and post filters and their hooks, until
// they are written: each logs once and leaves its output untouched.
#include "base/not_implemented.h"
#include "motion/edge_filter_kernels.h"

void C_SubsampleChannel(const uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_SubsampleChannel"); }
void C_UpsampleChannel(const uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_UpsampleChannel"); }
void C_MakeWave(const uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_MakeWave"); }
void C_InverseWave(const uint8_t*, uint8_t*, int, int, int) { LogNotImplemented("C_InverseWave"); }

void ReleaseSubsampleImageMsk() { LogNotImplemented("ReleaseSubsampleImageMsk"); }
