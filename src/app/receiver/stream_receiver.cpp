#include "app/receiver/stream_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/receiver/packet_order.h"
#include "base/little_endian.h"
#include "codec/codec_arena.h"
#include "codec/codec_instance.h"
#include "codec/frame_decoder.h"
#include "codec/frame_header.h"
#include "codec/packetizer.h"
#include "codec/stream_format.h"
#include "pipeline/codec_setup.h"
#include "transport/crypto/crypt.h"
#include "transport/kl_rtp.h"

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsAudio(int type) { return (type >= 160 && type <= 163) || (type >= 176 && type <= 179); }

bool IsEncrypted(int type) {
  return type == PT_ENCRYPTED_VIDEO || type == PT_ENCRYPTED_AUDIO || type == PT_ENCRYPTED_OTHER;
}

// The wire type an encrypted packet of this true type carries.
int EncryptedTypeOf(int trueType) {
  if (trueType >= 0x30 && trueType <= 0x5F) return PT_ENCRYPTED_VIDEO;
  if (trueType >= 0xA0 && trueType <= 0xBF) return PT_ENCRYPTED_AUDIO;
  return trueType < PT_ENCRYPTED_VIDEO ? PT_ENCRYPTED_OTHER : -1;
}

// The sizes a picture side may take: far beyond any capture, small enough
// that the plane sizes stay exact.
constexpr int kSmallestSide = 16;
constexpr int kLargestSide = 8192;
bool SideWithin(int side) { return side >= kSmallestSide && side <= kLargestSide; }

// The metadata packet: a fixed part of 13 bytes, then tag, length, value
// fields up to the tag 0; tags 38 and 37 hold the picture's width and
// height.
constexpr int kMetaFixedBytes = 13;
constexpr int kMetaTagHeight = 37;
constexpr int kMetaTagWidth = 38;

const char kNoKey[] =
    "encrypted packets arrive and no stream password or key was given (--password, --key or --settings): "
    "they cannot be read";
const char kWrongKey[] = "an encrypted packet did not decrypt: wrong stream password or key, or damaged";

// What the reader may hold for Poll: far beyond any burst of the stream; a
// caller that stops polling altogether loses datagrams past it (counted as
// lost by their sequence numbers) instead of growing without bound.
constexpr size_t kMaxQueuedBytes = size_t{64} << 20;

}  // namespace

// One decoder instance per slice of the picture (one when unsliced).
struct StreamReceiver::Decoders {
  struct One {
    CodecMemoryArena* arena = nullptr;
    _CodecInstanceStruct* inst = nullptr;
    int height = 0;
  };
  int slices = -1;
  int madeWidth = 0;
  std::vector<One> parts;

  ~Decoders() { Clear(); }
  void Clear() {
    for (One& d : parts) CodecUnmapArena(d.arena);
    parts.clear();
    slices = -1;
    madeWidth = 0;
  }
  // True when these decoders take the slices of a picture of w x h.
  bool Fit(int w, int h) const {
    if (parts.empty() || w != madeWidth) return false;
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].height != SliceEncoderHeight(h, slices, static_cast<int>(i))) return false;
    return true;
  }
  // A set-up that fails leaves no set behind: the next frame tries again
  // and is counted broken as this one, instead of reaching a decoder that
  // was never made.
  bool Make(int width, int height, int count) {
    Clear();
    const int n = count == 0 ? 1 : count;
    for (int i = 0; i < n; ++i) {
      One d;
      // Each slice as tall as the encoder coded it, or its frames are
      // refused as another size.
      d.height = SliceEncoderHeight(height, count, i);
      d.arena = CodecMapArena(CodecGetDecompressorMemory(width, d.height, 0));
      d.inst = d.arena ? CodecCreateInstance(d.arena, 0) : nullptr;
      if (d.inst && CodecInitDecompressor(d.inst, width, d.height) != 1) d.inst = nullptr;
      parts.push_back(d);
      if (!d.inst) {
        Clear();
        return false;
      }
      d.inst->videoOutFormat = kVideoOutNone;
    }
    for (size_t i = 0; n > 1 && i < parts.size(); ++i) {
      if (i > 0) parts[i].inst->prevSlice = parts[i - 1].inst;
      if (i + 1 < parts.size()) parts[i].inst->nextSlice = parts[i + 1].inst;
    }
    slices = count;
    madeWidth = width;
    return true;
  }
};

