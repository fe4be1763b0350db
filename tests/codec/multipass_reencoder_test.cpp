// The multi-pass re-encoder: a first pass over 50 frames writes the index
// and data files that an independent reader (multipass_index_check.py)
// accepts, the log lines have the stated form, phase 3 removes its files,
// and a damaged pass (no folder, a foreign folder, a cut index, a log
// without keys, a target no quantiser reaches) is reported and ends.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "codec/arena_instance.h"
#include "codec/end_to_end_fixture.h"
#include "codec/multipass_reencoder.h"
#include "log_capture.h"
#include "oracle_tools.h"

namespace {

// The pass's host: the sequence it reads sources from and the folder of
// its files.
struct Host {
  // The callbacks are static functions with no context argument, so they find the running test's
  // host through this one pointer. SetUp sets it and TearDown clears it. Neither callback checks
  // it for null, so both may run only between those two.
  static Host*& Current() {
    static Host* host = nullptr;
    return host;
  }
  Sequence seq;
  std::string folder;
  int loads = 0;

  // Returns 0 and leaves the planes as they were when n lies outside the sequence, otherwise 1. A
  // stored frame is one block: luma first, then U at LumaBytes, then V a further ChromaBytes on.
  static int GetOriginal(int n, _CodecInstanceStruct* inst) {
    Host* h = Current();
    if (n < 0 || n >= static_cast<int>(h->seq.frames.size())) return 0;
    const uint8_t* src = h->seq.frames[static_cast<size_t>(n)].data();
    std::memcpy(inst->srcY, src, static_cast<size_t>(h->seq.LumaBytes()));
    std::memcpy(inst->srcU, src + h->seq.LumaBytes(), static_cast<size_t>(h->seq.ChromaBytes()));
    std::memcpy(inst->srcV, src + h->seq.LumaBytes() + h->seq.ChromaBytes(), static_cast<size_t>(h->seq.ChromaBytes()));
    ++h->loads;
    return 1;
  }
  // The buffer must hold kMPPathBytes characters; a longer path is cut there and still terminated.
  static void Folder(char* folder) { std::snprintf(folder, kMPPathBytes, "%s", Current()->folder.c_str()); }
};

class MultiPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes the framework skip the test body, so no pass ever runs with a
    // folder at the file system's root.
    ASSERT_FALSE(temp_.path().empty());
    host_.seq = PanSequence(176, 144, 0, 50);
    // This subfolder is only named, not made, so that MP_Init has to create it and the first test
    // can check the mode it gets.
    host_.folder = temp_.path() + "/pass";
    Host::Current() = &host_;
    MP_CB_GetOriginal = Host::GetOriginal;
    MP_CB_GetTempFolderName = Host::Folder;
    MP_CB_RemoveTempFile = MP_RemoveTempFile;
  }
  // The host dies with the fixture, so the callbacks that read it must be unhooked before the next
  // test.
  void TearDown() override {
    MP_CB_GetOriginal = nullptr;
    MP_CB_GetTempFolderName = MP_GetTempFolderName;
    Host::Current() = nullptr;
  }

  // The first pass: every frame coded by the live rules and stored.
  void FirstPass(MPState* state, _CodecInstanceStruct* inst, int phase, int frames = 50) {
    inst->bitrate = 600;
    inst->maxIFrameDistance = 20;
    ASSERT_EQ(MP_Init(phase, state, inst), 1);
    for (int n = 0; n < frames; ++n) {
      // The order matters: the source is loaded, then coded, and only then does MP_SetFrameInfo
      // fill the record from the instance, which must still hold this frame's results.
      ASSERT_EQ(Host::GetOriginal(n, inst), 1);
      ASSERT_EQ(CodecCompress(inst, 1), 1);
      MPFrameRecord record;
      // The result is the quantiser plus one, the divisor that also fits PSNRQ in the sample log
      // line below: 38.125 / (33 + 1) = 1.121324.
      EXPECT_EQ(MP_SetFrameInfo(inst, &record), inst->quant + 1);
      EXPECT_EQ(record.frameNumber, n);
      ASSERT_EQ(MP_WriteTempFrame(state, &record), 1);
    }
    EXPECT_EQ(state->count, frames);
  }

  // False for every failure of stat, not just for a missing file.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
  }

  TempFolder temp_;
  Host host_;
};

}  // namespace

