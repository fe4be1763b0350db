// The processor-feature stand-in: known keys answer 0 or 1 (all 0 under the
// portable override), unknown keys and bad arguments fail like the
// named-value interface does.
#include "host/cpu_features.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

namespace {

// The keys that have to be known. hw.optional.avx512 is left out on purpose, as the tests below
// use it as an unknown one.
constexpr const char* kKeys[] = {"hw.optional.mmx",  "hw.optional.sse",
                                 "hw.optional.sse2", "hw.optional.sse3",
                                 "hw.optional.supplementalsse3", "hw.optional.aes",
                                 "hw.optional.avx2_0"};

TEST(CpuFeaturesTest, OverrideReportsNoVectorExtensions) {
  setenv(kPortableKernelsVariable, "1", 1);
  for (const char* key : kKeys) {
    // Starts at 1 so that reading 0 proves the call wrote it.
    int32_t value = 1;
    ASSERT_EQ(QueryProcessorFeature(key, &value), 0) << key;
    EXPECT_EQ(value, 0) << key;
  }
  unsetenv(kPortableKernelsVariable);
}

TEST(CpuFeaturesTest, EveryKeyAnswersZeroOrOne) {
  for (const char* key : kKeys) {
    // 7 is no valid answer, so a value left unwritten fails the check.
    int32_t value = 7;
    ASSERT_EQ(QueryProcessorFeature(key, &value), 0) << key;
    EXPECT_TRUE(value == 0 || value == 1) << key;
  }
}

TEST(CpuFeaturesTest, UnknownKeysAndNullArgumentsFail) {
  int32_t value = 7;
  EXPECT_EQ(QueryProcessorFeature("hw.optional.avx512", &value), -1);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(QueryProcessorFeature(nullptr, &value), -1);
  EXPECT_EQ(QueryProcessorFeature("hw.optional.sse2", nullptr), -1);
}

TEST(CpuFeaturesTest, NamedValueInterface) {
  int32_t value = 7;
  // Goes in as the size of the buffer and comes back as the number of bytes written.
  size_t length = sizeof(value);
  ASSERT_EQ(sysctlbyname("hw.optional.sse2", &value, &length, nullptr, 0), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_TRUE(value == 0 || value == 1);
  // Each row breaks one rule: an unknown name, a buffer of 2 bytes for a 4-byte value, no name,
  // and an attempt to set a value.
  struct Refusal {
    const char* name;
    size_t length;
    bool write;
    int error;
  } refusals[] = {{"hw.optional.avx512", 4, false, ENOENT},
                  {"hw.optional.sse", 2, false, ENOMEM},
                  {nullptr, 4, false, EINVAL},
                  {"hw.optional.sse", 4, true, EPERM}};
  for (const Refusal& r : refusals) {
    value = 7;
    length = r.length;
    // Cleared so that the code checked below comes from this call and not from the row before.
    errno = 0;
    EXPECT_EQ(sysctlbyname(r.name, &value, &length, r.write ? &value : nullptr, r.write ? 4 : 0), -1);
    EXPECT_EQ(errno, r.error) << (r.name ? r.name : "null");
    EXPECT_EQ(value, 7);
  }
}

TEST(CpuFeaturesTest, X86ReportsSse2WithoutOverride) {
  // An override inherited from the environment would make the answer 0.
  unsetenv(kPortableKernelsVariable);
  int32_t value = 0;
  ASSERT_EQ(QueryProcessorFeature("hw.optional.sse2", &value), 0);
#if defined(__x86_64__)
  EXPECT_EQ(value, 1);  // every x86_64 processor has SSE2
#endif
  // The override goes by its value: "0" counts as off even though the variable is set.
  setenv(kPortableKernelsVariable, "0", 1);
  EXPECT_FALSE(PortableKernelsForced());
  unsetenv(kPortableKernelsVariable);
}

}  // namespace
