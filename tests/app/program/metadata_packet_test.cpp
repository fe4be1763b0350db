// The texts confirmed in the metadata dialog reach the decoder: the
// transport's metadata packet is built after the dialog, through the
// encoder's own description of the stream, and read by the decoder peer's
// own parser.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "app/windows/metadata_dialogs.h"
#include "app/shell_fixture.h"
#include "base/setting_defaults.h"
#include "codec/codec_instance.h"
#include "control/bitrate_negotiation.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/model_setup.h"
#include "control/stream_metadata.h"
#include "pipeline/capture_ring.h"
#include "restore_value.h"
#include "oracle_tools.h"
#include "transport/fake_net_services.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"
#include "transport/peer_run.h"

namespace {

using Step = ResponderStep;
using Packet = std::vector<unsigned char>;

// Runs a scripted metadata dialog or sets picture globals, has the encoder side of the transport
// emit one packet, and compares the tags that the peer's parser prints for it. SetUp loads the
// switches and connects the net layer to the fixture's own path and send-thread fakes.
// BuildMetadataPacket then opens the layer and drains its slots, and Tag picks one value out of
// the parsed line. The state is process-wide, so dialog or globals must be set before the packet
// is built, and TearDown closes the layer before disconnecting it.
class MetadataPacketTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The dialog shows and sets the process's transmit switches: each test
    // starts from what a fresh installation loads, whatever an earlier
    // dialog left.
    savedTransmit_ = TransmitMetadata;
    savedTransmitGPS_ = TransmitMetadataGPS;
    TransmitMetadata = MetadataSettings.GetInt("TransmitMetadata");
    TransmitMetadataGPS = MetadataSettings.GetInt("TransmitMetadataGPS");
    EnableEncoding.store(1);
    VideoResW = 1280;
    VideoResH = 720;
    BaseVideoFPS = 25.0f;
    paths_.encoder = &ControlNetLayerEncoder();
    Net_Layer_Connect(&ControlNetLayerEncoder(), &paths_, &sendThread_);
    SetProfInt("EncryptionMode", 0);
    SetProfInt("UseMPUDP", 0);
    SetProfInt("Enable IP Monitor", 0);
  }
  void TearDown() override {
    Net_Layer_Close();
    // BuildMetadataPacket leaves FEC_P_Enable at 0, so these three are put back to fixed values,
    // not saved ones, before FEC_Transport_Init runs on them.
    FEC_P_Enable = 1;
    FEC_Distance = 49;
    FEC_Packets = 1;
    FEC_Transport_Init();
    // The net layer was given pointers to members of this fixture, so they are taken back while
    // the fixture still exists.
    Net_Layer_Connect(nullptr, nullptr, nullptr);
    TransmitMetadata = savedTransmit_;
    TransmitMetadataGPS = savedTransmitGPS_;
    ShellTest::TearDown();
  }
  // One metadata packet, built as the encoder builds it.
  Packet BuildMetadataPacket() {
    NetLayerTarget target{};
    strcpy(target.first, "127.0.0.1");
    target.port = 1770;
    // A failed open gives an empty packet, which each test rejects with ASSERT_FALSE before
    // parsing.
    if (Net_Layer_Init(TRANSPORT_IP, &target) != 1) return {};
    FEC_P_Enable = 0;
    SendBufferSize();
    std::vector<Packet> packets;
    NetLayerSlot* slot = new NetLayerSlot;
    // Walks the slot ring from 0, wrapping at NET_LAYER_SLOTS, and ends at the first slot that
    // cannot be taken. The bytes are copied out because the same slot object is filled again on
    // the next pass.
    for (int h = 0; NetLayerTakeSlot(h, slot); h = (h + 1) % NET_LAYER_SLOTS) {
      packets.emplace_back(slot->bytes, slot->bytes + slot->length);
      NetLayerPacketDone(static_cast<int>(slot->length));
    }
    delete slot;
    // Exactly one packet counts as success: none, or two and more, come back empty like a failed
    // open.
    return packets.size() == 1 ? packets[0] : Packet();
  }
  // Returns the first value carried under the tag. A missing tag reads "absent", which keeps it
  // distinct from a tag with an empty value.
  static std::string Tag(const std::string& line, int tag) {
    for (const auto& [t, value] : MetaTags(line))
      if (t == tag) return value;
    return "absent";
  }

  int savedTransmit_ = 0;
  int savedTransmitGPS_ = 0;
  // These members are constructed before SetUp and destroyed after TearDown, so they capture the
  // values from before SetUp's assignments.
  RestoreValue<decltype(EnableEncoding)> keepEncoding_{EnableEncoding};
  RestoreValue<std::atomic<int>> keepWidth_{VideoResW};
  RestoreValue<std::atomic<int>> keepHeight_{VideoResH};
  RestoreValue<std::atomic<float>> keepRate_{BaseVideoFPS};
  RestoreValue<int> keepPacketSize_{codecPacketSize};
  FakePaths paths_;
  FakeSendThread sendThread_;
};

