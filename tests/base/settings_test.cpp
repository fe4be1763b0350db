#include "base/settings.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/temp_folder.h"
#include "host/preferences.h"
#include "host/property_list.h"
#include "log_capture.h"
#include "oracle_tools.h"

namespace {

// Every test of this binary keeps its preferences domain in a private
// folder, never in the real home.
class PrivatePreferencesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = std::make_unique<TempFolder>();
    setenv("XDG_CONFIG_HOME", folder_->path().c_str(), 1);
    ResetPreferencesDomain();
  }
  void TearDown() override {
    ResetPreferencesDomain();
    folder_.reset();
  }

 private:
  // Owned, so that a process that ends without the tear-down (a death
  // test's child calls exit) still frees it and removes the folder.
  std::unique_ptr<TempFolder> folder_;
};

const auto* const g_privatePreferences =
    ::testing::AddGlobalTestEnvironment(new PrivatePreferencesEnvironment);

std::string ReadPListWithPython(const std::string& path) {
  return CommandOutput("python3 " KLV_TEST_SOURCE_DIR "/read_plist.py '" + path + "'");
}

std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Reads a settings file back through the property-list layer.
std::map<std::string, std::string> FileValues(const std::string& path) {
  std::map<std::string, std::string> values;
  std::string bytes = ReadFileText(path);
  PropertyList list = ParsePropertyList(bytes.data(), bytes.size());
  for (const std::string& key : PropertyListKeys(list.get())) {
    std::string value;
    if (GetPropertyListString(list.get(), key.c_str(), &value)) values[key] = value;
  }
  return values;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { SetApplicationPList(nullptr); }
  void TearDown() override { SetApplicationPList(nullptr); }
  TempFolder folder_;
};

TEST_F(SettingsTest, PListFileIsStandardXmlReadableByPlistlibAndXmllint) {
  std::string path = folder_.File("x.plist");
  SetApplicationPList(path.c_str());
  EXPECT_FALSE(FileExists(path)) << "selecting a file must not write it";
  SetProfStr("Meta_Slug", "Z\xc3\xbcrich <&>");
  SetProfInt("udp_port", -12);

  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  char buffer[512];
  EXPECT_STREQ(GetProfStr("Meta_Slug", buffer, ""), "Z\xc3\xbcrich <&>");
  EXPECT_EQ(GetProfInt("udp_port", 0), -12);

  KLV_REQUIRE_TOOL("python3");
  EXPECT_EQ(ReadPListWithPython(path),
            "Meta_Slug=" + Hex("Z\xc3\xbcrich <&>") + "\nudp_port=" + Hex("-12") + "\n");
  KLV_REQUIRE_TOOL("xmllint");
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
}

