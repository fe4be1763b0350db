// The decoding road's guards against malformed input, the refresh record,
// the predecoder and the readers of the DCT data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "codec/arith_coder.h"
#include "codec/dct_chunk_decoder.h"
#include "codec/end_to_end_fixture.h"
#include "codec/frame_coders.h"
#include "codec/frame_header.h"
#include "image/converters.h"
#include "log_capture.h"

namespace {

// A short coded sequence (I frame, P frames) and its frames.
const RunResult& SmallRun() {
  // The lambda runs the encoder on first use and the static pointer keeps the result for the whole
  // process, so the tests share one run. It is handed out as const: a test that wants to alter a
  // frame has to copy it first.
  static const RunResult* run = [] {
    RunSettings settings;
    settings.bitrate = 1000;
    return new RunResult(RunEndToEnd(PanSequence(176, 144, 0, 4), settings));
  }();
  return *run;
}

// The same pan as the plain run, but with refresh switched on and a period of 3.
// RefreshFrameStartsWithItsRecord asserts that the frames in it are of the refresh type, which the
// pseudo-vector test relies on when it edits frame 1.
const RunResult& SmallRefreshRun() {
  static const RunResult* run = [] {
    RunSettings settings;
    settings.bitrate = 1000;
    settings.refresh = true;
    settings.refreshPeriod = 3;
    return new RunResult(RunEndToEnd(PanSequence(176, 144, 0, 4), settings));
  }();
  return *run;
}

// Decodes frames[0..k) into a fresh decoder; returns the decoder.
void DecodeAll(_CodecInstanceStruct* dec, const std::vector<std::vector<uint8_t>>& frames, size_t k) {
  // Frames go in from index 0 in coding order, because P frames build on the references left by
  // earlier ones. A failing ASSERT leaves just this helper, so the calling test carries on with a
  // decoder that stopped early.
  for (size_t i = 0; i < k; ++i) {
    std::vector<uint8_t> f = frames[i];
    ASSERT_EQ(CodecDecompressFrame(dec, f.data(), static_cast<int>(f.size()), nullptr), static_cast<int>(f.size()));
  }
}

// Encoder side of a hand-made decision stream.
struct Decisions {
  // The stream's buffer pointer refers to this vector's storage. A copied Decisions would still
  // write into the original's bytes, so keep the object in place, and alive as long as a decoder
  // reads from it.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4096);
  CodecBitStream stream{0, 0, nullptr};
  ACBitCoder coder{};
  Decisions() {
    stream.buffer = bytes.data();
    AC_Init_Coder(&coder, &stream);
  }
  // The mask wraps a context number into 0..1023, so 1000 + 24 lands on context 0. The reader must
  // ask for the same contexts in the same order as these calls, or the two sides drift apart.
  void Put(int context, int bit) { AC_Encode_Bit(&coder, &coder.contexts[context & 1023], bit); }
  // Flushes and starts a decoder over the bytes.
  void StartDecoder(ACBitCoder* decoder, CodecBitStream* in) {
    // Flushing comes first: it pushes out what the coder still holds, and only then is
    // stream.bytePos the true end to give the decoder.
    AC_Flush_Coder(&coder);
    *in = {0, 0, bytes.data()};
    AC_Init_Decoder(decoder, in, bytes.data() + stream.bytePos);
  }
};

}  // namespace

TEST(RefreshRecord, RefreshFrameStartsWithItsRecord) {
  const RunResult& r = SmallRefreshRun();
  ASSERT_EQ(r.mismatches, 0);
  ASSERT_GE(r.types.size(), 2u);
  for (size_t i = 0; i < r.types.size(); ++i) {
    ASSERT_EQ(r.types[i], kFrameRefresh);
    // The record sits directly behind the length field and header, ahead of the picture's chunks.
    const uint8_t* chunks = r.coded[i].data() + kFrameChunksOffset;
    EXPECT_EQ(chunks[0], 0x02);
    EXPECT_EQ(chunks[1], 0x80);
  }
}

