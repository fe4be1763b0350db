/*
 * Keeps the stream's metadata values, their flags and their numbered entry lists in the settings
 * store, and empties values that have grown too old. The flags decide whether a dialog is needed,
 * what it clears or locks and which fields must be filled; a non-zero Meta_Master_Flag switches
 * all of that off. CheckMetaExpired also takes a snapshot of values and day counts, and
 * UpdateMetaExpired later compares the store with it to restamp what was edited, so the check has
 * to run first.
 */
#include "control/stream_metadata.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/dialog_controls.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/time_stamp.h"
#include "transport/transport_settings.h"

// The rows before the last stand in the order of meta_fields, since loops up to meta_count use one
// index for this table and for the texts. The gateway row stays last, outside those loops.
const MetaField kMetaFields[kMetaFieldCount] = {
    {"Slug", "Meta_Slug", "Meta_Slug_Flag", 701, true},
    {"Location", "Meta_Location", "Meta_Location_Flag", 702, true},
    {"Connectivity", "Meta_Connectivity", "Meta_Connectivity_Flag", 703, true},
    {"Reporter", "Meta_Reporter", "Meta_Reporter_Flag", 705, true},
    {"Producer", "Meta_Producer", "Meta_Producer_Flag", 706, true},
    {"DRM", "Meta_DRM", "Meta_DRM_Flag", 712, true},
    {"Network1", "Meta_Network1", "Meta_Network1_Flag", 707, true},
    {"Network2", "Meta_Network2", "Meta_Network2_Flag", 708, true},
    {"Network3", "Meta_Network3", "Meta_Network3_Flag", 709, true},
    {"DecViaGateway", "Meta_DecViaGateway", "Meta_DecViaGateway_Flag", 720, false},
};

const char* const meta_fields[meta_count] = {"Meta_Slug",     "Meta_Location", "Meta_Connectivity",
                                             "Meta_Reporter", "Meta_Producer", "Meta_DRM",
                                             "Meta_Network1", "Meta_Network2", "Meta_Network3"};

int Meta_Master_Flag = 0;
std::atomic<int> TransmitMetadata{1};
std::atomic<int> TransmitMetadataGPS{0};
// Element i of this vector and of meta_expire_values belongs to meta_fields[i].
std::vector<std::string> meta_values_orig;
std::vector<int> meta_expire_values;

namespace {

constexpr const char* kTrimSet = " \f\n\r\t\v";

std::string ListCountKey(const char* list) { return std::string("Meta_") + list + "_Entries"; }
std::string ListEntryKey(const char* list, int i) { return std::string("Meta_") + list + "_" + std::to_string(i); }

int ClampCount(int n) { return n < 0 ? 0 : n > kMetaListMax ? kMetaListMax : n; }

std::string ValueOf(const char* key) {
  char text[512];
  // The gateway's value key is the transport's.
  if (strcmp(key, "Meta_DecViaGateway") == 0) return TransportSettings.GetStr(key, text);
  return MetadataSettings.GetStr(key, text);
}

}  // namespace

// Trims in place and keeps inner blanks. For "  ab " start is 2 and end is 4, so two bytes move to
// the front; the ranges may overlap, hence memmove. A text of blanks only ends with start equal to
// end and becomes empty.
void trimChars(char* text) {
  if (!text) return;
  size_t start = strspn(text, kTrimSet);
  size_t end = strlen(text);
  while (end > start && strchr(kTrimSet, text[end - 1]) && text[end - 1] != '\0') end--;
  memmove(text, text + start, end - start);
  text[end - start] = '\0';
}

std::string TrimmedText(const std::string& text) {
  const size_t start = text.find_first_not_of(kTrimSet);
  if (start == std::string::npos) return "";
  const size_t end = text.find_last_not_of(kTrimSet);
  return text.substr(start, end - start + 1);
}

int GetMetaNumEntries(const char* list) {
  return ClampCount(MetadataSettings.GetInt(ListCountKey(list).c_str()));
}

// Returns the clamped count, which can differ from the one asked for.
int SetMetaNumEntries(const char* list, int n) {
  n = ClampCount(n);
  SetProfInt(ListCountKey(list).c_str(), n);
  return n;
}

std::string GetMetaEntry(const char* list, int i) {
  char text[512];
  return GetProfStr(ListEntryKey(list, i).c_str(), text, "");
}

void SetMetaEntry(const char* list, int i, const char* text) {
  SetProfStr(ListEntryKey(list, i).c_str(), text ? text : "");
}

