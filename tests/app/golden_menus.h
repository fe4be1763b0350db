// Menu dumps compared with the reviewed dumps under tests/app/golden/.
// Uses KLV_TEST_SOURCE_DIR (tests/app).
#ifndef TESTS_APP_GOLDEN_MENUS_H
#define TESTS_APP_GOLDEN_MENUS_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Compares the dump with the reviewed dump golden/<folder>/<name>.txt;
// KLV_UPDATE_GOLDEN=1 writes the dump instead (review the diff).
inline void ExpectGoldenDump(const std::string& dump, const std::string& folder, const std::string& name) {
  const std::string path = std::string(KLV_TEST_SOURCE_DIR) + "/golden/" + folder + "/" + name + ".txt";
  if (getenv("KLV_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << dump;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(dump, golden.str()) << path;
}

#endif  // TESTS_APP_GOLDEN_MENUS_H