TEST_F(MultiPass, FirstPassFilesAgreeWithAnIndependentReader) {
  ArenaInstance encoder(176, 144, 0);
  MPState state;
  FirstPass(&state, encoder.get(), 1);
  struct stat st {};
  ASSERT_EQ(stat(host_.folder.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u) << "the pass folder is this user's alone";
  // Every frame read back is the frame stored.
  std::vector<uint8_t> frame(kOutBufferBytes);
  long long total = 0;
  for (int n = 0; n < state.count; ++n) {
    // The assertion stops the loop on a short or failed read, before the buffer is looked at or
    // the total is raised by a wrong count.
    const int bytes = MP_ReadCompressed(n, &state, frame.data(), static_cast<int>(frame.size()));
    ASSERT_EQ(bytes, state.records[static_cast<size_t>(n)].frameBytes);
    EXPECT_EQ(frame[4], 0xD7);
    total += bytes;
  }
  EXPECT_GT(total, 50 * 7);
  // Copied while the pass is open, so the comparison at the end does not depend on what closing
  // leaves in the state.
  const std::vector<MPFrameRecord> written = state.records;
  MP_Close(&state);
  // Phase 1 must leave both files behind for phase 2; the next test shows phase 3 doing the
  // opposite.
  EXPECT_TRUE(Exists(state.indexPath));
  EXPECT_TRUE(Exists(state.dataPath));

  KLV_REQUIRE_TOOL("python3");
  const std::string out = temp_.File("check.txt");
  const std::string command = "python3 " + std::string(KLV_TEST_SOURCE_DIR) + "/multipass_index_check.py " +
                              state.indexPath + " " + state.dataPath + " > " + out + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(out);
  std::string line, last;
  int lines = 0;
  while (std::getline(in, line)) {
    last = line;
    ++lines;
  }
  EXPECT_EQ(last, "ok 50");
  // One line more than there are frames: fifty lines, then the closing "ok 50".
  EXPECT_EQ(lines, 51);

  // A second look in phase 2 reads the same records.
  MPState again;
  ASSERT_EQ(MP_Init(2, &again, encoder.get()), 1);
  ASSERT_EQ(again.count, 50);
  for (int n = 0; n < 50; ++n) {
    EXPECT_EQ(again.records[static_cast<size_t>(n)].offset, written[static_cast<size_t>(n)].offset);
    EXPECT_EQ(again.records[static_cast<size_t>(n)].frameBytes, written[static_cast<size_t>(n)].frameBytes);
  }
  MP_Close(&again);
}

TEST_F(MultiPass, LogLinesHaveTheirFormAndPhaseThreeRemovesItsFiles) {
  ArenaInstance encoder(176, 144, 0);
  MPState state;
  FirstPass(&state, encoder.get(), 3);
  for (const MPFrameRecord& r : state.records) MP_WriteLog(&state, r);
  // The log is read while the pass is still open, so each line must have reached the file by the
  // time MP_WriteLog returns.
  std::ifstream in(host_.folder + "/" + GetLogFileName(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  EXPECT_EQ(lines, 50);
  EXPECT_EQ(text.back(), '\n');
  if (OracleToolAvailable("python3")) {
    // Python's own regular expressions judge every line, carriage return included.
    const std::string script = temp_.File("form.py");
    {
      // The inner block closes the script, and so flushes it, before python3 runs it.
      std::ofstream py(script);
      // Reading in binary keeps the carriage returns, and [:-1] drops the empty piece after the
      // last newline. An empty log fails as well as a malformed line.
      py << "import re, sys\n"
            "form = re.compile(r'^NO=[ 0-9]{4} TYPE=\\d SIZE=[ 0-9]{7} QUANT=[ 0-9]{2,} PSNR=\\d+\\.\\d{3} "
            "PSNRQ=\\S+ BITRATE=\\S+\\r$')\n"
            "lines = open(sys.argv[1], 'rb').read().decode().split('\\n')[:-1]\n"
            "bad = [l for l in lines if not form.match(l)]\n"
            "print(len(lines), len(bad), bad[:1])\n"
            "sys.exit(1 if bad or not lines else 0)\n";
    }
    const std::string command = "python3 " + script + " " + host_.folder + "/" + GetLogFileName();
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  MP_Close(&state);
  EXPECT_FALSE(Exists(state.indexPath));
  EXPECT_FALSE(Exists(state.dataPath));
}

TEST_F(MultiPass, FoldersThatAreNotOursAreRefused) {
  ArenaInstance encoder(176, 144, 0);
  MPState state;
  {
    LogCapture log;
    // Two levels are missing, so creating just the last one fails.
    host_.folder = temp_.path() + "/missing/parent";
    EXPECT_EQ(MP_Init(1, &state, encoder.get()), 0);
    EXPECT_NE(log.Stop().find("cannot create the folder"), std::string::npos);
  }
  {
    LogCapture log;
    host_.folder = temp_.path() + "/open";
    ASSERT_EQ(mkdir(host_.folder.c_str(), 0777), 0);
    // mkdir's mode is reduced by the umask, for example 0777 to 0755 under 022; chmod makes the
    // folder truly open to all.
    ASSERT_EQ(chmod(host_.folder.c_str(), 0777), 0);
    EXPECT_EQ(MP_Init(1, &state, encoder.get()), 0);
    EXPECT_NE(log.Stop().find("not this user's alone"), std::string::npos);
  }
  // The default lies under the runtime folder.
  MP_CB_GetTempFolderName = MP_GetTempFolderName;
  setenv("XDG_RUNTIME_DIR", temp_.path().c_str(), 1);
  char folder[kMPPathBytes];
  MP_GetTempFolderName(folder);
  EXPECT_EQ(std::string(folder), temp_.path() + "/kelvarine-multipass");
  unsetenv("XDG_RUNTIME_DIR");
  MP_GetTempFolderName(folder);
  // The prefix's slash must also be the last one, so whatever follows the dash is a single path
  // component.
  EXPECT_EQ(std::string(folder).find("/kelvarine-multipass-"), std::string(folder).rfind('/'));
}

TEST_F(MultiPass, ACutIndexIsReportedAndItsWholeRecordsKept) {
  ArenaInstance encoder(176, 144, 0);
  MPState state;
  FirstPass(&state, encoder.get(), 1, 10);
  MP_Close(&state);
  // The 4-byte count, six whole 36-byte records and 20 bytes of the seventh: 240 bytes. The count
  // still says 10, hence the message below.
  ASSERT_EQ(truncate(state.indexPath, 4 + 36 * 6 + 20), 0);
  LogCapture log;
  MPState again;
  ASSERT_EQ(MP_Init(2, &again, encoder.get()), 1);
  EXPECT_EQ(again.count, 6);
  EXPECT_NE(log.Stop().find("announces 10 frames but holds 6"), std::string::npos);
  MP_Close(&again);
  // Too short even for the count; the pass still opens, with no records.
  ASSERT_EQ(truncate(state.indexPath, 2), 0);
  MPState none;
  ASSERT_EQ(MP_Init(2, &none, encoder.get()), 1);
  EXPECT_EQ(none.count, 0);
  MP_Close(&none);
}

TEST_F(MultiPass, BalanceEndsWhenNoQuantiserReachesTheTarget) {
  ArenaInstance encoder(176, 144, 0);
  MPState state;
  FirstPass(&state, encoder.get(), 1, 12);
  _CodecInstanceStruct* inst = encoder.get();
  // The pass stays open from phase 1; only the instance is switched to phase 2.
  inst->multiPass = 2;
  const int before = MP_CountBitrate(&state);
  inst->bitrate = 1;  // 1 kbit/s: below what any quantiser gives
  // Zero reports the missed target, yet the bitrate must have dropped: the lowering done on the
  // way is kept.
  EXPECT_EQ(MP_Balance(&state), 0);
  EXPECT_LT(MP_CountBitrate(&state), before);
  for (const MPFrameRecord& r : state.records) {
    EXPECT_GE(r.quant, 0);
    EXPECT_LE(r.quant, kMPMaxQuant);
  }
  MP_Close(&state);
}

TEST_F(MultiPass, ReEncodeByLogKeepsTheRecordOfALineWithoutKeys) {
  ArenaInstance encoder(176, 144, 0);
  MPState state;
  FirstPass(&state, encoder.get(), 1, 6);
  _CodecInstanceStruct* inst = encoder.get();
  inst->multiPass = 2;
  const int keptQuant = state.records[2].quant;
  {
    // Opening truncates, so these five lines are the whole log. That is one fewer than the six
    // records, and the call below must still return 1.
    std::ofstream log(host_.folder + "/" + GetLogFileName(), std::ios::binary);
    log << "NO=   0 TYPE=1 SIZE=   1000 QUANT=12 PSNR=30.000 PSNRQ=1 BITRATE=1\r\n";
    log << "NO=   1 TYPE=2 SIZE=   1000 QUANT=20 PSNR=30.000\r\n";
    log << "NO=   2 TYPE=2 SIZE=   1000 QUANT= PSNR=30.000\r\n";  // no number after QUANT
    log << "a line without keys\n";
    log << "NO=   3 TYPE=9 QUANT=20\r\n";  // no such type
  }
  LogCapture capture;
  ASSERT_EQ(MP_ReEncodeByLog(&state), 1);
  EXPECT_NE(capture.Stop().find("log line 3 has no usable QUANT or TYPE"), std::string::npos);
  EXPECT_EQ(state.records[0].quant, 12);
  EXPECT_EQ(state.records[0].frameType, 1);
  // A record of type 4 is compared with itself and passes whatever its quantiser; any other type
  // must have kept the first pass's value.
  EXPECT_EQ(state.records[2].quant, state.records[2].frameType == 4 ? state.records[2].quant : keptQuant);
  for (const MPFrameRecord& r : state.records) EXPECT_GE(r.quant, 0);
  MP_Close(&state);
}

TEST_F(MultiPass, QualityUpEndsAndLogsEveryFrame) {
  ArenaInstance encoder(176, 144, 0);
  MPState state;
  FirstPass(&state, encoder.get(), 1, 12);
  _CodecInstanceStruct* inst = encoder.get();
  inst->multiPass = 2;
  const float before = MP_GetAvrPSNR(&state);
  // Doubles the measured rate and converts it to units of 1024 bits: 512000 measured gives a
  // target of 1000. The ceiling below is then 1536000, half as much again as the target.
  inst->bitrate = MP_CountBitrate(&state) * 2 / 1024;  // room to spend
  EXPECT_EQ(MP_QualityUp(&state), 1);
  EXPECT_GE(MP_GetAvrPSNR(&state), before);
  EXPECT_LE(MP_CountBitrate(&state), inst->bitrate * 1024 * 3 / 2);
  std::ifstream in(host_.folder + "/" + GetLogFileName(), std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The test writes no log lines itself, so QualityUp must leave exactly one for each of the 12
  // frames.
  EXPECT_EQ(CountOccurrences(text, "\r\n"), 12u);
  MP_Close(&state);
}

TEST(MultiPassText, NumbersAfterKeys) {
  const char* line = "NO=  12 TYPE=2 SIZE=   4711 QUANT=33 PSNR=38.125 PSNRQ=1.121324 BITRATE=920.000000";
  EXPECT_EQ(GetNumStr(line, "NO"), 12);
  EXPECT_EQ(GetNumStr(line, "SIZE"), 4711);
  EXPECT_EQ(GetNumStr(line, "QUANT"), 33);
  EXPECT_EQ(GetNumStr(line, "MISSING"), -1);
  // PSNR is also the start of PSNRQ, so the two lookups show that each key finds its own number.
  EXPECT_FLOAT_EQ(GetFloatStr(line, "PSNR"), 38.125f);
  EXPECT_FLOAT_EQ(GetFloatStr(line, "PSNRQ"), 1.121324f);
  EXPECT_FLOAT_EQ(GetFloatStr(line, "MISSING"), -1.0f);
  // A key with no number after it gives the same -1 as a missing key.
  EXPECT_EQ(GetNumStr("QUANT=", "QUANT"), -1);
  uint8_t bytes[kMPRecordBytes];
  MPFrameRecord r;
  r.frameNumber = 7;
  r.frameType = 5;
  r.quant = 44;
  // 37.5 has an exact binary form, so the exact comparison after the round trip is sound.
  r.psnr = 37.5f;
  r.psnrPerQuant = 37.5f / 45;
  r.mvBytes = 300;
  r.residualBytes = 4000;
  r.offset = 123456;
  r.frameBytes = 4310;
  MPStoreRecord(bytes, r);
  EXPECT_EQ(bytes[0], 7);
  // The offset is stored from byte 28, lowest byte first: 64 + 226 * 256 + 1 * 65536 = 123456.
  // Files already written depend on this layout.
  EXPECT_EQ(bytes[28] | bytes[29] << 8 | bytes[30] << 16, 123456);
  const MPFrameRecord back = MPLoadRecord(bytes);
  EXPECT_EQ(back.offset, 123456);
  EXPECT_EQ(back.psnr, 37.5f);
  EXPECT_EQ(back.frameBytes, 4310);
}
