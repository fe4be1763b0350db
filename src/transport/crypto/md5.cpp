// MD5 message digest as RFC 1321 defines it.
#include "transport/crypto/md5.h"

#include <cstring>
#include <ostream>

#include "base/hex_text.h"
#include "base/little_endian.h"
#include "base/secure_wipe.h"

namespace {

// Per-round shift amounts of RFC 1321 section 3.4.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * |sin(i + 1)|), RFC 1321 section 3.4.
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// The padding block: 0x80 followed by zeros.
constexpr unsigned char kPadding[MD5::kBlockSize] = {0x80};

// n must lie between 1 and 31, because a shift by 32 is undefined; the amounts in kShift run from
// 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

MD5::MD5() { init(); }

MD5::MD5(const std::string& text) {
  init();
  update(text.c_str(), static_cast<unsigned>(text.length()));
  finalize();
}

MD5::~MD5() {
  SecureWipe(buffer, sizeof buffer);
  SecureWipe(state, sizeof state);
  SecureWipe(digest, sizeof digest);
}

// Also restarts a used object: it clears the finalized flag, without which finalize would keep the
// old digest.
void MD5::init() {
  finalized = false;
  memset(buffer, 0, sizeof buffer);
  memset(digest, 0, sizeof digest);
  count[0] = count[1] = 0;
  state[0] = 0x67452301;
  state[1] = 0xefcdab89;
  state[2] = 0x98badcfe;
  state[3] = 0x10325476;
}

void MD5::update(const unsigned char* input, unsigned length) {
  // The bit count also gives the fill level of buffer: whole bytes modulo 64.
  unsigned index = (count[0] >> 3) % kBlockSize;
  const uint32_t bits = static_cast<uint32_t>(length) << 3;
  count[0] += bits;
  // A sum smaller than the addend means the low word wrapped, so a carry goes to the high word.
  // The next line adds the three top bits of length that the shift by 3 pushed out.
  if (count[0] < bits) count[1]++;
  count[1] += static_cast<uint32_t>(length) >> 29;

  const unsigned firstPart = kBlockSize - index;
  unsigned i = 0;
  // Tops up the buffered block first, then transforms whole blocks straight from the input, and
  // the tail is kept for the next call. Example: with 60 bytes buffered and 100 new ones, 4
  // complete the block, 64 are transformed directly and 32 are buffered.
  if (length >= firstPart) {
    memcpy(&buffer[index], input, firstPart);
    transform(buffer);
    for (i = firstPart; i + kBlockSize <= length; i += kBlockSize) transform(&input[i]);
    index = 0;
  }
  if (length > i) memcpy(&buffer[index], &input[i], length - i);
}

void MD5::update(const char* input, unsigned length) {
  update(reinterpret_cast<const unsigned char*>(input), length);
}

MD5& MD5::finalize() {
  if (finalized) return *this;
  unsigned char bits[8];
  // The length is saved before padding, because the update calls below also advance count.
  encode(bits, count, 8);
  const unsigned index = (count[0] >> 3) % kBlockSize;
  // Pads to 56 bytes modulo 64, leaving room for the 8 length bytes, and adds at least one byte.
  // Example: index 55 gives 1, while index 56 gives 64, which is the full size of kPadding.
  const unsigned padLength = index < 56 ? 56 - index : 120 - index;
  update(kPadding, padLength);
  // These 8 bytes complete a block, so update transforms it and state is final before it is
  // encoded.
  update(bits, 8);
  encode(digest, state, kDigestSize);
  memset(buffer, 0, sizeof buffer);
  count[0] = count[1] = 0;
  finalized = true;
  return *this;
}

std::string MD5::hexdigest() const {
  if (!finalized) return "";
  char text[2 * kDigestSize + 1];
  BytesToHexText(text, digest, kDigestSize);
  return text;
}

int MD5::bitdigest(void* out) const {
  if (!finalized) return -1;
  memcpy(out, digest, kDigestSize);
  return kDigestSize;
}

void MD5::transform(const unsigned char block[kBlockSize]) {
  uint32_t x[16];
  decode(x, block, kBlockSize);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // Each round of 16 steps has its own mixing function and its own order g of reading the message
  // words. Example: step 17 is in round 1, reads word (5 * 17 + 1) % 16 = 6 and rotates by 9.
  for (int i = 0; i < 64; i++) {
    const int round = i / 16;
    uint32_t f;
    int g;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        g = i;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        g = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
        break;
    }
    const uint32_t rotated = b + RotateLeft(a + f + x[g] + kSine[i], kShift[round][i % 4]);
    // The four values change roles instead of the code being written out for each order, so d must
    // be handed on before c, and c before b.
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  // Adding to the earlier state, rather than replacing it, chains this block to those before it.
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  // The decoded words are a copy of the input, which may be a password.
  SecureWipe(x, sizeof x);
}

// length counts bytes and must be a multiple of 4; each group of four becomes one little-endian
// word.
void MD5::decode(uint32_t output[], const unsigned char input[], unsigned length) {
  for (unsigned i = 0, j = 0; j < length; i++, j += 4) output[i] = static_cast<uint32_t>(GetLE_INT(&input[j]));
}

void MD5::encode(unsigned char output[], const uint32_t input[], unsigned length) {
  for (unsigned i = 0, j = 0; j < length; i++, j += 4) PutLE_INT(&output[j], static_cast<int>(input[i]));
}

std::ostream& operator<<(std::ostream& out, const MD5& md5) { return out << md5.hexdigest(); }

std::string md5(std::string text) { return MD5(text).hexdigest(); }

bool ismd5(const char* text) { return IsHexText(text, MD5::kDigestSize); }

bool ismd5(std::string text) { return text.length() == 32 && ismd5(text.c_str()); }

int md5tobin(const char* text, void* out) { return HexTextToBytes(text, out, MD5::kDigestSize) ? 1 : 0; }
