// The web panel: the command table in-process, and the server over TCP on
// the loopback address (free ports only).
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "control/model_setup.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "app/program/encoder_app.h"
#include "app/panels/front_panel.h"
#include "app/panels/web_panel.h"
#include "app/panel_client.h"
#include "base/little_endian.h"
#include "base/settings.h"
#include "base/temp_folder.h"
#include "control/encoder_restart.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/capture_ring.h"
#include "pipeline/slice_conversion.h"
#include "transport/net_layer.h"
#include "log_capture.h"
#include "restore_value.h"
#include "wait_until.h"
#include "free_port.h"

namespace {

std::string Ask(CPHP_lcd& panel, const std::string& request) {
  std::vector<char> text(request.begin(), request.end());
  text.push_back(0);
  panel.MessageReceived(text.data());
  return panel.Reply();
}

class WebPanelCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetApplicationPList(folder_.File("settings.plist").c_str());
    SetProfStr("RecordFolder", folder_.path().c_str());
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    Encoder_Need_Restart_Fast = 0;
    // The model's HD capability and the input's HD flag are process-wide;
    // the table is for an SD model with an SD input.
    isHDTVCapable = 0;
    savedHDTV_ = isHDTV.load();
    isHDTV.store(0);
    performed_.clear();
    LCD_PerfomAction = [this](int action) {
      performed_.push_back(action);
      return 1;
    };
    LCD_GetAction_String = [](int action) { return action == 1520 ? std::string("PRESET 10") : std::string(); };
  }
  void TearDown() override {
    StopRecord();
    LCD_PerfomAction = [](int) { return 0; };
    LCD_GetAction_String = [](int) { return std::string(); };
    StartStreamCommand = 0;
    StopStreamCommand = 0;
    Encoder_Need_Restart_Fast = 0;
    PresetCommand = 0;
    isHDTV.store(savedHDTV_);
    SetApplicationPList(nullptr);
  }
  int savedHDTV_ = 0;
  TempFolder folder_;
  CPHP_lcd panel_{0, "127.0.0.1", {}};  // port 0: no listener, commands only
  std::vector<int> performed_;
};

TEST_F(WebPanelCommandsTest, RequestReplyTable) {
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {"get::bitrate", "result=1500"},
      {"set::bitrate::2500", "result=DONE"},
      {"get::bitrate", "result=2500"},
      {"GET::bitrate", "result=unsupported"},
      {"get::downconvert", "result=0"},
      {"set::downconvert::1", "downconvert=1"},
      {"get::downconvert", "result=1"},
      {"set::sdonly::1", "SDOnly=1"},
      {"set::intskip1::5", "result=DONE"},
      {"get::intskip1", "result=5"},
      {"get::INTSKIP1", "result=5"},
      {"set::LocalStreaming::1", "result=1"},
      {"get::port", "result=1770"},
      {"get::vbr", "result=3"},
      {"get::system", "result=UndefinedSystemName"},
      {"set::decoderip::10.0.0.1:5000", "result=DONE"},
      {"get::decoderip", "result=10.0.0.1:5000"},
      {"get::EncryptionKey", "result=unsupported"},
      {"get::ishdtv", "result=0"},
      {"set::isRecording", "result=0"},
      {"get::is3D", "result=0"},
      {"get::IsET1Available", "result=0"},
      {"get::presetname::3", "result="},
      {"get::nothing-here", "result=unknown"},
      {"get::action::1520", "result=PRESET 10"},
      {"get::action::1999", "result=NONE"},
      {"get::stoprecord", "result=stopped"},
      {"isrestarting", "result=0"},
      {"ISRESTARTING", "result=0"},
      {"abn_status", "result=0"},
      {"abn_max_delay", "result=ANY"},
      {"sdi_error", "result=0"},
      {"bogus", "result=unsupported"},
      {"", "result=unsupported"},
  };
  for (const Case& c : cases) EXPECT_EQ(Ask(panel_, c.request), c.reply) << c.request;
  EXPECT_TRUE(performed_.empty());  // a get reports without acting
}

