/*
 * Property lists are tested here from the dictionary up: building, XML and binary parsing, atomic
 * file writing, the settings store over one file, and the preferences domain. Changes to a
 * dictionary or store stay in memory until a write or Flush, so tests often load the file again
 * with a fresh store to see what reached the disk. A file that cannot be used is renamed beside
 * itself with .bad, and the caller goes on with an empty dictionary. Files live in a temporary
 * folder made for the test. The preferences test also changes an environment variable and has to
 * restore it.
 */
#include "host/property_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/temp_folder.h"
#include "host/preferences.h"
#include "oracle_tools.h"

namespace {

TEST(PropertyListTest, XmlRoundTripOfTextDictionary) {
  PropertyList dict = NewPropertyListDictionary();
  SetPropertyListString(dict.get(), "plain", "value");
  // Holds the characters XML has to escape, both kinds of quotes, and a two-byte UTF-8 letter.
  SetPropertyListString(dict.get(), "markup", "a <b> & \"c\" 'd' \xc3\xbc");
  SetPropertyListString(dict.get(), "empty", "");
  std::string xml;
  ASSERT_TRUE(PropertyListToXml(dict.get(), &xml));
  EXPECT_NE(xml.find("<!DOCTYPE plist"), std::string::npos);

  PropertyList back = ParsePropertyList(xml.data(), xml.size());
  ASSERT_TRUE(IsPropertyListDictionary(back.get()));
  std::string value;
  ASSERT_TRUE(GetPropertyListString(back.get(), "markup", &value));
  EXPECT_EQ(value, "a <b> & \"c\" 'd' \xc3\xbc");
  // An empty text is present and reads as empty, whereas the missing key below makes the call
  // return false.
  ASSERT_TRUE(GetPropertyListString(back.get(), "empty", &value));
  EXPECT_EQ(value, "");
  EXPECT_FALSE(GetPropertyListString(back.get(), "missing", &value));
  EXPECT_EQ(PropertyListKeys(back.get()).size(), 3u);
  RemovePropertyListKey(back.get(), "plain");
  EXPECT_EQ(PropertyListKeys(back.get()).size(), 2u);
  // Copied after the removal, so the copy has two keys as well.
  PropertyList copy = CopyPropertyList(back.get());
  EXPECT_EQ(PropertyListKeys(copy.get()).size(), 2u);
}

TEST(PropertyListTest, NonStringValuesReadAsAbsent) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>"
      "<key>n</key><integer>5</integer><key>s</key><string>x</string></dict></plist>";
  PropertyList list = ParsePropertyList(xml.data(), xml.size());
  std::string value;
  // The key is there but holds an integer, and the text getter does not convert it. The settings
  // store does, as a later test shows.
  EXPECT_FALSE(GetPropertyListString(list.get(), "n", &value));
  EXPECT_TRUE(GetPropertyListString(list.get(), "s", &value));
  EXPECT_EQ(ParsePropertyList("garbage", 7), nullptr);
  EXPECT_EQ(ParsePropertyList("", 0), nullptr);
}

TEST(PropertyListTest, IntegersRoundTripWithTheirSign) {
  PropertyList dict = NewPropertyListDictionary();
  SetPropertyListInteger(dict.get(), "big", 2147483647);
  // A writer that took the value as unsigned would print 18446744073709551614, which is why the
  // XML text is checked too.
  SetPropertyListInteger(dict.get(), "negative", -2);
  SetPropertyListString(dict.get(), "text", "7");
  std::string xml;
  ASSERT_TRUE(PropertyListToXml(dict.get(), &xml));
  EXPECT_NE(xml.find("<integer>-2</integer>"), std::string::npos) << xml;
  PropertyList back = ParsePropertyList(xml.data(), xml.size());
  long long value = 0;
  ASSERT_TRUE(GetPropertyListInteger(back.get(), "big", &value));
  EXPECT_EQ(value, 2147483647);
  ASSERT_TRUE(GetPropertyListInteger(back.get(), "negative", &value));
  EXPECT_EQ(value, -2);
  // A text is no integer, and a missing key is absent.
  EXPECT_FALSE(GetPropertyListInteger(back.get(), "text", &value));
  EXPECT_FALSE(GetPropertyListInteger(back.get(), "none", &value));
}

