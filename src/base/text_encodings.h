// Base64 (RFC 4648) and the two-letters-a-byte letter encoding.
#ifndef BASE_TEXT_ENCODINGS_H
#define BASE_TEXT_ENCODINGS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// "ABCDEFGHIJKLMNOPQRSTUVWXYZ"; the letter encoding uses its first 16.
extern const char abcd_chars[27];
// The Base64 alphabet followed by the pad character.
extern const char base64_chars[66];

// Two letters a byte: abcd_chars[low nibble], then abcd_chars[high nibble].
std::string abcd_encode(const unsigned char* bytes, size_t length);

// Base64 with "=" padding and no line breaks.
std::string base64_encode(const unsigned char* bytes, size_t length);
// Decodes up to the first "=" or the first character outside the alphabet;
// a final group of 2 or 3 characters gives 1 or 2 bytes.
std::string base64_decode(const std::string& text);
// The same into a new byte array; its length goes to *length.
std::unique_ptr<unsigned char[]> base64_decode(const char* text, int* length);

#endif  // BASE_TEXT_ENCODINGS_H
