// MD5 message digest (RFC 1321) with small text routines. Used to derive
// the stream encryption key from a password and to name stored
// synchronisation offsets by device pair.
#ifndef TRANSPORT_CRYPTO_MD5_H
#define TRANSPORT_CRYPTO_MD5_H

#include <cstdint>
#include <iosfwd>
#include <string>

class MD5 {
 public:
  MD5();
  // Digests the text's bytes and finalizes.
  explicit MD5(const std::string& text);
  // Digests of passwords are keys: nothing of the input or the digest is
  // left behind in the object's memory.
  ~MD5();
  MD5(const MD5&) = default;
  MD5& operator=(const MD5&) = default;

  void init();
  void update(const unsigned char* input, unsigned length);
  void update(const char* input, unsigned length);
  // Appends padding and length and writes the digest; later calls do
  // nothing. Returns the object.
  MD5& finalize();
  // 32 lowercase hex digits; empty before finalize.
  std::string hexdigest() const;
  // Copies the 16 digest bytes to out and returns 16; -1 before finalize.
  int bitdigest(void* out) const;

  static constexpr unsigned kBlockSize = 64;
  static constexpr unsigned kDigestSize = 16;

 private:
  void transform(const unsigned char block[kBlockSize]);
  static void decode(uint32_t output[], const unsigned char input[], unsigned length);
  static void encode(unsigned char output[], const uint32_t input[], unsigned length);

  bool finalized;
  unsigned char buffer[kBlockSize];  // input not yet transformed
  uint32_t count[2];                 // number of input bits, low word first
  uint32_t state[4];                 // chaining values A, B, C, D
  unsigned char digest[kDigestSize];
};

std::ostream& operator<<(std::ostream& out, const MD5& md5);

// Lowercase hex digest of the text.
std::string md5(std::string text);
// True when text has 32 characters, all 0-9 or a-f.
bool ismd5(std::string text);
bool ismd5(const char* text);
// Converts a text for which ismd5 holds into 16 bytes; 1 on success, else 0.
int md5tobin(const char* text, void* out);

#endif  // TRANSPORT_CRYPTO_MD5_H
