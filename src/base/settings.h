// Settings store: flat text keys, integers as decimal text, a default at
// every read, writes effective at once.
//
// Two back ends: the application's preferences domain (the normal case; a
// missing key read with a default is written back with that default), or a
// property-list file selected with SetApplicationPList (missing keys are
// not written back).  Reads never touch the disk.  Every call is one
// indivisible step, safe from any thread.  A write puts only this
// process's changed keys into the file as it stands then (under an
// advisory lock), so processes sharing a store keep each other's keys.
// Keys and values must be XML text (valid UTF-8 without control characters
// other than tab and line breaks); anything else is refused and logged.  Values are never logged, so
// stream keys and passwords stay out of the log.
//
// A store file edited by hand may hold numbers and truth values: they read
// as their decimal text ("41770", "2.5", "1", "0").  A value of a kind no
// setting can hold (array, dictionary, data, date) is named once in the
// log with its key and reads as missing.  A store file beyond 4 MiB is
// not read: it is kept aside (as "<path>.bad") and the store starts from
// the defaults.  A write puts only the changed entries into the file's
// text, so its cost does not grow with the keys it leaves alone.
#ifndef BASE_SETTINGS_H
#define BASE_SETTINGS_H

#include <cstddef>

#include "host/property_list.h"

// The section name the prefixed calls pass (ignored by both back ends).
constexpr const char* REG_NAME = "VU_DO_RIDAVAR";

// Reads key into buffer (which holds at least 512 bytes); returns buffer.
char* GetProfStr(const char* key, char* buffer, const char* defaultValue);
// False when the store refuses the text (not UTF-8, or too long).
bool SetProfStr(const char* key, const char* value);
int GetProfInt(const char* key, int defaultValue);
void SetProfInt(const char* key, int value);

// GetProfStr for a buffer of any size (at least 1 byte).
char* GetProfStrSized(const char* key, char* buffer, size_t size, const char* defaultValue);

// A non-zero id prefixes every key of the calls above with "%08x_"; 0
// removes the prefix.
void SetApplicationProfile(unsigned int id);

// Windows-profile style calls; the section is ignored.  A value or default
// longer than size-1 bytes is cut to at most size-1 bytes, never inside a
// UTF-8 character; the result is always terminated (size 0 leaves buffer
// alone).
char* GetProfileString(const char* section, const char* key, const char* defaultValue,
                       char* buffer, size_t size);
// Returns text, or null when the key or text cannot be stored.
const char* WriteProfileString(const char* section, const char* key, const char* text);
int GetProfileInt(const char* section, const char* key, int defaultValue);

// Selects the property-list file path as the store, or the preferences
// domain for a null or empty path.  The path already in use keeps its
// working dictionary.  The file is first written by the next write.
void SetApplicationPList(const char* path);
// The property-list file in use ("" while the preferences domain serves).
const char* GetApplicationPList();

// Property-list file functions (also used by the preset groups).
// The property list in the file, or a new empty dictionary when the file
// cannot be read (a damaged file is kept as "<path>.bad" and logged).
PropertyList CreatePropertyListFromFile(const char* path);
// Writes list as an XML property list replacing path (temporary file,
// sync, rename; mode 0600).  Failures are logged; returns success.
bool WritePropertyListToFile(const void* list, const char* path);
// A malloc'd copy of path with a leading "~" or "~user" replaced by that
// home folder; null when the result does not exist or memory runs out.
// Nothing else in the path is expanded.  The caller frees the result.
char* CreatePathByExpandingTildePath(const char* path);

// Reads a stored integer text like atoi (leading blanks, a sign, digits up
// to the first other character, 0 without digits), clamped to int.
int SettingTextToInt(const char* text);

// True for keys whose values are secrets: the name, trimmed and in any
// case, ends in "key" or holds "pass" or "secret" ("EncryptionKey",
// "FTPPassword"); such values must never reach the log or the console.
bool IsSecretSettingKey(const char* key);
// value, or "*****" when key names a secret: for log lines about settings.
const char* LoggableSettingValue(const char* key, const char* value);

#endif  // BASE_SETTINGS_H
