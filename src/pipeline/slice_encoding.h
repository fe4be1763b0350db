// Coding one frame on 2, 4 or 8 slices in parallel: before each sliced
// frame the slices' rate-control state is made to agree (one quantiser, an
// equal share of the budget), each slice thread codes its band of the
// picture, and if any slice skipped its frame every slice skips it, so the
// decoder always meets whole pictures.
//
// Threads: EncodeSlicedFrame runs on the video thread; the slice threads
// touch their own instance only between SliceReadyEvent and
// SliceEncodedEvent, and read Buffer4Slice only then.
#ifndef PIPELINE_SLICE_ENCODING_H
#define PIPELINE_SLICE_ENCODING_H

#include <atomic>

#include "codec/codec_instance.h"

// The slot's slice table (entry i: slice i's planes, Y then U then V) while
// a sliced frame is coded; null otherwise.
extern std::atomic<unsigned char**> Buffer4Slice;

// Makes the shared rate-control state of the n instances agree: the
// residual-coder words, the quantiser and the base quantiser to their
// largest value (at least 0), the counts, sums and histories to their
// rounded mean.
void AgreeSliceState(_CodecInstanceStruct* const* slices, int n);

// The slice thread's step for one ready signal (installed as
// EncodeSliceHook): links the slice to its neighbours once, then codes its
// band of Buffer4Slice, when set.
void EncodeSliceStep(int slice);

// Codes the frame in the slice table on the n slice instances (slice 0's
// budget and bitrate shared out); drops it on every slice when one
// skipped. Rotates the references. Returns 1 when the frame was coded, 0
// when it went out as skipped frames.
int EncodeSlicedFrame(unsigned char** table, int n);

// Codes a skipped frame on every slice instance (the pipeline's drop).
void DropSlicedFrame(int n);

#endif  // PIPELINE_SLICE_ENCODING_H
