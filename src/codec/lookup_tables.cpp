/*
 * Fills the process-wide tables, each group under its own once_flag, so repeated or concurrent
 * set-up calls write them a single time. The half-pel tables copy the dispatch pointers as they
 * stand at the first call; a pointer installed later does not reach them.
 */
#include "codec/lookup_tables.h"

#include <mutex>

uint8_t CLIP_BYTE[2048];
uint8_t SIGN_SHIFT_ROUND1[512];
uint8_t SIGN_SHIFT_ROUND2[1024];
uint8_t SIGN_SHIFT_ROUND3[2048];
uint8_t Class2048[8192];

InterpolateFunc getBlock8x8[4];
InterpolateFunc getBlock4x4[4];
InterpolateFunc getBlock8x4[4];
InterpolateFunc getBlock16x16[4];
InterpolateErrorFunc getErrBlock8x8[4];
InterpolateErrorFunc getErrBlock16x16[4];
InterpolateErrorFunc getErrBlock16x8[4];

namespace {

std::once_flag clipOnce;
std::once_flag classOnce;
std::once_flag commonTablesOnce;
std::once_flag compressorTablesOnce;

// i / 2^shift rounded half away from zero.
int RoundedQuotient(int i, int shift) {
  // Shifting a negative number rounds down, so the negative side is rounded as a positive one and
  // negated: with shift 1, 3 gives 2 and -3 gives -2.
  const int half = 1 << (shift - 1);
  return i >= 0 ? (i + half) >> shift : -((half - i) >> shift);
}

// Entry (span + i) = CLIP_BYTE(128 + i / 2^shift rounded), i = -span..span-1.
void BuildRoundingTable(uint8_t* table, int span, int shift) {
  for (int i = -span; i < span; ++i) {
    table[span + i] = CLIP_BYTE[512 + 128 + RoundedQuotient(i, shift)];
  }
}

}  // namespace

void ClipTableInit() {
  std::call_once(clipOnce, [] {
    for (int index = 0; index < 2048; ++index) {
      const int v = index - 512;
      CLIP_BYTE[index] = index >= 1152 ? 0 : static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    // These must follow the loop above, because they read CLIP_BYTE. The clamp matters at the top
    // end: i = 255 with shift 1 gives 128 + 128 = 256, stored as 255.
    BuildRoundingTable(SIGN_SHIFT_ROUND1, 256, 1);
    BuildRoundingTable(SIGN_SHIFT_ROUND2, 512, 2);
    BuildRoundingTable(SIGN_SHIFT_ROUND3, 1024, 3);
  });
}

int SetUpClass2048() {
  std::call_once(classOnce, [] {
    Class2048[0] = 0;
    int bits = 0;
    for (int v = 1; v < 8192; ++v) {
      // One step is enough because v grows by 1: bits becomes 1 at v = 2 and 2 at v = 4.
      if (v >= (2 << bits)) ++bits;
      Class2048[v] = static_cast<uint8_t>(bits);
    }
  });
  return 0;
}

void FillCommonHalfPelTables() {
  std::call_once(commonTablesOnce, [] {
    // The order must match HalfPelEntry: odd vx with even vy gives 1 ^ 3 = 2, the horizontal
    // kernel.
    const InterpolateFunc b8x8[4] = {GetInter8x8_x_y, GetInter8x8_y, GetInter8x8_x, Copy8x8NA};
    const InterpolateFunc b4x4[4] = {GetInter4x4_x_y, GetInter4x4_y, GetInter4x4_x, Copy4x4NA};
    const InterpolateFunc b8x4[4] = {GetInter8x4_x_y, GetInter8x4_y, GetInter8x4_x, Copy8x4NA};
    for (int i = 0; i < 4; ++i) {
      getBlock8x8[i] = b8x8[i];
      getBlock4x4[i] = b4x4[i];
      getBlock8x4[i] = b8x4[i];
    }
  });
}

void FillCompressorHalfPelTables() {
  std::call_once(compressorTablesOnce, [] {
    const InterpolateErrorFunc e8x8[4] = {GetInter8x8_x_y_E, GetInter8x8_y_E, GetInter8x8_x_E, Copy8x8NA_E};
    const InterpolateErrorFunc e16x16[4] = {GetInter16x16_x_y_E, GetInter16x16_y_E, GetInter16x16_x_E,
                                            Copy16x16NA_E};
    const InterpolateErrorFunc e16x8[4] = {GetInter16x8_x_y_E, GetInter16x8_y_E, GetInter16x8_x_E,
                                           Copy16x8NA_E};
    // The 16x16 prediction kernels are set here and not with the common tables, so their entries
    // stay null until this function has run.
    const InterpolateFunc b16x16[4] = {GetInter16x16_x_y, GetInter16x16_y, GetInter16x16_x, Copy16x16NA};
    for (int i = 0; i < 4; ++i) {
      getErrBlock8x8[i] = e8x8[i];
      getErrBlock16x16[i] = e16x16[i];
      getErrBlock16x8[i] = e16x8[i];
      getBlock16x16[i] = b16x16[i];
    }
  });
}
