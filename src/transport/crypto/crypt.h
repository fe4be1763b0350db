// Stream encryption: the CRYPT_ interface the packet layer calls, the
// cipher objects of the mode table, key derivation and storage, and the
// encrypted payload format.
//
// Encrypted payload (after the 8-byte transport header): the AES-128-CBC
// ciphertext (zero iv, final-block rule of aes128.h) of the plain payload
// followed by its true one-byte payload type, P bytes (a multiple of 16),
// then the 2-byte check trailer: byte 0 = checksum bits 0-7, byte 1 =
// (pad count << 4) | checksum bits 8-11, where the pad count is the number
// of zero bytes that filled the last block. The checksum runs over the
// plain payload and the type byte (see CRYPT_Checksum).
#ifndef TRANSPORT_CRYPTO_CRYPT_H
#define TRANSPORT_CRYPTO_CRYPT_H

#include <cstdint>

// Start value of the check-trailer checksum. The decoders use the same
// value; it must never change. (ASCII "KENC".)
constexpr uint32_t CRYPT_CHECKSUM_START = 0x4B454E43u;

// Key derivation: key = MD5(password bytes, then this salt).
constexpr const char* CRYPT_PASSWORD_SALT = "qz marrow fig jolt";
// The password whose key is used when no valid key is stored: the default
// of the setting "EncryptionDefaultPassword", kept with the transport's
// other defaults (transport_settings.h), which the setting overrides.
constexpr const char* CRYPT_DEFAULT_PASSWORD = "TulipCaravan7Zed";
constexpr const char* CRYPT_DEFAULT_PASSWORD_KEY = "EncryptionDefaultPassword";

constexpr int CRYPT_MODES = 4;

// The cipher object base class: it has no key, encrypts nothing and refuses
// every payload, so a placeholder in the mode table can never send.
class CCrypt {
 public:
  constexpr CCrypt(uint16_t modeId, uint16_t overhead, uint16_t keySize, uint16_t blockSize, unsigned char* key)
      : m_modeId(modeId), m_overhead(overhead), m_keySize(keySize), m_blockSize(blockSize), m_key(key) {}
  virtual ~CCrypt() = default;

  // Derives the key from a password; returns the number of key bytes
  // written (0: the object has no key).
  virtual int Hash(const char* password, unsigned char* key);
  // Prepares the object (loads its key); non-zero on success.
  virtual int Init(const char* prefix);
  virtual int Encrypt(unsigned char* dst, const unsigned char* src, int len);
  // Encrypts src followed by tail; returns the output length.
  virtual int Encrypt(unsigned char* dst, const unsigned char* src, int len, const unsigned char* tail, int tailLen);
  // Returns the plain length, or -1.
  virtual int Decrypt(unsigned char* dst, const unsigned char* src, int len);

  // Stores key (key-size bytes) as lowercase hex under "%sEncryptionKey%i".
  int StoreKeyBin(const char* prefix, const void* key);
  // Loads the stored key into the key buffer; 1 on success (or when the
  // object has no key), 0 when no valid key is stored.
  int LoadKey(const char* prefix);

  uint16_t m_modeId;
  uint16_t m_overhead;
  uint16_t m_keySize;
  uint16_t m_blockSize;
  unsigned char* m_key;
};

// Mode 0: sends in clear.
class CCryptCopy : public CCrypt {
 public:
  constexpr CCryptCopy() : CCrypt(0, 0, 0, 1, nullptr) {}
  int Hash(const char* password, unsigned char* key) override;
  int Init(const char* prefix) override;
  int Encrypt(unsigned char* dst, const unsigned char* src, int len) override;
  int Encrypt(unsigned char* dst, const unsigned char* src, int len, const unsigned char* tail, int tailLen) override;
  int Decrypt(unsigned char* dst, const unsigned char* src, int len) override;
};

// Mode 1: AES-128-CBC with the check trailer.
class CAES128 : public CCrypt {
 public:
  CAES128() : CCrypt(1, 18, 16, 16, m_keyBuffer) {}
  ~CAES128() override;
  int Hash(const char* password, unsigned char* key) override;
  int Init(const char* prefix) override;
  int Encrypt(unsigned char* dst, const unsigned char* src, int len) override;
  int Encrypt(unsigned char* dst, const unsigned char* src, int len, const unsigned char* tail, int tailLen) override;
  int Decrypt(unsigned char* dst, const unsigned char* src, int len) override;
  // Prepares the object with the given 16 key bytes instead of a stored
  // key (a receiver told the stream's password or key); non-zero on success.
  int InitWithKey(const unsigned char* key);

 private:
  int Seal(unsigned char* dst, int plainLen, uint32_t checksum);
  unsigned char m_keyBuffer[16] = {};
  void* m_context = nullptr;
};

// The mode table: None (0), Aes128 (1), Gost15 (placeholder carrying mode
// id 0, so mode 2 cannot be selected), and an empty slot 3.
extern CCryptCopy None;
extern CAES128 Aes128;
extern CCrypt Gost15;
extern CCrypt* Crypt[CRYPT_MODES];
extern uint16_t s_mode;

// Reads "EncryptionMode" (an invalid mode is rewritten as 1), sets s_mode
// and prepares the three objects. Returns 1, 0 when the selected mode's
// object could not be prepared.
int CRYPT_Init(const char* prefix);
int CRYPT_IsEnabled();
unsigned short CRYPT_GetMode();
unsigned short CRYPT_GetOverhead();
unsigned short CRYPT_GetBlockSize(unsigned short mode);
unsigned short CRYPT_GetKeySize(unsigned short mode);
// The current mode's Encrypt; dst must hold len + tailLen rounded up to
// the block size plus the mode's trailer.
int CRYPT_Encrypt(void* dst, const void* src, unsigned len, const void* tail, unsigned tailLen);
int CRYPT_Encrypt(void* dst, const void* src, unsigned len);
// The mode's Decrypt; 0 for a mode outside the table or an empty slot.
int CRYPT_Decrypt(unsigned short mode, void* dst, const void* src, unsigned len);
int CRYPT_Decrypt(void* dst, const void* src, unsigned len);
// Derives every object's key from password and stores it. Returns 1, 0
// for a null password.
int CRYPT_CreateKeys(const char* password, const char* prefix);
// Derives one mode's key into keyOut and/or as lowercase hex into hexOut.
int CRYPT_CreateKey(unsigned short mode, const char* password, void* keyOut, char* hexOut);
int CRYPT_SetKeyBin(unsigned short mode, const void* key, const char* prefix);
int CRYPT_SetKeyStr(unsigned short mode, const char* hexText, const char* prefix);
int CRYPT_Enable(unsigned short mode);
void CRYPT_Disable();

// The check-trailer checksum: the accumulator is rotated left by one bit
// and the byte added, for every byte; starts at start.
uint32_t CRYPT_Checksum(const unsigned char* data, unsigned len, uint32_t start = CRYPT_CHECKSUM_START);

// The stored keys' hex text (base/hex_text.h): arrtostr writes the 2n
// lowercase digits of n bytes and returns 0; iskey is 1 when the text is
// exactly 2n lowercase digits; strtobin converts such a text into n bytes
// and returns 1, else 0.
int arrtostr(char* out, const void* data, unsigned long n);
int iskey(const char* text, unsigned long n);
int strtobin(const char* text, void* out, unsigned long n);

#endif  // TRANSPORT_CRYPTO_CRYPT_H
