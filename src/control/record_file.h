// Recording the stream to a file: the record file is created with its
// 12-byte header here; the transport appends every packet queued for
// sending as a record-file entry while the file is open.
//
// Record files named by a panel are created only inside the recording
// folder (setting "RecordFolder", empty for the working folder) under a
// plain file name, and an existing file is replaced only when it is itself
// a record file and its name was given: a generated name never replaces a
// file, it is numbered instead ("-2" ... "-9" before the extension).  The
// menus' recording takes the full path the operator chose in the
// record-file dialog.
//
// Threads: StartRecord2File and StopRecord run on the main or web panel
// thread; the transport reads `fc` from its storing threads under its lock
// `cs`. Closing clears `fc` first, then passes vstack and cs before the
// file is closed, so no entry is written to a closed stream.
#ifndef CONTROL_RECORD_FILE_H
#define CONTROL_RECORD_FILE_H

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

// The little-endian bytes "ZUNL".
constexpr uint32_t ZUNL_MAGIC = 0x4C4E555A;
constexpr uint32_t VERSION_NUMBER = 0x00089401;
constexpr int kRecordFileHeaderSize = 12;

// The open record file, or null.
extern std::atomic<FILE*> fc;

// The 12 header bytes for a picture of width x height.
void PutRecordFileHeader(unsigned char* out, int width, int height);
// "%d_%02d_%02dx%02d-%02d-%02d.zunl%d" for the current local time.
std::string GeneratedRecordFileName();
// A name the recording accepts: no "/" or "\", no "..", no leading ".",
// no control character (below 0x20, 0x7f), not empty.
bool IsPlainRecordFileName(const std::string& name);
// The path a name is created at (the recording folder joined with it).
std::string RecordFilePath(const std::string& name);

// Creates the file (null or empty name: the generated one), writes the
// header and stores it in fc. Returns the stream, or null (logged) when
// the name is refused or the file cannot be created; fc is then null.
FILE* openRecordFile(const char* name);
// Closes an open file and opens the named one.
FILE* checkOpenRecordFile(const char* name);
// Starts a recording (send non-zero: also stream; null or empty name: the
// generated one): the file is created first, then the previous recording
// closed (a name that is the running recording's own closes it first),
// sending set and the restart requested. Returns 1, also when the
// file cannot be created; the name of the file created is in *created
// (empty when none was). A file that cannot be created is logged ("cannot
// create record file") and changes nothing: the running stream and any
// running recording go on as they were.
int StartRecord2File(const char* name, int send, std::string* created = nullptr);
// The same for a full path the operator chose in the record-file dialog
// (the menus' recording); 0 (logged) when it is no full path or the file
// cannot be created.
int StartRecord2Path(const std::string& path, int send);
// 1 when a file was open and is now closed, else 0.
int StopRecord();
// The transport could not write an entry to file (error: the errno; the
// file was cut back to its last whole entry): the recording ends there.
// When file is still the open record file it is closed, and the log and
// front-panel line 2 say why; the stream, if one is sent, goes on. Called
// with the transport's lock held (no entry is being written meanwhile).
void RecordFileWriteFailed(FILE* file, int error);
int isRecording();
int PutLE_DWORD(unsigned char* address, uint32_t value);
void CheckSDI_Audio();

#endif  // CONTROL_RECORD_FILE_H
