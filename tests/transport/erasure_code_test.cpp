/*
 * Checks the erasure coder at three levels: the finite-field tables, parity building, and decoding
 * with its refusals. Most tests fill the fixture through MakeGroup, which builds data and parity,
 * and many then call DecodeWith, which drops chosen data blocks, puts parity in their place and
 * runs the decoder. Block numbers below k mean data and k + p means parity p. Expected values come
 * from hand-worked numbers, from the original data, or from a separate Python model. The tables
 * must be initialised before a group is built, which the suite set-up does once.
 */
#include "transport/fec/erasure_code.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "oracle.h"
#include "oracle_tools.h"
#include "python_model.h"

namespace {

class ErasureCode : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Init_FEC_Erasure(); }

  // k data blocks of S bytes and parity blocks 0..m-1.
  void MakeGroup(int k, int m, int S) {
    // The pointers refer into the vectors of data, so they hold only until the next MakeGroup call
    // replaces those vectors.
    data.assign(k, {});
    parity.assign(m, std::vector<unsigned char>(S));
    pointers.clear();
    for (int i = 0; i < k; i++) {
      data[i] = TestBytes(S, 100 + i);
      pointers.push_back(data[i].data());
    }
    for (int p = 0; p < m; p++) Build_FEC_Erasure(pointers.data(), k, S, parity[p].data(), k + p);
  }

  // Decodes with the data blocks in lostData replaced by the parity blocks
  // in received (same count); returns the decoder's result.
  int DecodeWith(int k, int S, const std::vector<int>& lostData, const std::vector<int>& received) {
    // The decoder is told k but not the array lengths, so both lists must have the same count to
    // give exactly k entries. With k = 4, block 1 lost and parity 0 received, index is 0 2 3 4
    // here and 4 0 2 3 after the rotation.
    blocks.clear();
    index.clear();
    size_t next = 0;
    for (int i = 0; i < k; i++) {
      if (std::find(lostData.begin(), lostData.end(), i) != lostData.end()) continue;
      blocks.push_back(data[i].data());
      index.push_back(i);
    }
    for (int p : received) {
      blocks.push_back(parity[p].data());
      index.push_back(k + p);
      next++;
    }
    // Parity first: the decoder must sort the data blocks into place.
    std::rotate(blocks.begin(), blocks.end() - next, blocks.end());
    // Turned by the same amount as blocks, so that each index still describes the block in its
    // slot.
    std::rotate(index.begin(), index.end() - next, index.end());
    // The 0xEE fill keeps output the decoder never wrote from passing as zero bytes.
    rebuilt.assign(k, std::vector<unsigned char>(S, 0xEE));
    out.clear();
    for (auto& r : rebuilt) out.push_back(r.data());
    return Decoder_FEC_Erasure(blocks.data(), out.data(), index.data(), k, S);
  }

  std::vector<std::vector<unsigned char>> data, parity, rebuilt;
  std::vector<unsigned char*> pointers, blocks, out;
  std::vector<int> index;
};

// The field holds bytes, and gf_exp lists the powers of 2. Doubling 128 overflows a byte and is
// reduced to 29, then 58 follows. The power 254 is 142, which is also the inverse of 2, because
// power 255 would be 1 again. Zero has no logarithm or inverse: gf_log[0] is 255, and gf_exp[255]
// is 0, so the pair still maps zero to itself.
TEST_F(ErasureCode, FieldTables) {
  EXPECT_EQ(gf_exp[0], 1);
  EXPECT_EQ(gf_exp[7], 128);
  EXPECT_EQ(gf_exp[8], 29);
  EXPECT_EQ(gf_exp[9], 58);
  EXPECT_EQ(gf_exp[254], 142);
  EXPECT_EQ(gf_exp[255], 0);
  EXPECT_EQ(gf_log[0], 255);
  EXPECT_EQ(gf_mul_table[2][128], 29);
  EXPECT_EQ(inverse[2], 142);
  EXPECT_EQ(inverse[0], 255);
  for (int x = 1; x < 256; x++) {
    EXPECT_EQ(gf_mul_table[x][inverse[x]], 1) << x;
    EXPECT_EQ(gf_exp[gf_log[x]], x) << x;
    EXPECT_EQ(gf_mul_table[0][x], 0);
    EXPECT_EQ(gf_mul_table[x][0], 0);
  }
}