struct StreamReceiver::Sequence final : PacketSink {
  explicit Sequence(StreamReceiver* r) : receiver(r), order(this) {}
  void Deliver(const std::vector<uint8_t>& packet) override { receiver->Deliver(packet); }
  StreamReceiver* const receiver;
  PacketOrder order;
};

StreamReceiver::StreamReceiver()
    : sequence_(std::make_unique<Sequence>(this)), decoders_(std::make_unique<Decoders>()) {}

StreamReceiver::StreamReceiver(int width, int height) : StreamReceiver() {
  fixedSize_ = true;
  width_ = width;
  height_ = height;
}

StreamReceiver::~StreamReceiver() {
  stopReader_.store(true);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) close(fd_);
}

bool StreamReceiver::SetPassword(const char* password) {
  if (password == nullptr) return false;
  if (!cipher_) cipher_ = std::make_unique<CAES128>();
  unsigned char key[16];
  cipher_->Hash(password, key);
  keyed_ = cipher_->InitWithKey(key) != 0;
  return keyed_;
}

bool StreamReceiver::SetKeyHex(const char* hex) {
  // The stored form is lowercase; a key typed in capitals is the same key.
  std::string text = hex != nullptr ? hex : "";
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unsigned char key[16];
  if (!iskey(text.c_str(), sizeof key) || !strtobin(text.c_str(), key, sizeof key)) return false;
  if (!cipher_) cipher_ = std::make_unique<CAES128>();
  keyed_ = cipher_->InitWithKey(key) != 0;
  return keyed_;
}

bool StreamReceiver::UseStoredKey() {
  if (!cipher_) cipher_ = std::make_unique<CAES128>();
  keyed_ = cipher_->Init(nullptr) != 0;
  return keyed_;
}

bool StreamReceiver::Open(const char* address, int port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return false;
  int size = 4 << 20;
  setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 ||
      bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    lastError_ = std::string("cannot bind ") + address + ":" + std::to_string(port) + ": " + strerror(errno);
    close(fd_);
    fd_ = -1;
    return false;
  }
  socklen_t length = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &length);
  port_ = ntohs(addr.sin_port);
  reader_ = std::thread(&StreamReceiver::ReadLoop, this);
  return true;
}

void StreamReceiver::ReadLoop() {
  std::vector<uint8_t> buffer(65536);
  std::vector<Arrival> batch;
  while (!stopReader_.load()) {
    // A bounded wait, so that the destructor's stop is seen soon.
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    batch.clear();
    for (ssize_t n; batch.size() < 256 && (n = recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT)) >= 0;)
      batch.push_back({std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), NowMs()});
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      for (Arrival& a : batch) {
        if (queuedBytes_ + a.bytes.size() > kMaxQueuedBytes) break;
        queuedBytes_ += a.bytes.size();
        queue_.push_back(std::move(a));
      }
    }
    arrived_.notify_one();
  }
}

void StreamReceiver::Poll(int ms) {
  if (fd_ < 0) return;
  std::deque<Arrival> ready;
  {
    std::unique_lock<std::mutex> lock(queueMutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !queue_.empty(); });
    ready.swap(queue_);
    queuedBytes_ = 0;
  }
  for (const Arrival& a : ready) Handle(a.bytes.data(), static_cast<int>(a.bytes.size()), a.ms);
  sequence_->order.GiveUpWaitingSince(NowMs(), gapWaitMs_);
  SyncOrderCounts();
}

void StreamReceiver::Datagram(const uint8_t* data, int size) { Handle(data, size, NowMs()); }

void StreamReceiver::SyncOrderCounts() {
  const PacketOrderCounts& o = sequence_->order.counts();
  counts_.restored = o.restored;
  counts_.lost = o.lost;
  counts_.resent = o.resent;
  counts_.outOfOrder = o.outOfOrder;
}

