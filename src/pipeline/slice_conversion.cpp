#include "pipeline/slice_conversion.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "image/converters.h"
#include "image/deinterlace.h"
#include "image/fisheye_map.h"
#include "image/opencl_transform.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/pipeline_settings.h"

std::atomic<int> mac_hw_W{0}, mac_hw_H{0};
int isBlackMagicCapture = 0;
std::atomic<int> EncoderSwapFields{0};
int video_standard = 0;
std::atomic<int> codecEnableDeinterlace{0};
std::atomic<int> video_resolution{3};

void (*SliceConvertRoutine)(int slice) = SliceColorConvert;
ShellCallback<void()> CapturePreviewHook{"pipeline: the preview of a captured frame"};
void (*DVDecodeFrameHook)(unsigned char* frame, int bytes, unsigned char* y, unsigned char* u,
                          unsigned char* v) = nullptr;

namespace {

// ---------------------------------------------------------------------------
// The de-interlacer: the image library's min/max de-interlacer, with one
// work record per plane size (luma and chroma alternate frame by frame).
// Only the unsliced conversion calls it, one frame at a time (the
// conversion lock), so the records need no lock of their own.
// ---------------------------------------------------------------------------
constexpr int kDeinterlaceThreshold = 10;

struct MinmaxWork {
  QvdilWorkData data{};
  int width = 0;
  int height = 0;
};
MinmaxWork g_minmax[2];
int g_minmaxNext = 0;

QvdilWorkData* MinmaxWorkFor(int width, int height) {
  for (MinmaxWork& work : g_minmax) {
    if (work.data.rawAllocation && work.width == width && work.height == height) return &work.data;
  }
  MinmaxWork& work = g_minmax[g_minmaxNext];
  g_minmaxNext ^= 1;
  if (work.data.rawAllocation) dil_deinit_minmax(&work.data);
  work.width = work.height = 0;
  if (!dil_init_minmax(&work.data, width, height)) return nullptr;
  work.width = width;
  work.height = height;
  return &work.data;
}

// De-interlaces the converted plane (which the kernel repairs in place as
// well) into the ring slot; without its work record the plane is copied.
void MinmaxDeinterlacer(unsigned char* destination, const unsigned char* source, int width, int height) {
  QvdilWorkData* work = MinmaxWorkFor(width, height);
  if (!work) {
    if (destination != source) memcpy(destination, source, static_cast<size_t>(width) * height);
    return;
  }
  work->currentPlane = const_cast<unsigned char*>(source);
  dil_minmax(destination, width, height, kDeinterlaceThreshold, work);
}

// ---------------------------------------------------------------------------
// The fisheye map: the processor method and the device method.
// ---------------------------------------------------------------------------

// The processor path: the image library's map and its sliced remap
// (through its dispatch pointer, read at each call).
void FisheyeRemapSliced(const unsigned char* srcY, const unsigned char* srcU, const unsigned char* srcV,
                        unsigned char* dstY, unsigned char* dstU, unsigned char* dstV, int firstLine, int lines,
                        int width, int height, int outWidth, int views) {
  YUV420_FY_2_EQUI_SLICED(srcY, srcU, srcV, dstY, dstU, dstV, firstLine, lines, width, height, outWidth, views);
}

// The device method is the image library's OpenCL transform. It falls back
// to the processor map by itself whenever OpenCL is not usable, so that map
// is prepared too.
void OpenFisheyeDevice() {
  FisheyeInitMap(BaseWidth, VideoResH);
  InitOpenCL();
}
void CloseFisheyeDevice() { ClearOpenCL(); }
void UploadToFisheyeDevice(const unsigned char* source, int width, int height, int pitch) {
  OclUYYVDeFish(source, width, height, pitch);
}
void ReadFromFisheyeDevice(unsigned char* y, unsigned char* u, unsigned char* v, int firstLine, int lines) {
  OclReadDeFish(y, u, v, firstLine, lines);
}
void FlushFisheyeDevice() { OclCleanDeFish(); }

}  // namespace

void (*DeinterlacePlane)(unsigned char*, const unsigned char*, int, int) = MinmaxDeinterlacer;
void (*FisheyeInitMap)(int, int) = Init_FY_2_EQUI;
void (*FisheyeRemapSlice)(const unsigned char*, const unsigned char*, const unsigned char*, unsigned char*,
                          unsigned char*, unsigned char*, int, int, int, int, int, int) = FisheyeRemapSliced;