TEST(RefreshRecord, RecordsOutsideTheMapAreRejected) {
  ArenaInstance holder(64, 64);  // 16 macroblocks
  _CodecInstanceStruct* inst = holder.get();
  ASSERT_NE(inst, nullptr);
  struct Case {
    uint8_t tag;
    int pos;
    int count;
    int expected;
  };
  // A position is the exclusive end of a run, and count reaches backwards from it: position 8 with
  // count 3 marks 5, 6 and 7. Position 0 stands for the end of the map, here 16, so count 4 marks
  // 12..15. The expected value is the number of record bytes consumed, or 0 for a refusal.
  const Case cases[] = {
      {2, 8, 3, 6},    // run 5..7
      {2, 0, 4, 6},    // run at the end of the map
      {2, 0, 16, 6},   // the whole map
      {2, 2, 5, 0},    // would start before the map
      {2, 16, 1, 0},   // position past the map
      {2, 0, 17, 0},   // longer than the map
      {2, 3, 4, 0},    // longer than the entries before its end
      {7, 8, 3, 0},    // wrong tag
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> guard(64, 0xEE);
    // Filling with 3 makes each 1 found later the work of this call, not a leftover from the
    // previous case.
    std::memset(inst->blockMap, 3, 16);
    uint8_t record[8] = {c.tag, 0x80, 0, 0, 0, 0, 0, 0};
    // Position and count are 16-bit little-endian words at offsets 2 and 4, which ends the record
    // at byte 6 although 8 bytes are offered.
    PutLE_WORD(record + 2, c.pos);
    PutLE_WORD(record + 4, c.count);
    SCOPED_TRACE(testing::Message() << "pos " << c.pos << " count " << c.count);
    EXPECT_EQ(Read_Recycle_Data(inst, record, record + 8), c.expected);
    // The total over the whole map, together with the check of the run itself, shows that nothing
    // outside the run was marked. For a refused record the total must be 0, so a partly written
    // run would fail as well.
    int ones = 0;
    for (int i = 0; i < 16; ++i) ones += inst->blockMap[i] == 1 ? 1 : 0;
    EXPECT_EQ(ones, c.expected != 0 ? c.count : 0);
    if (c.expected != 0) {
      const int end = c.pos != 0 ? c.pos : 16;
      for (int i = end - c.count; i < end; ++i) EXPECT_EQ(inst->blockMap[i], 1);
    }
  }
  // The bytes stop after the position word, so the count would have to be read past the end.
  uint8_t truncated[4] = {2, 0x80, 1, 0};
  EXPECT_EQ(Read_Recycle_Data(inst, truncated, truncated + 4), 0);
}

TEST(RefreshRecord, PseudoVectorFramesFailAndAreLoggedOnce) {
  const RunResult& r = SmallRefreshRun();
  DecoderInstance decoder(176, 144, 0);
  ASSERT_NE(decoder.get(), nullptr);
  LogCapture log;
  // The same refusal is provoked twice on one decoder, which gives a repeated message the chance
  // to show up in the log.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The refresh frame with the pseudo-vector tag and the 8-byte record
    // (its zero word inserted behind the two counts), so that the record
    // itself is accepted and the frame reaches the pseudo-vector refusal.
    std::vector<uint8_t> f = r.coded[1];
    f[kFrameChunksOffset] = 3;
    f.insert(f.begin() + kFrameChunksOffset + kRefreshRecordBytes, 2, 0);
    // The length field has to grow by the two inserted bytes; otherwise it would no longer match
    // the buffer size.
    StoreSize(f.data(), Codec_GetCompressedSize(f.data()) + 2);
    EXPECT_EQ(Read_Recycle_Data(decoder.get(), f.data() + kFrameChunksOffset, f.data() + f.size()),
              kRefreshRecordPseudoBytes);
    // A snapshot of the luma reference, taken before the call, to show that the refused frame
    // leaves its pixels as they were.
    const std::vector<uint8_t> before(decoder.get()->refY, decoder.get()->refY + 176 * 144);
    EXPECT_EQ(CodecDecompressFrame(decoder.get(), f.data(), static_cast<int>(f.size()), nullptr), 0);
    // The mode is set even though the frame fails, so a caller can't take it as a sign of a
    // decoded picture.
    EXPECT_EQ(decoder.get()->pseudoVectorMode, 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), decoder.get()->refY));
  }
  const std::string text = log.Stop();
  size_t lines = 0;
  for (size_t at = text.find("pseudo-vector"); at != std::string::npos; at = text.find("pseudo-vector", at + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, 1u);
}

