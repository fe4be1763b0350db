/*
 * Checks the updater from its parts up to the whole: comparing versions, parsing a feed, choosing
 * an item, switching automatic checks, and fetching over HTTP from a loopback server. The same
 * feed text serves the parsing test and the full CheckForUpdates run, and both must arrive at
 * version 7.2.
 */
#include "app/windows/software_updater.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell_fixture.h"
#include "loopback_http_server.h"

namespace {

TEST(UpdaterVersions, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Number parts compare by value, so 1.10 is above 1.9, and a number too long for an integer
  // still compares correctly. A letter marks an earlier stage: 1.0b3 comes before 1.0, while a
  // further number, as in 1.0.1, comes after it.
  const Case cases[] = {
      {"1.10", "1.9", 1},     {"1.9", "1.10", -1},  {"1.0", "1.0b3", 1},     {"1.0b3", "1.0", -1},
      {"1.0.1", "1.0", 1},    {"1.0", "1.0.1", -1}, {"1.0a", "1.0.1", -1},   {"1.0.1", "1.0a", 1},
      {"2.3.4", "2.3.4", 0},  {"", "", 0},          {"1.0b3", "1.0b10", -1}, {"10", "9", 1},
      {"99999999999999999999999", "1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  EXPECT_EQ(SplitVersionString("1.0b3"), (std::vector<std::string>{"1", ".", "0", "b", "3"}));
  // Each dot is a part of its own, so two in a row are not merged.
  EXPECT_EQ(SplitVersionString("1..2"), (std::vector<std::string>{"1", ".", ".", "2"}));
  EXPECT_TRUE(SplitVersionString("").empty());
}

// The first three items each fail for one reason: a future date, a system version that is too
// high, no version. The valid one stands last and has the lowest version, so neither the first nor
// the highest item is the right answer. The XML declaration must be the very first text, so no
// line break may follow the opening bracket.
const char* const kFeed = R"(<?xml version="1.0" encoding="utf-8"?>
<rss version="2.0" xmlns:sparkle="http://www.andymatuschak.org/xml-namespaces/sparkle">
  <channel>
    <title>Kelvarine Encoder</title>
    <item>
      <title>Version 9.0 (tomorrow)</title>
      <pubDate>Wed, 01 Jan 2110 10:00:00 +0000</pubDate>
      <enclosure url="http://127.0.0.1/9.0.zip" sparkle:version="9.0"/>
    </item>
    <item>
      <title>Version 8.0 (newer system)</title>
      <pubDate>Mon, 01 Jan 2024 10:00:00 +0000</pubDate>
      <sparkle:minimumSystemVersion>999.0</sparkle:minimumSystemVersion>
      <enclosure url="http://127.0.0.1/8.0.zip" sparkle:version="8.0"/>
    </item>
    <item>
      <title>No version</title>
      <enclosure url="http://127.0.0.1/x.zip"/>
    </item>
    <item>
      <title>Version 7.2</title>
      <pubDate>Sun, 31 Dec 2023 10:00:00 +0000</pubDate>
      <sparkle:minimumSystemVersion>1.0</sparkle:minimumSystemVersion>
      <enclosure url="http://127.0.0.1/7.2.zip" sparkle:version="7.2"/>
    </item>
  </channel>
</rss>
)";

TEST(UpdaterFeed, FutureAndNewerSystemItemsAreSkipped) {
  std::vector<AppcastItem> items;
  std::string error;
  int skipped = 0;
  ASSERT_TRUE(ParseAppcast(kFeed, &items, &error, &skipped)) << "error: " << error;
  EXPECT_EQ(skipped, 1);  // the item without a version
  // Parsing drops only the item without a version. The future and newer-system items are kept, and
  // BestValidUpdate passes over them.
  ASSERT_EQ(items.size(), 3u);
  // A fixed time and system version keep the choice independent of the machine running the test.
  const time_t now = 1735689600;  // 2025-01-01
  const AppcastItem* best = BestValidUpdate(items, now, "12");
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->version, "7.2");
  EXPECT_EQ(items[0].date > now, true);
}

TEST(UpdaterFeed, MalformedOrOversizedFeedsAreRefused) {
  std::vector<AppcastItem> items;
  std::string error;
  EXPECT_FALSE(ParseAppcast("<rss><channel><item>", &items, &error, nullptr));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(ParseAppcast("", &items, &error, nullptr));
  EXPECT_FALSE(ParseAppcast("<html><body/></html>", &items, &error, nullptr));
  // Built with all tags closed, so that its size is the only reason to refuse it.
  std::string big = "<rss><channel>";
  while (big.size() <= kFeedMaxBytes) big += "<item><title>padding padding padding</title></item>";
  big += "</channel></rss>";
  error.clear();
  EXPECT_FALSE(ParseAppcast(big, &items, &error, nullptr));
  EXPECT_EQ(error, "update feed larger than 1 MiB");
}

class UpdaterSettings : public ShellTest {};

TEST_F(UpdaterSettings, TogglingTwiceRestoresTheState) {
  // An argument of 0 only reports the state and 1 flips it. The state is 0 or 1, so 1 - before is
  // the opposite one.
  const int before = ToggleAutoUpdates(0);
  EXPECT_EQ(ToggleAutoUpdates(1), 1 - before);
  EXPECT_EQ(Setting("SUEnableAutomaticChecks"), std::to_string(1 - before));
  EXPECT_EQ(ToggleAutoUpdates(1), before);
  EXPECT_EQ(Setting("SUEnableAutomaticChecks"), std::to_string(before));
  EXPECT_EQ(ToggleAutoUpdates(0), before);
}

TEST(UpdaterFetch, FeedFromALoopbackServerGivesItsBestItem) {
  // The newer-system item asks for a version no host has.
  LoopbackHttpServer server(kFeed);
  AppcastItem best;
  ASSERT_TRUE(CheckForUpdates(server.Url(), &best));
  EXPECT_EQ(best.version, "7.2");
  EXPECT_EQ(best.fileURL, "http://127.0.0.1/7.2.zip");
}

TEST(UpdaterFetch, OversizedFeedFromTheServerIsIgnored) {
  // Blanks are enough here, because the size limit already applies while fetching, before anything
  // is parsed.
  std::string big(kFeedMaxBytes + 100, ' ');
  LoopbackHttpServer server(big);
  std::string body;
  std::string error;
  EXPECT_FALSE(FetchFeed(server.Url(), &body, &error));
  EXPECT_EQ(error, "update feed larger than 1 MiB");
  // A file address is refused, so a feed cannot be read from the local disk.
  EXPECT_FALSE(FetchFeed("file:///etc/passwd", &body, &error));
}

}  // namespace