void (*FisheyeDeviceOpen)() = OpenFisheyeDevice;
void (*FisheyeDeviceClose)() = CloseFisheyeDevice;
void (*FisheyeDeviceUpload)(const unsigned char*, int, int, int) = UploadToFisheyeDevice;
void (*FisheyeDeviceRead)(unsigned char*, unsigned char*, unsigned char*, int, int) = ReadFromFisheyeDevice;
void (*FisheyeDeviceFlush)() = FlushFisheyeDevice;

namespace {

// ---------------------------------------------------------------------------
// Bounded reading of the captured buffer.
// ---------------------------------------------------------------------------

// One repeat of a black line of each packed format, from the line start.
int BlackPattern(int format, unsigned char pattern[16]) {
  switch (format) {
    case 1:
      pattern[0] = 0x80, pattern[1] = 0x10;
      return 2;
    case 4:
      pattern[0] = 0x10, pattern[1] = 0x80;
      return 2;
    case 5: {
      // Cb Y Cr Y | Cb Y Cr Y | Cb Y Cr Y in four little-endian words of
      // three 10-bit fields: black is Y 64, chroma 512.
      const uint32_t c = 512, y = 64;
      const uint32_t words[4] = {c | y << 10 | c << 20, y | c << 10 | y << 20, c | y << 10 | c << 20,
                                 y | c << 10 | y << 20};
      for (int w = 0; w < 4; ++w) {
        for (int b = 0; b < 4; ++b) pattern[4 * w + b] = static_cast<unsigned char>(words[w] >> (8 * b));
      }
      return 16;
    }
    default:
      pattern[0] = 0;
      return 1;
  }
}

// `need` bytes from buffer + start, readable: the buffer itself when it
// holds them, else this thread's copy of what it holds with the missing
// bytes black (a picture whose lines go past the captured buffer).
const unsigned char* BoundedSource(const unsigned char* buffer, int size, size_t start, size_t need, int format,
                                   int pitch) {
  if (size >= 0 && start + need <= static_cast<size_t>(size)) return buffer + start;
  thread_local std::vector<unsigned char> scratch;
  scratch.resize(need);
  size_t have = 0;
  if (size > 0 && start < static_cast<size_t>(size)) {
    have = static_cast<size_t>(size) - start;
    memcpy(scratch.data(), buffer + start, have);
  }
  unsigned char pattern[16];
  const int length = BlackPattern(format, pattern);
  const size_t linePitch = pitch > 0 ? static_cast<size_t>(pitch) : need + start;
  for (size_t k = have; k < need; ++k) scratch[k] = pattern[((start + k) % linePitch) % length];
  return scratch.data();
}

// Bytes a converter reads for `lines` lines of `format` from a line pitch.
size_t ReadSpan(int format, int width, int lines, int pitch) {
  if (lines <= 0) return 0;
  return static_cast<size_t>(lines - 1) * pitch + CaptureLineReadBytes(format, width);
}

using Unpack = UnpackFrameFn*;

// Calls a converter on a bounded source.
void ConvertBounded(Unpack convert, int format, size_t start, int sourceLines, unsigned char* y, unsigned char* u,
                    unsigned char* v, int sw, int sh, int dw, int dh, int pitch) {
  const unsigned char* source =
      BoundedSource(CnvSrcBuffer, CnvSrcBufferSize, start, ReadSpan(format, sw, sourceLines, pitch), format, pitch);
  convert(const_cast<unsigned char*>(source), y, u, v, sw, sh, dw, dh, pitch);
}

// Turns YUY2 lines into UYVY in place, never past the captured buffer.
void SwapToUYVY(size_t start, size_t bytes) {
  const size_t size = CnvSrcBufferSize > 0 ? static_cast<size_t>(CnvSrcBufferSize) : 0;
  if (start >= size) return;
  if (start + bytes > size) bytes = size - start;
  YUY2ToUYVY(CnvSrcBuffer + start, CnvSrcBuffer + start, static_cast<int>(bytes));
}

unsigned char* AlignUp16(unsigned char* p) {
  return reinterpret_cast<unsigned char*>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t{15});
}

