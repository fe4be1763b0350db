#include "codec/multipass_reencoder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/little_endian.h"
#include "base/log.h"
#include "base/setting_defaults.h"
#include "codec/codec_instance.h"
#include "codec/compress_loop.h"
#include "codec/frame_decoder.h"
#include "codec/perceptual.h"
#include "codec/rate_control.h"
#include "codec/stream_format.h"

const char kMPIndexFileName[] = "MpCompressedIndex.tmp";
const char kMPDataFileName[] = "MpCompressedData.tmp";
const char kMPLogFileName[] = "zidivMP.txt";

// Null means not installed: without MP_CB_GetOriginal no frame can be coded, because LoadOriginal
// fails, while without MP_DisplayFrame the pictures are just not shown.
int (*MP_CB_GetOriginal)(int, _CodecInstanceStruct*) = nullptr;
void (*MP_DisplayFrame)(const uint8_t*, const uint8_t*, const uint8_t*, int, int) = nullptr;
// This hook and the next are called without a null check, so a replacement must be a real
// function.
void (*MP_CB_GetTempFolderName)(char*) = MP_GetTempFolderName;
void (*MP_CB_RemoveTempFile)(const char*) = MP_RemoveTempFile;
void (*MP_CB_StoreFinalFrame)(const uint8_t*, int) = nullptr;
int MP_Phase = 0;

namespace {

// The index starts with the frame count in four bytes, so record n begins at 4 + 36 * n; record 2,
// for example, is at byte 76.
constexpr int kCountBytes = 4;
constexpr float kIdentical = 100.0f;  // the PSNR of identical pictures
// Every search of the pass ends: it runs at most this many rounds per frame.
constexpr int kRoundsPerFrame = 64;

static_assert(kMPRecordBytes == 9 * 4, "the index record is nine 32-bit fields");

uint32_t FloatBits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

float BitsFloat(uint32_t u) {
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

std::string Join(const char* folder, const char* name) {
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name;
}

void CopyPath(char* destination, const std::string& path) {
  std::snprintf(destination, kMPPathBytes, "%s", path.c_str());
}

// The folder exists (made with 0700 when it did not), is a folder, belongs
// to this process's user and is closed to others.
bool OwnFolder(const char* folder) {
  if (folder[0] == '\0') {
    PrintLogEcho("Multi-pass: no folder for the temporary files\n");
    return false;
  }
  // Only the last part of the path is created, so the parent must exist. EEXIST is no error here
  // because the checks below decide whether the existing entry will do.
  if (mkdir(folder, 0700) != 0 && errno != EEXIST) {
    PrintLogEcho("Multi-pass: cannot create the folder \"%s\": %s\n", folder, std::strerror(errno));
    return false;
  }
  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
  // folder.
  if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    PrintLogEcho("Multi-pass: \"%s\" is not a folder\n", folder);
    return false;
  }
  if (st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
    PrintLogEcho("Multi-pass: the folder \"%s\" is not this user's alone\n", folder);
    return false;
  }
  return true;
}

int SceneStart(const MPState* s, int n) {
  int i = std::min(n, s->count - 1);
  while (i > 0 && s->records[static_cast<size_t>(i)].frameType != kFrameI) --i;
  return std::max(i, 0);
}

// Returns the index after the scene's last frame. The search starts behind start without looking
// at its type, so a start in mid-scene gives the rest of that scene.
int SceneEnd(const MPState* s, int start) {
  int i = start + 1;
  while (i < s->count && s->records[static_cast<size_t>(i)].frameType != kFrameI) ++i;
  return i;
}

// Bits per second, with 1024 to the kilobit, the unit MP_CountBitrate is compared in: a bitrate of
// 500 gives 512000.
int TargetBitrate(const MPState* s) { return s->instance->bitrate * 1024; }

bool WriteIndexRecord(MPState* s, int n) {
  uint8_t bytes[kMPRecordBytes];
  MPStoreRecord(bytes, s->records[static_cast<size_t>(n)]);
  return std::fseek(s->index, kCountBytes + static_cast<long>(kMPRecordBytes) * n, SEEK_SET) == 0 &&
         std::fwrite(bytes, 1, kMPRecordBytes, s->index) == kMPRecordBytes;
}

bool WriteCount(MPState* s) {
  uint8_t bytes[kCountBytes];
  PutLE_INT(bytes, s->count);
  return std::fseek(s->index, 0, SEEK_SET) == 0 && std::fwrite(bytes, 1, kCountBytes, s->index) == kCountBytes;
}

bool LoadOriginal(MPState* s, int n) {
  if (MP_CB_GetOriginal == nullptr) return false;
  return MP_CB_GetOriginal(n, s->instance) != 0;
}

void Show(_CodecInstanceStruct* inst) {
  if (MP_DisplayFrame != nullptr) MP_DisplayFrame(inst->refY, inst->refU, inst->refV, inst->width, inst->height);
}

// Codes frame n of the pass with the given type and quantiser and stores it.
bool CodeFrame(MPState* s, int n, int type, int quant) {
  // The instance's reference pictures must already show the frame before n. Callers get there
  // through MP_DecodeTo or by coding the frames in order.
  _CodecInstanceStruct* inst = s->instance;
  if (!LoadOriginal(s, n)) {
    PrintLogEcho("Multi-pass: no source picture for frame %d\n", n);
    return false;
  }
  inst->quant = std::clamp(quant, 0, kMPMaxQuant);
  inst->frameType = type;
  // MP_SetFrameInfo takes the frame number as frameCount - 1, so the record lands on n only if the
  // count stands at n + 1 after CodecCompress.
  inst->frameCount = n;
  CodecCompress(inst, -1);
  MPFrameRecord record;
  MP_SetFrameInfo(inst, &record);
  return MP_WriteTempFrame(s, &record) != 0;
}

}  // namespace

