// A 64-bit file position with a hexadecimal form and a human-readable size
// text ("1.51 Kb").
#ifndef BASE_FILE_POSITION_H
#define BASE_FILE_POSITION_H

#include <cstdint>
#include <string>

class CFilePos {
 public:
  uint64_t GetValue() const;
  void SetValue(uint64_t value);
  // Adds n (with carry into the high word) and counts the call.
  void AddValue(uint32_t n);
  bool IsZero() const;
  bool GreaterThan(const CFilePos& other) const;
  // The low words' difference, this minus other.
  int32_t Difference(const CFilePos& other) const;
  double DifferenceInMb(const CFilePos& other) const;
  int32_t Count() const { return count_; }

  // 16 upper-case hexadecimal digits, high word first.
  std::string GetStr() const;
  // Reads up to 16 hexadecimal digits of either case; false (position
  // unchanged) for an empty text, a non-digit or more than 16 digits.
  bool LoadFromString(const std::string& text);
  // The value 0..15 of a hexadecimal digit; -1 and ok = false for any other
  // character; 0 without a change when ok is already false.
  static int GetFromHex(char c, bool& ok);
  // "1023 bytes", "1 Kb", "1.51 Kb", "151 Kb" ... up to "Eb".
  std::string GetText() const;

 private:
  uint32_t low_ = 0;
  uint32_t high_ = 0;
  int32_t count_ = 0;
};

#endif  // BASE_FILE_POSITION_H
