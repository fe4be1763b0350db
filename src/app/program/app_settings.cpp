#include "app/program/app_settings.h"

#include <vector>

#include "base/settings.h"
#include "control/control_settings.h"

namespace {

const SettingDefault kAppDefaults[] = {
    {"NEWLCD", "1", nullptr},
    // The web panel: its port (0: no panel), the address it listens on
    // (the loopback address unless the operator opens it) and the peers it
    // answers (blank- or comma-separated IPv4 addresses; empty: any peer
    // that reaches the listening address).
    {"PHPENCODER", "1802", nullptr},
    {"PHPListenAddress", "127.0.0.1", nullptr},
    {"PHPAllowList", "", nullptr},
    {"EnableDebugPHP", "0", nullptr},
    {"LocalStreaming", "0", nullptr},
    {"video_360", "0", nullptr},
    {"use_gpu", "1", nullptr},
};

}  // namespace

constinit const SettingDefaults AppSettings(kAppDefaults);

std::span<const SettingDefaults* const> AllSettingTables() {
  static const std::vector<const SettingDefaults*> tables = [] {
    std::vector<const SettingDefaults*> all{&AppSettings};
    const auto control = ControlReadableTables();
    all.insert(all.end(), control.begin(), control.end());
    return all;
  }();
  return tables;
}

std::string AnyDefaultText(const char* key, const char* fallback) {
  if (const SettingDefaults* table = TableHolding(AllSettingTables(), key)) {
    char buffer[512];
    return table->DefaultText(key, buffer, sizeof buffer);
  }
  return fallback ? fallback : "";
}

std::string GetSettingText(const char* key, const char* fallback) {
  const std::string def = AnyDefaultText(key, fallback);
  char buffer[1024];
  GetProfStrSized(key, buffer, sizeof buffer, def.c_str());
  return buffer;
}
