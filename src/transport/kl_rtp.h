// The transport header that precedes every payload on the wire and in the
// record file, and the vocabulary of payload types.
//
// On the wire (little-endian): u16 sequence number, u8 stream id (low byte
// of STREAM_ID), u8 payload type, u32 time stamp in milliseconds.
#ifndef TRANSPORT_KL_RTP_H
#define TRANSPORT_KL_RTP_H

#include <cstdint>

struct KL_RTP {
  uint16_t sequence;
  uint8_t streamId;
  uint8_t type;
  uint32_t timeStamp;
};

constexpr int KL_RTP_SIZE = 8;

// Writes the 8 header bytes at out; returns 8.
int PutLE_KL_RTP(const KL_RTP* header, unsigned char* out);
// Reads the 8 header bytes at in; returns 8.
int GetLE_KL_RTP(KL_RTP* header, const unsigned char* in);

// Payload types.
enum PayloadType : int {
  PT_CAPTIONS = 33,         // line-21 closed captions
  PT_ANCILLARY = 34,        // VANC data
  PT_VIDEO_FIRST = 50,      // video slice types lie in 50..95 (IsPayloadVideo)
  PT_VIDEO_LAST = 95,
  PT_AUDIO_GSM = 160,
  PT_AUDIO_AAC = 161,
  PT_AUDIO_GSM_LOW = 162,
  PT_AUDIO_SPEEX = 163,
  PT_AUDIO_48K_OFFSET = 16,  // the four audio types at 48000 Hz: type + 16
  PT_ENCRYPTED_VIDEO = 236,  // on the wire only: true type 0x30..0x5F
  PT_ENCRYPTED_AUDIO = 237,  // true type 0xA0..0xBF
  PT_ENCRYPTED_OTHER = 238,  // any other true type below 0xEC
  PT_FEC_ERASURE = 249,
  PT_RESTART = 250,          // restart request to the decoder
  PT_RESEND_REQUEST = 251,   // from the decoder
  PT_METADATA = 253,         // stream metadata packet, or stuffing
  PT_FEC_XOR = 254,
};

// The video slice types: a frame of S slices (1, 2, 4, 8) sends slice i
// under base + colour * n + i (bases 50, 72, 64, 80; n = 1, 2, 4, 8). For
// a video type sets colour (1 = 4:2:2), slices (0 for the single-slice
// types 50 and 51) and index and returns 1; for any other type returns 0
// with all three 0.
int IsPayloadVideo(int type, int* colour, int* slices, int* index);

// The stream identity: the shell sets it at start-up from the network
// card's address; every opening of the network layer flips bit 0. Only the
// low byte is sent. Written by the shell's start-up and by Net_Layer_Init
// (restart thread, while nothing is stored); read under the packet ring's
// lock.
extern uint16_t STREAM_ID;

#endif  // TRANSPORT_KL_RTP_H
