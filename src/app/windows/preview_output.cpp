#include "app/windows/preview_output.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/menus/menu_bar.h"
#include "base/log.h"
#include "codec/slice_assembly.h"
#include "image/bitmap_font.h"
#include "image/converters.h"
#include "image/fisheye_map.h"

std::recursive_mutex VideoIOCrit;
uint8_t* gldata = nullptr;
int w1 = 0, h1 = 0, ColorSpace1 = 0, sW1 = 0, sH1 = 0;
uint8_t *pY1 = nullptr, *pU1 = nullptr, *pV1 = nullptr;
int MacWasOutput = 0;
int VideoCounter = 0;

namespace {

PreviewView* g_view = nullptr;
PreviewHooks g_hooks;
PreviewPacing g_pace;

template <typename R, typename F>
R Ask(const F& f, R otherwise) {
  return f ? f() : otherwise;
}

// The 2-byte packed picture of width x height fits one ring quarter.
bool FitsRing(int width, int height) {
  return width > 0 && height > 0 && width <= kPreviewMaxWidth && height <= kPreviewMaxHeight;
}

}  // namespace

PreviewHooks& PreviewHook() { return g_hooks; }
PreviewPacing& PreviewPace() { return g_pace; }
PreviewView* PreviewViewOf() { return g_view; }
void SetPreviewView(PreviewView* view) {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  g_view = view;
}

void InitMacLibs() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  if (gldata == nullptr) gldata = static_cast<uint8_t*>(std::calloc(kGlDataSize, 1));
  const unsigned cpus = std::thread::hardware_concurrency();
  g_pace.logicalCpus = cpus > 0 ? static_cast<int>(cpus) : 1;
  PrintLogEcho("MacOS X version, Altivec is OFF\n");
}

void ResetPreview() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  g_hooks = PreviewHooks{};
  const int cpus = g_pace.logicalCpus;
  g_pace = PreviewPacing{};
  g_pace.logicalCpus = cpus;
  w1 = h1 = ColorSpace1 = sW1 = sH1 = 0;
  pY1 = pU1 = pV1 = nullptr;
  MacWasOutput = 0;
  VideoCounter = 0;
  g_view = nullptr;
}

void PreviewView::Init() {
  OpenGLEnableUpdate = 0;
  inited = 0;
  w_prev = 0;
  h_prev = 0;
  z_cnt = -1;
  OpenGLEnableUpdate = 1;
}

void PreviewView::ToFrame(uint32_t /*counter*/) {
  if (OpenGLEnableUpdate == 0 || gldata == nullptr || !FitsRing(w1, h1)) return;
  z_cnt = (z_cnt + 1) % 4;
  if (w1 != w_prev || h1 != h_prev) {
    inited = 1;
    textureDefinitions += 4;
    w_prev = w1;
    h_prev = h1;
  }
  uint8_t* packed = gldata + static_cast<size_t>(z_cnt) * w1 * h1 * 2;
  PackFrameFn* convert = ColorSpace1 == 0 ? YUV420ToYUY2 : YUV422ToYUY2;
  convert(pY1, pU1, pV1, packed, w1, h1, w1, h1, 2 * w1);
  ++textureUpdates;
  ++pictures;
  if (onPicture) onPicture();
}

