#include "app/windows/software_updater.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "app/shell_fixture.h"

namespace {

TEST(UpdaterVersions, CompareTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.10", "1.9", 1},     {"1.9", "1.10", -1},  {"1.0", "1.0b3", 1},     {"1.0b3", "1.0", -1},
      {"1.0.1", "1.0", 1},    {"1.0", "1.0.1", -1}, {"1.0a", "1.0.1", -1},   {"1.0.1", "1.0a", 1},
      {"2.3.4", "2.3.4", 0},  {"", "", 0},          {"1.0b3", "1.0b10", -1}, {"10", "9", 1},
      {"99999999999999999999999", "1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(CompareVersion(c.a, c.b), c.expected) << c.a << " vs " << c.b;
  EXPECT_EQ(SplitVersionString("1.0b3"), (std::vector<std::string>{"1", ".", "0", "b", "3"}));
  EXPECT_EQ(SplitVersionString("1..2"), (std::vector<std::string>{"1", ".", ".", "2"}));
  EXPECT_TRUE(SplitVersionString("").empty());
}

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
  ASSERT_EQ(items.size(), 3u);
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
  std::string big = "<rss><channel>";
  while (big.size() <= kFeedMaxBytes) big += "<item><title>padding padding padding</title></item>";
  big += "</channel></rss>";
  error.clear();
  EXPECT_FALSE(ParseAppcast(big, &items, &error, nullptr));
  EXPECT_EQ(error, "update feed larger than 1 MiB");
}

class UpdaterSettings : public ShellTest {};

TEST_F(UpdaterSettings, TogglingTwiceRestoresTheState) {
  const int before = ToggleAutoUpdates(0);
  EXPECT_EQ(ToggleAutoUpdates(1), 1 - before);
  EXPECT_EQ(Setting("SUEnableAutomaticChecks"), std::to_string(1 - before));
  EXPECT_EQ(ToggleAutoUpdates(1), before);
  EXPECT_EQ(Setting("SUEnableAutomaticChecks"), std::to_string(before));
  EXPECT_EQ(ToggleAutoUpdates(0), before);
}

// A one-connection HTTP server on loopback that answers with body.
class LoopbackServer {
 public:
  explicit LoopbackServer(std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    listen(fd_, 1);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    thread_.join();
    close(fd_);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/appcast.xml"; }

 private:
  void Serve() {
    pollfd waiting = {fd_, POLLIN, 0};
    if (poll(&waiting, 1, 60000) != 1) return;
    const int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd readable = {client, POLLIN, 0};
      if (poll(&readable, 1, 60000) != 1) break;
      const ssize_t got = read(client, buffer, sizeof buffer);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/rss+xml\r\nContent-Length: " +
                              std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
    size_t sent = 0;
    while (sent < reply.size()) {
      const ssize_t n = write(client, reply.data() + sent, reply.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    close(client);
  }
  std::string body_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

TEST(UpdaterFetch, FeedFromALoopbackServerGivesItsBestItem) {
  // The newer-system item asks for a version no host has.
  LoopbackServer server(kFeed);
  AppcastItem best;
  ASSERT_TRUE(CheckForUpdates(server.Url(), &best));
  EXPECT_EQ(best.version, "7.2");
  EXPECT_EQ(best.fileURL, "http://127.0.0.1/7.2.zip");
}

TEST(UpdaterFetch, OversizedFeedFromTheServerIsIgnored) {
  std::string big(kFeedMaxBytes + 100, ' ');
  LoopbackServer server(big);
  std::string body;
  std::string error;
  EXPECT_FALSE(FetchFeed(server.Url(), &body, &error));
  EXPECT_EQ(error, "update feed larger than 1 MiB");
  EXPECT_FALSE(FetchFeed("file:///etc/passwd", &body, &error));
}

}  // namespace
