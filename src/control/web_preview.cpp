#include "control/web_preview.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/little_endian.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "pipeline/capture_ring.h"

std::atomic<unsigned char*> EncWebPreviewBMP{nullptr};
std::atomic<int> EncWebPreviewBMPSize{0};
unsigned char* pSlicePreview = nullptr;
unsigned char* SliceY = nullptr;
unsigned char* SliceU = nullptr;
unsigned char* SliceV = nullptr;
size_t SlicePreviewY = 0, SlicePreviewC = 0;

int WebPreviewWidth(int hd) { return hd ? 428 : 320; }

void EncoderCreateUpdatePreview() {
  CriticalSectionLock lock(&critvidio);
  // The getter hands the address out without the lock, so a picture once
  // handed out is never freed or replaced: a second request that was
  // waiting for the lock finds the first one made.
  if (EncWebPreviewBMP.load()) return;
  const int width = WebPreviewWidth(isHDTV.load());
  const int imageBytes = 3 * width * kWebPreviewHeight;
  const int length = kBmpHeaderSize + imageBytes;
  auto* bmp = static_cast<unsigned char*>(calloc(1, length));
  if (!bmp) return;
  bmp[0] = 'B';
  bmp[1] = 'M';
  PutLE_INT(bmp + 2, length);
  PutLE_INT(bmp + 10, kBmpHeaderSize);
  PutLE_INT(bmp + 14, 40);
  PutLE_INT(bmp + 18, width);
  PutLE_INT(bmp + 22, kWebPreviewHeight);
  PutLE_WORD(bmp + 26, 1);
  PutLE_WORD(bmp + 28, 24);
  PutLE_INT(bmp + 34, imageBytes);
  // The length before the address: a getter that sees the picture (it
  // reads without the lock) then also sees its length, never the 0 of no
  // picture.
  EncWebPreviewBMPSize.store(length);
  EncWebPreviewBMP.store(bmp);
}

int EncoderGetWebPreview(unsigned char** out) {
  if (!EncWebPreviewBMP.load()) EncoderCreateUpdatePreview();
  *out = EncWebPreviewBMP.load();
  return *out ? EncWebPreviewBMPSize.load() : 0;
}

namespace {
unsigned char* Align16(unsigned char* p) {
  return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) + 15) & ~static_cast<uintptr_t>(15));
}
}  // namespace

void AllocSlicePreview() {
  const size_t y = static_cast<size_t>(GetResolution()) * static_cast<size_t>(VideoResH > 0 ? VideoResH.load() : 0);
  const size_t c = ColorSpace == 1 ? y / 2 : y / 4;
  {
    CriticalSectionLock lock(&critvidio);
    free(pSlicePreview);
    pSlicePreview = SliceY = SliceU = SliceV = nullptr;
  }
  CriticalSectionLock lock(&critvidio);
  auto* block = static_cast<unsigned char*>(malloc(y + 2 * c + 128));
  if (!block) return;
  pSlicePreview = block;
  SliceY = Align16(block);
  SliceU = Align16(SliceY + y);
  SliceV = Align16(SliceU + c);
  SlicePreviewY = y;
  SlicePreviewC = c;
}

void DeleteSlicePreview() {
  free(pSlicePreview);
  pSlicePreview = SliceY = SliceU = SliceV = nullptr;
}