// ---------------------------------------------------------------------------
// De-interlacer work planes (unsliced mode): the conversion writes here and
// the de-interlacer writes the slot. Owned by the conversion thread of the
// unsliced ring; released by the ring's closing after that thread ended.
// ---------------------------------------------------------------------------
struct DeinterlaceWork {
  unsigned char* raw = nullptr;
  unsigned char* y = nullptr;
  unsigned char* u = nullptr;
  unsigned char* v = nullptr;
  int width = 0;
  int height = 0;
  int chroma = 0;
} qvdil_work;

bool PrepareDeinterlaceWork(int width, int height, int lumaBytes, int chromaBytes) {
  if (qvdil_work.raw && qvdil_work.width == width && qvdil_work.height == height &&
      qvdil_work.chroma == chromaBytes) {
    return true;
  }
  PipelineFree(qvdil_work.raw);
  qvdil_work = DeinterlaceWork{};
  const size_t bytes = static_cast<size_t>(lumaBytes) + 2 * static_cast<size_t>(chromaBytes) + 64;
  qvdil_work.raw = static_cast<unsigned char*>(PipelineAllocHook(bytes));
  if (qvdil_work.raw == nullptr) return false;
  qvdil_work.y = AlignUp16(qvdil_work.raw);
  qvdil_work.u = AlignUp16(qvdil_work.y + lumaBytes);
  qvdil_work.v = AlignUp16(qvdil_work.u + chromaBytes);
  qvdil_work.width = width;
  qvdil_work.height = height;
  qvdil_work.chroma = chromaBytes;
  return true;
}

// ---------------------------------------------------------------------------
// Fisheye work shared by the slices of a frame, under vstack.
// ---------------------------------------------------------------------------
int g_deviceFrameSlices = 0;
int g_processorFrameSlices = 0;
uint32_t gpu_start = 0;
unsigned char* g_fisheyeY = nullptr;
unsigned char* g_fisheyeU = nullptr;
unsigned char* g_fisheyeV = nullptr;
constexpr size_t kFisheyeLumaBytes = 17u << 20;
constexpr size_t kFisheyeChromaBytes = kFisheyeLumaBytes / 2;
// The one frame size the processor map handles.
constexpr int kFisheyeWidth = 1920;
constexpr int kFisheyeHeight = 1080;
// Whether a geometry the processor map cannot take was logged since the
// ring opened (the slices of every frame would repeat it).
std::atomic<bool> g_fisheyeGeometryLogged{false};

unsigned char* PageAligned(size_t bytes) {
  void* p = nullptr;
  return posix_memalign(&p, 4096, bytes) == 0 ? static_cast<unsigned char*>(p) : nullptr;
}

