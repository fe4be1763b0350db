/*
 * Feeds hand-built 10-bit values, packets and caption pairs to the ancillary-data code and checks
 * what it stores, sends and clears. Packets reach a store of words through a search of the picture
 * or through a callback, and EncodeVANC sends what the callback left in ring slot 0. Caption pairs
 * gather behind CC_INDEX until FlushCaptionsIfDue or EncodeLine21 sends them. Much of this state
 * is global, so tests that lend buffers or switch encoding on put the old values back at their
 * end.
 */
#include "pipeline/ancillary_data.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/little_endian.h"
#include "codec/codec_instance.h"
#include "log_capture.h"
#include "payload_recorder.h"

namespace {

// Packs values three to a little-endian word, as a 10-bit capture does.
std::vector<unsigned char> Pack10(const std::vector<unsigned>& values) {
  // Rounds up to whole words: 7 values give (7 + 2) / 3 = 3 words or 12 bytes, and no values give
  // an empty buffer.
  std::vector<unsigned char> out(((values.size() + 2) / 3) * 4);
  for (size_t i = 0; i < values.size(); i += 3) {
    unsigned word = values[i];
    // The last word may hold one or two values, and its unused fields stay zero. Values are not
    // masked, so one above 0x3FF would spill into the next field.
    if (i + 1 < values.size()) word |= values[i + 1] << 10;
    if (i + 2 < values.size()) word |= values[i + 2] << 20;
    PutLE_INT(out.data() + i / 3 * 4, static_cast<int>(word));
  }
  return out;
}

// Builds one packet as plain 10-bit values: three lead values, did, sdid, the data count, the data
// and the checksum, so seven more values than the data. A non-zero checksumError flips those bits
// of a correct checksum.
std::vector<unsigned> Packet(unsigned did, unsigned sdid, std::vector<unsigned> data, int checksumError = 0) {
  unsigned sum = did + sdid + static_cast<unsigned>(data.size());
  for (unsigned d : data) sum += d;
  std::vector<unsigned> out = {0x000, 0x3FF, 0x3FF, did, sdid, static_cast<unsigned>(data.size())};
  out.insert(out.end(), data.begin(), data.end());
  // The sum leaves out the three lead values and keeps nine bits, with bit 9 then set. For did
  // 0x61, sdid 0x01 and data 0x123, 0x0FF it is 0x286, cut to 0x086 and stored as 0x286.
  out.push_back(((sum & 0x1FF) ^ static_cast<unsigned>(checksumError)) | 0x200);
  return out;
}

class AncillaryTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitPipelineLocks();
  }
  void SetUp() override {
    // Kept here so that TearDown restores the global packet size even when a failed ASSERT leaves
    // a test early.
    savedPacketSize_ = codecPacketSize;
    store_.assign(kAncillarySlotWords, 0);
    length_ = 0;
  }
  void TearDown() override { codecPacketSize = savedPacketSize_; }
  // Hands out pointers into the fixture, so results show up in store_ and length_ directly. A
  // search adds behind length_, which must be zeroed to start over.
  AncillaryStore Store() { return {store_.data(), &length_}; }

  PayloadRecorder recorder_;
  std::vector<unsigned> store_;
  int length_ = 0;
  int savedPacketSize_ = 0;
};

TEST_F(AncillaryTest, SevenValuesPackIntoThreeWords) {
  SendVANCValues(std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7}.data(), 7, 40);
  std::vector<RecordedPayload> payloads = recorder_.Take();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].type, 34);
  EXPECT_EQ(payloads[0].time, 40u);
  ASSERT_EQ(payloads[0].data.size(), 12u);
  const unsigned char* d = payloads[0].data.data();
  EXPECT_EQ(GetLE_INT(d), 1 | 2 << 10 | 3 << 20);
  EXPECT_EQ(GetLE_INT(d + 4), 4 | 5 << 10 | 6 << 20);
  EXPECT_EQ(GetLE_INT(d + 8), 7);
}