TEST(DecodingRoad, FrameOfAnotherSizeIsRefused) {
  const RunResult& r = SmallRun();
  // The decoder is 160 lines high while the coded frames are 144, so the header is valid in itself
  // but disagrees with the instance.
  DecoderInstance decoder(176, 160, 0);
  ASSERT_NE(decoder.get(), nullptr);
  std::vector<uint8_t> f = r.coded[0];
  const double before = decoder.get()->frameCount;
  EXPECT_EQ(CodecDecompressFrame(decoder.get(), f.data(), static_cast<int>(f.size()), nullptr), 0);
  EXPECT_EQ(decoder.get()->frameCount, before);
}

TEST(DecodingRoad, SkipFrameShowsReferenceOneAndDoesNotRotate) {
  const RunResult& r = SmallRun();
  DecoderInstance decoder(176, 144, 0);
  _CodecInstanceStruct* dec = decoder.get();
  ASSERT_NE(dec, nullptr);
  DecodeAll(dec, r.coded, 2);
  uint8_t* ref1 = dec->refY;
  uint8_t* ref2 = dec->ref2Y;
  uint8_t skip[kFrameChunksOffset];
  // A skip frame has no chunks, so its length field counts just the header bytes, and the whole
  // frame ends at kFrameChunksOffset.
  StoreSize(skip, kFrameHeaderBytes);
  ASSERT_EQ(CodecSaveHeader(skip + kFrameLengthBytes, kFrameSkip, 176, 144, 1), kFrameHeaderBytes);
  EXPECT_EQ(CodecDecompressFrame(dec, skip, kFrameChunksOffset, nullptr), kFrameChunksOffset);
  EXPECT_EQ(dec->refY, ref1);
  EXPECT_EQ(dec->ref2Y, ref2);
}

TEST(DecodingRoad, AfterAnIFrameBothReferencesHoldThePicture) {
  const RunResult& r = SmallRun();
  DecoderInstance decoder(176, 144, 0);
  _CodecInstanceStruct* dec = decoder.get();
  ASSERT_NE(dec, nullptr);
  DecodeAll(dec, r.coded, 1);
  // Pointers are compared, not pixels: both references are the same buffer at this point. Code
  // that writes to one of them must expect the other to change too.
  EXPECT_EQ(dec->refY, dec->ref2Y);
}

TEST(DecodingRoad, BadMagicLeavesTheInstanceAlone) {
  const RunResult& r = SmallRun();
  DecoderInstance decoder(176, 144, 0);
  _CodecInstanceStruct* dec = decoder.get();
  ASSERT_NE(dec, nullptr);
  std::vector<uint8_t> f = r.coded[0];
  // The first header byte is the magic, 0xD7 in a valid frame. Changing it alone keeps the length
  // and the chunks intact, so the refusal can be put down to the magic.
  f[kFrameLengthBytes] = 0xD6;
  uint8_t* ref = dec->refY;
  EXPECT_EQ(CodecDecompressFrame(dec, f.data(), static_cast<int>(f.size()), nullptr), 0);
  EXPECT_EQ(dec->refY, ref);
  EXPECT_EQ(dec->frameCount, 0);
}

