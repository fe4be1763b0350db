// Little-endian loads and stores at any alignment. Every multi-byte field of
// the system's own formats (frames, packets, record files) goes through
// these, byte by byte, so the layout never depends on the host.
#ifndef BASE_LITTLE_ENDIAN_H
#define BASE_LITTLE_ENDIAN_H

#include <cstdint>

// Stores the low 16 bits of v at p, low byte first.
inline void PutLE_WORD(unsigned char* p, int v) {
  p[0] = static_cast<unsigned char>(v & 0xFF);
  p[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
}

// Stores the 32 bits of v at p, low byte first.
inline void PutLE_INT(unsigned char* p, int v) {
  const uint32_t u = static_cast<uint32_t>(v);
  p[0] = static_cast<unsigned char>(u & 0xFF);
  p[1] = static_cast<unsigned char>((u >> 8) & 0xFF);
  p[2] = static_cast<unsigned char>((u >> 16) & 0xFF);
  p[3] = static_cast<unsigned char>((u >> 24) & 0xFF);
}

// The unsigned 16-bit value at p.
inline int GetLE_WORD(const unsigned char* p) { return p[0] | (p[1] << 8); }

// The 32-bit value at p (values of 2^31 and above come back negative).
inline int GetLE_INT(const unsigned char* p) {
  const uint32_t u = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int>(u);
}

// Copy 2 or 4 bytes one by one (no alignment needed); return the destination.
inline void* MOV2NA(void* destination, const void* source) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  d[0] = s[0];
  d[1] = s[1];
  return destination;
}

inline void* MOV4NA(void* destination, const void* source) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  d[0] = s[0];
  d[1] = s[1];
  d[2] = s[2];
  d[3] = s[3];
  return destination;
}

#endif  // BASE_LITTLE_ENDIAN_H
