/*
 * Decides when an encoder picture is shown and passes it to the preview view. OSX_PREVIEW updates
 * the pacing state, takes either the single encoder's picture or one assembled from slices, and
 * calls MacOutputFrame. That records the planes and sizes in globals under VideoIOCrit and calls
 * the view's ToFrame, which converts them into a ring of four packed pictures in gldata. On this
 * path CodecPictureCrit is taken before VideoIOCrit, an order other code taking both must keep.
 * InitMacLibs has to allocate the ring before anything can be packed.
 */
#include "app/windows/preview_output.h"

#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/menus/menu_bar.h"
#include "base/log.h"
#include "codec/slice_assembly.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/web_preview.h"
#include "image/bitmap_font.h"
#include "image/converters.h"
#include "image/fisheye_map.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/sequence_grabber.h"
#include "pipeline/slice_conversion.h"
#include "transport/bandwidth_test_client.h"

std::recursive_mutex VideoIOCrit;
uint8_t* gldata = nullptr;
int w1 = 0, h1 = 0, ColorSpace1 = 0, sW1 = 0, sH1 = 0;
// Borrowed from the last MacOutputFrame call, not copied: they go on pointing at the caller's
// planes after it returns.
uint8_t *pY1 = nullptr, *pU1 = nullptr, *pV1 = nullptr;
int MacWasOutput = 0;
int VideoCounter = 0;
std::atomic<int> video_3d_parallax{0};
std::atomic<int> video_parallax_preview{0};

namespace {

PreviewView* g_view = nullptr;
PreviewPacing g_pace;

// Copies pointers and sizes, not pixels, so the result holds only while the codec keeps its
// planes; OSX_PREVIEW holds CodecPictureCrit for that.
void FillPicture(const _CodecInstanceStruct* instance, bool showSource, PreviewPicture* picture) {
  // The output picture is the last reconstruction, reference 1 after the
  // frame's rotation.
  picture->y = showSource ? instance->srcY : instance->refY;
  picture->u = showSource ? instance->srcU : instance->refU;
  picture->v = showSource ? instance->srcV : instance->refV;
  picture->width = instance->width;
  picture->height = instance->height;
  picture->colourFormat = instance->colorFormat;
}

// The 2-byte packed picture of width x height fits one ring quarter.
bool FitsRing(int width, int height) {
  return width > 0 && height > 0 && width <= kPreviewMaxWidth && height <= kPreviewMaxHeight;
}

}  // namespace

PreviewPacing& PreviewPace() { return g_pace; }

bool EncoderPreviewPicture(bool showSource, PreviewPicture* picture) {
  const _CodecInstanceStruct* instance = pCI;
  if (instance == nullptr) return false;
  FillPicture(instance, showSource, picture);
  return picture->y != nullptr && picture->u != nullptr && picture->v != nullptr;
}

// 0 means that one encoder codes the whole picture.
int EncoderPreviewSlices() { return isHDTV.load() != 0 ? Enable2Slice : 0; }

bool EncoderPreviewSliceBuffer(PreviewPicture* picture) {
  const _CodecInstanceStruct* first = pSliceCI[0].load();
  if (first == nullptr || SliceY == nullptr) return false;
  const int width = GetResolution();
  const int height = VideoResH;
  // A buffer made for another size (the restart replaces it) is not used.
  if (width <= 0 || height <= 0 || static_cast<size_t>(width) * height != SlicePreviewY) return false;
  // Compares against one chroma plane: 1920 x 1080 needs 518,400 bytes in 4:2:0 and 1,036,800 in
  // 4:2:2.
  if (SlicePreviewC < (first->colorFormat ? SlicePreviewY / 2 : SlicePreviewY / 4)) return false;
  picture->y = SliceY;
  picture->u = SliceU;
  picture->v = SliceV;
  picture->width = width;
  picture->height = height;
  picture->colourFormat = first->colorFormat;
  return true;
}

