// The README's table of the settings a user changes first gives each key
// the one default the program reads it with.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/program/app_settings.h"
#include "base/temp_folder.h"

namespace {

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string Unquoted(const std::string& cell) {
  return cell.size() >= 2 && cell.front() == '`' && cell.back() == '`' ? cell.substr(1, cell.size() - 2) : cell;
}

TEST(ReadmeSettings, TheTableGivesEachKeyItsDefault) {
  const std::string text = ReadFileText(std::string(KLV_TEST_SOURCE_DIR) + "/../../README.md");
  const size_t start = text.find("## Settings a user changes first");
  ASSERT_NE(start, std::string::npos);
  const size_t end = text.find("\n## ", start + 1);
  std::istringstream lines(text.substr(start, end - start));
  int rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream parts(line.substr(1));
    for (std::string cell; std::getline(parts, cell, '|');) cells.push_back(Trimmed(cell));
    ASSERT_GE(cells.size(), 4u) << line;
    const std::string key = Unquoted(cells[0]);
    const std::string written = cells[2];
    // "(none)": no table holds the key; "(empty)": its default is empty.
    const std::string expected = written == "(none)" ? "<no table>" : written == "(empty)" ? "" : Unquoted(written);
    EXPECT_EQ(AnyDefaultText(key.c_str(), "<no table>"), expected) << key;
    ++rows;
  }
  EXPECT_GE(rows, 20);
}

}  // namespace
