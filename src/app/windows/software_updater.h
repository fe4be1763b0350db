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

// One check: fetches the feed named by the bundle's "SUFeedURL" (or
// feedUrl when given), logs the best item and returns it through *best
// (false when there is none or the feed failed).  Blocks for the fetch.
bool CheckForUpdates(const std::string& feedUrl = "", AppcastItem* best = nullptr);
// The menu commands: check now (on a thread of its own, so the windows do
// not wait for the network; a check already running is not doubled), and
// automatic checks on or off ("SUEnableAutomaticChecks").
void CheckForUpdatesNow();
int ToggleAutoUpdates(int toggle);

// The program's updater, attached at launch: while "SUEnableAutomaticChecks"
// is 1 it checks every "SUScheduledCheckInterval" seconds of the Info
// property list (a day when not given).  Detaching ends the schedule and
// waits for a check that is running.  Main thread.
class RunLoop;
void AttachUpdater(RunLoop& loop);
void DetachUpdater();
// Checks started so far (menu and schedule).
int UpdateChecksStarted();

#endif  // APP_SOFTWARE_UPDATER_H