TEST_F(AncillaryTest, PayloadsHoldAtMostThePacketSizeLessSixteen) {
  // The first two sizes give the packet size less 16: 84 and 1340. 1924 would give 1908, but the
  // payload stops at 1784, which is 16 below 1800. Each limit is a multiple of 4, so no word is
  // split.
  struct Row {
    int packetSize, full;
  } rows[] = {{100, 84}, {1356, 1340}, {1924, 1784}};
  for (const Row& r : rows) {
    codecPacketSize = r.packetSize;
    std::vector<unsigned> values(3000, 0x155);
    SendVANCValues(values.data(), 3000, 0);
    std::vector<RecordedPayload> payloads = recorder_.Take();
    ASSERT_GT(payloads.size(), 1u);
    size_t total = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
      if (i + 1 < payloads.size()) {
        EXPECT_EQ(payloads[i].data.size(), static_cast<size_t>(r.full)) << r.packetSize;
      }
      EXPECT_LE(payloads[i].data.size(), 1800u);
      total += payloads[i].data.size();
    }
    // 3000 values fill 1000 words, so 4000 bytes show that nothing is lost or padded between
    // payloads.
    EXPECT_EQ(total, 4000u);
  }
}

TEST_F(AncillaryTest, ValidPacketsAreStoredAndBadChecksumsSkipped) {
  // Two filler values push the first packet off a word boundary. The bad packet's nine values
  // follow at index 2 and the good one starts at index 11, so the search must go on after a failed
  // checksum.
  std::vector<unsigned> area = {0x040, 0x200};
  std::vector<unsigned> good = Packet(0x61, 0x01, {0x123, 0x0FF});
  std::vector<unsigned> bad = Packet(0x61, 0x02, {0x001, 0x002}, 1);
  area.insert(area.end(), bad.begin(), bad.end());
  area.insert(area.end(), good.begin(), good.end());
  area.resize(area.size() + 12, 0x040);
  std::vector<unsigned char> picture = Pack10(area);
  EXPECT_EQ(FindVANCIn(picture.data(), 1, static_cast<int>(picture.size()), false, Store()), 1);
  // Six values before the data, two of data and the checksum: the packet is stored whole, lead
  // values included.
  ASSERT_EQ(length_, 9);
  EXPECT_EQ(std::vector<unsigned>(store_.begin(), store_.begin() + 9), good);
}

TEST_F(AncillaryTest, HdReadsOnlyTheLumaValues) {
  std::vector<unsigned> luma = Packet(0x41, 0x05, {0x010});
  std::vector<unsigned> area;
  area.push_back(0x200);
  area.push_back(0x040);
  area.push_back(0x200);  // values 0..2: chroma, luma, chroma; luma read from index 3
  for (unsigned v : luma) {
    area.push_back(v);
    area.push_back(0x200);  // chroma between the luma values
  }
  area.resize(area.size() + 12, 0x040);
  std::vector<unsigned char> picture = Pack10(area);
  EXPECT_EQ(FindVANCIn(picture.data(), 1, static_cast<int>(picture.size()), true, Store()), 1);
  EXPECT_EQ(std::vector<unsigned>(store_.begin(), store_.begin() + length_), luma);
  // Read as one plain run of values, the same picture has chroma between 0x000 and the two 0x3FF,
  // so no packet start is recognised.
  length_ = 0;
  EXPECT_EQ(FindVANCIn(picture.data(), 1, static_cast<int>(picture.size()), false, Store()), 0);
}

