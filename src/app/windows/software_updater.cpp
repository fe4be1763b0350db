/*
 * Fetches an RSS update feed, parses its items and picks the first one whose date has come and
 * whose minimum system version is met. The outcome is logged and may be copied to the caller;
 * nothing is installed. Timer and manual request both go through StartCheck, which runs one check
 * at a time on a background thread. AttachUpdater keeps a pointer to the loop, so DetachUpdater
 * has to run before that loop is destroyed.
 */
#include "app/windows/software_updater.h"

#include <curl/curl.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "app/menus/menu_bar.h"
#include "app/program/bundle_paths.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/xml/xml_document.h"
#include "host/run_loop.h"

namespace {


// Expects a part made of digits alone, as SplitVersionString yields for kind 0. Leading zeros do
// not count: "007" is 7.
uint64_t PartValue(const std::string& part) {
  uint64_t value = 0;
  for (char c : part) {
    const uint64_t next = value * 10 + static_cast<uint64_t>(c - '0');
    value = next < value ? UINT64_MAX : next;  // very long numbers saturate
  }
  return value;
}

std::string ChildText(XMLelement* element, const char* name) {
  XMLelement* child = element->FindElementZ(name);
  // A missing child and an empty one look the same to the caller. Of several contents only the
  // first is read.
  if (child == nullptr || child->GetContentsNum() == 0) return "";
  return child->GetContents()[0]->GetValueString();
}

std::string Attribute(XMLelement* element, const char* name) {
  // A null element is accepted, so an item without an enclosure simply gets empty attributes.
  XMLVariable* variable = element != nullptr ? element->FindVariableZ(name) : nullptr;
  return variable != nullptr ? variable->GetValueString() : "";
}

// "Mon, 14 Dec 2026 10:00:00 +0000" (RFC 822 dates of RSS); 0 when unreadable.
time_t ParseRssDate(const std::string& text) {
  // Zeroed because strptime fills in only the fields its format names.
  struct tm parts = {};
  const char* rest = strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S", &parts);
  // The weekday is optional in these dates, hence the second format.
  if (rest == nullptr) rest = strptime(text.c_str(), "%d %b %Y %H:%M:%S", &parts);
  if (rest == nullptr) return 0;
  // Read as UTC whatever the machine's own time zone; a numeric offset is taken out below.
  time_t when = timegm(&parts);
  while (*rest == ' ') ++rest;
  if ((rest[0] == '+' || rest[0] == '-') && std::strlen(rest) >= 5) {
    const int hours = (rest[1] - '0') * 10 + (rest[2] - '0');
    const int minutes = (rest[3] - '0') * 10 + (rest[4] - '0');
    const int offset = (hours * 60 + minutes) * 60;
    // The sign is reversed because a zone east of Greenwich is ahead of UTC: 10:00 +0200 has an
    // offset of 7200 seconds and becomes 08:00 UTC.
    when += rest[0] == '+' ? -offset : offset;
  }
  return when;
}

// libcurl calls this for each piece received. Returning fewer bytes than were delivered makes the
// transfer fail with CURLE_WRITE_ERROR, which FetchFeed reports as a feed that is too large.
size_t CollectBody(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  const size_t bytes = size * count;
  if (body->size() + bytes > kFeedMaxBytes) return 0;  // ends the transfer
  body->append(data, bytes);
  return bytes;
}

}  // namespace

int TypeOfCharacter(char c) {
  // The ctype functions are undefined for negative values, which a plain char above 127 may have.
  const unsigned char u = static_cast<unsigned char>(c);
  if (c == '.') return 2;
  if (std::isdigit(u)) return 0;
  if (std::isspace(u)) return 2;
  if (std::ispunct(u)) return 2;
  // Kind 1 is text: letters and whatever is neither digit, space nor punctuation. Kind 0 is a
  // digit and kind 2 a separator.
  return 1;
}