TEST(PropertyListTest, AtomicWriteGivesPrivateCompleteFile) {
  TempFolder folder;
  std::string path = folder.File("w.plist");
  { std::ofstream(path) << "old"; }
  // The old file is readable by everyone. The 0600 expected below shows that the new file does not
  // take over the old mode.
  chmod(path.c_str(), 0644);
  PropertyList dict = NewPropertyListDictionary();
  SetPropertyListString(dict.get(), "StreamKey", "secret");
  std::string problem;
  ASSERT_TRUE(WritePropertyListFileAtomically(dict.get(), path.c_str(), &problem)) << problem;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  PropertyListFileStatus status;
  PropertyList back = LoadPropertyListDictionary(path.c_str(), &status, &problem);
  EXPECT_EQ(status, PropertyListFileStatus::kLoaded);
  std::string value;
  EXPECT_TRUE(GetPropertyListString(back.get(), "StreamKey", &value));
  // No temporary file is left behind.
  EXPECT_EQ(CommandOutput("ls -A '" + folder.path() + "'"), "w.plist\n");

  // The folder none does not exist, so the write has to fail and give a reason.
  EXPECT_FALSE(WritePropertyListFileAtomically(dict.get(), folder.File("none/x.plist").c_str(), &problem));
  EXPECT_FALSE(problem.empty());

  // The outside parser comes last, so the checks above do not depend on the tool being installed.
  KLV_REQUIRE_TOOL("xmllint");
  EXPECT_EQ(std::system(("xmllint --noout '" + path + "'").c_str()), 0);
}

