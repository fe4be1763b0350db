// The main job's two programs together: the encoder program streams 1080
// lines from the simulated capture card, with XOR parity and encrypted with
// a stream key of the settings file, and the stream receiver started with
// that settings file alone (no size, port or key of its own) listens on the
// file's port, reads the key there and decodes every frame at the
// stream's size. Every wait is bounded and ends on its condition.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/settings_plist.h"
#include "app/spawned_program.h"
#include "receiver_summary.h"
#include "base/temp_folder.h"
#include "free_port.h"
#include "transport/crypto/crypt.h"
#include "wait_until.h"

namespace {

#if defined(KLV_ENCODER_PROGRAM) && defined(KLV_STREAM_RECEIVER_PROGRAM)

TEST(ReceiverWithTheProgram, ReadsAnEncryptedFecStreamOf1080LinesFromTheSettingsFileAlone) {
  TempFolder folder;
  const int udpPort = FreeLoopbackPort(SOCK_DGRAM);
  const int panelPort = FreeLoopbackPort(SOCK_STREAM);
  char key[33] = "";
  CRYPT_CreateKey(1, "slow river 42", nullptr, key);
  const std::string settings = folder.File("settings.plist");
  WriteSettingsPlist(settings, {{"FirstRunDone", "1"},
                                {"LocalStreaming", "0"},
                                {"DecoderIP", "127.0.0.1"},
                                {"udp_port", std::to_string(udpPort)},
                                {"PHPENCODER", std::to_string(panelPort)},
                                {"useAVF", "2"},  // the simulated capture card, 1080 lines at 29.97
                                {"FEC", "1"},
                                {"EncryptionMode", "1"},
                                {"EncryptionKey1", key}});
  SpawnedProgram receiver({KLV_STREAM_RECEIVER_PROGRAM, "--settings", settings, "--picture", folder.File("p.y4m")},
                          folder.path(), folder.File("receiver.txt"));
  ASSERT_TRUE(receiver.started());
  ASSERT_TRUE(WaitUntil([&] { return receiver.Output().find("listening on") != std::string::npos; }))
      << receiver.Output();
  EXPECT_NE(receiver.Output().find("127.0.0.1:" + std::to_string(udpPort)), std::string::npos) << receiver.Output();
  EXPECT_NE(receiver.Output().find("stream key: the settings file"), std::string::npos) << receiver.Output();

  SpawnedProgram encoder({KLV_ENCODER_PROGRAM, "--headless", "--settings", settings}, folder.path(),
                         folder.File("encoder.txt"));
  ASSERT_TRUE(encoder.started());
  // The first frames come once the encoder has set up its codec and
  // capture: minutes under a sanitizer on a busy machine; the bound only
  // ends a run that never streams.
  EXPECT_TRUE(WaitUntil([&] { return LastLineFigure(receiver.Output(), " video frames ") >= 30; },
                        std::chrono::seconds(300)))
      << receiver.OutputTail() << "\nthe encoder:\n" << encoder.OutputTail();
  EXPECT_EQ(encoder.Stop(SIGTERM), 0) << encoder.OutputTail();
  EXPECT_EQ(receiver.Stop(SIGINT), 0);

  const std::string text = receiver.Output();
  ReceiverSummary got;
  ASSERT_TRUE(ReadReceiverSummary(text, &got)) << text;
  EXPECT_GE(got.decoded, 30) << text;
  EXPECT_EQ(got.broken, 0) << text;
  EXPECT_EQ(got.lost, 0) << text;
  EXPECT_GT(got.fec, 0) << text;
  EXPECT_GT(got.encrypted, 0) << text;
  EXPECT_EQ(got.unreadable, 0) << text;
  EXPECT_NE(text.find("1920x1080\n"), std::string::npos) << text;
  EXPECT_EQ(ReadFileText(folder.File("p.y4m")).rfind("YUV4MPEG2 W1920 H1080 ", 0), 0u);
}

#endif

}  // namespace
