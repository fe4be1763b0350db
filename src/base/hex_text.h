// Lowercase hexadecimal text of byte strings: two digits per byte, high
// nibble first ("00ab7f"). Stored stream keys and digests use this form.
#ifndef BASE_HEX_TEXT_H
#define BASE_HEX_TEXT_H

#include <cstddef>

// Writes the 2n digits of the n bytes at data and a terminator to out,
// which holds 2n + 1 characters.
void BytesToHexText(char* out, const void* data, size_t n);

// True when text is exactly 2n lowercase digits (0-9, a-f) followed by the
// terminator. Upper-case digits, a shorter or longer text and a null text
// are refused.
bool IsHexText(const char* text, size_t n);

// Converts a text for which IsHexText(text, n) holds into the n bytes at
// out; false, with out untouched, for any other text.
bool HexTextToBytes(const char* text, void* out, size_t n);

#endif  // BASE_HEX_TEXT_H