int MacOutputFrame(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, int colourFormat, int srcWidth,
                   int srcHeight) {
  // The ring holds four pictures of at most 3840 x 2160; a larger one
  // would be written past its end.
  if (!FitsRing(width, height) || y == nullptr || u == nullptr || v == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  if (MacWasOutput == 0) VideoCounter = 30;
  const bool resized = width != w1 || height != h1;
  w1 = width;
  h1 = height;
  if (resized && g_hooks.sizeChanged) g_hooks.sizeChanged(width, height);
  ColorSpace1 = colourFormat;
  sW1 = srcWidth;
  sH1 = srcHeight;
  pY1 = y;
  pU1 = u;
  pV1 = v;
  MacWasOutput = 1;
  if (g_view != nullptr) g_view->ToFrame(static_cast<uint32_t>(VideoCounter));
  // Counts down for as long as pictures come (over a year at 60 a second
  // it passes the smallest int): wrapped, not overflowed.
  VideoCounter = static_cast<int>(static_cast<uint32_t>(VideoCounter) - 1u);
  return 1;
}

void OSX_PREVIEW() {
  MenuBarState& menu = MenuBar();
  const int64_t samples = Ask<int64_t>(g_hooks.encoderVideoSamples, 0);
  if (Ask<int>(g_hooks.useAVF, 1) != 0) {
    const double seconds = Ask<double>(g_hooks.captureVideoTime, 0);
    if (seconds > 0) g_pace.actualFps = (samples - Ask<int>(g_hooks.codecStatDropped, 0)) / seconds + 0.001;
  }
  if (!Ask<bool>(g_hooks.hasCaptureRecord, true)) return;
  ++g_pace.previewCounter;
  const bool newFrame = samples != g_pace.previewFrameCount;
  const int rebuilds = menu.previewRebuilds.load();
  const bool realTime = menu.preview_rt.load() != 0 && g_pace.realTimeUsedAt != rebuilds;
  bool due = g_pace.previewCounter > 15;
  if (realTime && newFrame && (!Ask<bool>(g_hooks.hdInput, false) || Ask<bool>(g_hooks.isMatrox, false))) due = true;
  const bool now = realTime && g_pace.logicalCpus >= 4 && newFrame && Ask<int>(g_hooks.vbufferIndex, 0) <= 2;
  if (!now && !due) return;
  g_pace.previewFrameCount = samples;
  g_pace.previewCounter = 0;

  if (Ask<bool>(g_hooks.inRestart, false)) {
    UpdatePreviewMessageBLUE("Restarting encoder");
    return;
  }
  const int previewOrg = ShellSettingInt("preview_org");
  if (previewOrg == 2 || Ask<bool>(g_hooks.abnInProgress, false) || menu.ABN_STATUS.load() != 0) {
    UpdatePreviewMessageBLUE(menu.ABN_STATUS.load() != 0 ? "ABN in progress: Preview Disabled" : "Preview Disabled");
    return;
  }
  const bool showSource = previewOrg == 0;
  const int slices = Ask<int>(g_hooks.sliceCount, 0);
  PreviewPicture picture;
  if (slices > 0) {
    if (!g_hooks.sliceBuffer || !g_hooks.sliceBuffer(&picture)) return;
  } else if (!g_hooks.encoderPicture || !g_hooks.encoderPicture(showSource, &picture)) {
    return;
  }
  if (Ask<bool>(g_hooks.audioOnly, false)) {
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    const size_t chroma = picture.colourFormat ? luma / 2 : luma / 4;
    std::memset(picture.y, 0, luma);
    std::memset(picture.u, 255, chroma);
    std::memset(picture.v, 0, chroma);
    PrintLineDX("AUDIO ONLY MODE", picture.y, (picture.width - 9 * 15) / 2, picture.height / 2 - 20, picture.width,
                picture.width, picture.height);
  } else if (slices == 0) {
    // Real time is switched on again by the next menu rebuild.
    g_pace.realTimeUsedAt = rebuilds;
  } else {
    PreviewPicture slice;
    if (!g_hooks.slicePicture || !g_hooks.slicePicture(1, showSource, &slice)) return;
    // From the last slice up; a negotiation starting meanwhile, or a slice
    // gone, leaves a partial picture, which is not shown.
    for (int index = slices - 1; index >= 0; --index) {
      if (menu.ABN_STATUS.load() != 0 || Ask<bool>(g_hooks.abnInProgress, false)) return;
      if (!g_hooks.slicePicture(index, showSource, &slice)) return;
      Put2Slice(picture.y, picture.u, picture.v, slice.y, slice.u, slice.v, picture.width, picture.height,
                slice.width, slice.height, slice.colourFormat, index, slices, 0, 0, 0);
    }
    if (Ask<bool>(g_hooks.parallaxPreview, false))
      ShowParallax(picture.y, picture.u, picture.v, picture.width, picture.height, picture.colourFormat ? 1 : 0);
  }
  MacOutputFrame(picture.y, picture.u, picture.v, picture.width, picture.height, picture.colourFormat, picture.width,
                 picture.height);
}
