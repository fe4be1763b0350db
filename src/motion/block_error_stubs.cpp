// Stand-ins of the block error kernels that are not written yet. Each logs
// once and reports the largest error, so that no search takes a missing
// kernel's answer for a perfect match.
#include "base/not_implemented.h"
#include "motion/block_error_kernels.h"

int C_Get8x8in56x56Error(const uint8_t*, const uint8_t*) {
  LogNotImplemented("C_Get8x8in56x56Error");
  return kUnbuiltKernelError;
}
int C_Get8x8in56x56ErrorB(const uint8_t*, const uint8_t*, const uint8_t*) {
  LogNotImplemented("C_Get8x8in56x56ErrorB");
  return kUnbuiltKernelError;
}
int C_Get17x17in8x8ErrorB(const uint8_t*, const uint8_t*, const uint8_t*, int, int) {
  LogNotImplemented("C_Get17x17in8x8ErrorB");
  return kUnbuiltKernelError;
}
int C_Get17x17in8x8Error(const uint8_t*, const uint8_t*, int, int) {
  LogNotImplemented("C_Get17x17in8x8Error");
  return kUnbuiltKernelError;
}
int C_Get33x33in16x16Error(const uint8_t*, const uint8_t*, int, int) {
  LogNotImplemented("C_Get33x33in16x16Error");
  return kUnbuiltKernelError;
}
int C_Get33x33in16x16ErrorB(const uint8_t*, const uint8_t*, const uint8_t*, int, int) {
  LogNotImplemented("C_Get33x33in16x16ErrorB");
  return kUnbuiltKernelError;
}
int C_Get8x8in8x8ErrorHQ(const uint8_t*, const uint8_t*) {
  LogNotImplemented("C_Get8x8in8x8ErrorHQ");
  return kUnbuiltKernelError;
}
// A quality, not an error: 0 is the worst there is.
double C_GetFrameQuality(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                         const uint8_t*, int, int) {
  LogNotImplemented("C_GetFrameQuality");
  return 0;
}
