// The per-frame spine of the compressor: rate buffer, frame type,
// quantiser, the intra or predicted coder, the size and drop rules
// (re-coding the frame with another type or quantiser, or replacing it by a
// skip frame), reconstruction, reference rotation and the statistics that
// drive the next decision.
//
// The pipeline calls CodecCompress once per frame of an unsliced picture,
// or CodecCompressPrepare on every slice, then CodecMainLoop and
// CodecCompressCleanup on each slice's thread, then CodecMainPostfilter on
// every slice. Nothing here takes a lock: each instance belongs to one
// thread at a time.
#ifndef CODEC_COMPRESS_LOOP_H
#define CODEC_COMPRESS_LOOP_H

#include <cstdint>

#include "codec/codec_instance.h"

// A frame above this many bytes (length field and header included) is
// re-coded coarser or dropped.
constexpr int kMaxFrameBytes = 700000;
// maxIFrameDistance when no distance was set; refresh mode then sweeps the
// picture in kDefaultRefreshPeriod frames.
constexpr int kUnsetIFrameDistance = 100000000;
constexpr int kDefaultRefreshPeriod = 300;

// The frame coders the loop dispatches to. The codec installs its own; tests
// replace them to script sizes and overflow reports. Set before any frame is
// coded, read only while frames are coded.
struct CodecFrameCoders {
  // Codes an intra frame into out; returns its bytes (kCodecOverflow or
  // more when it did not fit).
  int (*compressIFrame)(_CodecInstanceStruct* instance, int mode, uint8_t* out, uint8_t* y, uint8_t* u, uint8_t* v,
                        uint8_t* blockFlags, int width, int height, int budgetBytes);
  // Codes a predicted (P or refresh) frame from reference 1; returns its
  // bytes, or a negative value when the residual asked for an intra frame.
  int (*compressPFrame)(_CodecInstanceStruct* instance, uint8_t* out, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                        int budgetBytes);
  // Rebuilds the coded frame into the given planes as a decoder would.
  int (*reconstruct)(_CodecInstanceStruct* instance, uint8_t* y, uint8_t* u, uint8_t* v, int mode);
};
extern CodecFrameCoders codecFrameCoders;

int CodecCompress(_CodecInstanceStruct* instance, int request);
int CodecCompressPrepare(_CodecInstanceStruct* instance, int request);
int CodecMainLoop(_CodecInstanceStruct* instance, uint8_t* out);
int CodecCompressCleanup(_CodecInstanceStruct* instance);
int CodecCompressDropFrame(_CodecInstanceStruct* instance);
int CodecPresetBuffer(_CodecInstanceStruct* instance);
int CodecMainCompressFrame(_CodecInstanceStruct* instance, uint8_t* out);
int CodecMainDecompressFrame(_CodecInstanceStruct* instance);
void CodecMainUpdateVbr(_CodecInstanceStruct* instance);
int CodecMainPostfilter(_CodecInstanceStruct* instance);
// The reference rotation after a coded (not skipped) frame: reference 2
// takes reference 1, reference 1 the reconstruction; after an I frame both
// references are the reconstruction. The decoding road rotates the same way.
void CodecRotateReferences(_CodecInstanceStruct* instance);
void CodecPrefilter();
void CodecPrintFrameStats();

#endif  // CODEC_COMPRESS_LOOP_H
