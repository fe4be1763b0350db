// The intra and predicted frame coders the compress loop dispatches to, and
// their decoding counterparts. The coders sequence the steps of a frame: for
// a predicted frame the motion search (sized by what its trial motion
// sections would cost), the motion section, the prediction and the
// residual; for an intra frame the residual alone. Refresh frames are
// predicted frames that start with a refresh record naming the run of
// macroblocks they refresh.
#ifndef CODEC_FRAME_CODERS_H
#define CODEC_FRAME_CODERS_H

#include <cstdint>

struct _CodecInstanceStruct;

// Chunk id and sizes of the refresh record: size word 0x8002 (0x8003 with
// pseudo vectors), then refreshEnd and refreshCount (16 bits each), then a
// zero word with pseudo vectors.
constexpr int kRefreshRecordChunk = 62;
constexpr int kRefreshRecordBytes = 6;
constexpr int kRefreshRecordPseudoBytes = 8;

// Codes an intra frame at out; mode, blockFlags, width and height are not
// read. Returns the bytes written (kCodecOverflow or more when it did not
// fit).
int Compress_IFrame(_CodecInstanceStruct* instance, int mode, uint8_t* out, uint8_t* y, uint8_t* u, uint8_t* v,
                    uint8_t* blockFlags, int width, int height, int budgetBytes);
// Codes a predicted (or, in refresh mode, refresh) frame against the given
// reference at out. Returns the bytes written, -1 when the residual asks
// for an intra frame, kCodecOverflow or more when it did not fit.
int Compress_PFrame(_CodecInstanceStruct* instance, uint8_t* out, uint8_t* refY, uint8_t* refU, uint8_t* refV,
                    int budgetBytes);

// Writes the refresh record at out; returns 6 or 8.
int Write_Recycle_Data(_CodecInstanceStruct* instance, uint8_t* out);
// Reads a refresh record (nothing at or past end is read): sets
// pseudoVectorMode, refreshPos and refreshCount and marks the refreshed
// macroblocks in blockMap. Returns 6 or 8, or 0 for a record that is not
// valid: a wrong tag, a position outside the map, or a run longer than
// the map entries before its end.
int Read_Recycle_Data(_CodecInstanceStruct* instance, const uint8_t* data, const uint8_t* end);
// After a decoded refresh frame: the refreshed run becomes 0, or the whole
// map 3 again when the sweep wrapped (refreshPos 0).
void Complete_Recycle_Map(_CodecInstanceStruct* instance);

// Decoders: read the frame's chunks at data (nothing at or past end) into
// the reconstruction planes. Return the bytes read, 0 for a malformed
// frame.
int Decompress_IFrame(_CodecInstanceStruct* instance, int mode, const uint8_t* data, const uint8_t* end,
                      uint8_t* reconY, uint8_t* reconU, uint8_t* reconV);
int Decompress_PFrame(_CodecInstanceStruct* instance, const uint8_t* data, const uint8_t* end, uint8_t* refY,
                      uint8_t* refU, uint8_t* refV, uint8_t* reconY, uint8_t* reconU, uint8_t* reconV);

// Hooks for running coder halves on a second thread: the coders run on one
// thread, so each does nothing and returns 0.
int HT_StartThread();
int HT_WaitComplete();
int HT_StartThread2();
int HT_WaitComplete2();

#endif  // CODEC_FRAME_CODERS_H