// Writes the fields at fixed little-endian offsets, with floats as their raw bits, so the file
// does not depend on the struct's layout. MPLoadRecord must mirror any change here, and the size
// check on kMPRecordBytes must still hold.
void MPStoreRecord(uint8_t* b, const MPFrameRecord& r) {
  PutLE_INT(b + 0, r.frameNumber);
  PutLE_INT(b + 4, r.frameType);
  PutLE_INT(b + 8, r.quant);
  PutLE_INT(b + 12, static_cast<int32_t>(FloatBits(r.psnr)));
  PutLE_INT(b + 16, static_cast<int32_t>(FloatBits(r.psnrPerQuant)));
  PutLE_INT(b + 20, r.mvBytes);
  PutLE_INT(b + 24, r.residualBytes);
  PutLE_INT(b + 28, r.offset);
  PutLE_INT(b + 32, r.frameBytes);
}

MPFrameRecord MPLoadRecord(const uint8_t* b) {
  MPFrameRecord r;
  r.frameNumber = GetLE_INT(b + 0);
  r.frameType = GetLE_INT(b + 4);
  r.quant = GetLE_INT(b + 8);
  r.psnr = BitsFloat(static_cast<uint32_t>(GetLE_INT(b + 12)));
  r.psnrPerQuant = BitsFloat(static_cast<uint32_t>(GetLE_INT(b + 16)));
  r.mvBytes = GetLE_INT(b + 20);
  r.residualBytes = GetLE_INT(b + 24);
  r.offset = GetLE_INT(b + 28);
  r.frameBytes = GetLE_INT(b + 32);
  return r;
}

// The configured folder wins, then XDG_RUNTIME_DIR, then TMPDIR, then /tmp; environment values
// that are not absolute paths are passed over. The caller's buffer must hold kMPPathBytes.
void MP_GetTempFolderName(char* folder) {
  char configured[512];
  CodecSettings.GetStr("MultiPassFolder", configured);
  if (configured[0] != '\0') {
    std::snprintf(folder, kMPPathBytes, "%s", configured);
    return;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    std::snprintf(folder, kMPPathBytes, "%s/kelvarine-multipass", runtime);
    return;
  }
  const char* temp = std::getenv("TMPDIR");
  // The user id keeps users who share a temporary folder apart; with one common name, OwnFolder
  // would refuse the folder to everyone but its first owner.
  std::snprintf(folder, kMPPathBytes, "%s/kelvarine-multipass-%u", temp != nullptr && temp[0] == '/' ? temp : "/tmp",
                static_cast<unsigned>(geteuid()));
}