TEST(PropertyListTest, DamagedOrForeignFilesAreKeptAside) {
  TempFolder folder;
  struct Case {
    const char* name;
    std::string content;
  };
  // Three ways to be unusable: XML cut off inside a tag, a sound list whose root is an array and
  // not a dictionary, and a binary header with next to nothing behind it.
  const Case cases[] = {
      {"truncated", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><str"},
      {"array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>a</string></array></plist>"},
      {"binary junk", std::string("bplist00\x01\x02", 10)},
  };
  // Each damaged file is kept beside the earlier ones: .bad, .bad.1, .bad.2.
  int kept = 0;
  for (const Case& c : cases) {
    // The same name serves every round, since the file of the round before has been moved away.
    // That is what makes the numbered names pile up.
    std::string path = folder.File("f.plist");
    std::string keptAs = path + ".bad" + (kept ? "." + std::to_string(kept) : std::string());
    kept++;
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content; }
    PropertyListFileStatus status;
    std::string problem;
    PropertyList dict = LoadPropertyListDictionary(path.c_str(), &status, &problem);
    EXPECT_EQ(status, PropertyListFileStatus::kUnreadable) << c.name;
    // Even when the file is refused, the caller gets a usable empty dictionary and not null.
    EXPECT_TRUE(IsPropertyListDictionary(dict.get())) << c.name;
    EXPECT_TRUE(PropertyListKeys(dict.get()).empty()) << c.name;
    EXPECT_FALSE(FileExists(path)) << c.name;
    EXPECT_EQ(ReadFileText(keptAs), c.content) << c.name;
    EXPECT_NE(problem.find(keptAs), std::string::npos) << c.name;
  }
  PropertyListFileStatus status;
  std::string problem;
  LoadPropertyListDictionary(folder.File("missing.plist").c_str(), &status, &problem);
  // A missing file has its own status, so a first start can be told from a damaged file.
  EXPECT_EQ(status, PropertyListFileStatus::kMissing);

  // A folder given as the settings file is reported but never moved away.
  std::string sub = folder.File("settings.plist");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  PropertyList dict = LoadPropertyListDictionary(sub.c_str(), &status, &problem);
  EXPECT_EQ(status, PropertyListFileStatus::kUnreadable);
  EXPECT_TRUE(IsPropertyListDictionary(dict.get()));
  struct stat info;
  EXPECT_EQ(stat(sub.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_FALSE(FileExists(sub + ".bad"));
  // A folder in the file's place makes the write fail too, and it is not replaced.
  EXPECT_FALSE(WritePropertyListFileAtomically(dict.get(), sub.c_str(), &problem));
}

// A settings dictionary holding Kept = yes and, under Deep, containers
// nested depth levels in all (the dictionary itself is the first).
std::string NestedXml(int depth) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\"><dict><key>Kept</key><string>yes</string><key>Deep</key>";
  for (int i = 1; i < depth; i++) xml += "<array>";
  for (int i = 1; i < depth; i++) xml += "</array>";
  return xml + "</dict></plist>\n";
}

// The same as a binary property list: objects are the dictionary, "Kept",
// "yes", "Deep", then each array holding the next one.
std::string NestedBinary(int depth) {
  // Appends value as size bytes, highest byte first, the order the binary format uses: 1 in four
  // bytes becomes 00 00 00 01.
  auto put = [](std::string* out, uint64_t value, int size) {
    for (int i = size - 1; i >= 0; i--) out->push_back(static_cast<char>(value >> (8 * i)));
  };
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  // Notes where the object starts before adding its bytes. An object's number is its index in
  // offsets, so the order of these calls fixes the references.
  auto object = [&](const std::string& bytes) {
    offsets.push_back(out.size());
    out += bytes;
  };
  // 0xd2 marks a dictionary of two entries. The key references come first, 1 and 3, then the
  // values, 2 and 4: Kept with yes, and Deep with the first array.
  std::string dict = "\xd2";
  for (uint64_t ref : {1, 3, 2, 4}) put(&dict, ref, 4);
  object(dict);
  // The first byte holds type and length: 0x54 is an ASCII string of four characters, 0x53 one of
  // three.
  object("\x54Kept");
  object("\x53yes");
  // Split in two because D and e are hex digits and would otherwise be read as part of the \x54
  // escape.
  object("\x54" "Deep");
  for (int i = 1; i < depth; i++) {
    // 0xa1 is an array with one element, 0xa0 an empty one. The innermost array is the empty one
    // and so ends the chain.
    std::string array(1, i + 1 < depth ? '\xa1' : '\xa0');
    // offsets.size() is the number this array is about to get, so adding 1 names the next. The
    // first array is object 4 and refers to object 5.
    if (i + 1 < depth) put(&array, offsets.size() + 1, 4);
    object(array);
  }
  uint64_t table = out.size();
  // Offsets and references take four bytes each, because a depth of 1000000 makes 1000003 objects,
  // more than two bytes can number.
  for (uint64_t offset : offsets) put(&out, offset, 4);
  // The file ends with a trailer of 32 bytes: six zero bytes, the two sizes, then object count,
  // root object 0 and start of the offset table in eight bytes each.
  out += std::string(6, '\0');
  out += "\x04\x04";
  put(&out, offsets.size(), 8);
  put(&out, 0, 8);
  put(&out, table, 8);
  return out;
}

struct NestingCase {
  const char* name;
  std::string (*make)(int depth);
  int depth;
  bool accepted;
};

// Opens content as the settings store and as a preset-group file, then
// writes a key: a file nested too deeply is kept aside like one that does
// not parse, and the store starts empty and stays writable.
void LoadNestedThenWrite(const NestingCase& c) {
  // Meant to run in a child process: failed checks are recorded there, and the caller turns them
  // into the exit code.
  TempFolder folder;
  const std::string content = c.make(c.depth);
  std::string path = folder.File("s.plist");
  { std::ofstream(path, std::ios::binary) << content; }
  PropertyListStore store;
  std::string problem;
  PropertyListFileStatus status = store.Load(path, &problem);
  std::string value;
  if (c.accepted) {
    EXPECT_EQ(status, PropertyListFileStatus::kLoaded) << problem;
    EXPECT_TRUE(store.Get("Kept", &value));
  } else {
    EXPECT_EQ(status, PropertyListFileStatus::kUnreadable);
    // Beyond 4 MiB a file is refused for its size before its nesting is
    // looked at.
    const std::string reason = content.size() > kMaxPropertyListFileBytes ? "more than the 4 MiB" : "nested too deeply";
    // Each XML level costs 15 bytes, so depth 30000 is about 450 KB and is refused for its
    // nesting. Depth 1000000 is about 15 MB in XML and 9 MB in binary, and is refused for its
    // size.
    EXPECT_NE(problem.find(reason), std::string::npos) << problem;
    EXPECT_NE(problem.find("kept as " + path + ".bad"), std::string::npos) << problem;
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of text.
    EXPECT_TRUE(ReadFileText(path + ".bad") == content);
    EXPECT_FALSE(store.Get("Kept", &value));
  }
  store.Set("Later", "1");
  ASSERT_TRUE(store.Flush(&problem)) << problem;
  PropertyListStore again;
  EXPECT_EQ(again.Load(path, &problem), PropertyListFileStatus::kLoaded) << problem;
  EXPECT_TRUE(again.Get("Later", &value));
  // Writing Later must not lose what was loaded: Kept is still there if the file was accepted and
  // absent if the store started empty.
  EXPECT_EQ(again.Get("Kept", &value), c.accepted);

  // The same content again through the plain loader, without a store, which has to come to the
  // same decision.
  std::string group = folder.File("g.plist");
  { std::ofstream(group, std::ios::binary) << content; }
  PropertyList dict = LoadPropertyListDictionary(group.c_str(), &status, &problem);
  EXPECT_EQ(status, c.accepted ? PropertyListFileStatus::kLoaded : PropertyListFileStatus::kUnreadable);
  EXPECT_EQ(FileExists(group + ".bad"), !c.accepted);
  EXPECT_EQ(GetPropertyListString(dict.get(), "Kept", &value), c.accepted);
}

TEST(PropertyListTest, FilesNestedTooDeeplyAreKeptAside) {
  // A crash of the code under test must show as a failure.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // 64 levels are accepted and 65 refused, in both formats. The much larger depths are there to
  // exhaust the stack of a parser that recurses without a limit.
  const NestingCase cases[] = {
      {"xml 64", NestedXml, 64, true},
      {"xml 65", NestedXml, 65, false},
      {"xml 30000", NestedXml, 30000, false},
      {"xml 1000000", NestedXml, 1000000, false},
      {"binary 64", NestedBinary, 64, true},
      {"binary 65", NestedBinary, 65, false},
      {"binary 1000000", NestedBinary, 1000000, false},
  };
  for (const NestingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A failed check in the child does not reach this process by itself, so the child exits with 1
    // if it had one. A crash is no exit with code 0 either, so both fail here, and the next case
    // still runs.
    EXPECT_EXIT(
        {
          LoadNestedThenWrite(c);
          _exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

// Markup that is no nesting to libplist is none to the check either, and
// closing tags hidden where libplist does not see them hide no nesting.
TEST(PropertyListTest, NestingIsCountedAsLibplistReadsIt) {
  std::string markup;
  for (int i = 0; i < 100; i++) markup += "&lt;array&gt;<![CDATA[<array><dict>]]><!-- <array> -->";
  // The markup stands in a key as well as in a value. The two empty arrays, written in both forms,
  // have to close again and leave no level open.
  const std::string inText = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Text</key><string>" + markup +
                             "</string><key>" + markup + "</key><array/><key>Empty</key><array></array></dict></plist>";
  PropertyList list = ParsePropertyList(inText.data(), inText.size());
  ASSERT_TRUE(IsPropertyListDictionary(list.get()));
  std::string value;
  EXPECT_TRUE(GetPropertyListString(list.get(), "Text", &value));
  // Each round leaves 20 characters: 7 from the escaped tag and 13 from the CDATA section, while
  // the comment vanishes. That makes 2000 in all.
  EXPECT_EQ(value.size(), 100u * strlen("<array><array><dict>"));

  std::string hidden = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>";
  // Each array carries a false closing tag in an attribute and another in a comment. A count that
  // believed them would stay low, but the real nesting is 70 arrays inside a dictionary, above the
  // limit of 64.
  for (int i = 0; i < 70; i++) hidden += "<array x=\"</array>\"><!-- </array> -->";
  for (int i = 0; i < 70; i++) hidden += "</array>";
  hidden += "</dict></plist>";
  EXPECT_EQ(ParsePropertyList(hidden.data(), hidden.size()), nullptr);
}

// A settings file edited by hand or written by another plist tool holds
// numbers and truth values as such: they read as their decimal text.  A
// value no setting can hold is named once per load and reads as absent.
// Writing another key leaves those values as they stand in the file.
TEST(PropertyListStoreTest, NumbersAndTruthValuesReadAsTheirText) {
  TempFolder folder;
  const std::string path = folder.File("s.plist");
  // udp_port also occurs inside the nested dictionary with another value. The read below has to
  // give the outer 41770.
  WritePropertyListEntries(path, "<key>udp_port</key><integer>41770</integer>"
                                 "<key>negative</key><integer>-5</integer>"
                                 "<key>ratio</key><real>2.5</real>"
                                 "<key>on</key><true/><key>off</key><false/>"
                                 "<key>text</key><string>7 days</string>"
                                 "<key>list</key><array><string>a</string></array>"
                                 "<key>nested</key><dict><key>udp_port</key><string>9</string></dict>"
                                 "<key>blob</key><data>AAEC</data>"
                                 "<key>when</key><date>2020-08-06T14:05:09Z</date>");
  PropertyListStore store;
  std::string problem;
  ASSERT_EQ(store.Load(path, &problem), PropertyListFileStatus::kLoaded) << problem;
  struct Read {
    const char* key;
    const char* text;  // null: absent
  };
  // Truth values read as 1 and 0, and a real number keeps its fraction.
  const Read reads[] = {{"udp_port", "41770"}, {"negative", "-5"}, {"ratio", "2.5"}, {"on", "1"},
                        {"off", "0"},          {"text", "7 days"}, {"list", nullptr}, {"nested", nullptr},
                        {"blob", nullptr},     {"when", nullptr}};
  for (const Read& r : reads) {
    std::string value;
    EXPECT_EQ(store.Get(r.key, &value), r.text != nullptr) << r.key;
    if (r.text) {
      EXPECT_EQ(value, r.text) << r.key;
    }
  }
  std::vector<std::string> notes = store.TakeIgnoredValueNotes();
  ASSERT_EQ(notes.size(), 4u);
  const char* const ignored[][2] = {
      {"list", "an array"}, {"nested", "a dictionary"}, {"blob", "data"}, {"when", "a date"}};
  for (const auto& [key, kind] : ignored) {
    // Looks through all the notes for key and kind together, so the order of the notes does not
    // matter.
    bool named = false;
    for (const std::string& note : notes)
      named |= note.find(std::string("\"") + key + "\"") != std::string::npos && note.find(kind) != std::string::npos;
    EXPECT_TRUE(named) << key;
  }
  EXPECT_TRUE(store.TakeIgnoredValueNotes().empty()) << "named once per load";

  store.Set("later", "1");
  ASSERT_TRUE(store.Flush(&problem)) << problem;
  const std::string written = ReadFileText(path);
  // The numbers are still typed elements after a write that set another key. They were not turned
  // into strings, although Get hands them out as text.
  EXPECT_NE(written.find("<integer>41770</integer>"), std::string::npos) << written;
  EXPECT_NE(written.find("<real>2.5</real>"), std::string::npos) << written;
  PropertyListStore again;
  ASSERT_EQ(again.Load(path, &problem), PropertyListFileStatus::kLoaded) << problem;
  std::string value;
  ASSERT_TRUE(again.Get("negative", &value));
  EXPECT_EQ(value, "-5");
  ASSERT_TRUE(again.Get("later", &value));
  EXPECT_EQ(value, "1");
}

// A store beyond 4 MiB is not parsed (that alone took a minute at 20 MB):
// it is kept aside byte for byte and the store starts empty and writable.
TEST(PropertyListStoreTest, StoresBeyondTheLimitAreKeptAsideUnread) {
  TempFolder folder;
  const std::string path = folder.File("big.plist");
  std::string content = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
  // Adds entries until the text has passed the limit, so the size follows the constant if that
  // changes.
  for (int i = 0; content.size() <= kMaxPropertyListFileBytes; ++i)
    content += "\t<key>k" + std::to_string(i) + "</key>\n\t<string>a value of some length</string>\n";
  content += "</dict>\n</plist>\n";
  { std::ofstream(path, std::ios::binary) << content; }
  PropertyListStore store;
  std::string problem;
  EXPECT_EQ(store.Load(path, &problem), PropertyListFileStatus::kUnreadable);
  EXPECT_NE(problem.find("more than the 4 MiB"), std::string::npos) << problem;
  EXPECT_NE(problem.find("kept as " + path + ".bad"), std::string::npos) << problem;
  EXPECT_TRUE(ReadFileText(path + ".bad") == content);
  std::string value;
  // k0 was the first entry of the refused file. Its absence shows that the store did not take over
  // part of it.
  EXPECT_FALSE(store.Get("k0", &value));
  store.Set("fresh", "1");
  ASSERT_TRUE(store.Flush(&problem)) << problem;
  PropertyListStore again;
  ASSERT_EQ(again.Load(path, &problem), PropertyListFileStatus::kLoaded) << problem;
  EXPECT_TRUE(again.Get("fresh", &value));
  EXPECT_FALSE(again.Get("k0", &value));
  // A store of exactly the limit is still read.
  const std::string edge = folder.File("edge.plist");
  std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n<key>k</key><string>";
  // The filling is the limit less head and tail, so the three parts add up to
  // kMaxPropertyListFileBytes.
  std::string tail = "</string>\n</dict>\n</plist>\n";
  { std::ofstream(edge, std::ios::binary) << head << std::string(kMaxPropertyListFileBytes - head.size() - tail.size(), 'x') << tail; }
  EXPECT_EQ(again.Load(edge, &problem), PropertyListFileStatus::kLoaded) << problem;
}

// The store's entries as a reader sees them: each key with its value's
// text, or "<kind>" for the values no setting holds.
std::map<std::string, std::string> Entries(const std::string& path) {
  std::map<std::string, std::string> out;
  const std::string bytes = ReadFileText(path);
  PropertyList list = ParsePropertyList(bytes.data(), bytes.size());
  if (!IsPropertyListDictionary(list.get())) {
    // Puts the whole text under a key no test sets, so a failed comparison shows what the file
    // held.
    out["<not a dictionary>"] = bytes;
    return out;
  }
  for (const std::string& key : PropertyListKeys(list.get())) {
    std::string value;
    long long number = 0;
    // Text is tried first, then integer. Neither getter accepts the other's type, so "5000" and
    // the integer 5000 stay apart in the result.
    if (GetPropertyListString(list.get(), key.c_str(), &value)) out[key] = value;
    else if (GetPropertyListInteger(list.get(), key.c_str(), &number)) out[key] = "<integer " + std::to_string(number) + ">";
    else out[key] = "<other>";
  }
  return out;
}

// Writes after the first one change the file's text in place of rendering
// every key again: whatever the change, the file reads back as the store
// holds it, keys of nested dictionaries stay where they are, and other
// readers take it too.
TEST(PropertyListStoreTest, EveryWriteReadsBackAsTheStoreHoldsIt) {
  TempFolder folder;
  const std::string path = folder.File("s.plist");
  // groups holds a dictionary with its own TargetBitrate. Changing the outer key by searching the
  // text for its name alone would hit this inner one.
  WritePropertyListEntries(path, "<key>first</key><string>1</string>"
                                 "<key>port</key><integer>5000</integer>"
                                 "<key>groups</key><array><dict><key>TargetBitrate</key><string>inner</string></dict></array>"
                                 "<key>last</key><string>z</string>");
  PropertyListStore store;
  std::string problem;
  ASSERT_EQ(store.Load(path, &problem), PropertyListFileStatus::kLoaded) << problem;
  // Follows the store step by step. port starts as an integer and becomes plain text once the test
  // sets it.
  std::map<std::string, std::string> expected = {
      {"first", "1"}, {"port", "<integer 5000>"}, {"groups", "<other>"}, {"last", "z"}};
  struct Step {
    const char* key;
    const char* value;  // null removes
  };
  // The order matters: keys are added, replaced, removed and added again, so later steps work on
  // text that earlier ones have changed.
  const Step steps[] = {
      {"TargetBitrate", "1500"},            // new, beside a nested key of the same name
      {"TargetBitrate", "2500"},            // replaced
      {"first", "changed"},                 // the first entry
      {"last", nullptr},                    // the last entry removed
      {"markup", "a <b> & \"c\" 'd' \xc3\xbc"},
      {"empty", ""},
      {"lines", "one\ntwo\tthree"},
      {"return", "a\rb"},                   // left to the full writer
      {"quote\"key", "q"},                  // left to the full writer
      {"port", "6000"},                     // an integer replaced by text
      {"empty", "now set"},
      {"first", nullptr},
      {"last", "back"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.key);
    store.Set(step.key, step.value);
    if (step.value) expected[step.key] = step.value;
    else expected.erase(step.key);
    // Flushing after each step makes every change a write of its own, and a damaged file is traced
    // to the step that caused it.
    ASSERT_TRUE(store.Flush(&problem)) << problem;
    std::map<std::string, std::string> read = Entries(path);
    // From the step that sets this key on, its value as parsed here is left out of the comparison.
    // The store's own reading at the end checks it.
    if (expected.count("return")) read["return"] = expected["return"];  // checked below
    EXPECT_EQ(read, expected);
  }
  // The nested dictionary is as it was.
  const std::string bytes = ReadFileText(path);
  PropertyList list = ParsePropertyList(bytes.data(), bytes.size());
  std::string text;
  ASSERT_TRUE(PropertyListToXml(list.get(), &text));
  // Looks at the list rendered anew, not at the file's own text, so the three tabs of indentation
  // hold whatever the in-place edits did to the layout.
  EXPECT_NE(text.find("<key>TargetBitrate</key>\n\t\t\t<string>inner</string>"), std::string::npos) << text;
  PropertyListStore again;
  ASSERT_EQ(again.Load(path, &problem), PropertyListFileStatus::kLoaded) << problem;
  std::string value;
  ASSERT_TRUE(again.Get("return", &value));
  EXPECT_EQ(value, "a\rb");
  if (OracleToolAvailable("python3")) {
    // A second, independent parser has to accept the file. Sorting puts the capital T first, and
    // first is missing because a late step removed it.
    const std::string keys = CommandOutput(
        "python3 -c 'import plistlib,sys; d=plistlib.load(open(sys.argv[1],\"rb\")); print(\",\".join(sorted(d)))' '" +
        path + "'");
    EXPECT_EQ(keys, "TargetBitrate,empty,groups,last,lines,markup,port,quote\"key,return\n");
  }
}

TEST(PreferencesTest, DomainLivesInTheConfigurationFolder) {
  TempFolder folder;
  const char* old = getenv("XDG_CONFIG_HOME");
  // Copies the text, because the pointer from getenv may no longer be valid once setenv has
  // changed the variable.
  std::string saved = old ? old : "";
  std::string config = folder.File("config");  // created on the first sync
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The domain is held in memory, so it is dropped after the folder changes to make the next
  // access use the new one.
  ResetPreferencesDomain();

  EXPECT_EQ(PreferencesFilePath(), config + "/" + kApplicationPreferencesDomain + ".plist");
  std::string value;
  EXPECT_FALSE(CFPreferencesCopyAppValue("a", &value));
  CFPreferencesSetAppValue("a", "1");
  EXPECT_TRUE(CFPreferencesCopyAppValue("a", &value));
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(FileExists(PreferencesFilePath())) << "written only by Synchronize";
  std::string problem;
  ASSERT_TRUE(CFPreferencesAppSynchronize(&problem)) << problem;
  // Drops the values in memory, so the read below can succeed only if the file was written.
  ResetPreferencesDomain();
  EXPECT_TRUE(CFPreferencesCopyAppValue("a", &value));
  // Null removes the key, and the removal shows at once, before any synchronize.
  CFPreferencesSetAppValue("a", nullptr);
  EXPECT_FALSE(CFPreferencesCopyAppValue("a", &value));

  // The folder goes away with this test, so the domain read from it is dropped before the variable
  // is restored.
  ResetPreferencesDomain();
  // A variable that was unset is unset again and not set to an empty text, which would be a
  // different state.
  if (old) setenv("XDG_CONFIG_HOME", saved.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