void ConvertSliced(int i, int w, int h, int p, int format) {
  const int N = Enable2Slice;
  _CodecInstanceStruct* instance = pSliceCI[i].load();
  if (instance == nullptr) {
    PrintLogEcho("SliceColorConvert: pSliceCI[id]=0, id=%d\n", i);
    return;
  }
  if (CnvDstBuffer == nullptr) {
    PrintLogEcho("SliceColorConvert: CnvDstBuffer=0, id=%d\n", i);
    return;
  }
  auto** table = reinterpret_cast<unsigned char**>(CnvDstBuffer);
  const int lumaBytes = CodecYPixels(instance);
  const int chromaBytes = CodecUPixels(instance);
  // The chroma the planes were sized for: the stored colour format (and
  // the word the menus reload from it) may already hold the next restart's.
  const bool planar422 = instance->colorFormat == 1;
  if (table[i] == nullptr) {
    const size_t bytes = static_cast<size_t>(lumaBytes) + 2 * static_cast<size_t>(chromaBytes) + 128;
    auto* raw = static_cast<unsigned char*>(PipelineAllocHook(bytes));
    if (raw == nullptr) {
      PipelineFatal(
          "Main encoding, Error allocating memory buffers/Slice Convertor %d MB %d B [%d of %d].\nPlease restart the "
          "application.",
          static_cast<int>(bytes >> 20), static_cast<int>(bytes), VBUFFER_INDEX.load(), MAX_VBUFFERS);
    }
    table[N + i] = raw;
    table[i] = AlignUp16(raw);
    memset(table[i], 0, lumaBytes);
    memset(table[i] + lumaBytes, 128, 2 * static_cast<size_t>(chromaBytes));
  }
  unsigned char* Y = table[i];
  unsigned char* U = Y + lumaBytes;
  unsigned char* V = U + chromaBytes;
  const int S0 = pSliceCI[0].load()->height;
  const int f = i * S0;
  // The last slice takes the rest of the frame, but never more lines than
  // its planes hold: a device frame may be a few lines taller than the
  // slices together.
  const int n = i == N - 1 ? std::min(h - f, instance->height) : instance->height;
  const int T = (N - 1) * S0 + pSliceCI[N - 1].load()->height;
  if (n <= 0) return;
  const int encodedWidth = EncodedWidth();
  const bool sameWidth = encodedWidth == w;
  if (w == instance->width && std::abs(T - h) < 9) {
    const size_t start = static_cast<size_t>(VANC_lines + f) * p;
    if (format == 5) {
      Unpack convert = sameWidth ? (planar422 ? CrYCbYToYUV422 : CrYCbYToYUV420)
                                 : (planar422 ? CrYCbYToYUV422S : CrYCbYToYUV420S);
      ConvertBounded(convert, format, start, n, Y, U, V, w, n, w, n, p);
    } else if (video_fisheye) {
      DeFishEyeSlice(i, CnvSrcBuffer, Y, U, V, p, f, n, S0);
    } else if (format == 4) {
      if (sameWidth) {
        ConvertBounded(planar422 ? YUY2ToYUV422 : YUY2ToYUV420, format, start, n, Y, U, V, w, n, w, n, p);
      } else {
        // YUY2 read one byte on is UYVY.
        ConvertBounded(planar422 ? C_UYVYToYUV422S : C_UYVYToYUV420S, format, start + 1, n, Y, U, V, w, n, w,
                       n, p);
      }
    } else {
      Unpack convert;
      if (!sameWidth) {
        convert = planar422 ? UYVYToYUV422S : UYVYToYUV420S;
      } else if (planar422) {
        convert = UYVYToYUV422;
      } else {
        convert = (h == 2160 || h == 720) ? UYVYToYUV420 : UYVYToYUV420_Quasi;
      }
      ConvertBounded(convert, format, start, n, Y, U, V, w, n, w, n, p);
    }
    return;
  }
  // Each slice scales its share of source lines.
  const int r = ((S0 * h / T) + 1) & ~1;
  const int lines = i == N - 1 ? h - r * i : r;
  if (lines <= 0) return;
  const size_t start = static_cast<size_t>(i) * p * r;
  if (format == 4) {
    SwapToUYVY(start, static_cast<size_t>(2) * w * lines);
  } else if (format != 1) {
    return;
  }
  ConvertBounded(planar422 ? UYVYToYUV422S : UYVYToYUV420S, 1, start, lines, Y, U, V, w, lines,
                 instance->width, instance->height, p);
}

void CopyPlanesBounded(const unsigned char* source, int size, unsigned char* Y, unsigned char* U, unsigned char* V,
                       int lumaBytes, int chromaBytes) {
  unsigned char* planes[3] = {Y, U, V};
  const int counts[3] = {lumaBytes, chromaBytes, chromaBytes};
  const unsigned char black[3] = {0, 128, 128};
  int offset = 0;
  for (int k = 0; k < 3; ++k) {
    const int have = size > offset ? std::min(size - offset, counts[k]) : 0;
    if (have > 0) memcpy(planes[k], source + offset, have);
    if (have < counts[k]) memset(planes[k] + have, black[k], counts[k] - have);
    offset += counts[k];
  }
}

