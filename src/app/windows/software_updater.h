// The software updater's own part: the application-menu commands (check
// now, automatic checks on or off) and the rule that picks which item of
// the update feed is offered.  The feed (an RSS "appcast") is fetched with
// libcurl and read with our XML library; nothing is ever downloaded beyond
// the feed or installed: the best item is only reported.
//
// The feed is outside input: a feed over 1 MiB, one that is not well-formed
// XML, and items without a version are reported and ignored.
#ifndef APP_SOFTWARE_UPDATER_H
#define APP_SOFTWARE_UPDATER_H

#include <ctime>
#include <string>
#include <vector>

constexpr size_t kFeedMaxBytes = 1u << 20;

// 0 number, 1 text, 2 separator.
int TypeOfCharacter(char c);
std::vector<std::string> SplitVersionString(const std::string& text);
// -1 a older than b, 0 equal, 1 a newer.
int CompareVersion(const std::string& a, const std::string& b);

struct AppcastItem {
  std::string title;
  std::string version;
  std::string fileURL;
  std::string minimumSystemVersion;
  time_t date = 0;  // 0: no date given
};

// Reads the items of a feed; false (with the reason in *error) for a feed
// that cannot be used at all.  Items without a version are left out and
// counted in *skipped.
bool ParseAppcast(const std::string& text, std::vector<AppcastItem>* items, std::string* error, int* skipped);
bool HostSupportsItem(const AppcastItem& item, time_t now, const std::string& systemVersion);
// The first supported item in feed order, or null.
const AppcastItem* BestValidUpdate(const std::vector<AppcastItem>& items, time_t now,
                                   const std::string& systemVersion);

// The host's system version (VERSION_ID of /etc/os-release, else the
// kernel release).
std::string HostSystemVersion();

// Fetches url (at most kFeedMaxBytes); false with the reason in *error.
bool FetchFeed(const std::string& url, std::string* body, std::string* error);

// The menu commands.  CheckForUpdates fetches the feed named by the
// bundle's "SUFeedURL" (or feedUrl when given), logs the best item and
// returns it through *best (false when there is none or the feed failed).
bool CheckForUpdates(const std::string& feedUrl = "", AppcastItem* best = nullptr);
int ToggleAutoUpdates(int toggle);

#endif  // APP_SOFTWARE_UPDATER_H
