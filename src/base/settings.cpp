#include "base/settings.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/log.h"
#include "base/text_utilities.h"
#include "host/preferences.h"

namespace {

constexpr size_t kMaxPListPath = 8191;
constexpr size_t kMaxPrefixedKey = 1023;

// The settings lock.  One lock makes every read, and every write with its
// file rewrite, one step against the working dictionary and the file.  It
// is taken outside the preferences domain's lock and released before
// anything is logged.
std::mutex g_settingsLock;

// Written by any thread that reads, writes or selects settings, under
// g_settingsLock.
std::string applicationPList;  // empty: the preferences domain serves
PropertyListStore g_fileStore;  // the file back end: working dictionary and unwritten changes
char ApplicationProfileStr[16] = "";
unsigned int ApplicationProfileID = 0;
bool g_writeFailureLogged = false;
std::string g_lastFileReadFailure;     // reported once while the file back end cannot be read
std::set<std::string> g_refusedKeys;  // keys whose unstorable value was already reported

// Problems are logged after the settings lock is released.
using Messages = std::vector<std::string>;

void LogMessages(const Messages& messages) {
  for (const std::string& text : messages) PrintLogEcho("Settings: %s", text.c_str());
}

// A repeated write failure is logged once, until a write succeeds again.
void NoteWriteOutcome(bool ok, const std::string& problem, Messages* messages) {
  if (ok) {
    g_writeFailureLogged = false;
  } else if (!g_writeFailureLogged) {
    g_writeFailureLogged = true;
    messages->push_back("write failed: " + problem);
  }
}

void TakeLoadProblem(Messages* messages) { TakePreferencesLoadProblems(messages); }

// A text cut to the buffer keeps whole UTF-8 characters only: a split one
// would make it a text that dialogs do not show and the store refuses.
void CopyCut(char* buffer, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  length = Utf8CutLength(text, length, size - 1);
  memcpy(buffer, text, length);
  buffer[length] = '\0';
}

// Called with the lock held.  Loads the file back end's store when it is
// not loaded yet (a read failure is tried again at the next call).
void EnsureFileStoreLoaded(Messages* messages) {
  if (g_fileStore.loaded()) return;
  std::string problem;
  PropertyListFileStatus status = g_fileStore.Load(applicationPList, &problem);
  if (status == PropertyListFileStatus::kUnreadable) {
    messages->push_back(problem);
  } else if (status == PropertyListFileStatus::kReadFailed) {
    if (problem != g_lastFileReadFailure) messages->push_back(problem + " (settings not loaded)");
    g_lastFileReadFailure = problem;
    return;
  }
  g_lastFileReadFailure.clear();
  for (std::string& note : g_fileStore.TakeIgnoredValueNotes()) messages->push_back(std::move(note));
}

// Called with the lock held.  A default written back (asDefault) never
// replaces a value the file got from another process meanwhile.  Returns
// false when the key or value cannot be stored: a property-list file holds
// XML text only (valid UTF-8, no control characters but tab and line
// breaks); the store is then left unchanged and the key reported once.
bool WriteLocked(const char* key, const char* text, bool asDefault, Messages* messages) {
  if (!IsStorablePropertyListText(key) || !IsStorablePropertyListText(text)) {
    std::string name = IsStorablePropertyListText(key) ? key : "(a key that is not UTF-8 text)";
    if (g_refusedKeys.insert(name).second)
      messages->push_back("value of " + name + " holds control characters or bytes that are not UTF-8, not stored");
    return false;
  }
  std::string problem;
  bool ok;
  if (!applicationPList.empty()) {
    EnsureFileStoreLoaded(messages);
    g_fileStore.Set(key, text, asDefault);
    ok = g_fileStore.Flush(&problem);
  } else {
    if (asDefault) {
      if (!CFPreferencesStoreAppDefault(key, text)) {
        TakeLoadProblem(messages);
        return true;  // nothing known of the file: nothing written back
      }
    } else {
      CFPreferencesSetAppValue(key, text);
    }
    TakeLoadProblem(messages);
    ok = CFPreferencesAppSynchronize(&problem);
  }
  NoteWriteOutcome(ok, problem, messages);
  return true;
}

// Builds the prefixed key; false when prefix and key exceed 1023 bytes.
bool PrefixedKey(const char* key, char (&out)[kMaxPrefixedKey + 1]) {
  int n;
  {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    n = snprintf(out, sizeof out, "%s%s", ApplicationProfileStr, key ? key : "");
  }
  if (n < 0 || static_cast<size_t>(n) > kMaxPrefixedKey) {
    PrintLogEcho("Settings: key too long (%d bytes), ignored", n);
    return false;
  }
  return true;
}

}  // namespace