// Every opening of the network layer initialises the code again while
// another thread may be building parity or decoding: the tables must not be
// rewritten under the readers (ThreadSanitizer reports any such write), and
// every parity block comes out right.
TEST_F(ErasureCode, InitialisingWhileOtherThreadsCodeIsSafe) {
  const int k = 8, m = 3, S = 200;
  MakeGroup(k, m, S);
  // Each thread builds into its own block and only reads the shared data and parity. The different
  // first values make the two threads start on different parity blocks.
  auto worker = [&](int first, bool* allEqual) {
    std::vector<unsigned char> block(S);
    for (int round = 0; round < 50; round++) {
      Init_FEC_Erasure();
      GenerateGF_FEC_Erasure();
      const int p = (first + round) % m;
      Build_FEC_Erasure(pointers.data(), k, S, block.data(), k + p);
      if (block != parity[p]) *allEqual = false;
    }
  };
  // One flag per thread, only ever cleared, so a single mismatch sticks. They are read after the
  // joins and need no lock.
  bool equal[2] = {true, true};
  std::thread a(worker, 0, &equal[0]);
  std::thread b(worker, 1, &equal[1]);
  a.join();
  b.join();
  EXPECT_TRUE(equal[0]);
  EXPECT_TRUE(equal[1]);
}

TEST_F(ErasureCode, ProductTableEqualsTheIndependentModel) {
  KLV_REQUIRE_TOOL("python3");
  TempFolder folder;
  ASSERT_TRUE(RunModel("gf256_model.py", "mul " + folder.File("mul")));
  const std::vector<unsigned char> model = ReadBytes(folder.File("mul"));
  // One byte for each of the 256 x 256 products. The size has to be right before memcmp reads that
  // many bytes from the model.
  ASSERT_EQ(model.size(), 65536u);
  EXPECT_EQ(memcmp(model.data(), gf_mul_table, 65536), 0);
}

TEST_F(ErasureCode, ParityBlocksEqualTheIndependentModel) {
  KLV_REQUIRE_TOOL("python3");
  const int k = 10, m = 5, S = 1402;
  MakeGroup(k, m, S);
  TempFolder folder;
  std::vector<unsigned char> all;
  for (auto& d : data) all.insert(all.end(), d.begin(), d.end());
  ASSERT_TRUE(WriteBytes(folder.File("data"), all.data(), all.size()));
  // The numbers 10 5 1402 repeat k, m and S as text and must change together with them.
  ASSERT_TRUE(RunModel("gf256_model.py", "parity 10 5 1402 " + folder.File("data") + " " + folder.File("parity")));
  const std::vector<unsigned char> model = ReadBytes(folder.File("parity"));
  ASSERT_EQ(model.size(), static_cast<size_t>(m * S));
  for (int p = 0; p < m; p++) {
    EXPECT_TRUE(std::equal(parity[p].begin(), parity[p].end(), model.begin() + p * S)) << "parity " << p;
  }
}

TEST_F(ErasureCode, SmallGroupParityByHand) {
  MakeGroup(3, 2, 4);
  for (int j = 0; j < 4; j++) {
    EXPECT_EQ(parity[0][j], data[0][j] ^ data[1][j] ^ data[2][j]);
    // Parity 0 weighs every data block by 1, which is a plain XOR. Parity 1 weighs blocks 0, 1 and
    // 2 by 1, 2 and 4, the successive powers of 2.
    EXPECT_EQ(parity[1][j], data[0][j] ^ gf_mul_table[2][data[1][j]] ^ gf_mul_table[4][data[2][j]]);
  }
}

TEST_F(ErasureCode, LostDataBlocksAreRebuiltFromParity) {
  const int k = 10, S = 300;
  MakeGroup(k, 5, S);
  struct Case {
    std::vector<int> lost, received;
    int rebuilt;
  };
  const Case cases[] = {
      {{3, 7}, {0, 1}, 2},          // two lost, parity blocks 10 and 11
      {{0}, {4}, 1},                // one lost, the last parity
      {{}, {}, 0},                  // nothing lost: copies only
      {{1, 2, 8, 9, 5}, {0, 1, 2, 3, 4}, 5},
  };
  for (const Case& c : cases) {
    // The result counts only rebuilt blocks, yet the output must hold all k, including those that
    // arrived. With nothing lost, 0 is therefore a success.
    ASSERT_EQ(DecodeWith(k, S, c.lost, c.received), c.rebuilt);
    for (int i = 0; i < k; i++) EXPECT_EQ(rebuilt[i], data[i]) << "block " << i;
  }
}

