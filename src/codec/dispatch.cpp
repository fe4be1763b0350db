#include "codec/dispatch.h"

#include <cstring>
#include <mutex>

#include "base/log.h"
#include "host/cpu_features.h"

// Every dispatch pointer with the portable kernel it starts at. The list
// defines the pointers and the diagnostic table from one place, so the two
// cannot drift apart.
#define KLV_DISPATCH_POINTERS(X) \
  X(ConstructAppraximationInit, C_ConstructAppraximationInit) \
  X(ConstructAppraximationInitB, C_ConstructAppraximationInitB) \
  X(ConstrApprNew, C_ConstrApprNew) \
  X(Block8x8_OBMC, C_Block8x8_OBMC) \
  X(Block4x4_OBMC, C_Block4x4_OBMC) \
  X(ArithmDecode, C_ArithmDecode) \
  X(QuadTreeEncode, C_QuadTreeEncode) \
  X(QuadTreeDecode, C_QuadTreeDecode) \
  X(GetStoredError, C_GetStoredError) \
  X(Get4x4in4x4Error, C_Get4x4in4x4Error) \
  X(Get8x8in8x8Error, C_Get8x8in8x8Error) \
  X(Get8x8in8x8ErrorShort, C_Get8x8in8x8ErrorShort) \
  X(Get8x8in56x56Error, C_Get8x8in56x56Error) \
  X(Get8x8in56x56ErrorB, C_Get8x8in56x56ErrorB) \
  X(Get17x17in8x8ErrorB, C_Get17x17in8x8ErrorB) \
  X(Get17x17in8x8Error, C_Get17x17in8x8Error) \
  X(Get33x33in16x16Error, C_Get33x33in16x16Error) \
  X(Get33x33in16x16ErrorB, C_Get33x33in16x16ErrorB) \
  X(GetFrameQuality, C_GetFrameQuality) \
  X(CountResidualError, C_CountResidualError) \
  X(Get8x8in8x8ErrorHQ, C_Get8x8in8x8ErrorHQ) \
  X(GetInterpolatedError, C_GetInterpolatedError) \
  X(memset_bbc, C_memset) \
  X(Copy64Short, C_Copy64Short) \
  X(Get10x10Block, C_Get10x10Block) \
  X(Put10x10Block, C_Put10x10Block) \
  X(Put10x10BlockNC, C_Put10x10Block) \
  X(Get8x8to10x10Block, C_Get8x8to10x10Block) \
  X(Get4x4Block, C_Get4x4Block) \
  X(Put4x4Block, C_Put4x4Block) \
  X(Get8x8Block, C_Get8x8Block) \
  X(Put8x8Block, C_Put8x8Block) \
  X(GetInterpolated17x17, C_GetInterpolated17x17) \
  X(Block8x8Inter, C_Block8x8Inter) \
  X(Add8x8Residual, C_Add8x8Residual) \
  X(Put10x10Macro, C_Put10x10Macro) \
  X(Get10x10Macro, C_Get10x10Macro) \
  X(Get8x8toShort, C_Get8x8toShort) \
  X(Get8x8Residual, C_Get8x8Residual) \
  X(MakeGrayBlock, C_MakeGrayBlock) \
  X(Clear64Short, C_Clear64Short) \
  X(PutInterlaced_Intra, C_PutInterlaced_Intra) \
  X(AddResidualInterlaced, C_AddResidualInterlaced) \
  X(MakeProgressive, C_MakeProgressive) \
  X(LumaCompensate, C_LumaCompensate) \
  X(InterlaceDiff, C_InterlaceDiff) \
  X(ProgressiveDiff, C_ProgressiveDiff) \
  X(Get16x16Block, C_Get16x16Block) \
  X(Get16x8Block, C_Get16x8Block) \
  X(Copy_pixels, C_Copy_pixels) \
  X(CodecIdle, C_CodecIdle) \
  X(Copy8x8NA, C_Copy8x8NA) \
  X(GetInter8x8_x_y, C_GetInter8x8_x_y) \
  X(GetInter8x8_y, C_GetInter8x8_y) \
  X(GetInter8x8_x, C_GetInter8x8_x) \
  X(Copy8x4NA, C_Copy8x4NA) \
  X(GetInter8x4_x_y, C_GetInter8x4_x_y) \
  X(GetInter8x4_y, C_GetInter8x4_y) \
  X(GetInter8x4_x, C_GetInter8x4_x) \
  X(Copy4x4NA, C_Copy4x4NA) \
  X(GetInter4x4_x_y, C_GetInter4x4_x_y) \
  X(GetInter4x4_y, C_GetInter4x4_y) \
  X(GetInter4x4_x, C_GetInter4x4_x) \
  X(GetInter16x16_x_y, C_GetInter16x16_x_y) \
  X(GetInter16x16_y, C_GetInter16x16_y) \
  X(GetInter16x16_x, C_GetInter16x16_x) \
  X(Copy16x16NA, C_Copy16x16NA) \
  X(Copy8x8NA_E, C_Copy8x8NA_E) \
  X(GetInter8x8_x_y_E, C_GetInter8x8_x_y_E) \
  X(GetInter8x8_y_E, C_GetInter8x8_y_E) \
  X(GetInter8x8_x_E, C_GetInter8x8_x_E) \
  X(GetInter16x16_x_y_E, C_GetInter16x16_x_y_E) \
  X(GetInter16x16_y_E, C_GetInter16x16_y_E) \
  X(GetInter16x16_x_E, C_GetInter16x16_x_E) \
  X(Copy16x16NA_E, C_Copy16x16NA_E) \
  X(GetInter16x8_x_y_E, C_GetInter16x8_x_y_E) \
  X(GetInter16x8_y_E, C_GetInter16x8_y_E) \
  X(GetInter16x8_x_E, C_GetInter16x8_x_E) \
  X(Copy16x8NA_E, C_Copy16x8NA_E) \
  X(FillVerticalLag, C_FillVerticalLag) \
  X(FillVerticalLag56x56, C_FillVerticalLag56x56) \
  X(Get8x8From56x56BlockNew, C_Get8x8From56x56BlockNew) \
  X(NextVerticalLag, C_NextVerticalLag) \
  X(NextVerticalLag56x56, C_NextVerticalLag56x56) \
  X(FindMVector8x8B, C_FindMVector8x8B) \
  X(FindMVector8x8, C_FindMVector8x8) \
  X(GetAverage8x8, C_GetAverage8x8) \
  X(GetAverageMV, C_GetAverageMV) \
  X(CheckBlockInterlaced, C_CheckBlockInterlaced) \
  X(GetDC_Ajusted16x16, C_GetDC_Ajusted16x16) \
  X(IDCT_NoAntiGibbs, C_IEEE_IDCT_NoAntiGibbs) \
  X(SHORT2BYTE, C_SHORT2BYTE) \
  X(IDCT, C_IEEE_IDCT) \
  X(IDCT_short, C_IEEE_IDCT_short) \
  X(FDCT, C_IEEE_FDCT) \
  X(QuantData, C_QuantData) \
  X(ApplyZeroMap, C_ApplyZeroMap) \
  X(QuantDataFast, C_QuantDataFast) \
  X(FilterHVS, C_FilterHVS) \
  X(GetVariance, C_GetVariance) \
  X(GetMSE64, C_GetMSE64) \
  X(PSNR, C_PSNR) \
  X(FilterHVS_dct2, C_FilterHVS_dct2) \
  X(FilterDemosquito, C_FilterDemosquito) \
  X(FilterVert, C_FilterVert) \
  X(FilterHoriz, C_FilterHoriz) \
  X(mFilterVertL, C_mFilterVertL) \
  X(mFilterVertC, C_mFilterVertC) \
  X(mFilterHorC, C_mFilterHorC) \
  X(Smooth24BlockMsk, C_Smooth24BlockMsk) \
  X(Smooth24BlockMskDering, C_Smooth24BlockMskDering) \
  X(PostfilterDithering, C_PostfilterDitheringHor) \
  X(Block10x10Deblocking, C_Block10x10Deblocking) \
  X(Block10x10Deblocking4, C_Block10x10Deblocking4) \
  X(Block10x10DeringingCombo, C_Block10x10DeringingCombo) \
  X(FilterODCT, C_FilterCrossBorderLDCTChannel) \
  X(SubsampleChannel, C_SubsampleChannel) \
  X(UpsampleChannel, C_UpsampleChannel) \
  X(MakeWave, C_MakeWave) \
  X(InverseWave, C_InverseWave) \
  X(WienerFilter10x10_Luma, C_WienerFilter10x10_Luma) \
  X(WienerFilter10x10_Chroma, C_WienerFilter10x10_Chroma) \
  X(YUV422ToCrYCbY, C_YUV422ToCrYCbY) \
  X(UYVYToYUV420_line, C_UYVYToYUV420_line) \
  X(UYVYToYUV420_line420, C_UYVYToYUV420_line420) \
  X(CrYCbYToYUV420_line420, C_CrYCbYToYUV420_line420) \
  X(CrYCbYToYUV420_line, C_CrYCbYToYUV420_line) \
  X(YUV420ToYUV420S, C_YUV420ToYUV420S) \
  X(YUV422ToYUV422S, C_YUV422ToYUV422S) \
  X(YUY2ToUYVY, C_YUY2ToUYVY) \
  X(YUV420To420, C_YUV420To420) \
  X(YUV420ToYUY2, C_YUV420ToYUY2) \
  X(YUV422ToYUY2, C_YUV422ToYUY2) \
  X(YUV420ToUYVY, C_YUV420ToUYVY) \
  X(YUV422ToUYVY, C_YUV422ToUYVY) \
  X(YUV420ToRGB24, C_YUV420ToRGB24) \
  X(YUV420ToBMP24, C_YUV420ToBMP24) \
  X(YUV422ToBMP24, C_YUV422ToBMP24) \
  X(UYVYToBMP24S, C_UYVYToBMP24S) \
  X(YUV420ToRGB32, C_YUV420ToRGB32) \
  X(YUV422ToRGB32, C_YUV422ToRGB32) \
  X(RGB24ToYUV420, C_RGB24ToYUV420) \
  X(BMP24ToYUV420, C_BMP24ToYUV420) \
  X(BMP24ToYUV422, C_BMP24ToYUV422) \
  X(BMP24ToYUV420IH, C_BMP24ToYUV420IH) \
  X(RGB32ToYUV420, C_RGB32ToYUV420) \
  X(RGB32ToYUV422, C_RGB32ToYUV422) \
  X(BMP32ToYUV420, C_BMP32ToYUV420) \
  X(UYVYToYUV420, C_UYVYToYUV420) \
  X(UYVYToYUV420_Quasi, C_UYVYToYUV420_Quasi) \
  X(YUV420ToYUY2_Quasi, C_YUV420ToYUY2_Quasi) \
  X(UYVYToYUV422, C_UYVYToYUV422) \
  X(UYVYToYUV420S, C_UYVYToYUV420S) \
  X(UYVYToYUV422S, C_UYVYToYUV422S) \
  X(UYVYToYUV420I, C_UYVYToYUV420I) \
  X(UYVYToYUV420IH, C_UYVYToYUV420IH) \
  X(YUY2ToYUV420, C_YUY2ToYUV420) \
  X(YUY2ToYUV422, C_YUY2ToYUV422) \
  X(YUV420ToYUV420H, C_YUV420ToYUV420H) \
  X(YUV422ToYUV422H, C_YUV422ToYUV422H) \
  X(YUV420ToCrYCbY, C_YUV420ToCrYCbY) \
  X(YUV422ToCrYCbYDither, C_YUV422ToCrYCbYDither) \
  X(CrYCbYToYUV420, C_CrYCbYToYUV420) \
  X(CrYCbYToYUV422, C_CrYCbYToYUV422) \
  X(CrYCbYToYUV420S, C_CrYCbYToYUV420S) \
  X(CrYCbYToYUV422S, C_CrYCbYToYUV422S) \
  X(RGB565ToYUV420, C_RGB565ToYUV420)