TEST_F(MetadataPacketTest, ConfirmedTextsTravelInTheMetadataPacket) {
  KLV_REQUIRE_TOOL("python3");
  // The first text has a space at each end, while tag 145 is expected without them. Controls 701,
  // 705, 707 and 712 come out as tags 145, 148, 150 and 155.
  ScriptedResponder::Script("MetaDialog", {Step::Text(701, " Harbour fire "), Step::Text(705, "Ann Lee"),
                                           Step::Text(707, "KLV One"), Step::Text(712, "rights"), Step::Hit(1)});
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  ASSERT_EQ(TransmitMetadata, 1);
  const Packet packet = BuildMetadataPacket();
  ASSERT_FALSE(packet.empty());
  const std::vector<std::string> lines = PeerLinesOf({packet});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Tag(lines[0], 145), "Harbour fire") << lines[0];
  EXPECT_EQ(Tag(lines[0], 148), "Ann Lee");
  EXPECT_EQ(Tag(lines[0], 150), "KLV One");
  EXPECT_EQ(Tag(lines[0], 155), "rights");
}

TEST_F(MetadataPacketTest, AnUncheckedTransmitBoxKeepsTheTextsOut) {
  KLV_REQUIRE_TOOL("python3");
  // The hit on 700 turns the transmit box over from its loaded state, so the dialog is still
  // confirmed but leaves TransmitMetadata at 0.
  ScriptedResponder::Script("MetaDialog", {Step::Text(701, "Quiet story"), Step::Hit(700), Step::Hit(1)});
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  ASSERT_EQ(TransmitMetadata, 0);
  const Packet packet = BuildMetadataPacket();
  // With the switch off a packet is still sent and still parses to one line; just the text is
  // missing from it.
  ASSERT_FALSE(packet.empty());
  const std::vector<std::string> lines = PeerLinesOf({packet});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Tag(lines[0], 145), "absent") << lines[0];
  TransmitMetadata = 1;
}

// The picture's aspect and its 360-degree marks come from the encoder's
// own state, as the capture start loaded it.
TEST_F(MetadataPacketTest, AspectAnd360MarksTravelInTheMetadataPacket) {
  KLV_REQUIRE_TOOL("python3");
  RestoreValue<int> keepAspect{sd_16_9}, keep360{video_360};
  RestoreValue<std::atomic<int>> keepFisheye{video_fisheye};
  RestoreValue<std::atomic<int>> keepDown{downconvert};
  RestoreValue<decltype(isHDTV)> keepHd{isHDTV};
  isHDTV.store(0);
  downconvert = 0;
  video_fisheye = 1;
  struct Case {
    int aspect, view360;
    const char* tag39;
    const char* tag176;
  };
  // Aspect 0 is still sent, as "0", whereas a view360 of 0 leaves tag 176 out altogether.
  for (const Case& c : {Case{1, 1, "1", "1"}, Case{0, 0, "0", "absent"}}) {
    sd_16_9 = c.aspect;
    video_360 = c.view360;
    video_fisheye = c.view360;
    const Packet packet = BuildMetadataPacket();
    ASSERT_FALSE(packet.empty());
    // BuildMetadataPacket opens the layer on each call, so the first case's session is closed
    // before the second opens its own.
    Net_Layer_Close();
    const std::vector<std::string> lines = PeerLinesOf({packet});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(Tag(lines[0], 39), c.tag39) << lines[0];
    EXPECT_EQ(Tag(lines[0], 176), c.tag176) << lines[0];
  }
}

}  // namespace
