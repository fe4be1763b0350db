// Outside tools that tests use as oracles (python3, ffmpeg, md5sum, openssl,
// xmllint, ...). scripts/setup installs every one of them, so in CI
// (CI=true) a missing tool is a failure; elsewhere a test that needs it is
// skipped, and a test that only adds a check with it goes on without.
#ifndef TESTS_ORACLE_TOOLS_H
#define TESTS_ORACLE_TOOLS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

inline bool KlvRunningInCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

inline bool KlvToolOnPath(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline std::string KlvMissingTool(const char* name) {
  return std::string(name) + " is not installed (scripts/setup installs it)";
}

// For an oracle check inside a test that also checks without it: true when
// the tool is there; when it is missing, false, and in CI a failure.
inline bool OracleToolAvailable(const char* name) {
  if (KlvToolOnPath(name)) return true;
  if (KlvRunningInCI()) ADD_FAILURE() << KlvMissingTool(name);
  return false;
}

// First line of a test that needs the tool: skips the test when the tool
// is missing, fails it instead in CI.
#define KLV_REQUIRE_TOOL(name)                                 \
  do {                                                         \
    if (KlvToolOnPath(name)) break;                            \
    if (KlvRunningInCI()) GTEST_FAIL() << KlvMissingTool(name); \
    GTEST_SKIP() << KlvMissingTool(name);                      \
  } while (0)

#endif  // TESTS_ORACLE_TOOLS_H
