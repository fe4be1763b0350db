// The settings keys of the transport and their one table of defaults.
// Every reader of these keys, in the transport and elsewhere (the bitrate
// negotiation, presets, menus), reads them through TransportSettings, so a
// key never has two defaults. Code that computes a value and writes it
// back (the multi-path opener, the negotiation) keeps doing so.
#ifndef TRANSPORT_TRANSPORT_SETTINGS_H
#define TRANSPORT_TRANSPORT_SETTINGS_H

#include "base/setting_defaults.h"

// The default of "MaxBitrate" in kbit/s: 12288 at load; the application's
// start-up lowers it to 6000. Written only at start-up, before any thread
// that reads settings.
extern int def_max_bitrate;

extern const SettingDefaults TransportSettings;

// value (the stored text of key, or what was computed from it) within
// [low, high]; a value outside is cut to the nearest end with a log line.
// For settings stored as typed (the web panel, the dialogs, the
// negotiation's profiles) whose readers hold only within a range.
int TransportValueWithin(const char* key, int value, int low, int high);

#endif  // TRANSPORT_TRANSPORT_SETTINGS_H
