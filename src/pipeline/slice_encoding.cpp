/*
 * Codes one picture as n bands on parallel slice threads, with the video thread in charge before
 * and after. EncodeSlicedFrame levels the rate-control state, shares out budget and bitrate,
 * publishes the slice table and signals the threads. EncodeSliceStep then codes one band per
 * signal. Only once every band has reported does the video thread read the frame types, settle
 * coded or skipped for the whole picture and withdraw the table.
 */
#include "pipeline/slice_encoding.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/log.h"
#include "codec/compress_loop.h"
#include "codec/stream_format.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"

std::atomic<unsigned char**> Buffer4Slice{nullptr};

namespace {

template <typename T>
void AgreeMax(_CodecInstanceStruct* const* s, int n, T _CodecInstanceStruct::*field) {
  // Starting from 0 means negative values on every slice become 0: -1 and -3 agree on 0.
  T best = 0;
  for (int i = 0; i < n; ++i) best = std::max(best, s[i]->*field);
  for (int i = 0; i < n; ++i) s[i]->*field = best;
}

template <typename T>
void AgreeMean(_CodecInstanceStruct* const* s, int n, T _CodecInstanceStruct::*field) {
  double sum = 0;
  for (int i = 0; i < n; ++i) sum += static_cast<double>(s[i]->*field);
  // Halves round upwards, so 3 and 4 agree on 4, while -1 and -2 agree on -1.
  const T mean = static_cast<T>(std::floor(sum / n + 0.5));
  for (int i = 0; i < n; ++i) s[i]->*field = mean;
}

void AgreeHistory(_CodecInstanceStruct* const* s, int n) {
  for (int k = 0; k < 4; ++k) {
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += s[i]->sizeHistory[k];
    const auto mean = static_cast<int32_t>(std::floor(sum / n + 0.5));
    for (int i = 0; i < n; ++i) s[i]->sizeHistory[k] = mean;
  }
}

// The three planes must lie back to back without gaps, since U and V are found from the instance's
// own plane sizes.
void SetSlicePlanes(_CodecInstanceStruct* instance, unsigned char* picture) {
  instance->srcY = picture;
  instance->srcU = picture + CodecYPixels(instance);
  instance->srcV = instance->srcU + CodecUPixels(instance);
}

}  // namespace

void AgreeSliceState(_CodecInstanceStruct* const* s, int n) {
  // A single slice keeps its values untouched, negative ones included; n = 0 would otherwise
  // divide by zero in the means.
  if (n <= 1) return;
  using I = _CodecInstanceStruct;
  AgreeMax(s, n, &I::overflowState);
  AgreeMax(s, n, &I::overflowQuantI);
  AgreeMax(s, n, &I::overflowQuantP);
  AgreeMax(s, n, &I::quant);
  AgreeMean(s, n, &I::countI);
  AgreeMean(s, n, &I::countP);
  AgreeMean(s, n, &I::quantSumI);
  AgreeMean(s, n, &I::quantSumP);
  AgreeMean(s, n, &I::bytesSumI);
  AgreeMean(s, n, &I::bytesSumP);
  AgreeMean(s, n, &I::skippedInRow);
  AgreeMean(s, n, &I::skipCount);
  AgreeMean(s, n, &I::frameBytes);
  AgreeMean(s, n, &I::frameCount);
  AgreeMean(s, n, &I::totalBits);
  AgreeMean(s, n, &I::quantTotal);
  AgreeMax(s, n, &I::baseQuant);
  AgreeMean(s, n, &I::quantSum);
  AgreeMean(s, n, &I::longGopCount);
  AgreeMean(s, n, &I::quantSumCount);
  AgreeMean(s, n, &I::framesSinceI);
  AgreeMean(s, n, &I::overflowCountdown);
  AgreeMean(s, n, &I::lastQuantI);
  AgreeMean(s, n, &I::lastQuantP);
  AgreeMean(s, n, &I::lastBytesI);
  AgreeMean(s, n, &I::lastBytesP);
  AgreeHistory(s, n);
}

