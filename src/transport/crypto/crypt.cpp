// Stream encryption: the mode table, key handling and the payload format.
#include "transport/crypto/crypt.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/hex_text.h"
#include "base/log.h"
#include "base/secure_wipe.h"
#include "base/settings.h"
#include "transport/crypto/aes128.h"
#include "transport/crypto/md5.h"
#include "transport/transport_settings.h"

// The cipher objects and s_mode take no lock: CRYPT_Init (each opening of
// the network layer, on the encoder restart thread) sets s_mode and the
// objects' keys and contexts while no packet is being sent or received;
// afterwards the sending and receiving threads only read them
// (Encrypt and Decrypt change nothing in the object), so both may run at
// once. The key and mode setters (CRYPT_CreateKeys, CRYPT_SetKey*,
// CRYPT_Enable, CRYPT_Disable) write only the settings, under the settings
// lock; they take effect at the next CRYPT_Init.
CCryptCopy None;
CAES128 Aes128;
CCrypt Gost15(0, 0, 0, 1, nullptr);
// The mode table: never written after static initialisation.
CCrypt* Crypt[CRYPT_MODES] = {&None, &Aes128, &Gost15, nullptr};
// Written by CRYPT_Init only, as said above.
uint16_t s_mode = 0;

namespace {

constexpr const char* kModeKey = "EncryptionMode";
constexpr int kMaxKeySize = 32;
constexpr int kTrailerSize = 2;
constexpr unsigned kChecksumMask = 0x0FFF;
constexpr int kSettingSize = 512;

// Set once the fall-back to the built-in default password has been logged:
// it is reported once, not at every opening of the network layer. Atomic,
// so any thread may open the layer; no lock.
std::atomic<bool> g_defaultPasswordLogged{false};

std::string KeySettingName(const char* prefix, int modeId) {
  return std::string(prefix ? prefix : "") + "EncryptionKey" + std::to_string(modeId);
}

CCrypt* ObjectOf(unsigned short mode) { return mode < CRYPT_MODES ? Crypt[mode] : nullptr; }

// A mode can be selected when its slot holds an object that serves it.
bool Selectable(int mode) {
  return mode >= 0 && mode < CRYPT_MODES && Crypt[mode] && Crypt[mode]->m_modeId == mode;
}

// The cipher objects that every opening prepares and every new password
// re-keys, in mode order.
CCrypt* const kCipherObjects[] = {&None, &Aes128, &Gost15};

}  // namespace

uint32_t CRYPT_Checksum(const unsigned char* data, unsigned len, uint32_t start) {
  uint32_t sum = start;
  for (unsigned i = 0; i < len; i++) sum = ((sum << 1) | (sum >> 31)) + data[i];
  return sum;
}

int arrtostr(char* out, const void* data, unsigned long n) {
  BytesToHexText(out, data, n);
  return 0;
}

int iskey(const char* text, unsigned long n) { return IsHexText(text, n) ? 1 : 0; }

int strtobin(const char* text, void* out, unsigned long n) { return HexTextToBytes(text, out, n) ? 1 : 0; }

// ---- CCrypt ----

int CCrypt::Hash(const char*, unsigned char*) { return 0; }
int CCrypt::Init(const char*) { return 1; }
int CCrypt::Encrypt(unsigned char*, const unsigned char*, int) { return 0; }
int CCrypt::Encrypt(unsigned char*, const unsigned char*, int, const unsigned char*, int) { return 0; }
int CCrypt::Decrypt(unsigned char*, const unsigned char*, int) { return -1; }

int CCrypt::StoreKeyBin(const char* prefix, const void* key) {
  char text[2 * kMaxKeySize + 1];
  arrtostr(text, key, m_keySize);
  SetProfStr(KeySettingName(prefix, m_modeId).c_str(), text);
  SecureWipe(text, sizeof text);
  return 1;
}

int CCrypt::LoadKey(const char* prefix) {
  if (!m_key) return 1;
  char text[kSettingSize];
  GetProfStr(KeySettingName(prefix, m_modeId).c_str(), text, "");
  const int loaded = strtobin(text, m_key, m_keySize);
  SecureWipe(text, sizeof text);
  return loaded;
}

// ---- CCryptCopy ----

int CCryptCopy::Hash(const char*, unsigned char*) { return 0; }
int CCryptCopy::Init(const char*) { return 1; }

