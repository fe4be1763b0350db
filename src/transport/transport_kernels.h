// Start-up of the transport's kernel families (the block ciphers and the
// FEC products) for a process that sends without coding: without it such a
// process runs the portable AES, many times the cost of the AES-NI kernels.
// Idempotent, and shares the process's one start-up with the codec's
// (base/kernel_startup.h), so whichever runs first installs the families.
#ifndef TRANSPORT_TRANSPORT_KERNELS_H
#define TRANSPORT_TRANSPORT_KERNELS_H

// Installs the cipher and erasure-code families if no start-up has; call
// before the threads that encrypt or protect packets start.
void TransportInitKernels();

#endif  // TRANSPORT_TRANSPORT_KERNELS_H