// Every loss pattern of a k = 10, m = 5 group (t data blocks lost, t of the
// parity blocks received, t = 1..5), with the parity blocks handed in first
// so that the decoder must sort and pivot: the decoder either rebuilds the
// group exactly or fails, and it fails exactly on the patterns that the
// independent model finds singular.
TEST_F(ErasureCode, EveryLossPatternRebuildsExactlyOrIsSingular) {
  KLV_REQUIRE_TOOL("python3");
  const int k = 10, m = 5, S = 24;
  MakeGroup(k, m, S);
  struct Pattern {
    std::vector<int> lost, received;
  };
  std::vector<Pattern> patterns;
  std::string lines;
  for (int lostMask = 1; lostMask < (1 << k); lostMask++) {
    for (int parityMask = 1; parityMask < (1 << m); parityMask++) {
      // Only as many parity blocks as lost data blocks are handed in, so each set has exactly k
      // entries.
      if (__builtin_popcount(lostMask) != __builtin_popcount(parityMask)) continue;
      Pattern pattern;
      for (int i = 0; i < k; i++) {
        if (lostMask >> i & 1) {
          pattern.lost.push_back(i);
        } else {
          lines += std::to_string(i) + " ";
        }
      }
      for (int p = 0; p < m; p++) {
        if (!(parityMask >> p & 1)) continue;
        pattern.received.push_back(p);
        lines += std::to_string(k + p) + " ";
      }
      // One line per pattern, naming the blocks present: with block 0 lost and parity 0 received
      // it reads 1 to 9, then 10.
      lines += "\n";
      patterns.push_back(pattern);
    }
  }
  // The sum over t of C(10,t) * C(5,t): 50 + 450 + 1200 + 1050 + 252 = 3002.
  ASSERT_EQ(patterns.size(), 3002u);
  TempFolder folder;
  ASSERT_TRUE(WriteBytes(folder.File("patterns"), lines.data(), lines.size()));
  const std::string ranks = ModelOutput("gf256_model.py", "ranks 10 " + folder.File("patterns"));
  ASSERT_EQ(ranks.size(), 2 * patterns.size());

  int singular = 0;
  for (size_t n = 0; n < patterns.size(); n++) {
    const Pattern& pattern = patterns[n];
    // The model gives two characters per pattern, in the order of the lines written, and the first
    // is the verdict.
    const bool invertible = ranks[2 * n] == '1';
    // Singular patterns print an error. Each capture has to be ended before the next one starts,
    // even though the text is dropped.
    testing::internal::CaptureStderr();
    const int result = DecodeWith(k, S, pattern.lost, pattern.received);
    testing::internal::GetCapturedStderr();
    if (!invertible) {
      singular++;
      // Every pattern here loses at least one block, so 0 can only mean failure.
      EXPECT_EQ(result, 0) << "pattern " << n;
      continue;
    }
    ASSERT_EQ(result, static_cast<int>(pattern.lost.size())) << "pattern " << n;
    for (int i = 0; i < k; i++) ASSERT_EQ(rebuilt[i], data[i]) << "pattern " << n << " block " << i;
  }
  EXPECT_GT(singular, 0);  // the code is not maximum-distance-separable
}

TEST_F(ErasureCode, NullOutputsAreSkipped) {
  const int k = 4, S = 16;
  MakeGroup(k, 2, S);
  unsigned char* received[4] = {parity[0].data(), data[1].data(), data[2].data(), data[3].data()};
  // Index 4 is k + 0, so parity 0 stands in for the lost block 0, the only one with an output
  // buffer.
  int idx[4] = {4, 1, 2, 3};
  std::vector<unsigned char> zero(S, 0x11);
  unsigned char* outs[4] = {zero.data(), nullptr, nullptr, nullptr};
  EXPECT_EQ(Decoder_FEC_Erasure(received, outs, idx, k, S), 1);
  EXPECT_EQ(zero, data[0]);
}

