#include "control/record_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../log_capture.h"
#include "../oracle_tools.h"
#include "../record_entries.h"
#include "../wait_until.h"
#include "base/little_endian.h"
#include "control/control_settings.h"
#include "control_fixture.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"

namespace {

class RecordFileTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    SetProfStr("RecordFolder", folder_.path().c_str());
  }
  void TearDown() override {
    StopRecord();
    Net_Layer_Close();
    ControlTest::TearDown();
  }
  std::vector<unsigned char> Bytes(const std::string& name) {
    std::vector<unsigned char> bytes;
    FILE* in = fopen(folder_.File(name).c_str(), "rb");
    if (!in) return bytes;
    for (int c; (c = fgetc(in)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
    fclose(in);
    return bytes;
  }
  TempFolder folder_;
};

// ^[0-9]{4}_[0-9]{2}_[0-9]{2}x[0-9]{2}-[0-9]{2}-[0-9]{2}\.zunl3$ (std::regex
// trips the compiler's uninitialised-use warning in its own headers).
bool IsGeneratedName(const std::string& name) {
  const std::string shape = "dddd_dd_ddxdd-dd-dd.zunl3";
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(name[i])) : name[i] != shape[i]) return false;
  }
  return true;
}

std::string Command(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
  pclose(pipe);
  return out;
}

TEST_F(RecordFileTest, HeaderOfAnHdFile) {
  VideoResW = 1920;
  VideoResH = 1080;
  ASSERT_EQ(StartRecord2File("hd.zunl3", 0), 1);
  EXPECT_EQ(isRecording(), 1);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(StopRecord(), 1);
  EXPECT_EQ(isRecording(), 0);
  const std::vector<unsigned char> expected = {0x5A, 0x55, 0x4E, 0x4C, 0x01, 0x94, 0x08, 0x00, 0x80, 0x07, 0x38, 0x04};
  EXPECT_EQ(Bytes("hd.zunl3"), expected);
  if (OracleToolAvailable("xxd")) {
    EXPECT_EQ(Command("xxd -l 12 " + folder_.File("hd.zunl3")),
              "00000000: 5a55 4e4c 0194 0800 8007 3804            ZUNL......8.\n");
  }
}