// A file that is already gone is not reported, so removing twice does no harm.
void MP_RemoveTempFile(const char* path) {
  if (std::remove(path) != 0 && errno != ENOENT) {
    PrintLogEcho("Multi-pass: cannot remove \"%s\": %s\n", path, std::strerror(errno));
  }
}

const char* GetLogFileName() { return kMPLogFileName; }

// Phases 1 and 3 start with empty files, while phase 2 goes on with those an earlier pass left
// behind. Phase 0 opens nothing and succeeds. The state is overwritten at once, so one that still
// has open files must go through MP_Close first.
int MP_Init(int phase, MPState* s, _CodecInstanceStruct* instance) {
  *s = MPState{};
  s->phase = phase;
  s->instance = instance;
  MP_Phase = phase;
  if (phase == 0) return 1;
  MP_CB_GetTempFolderName(s->folder);
  // The name may come from a replaced hook, so the end of the string is set here whatever the hook
  // wrote.
  s->folder[kMPPathBytes - 1] = '\0';
  if (!OwnFolder(s->folder)) return 0;
  CopyPath(s->indexPath, Join(s->folder, kMPIndexFileName));
  CopyPath(s->dataPath, Join(s->folder, kMPDataFileName));
  if (phase == 1 || phase == 3) {
    for (const char* path : {s->indexPath, s->dataPath}) {
      FILE* f = std::fopen(path, "wb");
      if (f == nullptr) {
        PrintLogEcho("Multi-pass: cannot create \"%s\": %s\n", path, std::strerror(errno));
        return 0;
      }
      std::fclose(f);
    }
  }
  // Mode "r+b" allows reading and rewriting but creates nothing, so phase 2 fails here when the
  // earlier files do not exist.
  s->index = std::fopen(s->indexPath, "r+b");
  s->data = std::fopen(s->dataPath, "r+b");
  if (s->index == nullptr || s->data == nullptr) {
    PrintLogEcho("Multi-pass: cannot open the temporary files in \"%s\"\n", s->folder);
    MP_Close(s);
    return 0;
  }
  if (phase != 2) {
    WriteCount(s);
    return 1;
  }
  // A missing or negative count is logged and leaves the state open with no frames; the result is
  // still 1, so callers should look at count.
  uint8_t countBytes[kCountBytes];
  if (std::fread(countBytes, 1, kCountBytes, s->index) != kCountBytes) {
    PrintLogEcho("Multi-pass: the index \"%s\" has no frame count\n", s->indexPath);
    return 1;
  }
  const int32_t announced = GetLE_INT(countBytes);
  if (announced < 0) {
    PrintLogEcho("Multi-pass: the index announces %d frames\n", announced);
    return 1;
  }
  uint8_t bytes[kMPRecordBytes];
  // Loading stops at the first record that is not whole. An index that announces 5 but holds three
  // records and 10 stray bytes gives a count of 3.
  while (s->count < announced && std::fread(bytes, 1, kMPRecordBytes, s->index) == kMPRecordBytes) {
    s->records.push_back(MPLoadRecord(bytes));
    ++s->count;
  }
  if (s->count < announced) {
    PrintLogEcho("Multi-pass: the index announces %d frames but holds %d whole records; the rest is ignored\n",
                 announced, s->count);
  }
  return 1;
}

void MP_Close(MPState* s) {
  if (s->index != nullptr) std::fclose(s->index);
  if (s->data != nullptr) std::fclose(s->data);
  // Cleared handles keep a second call from closing the files again and make MP_WriteTempFrame and
  // MP_ReadCompressed return 0.
  s->index = s->data = nullptr;
  // Only phase 3 removes its files; after phase 1 they must stay for phase 2 to read.
  if (s->phase == 3) {
    MP_CB_RemoveTempFile(s->indexPath);
    MP_CB_RemoveTempFile(s->dataPath);
  }
  s->records.clear();
  s->records.shrink_to_fit();
}

