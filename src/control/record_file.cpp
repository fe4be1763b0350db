#include "control/record_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "base/little_endian.h"
#include "base/log.h"
#include "base/version.h"
#include "control/control_settings.h"
#include "control/control_shell.h"
#include "control/encoder_restart.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "transport/net_layer.h"

std::atomic<FILE*> fc{nullptr};

void PutRecordFileHeader(unsigned char* out, int width, int height) {
  PutLE_INT(out, static_cast<int>(ZUNL_MAGIC));
  PutLE_INT(out + 4, static_cast<int>(VERSION_NUMBER));
  PutLE_WORD(out + 8, width & 0xFFFF);
  PutLE_WORD(out + 10, height & 0xFFFF);
}

std::string GeneratedRecordFileName() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  char name[96];
  snprintf(name, sizeof name, "%d_%02d_%02dx%02d-%02d-%02d.zunl%d", local.tm_year + 1900, local.tm_mon + 1,
           local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(sw_version));
  return name;
}

bool IsPlainRecordFileName(const std::string& name) {
  // Control characters (a line break, an escape sequence) would end up in
  // the log and the reply as well as in the folder.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find("..") == std::string::npos;
}

std::string RecordFilePath(const std::string& name) {
  char folder[512];
  ControlSettings.GetStr("RecordFolder", folder);
  std::string path = folder;
  if (path.empty()) return name;
  if (path.back() != '/') path += '/';
  return path + name;
}

namespace {

// Whether an existing file at path may be replaced: only a record file
// (a regular file that starts with the magic) may.
bool MayReplace(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  FILE* old = fopen(path.c_str(), "rb");
  if (!old) return false;
  unsigned char magic[4] = {};
  const bool isRecord = fread(magic, 1, 4, old) == 4 && memcmp(magic, "ZUNL", 4) == 0;
  fclose(old);
  return isRecord;
}

// How many names a generated name tries: itself, then "-2" ... before the
// extension.
constexpr int kGeneratedNameTries = 9;

// The generated name with "-attempt" before its extension (attempt 1: the
// name itself).
std::string NumberedName(const std::string& name, int attempt) {
  if (attempt == 1) return name;
  const size_t dot = name.rfind('.');
  const std::string suffix = "-" + std::to_string(attempt);
  return dot == std::string::npos ? name + suffix : name.substr(0, dot) + suffix + name.substr(dot);
}

FILE* WriteRecordFileHeader(int fd, const std::string& path);

FILE* CreateRecordFile(const char* name, std::string* created) {
  const bool generated = !name || !*name;
  const std::string fileName = generated ? GeneratedRecordFileName() : std::string(name);
  if (!IsPlainRecordFileName(fileName)) {
    PrintLogEcho("cannot create record file: \"%s\" is no plain file name\n", fileName.c_str());
    return nullptr;
  }
  std::string usedName = fileName;
  std::string path = RecordFilePath(fileName);
  int fd = -1;
  if (generated) {
    // A generated name never replaces a file: it is the same for every
    // recording started within one second, and again in the hour that
    // repeats when summer time ends, so it would empty an earlier one.
    for (int attempt = 1; attempt <= kGeneratedNameTries; ++attempt) {
      usedName = NumberedName(fileName, attempt);
      path = RecordFilePath(usedName);
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0 && errno == EEXIST) {
      PrintLogEcho("cannot create record file %s: it and the next %d numbered names are taken\n",
                   RecordFilePath(fileName).c_str(), kGeneratedNameTries - 1);
      return nullptr;
    }
  } else {
    if (!MayReplace(path)) {
      PrintLogEcho("cannot create record file %s: a file that is no record file is in the way\n", path.c_str());
      return nullptr;
    }
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  }
  FILE* file = WriteRecordFileHeader(fd, path);
  if (file && created) *created = usedName;
  return file;
}

// The record file on descriptor fd (opened for writing at path) with its
// header; null (logged, fd closed) when that fails.
FILE* WriteRecordFileHeader(int fd, const std::string& path) {
  FILE* file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (!file) {
    PrintLogEcho("cannot create record file %s: %s\n", path.c_str(), strerror(errno));
    if (fd >= 0) close(fd);
    return nullptr;
  }
  unsigned char header[kRecordFileHeaderSize];
  PutRecordFileHeader(header, VideoResW, VideoResH);
  if (fwrite(header, 1, sizeof header, file) != sizeof header || fflush(file) != 0) {
    PrintLogEcho("cannot create record file %s: writing its header failed\n", path.c_str());
    fclose(file);
    // A file cut inside its header is no record file: left behind, it
    // would hold the name against every later recording under it.
    unlink(path.c_str());
    return nullptr;
  }
  PrintLogEcho("Record file %s created\n", path.c_str());
  return file;
}

// The file the open recording writes to (device and inode, both 0 when
// none was opened), taken when it is opened.
std::atomic<uint64_t> g_openDevice{0};
std::atomic<uint64_t> g_openInode{0};

void RecordOpened(FILE* file) {
  struct stat info {};
  const bool known = file && fstat(fileno(file), &info) == 0;
  g_openDevice.store(known ? static_cast<uint64_t>(info.st_dev) : 0);
  g_openInode.store(known ? static_cast<uint64_t>(info.st_ino) : 0);
}

// Whether path is the file the open recording writes to.
bool IsTheOpenRecordFile(const std::string& path) {
  if (!fc.load()) return false;
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && g_openInode.load() != 0 &&
         static_cast<uint64_t>(info.st_ino) == g_openInode.load() &&
         static_cast<uint64_t>(info.st_dev) == g_openDevice.load();
}

// Whether the given name is the file the open recording writes to.
bool NamesTheOpenRecordFile(const char* name) {
  return name && *name && IsPlainRecordFileName(name) && IsTheOpenRecordFile(RecordFilePath(name));
}

// Clears fc, waits for any packet store that may still hold the old
// stream, then closes it. Returns whether a file was open.
bool CloseRecordFile() {
  FILE* old = fc.exchange(nullptr);
  if (!old) return false;
  {
    CriticalSectionLock lock(&vstack);
    NetLayerStoreBarrier();
    // Some file systems (network ones) report a write error only when the
    // file is closed: the last entries may then be missing.
    if (fclose(old) != 0) PrintLogEcho("Record file: closing it failed: %s\n", strerror(errno));
  }
  EnableOnce.store(10);
  Need_SetupAVMenu.store(1);
  return true;
}

}  // namespace