TEST_F(RecordFileTest, GeneratedNameInTheRecordingFolder) {
  ASSERT_EQ(StartRecord2File(nullptr, 1), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  StopRecord();
  const std::string name = GeneratedRecordFileName();
  EXPECT_TRUE(IsGeneratedName(name)) << name;
  const std::string listing = Command("ls " + folder_.path());
  ASSERT_FALSE(listing.empty());
  EXPECT_TRUE(IsGeneratedName(listing.substr(0, listing.find('\n')))) << listing;
}

// Names with a path, and names with control characters (a line break or
// an escape sequence would reach the log and the panel's reply), are
// refused: nothing is created and the stream goes on as it was. The call
// returns 1 whatever the outcome; the name created (none) tells it.
TEST_F(RecordFileTest, NamesThatLeaveTheFolderAreRefused) {
  EnableNetworkSend = 1;
  for (const char* name : {"../x.zunl3", "a/b.zunl3", "/tmp/x.zunl3", "..", ".hidden", "a\\b", "x..y", "take\n1.zunl3",
                           "\x1b[2Jx.zunl3", "del\x7f.zunl3", "tab\t.zunl3"}) {
    LogCapture log;
    std::string created = "unset";
    EXPECT_EQ(StartRecord2File(name, 0, &created), 1) << name;
    EXPECT_EQ(created, "") << name;
    EXPECT_NE(log.Stop().find("cannot create record file"), std::string::npos) << name;
    EXPECT_EQ(isRecording(), 0);
    // The stream state is as it was.
    EXPECT_EQ(EnableNetworkSend.load(), 1);
    EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
  }
}

TEST_F(RecordFileTest, UnwritableFolderReturnsOneCreatesNothingAndLogs) {
  SetProfStr("RecordFolder", folder_.File("missing/deeper").c_str());
  LogCapture log;
  std::string created = "unset";
  EXPECT_EQ(StartRecord2File("a.zunl3", 0, &created), 1);
  EXPECT_EQ(created, "");
  EXPECT_NE(log.Stop().find("cannot create record file"), std::string::npos);
  EXPECT_EQ(isRecording(), 0);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
}

TEST_F(RecordFileTest, OnlyRecordFilesAreReplaced) {
  FILE* other = fopen(folder_.File("notes.txt").c_str(), "wb");
  ASSERT_NE(other, nullptr);
  fputs("keep me", other);
  fclose(other);
  std::string created = "unset";
  EXPECT_EQ(StartRecord2File("notes.txt", 0, &created), 1);
  EXPECT_EQ(created, "");
  EXPECT_EQ(isRecording(), 0);
  EXPECT_EQ(Bytes("notes.txt").size(), 7u);
  ASSERT_EQ(StartRecord2File("old.zunl3", 0), 1);
  StopRecord();
  EXPECT_EQ(StartRecord2File("old.zunl3", 0), 1);
}

// A header the disk has no room for (here the process's file size limit,
// with SIGXFSZ ignored) leaves no file behind, so the name stays free for
// the next recording.
TEST_F(RecordFileTest, AFileWhoseHeaderCannotBeWrittenIsRemoved) {
  for (const char* name : {"short.zunl3", static_cast<const char*>(nullptr)}) {
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 5;
    void (*const oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    const bool lowered = setrlimit(RLIMIT_FSIZE, &low) == 0;
    std::string created = "unset";
    const int started = lowered ? StartRecord2File(name, 0, &created) : -1;
    const bool restored = setrlimit(RLIMIT_FSIZE, &saved) == 0;
    signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(lowered);
    ASSERT_TRUE(restored);
    EXPECT_EQ(started, 1) << (name ? name : "generated");
    EXPECT_EQ(created, "") << (name ? name : "generated");
    EXPECT_EQ(isRecording(), 0);
    EXPECT_EQ(Command("ls -A " + folder_.path()), "") << (name ? name : "generated");
  }
  ASSERT_EQ(StartRecord2File("short.zunl3", 0), 1);
  StopRecord();
  EXPECT_EQ(Bytes("short.zunl3").size(), 12u);
}

TEST_F(RecordFileTest, StopWithoutFileChangesNothing) {
  Need_SetupAVMenu = 0;
  EXPECT_EQ(StopRecord(), 0);
  EXPECT_EQ(Need_SetupAVMenu.load(), 0);
}

// Packets queued while a recording runs land in the file in order, each as
// a record entry; a second recording closes the first file intact.
TEST_F(RecordFileTest, PacketsWhileRecordingAreInTheFileInOrder) {
  SetProfInt("udp_port", 45000 + (getpid() % 1000));
  ASSERT_EQ(StartRecord2File("first.zunl3", 0), 1);
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  ASSERT_EQ(TransportType.load(), TRANSPORT_IP);
  for (int i = 0; i < 40; ++i) {
    unsigned char payload[64];
    for (int k = 0; k < 64; ++k) payload[k] = static_cast<unsigned char>(i * 3 + k);
    ASSERT_EQ(SendPacket(payload, 20 + i, PT_VIDEO_FIRST, 1000 + i), 1) << i;
  }
  ASSERT_EQ(StartRecord2File("second.zunl3", 0), 1);
  EXPECT_EQ(TransportType.load(), TRANSPORT_NONE);
  StopRecord();

  const std::vector<unsigned char> file = Bytes("first.zunl3");
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(GetLE_INT(file.data()), static_cast<int>(ZUNL_MAGIC));
  size_t at = 12;
  int next = 0;
  while (at < file.size()) {
    ASSERT_EQ(file[at], RECORD_ENTRY_MARK) << at;
    ASSERT_LE(at + 5, file.size());
    const size_t n = static_cast<size_t>(GetLE_INT(&file[at + 1]));
    ASSERT_LE(at + 5 + n, file.size());
    KL_RTP header{};
    GetLE_KL_RTP(&header, &file[at + 5]);
    if (header.type == PT_VIDEO_FIRST) {
      ASSERT_EQ(n, static_cast<size_t>(KL_RTP_SIZE + 20 + next));
      EXPECT_EQ(header.timeStamp, static_cast<uint32_t>(1000 + next));
      for (size_t k = 0; k < n - KL_RTP_SIZE; ++k)
        ASSERT_EQ(file[at + 5 + KL_RTP_SIZE + k], static_cast<unsigned char>(next * 3 + k));
      ++next;
    }
    at += 5 + n;
  }
  EXPECT_EQ(next, 40);
  EXPECT_EQ(Bytes("second.zunl3").size(), 12u);
}

// A generated name never empties an earlier recording of the same second:
// the new file gets the next free number before the extension, and when
// all numbers are taken, nothing is created or replaced.
TEST_F(RecordFileTest, GeneratedNameNeverReplacesAFile) {
  struct Case {
    int taken;             // the generated name and this many - 1 numbered ones exist
    const char* expected;  // suffix of the new file, or null: refused
  };
  const Case cases[] = {{1, "-2"}, {2, "-3"}, {9, nullptr}};
  const std::vector<unsigned char> earlier = {'Z', 'U', 'N', 'L', 'e', 'a', 'r', 'l', 'i', 'e', 'r', '!', 0xB6};
  auto numbered = [](const std::string& name, int n) {
    if (n == 1) return name;
    const size_t dot = name.rfind('.');
    return name.substr(0, dot) + "-" + std::to_string(n) + name.substr(dot);
  };
  for (const Case& c : cases) {
    // The second may turn over between making the earlier files and the
    // recording: then the names differ and the pair is tried again.
    bool checked = false;
    for (int round = 0; round < 5 && !checked; ++round) {
      const std::string name = GeneratedRecordFileName();
      for (int n = 1; n <= c.taken; ++n) {
        FILE* out = fopen(folder_.File(numbered(name, n)).c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(earlier.data(), 1, earlier.size(), out);
        fclose(out);
      }
      LogCapture log;
      std::string created;
      const int started = StartRecord2File(nullptr, 0, &created);
      StopRecord();
      const std::string logged = log.Stop();
      if (GeneratedRecordFileName() != name) {
        Command("rm -f " + folder_.path() + "/*");
        continue;
      }
      for (int n = 1; n <= c.taken; ++n) EXPECT_EQ(Bytes(numbered(name, n)), earlier) << c.taken << " " << n;
      if (c.expected) {
        EXPECT_EQ(started, 1) << c.taken;
        const std::string expected = numbered(name, c.taken + 1);
        EXPECT_EQ(created, expected) << c.taken;
        EXPECT_EQ(Bytes(expected).size(), 12u) << c.taken;
      } else {
        EXPECT_EQ(started, 1) << c.taken;
        EXPECT_EQ(created, "") << c.taken;
        EXPECT_EQ(isRecording(), 0);
        EXPECT_NE(logged.find("cannot create record file"), std::string::npos) << logged;
        EXPECT_EQ(Bytes(numbered(name, c.taken + 1)).size(), 0u);
      }
      Command("rm -f " + folder_.path() + "/*");
      checked = true;
    }
    EXPECT_TRUE(checked) << "the second turned over in every round";
  }
}

// When the file cannot grow (disk full, file size limit), the recording
// ends at the first entry that fails: the entry written part-way is cut off
// again, the file holds every entry before it and nothing after (going on
// with the smaller packets that still fit left holes in it), the recording
// state says stopped, and the log and front-panel line 2 say why. The
// limit is the process's file size limit, lowered only while the packets
// that meet it are stored (a fork would leave the child without the
// layer's threads), with SIGXFSZ ignored so that a write past it fails.
TEST_F(RecordFileTest, TheFirstFailedWriteEndsTheRecordingOnAWholeEntry) {
  SetProfInt("udp_port", 45000 + (getpid() % 1000));
  ASSERT_EQ(StartRecord2File("torn.zunl3", 0), 1);
  ASSERT_EQ(IntRestartVideoEncoder(1), 1);
  auto send = [](int first, int count, int size) {
    for (int i = 0; i < count; ++i) {
      unsigned char payload[200];
      for (int k = 0; k < size; ++k) payload[k] = static_cast<unsigned char>(first + i + k);
      EXPECT_EQ(SendPacket(payload, size, PT_VIDEO_FIRST, first + i), 1) << first + i;
    }
  };
  send(1000, 3, 200);
  struct stat info {};
  ASSERT_EQ(fstat(fileno(fc.load()), &info), 0);
  struct rlimit saved {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Room for the next entry's mark, length and three bytes of its packet,
  // and for a whole small one behind it.
  struct rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(info.st_size) + RECORD_ENTRY_HEADER + 3;
  void (*const oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  const bool lowered = setrlimit(RLIMIT_FSIZE, &low) == 0;
  LogCapture log;
  if (lowered) {
    send(2000, 1, 200);
    send(2500, 2, 1);  // would fit
  }
  const bool restored = setrlimit(RLIMIT_FSIZE, &saved) == 0;
  signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(lowered);
  ASSERT_TRUE(restored);
  send(3000, 5, 200);  // room again: the recording stays ended
  const std::string text = log.Stop();
  EXPECT_EQ(isRecording(), 0);
  EXPECT_EQ(StopRecord(), 0) << "already closed";
  EXPECT_NE(text.find("Record file: writing a packet failed (File too large); recording stopped"), std::string::npos)
      << text;
  EXPECT_EQ(shell_.Count("LCD2:REC: DISK FULL"), 1);

  const std::vector<unsigned char> file = Bytes("torn.zunl3");
  ASSERT_GE(file.size(), 12u);
  EXPECT_EQ(GetLE_INT(file.data()), static_cast<int>(ZUNL_MAGIC));
  std::vector<uint32_t> stamps;
  size_t at = 12;
  while (at < file.size()) {
    ASSERT_EQ(file[at], RECORD_ENTRY_MARK) << at;
    ASSERT_LE(at + 5, file.size());
    const size_t n = static_cast<size_t>(GetLE_INT(&file[at + 1]));
    ASSERT_LE(at + 5 + n, file.size()) << at;
    KL_RTP header{};
    GetLE_KL_RTP(&header, &file[at + 5]);
    if (header.type == PT_VIDEO_FIRST) {
      ASSERT_EQ(n, static_cast<size_t>(KL_RTP_SIZE + 200)) << at;
      for (size_t k = 0; k < 200; ++k)
        ASSERT_EQ(file[at + 5 + KL_RTP_SIZE + k], static_cast<unsigned char>(header.timeStamp + k)) << at;
      stamps.push_back(header.timeStamp);
    }
    at += 5 + n;
  }
  EXPECT_EQ(stamps, std::vector<uint32_t>({1000, 1001, 1002}));
}

// Stores packets without pause from its own thread while it lives, as the
// encoder does; ready() once it has stored some.
class BusyEncoder {
 public:
  BusyEncoder()
      : producer_([this] {
          unsigned char payload[1000] = {};
          for (int i = 0; !stop_.load(); ++i)
            if (SendPacket(payload, sizeof payload, PT_VIDEO_FIRST, i) == 1) stored_.fetch_add(1);
        }) {}
  ~BusyEncoder() {
    stop_ = true;
    producer_.join();
  }
  bool Ready() {
    return WaitUntil([&] { return stored_.load() >= 200; });
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> stored_{0};
  std::thread producer_;
};

// A recording started under the name of the one that runs (the File menu
// allows it) replaces it whole: the running file is closed before it is
// emptied. Closed after, it went on taking the packets stored while the
// new one was made, written at its old offset into the emptied file: a run
// of zeros behind the new header, then old packets.
TEST_F(RecordFileTest, ARecordingUnderTheRunningOnesNameStartsAnEmptyFile) {
  SetProfInt("udp_port", 45000 + (getpid() % 1000));
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(StartRecord2File("same.zunl3", 0), 1);
    ASSERT_EQ(IntRestartVideoEncoder(1), 1);
    {
      BusyEncoder encoder;
      ASSERT_TRUE(encoder.Ready());
      ASSERT_EQ(StartRecord2File("same.zunl3", 0), 1);
    }
    StopRecord();
    // The layer is closed by the new recording until its restart: nothing
    // follows the header.
    EXPECT_EQ(Bytes("same.zunl3").size(), 12u) << "round " << round;
  }
}

// The same through the Record menu, which takes the full path the operator
// chose: the file that results is one whole recording, every entry the
// restarted stream stored and nothing behind them.
TEST_F(RecordFileTest, TheRecordMenuOnTheRunningOnesPathStartsAnEmptyFile) {
  SetProfInt("udp_port", 45000 + (getpid() % 1000));
  const std::string path = folder_.File("same.zunl3");
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(StartRecord2Path(path, 0), 1);
    ASSERT_EQ(IntRestartVideoEncoder(1), 1);
    {
      BusyEncoder encoder;
      ASSERT_TRUE(encoder.Ready());
      ASSERT_EQ(StartRecord2Path(path, 0), 1);
    }
    ASSERT_EQ(IntRestartVideoEncoder(1), 1);
    unsigned char payload[300] = {};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(SendPacket(payload, sizeof payload, PT_VIDEO_FIRST, i), 1);
    StopRecord();
    const RecordEntries record = ReadRecordEntries(path);
    ASSERT_GE(record.bytes.size(), 12u) << "round " << round;
    EXPECT_EQ(GetLE_INT(record.bytes.data()), static_cast<int>(ZUNL_MAGIC)) << "round " << round;
    EXPECT_EQ(record.end, record.bytes.size()) << "round " << round;
    // The restart stores packets of its own beside the five.
    int videoEntries = 0;
    for (size_t at = 12; at + RECORD_ENTRY_HEADER + KL_RTP_SIZE <= record.end;
         at += RECORD_ENTRY_HEADER + GetLE_INT(&record.bytes[at + 1])) {
      KL_RTP header{};
      GetLE_KL_RTP(&header, &record.bytes[at + RECORD_ENTRY_HEADER]);
      if (header.type == PT_VIDEO_FIRST) ++videoEntries;
    }
    EXPECT_EQ(videoEntries, 5) << "round " << round;
  }
}

}  // namespace