// Must run while the instance still holds both the source and the coded picture of the frame,
// since the PSNR compares them. The offset is left for MP_WriteTempFrame to fill in.
int MP_SetFrameInfo(_CodecInstanceStruct* inst, MPFrameRecord* r) {
  r->frameNumber = static_cast<int32_t>(inst->frameCount) - 1;
  r->frameType = inst->frameType;
  r->quant = inst->quant;
  r->psnr = C_PSNRYUV(inst->srcY, inst->refY, inst->srcU, inst->refU, inst->srcV, inst->refV, inst->width,
                      inst->height, inst->colorFormat);
  // The added 1 keeps quantiser 0 from dividing by zero: 40 dB at quantiser 9 gives 4.0.
  r->psnrPerQuant = r->psnr / static_cast<float>(inst->quant + 1);
  r->mvBytes = inst->mvBytes;
  r->residualBytes = inst->residualBytes;
  r->frameBytes = inst->lastFrameBytes;
  return inst->quant + 1;
}

// Stores the bytes now in the instance's outBuffer, so it must be called before another frame is
// coded. It fills in r->offset and returns 0 on failure.
int MP_WriteTempFrame(MPState* s, MPFrameRecord* r) {
  const int n = r->frameNumber;
  if (n < 0 || s->data == nullptr || s->index == nullptr) return 0;
  const bool known = n < s->count;
  // Old bytes are overwritten only in phase 2 and only if the new frame fits; otherwise it goes to
  // the end and the old bytes stay unused. The room shrinks with the record: after 5000 bytes are
  // replaced by 3000, a frame of 4000 is appended.
  const bool inPlace = s->phase == 2 && known && r->frameBytes <= s->records[static_cast<size_t>(n)].frameBytes;
  if (inPlace) {
    r->offset = s->records[static_cast<size_t>(n)].offset;
    if (std::fseek(s->data, r->offset, SEEK_SET) != 0) return 0;
  } else {
    if (std::fseek(s->data, 0, SEEK_END) != 0) return 0;
    r->offset = static_cast<int32_t>(std::ftell(s->data));
  }
  if (std::fwrite(s->instance->outBuffer, 1, static_cast<size_t>(r->frameBytes), s->data) !=
      static_cast<size_t>(r->frameBytes)) {
    PrintLogEcho("Multi-pass: cannot write frame %d to \"%s\"\n", n, s->dataPath);
    return 0;
  }
  if (n >= s->count) {
    // If n lies beyond the next free place, the frames between get default records, so the
    // vector's size and count stay equal.
    s->records.resize(static_cast<size_t>(n) + 1);
    s->count = n + 1;
    WriteCount(s);
  }
  s->records[static_cast<size_t>(n)] = *r;
  // The data are flushed before the record that points at them is written.
  std::fflush(s->data);
  const bool ok = WriteIndexRecord(s, n);
  std::fflush(s->index);
  return ok ? 1 : 0;
}

// Returns the frame's size, or 0 if it is unknown, empty, larger than capacity or cut short. The
// seek is also what lets the same stream switch from writing to reading.
int MP_ReadCompressed(int n, MPState* s, uint8_t* buffer, int capacity) {
  if (n < 0 || n >= s->count || s->data == nullptr) return 0;
  const MPFrameRecord& r = s->records[static_cast<size_t>(n)];
  if (r.frameBytes <= 0 || r.frameBytes > capacity || std::fseek(s->data, r.offset, SEEK_SET) != 0) return 0;
  const size_t got = std::fread(buffer, 1, static_cast<size_t>(r.frameBytes), s->data);
  if (got != static_cast<size_t>(r.frameBytes)) {
    PrintLogEcho("Multi-pass: frame %d is cut short in \"%s\"\n", n, s->dataPath);
    return 0;
  }
  return static_cast<int>(got);
}