// The least qualities the codec takes are stored within the bounds the
// desktop dialog keeps, and the reply tells what was stored.
TEST_F(WebPanelCommandsTest, PreferredQualitiesAreStoredWithinTheirBounds) {
  const struct {
    const char* value;
    const char* stored;
    bool logged;
  } cases[] = {
      {"2147483647", "300", true}, {"99999999999", "300", true}, {"301", "300", true}, {"300", "300", false},
      {"120", "120", false},       {"0", "0", false},            {"-1", "0", true},    {"-2147483648", "0", true},
  };
  for (const char* key : {"codecPreferQualityI", "codecPreferQualityP"}) {
    for (const auto& c : cases) {
      LogCapture log;
      EXPECT_EQ(Ask(panel_, std::string("set::") + key + "::" + c.value), std::string("result=") + c.stored)
          << key << " " << c.value;
      EXPECT_EQ(Ask(panel_, std::string("get::") + key), std::string("result=") + c.stored) << key << " " << c.value;
      EXPECT_EQ(log.Stop().find(key) != std::string::npos, c.logged) << key << " " << c.value;
    }
  }
}

// The panel's thread sets the transmit switches while the send thread reads
// them for the metadata packet through the encoder's description.
TEST_F(WebPanelCommandsTest, TransmitSwitchesSetWhileTheSendThreadReadsThem) {
  RestoreValue<decltype(TransmitMetadata)> keep{TransmitMetadata};
  RestoreValue<decltype(TransmitMetadataGPS)> keepGps{TransmitMetadataGPS};
  std::atomic<bool> done{false};
  std::thread sender([&] {
    while (!done.load()) {
      StreamDescription d;
      ControlNetLayerEncoder().DescribeStream(&d);
      EXPECT_TRUE(d.transmitMetadata == 0 || d.transmitMetadata == 1);
    }
  });
  for (int i = 0; i < 20; ++i) {
    const std::string on = i % 2 ? "1" : "0";
    EXPECT_EQ(Ask(panel_, "set::TransmitMetadata::" + on), "result=DONE");
    EXPECT_EQ(Ask(panel_, "set::TransmitMetadataGPS::" + on), "result=DONE");
  }
  done.store(true);
  sender.join();
  EXPECT_EQ(static_cast<int>(TransmitMetadata), 1);
  EXPECT_EQ(static_cast<int>(TransmitMetadataGPS), 1);
}

// The panel stores a new resolution and colour format for the next
// restart: the capture keeps converting with the words the last restart
// set, into buffers sized for them.
TEST_F(WebPanelCommandsTest, PictureGeometryIsStoredForTheNextRestart) {
  RestoreValue<std::atomic<int>> keepResolution{video_resolution};
  RestoreValue<std::atomic<int>> keepColour{ColorSpace}, keep422{Enable422Support};
  video_resolution = 3;
  ColorSpace = 0;
  Enable422Support = 1;
  EXPECT_EQ(Ask(panel_, "set::resolution::7"), "result=DONE");
  EXPECT_EQ(Ask(panel_, "set::color::1"), "result=DONE");
  EXPECT_EQ(video_resolution, 3);
  EXPECT_EQ(ColorSpace, 0);
  EXPECT_EQ(Ask(panel_, "get::resolution"), "result=7");
  EXPECT_EQ(Ask(panel_, "get::color"), "result=1");
  // The colour format keeps the setter's limits.
  EXPECT_EQ(Ask(panel_, "set::color::5"), "result=DONE");
  EXPECT_EQ(Ask(panel_, "get::color"), "result=0");
  EXPECT_EQ(ColorSpace, 0);
}

// A text the settings store refuses (not UTF-8) is answered as an error,
// not as done, and the stored value stays.
TEST_F(WebPanelCommandsTest, ATextTheStoreRefusesIsAnsweredAsAnError) {
  struct Case {
    const char* request;
    const char* key;
  };
  for (const Case& c : {Case{"set::Meta_Slug::", "Meta_Slug"}, Case{"set::vbr::", "BufferSuze"}}) {
    SetProfStr(c.key, "2.00");
    LogCapture log;
    EXPECT_EQ(Ask(panel_, std::string(c.request) + "\xff\xfe"), "result=ERROR") << c.key;
    EXPECT_NE(log.Stop().find(std::string(c.key) + " not set"), std::string::npos) << c.key;
    char stored[512];
    EXPECT_STREQ(GetProfStr(c.key, stored, ""), "2.00") << c.key;
    EXPECT_EQ(Ask(panel_, std::string(c.request) + "1.50"), "result=DONE") << c.key;
  }
}