TEST(DecodingRoad, TruncatedFramesFailEveryCut) {
  const RunResult& r = SmallRun();
  for (size_t i = 0; i < 2; ++i) {
    const std::vector<uint8_t>& whole = r.coded[i];
    // The cuts run from a bare header upwards in steps of 7 bytes. Each gets a new decoder brought
    // to the state just before frame i, so one failed attempt can't influence the next cut.
    for (size_t cut = kFrameChunksOffset; cut < whole.size(); cut += 7) {
      DecoderInstance decoder(176, 144, 0);
      _CodecInstanceStruct* dec = decoder.get();
      ASSERT_NE(dec, nullptr);
      DecodeAll(dec, r.coded, i);
      std::vector<uint8_t> f(whole.begin(), whole.begin() + static_cast<long>(cut));
      // The length is rewritten to agree with the cut. That gets the frame past a plain size
      // comparison, and the missing chunk data has to be detected while decoding.
      StoreSize(f.data(), static_cast<int>(cut) - kFrameLengthBytes);
      EXPECT_EQ(CodecDecompressFrame(dec, f.data(), static_cast<int>(f.size()), nullptr), 0) << "cut " << cut;
      // A length field that promises more than is there is refused too.
      std::vector<uint8_t> g(whole.begin(), whole.begin() + static_cast<long>(cut));
      EXPECT_EQ(CodecDecompressFrame(dec, g.data(), static_cast<int>(g.size()), nullptr), 0);
    }
  }
}

TEST(DecodingRoad, PredecodedFrameDecodesLikeTheFrame) {
  const RunResult& r = SmallRun();
  DecoderInstance direct(176, 144, 0);
  DecoderInstance via(176, 144, 0);
  ASSERT_NE(direct.get(), nullptr);
  ASSERT_NE(via.get(), nullptr);
  // Two decoders run side by side over the whole sequence, one on the coded frames and one on
  // their predecoded form. Comparing all three planes after each frame also catches a difference
  // that would only spread through later P frames.
  for (const std::vector<uint8_t>& frame : r.coded) {
    std::vector<uint8_t> f = frame;
    ASSERT_GT(CodecDecompressFrame(direct.get(), f.data(), static_cast<int>(f.size()), nullptr), 0);
    const uint8_t* raw = Codec_PredecodeFrame(via.get(), frame.data(), static_cast<int>(frame.size()));
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(via.get()->predecoded, 1);
    // The stored length does not count its own field, so kFrameLengthBytes is added to get the
    // full size.
    const int length = Codec_GetCompressedSize(raw) + kFrameLengthBytes;
    std::vector<uint8_t> copy(raw, raw + length);
    // Every chunk is raw now.
    ASSERT_GT(CodecDecompressFrame(via.get(), copy.data(), length, nullptr), 0);
    const int luma = 176 * 144;
    EXPECT_EQ(0, std::memcmp(direct.get()->refY, via.get()->refY, luma));
    EXPECT_EQ(0, std::memcmp(direct.get()->refU, via.get()->refU, luma / 4));
    EXPECT_EQ(0, std::memcmp(direct.get()->refV, via.get()->refV, luma / 4));
  }
  std::vector<uint8_t> bad = r.coded[0];
  bad[kFrameLengthBytes] = 0;
  EXPECT_EQ(Codec_PredecodeFrame(via.get(), bad.data(), static_cast<int>(bad.size())), nullptr);
}