TEST_F(AncillaryTest, SearchStopsAtTheAreaEnd) {
  // A packet whose data runs past the searched area is not read beyond it
  // (ASan guards the exact-size buffer) and not kept.
  std::vector<unsigned> area = Packet(0x61, 0x01, std::vector<unsigned>(40, 0x111));
  // The packet had 47 values; 27 remain, which is 21 of the 40 data values its count still
  // promises. They pack into exactly nine words.
  area.resize(area.size() - 20);
  std::vector<unsigned char> bytes = Pack10(area);
  std::vector<unsigned char> exact(bytes.begin(), bytes.end());
  EXPECT_EQ(FindVANCIn(exact.data(), 1, static_cast<int>(exact.size()), false, Store()), 0);
  EXPECT_EQ(length_, 0);
  // No lines: nothing is read.
  EXPECT_EQ(FindVANCIn(exact.data(), 0, static_cast<int>(exact.size()), false, Store()), 0);
}

TEST_F(AncillaryTest, TheStoreHoldsAtMost4096WordsAndSaysSoOnce) {
  ResetAncillaryData();  // a new run
  LogCapture log;
  std::vector<unsigned> area;
  std::vector<unsigned> packet = Packet(0x61, 0x01, std::vector<unsigned>(255, 0x101));  // 262 values
  for (int i = 0; i < 20; ++i) area.insert(area.end(), packet.begin(), packet.end());
  area.resize(area.size() + 6, 0x040);
  std::vector<unsigned char> picture = Pack10(area);
  // Packets are kept whole: 15 of 262 values take 3930 words, and a sixteenth would need 4192.
  EXPECT_EQ(FindVANCIn(picture.data(), 1, static_cast<int>(picture.size()), false, Store()), 4096 / 262);
  EXPECT_EQ(length_, 4096 / 262 * 262);
  // The store is still at 3930 words, so this search finds no room either, yet the message must
  // not be logged again.
  FindVANCIn(picture.data(), 1, static_cast<int>(picture.size()), false, Store());
  EXPECT_EQ(CountOccurrences(log.Stop(), "VANC buffer full"), 1u);
}

TEST_F(AncillaryTest, CallbackPacketsAreBoundedToo) {
  ABUFFER[0] = reinterpret_cast<unsigned char*>(store_.data());
  // The callback counts words through this global pointer. It points at a local array here, so the
  // old pointer has to be back before the test returns.
  int lengths[kMaxRingSlots] = {};
  int* savedLengths = ABUFFER_LEN;
  ABUFFER_LEN = lengths;
  std::vector<int> values(1000, 0x3FF);
  for (int i = 0; i < 5; ++i) DataVANCCallBack(0, values.data(), 1000);
  // Each call stores its 1000 values behind three lead values. Four calls make 4012 words, and the
  // fifth would pass 4096 and is dropped whole.
  EXPECT_EQ(lengths[0], 4 * 1003);
  EXPECT_EQ(store_[0], 0u);
  EXPECT_EQ(store_[1], 0x3FFu);
  EncodeVANC(80.0);
  EXPECT_EQ(lengths[0], 0);
  EXPECT_FALSE(recorder_.Take().empty());
  ABUFFER[0] = nullptr;
  ABUFFER_LEN = savedLengths;
}

TEST_F(AncillaryTest, FiveCaptionPairsAreFlushedAtTheNextFrame) {
  EnableEncoding = 1;
  EnableLine21 = 1;
  unsigned char pair[2] = {0x94, 0x2C};
  for (int i = 0; i < 5; ++i) {
    pair[1] = static_cast<unsigned char>(0x20 + i);
    DataClosedCaptionCallBack(12.0, pair);
  }
  EXPECT_EQ(CC_INDEX, 10);
  FlushCaptionsIfDue(12000);
  std::vector<RecordedPayload> payloads = recorder_.Take();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0].type, 33);
  EXPECT_EQ(payloads[0].data.size(), 10u);
  // The fifth pair's second byte is 0x20 + 4, so the pairs were kept in order.
  EXPECT_EQ(payloads[0].data[9], 0x24);
  EXPECT_EQ(payloads[0].time, 12000u);
  EXPECT_EQ(CC_INDEX, 0);
  EXPECT_EQ(CC_TIME, 0.0);
  // Two pairs at the same moment right after: not due until 0.1 s passed.
  DataClosedCaptionCallBack(12.0, pair);
  // The callback takes seconds and the flush milliseconds: 12050 is 50 ms after the pair, 12200 is
  // 200 ms after it.
  FlushCaptionsIfDue(12050);
  EXPECT_TRUE(recorder_.Take().empty());
  FlushCaptionsIfDue(12200);
  payloads = recorder_.Take();
  ASSERT_EQ(payloads.size(), 1u);
  // Same whole second as the previous flush: moved one second on.
  EXPECT_EQ(payloads[0].time, 13000u);
  EnableLine21 = 0;
  EnableEncoding = 0;
}