TEST_F(WebPanelCommandsTest, CommandWordsScheduleInsteadOfActing) {
  EXPECT_EQ(Ask(panel_, "Start"), "result=1");
  EXPECT_EQ(StartStreamCommand.load(), 1);
  EXPECT_EQ(Ask(panel_, "stop"), "result=1");
  EXPECT_EQ(StopStreamCommand.load(), 1);
  EXPECT_EQ(Ask(panel_, "restart"), "result=1");
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 2);
  Encoder_Need_Stop_Fast = 0;
  EXPECT_EQ(Ask(panel_, "stopencoder"), "result=1");
  EXPECT_EQ(Encoder_Need_Stop_Fast.load(), 1);
  Encoder_Need_Stop_Fast = 0;
}

TEST_F(WebPanelCommandsTest, SetActionClearsThePresetCommandAndPerforms) {
  PresetCommand = 7;
  EXPECT_EQ(Ask(panel_, "set::action::1520"), "result=PRESET 10");
  EXPECT_EQ(performed_, std::vector<int>({1520}));
  EXPECT_EQ(PresetCommand.load(), 0);
}

TEST_F(WebPanelCommandsTest, RecordNamesArePlainFileNamesOnly) {
  EXPECT_EQ(Ask(panel_, "get::record::../escape.zunl"), "result=ERROR");
  EXPECT_EQ(Ask(panel_, "get::record::/tmp/escape.zunl"), "result=ERROR");
  EXPECT_EQ(isRecording(), 0);
  EXPECT_EQ(Ask(panel_, "get::record::take1.zunl"), "result=take1.zunl");
  EXPECT_EQ(isRecording(), 1);
  EXPECT_EQ(Ask(panel_, "get::stoprecord"), "result=stopped");
  std::ifstream file(folder_.File("take1.zunl"), std::ios::binary);
  char magic[4] = {};
  file.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "ZUNL");
}

// "record" and "recordstream" stop the running recording, then start one
// under the name given (the generated one without a name), with sending
// off or on, and answer that name. A file that cannot be created (here a
// recording folder that does not exist) is answered "ERROR", not with a
// name nothing is recorded under; the earlier recording is stopped all the
// same and the running stream is left as it was.
TEST_F(WebPanelCommandsTest, RecordAnswersTheNameRecordedTo) {
  RestoreValue<decltype(EnableNetworkSend)> keepSend{EnableNetworkSend};
  EnableNetworkSend = 1;
  EXPECT_EQ(Ask(panel_, "get::record::take2.zunl"), "result=take2.zunl");
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 1);
  EXPECT_EQ(Ask(panel_, "get::recordstream::live.zunl"), "result=live.zunl");
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  const std::string generated = Ask(panel_, "get::record");
  ASSERT_EQ(generated.rfind("result=", 0), 0u) << generated;
  const std::string name = generated.substr(7);
  EXPECT_NE(name.find(".zunl"), std::string::npos) << name;
  std::ifstream file(folder_.File(name), std::ios::binary);
  char magic[4] = {};
  file.read(magic, 4);
  EXPECT_EQ(std::string(magic, 4), "ZUNL") << name;

  EnableNetworkSend = 1;
  Encoder_Need_Restart_Fast = 0;
  SetProfStr("RecordFolder", folder_.File("missing/deeper").c_str());
  EXPECT_EQ(Ask(panel_, "get::recordstream::lost.zunl"), "result=ERROR");
  EXPECT_EQ(isRecording(), 0);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(Encoder_Need_Restart_Fast.load(), 0);
}

// "record" without a name while a recording of the same second is in the
// folder: the panel answers with the numbered name it recorded to, and the
// earlier recording keeps its bytes.
TEST_F(WebPanelCommandsTest, RecordWithoutANameKeepsTheEarlierRecording) {
  const std::string earlier = "ZUNL earlier recording";
  // The second may turn over between the two: then the pair is tried again.
  for (int round = 0; round < 5; ++round) {
    const std::string name = GeneratedRecordFileName();
    std::ofstream(folder_.File(name), std::ios::binary) << earlier;
    const std::string reply = Ask(panel_, "get::record");
    Ask(panel_, "get::stoprecord");
    if (GeneratedRecordFileName() != name) {
      std::remove(folder_.File(name).c_str());
      if (reply.rfind("result=", 0) == 0) std::remove(folder_.File(reply.substr(7)).c_str());
      continue;
    }
    const std::string numbered = name.substr(0, name.rfind('.')) + "-2" + name.substr(name.rfind('.'));
    EXPECT_EQ(reply, "result=" + numbered);
    std::ifstream first(folder_.File(name), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(first), {}), earlier);
    std::ifstream second(folder_.File(numbered), std::ios::binary);
    char magic[4] = {};
    second.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "ZUNL");
    return;
  }
  FAIL() << "the second turned over in every round";
}