bool EncoderPreviewSlice(int index, bool showSource, PreviewPicture* picture) {
  if (index < 0 || index >= kMaxSliceEncoders) return false;
  const _CodecInstanceStruct* instance = pSliceCI[index].load();
  if (instance == nullptr) return false;
  FillPicture(instance, showSource, picture);
  return picture->y != nullptr && picture->u != nullptr && picture->v != nullptr;
}

// Tests the same condition under which EncoderPreviewSlices reports slices; without the buffer,
// EncoderPreviewSliceBuffer fails and no sliced picture is shown.
void PrepareCapturePreview() {
  if (isHDTV.load() != 0 && Enable2Slice != 0) AllocSlicePreview();
}
PreviewView* PreviewViewOf() { return g_view; }
void SetPreviewView(PreviewView* view) {
  // Makes a change of view wait until a ToFrame call running in MacOutputFrame has finished.
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  g_view = view;
}

void InitMacLibs() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  if (gldata == nullptr) gldata = static_cast<uint8_t*>(std::calloc(kGlDataSize, 1));
  // The library may return 0 for an unknown count; 1 then keeps OSX_PREVIEW off the path that
  // needs four processors.
  const unsigned cpus = std::thread::hardware_concurrency();
  g_pace.logicalCpus = cpus > 0 ? static_cast<int>(cpus) : 1;
  PrintLogEcho("MacOS X version, Altivec is OFF\n");
}

void ResetPreview() {
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  // Carried over the reset because the count is measured in InitMacLibs, not here. The ring in
  // gldata also stays allocated.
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
  // Init leaves -1, so the first picture goes to slot 0, then 1, 2, 3 and 0 again.
  z_cnt = (z_cnt + 1) % 4;
  if (w1 != w_prev || h1 != h_prev) {
    inited = 1;
    textureDefinitions += 4;
    w_prev = w1;
    h_prev = h1;
  }
  // Slots are spaced by the current picture size, not the maximum: at 1920 x 1080 one takes
  // 4,147,200 bytes and slot 2 starts at 8,294,400. The cast comes first so that the product is
  // not formed in int.
  uint8_t* packed = gldata + static_cast<size_t>(z_cnt) * w1 * h1 * 2;
  PackFrameFn* convert = ColorSpace1 == 0 ? YUV420ToYUY2 : YUV422ToYUY2;
  convert(pY1, pU1, pV1, packed, w1, h1, w1, h1, 2 * w1);
  ++textureUpdates;
  ++pictures;
}

int MacOutputFrame(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, int colourFormat, int srcWidth,
                   int srcHeight) {
  // The ring holds four pictures of at most 3840 x 2160; a larger one
  // would be written past its end.
  if (!FitsRing(width, height) || y == nullptr || u == nullptr || v == nullptr) return 0;
  std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
  // The first picture after ResetPreview is passed on with 30, the next with 29.
  if (MacWasOutput == 0) VideoCounter = 30;
  w1 = width;
  h1 = height;
  ColorSpace1 = colourFormat;
  sW1 = srcWidth;
  sH1 = srcHeight;
  pY1 = y;
  pU1 = u;
  pV1 = v;
  MacWasOutput = 1;
  // Without a view the picture is still recorded and the call returns 1.
  if (g_view != nullptr) g_view->ToFrame(static_cast<uint32_t>(VideoCounter));
  // Counts down for as long as pictures come (over a year at 60 a second
  // it passes the smallest int): wrapped, not overflowed.
  VideoCounter = static_cast<int>(static_cast<uint32_t>(VideoCounter) - 1u);
  return 1;
}

