// Default tables of the settings store: one default per key, kept in one
// table that every reader of that key uses.
//
// The preferences store writes a missing key's default back at its first
// read, so two readers with different defaults would let whichever reads
// first fix the stored value. A subsystem therefore keeps the defaults of
// the keys it shares in one SettingDefaults table and reads those keys only
// through it.
#ifndef BASE_SETTING_DEFAULTS_H
#define BASE_SETTING_DEFAULTS_H

#include <cstddef>
#include <span>

struct SettingDefault {
  const char* key;
  // The default as stored text (integers in decimal); used when live is null.
  const char* text;
  // When set, the default is this variable's value at the moment of the
  // read: for defaults that the program itself sets at start-up.
  const int* live;
};

class SettingDefaults {
 public:
  template <size_t N>
  constexpr explicit SettingDefaults(const SettingDefault (&entries)[N]) : entries_(entries), count_(N) {}

  // The entry of key, or null when the table does not hold it.
  const SettingDefault* Find(const char* key) const;
  // The default of key as text into buffer (at least 16 bytes for integer
  // keys); a key the table does not hold is logged and reads as "".
  const char* DefaultText(const char* key, char* buffer, size_t size) const;
  int DefaultInt(const char* key) const;

  // GetProfInt and GetProfStr (512-byte buffer) with the table's default.
  int GetInt(const char* key) const;
  // A port number (1..65535) with the table's default: a stored value
  // outside that range could never be reached (a send to port 0 fails, one
  // to 70000 goes to 70000 modulo 65536), so it is refused with a log line
  // that names the key, once for each value, and the default serves.
  int GetPort(const char* key) const;
  char* GetStr(const char* key, char* buffer) const;

  const SettingDefault* begin() const { return entries_; }
  const SettingDefault* end() const { return entries_ + count_; }

 private:
  const SettingDefault* entries_;
  size_t count_;
};

// The table among tables that holds key; null when none does. Each key is in
// one table only, so the order of the tables does not matter.
const SettingDefaults* TableHolding(std::span<const SettingDefaults* const> tables, const char* key);

// The keys of the application shell (windows, dialogs, prompts), with the
// parallax and negotiation-delay keys its dialogs edit until
// their owners' tables exist.
extern const SettingDefaults ShellSettings;
// The range of "NetworkTestMaxMs", the network test's target delay in ms:
// what its dialog offers, and what the test holds a stored value to (the
// file is read as stored).
constexpr int kNetworkTestMaxMsLowest = 400;
constexpr int kNetworkTestMaxMsHighest = 8000;

// The stream metadata: value, flag, lifetime and stamp keys of the fields,
// the pick-list counts and the transmit switches.
extern const SettingDefaults MetadataSettings;

// The presets' own keys and the live keys they copy that no other table
// holds (with the value a save takes for a key that does not exist yet).
extern const SettingDefaults PresetSettings;

// The capture sources' keys (method, source, device choice, video standard,
// the capture card's remembered detection and the simulated card).
extern const SettingDefaults CaptureSettings;
// The menu bar's switches (capture menu, preview, 360 and 3D video), the
// control window's own keys and the updater's keys.
extern const SettingDefaults MenuBarSettings;
// The default of "EncoderSwapFields": 1 unless the input is DV, MAP or HD
// capture, which the video menu decides before it reads the key.
extern int EncoderSwapFieldsDefault;

// The codec's keys.
extern const SettingDefaults CodecSettings;

#endif  // BASE_SETTING_DEFAULTS_H