// With the debug lines on, no request that names a secret puts its value
// in the log, mistyped ones included (a blank before the separator, another
// letter case): the key is trimmed and compared in any case.
TEST_F(WebPanelCommandsTest, DebugLogNeverHoldsTheStreamKey) {
  LogCapture log;
  ASSERT_TRUE(log.started());
  EnableDebugPHP = 1;
  EXPECT_EQ(Ask(panel_, "set::EncryptionKey::s3cretPhrase"), "result=DONE");
  Ask(panel_, "set::ftp_password::hunter2word");
  const char* const mistyped[] = {"set::EncryptionKey ::mistypedOne", "set::encryptionkey::mistypedTwo",
                                  "set:: EncryptionKey\t::mistypedThree", "SET::EncryptionKey::mistypedFour",
                                  "get::EncryptionKey ::mistypedFive", "set::Stream Key::mistypedSix"};
  for (const char* request : mistyped) Ask(panel_, request);
  EnableDebugPHP = 0;
  const std::string text = log.Stop();
  EXPECT_NE(text.find("EncryptionKey"), std::string::npos);
  for (const char* secret : {"s3cretPhrase", "hunter2word", "mistypedOne", "mistypedTwo", "mistypedThree",
                             "mistypedFour", "mistypedFive", "mistypedSix"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
}

// A front-panel path that names no entry of a menu (a level left out:
// KEYFRAME lies under ENCODER::VIDEO) is refused whole: it neither runs nor
// reports the action of the part it did name.
TEST_F(WebPanelCommandsTest, AWrongMenuPathIsRefusedAndRunsNothing) {
  for (const char* request : {"set::ENCODER::KEYFRAME", "get::ENCODER::KEYFRAME", "set::ENCODER::VIDEO::KEYFRAME::SET 7 frames",
                              "set::NETWORK::IP BITRATE::SET 9.0 Mbps"})
    EXPECT_EQ(Ask(panel_, request), "result=unknown") << request;
  EXPECT_TRUE(performed_.empty());
  // The whole path runs its entry.
  EXPECT_EQ(Ask(panel_, "set::ENCODER::VIDEO::KEYFRAME::SET 600 frames"), "result=NONE");
  EXPECT_EQ(performed_, std::vector<int>({1080}));
}

// Record names with control characters are refused like names with a
// path: nothing is created and the reply is an error.
TEST_F(WebPanelCommandsTest, RecordNamesWithControlCharactersAreRefused) {
  for (const char* request : {"get::record::take\x1b[2J.zunl", "get::recordstream::line\nbreak.zunl",
                              "get::record::del\x7f.zunl"}) {
    EXPECT_EQ(Ask(panel_, request), "result=ERROR") << request;
    EXPECT_EQ(isRecording(), 0);
  }
  std::vector<std::string> names;
  if (DIR* d = opendir(folder_.path().c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  EXPECT_EQ(names, std::vector<std::string>({"settings.plist"}));
}

TEST_F(WebPanelCommandsTest, EncoderStatusIsAWholeTextWhileTheTransportRewritesIt) {
  // The transport's threads rewrite the status text under the network
  // layer's lock. With a writer held halfway through a new text, the
  // panel's answer is the whole new text, never the half.
  NetLayerStoreBarrier();  // the lock exists from here on
  const std::string whole = "Seq~      1 len~  3 id~      7 TOTAl~    3!!!";
  std::atomic<bool> parked{false}, release{false}, answered{false};
  std::thread writer([&] {
    CriticalSectionLock hold(&cs);
    snprintf(EncoderInfoString, sizeof EncoderInfoString, "%s", whole.substr(0, 16).c_str());
    parked = true;
    WaitUntil([&] { return release.load(); });
    snprintf(EncoderInfoString, sizeof EncoderInfoString, "%s", whole.c_str());
  });
  ASSERT_TRUE(WaitUntil([&] { return parked.load(); }));
  std::string answer;
  std::thread reader([&] {
    answer = Ask(panel_, "get::encoder_status");
    answered = true;
  });
  // A reader that waits for the lock cannot answer before the release; the
  // wait only bounds how long the test gives one that does not.
  WaitUntil([&] { return answered.load(); }, std::chrono::milliseconds(200));
  release = true;
  reader.join();
  writer.join();
  EXPECT_EQ(answer, "result=" + whole);
  CriticalSectionLock hold(&cs);
  EncoderInfoString[0] = 0;
}

TEST(WebPanelAllowList, Parsing) {
  std::vector<uint32_t> list;
  EXPECT_TRUE(ParseAllowList("", &list));
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(ParseAllowList("127.0.0.1, 10.1.2.3", &list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], 0x7F000001u);
  EXPECT_FALSE(ParseAllowList("127.0.0.1 not-an-address", &list));
}

// ---------------------------------------------------------------------------
// Over TCP.
// ---------------------------------------------------------------------------

int OpenDescriptors() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (!d) return -1;
  while (readdir(d)) ++n;
  closedir(d);
  return n;
}

class WebPanelServerTest : public ::testing::Test {
 protected:
  void SetUp() override { SetApplicationPList(folder_.File("settings.plist").c_str()); }
  void TearDown() override { SetApplicationPList(nullptr); }
  TempFolder folder_;
};

TEST_F(WebPanelServerTest, AnswersOnLoopbackAndHandlesAFullBuffer) {
  const int port = FreeLoopbackPort(SOCK_STREAM);
  CPHP_lcd server(port, "127.0.0.1", {});
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return server.BoundPort() == port; }));
  EXPECT_EQ(PanelExchange(port, "isrestarting"), "result=0");
  EXPECT_EQ(PanelExchange(port, "start"), "result=1");  // scheduled for the status timer
  EXPECT_EQ(StartStreamCommand.exchange(0), 1);
  EXPECT_EQ(PanelExchange(port, "get::bitrate"), "result=1500");
  // Exactly the buffer's size, and beyond it: handled, never overrun.
  EXPECT_EQ(PanelExchange(port, std::string(CPHP_lcd::kRequestBytes, 'a')), "result=unsupported");
  EXPECT_EQ(PanelExchange(port, "get::" + std::string(3 * CPHP_lcd::kRequestBytes, 'b')), "result=unknown");
  // A client that sends nothing is closed without a reply.
  EXPECT_EQ(PanelExchange(port, ""), "");
  server.Stop();
  EXPECT_FALSE(server.Running());
  EXPECT_EQ(PanelConnect(port), -1);
}