void StreamReceiver::Handle(const uint8_t* data, int size, int64_t arrivalMs) {
  if (size < KL_RTP_SIZE) {
    ++counts_.malformed;
    return;
  }
  KL_RTP header{};
  GetLE_KL_RTP(&header, data);
  lastPacketMs_ = arrivalMs;
  ++counts_.packets;
  counts_.bytes += size;
  streamIds_.insert(header.streamId);
  if (streamId_ >= 0 && header.streamId != streamId_) {
    // A restart: a new stream, checked on its own from here.
    ++counts_.streamChanges;
    const int next = sequence_->order.NextAfterNewest();
    const uint16_t gap = static_cast<uint16_t>(header.sequence - next);
    if (next >= 0 && gap < 0x8000) counts_.skippedAtChange += gap;
    EndStream();
    if (FlushCut()) ++counts_.framesCutAtChange;
    decoders_->Clear();
    sequence_->order.Reset();
    haveVideoTime_ = haveAudioTime_ = false;
    lastMetadataMs_ = -1;
  }
  streamId_ = header.streamId;
  std::vector<uint8_t> plain;
  if (!Plain(data, size, &plain)) plain.clear();
  sequence_->order.Add(header.sequence, std::move(plain), arrivalMs);
  SyncOrderCounts();
}

bool StreamReceiver::Plain(const uint8_t* data, int size, std::vector<uint8_t>* plain) {
  if (!IsEncrypted(data[3])) {
    plain->assign(data, data + size);
    return true;
  }
  ++counts_.encrypted;
  if (!keyed_) {
    ++counts_.undecryptable;
    lastError_ = kNoKey;
    return false;
  }
  const int body = size - KL_RTP_SIZE;
  plain->assign(data, data + KL_RTP_SIZE);
  plain->resize(static_cast<size_t>(size));
  const int length = cipher_->Decrypt(plain->data() + KL_RTP_SIZE, data + KL_RTP_SIZE, body);
  // The true type travels as the last plain byte, and must be one that
  // travels under the wire type.
  if (length < 1 || EncryptedTypeOf((*plain)[KL_RTP_SIZE + length - 1]) != data[3]) {
    ++counts_.undecryptable;
    lastError_ = kWrongKey;
    return false;
  }
  (*plain)[3] = (*plain)[KL_RTP_SIZE + length - 1];
  plain->resize(static_cast<size_t>(KL_RTP_SIZE + length - 1));
  return true;
}

void StreamReceiver::Deliver(const std::vector<uint8_t>& packet) {
  if (packet.empty()) return;  // came, but could not be read
  KL_RTP header{};
  GetLE_KL_RTP(&header, packet.data());
  const uint8_t* payload = packet.data() + KL_RTP_SIZE;
  const int length = static_cast<int>(packet.size()) - KL_RTP_SIZE;
  const int type = header.type;
  int colour = 0, slices = 0, index = 0;
  if (IsPayloadVideo(type, &colour, &slices, &index)) {
    ++counts_.videoPackets;
    if (haveVideoTime_ && header.timeStamp < lastVideoTime_) {
      ++counts_.timeBackwards;
      timeNote_ = "video type " + std::to_string(type) + " time " + std::to_string(header.timeStamp) + " after " +
                  std::to_string(lastVideoTime_);
    }
    haveVideoTime_ = true;
    lastVideoTime_ = header.timeStamp;
    if (length < kCodecPacketHeaderBytes) {
      ++counts_.malformed;
      return;
    }
    const int counter = payload[CodecPacketHeader::kCounterAt];
    if (type != collectType_ || counter != collectCounter_) {
      DecodeCollected();
      collectType_ = type;
      collectCounter_ = counter;
    }
    if (collectDropped_) return;
    // Twice the largest frame: far more than any frame's packets carry.
    constexpr size_t kMostCollectedBytes = 2 * static_cast<size_t>(kOutBufferBytes);
    if (collectedBytes_ + static_cast<size_t>(length) > kMostCollectedBytes) {
      collected_.clear();
      collectedBytes_ = 0;
      collectDropped_ = true;
      ++counts_.framesBroken;
      lastError_ = "a video frame's packets went over " + std::to_string(kMostCollectedBytes) + " bytes";
      return;
    }
    collectedBytes_ += static_cast<size_t>(length);
    collected_.emplace_back(payload, payload + length);
  } else if (IsAudio(type)) {
    ++counts_.audioPayloads;
    if (haveAudioTime_ && header.timeStamp < lastAudioTime_) {
      ++counts_.timeBackwards;
      timeNote_ = "audio type " + std::to_string(type) + " time " + std::to_string(header.timeStamp) + " after " +
                  std::to_string(lastAudioTime_);
    }
    haveAudioTime_ = true;
    lastAudioTime_ = header.timeStamp;
  } else if (type == PT_METADATA) {
    ++counts_.metadataPackets;
    // The gap is measured on the stream's clock (the media time stamps),
    // so a slow receiver or a loaded machine does not lengthen it.
    const int64_t mediaNow = std::max<int64_t>(lastVideoTime_, lastAudioTime_);
    if (lastMetadataMs_ >= 0 && mediaNow - lastMetadataMs_ > longestMetadataGapMs_)
      longestMetadataGapMs_ = mediaNow - lastMetadataMs_;
    lastMetadataMs_ = mediaNow;
    ReadMetadata(payload, length);
  } else if (type == PT_FEC_XOR || type == PT_FEC_ERASURE) {
    ++counts_.fecPackets;
  }
}