void EncodeSliceStep(int i) {
  _CodecInstanceStruct* instance = pSliceCI[i].load();
  if (instance == nullptr) return;
  const int n = CodecWasInited - 1;
  // The codec reads across the slice borders through these links.
  if (i > 0 && instance->prevSlice == nullptr) instance->prevSlice = pSliceCI[i - 1].load();
  // The last slice keeps a null nextSlice: with four slices, slice 3 gets only a prevSlice.
  if (i < n - 1 && instance->nextSlice == nullptr) instance->nextSlice = pSliceCI[i + 1].load();
  unsigned char** table = Buffer4Slice.load();
  if (table == nullptr) return;
  SetSlicePlanes(instance, table[i]);
  instance->lastFrameBytes = CodecMainLoop(instance, instance->outBuffer);
  CodecCompressCleanup(instance);
}

int EncodeSlicedFrame(unsigned char** table, int n) {
  _CodecInstanceStruct* s[kMaxSliceEncoders] = {};
  for (int i = 0; i < n; ++i) s[i] = pSliceCI[i].load();
  _CodecInstanceStruct* CI = s[0];
  // Read before the sharing loop, which overwrites slice 0's own values.
  const int B0 = CI->budget;
  const int R0 = CI->bitrate;
  AgreeSliceState(s, n);
  Buffer4Slice.store(table);
  for (int i = 0; i < n; ++i) {
    // The fraction is cut off: a budget of 10001 on four slices gives 2500 each.
    s[i]->budget = static_cast<int>(static_cast<double>(B0) / n);
    s[i]->bitrate = static_cast<int>(static_cast<double>(R0) / n);
  }
  for (int i = 0; i < n; ++i) {
    SetParamesCodec(s[i]);
    s[i]->multipleCPU = 0;
    CodecCompressPrepare(s[i], -1);
  }
  // Preparing each slice can move its quantiser, so they are levelled again, this time by mean: 4,
  // 5, 5 and 7 give 5.
  double quantSum = 0;
  for (int i = 0; i < n; ++i) quantSum += s[i]->quant;
  const int quant = static_cast<int>(std::floor(quantSum / n + 0.5));
  for (int i = 0; i < n; ++i) s[i]->quant = quant;
  for (int i = 0; i < n; ++i) {
    // Resetting after the ready signal could erase a fast slice's completion and leave the wait
    // below hanging forever.
    ResetEvent(SliceEncodedEvent[i]);
    SetEvent(SliceReadyEvent[i]);
  }
  for (int i = 0; i < n; ++i) WaitForSingleObject(SliceEncodedEvent[i], INFINITE);
  bool skipped = false;
  for (int i = 0; i < n; ++i) skipped = skipped || s[i]->lastFrameType == kFrameSkip;
  if (skipped) {
    // One slice skipped: the picture goes out skipped on every slice.
    if (EnableLogDrop) PrintLogEcho("Drop frame (4) selected by codec, VBUFFER=%d", VBUFFER_INDEX.load());
    for (int i = 0; i < n; ++i) {
      SetParamesCodec(s[i]);
      s[i]->refreshRestore = 1;
    }
    for (int i = 0; i < n; ++i) CodecCompressDropFrame(s[i]);
  }
  // Runs for coded and skipped pictures alike.
  for (int i = 0; i < n; ++i) CodecMainPostfilter(s[i]);
  Buffer4Slice.store(nullptr);
  return skipped ? 0 : 1;
}

// All n instances must exist, as none is checked for null.
void DropSlicedFrame(int n) {
  for (int i = 0; i < n; ++i) {
    _CodecInstanceStruct* instance = pSliceCI[i].load();
    SetParamesCodec(instance);
    CodecCompressDropFrame(instance);
  }
}