void ConvertUnsliced(int w, int h, int p, int format) {
  _CodecInstanceStruct* instance = pCI;
  unsigned char* slot = CnvDstBuffer;
  if (instance == nullptr || slot == nullptr) return;
  const int W = instance->width;
  const int H = instance->height;
  const int lumaBytes = CodecYPixels(instance);
  const int chromaBytes = CodecUPixels(instance);
  const bool planar422 = instance->colorFormat == 1;  // as in ConvertSliced
  unsigned char* Y = slot;
  unsigned char* U = Y + lumaBytes;
  unsigned char* V = U + chromaBytes;
  // Where the picture starts in the card's buffer (lines of 2 x w
  // bytes).
  int startLines = 0;
  const bool tenBitHD = format == 5 && h >= 720;
  if (isBlackMagicCapture) {
    if (tenBitHD) {
      startLines = EncoderSwapFields + VANC_lines;
    } else if (format == 1 || format == 5) {
      startLines = EncoderSwapFields + (video_standard != 2 ? 3 : 0);
    }
    if (h < 480) h *= 2;
  } else if (tenBitHD) {
    startLines = EncoderSwapFields + VANC_lines;
  }
  const size_t start = static_cast<size_t>(startLines) * 2 * w;
  const bool deinterlace = codecEnableDeinterlace != 0;
  if (deinterlace) {
    if (!PrepareDeinterlaceWork(W, H, lumaBytes, chromaBytes)) {
      PrintLogEcho("SliceColorConvert: no memory for the de-interlacer, frame not de-interlaced\n");
      return;
    }
    Y = qvdil_work.y;
    U = qvdil_work.u;
    V = qvdil_work.v;
  }
  if (useAVF == 0) {
    if (DVDecodeFrameHook) DVDecodeFrameHook(CnvSrcBuffer, CnvSrcBufferSize, Y, U, V);
  } else if (CnvSrcBuffer == nullptr) {
    return;
  } else if (W == w) {
    // The source is the device's h lines, the destination the codec plane's
    // H: the converters write H rows and read no more than both hold; the
    // rows a shorter frame does not reach are cleared.
    const int rows = std::min(H, h);
    switch (format) {
      case 1:
        ConvertBounded(planar422 ? UYVYToYUV422 : UYVYToYUV420, format, start, rows, Y, U, V, w, h, w, H, p);
        break;
      case 4:
        ConvertBounded(planar422 ? YUY2ToYUV422 : YUY2ToYUV420, format, 0, rows, Y, U, V, w, h, w, H, p);
        break;
      case 5:
        ConvertBounded(planar422 ? CrYCbYToYUV422 : CrYCbYToYUV420, format, start, rows, Y, U, V, w, h, w, H,
                       p);
        break;
      case 6:
      case 7:
        if (!planar422) {
          ConvertBounded(format == 6 ? BMP24ToYUV420 : BMP32ToYUV420, format, 0, std::max(H, h), Y, U, V, w, h, w,
                         H, p);
        }
        break;
      case 2:
        CopyPlanesBounded(CnvSrcBuffer, CnvSrcBufferSize, Y, U, V, lumaBytes, chromaBytes);
        break;
      case 3:
        if (CnvSrcBufferSize >= static_cast<int>(3 * sizeof(unsigned char*))) {
          unsigned char* planes[3];
          memcpy(planes, CnvSrcBuffer, sizeof planes);
          memcpy(Y, planes[0], lumaBytes);
          memcpy(U, planes[1], chromaBytes);
          memcpy(V, planes[2], chromaBytes);
        }
        break;
      default:
        PrintLogEcho("%s:%d, ERROR, unsupported video format color=%d, size=%dx%d\n", "SliceColorConvert", 981, format,
                     W, H);
        break;
    }
  } else {
    switch (format) {
      case 4:
        SwapToUYVY(0, static_cast<size_t>(2) * w * h);
        [[fallthrough]];
      case 1:
        ConvertBounded(planar422 ? UYVYToYUV422S : UYVYToYUV420S, 1, format == 1 ? start : 0, h, Y, U, V, w, h,
                       W, H, p);
        break;
      case 5:
        ConvertBounded(planar422 ? CrYCbYToYUV422S : CrYCbYToYUV420S, format, start, h, Y, U, V, w, h, W, H, p);
        break;
      case 2: {
        const size_t luma = static_cast<size_t>(w) * h;
        const unsigned char* source = BoundedSource(CnvSrcBuffer, CnvSrcBufferSize, 0, luma + luma / 2, 0, 0);
        YUV420ToYUV420H(source, source + luma, source + luma + luma / 4, Y, U, V, w, h, W, H, w);
        break;
      }
      default:
        PrintLogEcho("%s:%d, ERROR, unsupported video format color=%d, size=%dx%d\n", "SliceColorConvert", 981, format,
                     W, H);
        break;
    }
  }
  if (deinterlace) {
    const int chromaHeight = planar422 ? H : H / 2;
    DeinterlacePlane(slot, qvdil_work.y, W, H);
    DeinterlacePlane(slot + lumaBytes, qvdil_work.u, W / 2, chromaHeight);
    DeinterlacePlane(slot + lumaBytes + chromaBytes, qvdil_work.v, W / 2, chromaHeight);
  }
}


// One 4:2:0 copy per view of a 3D capture (the two views follow each other
// in the captured buffer).
constexpr size_t kViewLumaBytes = kFisheyeLumaBytes / 2;
constexpr size_t kViewChromaBytes = kViewLumaBytes / 2;
unsigned char* g_viewY[2] = {nullptr, nullptr};
unsigned char* g_viewU[2] = {nullptr, nullptr};
unsigned char* g_viewV[2] = {nullptr, nullptr};