int CCryptCopy::Encrypt(unsigned char* dst, const unsigned char* src, int len) {
  if (len <= 0) return 0;
  memmove(dst, src, static_cast<size_t>(len));
  return len;
}

int CCryptCopy::Encrypt(unsigned char* dst, const unsigned char* src, int len, const unsigned char* tail,
                        int tailLen) {
  if (len < 0 || tailLen < 0) return 0;
  if (len) memmove(dst, src, static_cast<size_t>(len));
  if (tailLen) memcpy(dst + len, tail, static_cast<size_t>(tailLen));
  return len + tailLen;
}

int CCryptCopy::Decrypt(unsigned char* dst, const unsigned char* src, int len) {
  if (len < 0) return -1;
  if (len) memmove(dst, src, static_cast<size_t>(len));
  return len;
}

// ---- CAES128 ----

CAES128::~CAES128() {
  AES128_free(m_context);
  m_context = nullptr;
  SecureWipe(m_keyBuffer, sizeof m_keyBuffer);
}

int CAES128::Hash(const char* password, unsigned char* key) {
  MD5 digest;
  digest.update(password, static_cast<unsigned>(strlen(password)));
  digest.update(CRYPT_PASSWORD_SALT, static_cast<unsigned>(strlen(CRYPT_PASSWORD_SALT)));
  digest.finalize();
  digest.bitdigest(key);
  return m_keySize;
}

int CAES128::Init(const char* prefix) {
  if (LoadKey(prefix)) {
    g_defaultPasswordLogged = false;  // a later fall-back is reported again
  } else {
    char password[kSettingSize];
    TransportSettings.GetStr(CRYPT_DEFAULT_PASSWORD_KEY, password);
    if (password[0] == '\0') snprintf(password, sizeof password, "%s", CRYPT_DEFAULT_PASSWORD);
    const bool builtIn = strcmp(password, CRYPT_DEFAULT_PASSWORD) == 0;
    Hash(password, m_keyBuffer);
    SecureWipe(password, sizeof password);
    if (builtIn && s_mode == m_modeId && !g_defaultPasswordLogged.exchange(true)) {
      PrintLogEcho("Stream encryption uses the built-in default password: set a stream password\n");
    }
  }
  m_context = AES128_init(m_context, m_keyBuffer);
  if (!m_context) {
    PrintLogEcho("Stream encryption: AES-128 context could not be created\n");
    return 0;
  }
  return 1;
}

int CAES128::InitWithKey(const unsigned char* key) {
  memcpy(m_keyBuffer, key, sizeof m_keyBuffer);
  m_context = AES128_init(m_context, m_keyBuffer);
  return m_context != nullptr ? 1 : 0;
}

// Encrypts the plainLen bytes already at dst in place and appends the
// check trailer; returns the body length, 0 without a context.
int CAES128::Seal(unsigned char* dst, int plainLen, uint32_t checksum) {
  const int P =
      static_cast<int>(AES128_CBC_encrypt(m_context, dst, dst, static_cast<unsigned long>(plainLen), nullptr));
  const int pad = P - plainLen;
  dst[P] = static_cast<unsigned char>(checksum & 0xFF);
  dst[P + 1] = static_cast<unsigned char>((pad << 4) | ((checksum >> 8) & 0x0F));
  return P + kTrailerSize;
}

int CAES128::Encrypt(unsigned char* dst, const unsigned char* src, int len, const unsigned char* tail, int tailLen) {
  if (!m_context || len < 0 || tailLen < 0) return 0;
  uint32_t checksum = CRYPT_Checksum(src, static_cast<unsigned>(len));
  checksum = CRYPT_Checksum(tail, static_cast<unsigned>(tailLen), checksum);
  if (len) memmove(dst, src, static_cast<size_t>(len));
  if (tailLen) memcpy(dst + len, tail, static_cast<size_t>(tailLen));
  return Seal(dst, len + tailLen, checksum);
}

int CAES128::Encrypt(unsigned char* dst, const unsigned char* src, int len) {
  return Encrypt(dst, src, len, nullptr, 0);
}