std::vector<std::string> SplitVersionString(const std::string& text) {
  std::vector<std::string> parts;
  if (text.empty()) return parts;
  std::string current(1, text[0]);
  int previousKind = TypeOfCharacter(text[0]);
  for (size_t i = 1; i < text.size(); ++i) {
    const int kind = TypeOfCharacter(text[i]);
    // Runs of digits or of text stay together, while each separator stands alone. "1.10b3" becomes
    // "1", ".", "10", "b", "3", and two dots in a row give two parts.
    if (previousKind == 2 || kind != previousKind) {
      parts.push_back(current);
      current.assign(1, text[i]);
    } else {
      current += text[i];
    }
    previousKind = kind;
  }
  parts.push_back(current);
  return parts;
}

// Gives 1 when a is newer, -1 when b is and 0 when they rank equal. Numbers are compared by value,
// so "1.10" is newer than "1.9".
int CompareVersion(const std::string& a, const std::string& b) {
  const std::vector<std::string> partsA = SplitVersionString(a);
  const std::vector<std::string> partsB = SplitVersionString(b);
  const size_t common = std::min(partsA.size(), partsB.size());
  for (size_t i = 0; i < common; ++i) {
    const int kindA = TypeOfCharacter(partsA[i][0]);
    const int kindB = TypeOfCharacter(partsB[i][0]);
    // Parts of different kinds rank number over separator over text: at the third part "1.0" beats
    // "1.b".
    if (kindA != kindB) {
      if (kindB == 1) return 1;
      if (kindA == 1) return -1;
      return kindA == 0 ? 1 : -1;
    }
    // Two separators count as equal whichever characters they are, so "1.2" and "1-2" compare as
    // 0.
    if (kindA == 1) {
      const int order = partsA[i].compare(partsB[i]);
      if (order != 0) return order < 0 ? -1 : 1;
    } else if (kindA == 0) {
      const uint64_t valueA = PartValue(partsA[i]);
      const uint64_t valueB = PartValue(partsB[i]);
      if (valueA != valueB) return valueA < valueB ? -1 : 1;
    }
  }
  if (partsA.size() == partsB.size()) return 0;
  const bool aLonger = partsA.size() > partsB.size();
  // The first part past the common length decides alone. Against "1.2", the extra "b" of "1.2b3"
  // gives -1 and the extra "." of "1.2.1" gives 1.
  const std::string& extra = aLonger ? partsA[common] : partsB[common];
  const bool extraIsText = TypeOfCharacter(extra[0]) == 1;
  // Extra text ("b3") makes the longer version older; a number or a
  // separator makes it newer.
  if (extraIsText) return aLonger ? -1 : 1;
  return aLonger ? 1 : -1;
}

bool ParseAppcast(const std::string& text, std::vector<AppcastItem>* items, std::string* error, int* skipped) {
  items->clear();
  if (skipped != nullptr) *skipped = 0;
  // Tested here too, for text that did not come through FetchFeed.
  if (text.size() > kFeedMaxBytes) {
    *error = "update feed larger than 1 MiB";
    return false;
  }
  XML document;
  // Status 1 only says the declaration line is missing.
  if (text.empty() || document.LoadText(text.c_str()) != 1 || document.ParseStatus() > 1 ||
      document.GetRootElement() == nullptr) {
    *error = "update feed is not well-formed XML";
    return false;
  }
  XMLelement* root = document.GetRootElement();
  // The parser's root is either the <rss> element or an element holding it.
  XMLelement* rss = root->GetElementNameString() == "rss" ? root : root->FindElementZ("rss");
  XMLelement* channel = rss != nullptr ? rss->FindElementZ("channel") : nullptr;
  if (channel == nullptr) {
    *error = "update feed has no rss channel";
    return false;
  }
  for (unsigned i = 0; i < channel->GetChildrenNum(); ++i) {
    XMLelement* element = channel->GetChildren()[i];
    // Other channel children, such as its own title, are passed over. Items keep their feed order,
    // which BestValidUpdate relies on.
    if (element->GetElementNameString() != "item") continue;
    AppcastItem item;
    item.title = ChildText(element, "title");
    XMLelement* enclosure = element->FindElementZ("enclosure");
    item.fileURL = Attribute(enclosure, "url");
    item.version = Attribute(enclosure, "sparkle:version");
    // The attribute on the enclosure wins; the child element is only a fallback.
    if (item.version.empty()) item.version = ChildText(element, "sparkle:version");
    item.minimumSystemVersion = ChildText(element, "sparkle:minimumSystemVersion");
    const std::string date = ChildText(element, "pubDate");
    // A missing or unreadable date becomes 0, the start of 1970, so such an item passes the date
    // test in HostSupportsItem.
    item.date = date.empty() ? 0 : ParseRssDate(date);
    // An item without a version is counted and dropped, and the rest of the feed still stands.
    if (item.version.empty()) {
      PrintLogEcho("updater: feed item \"%s\" has no version, ignored\n", item.title.c_str());
      if (skipped != nullptr) ++*skipped;
      continue;
    }
    items->push_back(item);
  }
  return true;
}

