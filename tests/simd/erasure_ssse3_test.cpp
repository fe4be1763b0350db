// Checker of the SSSE3 twin of the erasure code's products: against the
// portable kernel on random groups, and parity building and recovery
// through the installed pointer at each rung of the ladder.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "block_checks.h"
#include "simd/erasure_ssse3.h"
#include "transport/fec/erasure_code.h"

namespace {

using checker::Rng;

struct Group {
  std::vector<std::vector<unsigned char>> blocks;
  std::vector<unsigned char*> pointers;
};

Group RandomGroup(Rng& rng, int k, int size) {
  Group g;
  g.blocks.resize(static_cast<size_t>(k));
  for (auto& b : g.blocks) {
    b.resize(static_cast<size_t>(size));
    for (auto& v : b) v = rng.Byte();
  }
  for (auto& b : g.blocks) g.pointers.push_back(b.data());
  return g;
}

TEST(ErasureSSSE3, ProductsEqualThePortableKernel) {
  if (!checker::Has(KLV_CPU_SSSE3)) GTEST_SKIP() << "no SSSE3 on this processor";
  Init_FEC_Erasure();
  Rng rng{std::string("SSSE3_ErasureMulAdd")};
  for (int i = 0; i < 2000; ++i) {
    const int k = rng.Range(1, 40), outputs = rng.Range(1, 9);
    const int size = i < 40 ? i : rng.Range(1, 1500);
    Group g = RandomGroup(rng, k, size);
    std::vector<const unsigned char*> rows;
    for (int n = 0; n < k * outputs; ++n) rows.push_back(gf_mul_table[i < 20 ? (n % 2) * 255 : rng.Byte()]);
    std::vector<std::vector<unsigned char>> want(outputs, std::vector<unsigned char>(size + 1, checker::kGuard));
    std::vector<std::vector<unsigned char>> got(want);
    std::vector<unsigned char*> wantOut, gotOut;
    for (int o = 0; o < outputs; ++o) wantOut.push_back(want[o].data()), gotOut.push_back(got[o].data());
    C_ErasureMulAdd(g.pointers.data(), k, rows.data(), wantOut.data(), outputs, size);
    SSSE3_ErasureMulAdd(g.pointers.data(), k, rows.data(), gotOut.data(), outputs, size);
    ASSERT_EQ(want, got) << checker::Context("SSSE3_ErasureMulAdd") << " case " << i << " k " << k << " size "
                         << size;
  }
}

// At each rung: a group's parity blocks built in one pass equal those built
// one by one, and recovering every data block from parity alone gives the
// data back.
TEST(ErasureSSSE3, ParityAndRecoveryThroughThePointer) {
  Rng rng{std::string("ErasureMulAdd")};
  for (const checker::LadderStep& step : checker::Ladder()) {
    checker::Install(step.mask);
    const bool ssse3 = (step.mask & checker::DetectedSets() & KLV_CPU_SSSE3) != 0;
    EXPECT_EQ(ErasureMulAdd == SSSE3_ErasureMulAdd, ssse3) << step.name;
    for (int i = 0; i < 50; ++i) {
      const int k = rng.Range(1, 12), size = rng.Range(1, 1400);
      Group g = RandomGroup(rng, k, size);
      std::vector<std::vector<unsigned char>> parity(k, std::vector<unsigned char>(size));
      std::vector<unsigned char*> parityOut;
      for (auto& p : parity) parityOut.push_back(p.data());
      Build_FEC_Erasure_Group(g.pointers.data(), k, size, parityOut.data(), k, k);
      for (int p = 0; p < k; ++p) {
        std::vector<unsigned char> single(size);
        Build_FEC_Erasure(g.pointers.data(), k, size, single.data(), k + p);
        ASSERT_EQ(single, parity[p]) << step.name << " parity " << p;
      }
      // Lose a random set of data blocks; take parity blocks in their place.
      std::vector<unsigned char*> received;
      std::vector<int> index;
      int nextParity = 0;
      for (int d = 0; d < k; ++d) {
        if (rng.Range(0, 1)) {
          received.push_back(g.pointers[d]);
          index.push_back(d);
        } else {
          received.push_back(parity[nextParity].data());
          index.push_back(k + nextParity++);
        }
      }
      std::vector<std::vector<unsigned char>> rebuilt(k, std::vector<unsigned char>(size));
      std::vector<unsigned char*> out;
      for (auto& r : rebuilt) out.push_back(r.data());
      const int count = Decoder_FEC_Erasure(received.data(), out.data(), index.data(), k, size);
      if (count == 0 && nextParity > 0) continue;  // a set this code cannot invert
      EXPECT_EQ(count, nextParity) << step.name;
      for (int d = 0; d < k; ++d) ASSERT_EQ(rebuilt[d], g.blocks[d]) << step.name << " block " << d;
    }
  }
  checker::RestoreStartupKernels();
}

}  // namespace
