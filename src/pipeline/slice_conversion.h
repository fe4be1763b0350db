// Slice colour conversion: each conversion slice thread turns its part of
// the captured picture (packed 4:2:2, 10-bit, planar or RGB) into the
// codec's planar 4:2:0 or 4:2:2 picture in the ring slot being filled,
// scaling it to the encoded size when needed, de-interlacing it (unsliced
// mode) or mapping a fisheye lens to an equirectangular picture.
//
// Capture picture formats (VideoMediaFormat):
//   1 packed 8-bit UYVY            2 x width bytes a line
//   2 planar 4:2:0 in one buffer   width
//   3 three plane pointers at the start of the buffer
//   4 packed 8-bit YUY2            2 x width
//   5 packed 10-bit CrYCbY         ((2 x width + 2) / 3) x 4 (six pixels in 16 bytes)
//   6 24-bit RGB bitmap            3 x width
//   7 32-bit RGB bitmap            4 x width
//
// Reading is bounded by the captured buffer (CnvSrcBufferSize): lines a
// converter would read beyond it come out black, and nothing past the
// buffer is read.
#ifndef PIPELINE_SLICE_CONVERSION_H
#define PIPELINE_SLICE_CONVERSION_H

#include <atomic>
#include <cstdint>

#include "base/shell_callbacks.h"

// Hand-off words: written by the capture callback before it wakes the
// slice threads, unchanged until every slice has reported back.
extern unsigned char* CnvSrcBuffer;
extern int CnvSrcBufferSize;
extern unsigned char* CnvDstBuffer;

// Capture configuration read by the conversion (written by capture set-up
// and encoder control while the ring is closed).
extern std::atomic<int> mac_hw_W, mac_hw_H; // AVFoundation capture size
extern int isBlackMagicCapture;
extern std::atomic<int> EncoderSwapFields;
extern int video_standard;
extern std::atomic<int> codecEnableDeinterlace;
extern std::atomic<int> video_resolution;  // resolution index of the settings (6: single field)

// Device time of the fisheye map, ms per frame (smoothed).
// (codecStatGPU lives with the codec set-up statistics.)

// Converts slice i of the frame described by the hand-off words.
void SliceColorConvert(int slice);
// The routine the conversion threads run for each frame; tests replace it.
extern void (*SliceConvertRoutine)(int slice);
// Fisheye conversion of one slice.
void DeFishEyeSlice(int slice, unsigned char* source, unsigned char* y, unsigned char* u, unsigned char* v,
                    int pitch, int firstLine, int lines, int sliceHeight);

// Bytes of one captured line of a format, and the bytes a converter reads
// from the last line it converts (10-bit lines are read in whole groups
// of six pixels).
int CaptureLinePitch(int format, int width);
int CaptureLineReadBytes(int format, int width);

// The preview of the capture, refreshed by slice 0 for AVFoundation and
// the card. It runs on a conversion thread while the capture callback
// waits, so it must not take critvidio (the restart holds it while it
// stops these threads) and must not allocate its buffers (the ring's
// opening prepares them through PrepareCapturePreviewHook). A call up into
// the shell, connected by the program's assembly.
extern ShellCallback<void()> CapturePreviewHook;
// DV frames of the sequence grabber, decoded into the slot (Y, U, V); null
// converts nothing.
extern void (*DVDecodeFrameHook)(unsigned char* frame, int bytes, unsigned char* y, unsigned char* u,
                                 unsigned char* v);

// ---------------------------------------------------------------------------
// The de-interlacer and the fisheye map, reached through these entries.
// The de-interlacer is the image library's min/max de-interlacer
// (threshold 10). The fisheye map's processor path is the image library's
// (Init_FY_2_EQUI, YUV420_FY_2_EQUI_SLICED); the device path's stand-ins
// convert the picture unmapped and say so once in the log.
// ---------------------------------------------------------------------------
// De-interlaces one plane of width x height bytes from source into
// destination.
extern void (*DeinterlacePlane)(unsigned char* destination, const unsigned char* source, int width,
                                int height);
// Builds the processor path's map for a capture size.
extern void (*FisheyeInitMap)(int width, int height);
// Remaps lines firstLine .. firstLine + lines - 1 of the equirectangular
// picture from a 4:2:0 fisheye picture (views 1, or 2 for 3D).
extern void (*FisheyeRemapSlice)(const unsigned char* srcY, const unsigned char* srcU,
                                 const unsigned char* srcV, unsigned char* dstY, unsigned char* dstU,
                                 unsigned char* dstV, int firstLine, int lines, int width, int height,
                                 int outWidth, int views);
// The device method: set up and release the device, upload one UYVY frame
// (converted and remapped on the device), copy rows of the result, wait
// for the device's queue.
extern void (*FisheyeDeviceOpen)();
extern void (*FisheyeDeviceClose)();
extern void (*FisheyeDeviceUpload)(const unsigned char* source, int width, int height, int pitch);
extern void (*FisheyeDeviceRead)(unsigned char* y, unsigned char* u, unsigned char* v, int firstLine,
                                 int lines);
extern void (*FisheyeDeviceFlush)();

// The ring's opening: prepares the fisheye map (device or processor).
void PrepareFisheyeMap();
// The ring's closing: releases the de-interlacer's work planes.
void ReleaseDeinterlaceWork();

#endif  // PIPELINE_SLICE_CONVERSION_H