bool AllocateFisheyePlanes(bool views) {
  if (g_fisheyeY == nullptr) {
    g_fisheyeY = PageAligned(kFisheyeLumaBytes);
    g_fisheyeU = PageAligned(kFisheyeChromaBytes);
    g_fisheyeV = PageAligned(kFisheyeChromaBytes);
  }
  if (views && g_viewY[0] == nullptr) {
    for (int k = 0; k < 2; ++k) {
      g_viewY[k] = PageAligned(kViewLumaBytes);
      g_viewU[k] = PageAligned(kViewChromaBytes);
      g_viewV[k] = PageAligned(kViewChromaBytes);
    }
  }
  bool ready = g_fisheyeY && g_fisheyeU && g_fisheyeV;
  if (views) {
    for (int k = 0; k < 2; ++k) ready = ready && g_viewY[k] && g_viewU[k] && g_viewV[k];
  }
  return ready;
}

// The 3D processor map: slices of the upper half remap the left view, the
// others the right one, each twice its lines into the work planes, of
// which every second line goes into the slot (a top-bottom picture).
void DeFishEye3DSlice(int i, unsigned char* Y, unsigned char* U, unsigned char* V, int p, int f, int n, int S0) {
  const int format = VideoMediaFormat;
  const int W = VideoResW;
  const int H = VideoResH;
  bool ready;
  {
    CriticalSectionLock lock(&vstack);
    ready = AllocateFisheyePlanes(true) && static_cast<size_t>(W) * H <= kViewLumaBytes;
    if (g_processorFrameSlices == 0 && ready) {
      UnpackFrameFn* convert = format == 4 ? YUY2ToYUV420 : UYVYToYUV420;
      const size_t viewBytes = static_cast<size_t>(2) * W * H;
      for (int k = 0; k < 2; ++k) {
        ConvertBounded(convert, format, k * viewBytes, H, g_viewY[k], g_viewU[k], g_viewV[k], W, H, W, H, p);
      }
    }
    if (++g_processorFrameSlices >= Enable2Slice) g_processorFrameSlices = 0;
  }
  const int outWidth = EncodedWidth();
  if (!ready || n <= 0 || static_cast<size_t>(2 * f + 2 * n) * outWidth > kFisheyeLumaBytes) return;
  const int half = Enable2Slice / 2;
  const int view = i < half ? 0 : 1;
  const int viewLine = view == 0 ? 2 * f : 2 * (f - half * S0);
  const size_t chromaWidth = static_cast<size_t>(outWidth) / 2;
  unsigned char* workY = g_fisheyeY + static_cast<size_t>(2 * f) * outWidth;
  unsigned char* workU = g_fisheyeU + static_cast<size_t>(f) * chromaWidth;
  unsigned char* workV = g_fisheyeV + static_cast<size_t>(f) * chromaWidth;
  FisheyeRemapSlice(g_viewY[view], g_viewU[view], g_viewV[view], workY, workU, workV, viewLine, 2 * n, W, H,
                    outWidth, 2);
  for (int k = 0; k < n; ++k) {
    memcpy(Y + static_cast<size_t>(k) * outWidth, workY + static_cast<size_t>(2 * k) * outWidth, outWidth);
  }
  for (int k = 0; k < n / 2; ++k) {
    memcpy(U + k * chromaWidth, workU + 2 * k * chromaWidth, chromaWidth);
    memcpy(V + k * chromaWidth, workV + 2 * k * chromaWidth, chromaWidth);
  }
}

}  // namespace

int CaptureLinePitch(int format, int width) {
  switch (format) {
    case 1:
    case 4:
      return 2 * width;
    case 5:
      return ((2 * width + 2) / 3) * 4;
    case 6:
      return 3 * width;
    case 7:
      return 4 * width;
    default:
      return width;
  }
}

int CaptureLineReadBytes(int format, int width) {
  if (format == 5) return (width + 5) / 6 * 16;
  return CaptureLinePitch(format, width);
}