FILE* openRecordFile(const char* name) {
  FILE* file = CreateRecordFile(name, nullptr);
  RecordOpened(file);
  fc.store(file);
  return file;
}

FILE* checkOpenRecordFile(const char* name) {
  CloseRecordFile();
  return openRecordFile(name);
}

namespace {

// The recording on the new file: it replaces a running one, the stream
// goes on (send) or stops, and the restart that follows writes into it.
int StartRecording(FILE* file, int send) {
  CloseRecordFile();
  EnableNetworkSend.store(0);
  Net_Layer_Close();
  RecordOpened(file);
  fc.store(file);
  EnableNetworkSend.store(send ? 1 : 0);
  ResetCodec();
  EnableOnce.store(10);
  Need_SetupAVMenu.store(1);
  PrintLogEcho("Executing Start Encoder for recording!\n");
  EncoderStopped.store(0);
  Encoder_Need_Restart_Fast.store(1);
  return 1;
}

}  // namespace

int StartRecord2File(const char* name, int send, std::string* created) {
  InitPipelineLocks();
  // The new file first: when it cannot be created, the running stream and
  // any running recording stay as they are. A name that is the running
  // recording's own closes that first: emptied while still open, it would
  // take the packets stored meanwhile at its old offset, a run of zeros
  // behind the new header and then old packets.
  if (created) created->clear();
  if (NamesTheOpenRecordFile(name)) CloseRecordFile();
  FILE* file = CreateRecordFile(name, created);
  if (!file) return 1;
  return StartRecording(file, send);
}

int StartRecord2Path(const std::string& path, int send) {
  InitPipelineLocks();
  if (path.empty() || path[0] != '/') {
    PrintLogEcho("cannot create record file: \"%s\" is no full path\n", path.c_str());
    return 0;
  }
  // The operator chose the path in the save dialog, which asked before an
  // existing file is replaced. The running recording's own file is closed
  // before it is emptied, as for a name (see StartRecord2File).
  if (IsTheOpenRecordFile(path)) CloseRecordFile();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  FILE* file = WriteRecordFileHeader(fd, path);
  if (!file) return 0;
  return StartRecording(file, send);
}

int StopRecord() {
  InitPipelineLocks();
  return CloseRecordFile() ? 1 : 0;
}

void RecordFileWriteFailed(FILE* file, int error) {
  // Whoever takes the file out of fc closes it: here, or StopRecord and a
  // new recording, which wait for the transport's lock (held by the
  // caller) before they close theirs.
  FILE* expected = file;
  if (!file || !fc.compare_exchange_strong(expected, nullptr)) return;
  if (fclose(file) != 0) error = errno;
  const bool full = error == ENOSPC || error == EFBIG || error == EDQUOT;
  PrintLogEcho("Record file: writing a packet failed (%s); recording stopped, the file holds what was recorded "
               "before\n",
               strerror(error));
  LCD_PRINT_2(full ? "REC: DISK FULL" : "REC: WRITE ERROR");
  EnableOnce.store(10);
  Need_SetupAVMenu.store(1);
}

int isRecording() { return fc.load() ? 1 : 0; }

int PutLE_DWORD(unsigned char* address, uint32_t value) {
  PutLE_INT(address, static_cast<int>(value));
  return 4;
}

void CheckSDI_Audio() {}