void StreamReceiver::ReadMetadata(const uint8_t* payload, int length) {
  if (fixedSize_) return;
  int width = 0, height = 0;
  // Stuffing is the same packet padded behind its end mark.
  for (int at = kMetaFixedBytes; at + 2 <= length && payload[at] != 0;) {
    const int tag = payload[at], size = payload[at + 1];
    if (at + 2 + size > length) break;
    if (size == 2 && tag == kMetaTagWidth) width = GetLE_WORD(payload + at + 2);
    if (size == 2 && tag == kMetaTagHeight) height = GetLE_WORD(payload + at + 2);
    at += 2 + size;
  }
  if (!SideWithin(width) || !SideWithin(height) || (width == width_ && height == height_)) return;
  // Decoders that already take the pictures of that size keep their
  // references (the size from the frame headers may only differ in the
  // lines below the picture).
  if (!decoders_->Fit(width, height)) decoders_->Clear();
  width_ = width;
  height_ = height;
}

void StreamReceiver::EndStream() {
  sequence_->order.Flush();
  SyncOrderCounts();
}

bool StreamReceiver::FlushCut() {
  const int64_t broken = counts_.framesBroken;
  DecodeCollected();
  if (counts_.framesBroken == broken) return false;
  counts_.framesBroken = broken;
  return true;
}

void StreamReceiver::Flush() {
  EndStream();
  // The frame still being collected when the stream ends may have lost its
  // tail to the stop: it is tried, but not counted as broken.
  if (FlushCut()) ++counts_.framesCutAtEnd;
}