// A frame whose length field holds 15 is not walked: the predecoded copy
// is the length field and the header alone, and nothing is decoded.
TEST(DecodingRoad, PredecodingLeavesAFrameOfLengthFifteenUnwalked) {
  const RunResult& r = SmallRun();
  for (size_t i : {size_t{0}, size_t{1}}) {  // an I and a P frame's header
    SCOPED_TRACE(i);
    DecoderInstance decoder(176, 144, 0);
    _CodecInstanceStruct* dec = decoder.get();
    ASSERT_NE(dec, nullptr);
    // The header, then six empty raw chunks: twelve bytes a walk would copy.
    std::vector<uint8_t> frame(r.coded[i].begin(), r.coded[i].begin() + kFrameChunksOffset);
    for (int k = 0; k < 6; ++k) {
      frame.push_back(0x00);
      frame.push_back(0x80);
    }
    StoreSize(frame.data(), 15);
    // The 0xEE filling shows which output bytes were written: the twelve behind the header must
    // still hold it afterwards.
    std::vector<uint8_t> out(4096, 0xEE);
    // Cleared here so that the 0 expected at the end proves that this call did not set the flag.
    dec->predecoded = 0;
    const uint8_t* got = Codec_PredecodeFrameMem(dec, frame.data(), static_cast<int>(frame.size()), out.data(),
                                                 static_cast<int>(out.size()));
    ASSERT_EQ(got, out.data());
    EXPECT_EQ(0, std::memcmp(out.data(), frame.data(), kFrameChunksOffset));
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + kFrameChunksOffset, out.begin() + static_cast<long>(frame.size())),
              std::vector<uint8_t>(frame.size() - kFrameChunksOffset, 0xEE));
    EXPECT_EQ(dec->predecoded, 0);
  }
  // One byte more or less is walked as usual.
  for (int length : {13, 17}) {
    DecoderInstance decoder(176, 144, 0);
    std::vector<uint8_t> frame(r.coded[1].begin(), r.coded[1].begin() + kFrameChunksOffset);
    for (int k = 0; k < (length - 3) / 2; ++k) {
      frame.push_back(0x00);
      frame.push_back(0x80);
    }
    StoreSize(frame.data(), length);
    std::vector<uint8_t> out(4096, 0xEE);
    ASSERT_NE(Codec_PredecodeFrameMem(decoder.get(), frame.data(), static_cast<int>(frame.size()), out.data(),
                                      static_cast<int>(out.size())),
              nullptr);
    EXPECT_EQ(out[kFrameChunksOffset], 0x00) << length;
    EXPECT_EQ(out[kFrameChunksOffset + 1], 0x80) << length;
    EXPECT_EQ(decoder.get()->predecoded, 1) << length;
  }
}

TEST(DecodingRoad, ChromaLayoutsWithoutDCTDataAreRefused) {
  // An instance can be created for these two formats, but the residual step must return 0 for
  // them, so a caller has to handle that result.
  for (int format : {2, 3}) {
    DecoderInstance decoder(64, 64, format);
    _CodecInstanceStruct* dec = decoder.get();
    ASSERT_NE(dec, nullptr);
    const uint8_t data[16] = {};
    EXPECT_EQ(DecodeResidual(dec, dec->reconY, dec->reconU, dec->reconV, data, data + sizeof data), 0);
  }
}

TEST(DCTReaders, DCUnaryLengthIsBounded) {
  // Within the writer's range: 12 zeros then the stop decision.
  for (int zeros : {12, 13, 40}) {
    Decisions d;
    d.Put(1023, 0);  // against the prediction, prediction >= 0: class 0
    const int group = 4;  // intra
    // The full prefix comes first, on contexts from 64 up for group 4, then the stop decision,
    // then as many value bits on contexts from 512. The last decision, on context 1018, makes the
    // difference positive.
    for (int k = 0; k < zeros; ++k) d.Put(16 * group + k, 0);
    d.Put(16 * group + zeros, 1);
    for (int k = 0; k < zeros; ++k) d.Put(512 + k, 0);
    d.Put(1022 - group, 0);
    ACBitCoder decoder;
    CodecBitStream in;
    d.StartDecoder(&decoder, &in);
    int value = -1;
    const bool ok = AC3_DecodeDC(8, &decoder, 1, &value);
    EXPECT_EQ(ok, zeros <= kDecodeDCMaxBits) << zeros;
    if (ok) {
      // With 12 zeros and all value bits 0 the difference is 4096 - 1 = 4095, which on a
      // prediction of 8 gives 4103.
      EXPECT_EQ(value, 8 + (1 << zeros) - 1);
    }
  }
}

