// Side data of the stream: vertical ancillary data (SMPTE 291 packets
// found in the ancillary lines of a 10-bit capture, payload type 34) and
// line-21 closed captions (byte pairs, payload type 33).
//
// The ancillary store is slot 0's ancillary slot of the capture ring: 4096
// words, one 10-bit value each. Everything here runs under vstack: the
// search and the packer inside the video encoding thread's hold, the
// callbacks and the caption flush take it themselves.
#ifndef PIPELINE_ANCILLARY_DATA_H
#define PIPELINE_ANCILLARY_DATA_H

#include <atomic>
#include <cstdint>

#include "pipeline/capture_ring.h"

constexpr int kPayloadCaptions = 33;
constexpr int kPayloadAncillary = 34;
constexpr int kCaptionBufferBytes = 2048;

// Captions (guarded by vstack).
extern unsigned char CC_BUFFER[kCaptionBufferBytes];
extern int CC_INDEX;
extern double CC_TIME;       // time of the first byte held, 0.0 when empty
extern double CC_LAST_TIME;  // time of the last byte

extern std::atomic<int> EnableLine21;  // captions are sent
extern std::atomic<int> isHDTV;        // HD input: only luma values carry ancillary data

// An ancillary store: words and their count, at most kAncillarySlotWords.
struct AncillaryStore {
  unsigned int* words;
  int* length;
};

// Searches the first lines x pitch bytes of a 10-bit packed picture (three
// values per little-endian word) and appends each valid packet to the store
// (null: search only). In HD only the luma values are read. A packet that
// runs past the searched area, or would not fit the store, is not kept;
// the first store overflow is logged. Returns the number of packets kept.
int FindVANCIn(const unsigned char* picture, int lines, int pitch, bool hd, AncillaryStore store);

// Packs count values three to a word into type-34 payloads of at most
// min(codecPacketSize, 1800) - 16 bytes and hands each to Process.
void SendVANCValues(const unsigned int* values, int count, unsigned int time);

// The ring's entries (caller holds vstack for FindVANC and EncodeVANC).
int FindVANC(unsigned char* picture, int lines, int pitch);
void EncodeVANC(uint32_t timeMs);  // timeMs: the frame's time, ms modulo 2^32
int GetNextByteVANC(unsigned char* words, int index, int which);
void DataVANCCallBack(double time, int* values, int count);

// Captions.
void DataClosedCaptionCallBack(double time, unsigned char* pair);
int ClosedCaptionCallBack(double time, IMediaSample* sample);
int EncodeLine21();
// The video encoding thread's per-frame caption flush (frame time in ms).
void FlushCaptionsIfDue(unsigned int frameTimeMs);

// A new run (the ring's opening): the store-overflow line may be logged
// again.
void ResetAncillaryData();

int ExtractVBI(unsigned char* data);
void* Non_cached_memcpy(void* destination, const void* source, int bytes);

#endif  // PIPELINE_ANCILLARY_DATA_H
