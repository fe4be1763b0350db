// Perceptual thresholds, block statistics and picture quality measures.
//
// The encoder runs the per-frame thresholds, the threshold filter and the
// two block statistics on every DCT-coded frame; they and the plane PSNR
// form the perceptual kernel family below. The quality measures serve the
// multi-pass re-encoder (C_PSNRYUV) and diagnostics.
//
// Every PSNR value is 10 * log10(65025 / m) for a positive mean square
// error m, and 100 when m is 0 (identical pictures).
#ifndef CODEC_PERCEPTUAL_H
#define CODEC_PERCEPTUAL_H

#include <cstdint>

#include "base/kernel_family.h"

struct _CodecInstanceStruct;

// ---------------------------------------------------------------------------
// The perceptual family.
// ---------------------------------------------------------------------------

// Zeroes entries 1..63 whose magnitude times 8 is below scale * threshold.
using FilterHVSFn = void(int16_t* coefficients, const int16_t* thresholds, int scale);
// The same with the instance's per-frame thresholds.
using FilterHVSDct2Fn = void(_CodecInstanceStruct* instance, int16_t* coefficients);
// GetVariance, GetMSE64: a statistic of a 64-value block.
using BlockMeasureFn = int(const int16_t* block);
using PSNRFn = float(const uint8_t* pictureA, const uint8_t* pictureB, int rows, int width);

extern FilterHVSFn* FilterHVS;
extern BlockMeasureFn* GetVariance;
extern BlockMeasureFn* GetMSE64;
extern PSNRFn* PSNR;
extern FilterHVSDct2Fn* FilterHVS_dct2;
FilterHVSFn C_FilterHVS;
BlockMeasureFn C_GetVariance;
BlockMeasureFn C_GetMSE64;
PSNRFn C_PSNR;
FilterHVSDct2Fn C_FilterHVS_dct2;
// The SSE2 filter (simd/perceptual_sse2.h) on the instance's threshold row.
FilterHVSDct2Fn SSE2_FilterHVS_dct2;

// Installs the family for an instruction-set mask (base/cpu_flags.h).
void PerceptualKernelsInit(uint32_t mask);
const KernelFamily& PerceptualKernelFamily();

// Set-up hook of instance initialisation; nothing to prepare.
void InitPSNR();

// Base of the per-frame thresholds, raster order.
extern const int16_t VisualThreshold2[64];
// Threshold table of FilterHVS_dct.
extern const int16_t VisualThreshold[64];
// Weights of AdaptiveMatix_Init.
extern const int16_t PerceptualWeight[64];
// The default intra quantiser matrix of ISO/IEC 13818-2, raster order.
extern const int32_t VQM_mat[64];

// Largest threshold: coefficients of magnitude 1012 or more are never removed.
constexpr int32_t kHvsThresholdCap = 8096;

// Fills the instance's hvsThresholds from its frame quantiser:
// min(clamp(quant - 12, 0, 90) * VisualThreshold2[i], 8096).
void FilterHVS_dct2_Preset(_CodecInstanceStruct* instance);

// FilterHVS with the VisualThreshold table.
void FilterHVS_dct(int16_t* coefficients, int scale);

// Sum of absolute differences between IDCT of the coefficients and the
// 64-value reference block.
int ErrorHVS_dct(const int16_t* coefficients, const int16_t* reference);

// Level block: every non-zero entry from raster position 8 on becomes
// magnitude 1 with its sign bit kept.
void FilterExp_dct(int16_t* levels);

// Per-position error of a 100-step coefficient after the inverse transform,
// weighted by 1 / sqrt(PerceptualWeight). Filled by AdaptiveMatix_Init.
extern int16_t DCT_step_Error[64];
// Fills DCT_step_Error exactly once, whichever thread asks first; every
// caller returns with the table complete.
void AdaptiveMatix_Init();
// Returns 0.
int AdaptiveMatix_Create();

// PSNR over three planes. colorFormat gives the chroma plane size: 3 W x H,
// 2 W/4 x H, 1 W/2 x H, any other W/2 x H/2. Planes are contiguous.
float C_PSNRYUV(const uint8_t* yA, const uint8_t* yB, const uint8_t* uA, const uint8_t* uB,
                const uint8_t* vA, const uint8_t* vB, int width, int height, int colorFormat);

// Block-edge PSNR: errors at the 8x8 block edges where picture B steps by
// more than 5 across the edge. The first argument is ignored.
float BlockPSNR(int ignored, const uint8_t* pictureA, const uint8_t* pictureB, int rows, int width);
// Activity-weighted worst 8x8 block error.
float BlockPSNR_3(int ignored, const uint8_t* pictureA, const uint8_t* pictureB, int rows,
                  int width);
// Largest 2x2 sum excess of A over B, on a 0..100 scale.
float BlockPSNR_4(int ignored, const uint8_t* pictureA, const uint8_t* pictureB, int rows,
                  int width);
// Worst PSNR of the 64x64 tiles that lie wholly inside the picture.
float LocalPSNR(const uint8_t* pictureA, const uint8_t* pictureB, int rows, int width);
// DCT-domain quality in decibels; 100 for identical pictures.
float GetVQM(const uint8_t* pictureA, const uint8_t* pictureB, int rows, int width);

// PSNR of a mean square error (100 when it is 0 or less).
float PSNRFromMSE(double meanSquareError);

#endif  // CODEC_PERCEPTUAL_H