TEST(DCTReaders, MagnitudeLengthAndScanLengthAreBounded) {
  uint16_t mask[64];
  for (uint16_t& m : mask) m = 0xFFFF;
  for (int zeros : {14, 15, 30}) {
    Decisions d;
    d.Put(128 + 1, 0);      // not the end of the block
    d.Put(2 * 1 + 1, 1);    // the level is at position 1
    // Unlike the DC stream above, each length decision is followed at once by its value bit. For
    // 30 zeros the value contexts pass 1023 and wrap to 0..5 in Put.
    for (int k = 0; k < zeros; ++k) {
      d.Put(256 + 8 + k, 0);
      d.Put(1000 + k, 0);
    }
    d.Put(256 + 8 + zeros, 1);
    d.Put(1023, 0);
    d.Put(128 + 2, 1);  // end of block
    ACBitCoder decoder;
    CodecBitStream in;
    d.StartDecoder(&decoder, &in);
    int16_t block[64] = {};
    const int count = C_Decode_AC3(0, 10, block, &decoder, mask);
    // 14 zeros give a level of 16384, which an int16_t holds. 15 would give 32768, one more than
    // its maximum, so that case has to be refused.
    if (zeros < kDecodeMagnitudeMaxBits) {
      // The count is the position at which the block ended: position 0 belongs to the DC, position
      // 1 holds the level, and the end decision came at 2.
      EXPECT_EQ(count, 2);
      EXPECT_EQ(block[1], 1 << zeros);
    } else {
      EXPECT_EQ(count, 0) << zeros;
    }
  }
  ACBitCoder decoder;
  CodecBitStream in;
  Decisions d;
  d.StartDecoder(&decoder, &in);
  int16_t block[64] = {};
  // A block has 64 coefficients, so a limit of 65 is refused before it could index past the array.
  // A limit of 1 leaves no AC position to read and returns 1.
  EXPECT_EQ(C_Decode_AC3(0, 65, block, &decoder, mask), 0);
  EXPECT_EQ(C_Decode_AC3(0, 1, block, &decoder, mask), 1);
  // An all-zero mask returns the limit itself, 20, even though the stream holds no decisions.
  uint16_t none[64] = {};
  EXPECT_EQ(C_Decode_AC3(0, 20, block, &decoder, none), 20);
}

TEST(DecodingRoad, VideoOutConvertsTheDecodedPicture) {
  const RunResult& r = SmallRun();
  DecoderInstance decoder(176, 144, 0);
  _CodecInstanceStruct* dec = decoder.get();
  ASSERT_NE(dec, nullptr);
  const int luma = 176 * 144;
  std::vector<uint8_t> y(luma), u(luma / 4), v(luma / 4);
  dec->videoOutFormat = kVideoOutPlanar;
  // The planar form takes three plane pointers followed by 144 and 176. The packed form further
  // down takes one pointer and has 176 before 144, so the array must be rebuilt when
  // videoOutFormat changes.
  const uintptr_t planar[5] = {reinterpret_cast<uintptr_t>(y.data()), reinterpret_cast<uintptr_t>(u.data()),
                               reinterpret_cast<uintptr_t>(v.data()), 144, 176};
  for (size_t i = 0; i < 2; ++i) {
    std::vector<uint8_t> f = r.coded[i];
    ASSERT_GT(CodecDecompressFrame(dec, f.data(), static_cast<int>(f.size()), planar), 0);
    EXPECT_EQ(0, std::memcmp(y.data(), dec->refY, luma));
    EXPECT_EQ(0, std::memcmp(u.data(), dec->refU, luma / 4));
    EXPECT_EQ(0, std::memcmp(v.data(), dec->refV, luma / 4));
  }
  // Packed YUY2 is what the converter makes of the same planes.
  std::vector<uint8_t> packed(2 * luma), expected(2 * luma);
  dec->videoOutFormat = kVideoOutYUY2;
  const uintptr_t yuy2[5] = {reinterpret_cast<uintptr_t>(packed.data()), 176, 144, 0, 0};
  // Frame 2 continues from the two frames decoded above, so the loop must have run on this same
  // decoder.
  std::vector<uint8_t> f = r.coded[2];
  ASSERT_GT(CodecDecompressFrame(dec, f.data(), static_cast<int>(f.size()), yuy2), 0);
  C_YUV420ToYUY2(dec->refY, dec->refU, dec->refV, expected.data(), 176, 144, 176, 144, 176);
  EXPECT_EQ(packed, expected);
}