TEST_F(ErasureCode, SingularPatternFailsWithTheDiagonalMessage) {
  // k = 10, m = 5: data {0, 2, 5} lost, parities {0, 3, 4} received.
  if (PythonAvailable()) {
    // The first 10 is k. The rest are the slots in order, with parity blocks 10, 13 and 14 in
    // place of data 0, 2 and 5.
    EXPECT_EQ(ModelOutput("gf256_model.py", "rank 10 10 1 13 3 4 14 6 7 8 9"), "0\n");
  }
  MakeGroup(10, 5, 32);
  testing::internal::CaptureStderr();
  EXPECT_EQ(DecodeWith(10, 32, {0, 2, 5}, {0, 3, 4}), 0);
  const std::string errors = testing::internal::GetCapturedStderr();
  // Columns 0 and 2 find pivots; column 5 is left without one.
  EXPECT_EQ(errors, "InvertMatrix_FEC_Erasure ERROR: diagonal element 5 = 0\n");
}

TEST_F(ErasureCode, DuplicateParityFailsWithTheDiagonalMessage) {
  MakeGroup(4, 2, 8);
  unsigned char* received[4] = {parity[1].data(), parity[1].data(), data[2].data(), data[3].data()};
  // Parity 1 (index 4 + 1) fills both missing slots. The two equal rows cancel once column 0 is
  // eliminated, leaving column 1 without a pivot.
  int idx[4] = {5, 5, 2, 3};
  unsigned char buffer[4][8];
  unsigned char* outs[4] = {buffer[0], buffer[1], buffer[2], buffer[3]};
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decoder_FEC_Erasure(received, outs, idx, 4, 8), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "InvertMatrix_FEC_Erasure ERROR: diagonal element 1 = 0\n");
}

TEST_F(ErasureCode, BadIndicesAreRefused) {
  MakeGroup(3, 1, 8);
  unsigned char buffer[3][8];
  unsigned char* outs[3] = {buffer[0], buffer[1], buffer[2]};
  struct Case {
    int idx[3];
    const char* message;
  };
  const Case cases[] = {
      {{0, 1, 513}, "Sort_FEC_Erasure ERROR: 513 index overlow max=512\n"},
      {{0, -1, 2}, "Sort_FEC_Erasure ERROR: -1 index overlow max=512\n"},
      {{1, 1, 2}, "Sort_FEC_Erasure ERROR: 1 index overlow max=512\n"},  // duplicate: swaps run out
  };
  for (const Case& c : cases) {
    // Fresh arrays for each case, because the decoder sorts them into place and may leave them
    // reordered.
    unsigned char* received[3] = {data[0].data(), data[1].data(), data[2].data()};
    int idx[3] = {c.idx[0], c.idx[1], c.idx[2]};
    testing::internal::CaptureStderr();
    EXPECT_EQ(Decoder_FEC_Erasure(received, outs, idx, 3, 8), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  unsigned char* received[3] = {data[0].data(), data[1].data(), data[2].data()};
  int idx[3] = {0, 1, 2};
  testing::internal::CaptureStderr();
  EXPECT_EQ(Decoder_FEC_Erasure(received, outs, idx, 0, 8), 0);
  // The arrays hold three entries, so a k of 257 has to be refused before they are read that far.
  EXPECT_EQ(Decoder_FEC_Erasure(received, outs, idx, 257, 8), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(ErasureCode, BuildDecoderMatrixRefusesAMisplacedDataBlock) {
  unsigned char matrix[256][256];
  unsigned char* received[2] = {nullptr, nullptr};
  int idx[2] = {1, 2};
  testing::internal::CaptureStderr();
  // Here 1 reports failure, whereas the decoder reports it as 0. With k = 2, index 1 is a data
  // block and belongs in slot 1, so slot 0 is refused, and null block pointers are enough for the
  // test.
  EXPECT_EQ(BuildDecoderMatrix_FEC_Erasure(matrix, received, idx, 2), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "BuildDecoderMatrix_FEC_Erasure ERROR: 1 should not be at 0\n");
}

}  // namespace