// Clients that connect and send nothing hold no other client up: the
// server waits on every connection at once, answers whichever sends its
// request, and closes an idle one (without a reply) once its read deadline
// has passed. Served one by one, each idle client held the panel for 3 s.
TEST_F(WebPanelServerTest, IdleConnectionsHoldNoRequestUp) {
  const int port = FreeLoopbackPort(SOCK_STREAM);
  CPHP_lcd server(port, "127.0.0.1", {});
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return server.BoundPort() == port; }));
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    const int fd = PanelConnect(port);
    ASSERT_GE(fd, 0) << i;
    idle.push_back(fd);
  }
  EXPECT_EQ(PanelExchange(port, "get::bitrate"), "result=1500");
  EXPECT_EQ(PanelExchange(port, "isrestarting"), "result=0");
  // Each idle client is closed in the end, with nothing sent to it.
  for (int fd : idle) {
    std::string got;
    char byte;
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 60000) <= 0) {
        got += "<no close>";
        break;
      }
      const ssize_t n = recv(fd, &byte, 1, 0);
      if (n <= 0) break;
      got += byte;
    }
    EXPECT_EQ(got, "");
    close(fd);
  }
  EXPECT_EQ(PanelExchange(port, "abn_status"), "result=0");
  server.Stop();
}

TEST_F(WebPanelServerTest, PreviewPictureIsServedToEveryRequest) {
  // The preview picture is the encoder's one shared picture: each request
  // sends it as it stands and leaves it for the next.
  InitPipelineLocks();  // as the program's start-up does before the panel opens
  const int port = FreeLoopbackPort(SOCK_STREAM);
  CPHP_lcd server(port, "127.0.0.1", {});
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return server.BoundPort() == port; }));
  for (int request = 0; request < 3; ++request) {
    const std::string picture = PanelExchange(port, "getbmp");
    ASSERT_GE(picture.size(), 54u) << request;
    EXPECT_EQ(picture.substr(0, 2), "BM") << request;
    EXPECT_EQ(static_cast<size_t>(GetLE_INT(reinterpret_cast<const unsigned char*>(picture.data()) + 2)), picture.size())
        << request;
  }
  server.Stop();
}

