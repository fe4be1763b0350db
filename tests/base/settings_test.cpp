#include "base/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "base/temp_folder.h"
#include "host/preferences.h"
#include "host/property_list.h"
#include "oracle_tools.h"

namespace {

// Every test of this binary keeps its preferences domain in a private
// folder, never in the real home.
class PrivatePreferencesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = new TempFolder();
    setenv("XDG_CONFIG_HOME", folder_->path().c_str(), 1);
    ResetPreferencesDomain();
  }
  void TearDown() override {
    ResetPreferencesDomain();
    delete folder_;
  }

 private:
  TempFolder* folder_ = nullptr;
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

TEST_F(SettingsTest, ProfilePrefixIsPrependedToKeys) {
  SetApplicationPList(folder_.File("prefix.plist").c_str());
  SetApplicationProfile(0x1a2b);
  SetProfStr("Name", "x");
  SetApplicationProfile(0);
  char buffer[512];
  EXPECT_STREQ(GetProfStr("00001a2b_Name", buffer, ""), "x");
  EXPECT_STREQ(GetProfStr("Name", buffer, "none"), "none");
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