int MP_DecodeTo(int n, MPState* s) {
  _CodecInstanceStruct* inst = s->instance;
  if (n <= 0 || s->count == 0) return 0;
  const int start = SceneStart(s, n - 1);
  std::vector<uint8_t> frame(kOutBufferBytes);
  const int saved = inst->videoOutFormat;
  // The frames are decoded only for their effect on the references, so picture output is off until
  // the loop ends.
  inst->videoOutFormat = kVideoOutNone;
  for (int i = start; i < n && i < s->count; ++i) {
    const int bytes = MP_ReadCompressed(i, s, frame.data(), static_cast<int>(frame.size()));
    if (bytes > 0) CodecDecompressFrame(inst, frame.data(), bytes, nullptr);
  }
  inst->videoOutFormat = saved;
  Show(inst);
  // The last quantisers are also part of the coder's state. The search runs back from frame n - 1,
  // past the scene's start if need be, and leaves -1 where no such frame exists.
  inst->lastQuantI = inst->lastQuantP = -1;
  for (int i = std::min(n, s->count) - 1; i >= 0; --i) {
    const MPFrameRecord& r = s->records[static_cast<size_t>(i)];
    if (r.frameType == kFrameI && inst->lastQuantI < 0) inst->lastQuantI = r.quant;
    if ((r.frameType == kFrameP || r.frameType == kFrameRefresh) && inst->lastQuantP < 0) inst->lastQuantP = r.quant;
  }
  return 1;
}

// Codes from n to the end of the scene, because the later frames build on the changed picture.
// Types and quantisers come from the records, so a caller edits a record first and then calls
// this.
int MP_ReEncode(int n, MPState* s) {
  if (n < 0 || n >= s->count) return 0;
  s->instance->enableSkipFrames = 0;
  MP_DecodeTo(n, s);
  const int end = SceneEnd(s, n);
  for (int i = n; i < end; ++i) {
    // A copy, since CodeFrame replaces this record.
    const MPFrameRecord r = s->records[static_cast<size_t>(i)];
    if (!CodeFrame(s, i, r.frameType, std::min(r.quant, kMPMaxQuant))) return 0;
    Show(s->instance);
  }
  return 1;
}

int MP_Balance(MPState* s) {
  // Every round raises one frame's quantiser for good; a frame at the top
  // quantiser is never chosen again, so an unreachable target ends the loop.
  for (int round = 0; round < kRoundsPerFrame * std::max(s->count, 1); ++round) {
    if (MP_CountBitrate(s) <= TargetBitrate(s)) return 1;
    const int best = MP_FindBest(s, kMPMaxQuant);
    if (best < 0) break;
    MPFrameRecord& r = s->records[static_cast<size_t>(best)];
    // Normally one step up, but a frame at 30 or more that still exceeds 40 dB jumps straight to
    // the top.
    r.quant = r.quant >= 30 && r.psnr > 40 ? kMPMaxQuant : r.quant + 1;
    if (!MP_ReEncode(best, s)) break;
  }
  return MP_CountBitrate(s) <= TargetBitrate(s) ? 1 : 0;
}

// Goes through the scene in order, lowering each frame's quantiser until its PSNR passes limit,
// the clip reaches the target bitrate or the quantiser is 0. Frames that can be skipped become
// skips.
int MP_ImproveScene(int start, MPState* s, float limit) {
  const int end = SceneEnd(s, start);
  for (int i = start; i < end; ++i) {
    MPFrameRecord r = s->records[static_cast<size_t>(i)];
    int quant = r.quant;
    int type = r.frameType;
    MP_DecodeTo(i, s);
    if (type != kFrameI && MP_CheckForDropFrame(s, i, limit) != 0) type = kFrameSkip;
    // Coded once even at the old quantiser, because earlier frames of the scene may have changed
    // since.
    if (!CodeFrame(s, i, type, quant)) return 0;
    for (int round = 0; round < kRoundsPerFrame && type != kFrameSkip; ++round) {
      const MPFrameRecord& now = s->records[static_cast<size_t>(i)];
      if (MP_CountBitrate(s) >= TargetBitrate(s) || now.psnr > limit || quant == 0) break;
      // Steps are larger at high quantisers: 45 goes to 40, then 35, while from 30 down it falls
      // by 1.
      quant = quant <= 30 ? quant - 1 : quant - (quant / 10 + 1);
      quant = std::max(quant, 0);
      MP_DecodeTo(i, s);  // back to the references before the frame
      if (!CodeFrame(s, i, type, quant)) return 0;
    }
  }
  return 1;
}

