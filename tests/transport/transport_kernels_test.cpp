// A process that sends without coding installs the transport's kernels at
// start: the ciphers and FEC products run their vector kernels, and the
// codec's start-up afterwards keeps them.
#include "transport/transport_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/kernel_startup.h"
#include "transport/crypto/aes128.h"
#include "transport/crypto/cipher_kernels.h"

namespace {

// In a fresh process (the families are installed once per process).
[[noreturn]] void InstallTransportOnlyAndCheck() {
  const bool portableAtLoad = AES128_CBC_encrypt == &C_AES128_CBC_encrypt;
  TransportInitKernels();
  TransportInitKernels();  // idempotent
  const bool aesni = (ProcessKernelSets().mask & KLV_CPU_AESNI) != 0;
  const bool vector = AES128_CBC_encrypt != &C_AES128_CBC_encrypt;
  std::_Exit(portableAtLoad && vector == aesni && CountVectorKernels(CipherKernelFamily()) == (aesni ? 2 : 0)
                 ? 0
                 : 1);
}

}  // namespace

TEST(TransportKernelsDeathTest, TransportOnlyProcessInstallsTheCipherKernels) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(InstallTransportOnlyAndCheck(), ::testing::ExitedWithCode(0), "");
}