#define KLV_DEFINE_POINTER(pointer, kernel) decltype(pointer) pointer = kernel;
KLV_DISPATCH_POINTERS(KLV_DEFINE_POINTER)
#undef KLV_DEFINE_POINTER

int32_t chroma_center_dct = 1024;

namespace {

#define KLV_TABLE_ENTRY(pointer, kernel) \
  {#pointer, static_cast<const void*>(&pointer), reinterpret_cast<const void*>(kernel)},
const DispatchEntry kDispatchTable[] = {KLV_DISPATCH_POINTERS(KLV_TABLE_ENTRY)};
#undef KLV_TABLE_ENTRY

std::once_flag installOnce;
CodecProcessorFeatures features = {false, false, false, false};

// A feature counts as present when the query succeeds with a non-zero value.
bool FeaturePresent(const char* key) {
  int32_t value = 0;
  size_t length = sizeof(value);
  return sysctlbyname(key, &value, &length, nullptr, 0) == 0 && value != 0;
}

void ReadProcessorFeatures() {
  features.mmx = FeaturePresent("hw.optional.mmx");
  features.sse = FeaturePresent("hw.optional.sse");
  features.sse2 = FeaturePresent("hw.optional.sse2");
  features.sse3 = FeaturePresent("hw.optional.sse3");
  PrintLogEcho("Codec: processor MMX=%d SSE=%d SSE2=%d SSE3=%d%s\n", features.mmx, features.sse,
               features.sse2, features.sse3,
               PortableKernelsForced() ? " (portable kernels forced)" : "");
}

// Vector kernels go here as they are written: with SSE the FSSE block
// fetches, with SSE2 the SSE2 set over the same pointers. None exists yet,
// so every pointer keeps its portable kernel on every processor.
void InstallVectorKernels() {
  if (features.sse || features.sse2) {
    PrintLogEcho("Codec: no vector kernels built in, using the portable kernels\n");
  }
}

// The DC that the installed forward transform gives a flat block of 128;
// the round trip through IDCT exercises both pointers once at set-up.
void MeasureChromaCenter() {
  alignas(16) int16_t block[64];
  alignas(16) int16_t coefficients[64];
  for (int16_t& v : block) v = 128;
  FDCT(block, coefficients);
  IDCT(coefficients, block);
  chroma_center_dct = coefficients[0];
}

}  // namespace

void CodecInitCPUDependentPointers() {
  std::call_once(installOnce, [] {
    ReadProcessorFeatures();
    InstallVectorKernels();
    MeasureChromaCenter();
    // The matrices depend on chroma_center_dct; built once with it, so no
    // later set-up rewrites a table that a coding thread is reading.
    MakeQuantMatrixes();
  });
}

CodecProcessorFeatures CodecGetProcessorFeatures() { return features; }

const DispatchEntry* CodecDispatchTable(int* count) {
  if (count != nullptr) *count = static_cast<int>(sizeof(kDispatchTable) / sizeof(kDispatchTable[0]));
  return kDispatchTable;
}

const void* DispatchCurrentKernel(const DispatchEntry& entry) {
  // Every dispatch pointer is a plain function pointer, one code address.
  void (*current)() = nullptr;
  static_assert(sizeof(current) == sizeof(void*), "function pointers are code addresses");
  std::memcpy(&current, entry.slot, sizeof(current));
  return reinterpret_cast<const void*>(current);
}

// Idle hook of the coding loops: nothing to do on this platform.
void C_CodecIdle() {}

// Copies count bytes forward between non-overlapping buffers. Callers pass
// row widths (multiples of 4); a tail of 1 to 3 bytes is copied too, as the
// vector twin copies it, so no row ever ends short.
void C_Copy_pixels(uint8_t* destination, const uint8_t* source, int count) {
  if (count <= 0) return;
  std::memcpy(destination, source, static_cast<size_t>(count));
}