TEST_F(WebPanelServerTest, PeersOutsideTheAllowListGetNoReply) {
  const int port = FreeLoopbackPort(SOCK_STREAM);
  CPHP_lcd server(port, "127.0.0.1", {0x0A090909u});  // 10.9.9.9 only
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return server.BoundPort() == port; }));
  EXPECT_EQ(PanelExchange(port, "isrestarting"), "");
}

TEST_F(WebPanelServerTest, BusyPortIsRetriedWithoutLeakingOrTakingAnotherPort) {
  const int port = FreeLoopbackPort(SOCK_STREAM);
  int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(holder, 4), 0);

  CPHP_lcd server(port, "127.0.0.1", {});
  server.Start();
  ASSERT_TRUE(WaitUntil([&] { return server.OpenFailures() >= 1; }));
  const int descriptors = OpenDescriptors();
  ASSERT_TRUE(WaitUntil([&] { return server.OpenFailures() >= 3; }));  // two more 2 s retries
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(server.BoundPort(), 0);  // no random port taken meanwhile

  close(holder);
  ASSERT_TRUE(WaitUntil([&] { return server.BoundPort() == port; }));
  EXPECT_EQ(PanelExchange(port, "abn_status"), "result=0");
  server.Stop();
  EXPECT_FALSE(server.Running());
}

TEST_F(WebPanelServerTest, NoPortNoPanel) {
  SetProfInt("PHPENCODER", 0);
  EXPECT_EQ(InitPhpLCD(), 0);
  EXPECT_EQ(PhpServer(), nullptr);
}

TEST_F(WebPanelServerTest, UnreadableAllowListKeepsThePanelShut) {
  SetProfInt("PHPENCODER", FreeLoopbackPort(SOCK_STREAM));
  SetProfStr("PHPAllowList", "everyone");
  EXPECT_EQ(InitPhpLCD(), 0);
  EXPECT_EQ(PhpServer(), nullptr);
}

// An allow list of length bytes: other hosts, blanks to fill, and last.
std::string AllowListEndingIn(size_t length, const std::string& last) {
  std::string text;
  while (text.size() + 9 + last.size() <= length) text += "10.0.0.1,";
  text.append(length - last.size() - text.size(), ' ');
  return text + last;
}

// A long allow list is taken whole or not at all: never cut inside its last
// address, which would then name another host (here the test's own).
TEST_F(WebPanelServerTest, LongAllowListIsReadWholeOrRefused) {
  const struct {
    std::string list;
    bool opens;
    const char* reply;  // to a request from 127.0.0.1
  } cases[] = {
      {AllowListEndingIn(512, "127.0.0.10"), true, ""},  // the first 511 bytes end in "127.0.0.1"
      {AllowListEndingIn(600, "127.0.0.1"), true, "result=0"},
      {AllowListEndingIn(kAllowListBytes, "127.0.0.1"), true, "result=0"},
      {AllowListEndingIn(kAllowListBytes + 1, "127.0.0.1"), false, ""},
      {AllowListEndingIn(4 * kAllowListBytes, "127.0.0.1"), false, ""},
  };
  ASSERT_EQ(cases[0].list.substr(0, 511).substr(502), "127.0.0.1");  // what a 512-byte read keeps
  for (const auto& c : cases) {
    const int port = FreeLoopbackPort(SOCK_STREAM);
    SetProfInt("PHPENCODER", port);
    SetProfStr("PHPAllowList", c.list.c_str());
    EXPECT_EQ(InitPhpLCD(), c.opens ? 1 : 0) << c.list.size();
    if (c.opens) {
      ASSERT_NE(PhpServer(), nullptr);
      ASSERT_TRUE(WaitUntil([&] { return PhpServer()->BoundPort() == port; }));
      EXPECT_EQ(PanelExchange(port, "isrestarting"), c.reply) << c.list.size();
    } else {
      EXPECT_EQ(PhpServer(), nullptr);
    }
    ClosePhpLCD();
  }
}

}  // namespace
