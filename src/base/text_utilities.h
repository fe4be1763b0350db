// Small text and number functions of the foundation's utility set.
#ifndef BASE_TEXT_UTILITIES_H
#define BASE_TEXT_UTILITIES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// n formatted with a printf format that takes one int (256 bytes at most).
std::string sint(int n, const char* format);
// The decimal digits of n ("0" for 0).
std::string sint(uint64_t n);

// Splits text at every delimiter character into tokens (cleared first).
// Leading delimiters are skipped, consecutive ones inside the text give
// empty tokens, and a delimiter at the very end gives no empty last token.
void tokenize(const std::string& text, std::vector<std::string>& tokens, const std::string& delimiters);
// text without leading and trailing spaces (only ' ').
std::string unTrimString(const std::string& text);
// A copy with every byte passed through tolower.
std::string strtolower(const std::string& text);
// "%d.%d.%d.%d" of the four bytes of an IPv4 address as stored in memory
// (network order), into buffer (at least 16 bytes).  Returns buffer.
char* inet_ntoa(uint32_t address, char* buffer);
// The same text as a string, for log lines and tables.
std::string DottedAddress(uint32_t address);
// Every occurrence of search has its first character replaced by "&quot;".
std::string str_replace(const std::string& text, const std::string& search);
// "&" -> "&amp;", then "<" -> "&lt;", then ">" -> "&gt;".
std::string specialchars_encode(const char* text);
// The first occurrence of text within the first length bytes of memory.
const char* memstr(const char* memory, const char* text, size_t length);
// 1 when text is well-formed UTF-8 (sequences of 1 to 4 bytes, none cut off
// by the end of the text), else 0.  An empty text is UTF-8.
int is_utf8(const char* text);
// The first length bytes of text cut to at most maxBytes bytes, never inside
// a UTF-8 character (a character the cut would split is left out whole):
// the length kept, length itself when it fits.
size_t Utf8CutLength(const char* text, size_t length, size_t maxBytes);
// text cut to at most maxBytes bytes, never inside a UTF-8 character.
std::string LimitUtf8Text(const std::string& text, size_t maxBytes);
// 1 when a is not longer than b and every element of a occurs in b.
int isSubSet(const std::vector<int>& a, const std::vector<int>& b);
// 1 when a and b have the same length and every element of a occurs in b.
int isEqual(const std::vector<int>& a, const std::vector<int>& b);

// The text with every character lower-cased.
std::string MakeLower(const std::string& text);
// The four bytes of n, most significant first (INT2STR uses the opposite
// order).
std::string int2str(int32_t n);
std::string lz2(int n);  // "%02d"
std::string lz6(int n);  // "%06d"
// The part of text from its first to its last character that belongs to
// characters, both included; empty when none does.
std::string DecTrim(const std::string& text, const std::string& characters);

#endif  // BASE_TEXT_UTILITIES_H