// Alternates between MP_Balance, which brings the bitrate under the target, and MP_ImproveScene,
// which spends the room left on the worst scene.
int MP_QualityUp(MPState* s) {
  for (int round = 0; round < kRoundsPerFrame && MP_CountBitrate(s) < TargetBitrate(s); ++round) {
    MP_Balance(s);
    float worst = 0;
    const int scene = MP_FindWorstScene(s, &worst);
    if (scene < 0) break;
    const float average = MP_GetAvrPSNR(s);
    float lowest = 1e9f;
    double below = 0;
    int belowCount = 0;
    for (const MPFrameRecord& r : s->records) {
      lowest = std::min(lowest, r.psnr);
      if (r.psnr < average) {
        below += r.psnr;
        ++belowCount;
      }
    }
    const float v = belowCount > 0 ? static_cast<float>(below / belowCount) : average;
    const int before = MP_CountBitrate(s);
    // The aim is the mean of the below-average frames, but at most 2 dB above the lowest, plus
    // 0.1. For 30, 35, 37 and 42 dB the average is 36 and the lower mean 32.5, so the limit is 32
    // + 0.1 = 32.1.
    MP_ImproveScene(scene, s, std::min(lowest + 2.0f, std::max(worst, v)) + 0.1f);
    if (MP_CountBitrate(s) == before) break;  // nothing left to improve there
  }
  for (const MPFrameRecord& r : s->records) MP_WriteLog(s, r);
  return 1;
}

int MP_QualityDown(MPState*) { return 0; }

// Needs the references at the picture before n. A yes also sets the record to a skip.
int MP_CheckForDropFrame(MPState* s, int n, float limit) {
  if (n <= 0 || n >= s->count || s->records[static_cast<size_t>(n)].frameType == kFrameI) return 0;
  _CodecInstanceStruct* inst = s->instance;
  // The record stays a P frame when the answer is no; callers keep the type in their own variable
  // and CodeFrame writes it back.
  s->records[static_cast<size_t>(n)].frameType = kFrameP;
  if (!LoadOriginal(s, n)) return 0;
  // What a skip would show: the picture before it.
  const float psnr = C_PSNRYUV(inst->srcY, inst->refY, inst->srcU, inst->refU, inst->srcV, inst->refV, inst->width,
                               inst->height, inst->colorFormat);
  // The skip must reach limit, and the frame before may be at most 0.2 dB better than it.
  if (psnr >= limit && s->records[static_cast<size_t>(n) - 1].psnr <= psnr + 0.2f) {
    s->records[static_cast<size_t>(n)].frameType = kFrameSkip;
    return 1;
  }
  return 0;
}

int MP_ReEncodeByLog(MPState* s) {
  const std::string path = Join(s->folder, GetLogFileName());
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    PrintLogEcho("Multi-pass: no log \"%s\"\n", path.c_str());
    return 0;
  }
  struct Planned {
    int type, quant;
  };
  // The whole log is read before coding starts, because MP_WriteLog rewrites the same file at the
  // end.
  std::vector<Planned> plan;
  std::string line;
  int lineNumber = 0;
  auto take = [&]() {
    ++lineNumber;
    // Lines are matched to frames by their order, not by the NO field, so deleting a line shifts
    // the later ones.
    if (line.find("QUANT") != std::string::npos && line.find("TYPE") != std::string::npos) {
      const int quant = GetNumStr(line.c_str(), "QUANT");
      const int type = GetNumStr(line.c_str(), "TYPE");
      if (quant < 0 || (type != kFrameI && type != kFrameP && type != kFrameSkip && type != kFrameRefresh)) {
        PrintLogEcho("Multi-pass: log line %d has no usable QUANT or TYPE; frame %zu keeps its record\n", lineNumber,
                     plan.size());
        plan.push_back({-1, -1});
      } else {
        plan.push_back({type, std::min(quant, kMPMaxQuant)});
      }
    }
    line.clear();
  };
  for (int c; (c = std::fgetc(f)) != EOF;) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) take();
    } else {
      line += static_cast<char>(c);
    }
  }
  // The last line may lack a line end.
  if (!line.empty()) take();
  std::fclose(f);
  s->instance->enableSkipFrames = 0;
  const int frames = std::min(s->count, static_cast<int>(plan.size()));
  for (int i = 0; i < frames; ++i) {
    const MPFrameRecord kept = s->records[static_cast<size_t>(i)];
    int type = plan[static_cast<size_t>(i)].type >= 0 ? plan[static_cast<size_t>(i)].type : kept.frameType;
    const int quant = plan[static_cast<size_t>(i)].quant >= 0 ? plan[static_cast<size_t>(i)].quant : kept.quant;
    s->records[static_cast<size_t>(i)].frameType = type;
    if (type != kFrameI && MP_CheckForDropFrame(s, i, 0) != 0) type = kFrameSkip;
    if (!CodeFrame(s, i, type, quant)) return 0;
  }
  for (const MPFrameRecord& r : s->records) MP_WriteLog(s, r);
  return 1;
}