// Packet times are ms modulo 2^32: the frame's time goes into the
// ancillary packets as it is, from 2^31 ms (24.8 days) on too, and the
// captions' time wraps the same way.
TEST_F(AncillaryTest, PacketTimesPastTwoToThe31MsAreKept) {
  ABUFFER[0] = reinterpret_cast<unsigned char*>(store_.data());
  int lengths[kMaxRingSlots] = {};
  int* savedLengths = ABUFFER_LEN;
  ABUFFER_LEN = lengths;
  EnableEncoding = 1;
  EnableLine21 = 1;
  struct Case {
    uint32_t frameMs;
    double captionSeconds;
    uint32_t captionMs;
  };
  // Caption times are whole seconds on the same side of each boundary as the frame time:
  // 2147483000 lies below 2^31 and 2147484000 above it.
  const Case cases[] = {
      {80u, 12.0, 12000u},
      {0x7FFFFFFFu, 2147483.0, 2147483000u},
      {0x80000000u, 2147484.0, 2147484000u},
      {0xFFFFFFFFu, 4294967.0, 4294967000u},
      {704u, 4294968.0, 704u},  // 2^32 ms and 704 ms on
  };
  std::vector<int> values(7, 0x155);
  unsigned char pair[2] = {0x94, 0x2C};
  for (const Case& c : cases) {
    // The packet is sent before the captions, which fixes the order of the two payloads checked
    // below.
    DataVANCCallBack(0, values.data(), 7);
    EncodeVANC(c.frameMs);
    DataClosedCaptionCallBack(c.captionSeconds, pair);
    EXPECT_EQ(EncodeLine21(), 1);
    const std::vector<RecordedPayload> payloads = recorder_.Take();
    ASSERT_EQ(payloads.size(), 2u) << c.frameMs;
    EXPECT_EQ(payloads[0].type, 34);
    EXPECT_EQ(payloads[0].time, c.frameMs);
    EXPECT_EQ(payloads[1].type, 33);
    EXPECT_EQ(payloads[1].time, c.captionMs) << c.captionSeconds;
  }
  EnableLine21 = 0;
  EnableEncoding = 0;
  ABUFFER[0] = nullptr;
  ABUFFER_LEN = savedLengths;
}

TEST_F(AncillaryTest, CaptionsAreIgnoredWhileEncodingIsOff) {
  EnableEncoding = 0;
  unsigned char pair[2] = {1, 2};
  DataClosedCaptionCallBack(1.0, pair);
  EXPECT_EQ(CC_INDEX, 0);
  EXPECT_EQ(EncodeLine21(), 0);
}

TEST(AncillaryWords, GetNextByteVANCReadsEachField) {
  std::vector<unsigned char> w = Pack10({0x001, 0x3FF, 0x155, 0x2AA});
  // The arguments after the buffer are the word and the field in it, field 0 being the lowest ten
  // bits. The fourth value therefore opens word 1.
  EXPECT_EQ(GetNextByteVANC(w.data(), 0, 0), 0x001);
  EXPECT_EQ(GetNextByteVANC(w.data(), 0, 1), 0x3FF);
  EXPECT_EQ(GetNextByteVANC(w.data(), 0, 2), 0x155);
  EXPECT_EQ(GetNextByteVANC(w.data(), 1, 0), 0x2AA);
}

}  // namespace
