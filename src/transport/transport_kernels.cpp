/*
 * Passes the cipher and erasure-code kernel families, in that order, to the process-wide installer
 * as one list.
 */
#include "transport/transport_kernels.h"

#include "base/kernel_startup.h"
#include "transport/crypto/cipher_kernels.h"
#include "transport/fec/erasure_code.h"

void TransportInitKernels() {
  const KernelFamily* const families[] = {&CipherKernelFamily(), &ErasureKernelFamily()};
  InstallKernelFamiliesOnce(families, KLV_COUNT_OF(families));
}