int MP_FindBadIFrame(MPState* s) {
  const float average = MP_GetAvrPSNR(s);
  for (int i = 0; i < s->count; ++i) {
    MPFrameRecord& r = s->records[static_cast<size_t>(i)];
    if (r.frameType != kFrameI || r.quant == 0) continue;
    const int end = SceneEnd(s, i);
    double sum = 0;
    double pSize = 0;
    int pCount = 0;
    for (int j = i; j < end; ++j) {
      sum += s->records[static_cast<size_t>(j)].psnr;
      if (j > i) {
        pSize += s->records[static_cast<size_t>(j)].frameBytes;
        ++pCount;
      }
    }
    const float sceneAverage = static_cast<float>(sum / (end - i));
    const double averageP = pCount > 0 ? pSize / pCount : 0;
    const bool weak = r.psnr < 35 && r.psnr < sceneAverage;
    const bool small = r.frameBytes < 20000 && r.psnr < 36 && 4 * averageP < r.frameBytes && end - i > 10;
    if (!weak && !small) continue;
    // The largest of three steps counts. At 33 dB and quantiser 40, with a clip average of 36 and
    // a scene average of 35, they are 24, 20 and 4, so the quantiser becomes 16.
    const int step = std::max({static_cast<int>(8 * (average - r.psnr)), static_cast<int>(10 * (sceneAverage - r.psnr)),
                               r.quant / 10});
    r.quant = r.quant - step <= 0 ? 1 : r.quant - step;
    return i;
  }
  return -1;
}

int MP_FindBadStillFrame(MPState* s) {
  const float fps = CodecRateFps(s->instance);
  // Two thirds of the average bytes per frame at the target: bitrate 600 at 25 fps gives 3072
  // bytes a frame and a threshold of 2048.
  const int small = static_cast<int>(std::floor(128.0 * s->instance->bitrate / fps / 1.5 + 0.5));
  for (int i = 1; i < s->count; ++i) {
    const MPFrameRecord& r = s->records[static_cast<size_t>(i)];
    const MPFrameRecord& before = s->records[static_cast<size_t>(i) - 1];
    if (before.frameType != kFrameI || r.frameType == kFrameI) continue;
    if (r.frameBytes < small && r.psnr < 36 && r.psnr < before.psnr) return i;
  }
  return -1;
}

int MP_FindWorstScene(MPState* s, float* psnr) {
  int worst = -1;
  float lowest = 1e9f;
  for (int start = 0; start < s->count; start = SceneEnd(s, start)) {
    for (int j = start; j < SceneEnd(s, start); ++j) {
      const MPFrameRecord& r = s->records[static_cast<size_t>(j)];
      // Identical pictures and frames at quantiser 0 cannot be improved, so a scene made up only
      // of them is not chosen.
      if (r.psnr == kIdentical || r.quant == 0) continue;
      if (r.psnr < lowest) {
        lowest = r.psnr;
        worst = start;
      }
    }
  }
  if (psnr != nullptr) *psnr = worst >= 0 ? lowest : 0;
  return worst;
}

// Picks the lowest PSNR above limit among frames with a quantiser above q; the earliest wins a
// tie, and -1 means none.
int MP_FindWorst(MPState* s, int q, float limit) {
  int found = -1;
  for (int i = 0; i < s->count; ++i) {
    const MPFrameRecord& r = s->records[static_cast<size_t>(i)];
    if (r.psnr > limit && r.psnr < 200 && r.quant > q &&
        (found < 0 || r.psnr < s->records[static_cast<size_t>(found)].psnr)) {
      found = i;
    }
  }
  return found;
}