int SettingTextToInt(const char* text) {
  if (!text) return 0;
  long value = strtol(text, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

char* GetProfileString(const char* /*section*/, const char* key, const char* defaultValue,
                       char* buffer, size_t size) {
  if (!buffer) return buffer;
  const char* fallback = defaultValue ? defaultValue : "";
  if (!key) {
    CopyCut(buffer, size, fallback, strlen(fallback));
    return buffer;
  }
  Messages messages;
  {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    std::string value;
    if (!applicationPList.empty()) {
      EnsureFileStoreLoaded(&messages);
      if (g_fileStore.Get(key, &value))
        CopyCut(buffer, size, value.data(), value.size());
      else
        CopyCut(buffer, size, fallback, strlen(fallback));
    } else {
      bool found = CFPreferencesCopyAppValue(key, &value);
      TakeLoadProblem(&messages);
      if (found) {
        CopyCut(buffer, size, value.data(), value.size());
      } else {
        CopyCut(buffer, size, fallback, strlen(fallback));
        // The preferences domain keeps every key read, with its default.
        WriteLocked(key, fallback, true, &messages);
      }
    }
  }
  LogMessages(messages);
  return buffer;
}

const char* WriteProfileString(const char* /*section*/, const char* key, const char* text) {
  if (!key) return text;
  Messages messages;
  bool stored;
  {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    stored = WriteLocked(key, text ? text : "", false, &messages);
  }
  LogMessages(messages);
  return stored ? text : nullptr;
}

int GetProfileInt(const char* section, const char* key, int defaultValue) {
  char defaultText[100];
  char result[100];
  snprintf(defaultText, sizeof defaultText, "%d", defaultValue);
  result[0] = '\0';
  GetProfileString(section, key, defaultText, result, sizeof result);
  if (result[0] == '\0') return defaultValue;
  return SettingTextToInt(result);
}

char* GetProfStrSized(const char* key, char* buffer, size_t size, const char* defaultValue) {
  char prefixed[kMaxPrefixedKey + 1];
  if (!PrefixedKey(key, prefixed)) {
    const char* fallback = defaultValue ? defaultValue : "";
    if (buffer) CopyCut(buffer, size, fallback, strlen(fallback));
    return buffer;
  }
  return GetProfileString(REG_NAME, prefixed, defaultValue, buffer, size);
}

char* GetProfStr(const char* key, char* buffer, const char* defaultValue) {
  return GetProfStrSized(key, buffer, 512, defaultValue);
}

bool SetProfStr(const char* key, const char* value) {
  char prefixed[kMaxPrefixedKey + 1];
  return PrefixedKey(key, prefixed) && WriteProfileString(REG_NAME, prefixed, value) != nullptr;
}

int GetProfInt(const char* key, int defaultValue) {
  char prefixed[kMaxPrefixedKey + 1];
  if (!PrefixedKey(key, prefixed)) return defaultValue;
  return GetProfileInt(REG_NAME, prefixed, defaultValue);
}

void SetProfInt(const char* key, int value) {
  char text[16];
  snprintf(text, sizeof text, "%d", value);
  SetProfStr(key, text);
}

void SetApplicationProfile(unsigned int id) {
  std::lock_guard<std::mutex> hold(g_settingsLock);
  ApplicationProfileID = id;
  if (id)
    snprintf(ApplicationProfileStr, sizeof ApplicationProfileStr, "%08x_", id);
  else
    ApplicationProfileStr[0] = '\0';
}

void SetApplicationPList(const char* path) {
  Messages messages;
  {
    std::lock_guard<std::mutex> hold(g_settingsLock);
    if (path && *path && applicationPList == path) return;  // same file, same dictionary
    applicationPList.clear();
    g_fileStore.Reset();
    g_lastFileReadFailure.clear();
    if (path && *path) {
      if (strlen(path) > kMaxPListPath) {
        messages.push_back("property-list path too long, using the preferences domain");
      } else {
        applicationPList = path;
        EnsureFileStoreLoaded(&messages);
      }
    }
  }
  LogMessages(messages);
}

const char* GetApplicationPList() {
  // The text is stable between selections; callers use it at once.
  static thread_local std::string copy;
  std::lock_guard<std::mutex> hold(g_settingsLock);
  copy = applicationPList;
  return copy.c_str();
}

PropertyList CreatePropertyListFromFile(const char* path) {
  PropertyListFileStatus status;
  std::string problem;
  PropertyList list = ReadPropertyListFile(path, &status, &problem);
  if (status == PropertyListFileStatus::kUnreadable) PrintLogEcho("Settings: %s", problem.c_str());
  if (!list) list = NewPropertyListDictionary();
  return list;
}

bool WritePropertyListToFile(const void* list, const char* path) {
  std::string problem;
  if (WritePropertyListFileAtomically(list, path, &problem)) return true;
  PrintLogEcho("Settings: %s", problem.c_str());
  return false;
}

char* CreatePathByExpandingTildePath(const char* path) {
  if (path == nullptr) {
    fprintf(stderr, "Assertion failed: path != NULL\n");
    abort();
  }
  std::string expanded;
  if (path[0] == '~') {
    const char* rest = strchr(path, '/');
    std::string user = rest ? std::string(path + 1, rest) : std::string(path + 1);
    std::string home;
    if (!UserHomeFolder(user, &home)) return nullptr;
    expanded = home + (rest ? rest : "");
  } else {
    expanded = path;
  }
  struct stat info;
  if (stat(expanded.c_str(), &info) != 0) return nullptr;
  return strdup(expanded.c_str());
}

bool IsSecretSettingKey(const char* key) {
  if (!key) return false;
  // Trimmed and in any case: a mistyped request ("EncryptionKey ",
  // "encryptionkey") names the same secret.
  std::string name = key;
  const size_t first = name.find_first_not_of(" \t\r\n");
  const size_t last = name.find_last_not_of(" \t\r\n");
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const bool endsInKey = name.size() >= 3 && name.compare(name.size() - 3, 3, "key") == 0;
  return endsInKey || name.find("pass") != std::string::npos || name.find("secret") != std::string::npos;
}

const char* LoggableSettingValue(const char* key, const char* value) {
  return IsSecretSettingKey(key) ? "*****" : value;
}
