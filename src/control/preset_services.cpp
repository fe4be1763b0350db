/*
 * Gives the presets their one set of shell calls and reads live settings so that a key's default
 * comes from the table that holds it. Both readers look the key up through LiveSettingDefault
 * first; the caller's fallback counts only when no table has the key.
 */
#include "control/preset_services.h"

#include <cstdio>

#include "base/settings.h"
#include "control/control_settings.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/pipeline_settings.h"
#include "transport/transport_settings.h"

namespace {
// At namespace scope: its shell calls are registered when the program
// starts, before anything asks for them.
PresetServices g_services;
}  // namespace

PresetServices& PresetHooks() { return g_services; }

const SettingDefault* LiveSettingDefault(const char* key) {
  const SettingDefaults* table = TableHolding(ControlReadableTables(), key);
  return table ? table->Find(key) : nullptr;
}

namespace {

std::string DefaultTextOf(const SettingDefault* entry, const char* fallback) {
  if (!entry) return fallback ? fallback : "";
  if (entry->live) return std::to_string(*entry->live);
  return entry->text ? entry->text : "";
}

}  // namespace

int ReadLiveInt(const char* key, int fallback) {
  const SettingDefault* entry = LiveSettingDefault(key);
  if (!entry) return GetProfInt(key, fallback);
  // The default passes through text: a numeric one becomes decimal digits and is converted back.
  return GetProfInt(key, SettingTextToInt(DefaultTextOf(entry, "").c_str()));
}

std::string ReadLiveStr(const char* key, const char* fallback) {
  char text[512];
  return GetProfStr(key, text, DefaultTextOf(LiveSettingDefault(key), fallback).c_str());
}
