// Stream metadata fields: the newsgathering texts the metadata packet
// carries, each with a flag key (1 required, 2 cleared when the dialog
// opens, 4 locked when filled), the lifetime and last-change stamp of the
// nine expiring fields, and the "Connection" and "Network" pick lists.
// Main thread; the settings store and the transmit switches (atomic) are
// the shared state.
#ifndef CONTROL_STREAM_METADATA_H
#define CONTROL_STREAM_METADATA_H

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "host/control_registry.h"

struct MetaField {
  const char* label;  // as the missing list names it, without the blank
  const char* valueKey;
  const char* flagKey;
  int32_t item;  // control id in the metadata dialog
  bool expires;
};

constexpr int kMetaFieldCount = 10;  // the nine expiring fields and the gateway
constexpr int meta_count = 9;
extern const MetaField kMetaFields[kMetaFieldCount];
extern const char* const meta_fields[meta_count];

constexpr int kMetaFlagRequired = 1;
constexpr int kMetaFlagClear = 2;
constexpr int kMetaFlagLock = 4;
constexpr int kMetaListMax = 100;

extern int Meta_Master_Flag;
// The transmit switches: set by the dialog, the menu and the web panel,
// read by the send thread as it builds the metadata packet.
extern std::atomic<int> TransmitMetadata;
extern std::atomic<int> TransmitMetadataGPS;
extern std::vector<std::string> meta_values_orig;
extern std::vector<int> meta_expire_values;

// Removes leading and trailing " \f\n\r\t\v" in place.
void trimChars(char* text);
std::string TrimmedText(const std::string& text);

// Pick lists ("Connection", "Network"): counts clamped to 0..100.
int GetMetaNumEntries(const char* list);
int SetMetaNumEntries(const char* list, int n);
std::string GetMetaEntry(const char* list, int i);
void SetMetaEntry(const char* list, int i, const char* text);
// Appends an entry; false (nothing written) when the list holds 100 or the
// settings store refuses the text.
bool AddMetaEntry(const char* list, const char* text);

// The field's flags (0 while Meta_Master_Flag is set).
int MetaFieldFlags(const MetaField& field);
// Prepares one field of the open dialog: clears, shows, locks.
void CHECK_META_FLAG(WindowRef window, const char* flagKey, const char* valueKey, int32_t item);

// The message for the required fields that are empty, given each of the
// nine fields' current text in table order (trimmed here); "" when none is
// missing.  transmitChecked: the dialog's send box.
std::string MetaRequiredMessage(const std::array<std::string, meta_count>& texts, bool transmitChecked);
// True when some field's flags make the start-up open the dialog.
bool MetaDialogNeededAtStart();

// Clears expired values (start-up); stamps changed ones (confirmation).
void CheckMetaExpired();
void UpdateMetaExpired();

#endif  // CONTROL_STREAM_METADATA_H
