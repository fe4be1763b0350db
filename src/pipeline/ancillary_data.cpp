/*
 * Collects two kinds of side data and passes both to ProcessPayload. Ancillary packets, found in a
 * picture by FindVANC or delivered to DataVANCCallBack, are appended as 10-bit words to
 * ABUFFER[0]; EncodeVANC then packs them three to a word, sends them and empties the store.
 * Caption pairs gather in CC_BUFFER until FlushCaptionsIfDue finds enough bytes or enough elapsed
 * time and calls EncodeLine21.
 */
#include "pipeline/ancillary_data.h"

#include <algorithm>
#include <cstring>

#include "base/little_endian.h"
#include "base/log.h"
#include "base/system_tick.h"
#include "codec/codec_instance.h"
#include "pipeline/payload_hook.h"

unsigned char CC_BUFFER[kCaptionBufferBytes];
int CC_INDEX = 0;
double CC_TIME = 0.0;
double CC_LAST_TIME = 0.0;
std::atomic<int> EnableLine21{0};
std::atomic<int> isHDTV{0};

namespace {

// An ancillary packet opens with the values 0x000, 0x3FF, 0x3FF.
constexpr unsigned kFlagStart = 0x000;
constexpr unsigned kFlagWord = 0x3FF;

// Second flag of EncodeLine21: whole seconds of the last caption flush.
int g_lastCaptionTime = 0;

// The store-overflow line is logged once per run.
std::atomic<bool> g_storeFullLogged{false};

void LogStoreFullOnce() {
  // The exchange lets just one of several simultaneous callers see false, so the line appears once
  // until ResetAncillaryData clears the flag.
  if (!g_storeFullLogged.exchange(true)) PrintLogEcho("VANC buffer full: %d words, further ancillary packets dropped", kAncillarySlotWords);
}

// The 10-bit values of a packed area, in reading order.
class ValueReader {
 public:
  ValueReader(const unsigned char* picture, int bytes, bool hd) : picture_(picture), hd_(hd) {
    // Whole words that lie at least five bytes before the area's end.
    words_ = bytes > 5 ? (bytes - 5 + 3) / 4 : 0;
    // HD starts at the lowest value of the second word and steps by two, reading positions 3, 5, 7
    // and so on.
    next_ = hd ? 3 : 0;
  }
  bool Next(unsigned* value) {
    if (next_ >= 3L * words_) return false;
    // Position 5, for example, is word 1 with a shift of 20 bits.
    const long word = next_ / 3;
    const unsigned packed = static_cast<unsigned>(GetLE_INT(picture_ + 4 * word));
    *value = (packed >> (10 * (next_ % 3))) & 0x3FF;
    next_ += hd_ ? 2 : 1;
    return true;
  }

 private:
  const unsigned char* picture_;
  bool hd_;
  long words_ = 0;
  long next_ = 0;
};

}  // namespace

int FindVANCIn(const unsigned char* picture, int lines, int pitch, bool hd, AncillaryStore store) {
  if (!picture || lines <= 0 || pitch <= 0) return 0;
  ValueReader reader(picture, lines * pitch, hd);
  int kept = 0;
  // The last two values seen; -1 equals no 10-bit value, so a match needs three values actually
  // read.
  long before2 = -1, before1 = -1;
  unsigned v;
  while (reader.Next(&v)) {
    if (!(v == kFlagWord && before1 == kFlagWord && before2 == kFlagStart)) {
      before2 = before1;
      before1 = v;
      continue;
    }
    before2 = before1 = -1;
    unsigned header[3];
    if (!reader.Next(&header[0]) || !reader.Next(&header[1]) || !reader.Next(&header[2])) break;
    // Only the low eight bits are the count, so n is at most 255 and fits data.
    const int n = static_cast<int>(header[2] & 0xFF);
    unsigned data[256];
    unsigned checksum = 0;
    bool whole = true;
    for (int i = 0; i < n && whole; ++i) whole = reader.Next(&data[i]);
    if (whole) whole = reader.Next(&checksum);
    if (!whole) break;  // the packet runs past the searched area
    unsigned sum = header[0] + header[1] + header[2];
    for (int i = 0; i < n; ++i) sum += data[i];
    // The sum covers header and data but not the flags, and compares nine bits. Header 0x161,
    // 0x102, 0x101 with the single data value 0x200 adds up to 0x564, so a checksum of 0x164 or
    // 0x364 passes. After a mismatch the search resumes behind the checksum.
    if ((sum & 0x1FF) != (checksum & 0x1FF)) continue;
    if (!store.words || !store.length) continue;
    // Seven extra words: three flags, three header values and the checksum. With 4000 words
    // stored, 89 data values just fit and 90 do not; a shorter packet later on may still fit.
    if (*store.length < 0 || *store.length + n + 7 > kAncillarySlotWords) {
      LogStoreFullOnce();
      continue;
    }
    unsigned* out = store.words + *store.length;
    const unsigned packet[6] = {kFlagStart, kFlagWord, kFlagWord, header[0], header[1], header[2]};
    std::copy(packet, packet + 6, out);
    std::copy(data, data + n, out + 6);
    out[6 + n] = checksum;
    *store.length += n + 7;
    ++kept;
  }
  return kept;
}