bool HostSupportsItem(const AppcastItem& item, time_t now, const std::string& systemVersion) {
  // Only for the log line below; the decision compares the dates again.
  const int order = item.date > now ? 1 : item.date < now ? -1 : 0;
  PrintLogEcho("ui = %ld date  = %ld\n", static_cast<long>(item.date), static_cast<long>(now));
  PrintLogEcho("ui-str = %s %d\n", item.fileURL.c_str(), order);
  if (item.date > now) return false;
  if (item.minimumSystemVersion.empty()) return true;
  // Refused only when the minimum is the newer one: "22.04" on a "20.04" system gives 1, while
  // equal versions give 0 and pass.
  return CompareVersion(item.minimumSystemVersion, systemVersion) != 1;
}

const AppcastItem* BestValidUpdate(const std::vector<AppcastItem>& items, time_t now,
                                   const std::string& systemVersion) {
  // Feed order decides, not the highest version. The returned pointer leads into items and holds
  // only as long as that vector is unchanged.
  for (const AppcastItem& item : items)
    if (HostSupportsItem(item, now, systemVersion)) return &item;
  return nullptr;
}

std::string HostSystemVersion() {
  std::ifstream release("/etc/os-release");
  std::string line;
  while (std::getline(release, line)) {
    if (line.rfind("VERSION_ID=", 0) != 0) continue;
    // 11 is the length of "VERSION_ID=". A quoted value then loses its first and last character,
    // so "22.04" comes out without quotes.
    std::string value = line.substr(11);
    if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
    return value;
  }
  struct utsname names;
  // The kernel release stands in when no VERSION_ID line is found. If that fails too, the empty
  // string makes any numeric minimum count as newer, so such items are refused.
  return uname(&names) == 0 ? names.release : "";
}

bool FetchFeed(const std::string& url, std::string* body, std::string* error) {
  body->clear();
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    *error = "update feed address is not http or https";
    return false;
  }
  // The deleter frees the handle on every return path below.
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    *error = "libcurl could not start";
    return false;
  }
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, so the protocol limit has to be set for them as well as for the first
  // address.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  // Lets libcurl refuse a feed by its announced length. A response that announces none is stopped
  // by the byte count in CollectBody.
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kFeedMaxBytes));
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 30L);
  // Checks run on a background thread, where libcurl must not use signals for its timeouts.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, body);
  const CURLcode result = curl_easy_perform(curl.get());
  if (result == CURLE_WRITE_ERROR || result == CURLE_FILESIZE_EXCEEDED) {
    *error = "update feed larger than 1 MiB";
    return false;
  }
  if (result != CURLE_OK) {
    *error = curl_easy_strerror(result);
    return false;
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  // libcurl reports CURLE_OK for an answer such as 404, so the status is tested separately.
  if (status != 200) {
    *error = "update feed request answered " + std::to_string(status);
    return false;
  }
  return true;
}

