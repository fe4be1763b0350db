// The multi-pass re-encoder: an offline second pass over a compressed
// sequence. Every frame is kept in a temporary data file with a 36-byte
// record in a temporary index file; scenes (an I frame and the frames up
// to the next one) are decoded and coded again with other quantisers to
// bring the average bitrate to the target while raising the worst PSNR.
// It drives a compressor instance with multiPass above 1, so that frame
// type and quantiser come from the pass.
//
// The temporary files live in a folder of this process alone (the setting
// "MultiPassFolder"; by default kelvarine-multipass under $XDG_RUNTIME_DIR
// or the system's temporary folder), created with mode 0700.
#ifndef CODEC_MULTIPASS_REENCODER_H
#define CODEC_MULTIPASS_REENCODER_H

#include <cstdint>
#include <cstdio>
#include <vector>

struct _CodecInstanceStruct;

constexpr int kMPRecordBytes = 36;
constexpr int kMPPathBytes = 1024;
constexpr int kMPMaxQuant = 499;
extern const char kMPIndexFileName[];  // "MpCompressedIndex.tmp"
extern const char kMPDataFileName[];   // "MpCompressedData.tmp"
extern const char kMPLogFileName[];    // "zidivMP.txt"

// One frame of the pass (also the index file's record, little-endian).
struct MPFrameRecord {
  int32_t frameNumber = 0;
  int32_t frameType = 0;  // 1 I, 2 P, 4 skip, 5 R
  int32_t quant = 0;
  float psnr = 0;
  float psnrPerQuant = 0;  // psnr / (quant + 1)
  int32_t mvBytes = 0;
  int32_t residualBytes = 0;
  int32_t offset = 0;      // in the data file
  int32_t frameBytes = 0;  // the frame with its length field
};

void MPStoreRecord(uint8_t* bytes, const MPFrameRecord& record);
MPFrameRecord MPLoadRecord(const uint8_t* bytes);

struct MPState {
  int32_t phase = 0;  // 0 off, 1 first pass, 2 re-encode existing files, 3 first pass, files removed at close
  char folder[kMPPathBytes] = {};
  char indexPath[kMPPathBytes] = {};
  char dataPath[kMPPathBytes] = {};
  FILE* index = nullptr;
  FILE* data = nullptr;
  int32_t count = 0;
  std::vector<MPFrameRecord> records;
  _CodecInstanceStruct* instance = nullptr;
};

// Callbacks the host supplies.
extern int (*MP_CB_GetOriginal)(int frameNumber, _CodecInstanceStruct* instance);
extern void (*MP_DisplayFrame)(const uint8_t* y, const uint8_t* u, const uint8_t* v, int width, int height);
extern void (*MP_CB_GetTempFolderName)(char* folder);  // at most kMPPathBytes bytes
extern void (*MP_CB_RemoveTempFile)(const char* path);
extern void (*MP_CB_StoreFinalFrame)(const uint8_t* frame, int bytes);
extern int MP_Phase;

// The default folder callback: the "MultiPassFolder" setting, or its
// default.
void MP_GetTempFolderName(char* folder);
// The default removal callback: removes the file.
void MP_RemoveTempFile(const char* path);
// The log's file name (in the pass folder).
const char* GetLogFileName();

// Opens the pass; 1, or 0 (logged) when the folder cannot be made ours or
// the files cannot be opened. In phase 2 a truncated index is reported and
// its whole records kept.
int MP_Init(int phase, MPState* state, _CodecInstanceStruct* instance);
void MP_Close(MPState* state);
int MP_SetFrameInfo(_CodecInstanceStruct* instance, MPFrameRecord* record);
int MP_WriteTempFrame(MPState* state, MPFrameRecord* record);
int MP_ReadCompressed(int index, MPState* state, uint8_t* buffer, int capacity);
int MP_DecodeTo(int n, MPState* state);
int MP_ReEncode(int n, MPState* state);
int MP_Balance(MPState* state);
int MP_QualityUp(MPState* state);
int MP_QualityDown(MPState* state);
int MP_ImproveScene(int start, MPState* state, float limit);
int MP_ReEncodeByLog(MPState* state);
int MP_CheckForDropFrame(MPState* state, int n, float limit);
int MP_FindBadIFrame(MPState* state);
int MP_FindBadStillFrame(MPState* state);
int MP_FindWorstScene(MPState* state, float* psnr);
int MP_FindWorst(MPState* state, int q = 1, float limit = 0);
int MP_FindBest(MPState* state, int q = 1);
int MP_CountBitrate(const MPState* state);
float MP_GetAvrPSNR(const MPState* state);
void MP_PrintStat(const MPState* state);
void MP_WriteLog(MPState* state, const MPFrameRecord& record);
int MP_WriteOutput(FILE* file, MPState* state);
void MP_dprintframeStat(MPState* state);
// The number or fraction after key (blanks, '=' and blanks skipped); -1
// when the key is absent or no number follows.
int GetNumStr(const char* text, const char* key);
float GetFloatStr(const char* text, const char* key);

#endif  // CODEC_MULTIPASS_REENCODER_H