TEST_F(SettingsTest, PreferencesDomainStoresDefaultsButFileBackEndDoesNot) {
  EXPECT_EQ(GetProfInt("k", 5), 5);
  EXPECT_EQ(GetProfInt("k", 9), 5) << "the stored default is found the second time";
  std::map<std::string, std::string> domain = FileValues(PreferencesFilePath());
  EXPECT_EQ(domain["k"], "5");
  struct stat info;
  ASSERT_EQ(stat(PreferencesFilePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  std::string path = folder_.File("file.plist");
  SetApplicationPList(path.c_str());
  SetProfStr("other", "1");
  EXPECT_EQ(GetProfInt("k", 5), 5);
  EXPECT_EQ(GetProfInt("k", 6), 6) << "the file back end keeps no default";
  EXPECT_EQ(FileValues(path).count("k"), 0u);

  SetApplicationPList("");
  EXPECT_STREQ(GetApplicationPList(), "");
  EXPECT_EQ(GetProfInt("k", 7), 5) << "an empty path returns to the preferences domain";
}

TEST_F(SettingsTest, StoredTextsReadAsIntegersLikeAtoiButClamped) {
  struct Case {
    const char* stored;
    int expected;
  };
  const Case cases[] = {
      {"", 33},          {"7abc", 7},       {"abc", 0},
      {"-12", -12},      {" 42", 42},       {"+3", 3},
      {"99999999999", INT_MAX},             {"-99999999999", INT_MIN},
      {"2147483647", INT_MAX},              {"99999999999999999999999", INT_MAX},
  };
  for (const Case& c : cases) {
    SetProfStr("int_case", c.stored);
    EXPECT_EQ(GetProfInt("int_case", 33), c.expected) << "stored \"" << c.stored << "\"";
    EXPECT_EQ(SettingTextToInt(c.stored), c.stored[0] ? c.expected : 0);
  }
}

TEST_F(SettingsTest, LongValuesAndDefaultsAreCutToTheBuffer) {
  std::string longValue(600, 'v');
  SetProfStr("long", longValue.c_str());
  char buffer[512];
  GetProfStr("long", buffer, "");
  EXPECT_EQ(strlen(buffer), 511u);

  // Exact-size heap buffers: any byte beyond them is an ASan error.
  std::vector<char> small(8);
  GetProfStrSized("long", small.data(), small.size(), "");
  EXPECT_STREQ(small.data(), "vvvvvvv");
  GetProfStrSized("missing_long", small.data(), small.size(), longValue.c_str());
  EXPECT_STREQ(small.data(), "vvvvvvv");
  std::vector<char> one(1, 'x');
  GetProfileString(REG_NAME, "long", "", one.data(), one.size());
  EXPECT_EQ(one[0], '\0');
}

// A text longer than the reader's buffer is read back as its longest prefix
// of whole UTF-8 characters: a split character would make the text one that
// dialogs do not show and the store does not take back.
TEST_F(SettingsTest, LongTextsAreCutBetweenCharacters) {
  struct Case {
    size_t lead;  // ASCII bytes before the character repeated to the end
    const char* character;
    size_t size;  // the reader's buffer
    size_t kept;
  } cases[] = {
      {0, "v", 512, 511},
      {510, "\xC3\xA9", 512, 510},
      {509, "\xC3\xA9", 512, 511},
      {509, "\xE2\x82\xAC", 512, 509},
      {510, "\xE2\x82\xAC", 512, 510},
      {508, "\xE2\x82\xAC", 512, 511},
      {508, "\xF0\x9F\x98\x80", 512, 508},
      {509, "\xF0\x9F\x98\x80", 512, 509},
      {510, "\xF0\x9F\x98\x80", 512, 510},
      {507, "\xF0\x9F\x98\x80", 512, 511},
      {1, "\xE2\x82\xAC", 6, 4},
      {0, "\xF0\x9F\x98\x80", 4, 0},
  };
  int reads = 0;
  for (const char* file : {"", "cut.plist"}) {
    SetApplicationPList(*file ? folder_.File(file).c_str() : nullptr);
    for (const Case& c : cases) {
      std::string text(c.lead, 'a');
      while (text.size() < 600) text += c.character;
      SetProfStr("cut", text.c_str());
      const std::string label = std::string(file) + " " + std::to_string(c.lead) + " + " + c.character +
                                ", buffer " + std::to_string(c.size);
      // Exact-size heap buffers: any byte beyond them is an ASan error.
      std::vector<char> stored(c.size, '#');
      std::vector<char> fallback(c.size, '#');
      GetProfStrSized("cut", stored.data(), stored.size(), "");
      // The preferences domain keeps a default read: a new key every time.
      const std::string missing = "cut_missing_" + std::to_string(++reads);
      GetProfStrSized(missing.c_str(), fallback.data(), fallback.size(), text.c_str());
      for (const std::string& got : {std::string(stored.data()), std::string(fallback.data())}) {
        EXPECT_EQ(got.size(), c.kept) << label;
        EXPECT_EQ(got, text.substr(0, got.size())) << label;
        EXPECT_TRUE(IsStorablePropertyListText(got.c_str())) << label;
      }
    }
  }
}

TEST_F(SettingsTest, SelectingThePathInUseKeepsItsWorkingDictionary) {
  std::string path = folder_.File("same.plist");
  SetApplicationPList(path.c_str());
  SetProfStr("a", "1");
  ASSERT_EQ(unlink(path.c_str()), 0);
  SetApplicationPList(path.c_str());
  char buffer[512];
  EXPECT_STREQ(GetProfStr("a", buffer, "none"), "1");
  // Selecting another file and coming back reloads the (now missing) file.
  SetApplicationPList(folder_.File("other.plist").c_str());
  SetApplicationPList(path.c_str());
  EXPECT_STREQ(GetProfStr("a", buffer, "none"), "none");
}

TEST_F(SettingsTest, NonAsciiValuesRoundTripInBothBackEnds) {
  const char* text = "\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa5 caf\xc3\xa9 \"q\" 'a' \t end";
  char buffer[512];
  SetProfStr("utf8", text);
  EXPECT_STREQ(GetProfStr("utf8", buffer, ""), text);
  ResetPreferencesDomain();  // read again from the file
  EXPECT_STREQ(GetProfStr("utf8", buffer, ""), text);

  SetApplicationPList(folder_.File("u.plist").c_str());
  SetProfStr("utf8", text);
  SetApplicationPList(nullptr);
  SetApplicationPList(folder_.File("u.plist").c_str());
  EXPECT_STREQ(GetProfStr("utf8", buffer, ""), text);
}

TEST_F(SettingsTest, ConcurrentWritersLoseNoKey) {
  TempFolder fast("/dev/shm");
  std::string path = fast.File("threads.plist");
  SetApplicationPList(path.c_str());
  constexpr int kWriters = 4;
  constexpr int kKeys = 500;
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w] {
      for (int i = 0; i < kKeys; ++i) {
        std::string key = "w" + std::to_string(w) + "_" + std::to_string(i);
        SetProfInt(key.c_str(), w * 10000 + i);
      }
    });
  }
  std::atomic<bool> done{false};
  std::atomic<int> wrongReads{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (!done.load()) {
        for (int i = 0; i < kKeys; i += 37) {
          std::string key = "w1_" + std::to_string(i);
          int v = GetProfInt(key.c_str(), -1);
          if (v != -1 && v != 10000 + i) wrongReads++;
        }
      }
    });
  }
  for (int w = 0; w < kWriters; ++w) threads[static_cast<size_t>(w)].join();
  done = true;
  for (size_t t = kWriters; t < threads.size(); ++t) threads[t].join();
  EXPECT_EQ(wrongReads.load(), 0);

  std::map<std::string, std::string> values = FileValues(path);
  EXPECT_EQ(values.size(), static_cast<size_t>(kWriters * kKeys));
  EXPECT_EQ(values["w3_499"], "30499");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SettingsTest, DamagedFilesAreKeptAsBadInBothBackEnds) {
  std::string path = folder_.File("damaged.plist");
  SetApplicationPList(path.c_str());
  SetProfStr("first", "1");
  SetProfStr("second", "2");
  SetApplicationPList(nullptr);
  std::string whole = ReadFileText(path);
  std::string truncated = whole.substr(0, whole.size() / 2);
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << truncated; }

  SetApplicationPList(path.c_str());
  char buffer[512];
  EXPECT_STREQ(GetProfStr("first", buffer, "gone"), "gone");
  SetProfStr("third", "3");
  EXPECT_EQ(ReadFileText(path + ".bad"), truncated);
  EXPECT_EQ(FileValues(path).size(), 1u);

  // The same for the preferences domain.
  SetApplicationPList(nullptr);
  SetProfStr("kept", "1");
  std::string domainPath = PreferencesFilePath();
  { std::ofstream(domainPath, std::ios::binary | std::ios::trunc) << "<?xml version=\"1.0\"?><plist><dict><key>"; }
  ResetPreferencesDomain();
  EXPECT_EQ(GetProfInt("kept", 0), 0);
  EXPECT_TRUE(FileExists(domainPath + ".bad"));
  unlink((domainPath + ".bad").c_str());
}