bool CheckForUpdates(const std::string& feedUrl, AppcastItem* best) {
  std::string url = feedUrl;
  if (url.empty()) BundleInfoString("SUFeedURL", &url);
  if (url.empty()) {
    PrintLogEcho("updater: no update feed address\n");
    return false;
  }
  PrintLogEcho("updater: checking %s\n", url.c_str());
  std::string body;
  std::string error;
  std::vector<AppcastItem> items;
  int skipped = 0;
  // Parsing runs only after a successful fetch, and error holds the text of whichever step failed.
  if (!FetchFeed(url, &body, &error) || !ParseAppcast(body, &items, &error, &skipped)) {
    PrintLogEcho("updater: %s, ignored\n", error.c_str());
    return false;
  }
  const AppcastItem* chosen = BestValidUpdate(items, time(nullptr), HostSystemVersion());
  if (chosen == nullptr) {
    PrintLogEcho("updater: no update offered\n");
    return false;
  }
  PrintLogEcho("updater: best update %s (%s) at %s\n", chosen->title.c_str(), chosen->version.c_str(),
               chosen->fileURL.c_str());
  // Copied, because chosen points into the local items vector.
  if (best != nullptr) *best = *chosen;
  return true;
}

int ToggleAutoUpdates(int toggle) {
  const int state = ShellSettingInt("SUEnableAutomaticChecks") != 0 ? 1 : 0;
  // 0 only reads the state; any other value flips it, stores it and returns the new state.
  if (toggle == 0) return state;
  SetProfInt("SUEnableAutomaticChecks", state ? 0 : 1);
  return state ? 0 : 1;
}

namespace {

constexpr long long kDefaultCheckIntervalSeconds = 86400;

std::mutex g_checkLock;
// Destroying a joinable std::thread ends the program, so DetachUpdater must have joined it before
// exit.
std::thread g_check;  // the check running or last run
std::atomic<bool> g_checking{false};
std::atomic<int> g_checksStarted{0};
RunLoop* g_updaterLoop = nullptr;
TimerId g_updaterTimer = 0;

void StartCheck() {
  std::lock_guard<std::mutex> hold(g_checkLock);
  // A request during a running check is dropped, not queued.
  if (g_checking.load()) {
    PrintLogEcho("updater: a check is already running\n");
    return;
  }
  // A finished thread stays joinable until joined, and assigning over a joinable one would
  // terminate the program. The wait is short, since clearing g_checking is the thread's last step.
  if (g_check.joinable()) g_check.join();
  // Set before the thread exists, so that the next StartCheck already sees a check running.
  g_checking.store(true);
  g_checksStarted.fetch_add(1);
  g_check = std::thread([] {
    CheckForUpdates();
    g_checking.store(false);
  });
}

}  // namespace

void CheckForUpdatesNow() { StartCheck(); }

void AttachUpdater(RunLoop& loop) {
  // Removes an earlier timer first, so attaching twice does not leave two. This waits for a check
  // still in progress.
  DetachUpdater();
  long long seconds = kDefaultCheckIntervalSeconds;
  // A missing interval or one below 1 second falls back to 86400 seconds, one day.
  if (!BundleInfoInteger("SUScheduledCheckInterval", &seconds) || seconds < 1) seconds = kDefaultCheckIntervalSeconds;
  g_updaterLoop = &loop;
  g_updaterTimer = loop.AddTimer(static_cast<double>(seconds), [] {
    // The setting is read at each tick, so switching automatic checks on or off needs no new
    // attachment.
    if (ToggleAutoUpdates(0)) StartCheck();
  });
  PrintLogEcho("updater: automatic checks %s, every %lld s\n", ToggleAutoUpdates(0) ? "on" : "off", seconds);
}

void DetachUpdater() {
  // The timer goes before the join, so it cannot start another check afterwards.
  if (g_updaterLoop != nullptr) g_updaterLoop->RemoveTimer(g_updaterTimer);
  g_updaterLoop = nullptr;
  g_updaterTimer = 0;
  std::lock_guard<std::mutex> hold(g_checkLock);
  // The checking thread does not take g_checkLock, so waiting for it with the lock held cannot
  // deadlock. The transfer's 30-second limit bounds the download part of the wait.
  if (g_check.joinable()) g_check.join();
}

int UpdateChecksStarted() { return g_checksStarted.load(); }