int CAES128::Decrypt(unsigned char* dst, const unsigned char* src, int n) {
  if (!m_context || n < kTrailerSize || (n - kTrailerSize) % 16 != 0) return -1;
  const unsigned char c0 = src[n - 2];
  const unsigned char c1 = src[n - 1];
  const int body = n - kTrailerSize;
  if (body) AES128_CBC_decrypt(m_context, dst, src, static_cast<unsigned long>(body), nullptr);
  const int L = body - (c1 >> 4);
  if (L < 0) return -1;
  const uint32_t checksum = CRYPT_Checksum(dst, static_cast<unsigned>(L));
  const unsigned expected = c0 | ((c1 & 0x0Fu) << 8);
  return (checksum & kChecksumMask) == expected ? L : -1;
}

// ---- CRYPT_ interface ----

int CRYPT_Init(const char* prefix) {
  int mode = TransportSettings.GetInt(kModeKey);
  if (!Selectable(mode)) {
    PrintLogEcho("EncryptionMode %d is not available: AES-128 is used\n", mode);
    mode = 1;
    SetProfInt(kModeKey, mode);
  }
  s_mode = static_cast<uint16_t>(mode);
  int ready = 1;
  for (CCrypt* object : kCipherObjects) {
    const int ok = object->Init(prefix);
    if (object == Crypt[s_mode] && !ok) ready = 0;
  }
  return ready;
}

int CRYPT_IsEnabled() { return s_mode != 0; }
unsigned short CRYPT_GetMode() { return s_mode; }
unsigned short CRYPT_GetOverhead() { return Crypt[s_mode]->m_overhead; }

unsigned short CRYPT_GetBlockSize(unsigned short mode) {
  const CCrypt* object = ObjectOf(mode);
  return object ? object->m_blockSize : 0;
}

unsigned short CRYPT_GetKeySize(unsigned short mode) {
  const CCrypt* object = ObjectOf(mode);
  return object ? object->m_keySize : 0;
}

int CRYPT_Encrypt(void* dst, const void* src, unsigned len, const void* tail, unsigned tailLen) {
  return Crypt[s_mode]->Encrypt(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src),
                                static_cast<int>(len), static_cast<const unsigned char*>(tail),
                                static_cast<int>(tailLen));
}

int CRYPT_Encrypt(void* dst, const void* src, unsigned len) {
  return Crypt[s_mode]->Encrypt(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src),
                                static_cast<int>(len));
}

int CRYPT_Decrypt(unsigned short mode, void* dst, const void* src, unsigned len) {
  CCrypt* object = ObjectOf(mode);
  if (!object) return 0;
  return object->Decrypt(static_cast<unsigned char*>(dst), static_cast<const unsigned char*>(src),
                         static_cast<int>(len));
}

int CRYPT_Decrypt(void* dst, const void* src, unsigned len) { return CRYPT_Decrypt(s_mode, dst, src, len); }

int CRYPT_CreateKeys(const char* password, const char* prefix) {
  if (!password) return 0;
  for (CCrypt* object : kCipherObjects) {
    unsigned char key[kMaxKeySize];
    if (object->Hash(password, key)) object->StoreKeyBin(prefix, key);
    SecureWipe(key, sizeof key);
  }
  return 1;
}

int CRYPT_CreateKey(unsigned short mode, const char* password, void* keyOut, char* hexOut) {
  CCrypt* object = ObjectOf(mode);
  if (!object) return 0;
  unsigned char key[kMaxKeySize];
  const int size = password ? object->Hash(password, key) : 0;
  if (size == 0) {
    if (hexOut) hexOut[0] = '\0';
    return 0;
  }
  if (keyOut) memcpy(keyOut, key, static_cast<size_t>(size));
  if (hexOut) arrtostr(hexOut, key, static_cast<unsigned long>(size));
  SecureWipe(key, sizeof key);
  return 1;
}

int CRYPT_SetKeyBin(unsigned short mode, const void* key, const char* prefix) {
  CCrypt* object = ObjectOf(mode);
  if (!object) return 0;
  return object->StoreKeyBin(prefix, key);
}

int CRYPT_SetKeyStr(unsigned short mode, const char* hexText, const char* prefix) {
  CCrypt* object = ObjectOf(mode);
  if (!object) return 0;
  SetProfStr(KeySettingName(prefix, object->m_modeId).c_str(), hexText ? hexText : "");
  return 1;
}

int CRYPT_Enable(unsigned short mode) {
  if (!Selectable(mode)) return 0;
  SetProfInt(kModeKey, mode);
  return 1;
}

void CRYPT_Disable() { SetProfInt(kModeKey, 0); }