void OSX_PREVIEW() {
  MenuBarState& menu = MenuBar();
  const int64_t samples = static_cast<int64_t>(EncoderVideoSamples.load());
  if (useAVF != 0) {
    const double seconds = CaptureVideoTime.load();
    // For example, 300 samples with 3 dropped over 10 seconds give 29.701.
    if (seconds > 0) g_pace.actualFps = (samples - codecStatDropped.load()) / seconds + 0.001;
  }
  if (pBroadcastData == nullptr) return;
  ++g_pace.previewCounter;
  const bool newFrame = samples != g_pace.previewFrameCount;
  const int rebuilds = menu.previewRebuilds.load();
  // Once a whole picture has been taken with audio-only off, realTimeUsedAt equals the rebuild
  // number and this stays false, leaving the slower rhythm below.
  const bool realTime = menu.preview_rt.load() != 0 && g_pace.realTimeUsedAt != rebuilds;
  // Counting from 0, the sixteenth call is due even without a new frame.
  bool due = g_pace.previewCounter > 15;
  if (realTime && newFrame && (isHDTV.load() == 0 || IsMatrox.load() != 0)) due = true;
  // Lets a new frame through at once in HD without the IsMatrox flag, where the line above would
  // leave it waiting.
  const bool now = realTime && g_pace.logicalCpus >= 4 && newFrame && VBUFFER_INDEX.load() <= 2;
  if (!now && !due) return;
  // Marked as used before the checks below, so a call that ends in a message or finds no picture
  // also restarts the wait.
  g_pace.previewFrameCount = samples;
  g_pace.previewCounter = 0;

  if (InRestart.load() != 0) {
    UpdatePreviewMessageBLUE("Restarting encoder");
    return;
  }
  // 0 shows the source, 2 shows nothing, and other values show the reconstruction.
  const int previewOrg = ShellSettingInt("preview_org");
  if (previewOrg == 2 || ABN_STATUS.load() != 0) {
    UpdatePreviewMessageBLUE(ABN_STATUS.load() != 0 ? "ABN in progress: Preview Disabled" : "Preview Disabled");
    return;
  }
  const bool showSource = previewOrg == 0;
  const int slices = EncoderPreviewSlices();
  // The codec's pictures are read and copied out between the video
  // thread's frames, never while it codes into them or a restart frees them.
  std::lock_guard<std::mutex> hold(CodecPictureCrit);
  PreviewPicture picture;
  if (slices > 0) {
    if (!EncoderPreviewSliceBuffer(&picture)) return;
  } else if (!EncoderPreviewPicture(showSource, &picture)) {
    return;
  }
  // The pipeline's own audio-only switch, as the running encoder uses it:
  // the blanked planes are the codec's own.
  if (codecAudioOnly.load() != 0) {
    const size_t luma = static_cast<size_t>(picture.width) * picture.height;
    const size_t chroma = picture.colourFormat ? luma / 2 : luma / 4;
    std::memset(picture.y, 0, luma);
    std::memset(picture.u, 255, chroma);
    std::memset(picture.v, 0, chroma);
    // Centres the 15 characters at 9 pixels each: a width of 1280 gives (1280 - 135) / 2 = 572.
    PrintLineDX("AUDIO ONLY MODE", picture.y, (picture.width - 9 * 15) / 2, picture.height / 2 - 20, picture.width,
                picture.width, picture.height);
  } else if (slices == 0) {
    // Real time is switched on again by the next menu rebuild.
    g_pace.realTimeUsedAt = rebuilds;
  } else {
    PreviewPicture slice;
    // Slice 1 must exist before the assembly buffer is touched.
    if (!EncoderPreviewSlice(1, showSource, &slice)) return;
    // From the last slice up; a negotiation starting meanwhile, or a slice
    // gone, leaves a partial picture, which is not shown.
    for (int index = slices - 1; index >= 0; --index) {
      if (ABN_STATUS.load() != 0) return;
      if (!EncoderPreviewSlice(index, showSource, &slice)) return;
      Put2Slice(picture.y, picture.u, picture.v, slice.y, slice.u, slice.v, picture.width, picture.height,
                slice.width, slice.height, slice.colourFormat, index, slices, 0, 0, 0);
    }
    // Reached only with slices, where the drawing goes into the assembly buffer and not into the
    // codec's own planes.
    if (video_parallax_preview.load() != 0)
      ShowParallax(picture.y, picture.u, picture.v, picture.width, picture.height, picture.colourFormat ? 1 : 0);
  }
  // CodecPictureCrit is still held, as ToFrame reads the planes during this call.
  MacOutputFrame(picture.y, picture.u, picture.v, picture.width, picture.height, picture.colourFormat, picture.width,
                 picture.height);
}
