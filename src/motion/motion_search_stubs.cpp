// Stand-ins of the motion-search kernels that are not written yet. Each logs
// once; a search reports the largest error so its answer never wins.
#include "base/not_implemented.h"
#include "motion/block_error_kernels.h"
#include "motion/motion_search_kernels.h"

void C_FillVerticalLag(const uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_FillVerticalLag"); }
void C_FillVerticalLag56x56(const uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_FillVerticalLag56x56"); }
void C_Get8x8From56x56BlockNew(const uint8_t*, uint8_t*, int, int) {
  LogNotImplemented("C_Get8x8From56x56BlockNew");
}
void C_NextVerticalLag(int, const uint8_t*, uint8_t*, int, int) { LogNotImplemented("C_NextVerticalLag"); }
void C_NextVerticalLag56x56(int, const uint8_t*, uint8_t*, int, int) {
  LogNotImplemented("C_NextVerticalLag56x56");
}
int C_FindMVector8x8B(const uint8_t*, const uint8_t*, const uint8_t*, int*, int*) {
  LogNotImplemented("C_FindMVector8x8B");
  return kUnbuiltKernelError;
}
int C_FindMVector8x8(const uint8_t*, const uint8_t*, int*, int*) {
  LogNotImplemented("C_FindMVector8x8");
  return kUnbuiltKernelError;
}