void StreamReceiver::DecodeCollected() {
  collectedBytes_ = 0;
  collectDropped_ = false;
  if (collected_.empty()) return;
  int colour = 0, slices = 0, index = 0;
  IsPayloadVideo(collectType_, &colour, &slices, &index);
  std::vector<std::vector<uint8_t>> packets;
  packets.swap(collected_);
  if (colour != 0) {  // 4:2:2 pictures are counted, not decoded here
    ++counts_.framesBroken;
    lastError_ = "4:2:2 video is not decoded by the receiver";
    return;
  }
  if (!ReadyDecoders(slices, index, packets.front().data())) {
    ++counts_.framesBroken;
    lastError_ = "no decoder for " + std::to_string(width_) + "x" + std::to_string(height_);
    return;
  }
  if (index < 0 || index >= static_cast<int>(decoders_->parts.size())) {
    ++counts_.framesBroken;
    return;
  }
  std::vector<uint8_t*> pointers;
  std::vector<int> sizes;
  for (auto& p : packets) {
    pointers.push_back(p.data());
    sizes.push_back(static_cast<int>(p.size()));
  }
  if (!frame_) frame_ = std::make_unique_for_overwrite<uint8_t[]>(kOutBufferBytes);
  int lost = 0;
  const int got = Codec_ReassembleFrame(static_cast<int>(pointers.size()), frame_.get(), kOutBufferBytes,
                                        pointers.data(), sizes.data(), &lost);
  Decoders::One& d = decoders_->parts[static_cast<size_t>(index)];
  if (got <= 0 || lost != 0 || CodecDecompressFrame(d.inst, frame_.get(), got, nullptr) != got) {
    ++counts_.framesBroken;
    lastError_ = "a video frame did not reassemble or decode";
    return;
  }
  // The picture is whole after its last slice.
  const bool last = index == static_cast<int>(decoders_->parts.size()) - 1;
  if (!last) return;
  if (decoders_->parts.size() > 1) {
    for (auto& part : decoders_->parts)
      if (part.inst->frameType != kFrameSkip) CodecSwapFramesDecoder(part.inst);
  }
  ++counts_.framesDecoded;
  pictureWidth_ = width_;
  pictureHeight_ = height_;
  const size_t luma = static_cast<size_t>(width_) * height_;
  picture_.assign(luma * 3 / 2, 128);
  size_t yAt = 0, cAt = 0;
  const size_t chromaTotal = luma / 4;
  int linesLeft = height_;
  for (auto& part : decoders_->parts) {
    // The encoder codes whole 16-line rows, so the last slice may reach
    // below the picture (1080 lines coded as 1088): those lines are not
    // part of it.
    const int lines = std::min(part.height, linesLeft);
    linesLeft -= lines;
    const size_t y = static_cast<size_t>(width_) * lines;
    const size_t c = std::min(y / 4, chromaTotal - cAt);
    memcpy(picture_.data() + yAt, part.inst->refY, y);
    memcpy(picture_.data() + luma + cAt, part.inst->refU, c);
    memcpy(picture_.data() + luma + chromaTotal + cAt, part.inst->refV, c);
    yAt += y;
    cAt += c;
  }
}

bool StreamReceiver::ReadyDecoders(int slices, int index, const uint8_t* firstPacket) {
  if (!fixedSize_) {
    // The coded size of this slice, from its frame header.
    CodecFrameHeader fields;
    fields.DecodeFields(firstPacket + CodecPacketHeader::kFrameFieldsAt);
    const int codedWidth = GetZUN_Resolution(fields.widthIndex);
    const int codedHeight = GetZUN_Resolution(fields.heightIndex);
    auto fits = [&](int w, int h) { return w == codedWidth && SliceEncoderHeight(h, slices, index) == codedHeight; };
    if (!fits(width_, height_) && SideWithin(codedWidth) && SideWithin(codedHeight)) {
      // The metadata's size (or none yet) does not give this frame: the
      // frame headers' does. A sliced picture is as tall as its slices; the
      // last one may be shorter than the others.
      int height = codedHeight;
      if (slices > 1) {
        height = index == slices - 1 && bandHeight_ > 0 ? bandHeight_ * (slices - 1) + codedHeight
                                                        : codedHeight * slices;
      }
      if (fits(codedWidth, height)) {
        width_ = codedWidth;
        height_ = height;
      }
    }
    if (slices > 1 && index == 0) bandHeight_ = codedHeight;
  }
  if (decoders_->slices == slices && decoders_->Fit(width_, height_)) return true;
  if (!SideWithin(width_) || !SideWithin(height_)) {
    decoders_->Clear();
    return false;
  }
  return decoders_->Make(width_, height_, slices);
}

bool StreamReceiver::WriteLatestY4M(const std::string& path) const {
  if (picture_.empty()) return false;
  const std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "YUV4MPEG2 W%d H%d F30000:1001 Ip A1:1 C420jpeg\nFRAME\n", pictureWidth_, pictureHeight_);
  const bool ok = std::fwrite(picture_.data(), 1, picture_.size(), f) == picture_.size();
  if (std::fclose(f) != 0 || !ok) {
    std::remove(temp.c_str());
    return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}