void SliceColorConvert(int i) {
  const int format = VideoMediaFormat;
  const int w = useAVF == 1 ? mac_hw_W.load() : VideoResW.load();
  const int h = useAVF == 1 ? mac_hw_H.load() : VideoResH.load();
  int p = CaptureLinePitch(format, w);
  if ((useAVF == 0 || useAVF == 2) && video_resolution == 6 && w != 1280) p *= 2;
  if (useAVF != 0 && i == 0) {
    if (!(PipelineSettings.GetInt("preview_org") == 2 && CaptureVideoTime.load() >= 1.0)) CapturePreviewHook();
  }
  if (Enable2Slice > 0) {
    ConvertSliced(i, w, h, p, format);
  } else {
    ConvertUnsliced(w, h, p, format);
  }
}

void DeFishEyeSlice(int i, unsigned char* B, unsigned char* Y, unsigned char* U, unsigned char* V, int p, int f,
                    int n, int S0) {
  const int format = VideoMediaFormat;
  if (isOpenCL && !video_3D && video_fisheye == 1) {
    // The device converts and maps the whole frame once; each slice
    // then copies its rows.
    {
      CriticalSectionLock lock(&vstack);
      if (g_deviceFrameSlices == 0) {
        gpu_start = timeGetTime();
        const size_t need = static_cast<size_t>(2) * BaseWidth * VideoResH;
        const unsigned char* source =
            B == CnvSrcBuffer ? BoundedSource(B, CnvSrcBufferSize, 0, need, 1, 2 * BaseWidth) : B;
        FisheyeDeviceUpload(source, BaseWidth, VideoResH, 2 * BaseWidth);
      }
      if (++g_deviceFrameSlices >= Enable2Slice) {
        codecStatGPU.store(static_cast<int>((7 * (timeGetTime() - gpu_start) + codecStatGPU.load()) / 8));
        g_deviceFrameSlices = 0;
      }
    }
    if (format == 4) {
      PrintLogEcho("unsupported MEDIASUBTYPE_YUY2");
      return;
    }
    FisheyeDeviceRead(Y, U, V, f, n);
    return;
  }
  if (video_3D) {
    DeFishEye3DSlice(i, Y, U, V, p, f, n, S0);
    return;
  }
  // The processor map is made for a 1920x1080 capture encoded 1920 wide: it
  // writes 1920 luma and 960 chroma bytes per row whatever the slice holds.
  // Another geometry leaves the slice as it is, as the device does when it
  // refuses a frame.
  _CodecInstanceStruct* instance = pSliceCI[i].load();
  if (VideoResW != kFisheyeWidth || VideoResH != kFisheyeHeight || EncodedWidth() != kFisheyeWidth ||
      instance == nullptr || instance->width != kFisheyeWidth) {
    if (!g_fisheyeGeometryLogged.exchange(true)) {
      PrintLogEcho("360 map: a %dx%d capture encoded %d wide is not a 1920x1080 fisheye frame, not mapped",
                   VideoResW.load(), VideoResH.load(), EncodedWidth());
    }
    return;
  }
  // The first slice of a frame converts the whole capture to 4:2:0.
  {
    CriticalSectionLock lock(&vstack);
    if (g_processorFrameSlices == 0) {
      if (AllocateFisheyePlanes(false) && static_cast<size_t>(VideoResW) * VideoResH <= kFisheyeLumaBytes) {
        ConvertBounded(format == 4 ? YUY2ToYUV420 : UYVYToYUV420, format, 0, VideoResH, g_fisheyeY, g_fisheyeU,
                       g_fisheyeV, VideoResW, VideoResH, VideoResW, VideoResH, p);
      }
    }
    if (++g_processorFrameSlices >= Enable2Slice) g_processorFrameSlices = 0;
  }
  if (!isOpenCL && g_fisheyeY) {
    FisheyeRemapSlice(g_fisheyeY, g_fisheyeU, g_fisheyeV, Y, U, V, f, n, VideoResW, VideoResH, EncodedWidth(), 1);
  }
}

void PrepareFisheyeMap() {
  g_fisheyeGeometryLogged.store(false);
  if (isOpenCL) {
    FisheyeDeviceClose();
    FisheyeDeviceOpen();
  } else {
    FisheyeInitMap(BaseWidth, VideoResH);
  }
}

void ReleaseDeinterlaceWork() {
  PipelineFree(qvdil_work.raw);
  qvdil_work = DeinterlaceWork{};
  for (MinmaxWork& work : g_minmax) {
    if (work.data.rawAllocation) dil_deinit_minmax(&work.data);
    work = MinmaxWork{};
  }
}