void SendVANCValues(const unsigned int* values, int count, unsigned int time) {
  if (!values || count <= 0) return;
  const int limit = std::min(codecPacketSize, kLargestSentPayload);
  unsigned char payload[kLargestSentPayload + 4];
  int length = 0;
  for (int i = 0; i < count; i += 3) {
    unsigned word = values[i] & 0x3FF;
    if (i + 1 < count) word |= (values[i + 1] & 0x3FF) << 10;
    if (i + 2 < count) word |= (values[i + 2] & 0x3FF) << 20;
    PutLE_INT(payload + length, static_cast<int>(word));
    length += 4;
    // Sends as soon as one more word would leave less than 16 bytes below the limit. With a limit
    // of 1800 that happens at 1784 bytes, or 1338 values. The second test keeps the writes inside
    // the buffer.
    if (length + 20 > limit || length + 4 > kLargestSentPayload) {
      ProcessPayload(payload, length, kPayloadAncillary, time);
      length = 0;
    }
  }
  if (length > 0) ProcessPayload(payload, length, kPayloadAncillary, time);
}

int FindVANC(unsigned char* picture, int lines, int pitch) {
  AncillaryStore store{nullptr, nullptr};
  // While nothing is being encoded the store stays null, so the picture is searched but nothing is
  // kept.
  if (hVideoEncodeThread.load() && EnableEncoding.load() && ABUFFER[0] && ABUFFER_LEN) {
    store = {reinterpret_cast<unsigned int*>(ABUFFER[0]), &ABUFFER_LEN[0]};
  }
  FindVANCIn(picture, lines, pitch, isHDTV.load() != 0, store);
  return 0;
}

void EncodeVANC(uint32_t timeMs) {
  if (!ABUFFER_LEN) return;
  SendVANCValues(reinterpret_cast<const unsigned int*>(ABUFFER[0]), ABUFFER_LEN[0], timeMs);
  ABUFFER_LEN[0] = 0;
}

int GetNextByteVANC(unsigned char* words, int index, int which) {
  if (!words || index < 0 || which < 0 || which > 2) return 0;
  // The mask also removes the sign bits that shifting a negative word brings down.
  return (GetLE_INT(words + 4 * index) >> (10 * which)) & 0x3FF;
}

void DataVANCCallBack(double, int* values, int count) {
  if (!values || count <= 0) return;
  CriticalSectionLock hold(&vstack);
  if (!ABUFFER[0] || !ABUFFER_LEN) return;
  int& length = ABUFFER_LEN[0];
  // Only the three flags are added here; the caller's values must already hold the header, data
  // and checksum, which are stored unchecked.
  if (length < 0 || length + 3 + count > kAncillarySlotWords) {
    LogStoreFullOnce();
    return;
  }
  unsigned* out = reinterpret_cast<unsigned int*>(ABUFFER[0]) + length;
  out[0] = kFlagStart;
  out[1] = kFlagWord;
  out[2] = kFlagWord;
  for (int i = 0; i < count; ++i) out[3 + i] = static_cast<unsigned>(values[i]) & 0x3FF;
  length += 3 + count;
}

void DataClosedCaptionCallBack(double time, unsigned char* pair) {
  if (!pair || !EnableEncoding.load()) return;
  CriticalSectionLock hold(&vstack);
  // 0.0 doubles as the mark for an empty buffer, so the first pair after a flush sets the time of
  // the whole block.
  if (CC_TIME == 0.0) CC_TIME = time;
  CC_LAST_TIME = time;
  // The index moves in twos, so the last pair goes to 2046 and 2047; at 2048 writing restarts at
  // the front and the unsent bytes are given up.
  if (CC_INDEX > kCaptionBufferBytes - 1) CC_INDEX = 0;
  CC_BUFFER[CC_INDEX] = pair[0];
  CC_BUFFER[CC_INDEX + 1] = pair[1];
  CC_INDEX += 2;
}

int ClosedCaptionCallBack(double time, IMediaSample* sample) {
  SignalSystemTick();
  if (!sample || !sample->data || sample->length < 2) return 0;
  DataClosedCaptionCallBack(time, sample->data);
  return 0;
}

int EncodeLine21() {
  CriticalSectionLock hold(&vstack);
  if (CC_INDEX <= 0) return 0;
  // Keeps two flushes from carrying the same whole second: after a flush at 12, a block at exactly
  // 12.0 is sent as 13.0, while 12.4 does not match and stays.
  if (g_lastCaptionTime == CC_TIME) CC_TIME += 1.0;
  g_lastCaptionTime = static_cast<int>(CC_TIME);
  if (EnableLine21.load()) {
    // The packet time is ms modulo 2^32, as the frames' own times wrap.
    ProcessPayload(CC_BUFFER, CC_INDEX, kPayloadCaptions, static_cast<uint32_t>(static_cast<int64_t>(CC_TIME * 1000)));
  }
  // The buffer is emptied even when captions are switched off, so old pairs are not sent once they
  // are switched on.
  CC_INDEX = 0;
  CC_TIME = 0.0;
  return 1;
}

void FlushCaptionsIfDue(unsigned int frameTimeMs) {
  bool due;
  {
    CriticalSectionLock hold(&vstack);
    // Due at ten bytes (five pairs), or when the frame or the newest pair is over 0.1 s past the
    // first: with a first pair at 2.0 s, a frame at 2101 ms triggers it. An empty buffer can test
    // as due too; EncodeLine21 then returns 0.
    due = CC_INDEX > 9 || frameTimeMs / 1000.0 > CC_TIME + 0.1 || CC_LAST_TIME > CC_TIME + 0.1;
  }
  if (due) EncodeLine21();
}

void ResetAncillaryData() { g_storeFullLogged = false; }

int ExtractVBI(unsigned char*) { return 0; }

void* Non_cached_memcpy(void* destination, const void* source, int bytes) {
  // A count of zero or less leaves the destination untouched; the two areas must not overlap.
  if (bytes > 0) std::memcpy(destination, source, static_cast<size_t>(bytes));
  return destination;
}
