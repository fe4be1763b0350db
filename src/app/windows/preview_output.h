// The preview: which frames become preview pictures, the banners shown in
// their place, the hand-over to the preview view, and the view's picture
// ring (four packed 4:2:2 pictures in one long-lived buffer, one per
// texture, used in turn).  The view's drawing itself belongs to the front
// end (an OpenGL widget in the windowed shell); here is everything it
// reads.
//
// OSX_PREVIEW and MacOutputFrame run on the capture and encoding threads;
// VideoIOCrit (recursive) serialises the picture variables and the view's
// ring against window set-up on the main thread.  A size change rebuilds
// the view's ring on the producing thread, under VideoIOCrit: it never
// waits for the main thread, which may itself be waiting for a restart
// that waits for this frame.
#ifndef APP_PREVIEW_OUTPUT_H
#define APP_PREVIEW_OUTPUT_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

// The conversion buffer: room for four 3840 x 2160 pictures of 2 bytes per
// pixel.  Larger pictures are not previewed.
constexpr int kPreviewMaxWidth = 3840;
constexpr int kPreviewMaxHeight = 2160;
constexpr size_t kGlDataSize = 66355200;
static_assert(kGlDataSize == 4u * kPreviewMaxWidth * kPreviewMaxHeight * 2, "four packed 4:2:2 pictures");

extern std::recursive_mutex VideoIOCrit;
extern uint8_t* gldata;
// The picture variables, written under VideoIOCrit.
extern int w1, h1, ColorSpace1, sW1, sH1;
extern uint8_t *pY1, *pU1, *pV1;
extern int MacWasOutput;
extern int VideoCounter;
// The stereoscopic parallax, live while the parallax dialog edits it, and
// the 3D preview aid, on while that dialog is open.
extern std::atomic<int> video_3d_parallax;
extern std::atomic<int> video_parallax_preview;

// The model of the preview view: the texture ring over gldata.
class PreviewView {
 public:
  // Set-up: no picture yet.
  void Init();
  // One picture from the picture variables (caller holds VideoIOCrit).
  void ToFrame(uint32_t counter);
  // The packed picture of ring slot n.
  const uint8_t* Slot(int n) const { return gldata + static_cast<size_t>(n) * w1 * h1 * 2; }

  int OpenGLEnableUpdate = 0;
  int z_cnt = -1;
  int w_prev = 0;
  int h_prev = 0;
  int inited = 0;
  int textureDefinitions = 0;  // textures defined (all four at each size change)
  uint64_t textureUpdates = 0;  // single-texture uploads
  uint64_t pictures = 0;
};

// The view of the preview window (null before the window is wrapped).
PreviewView* PreviewViewOf();
void SetPreviewView(PreviewView* view);

// A picture the preview takes from the encoder.
struct PreviewPicture {
  uint8_t* y = nullptr;
  uint8_t* u = nullptr;
  uint8_t* v = nullptr;
  int width = 0;
  int height = 0;
  int colourFormat = 0;  // 0 4:2:0, else 4:2:2
};
// The codec's picture (source planes when showSource, else output), or
// false without a codec instance. These four read the codec's instances:
// the caller holds CodecPictureCrit until it is done with the planes.
bool EncoderPreviewPicture(bool showSource, PreviewPicture* picture);
// Sliced encoding: the slice count (0: one codec instance).
int EncoderPreviewSlices();
// The whole-picture buffer the slices are assembled into, with the encoded
// width, the picture height and the first slice's colour format; false
// while there is none.
bool EncoderPreviewSliceBuffer(PreviewPicture* picture);
// Slice index's source or output planes with its own size and colour
// format; false when that slice has no instance.
bool EncoderPreviewSlice(int index, bool showSource, PreviewPicture* picture);
// On the ring's opening thread, before any conversion thread runs: the
// slice buffer a sliced HD preview is assembled into.
void PrepareCapturePreview();

struct PreviewPacing {
  int previewCounter = 0;
  // The menu rebuild count at which real time last showed an unsliced
  // picture (-1: not since the start): real time waits for the next rebuild.
  int realTimeUsedAt = -1;
  int64_t previewFrameCount = -1;
  int logicalCpus = 1;
  double actualFps = 0;
};
PreviewPacing& PreviewPace();

void InitMacLibs();
void ResetPreview();  // tests: pacing, picture variables, view
void OSX_PREVIEW();
int MacOutputFrame(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, int colourFormat, int srcWidth,
                   int srcHeight);

#endif  // APP_PREVIEW_OUTPUT_H
