// The software version shown in the log banner and the user interface.
#ifndef BASE_VERSION_H
#define BASE_VERSION_H

#include <cstdint>

extern float sw_version;  // 3.169
extern int32_t sw_minor;  // 1

// "%1.3f" of sw_version, ".", a "0" when sw_minor is 9 or less, then
// sw_minor: "3.169.01".  Built once, on the first call; safe from any
// thread.
const char* GetSoftwareVersion();

// The text of a version and minor number by the rule above.
void FormatSoftwareVersion(float version, int32_t minor, char* buffer, int size);

#endif  // BASE_VERSION_H
