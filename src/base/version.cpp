#include "base/version.h"

#include <cstdio>

// Never written after static initialisation; read by any thread, no lock.
float sw_version = 3.169f;
int32_t sw_minor = 1;

void FormatSoftwareVersion(float version, int32_t minor, char* buffer, int size) {
  snprintf(buffer, static_cast<size_t>(size), "%1.3f.%s%d", static_cast<double>(version),
           minor <= 9 ? "0" : "", minor);
}

const char* GetSoftwareVersion() {
  // A function-level static is built exactly once even when several threads
  // ask at the same moment.
  struct VersionText {
    char text[64];
    VersionText() { FormatSoftwareVersion(sw_version, sw_minor, text, sizeof text); }
  };
  static const VersionText version;
  return version.text;
}