// Stale temporary copies of a store beside it (a write cut off by a kill).
std::vector<std::string> TemporariesOf(const std::string& path) {
  std::string folder = path.substr(0, path.rfind('/'));
  std::string prefix = path.substr(path.rfind('/') + 1) + ".tmp";
  std::vector<std::string> found;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (std::string(entry->d_name).rfind(prefix, 0) == 0) found.emplace_back(entry->d_name);
    }
    closedir(dir);
  }
  return found;
}

// Selects one of the two back ends for a store: a property-list file, or
// the preferences domain (then the store is the domain's file).
struct BackEnd {
  const char* name;
  bool file;
};
const BackEnd kBackEnds[] = {{"file", true}, {"domain", false}};

std::string SelectStore(const BackEnd& backEnd, const std::string& filePath) {
  if (backEnd.file) {
    SetApplicationPList(filePath.c_str());
    return filePath;
  }
  SetApplicationPList(nullptr);
  ResetPreferencesDomain();
  return PreferencesFilePath();
}

// Two processes write four keys each into one store at the same moment:
// each must put only its own keys into the file as it stands, not its
// whole older copy over the other's keys.
TEST_F(SettingsTest, TwoWriterProcessesKeepEachOthersKeys) {
  TempFolder fast("/dev/shm");
  for (const BackEnd& backEnd : kBackEnds) {
    for (int round = 0; round < 10; ++round) {
      std::string path = SelectStore(backEnd, fast.File("shared.plist"));
      SetProfStr("before", "0");  // both start from the same file
      SetApplicationPList(nullptr);
      int ready[2], go[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(go), 0);
      pid_t children[2];
      for (int c = 0; c < 2; ++c) {
        children[c] = fork();
        ASSERT_GE(children[c], 0);
        if (children[c] == 0) {
          SelectStore(backEnd, path);
          char byte = 0;
          char buffer[512];
          GetProfStr("before", buffer, "");  // loaded before the other writes
          if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(2);
          for (int k = 0; k < 4; ++k) {
            std::string key = std::string(1, static_cast<char>('a' + c)) + std::to_string(k);
            SetProfStr(key.c_str(), "v");
          }
          _exit(0);
        }
      }
      // Both children loaded the store: let them write at once.
      char bytes[2];
      size_t got = 0;
      while (got < 2) {
        ssize_t n = read(ready[0], bytes + got, 2 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      EXPECT_EQ(got, 2u);
      EXPECT_EQ(write(go[1], "gg", 2), 2);
      for (pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
      std::map<std::string, std::string> values = FileValues(path);
      // (The domain may hold other tests' keys too.)
      for (const char* key : {"before", "a0", "a1", "a2", "a3", "b0", "b1", "b2", "b3"})
        EXPECT_EQ(values.count(key), 1u) << backEnd.name << " round " << round << " lost " << key;
      unlink(path.c_str());
      if (testing::Test::HasFailure()) return;
    }
  }
}

// A property-list file holds XML text only.  A value with control
// characters or bytes that are not UTF-8 is refused (the store unchanged),
// and a store that already holds such bytes is written back well-formed:
// Python's plistlib reads every file written.
TEST_F(SettingsTest, UnstorableValuesAreRefusedAndStoresStayReadable) {
  KLV_REQUIRE_TOOL("python3");
  std::string path = folder_.File("text.plist");
  SetApplicationPList(path.c_str());
  SetProfStr("good", "1");
  const char* const refused[] = {"a\x01z", "bell\x07", "\x1b[0m", "\xff\xfe", "\xc0\x80", "\xed\xa0\x80",
                                 "caf\xc3", "\x7f"};
  char buffer[512];
  for (const char* value : refused) {
    EXPECT_EQ(WriteProfileString(REG_NAME, "bad", value), nullptr) << Hex(value);
    EXPECT_STREQ(GetProfStr("bad", buffer, "none"), "none") << Hex(value);
  }
  EXPECT_EQ(WriteProfileString(REG_NAME, "bad\x02key", "v"), nullptr);
  EXPECT_EQ(ReadPListWithPython(path), "good=" + Hex("1") + "\n");
  // Tab and line breaks are text.
  EXPECT_NE(WriteProfileString(REG_NAME, "lines", "a\tb\nc"), nullptr);
  EXPECT_EQ(ReadPListWithPython(path), "good=" + Hex("1") + "\nlines=" + Hex("a\tb\nc") + "\n");

  // A store written by an older version with such bytes in it.
  std::string old = folder_.File("old.plist");
  {
    std::ofstream(old, std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "<key>ctl</key><string>a\x01z</string>\n<key>latin1</key><string>caf\xe9</string>\n"
           "</dict>\n</plist>\n";
  }
  SetApplicationPList(old.c_str());
  SetProfStr("new", "2");
  EXPECT_EQ(ReadPListWithPython(old), "ctl=" + Hex("a\xef\xbf\xbdz") + "\nlatin1=" + Hex("caf\xef\xbf\xbd") +
                                          "\nnew=" + Hex("2") + "\n");
}

// Runs f while no file descriptor is free, so that opening the store fails
// with EMFILE.
template <typename F>
void WithDescriptorsUsedUp(F f) {
  std::vector<int> taken;
  for (;;) {
    int fd = dup(2);
    if (fd < 0) break;
    taken.push_back(fd);
  }
  f();
  for (int fd : taken) close(fd);
}

// A store that cannot be opened for a moment is no damaged store: it is
// neither renamed nor written over, and is read once it can be.
TEST_F(SettingsTest, TransientReadErrorsRenameNothingAndWriteNothing) {
  TempFolder fast("/dev/shm");
  for (const BackEnd& backEnd : kBackEnds) {
    SCOPED_TRACE(backEnd.name);
    std::string path = SelectStore(backEnd, fast.File("sound.plist"));
    SetProfStr("first", "1");
    SetProfStr("second", "2");
    SetApplicationPList(folder_.File("elsewhere.plist").c_str());
    std::string before = ReadFileText(path);
    char buffer[512] = "";
    std::string during;
    WithDescriptorsUsedUp([&] {
      if (backEnd.file) {
        SetApplicationPList(path.c_str());
      } else {
        SetApplicationPList(nullptr);
        ResetPreferencesDomain();
      }
      during = GetProfStr("first", buffer, "unknown");
      SetProfStr("third", "3");  // cannot be merged into the unread file: not written
    });
    EXPECT_EQ(during, "unknown");
    EXPECT_FALSE(FileExists(path + ".bad"));
    EXPECT_EQ(ReadFileText(path), before) << "the store was written over";
    // Once it can be read, the store is there and the change made meanwhile joins it.
    EXPECT_STREQ(GetProfStr("first", buffer, "unknown"), "1");
    SetProfStr("fourth", "4");
    std::map<std::string, std::string> values = FileValues(path);
    EXPECT_EQ(values["second"], "2");
    EXPECT_EQ(values["third"], "3");
    EXPECT_EQ(values["fourth"], "4");
    SetApplicationPList(nullptr);
    unlink(path.c_str());
    ResetPreferencesDomain();
  }
}

// A second damaged store does not replace the first one kept aside.
TEST_F(SettingsTest, DamagedStoresKeptAsideAreNumbered) {
  std::string path = folder_.File("twice.plist");
  for (const char* damage : {"<?xml version=\"1.0\"?><plist><dict><key>", "not a plist at all"}) {
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << damage; }
    SetApplicationPList(nullptr);
    SetApplicationPList(path.c_str());
  }
  EXPECT_EQ(ReadFileText(path + ".bad"), "<?xml version=\"1.0\"?><plist><dict><key>");
  EXPECT_EQ(ReadFileText(path + ".bad.1"), "not a plist at all");
}

// Writers killed at random moments leave temporary copies of the store
// (stream key included) beside it; the next load removes them, and the
// store itself is always whole.
TEST_F(SettingsTest, KilledWritersLeaveNoTemporariesAfterTheNextLoad) {
  TempFolder fast("/dev/shm");
  std::string path = fast.File("killed.plist");
  SetApplicationPList(path.c_str());
  SetProfStr("StreamKey", "secret");
  SetApplicationPList(nullptr);
  std::string padding(2000, 'p');
  for (int kill_ = 0; kill_ < 300; ++kill_) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      SetApplicationPList(path.c_str());
      if (write(ready[1], "r", 1) != 1) _exit(2);
      for (int i = 0;; ++i) SetProfStr(("k" + std::to_string(i % 10)).c_str(), padding.c_str());
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    usleep(static_cast<useconds_t>(200 + (kill_ * 7919) % 3000));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
  }
  std::printf("temporaries left by 300 kills: %zu\n", TemporariesOf(path).size());
  SetApplicationPList(path.c_str());
  EXPECT_TRUE(TemporariesOf(path).empty());
  char buffer[512];
  EXPECT_STREQ(GetProfStr("StreamKey", buffer, ""), "secret");
  EXPECT_EQ(ReadPListWithPython(path).find("StreamKey="), 0u);
}

// A store that is a symbolic link stays one: writes go to its target.
TEST_F(SettingsTest, SymbolicLinkStoresAreWrittenThrough) {
  std::string real = folder_.File("real");
  ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
  std::string target = real + "/settings.plist";
  std::string link = folder_.File("link.plist");
  ASSERT_EQ(symlink("real/settings.plist", link.c_str()), 0);
  for (const char* value : {"1", "2"}) {
    SetApplicationPList(nullptr);
    SetApplicationPList(link.c_str());
    SetProfStr("a", value);
    struct stat info;
    ASSERT_EQ(lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a plain file";
    EXPECT_EQ(FileValues(target)["a"], value);
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(TemporariesOf(link).empty());
  EXPECT_TRUE(TemporariesOf(target).empty());
}

TEST_F(SettingsTest, ProfilePrefixIsPrependedToKeys) {
  SetApplicationPList(folder_.File("prefix.plist").c_str());
  SetApplicationProfile(0x1a2b);
  SetProfStr("Name", "x");
  SetApplicationProfile(0);
  char buffer[512];
  EXPECT_STREQ(GetProfStr("00001a2b_Name", buffer, ""), "x");
  EXPECT_STREQ(GetProfStr("Name", buffer, "none"), "none");
}

// A settings file written by hand or by another plist tool: numbers and
// truth values are read as their decimal text, a value no setting can hold
// is named in the log once (with its key) and its default serves.
TEST_F(SettingsTest, NumbersInTheFileAreReadAndOtherKindsNamedOnce) {
  const std::string path = folder_.File("typed.plist");
  WritePropertyListEntries(path, "<key>udp_port</key><integer>41770</integer>"
                                 "<key>PHPENCODER</key><integer>41802</integer>"
                                 "<key>Gain</key><real>-2.5</real>"
                                 "<key>LocalStreaming</key><false/><key>UseABN</key><true/>"
                                 "<key>DecoderIP</key><array><string>10.0.0.1</string></array>");
  LogCapture log;
  SetApplicationPList(path.c_str());
  char buffer[512];
  for (int pass = 0; pass < 2; ++pass) {
    EXPECT_EQ(GetProfInt("udp_port", 1770), 41770);
    EXPECT_EQ(GetProfInt("PHPENCODER", 1802), 41802);
    EXPECT_STREQ(GetProfStr("Gain", buffer, ""), "-2.5");
    EXPECT_EQ(GetProfInt("Gain", 0), -2);
    EXPECT_EQ(GetProfInt("LocalStreaming", 7), 0);
    EXPECT_EQ(GetProfInt("UseABN", 0), 1);
    EXPECT_STREQ(GetProfStr("DecoderIP", buffer, "127.0.0.1"), "127.0.0.1");
  }
  SetProfStr("Other", "x");
  const std::string text = log.Stop();
  EXPECT_EQ(CountOccurrences(text, "\"DecoderIP\""), 1u) << text;
  EXPECT_NE(text.find("holds an array; ignored"), std::string::npos) << text;
  // Writing keeps the file's numbers as they are.
  EXPECT_NE(ReadFileText(path).find("<integer>41770</integer>"), std::string::npos);
}

TEST(SettingsTildeTest, ExpandsOnlyALeadingTilde) {
  TempFolder home;
  const char* oldHome = getenv("HOME");
  std::string saved = oldHome ? oldHome : "";
  setenv("HOME", home.path().c_str(), 1);
  mkdir(home.File("Library").c_str(), 0700);

  char* expanded = CreatePathByExpandingTildePath("~/Library");
  ASSERT_NE(expanded, nullptr);
  EXPECT_EQ(std::string(expanded), home.File("Library"));
  free(expanded);
  EXPECT_EQ(CreatePathByExpandingTildePath("~/missing"), nullptr);
  // No pattern or shell expansion: these name files that do not exist.
  EXPECT_EQ(CreatePathByExpandingTildePath("~/Lib*"), nullptr);
  EXPECT_EQ(CreatePathByExpandingTildePath("~/$(touch pwned)"), nullptr);
  EXPECT_EQ(CreatePathByExpandingTildePath("~/`touch pwned`"), nullptr);
  EXPECT_FALSE(FileExists("pwned"));
  EXPECT_EQ(CreatePathByExpandingTildePath("~no_such_user_klv/x"), nullptr);
  char* root = CreatePathByExpandingTildePath("~root");
  if (root) {
    EXPECT_EQ(root[0], '/');
  }
  free(root);
  char* plain = CreatePathByExpandingTildePath(home.path().c_str());
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(std::string(plain), home.path());
  free(plain);

  if (oldHome) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

TEST(SettingsTildeDeathTest, NullPathStops) {
  EXPECT_DEATH(CreatePathByExpandingTildePath(nullptr), "path != NULL");
}

TEST(SettingsSecretTest, KeysNamingSecretsAreMasked) {
  EXPECT_TRUE(IsSecretSettingKey("StreamKey"));
  EXPECT_TRUE(IsSecretSettingKey("FTPPassword"));
  EXPECT_FALSE(IsSecretSettingKey("udp_port"));
  EXPECT_STREQ(LoggableSettingValue("StreamKey", "s3cret"), "*****");
  EXPECT_STREQ(LoggableSettingValue("udp_port", "5000"), "5000");
}

}  // namespace