bool AddMetaEntry(const char* list, const char* text) {
  const int n = GetMetaNumEntries(list);
  // Entry 100 would never be shown: a full list takes nothing more.
  if (n >= kMetaListMax) return false;
  // Entries count from 0, so the present count is the next free index: with 3 entries the text
  // goes to index 3 and the count becomes 4. The count is raised last, so a text that fails the
  // check below stays outside the list.
  SetMetaEntry(list, n, text);
  // The store refuses (and logs) a text that is not XML text; counting it
  // would show a blank entry, or one left from a deletion, in its place.
  // Read back one byte more than the text, so a longer entry is no match.
  const std::string wanted = text ? text : "";
  // For "abc" this is 5 bytes: four characters and the terminator.
  std::vector<char> stored(wanted.size() + 2);
  GetProfStrSized(ListEntryKey(list, n).c_str(), stored.data(), stored.size(), "");
  if (wanted != stored.data()) return false;
  SetMetaNumEntries(list, n + 1);
  return true;
}

int MetaFieldFlags(const MetaField& field) {
  if (Meta_Master_Flag) return 0;
  return MetadataSettings.GetInt(field.flagKey);
}

void CHECK_META_FLAG(WindowRef window, const char* flagKey, const char* valueKey, int32_t item) {
  const int flags = Meta_Master_Flag ? 0 : MetadataSettings.GetInt(flagKey);
  // The clear comes before the read and goes straight to the store. A field with both the clear
  // and the lock flag is therefore shown empty and stays editable, because the lock applies only
  // to a value that is present.
  if (flags & kMetaFlagClear) SetProfStr(valueKey, "");
  const std::string value = ValueOf(valueKey);
  SetWndString(window, item, value.c_str());
  if ((flags & kMetaFlagLock) && !value.empty()) DisableItem(window, item);
}

// An empty result means nothing is missing. A text of blanks only counts as missing, and
// transmitChecked merely adds a sentence to a message that is already due; it never causes one.
std::string MetaRequiredMessage(const std::array<std::string, meta_count>& texts, bool transmitChecked) {
  if (Meta_Master_Flag) return "";
  std::string missing;
  for (int i = 0; i < meta_count; i++) {
    if (!(MetaFieldFlags(kMetaFields[i]) & kMetaFlagRequired)) continue;
    if (TrimmedText(texts[i]).empty()) missing += std::string(kMetaFields[i].label) + " ";
  }
  if (missing.empty()) return "";
  std::string message = "In order to start video encoding following field(s) required:\n" + missing;
  if (!transmitChecked) message += "\nTransmitting metadata can not be disabled with current settings";
  return message;
}

// Any positive flag value is enough here, not just the required bit.
bool MetaDialogNeededAtStart() {
  if (Meta_Master_Flag) return false;
  for (int i = 0; i < meta_count; i++)
    if (MetadataSettings.GetInt(kMetaFields[i].flagKey) >= 1) return true;
  return false;
}

// A day count of 0 means the value never expires, but it still enters the snapshot so that the
// indexes keep matching.
void CheckMetaExpired() {
  const TheTime now;
  meta_values_orig.clear();
  meta_expire_values.clear();
  for (int i = 0; i < meta_count; i++) {
    const std::string key = meta_fields[i];
    const std::string value = ValueOf(key.c_str());
    const int days = MetadataSettings.GetInt((key + "_Expire").c_str());
    meta_values_orig.push_back(value);
    meta_expire_values.push_back(days);
    if (value.empty() || days == 0) continue;
    char text[512];
    TheTime stamp = now;
    // A stamp that cannot be read leaves "now": the value does not expire.
    stamp.LoadFromString(MetadataSettings.GetStr((key + "_Accessed").c_str(), text));
    // While the master flag is set, values are restamped instead of expired, so their full period
    // starts again once it is cleared.
    if (Meta_Master_Flag) {
      // A count of 2 days expires at exactly 172800 seconds. The 64-bit product matters for large
      // counts: from 24856 days on it would overflow a 32-bit int.
      SetProfStr((key + "_Accessed").c_str(), now.SaveToString().c_str());
    } else if (static_cast<int64_t>(now.Difference(stamp)) >= static_cast<int64_t>(days) * 86400) {
      SetProfStr(key.c_str(), "");
      // The snapshot is emptied too: if the same text is entered again, UpdateMetaExpired sees a
      // change and gives it a new stamp. Otherwise the old stamp would expire it at the next
      // check.
      meta_values_orig.back().clear();
    }
  }
}

// Only a value that differs from the snapshot gets a new stamp; an untouched one keeps its age.
// Before the first check both vectors are empty and nothing happens.
void UpdateMetaExpired() {
  const TheTime now;
  for (size_t i = 0; i < meta_values_orig.size() && i < meta_expire_values.size(); i++) {
    if (meta_expire_values[i] == 0) continue;
    const std::string key = meta_fields[i];
    if (ValueOf(key.c_str()) != meta_values_orig[i])
      SetProfStr((key + "_Accessed").c_str(), now.SaveToString().c_str());
  }
}
