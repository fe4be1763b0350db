// Device lists and device choice: the built-in camera, stored positions,
// hot-plugged sound inputs and the per-pair audio delay.
#include "pipeline/capture_devices.h"

#include <atomic>
#include <cstdio>
#include <thread>

#include "capture_fixture.h"
#include "base/temp_folder.h"
#include "oracle_tools.h"

namespace {

using CaptureDevicesTest = CaptureFixture;

TEST_F(CaptureDevicesTest, BuiltInCameraPosition) {
  struct Case {
    std::vector<std::string> names;
    int expected;
  };
  const Case cases[] = {
      {{"USB Video", "Capture Dongle", "FaceTime HD Camera"}, 3},
      {{"Built-in iSight", "FaceTime"}, 1},
      {{"USB Video", "A4TECH USB2.0 PC Camera", "iSight"}, 2},
      {{"USB Video", "Capture Dongle"}, 0},
      {{}, 0},
  };
  for (const Case& c : cases) {
    devices_.clear();
    for (size_t i = 0; i < c.names.size(); ++i) devices_.push_back(Camera(c.names[i], "id" + std::to_string(i)));
    avfLoadDevList();
    EXPECT_EQ(idxSight, c.expected) << (c.names.empty() ? "(no devices)" : c.names.back());
  }
}

TEST_F(CaptureDevicesTest, ListsKeepVideoThenMultiplexedDevices) {
  auto dv = std::make_shared<FakeDevice>("DV", "dv", std::vector<MediaKind>{MediaKind::kMuxed});
  devices_ = {dv, Camera("Cam", "cam"), Microphone("Mic", "mic")};
  avfLoadDevList();
  const std::vector<AVFdev> videos = VideoDevices(), audios = AudioDevices();
  ASSERT_EQ(videos.size(), 2u);
  EXPECT_EQ(videos[0].uniqueID, "cam");
  EXPECT_EQ(videos[0].muxed, 0);
  EXPECT_EQ(videos[1].uniqueID, "dv");
  EXPECT_EQ(videos[1].muxed, 1);
  ASSERT_EQ(audios.size(), 1u);
  EXPECT_EQ(audios[0].localizedName, "Mic");
}

TEST_F(CaptureDevicesTest, StoredPositionsBelowDefaultLoadAsDefault) {
  devices_ = {Camera("Cam", "cam"), Microphone("Mic", "mic")};
  SetProfInt("global3", -5);
  SetProfInt("global3a", 1);
  avfLoadDevList();
  EXPECT_EQ(activeVideo.load(), -1);
  EXPECT_EQ(activeAudio.load(), 1);
}

TEST_F(CaptureDevicesTest, UnpluggedMicrophoneLowersTheChoice) {
  devices_ = {Camera("Cam", "cam"), Microphone("Mic 1", "m1"), Microphone("Mic 2", "m2"), Microphone("Mic 3", "m3")};
  avfLoadDevList();
  activeAudio.store(3);
  EXPECT_FALSE(checkUpdateDevices());
  devices_.pop_back();
  EXPECT_TRUE(checkUpdateDevices());
  EXPECT_EQ(AudioDevices().size(), 2u);
  EXPECT_EQ(activeAudio.load(), 2);
  EXPECT_FALSE(checkUpdateDevices());
}

// The hot-plug check renews the sound inputs on the main thread's timer
// while a capture start (the restart thread) opens devices and looks up the
// audio delay of its pair: each sees one whole list.
TEST_F(CaptureDevicesTest, ListsRenewedWhileAnotherThreadReadsThem) {
  devices_ = {Camera("Cam", "cam"), Microphone("Mic 1", "m1")};
  avfLoadDevList();
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string key = DeviceShiftKey(1, 2);
      EXPECT_EQ(key.size(), 36u);
      const size_t count = AudioDevices().size();
      EXPECT_TRUE(count == 1 || count == 2) << count;
    }
  });
  for (int i = 0; i < 200; ++i) {
    if (i % 2 == 0) devices_.push_back(Microphone("Mic 2", "m2"));
    else devices_.pop_back();
    EXPECT_TRUE(checkUpdateDevices());
  }
  done.store(true);
  reader.join();
}

TEST_F(CaptureDevicesTest, AudioDelayIsClampedAndKeyedByTheDevicePair) {
  KLV_REQUIRE_TOOL("md5sum");
  devices_ = {Camera("Cam", "cam-17"), Microphone("Mic 1", "m1"), Microphone("Mic 2", "mic-two")};
  avfLoadDevList();
  // Oracle: md5sum of the two ids, the default video device standing as "def".
  std::string digest = CommandOutput("printf %s defmic-two | md5sum").substr(0, 32);
  ASSERT_EQ(digest.size(), 32u);
  EXPECT_EQ(DeviceShiftKey(0, 2), "sync" + digest);
  EXPECT_EQ(DeviceShiftKey(5, 2), "sync" + digest);  // beyond the list

  EXPECT_EQ(Save2Shift(0, 2, 2500), 2000);
  EXPECT_EQ(GetProfInt(("sync" + digest).c_str(), 0), 2000);
  EXPECT_EQ(Load2Shift(0, 2), 2000);
  EXPECT_EQ(Save2Shift(1, 1, -2500), -2000);
  EXPECT_EQ(Load2Shift(1, 1), -2000);
  SetProfInt(DeviceShiftKey(1, 2).c_str(), 9000);  // stored out of range
  EXPECT_EQ(Load2Shift(1, 2), 2000);
}

TEST_F(CaptureDevicesTest, VideoPositionZeroOpensTheFirstEntry) {
  auto first = Camera("Cam A", "a");
  auto second = Camera("Cam B", "b");
  devices_ = {first, second, Microphone("Mic", "m")};
  // The system default would be another device: position 0 must not use it.
  ASSERT_EQ(avfInit(nullptr), 1);
  avfSetDevices(0, 0);
  ASSERT_TRUE(videoDeviceInput);
  EXPECT_EQ(videoDeviceInput->device()->uniqueID(), "a");
  EXPECT_EQ(activeVideo.load(), 1);
  avfSetDevices(7, 1);  // beyond the list: the last entry
  EXPECT_EQ(videoDeviceInput->device()->uniqueID(), "b");
  EXPECT_EQ(activeVideo.load(), 2);
  ASSERT_TRUE(audioDeviceInput);
  EXPECT_EQ(audioDeviceInput->device()->uniqueID(), "m");
}

}  // namespace