// Picks the highest PSNR among frames over 1000 bytes with a quantiser below q. The scan runs
// backwards, so the later frame wins a tie.
int MP_FindBest(MPState* s, int q) {
  int found = -1;
  for (int i = s->count - 1; i >= 0; --i) {
    const MPFrameRecord& r = s->records[static_cast<size_t>(i)];
    if (r.psnr < kIdentical && r.frameBytes > 1000 && r.quant < q &&
        (found < 0 || r.psnr > s->records[static_cast<size_t>(found)].psnr)) {
      found = i;
    }
  }
  return found;
}

// Average bits per second over the clip: 50 frames at 25 fps last 2 seconds, so 100000 bytes give
// 400000. Without frames it is 0.
int MP_CountBitrate(const MPState* s) {
  if (s->count == 0 || s->instance == nullptr) return 0;
  double total = 0;
  for (const MPFrameRecord& r : s->records) total += r.frameBytes;
  const double seconds = s->count / static_cast<double>(CodecRateFps(s->instance));
  return static_cast<int>(std::floor(8.0 * total / seconds + 0.5));
}

float MP_GetAvrPSNR(const MPState* s) {
  if (s->count == 0) return 0;
  double sum = 0;
  for (const MPFrameRecord& r : s->records) sum += r.psnr;
  return static_cast<float>(sum / s->count);
}

void MP_PrintStat(const MPState* s) {
  PrintLogEcho("Bitrate      = %4.3f kBps\n", MP_CountBitrate(s) / 1024.0);
  PrintLogEcho("Avarege PSNR = %4.3f dB\n", static_cast<double>(MP_GetAvrPSNR(s)));
}

void MP_WriteLog(MPState* s, const MPFrameRecord& r) {
  const std::string path = Join(s->folder, GetLogFileName());
  // Frame 0 starts a new log and other frames append, so a full log must be written from frame 0
  // upwards.
  FILE* f = std::fopen(path.c_str(), r.frameNumber == 0 ? "wb" : "ab");
  if (f == nullptr) {
    PrintLogEcho("Multi-pass: cannot write the log \"%s\"\n", path.c_str());
    return;
  }
  const double bitrate = CodecRateFps(s->instance) * 8.0 * r.frameBytes / 1024.0;
  // MP_ReEncodeByLog finds its values by the names TYPE and QUANT, so these must keep their
  // spelling.
  std::fprintf(f, "NO=%4d TYPE=%d SIZE=%7d QUANT=%2d PSNR=%3.3f PSNRQ=%f BITRATE=%f\r\n", r.frameNumber, r.frameType,
               r.frameBytes, r.quant, static_cast<double>(r.psnr), static_cast<double>(r.psnrPerQuant), bitrate);
  std::fclose(f);
}

int MP_WriteOutput(FILE* file, MPState* s) {
  std::vector<uint8_t> frame(kOutBufferBytes);
  for (int i = 0; i < s->count; ++i) {
    const int bytes = MP_ReadCompressed(i, s, frame.data(), static_cast<int>(frame.size()));
    // Stops at the first frame that cannot be read or written; the frames before it are already in
    // the output.
    if (bytes <= 0 || std::fwrite(frame.data(), 1, static_cast<size_t>(bytes), file) != static_cast<size_t>(bytes)) {
      return 0;
    }
  }
  return 1;
}

void MP_dprintframeStat(MPState*) {}

// Reads the digits after the first occurrence of key, passing over blanks and equals signs, so
// "QUANT= 7" gives 7. A missing key or a negative number gives -1.
int GetNumStr(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return -1;
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t' || *at == '=') ++at;
  if (*at < '0' || *at > '9') return -1;
  long value = 0;
  while (*at >= '0' && *at <= '9' && value < 100000000) value = value * 10 + (*at++ - '0');
  return static_cast<int>(value);
}

// Here -1 can also be a value from the text, so it does not prove that the number is missing.
float GetFloatStr(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  if (at == nullptr) return -1;
  at += std::strlen(key);
  while (*at == ' ' || *at == '\t' || *at == '=') ++at;
  char* end = nullptr;
  const float value = std::strtof(at, &end);
  return end == at ? -1.0f : value;
}
