#include "control/preset_groups.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "base/text_utilities.h"

#include "control/preset_fixture.h"
#include "log_capture.h"
#include "oracle_tools.h"

namespace {

using PresetGroupTest = PresetTest;

std::string Hex(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char ch : text) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

// The file as plistlib reads it: key -> "int:N" or "str:hex".
std::map<std::string, std::string> ReadWithPlistlib(const std::string& path) {
  std::map<std::string, std::string> entries;
  const std::string out =
      CommandOutput("python3 " KLV_TEST_SOURCE_DIR "/read_group_plist.py '" + path + "' 2>&1; echo status=$?");
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t eq = line.find('=');
    if (eq != std::string::npos) entries[line.substr(0, eq)] = line.substr(eq + 1);
    start = end + 1;
  }
  return entries;
}

// A group file as another encoder sharing the folder writes it, with one
// preset; without "Group Name" when name is null.  Returns the file's text.
std::string WriteForeignGroup(const std::string& path, const char* name) {
  PropertyList dict = NewPropertyListDictionary();
  if (name) SetPropertyListString(dict.get(), "Group Name", name);
  SetPropertyListInteger(dict.get(), "_Preset_0_Present", kPresetENC);
  SetPropertyListString(dict.get(), "_Preset_0_Name", "theirs");
  std::string problem;
  EXPECT_TRUE(WritePropertyListFileAtomically(dict.get(), path.c_str(), &problem)) << problem;
  return ReadFileText(path);
}

// Adds group name and writes it, as a confirmed dialog does.
void AddAndConfirm(const char* name) {
  SaveTempGroupList();
  ASSERT_EQ(AddPresetGroup(name), kGroupDone);
  ApplyPresetGroupSettings();
}

// Saves the live settings as preset name into group g through the dialog.
int SaveIntoGroup(int g, const char* name, int mask) {
  PresetHooks().presetDialog.Set([=](char* text, size_t size, int* group, int* m) {
    snprintf(text, size, "%s", name);
    *group = g + 2;
    *m = mask;
    return 1;
  });
  return SavePresetInternal(-1, 1);
}

TEST_F(PresetGroupTest, GroupFilesAreStandardPropertyLists) {
  KLV_REQUIRE_TOOL("python3");
  AddAndConfirm("Studio");
  ASSERT_EQ(GetListSize(), 1);
  SetProfInt("TargetBitrate", 3000);
  SetProfStr("BufferSuze", "2.5");
  SetProfStr("Meta_Slug", "Evening <news> & \"weather\"");
  SetProfInt("CaptureVANC", 1);
  ASSERT_EQ(SaveIntoGroup(0, "Night", kPresetENC | kPresetINP | kPresetMETA), 1);

  const std::string path = GroupFile("Studio");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  auto entries = ReadWithPlistlib(path);
  EXPECT_EQ(entries["status"], "0");
  EXPECT_EQ(entries["Group Name"], "str:" + Hex("Studio"));
  EXPECT_EQ(entries["_Preset_0_Present"], "int:13");
  EXPECT_EQ(entries["_Preset_0_Name"], "str:" + Hex("Night"));
  EXPECT_EQ(entries["_Preset_0__TargetBitrate"], "int:3000");
  EXPECT_EQ(entries["_Preset_0__BufferSuze"], "str:" + Hex("2.5"));
  EXPECT_EQ(entries["_Preset_0__Meta_Slug"], "str:" + Hex("Evening <news> & \"weather\""));
  // Keys a group does not keep.
  EXPECT_EQ(entries.count("_Preset_0__CaptureVANC"), 0u);
  EXPECT_EQ(entries.count("_Preset_0__DV_DecoderQuality"), 0u);
  EXPECT_EQ(entries.count("_Preset_0__udp_port"), 0u);

  if (OracleToolAvailable("plistutil")) {
    const std::string out = CommandOutput("plistutil -i '" + path + "' -f xml -o - 2>&1; echo status=$?");
    EXPECT_NE(out.find("<key>_Preset_0__TargetBitrate</key>"), std::string::npos) << out;
    EXPECT_NE(out.find("<integer>3000</integer>"), std::string::npos) << out;
    EXPECT_NE(out.find("status=0"), std::string::npos) << out;
  }
}

TEST_F(PresetGroupTest, NamesAreUniqueWithoutRegardToCase) {
  AddAndConfirm("Field");
  SaveTempGroupList();
  EXPECT_EQ(AddPresetGroup("fIELD"), kGroupNameExists);
  ASSERT_EQ(AddPresetGroup("Studio"), kGroupDone);
  EXPECT_EQ(RenamePresetGroup(1, "FIELD"), kGroupNameExists);
  // A group may take its own name in another case.
  EXPECT_EQ(RenamePresetGroup(0, "FIELD"), kGroupDone);
}

TEST_F(PresetGroupTest, NamesThatWouldLeaveTheFolderAreRefused) {
  AddAndConfirm("Crew");
  const char* refused[] = {"a/b", "../x", "..", ".hidden", "a..b", "tab\there", "line\nbreak",
                           "x?y", "back\\slash", "dollar$", "quote'", "star*", ""};
  for (const char* name : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(AddPresetGroup(name), kGroupIllegalName);
    EXPECT_EQ(RenamePresetGroup(0, name), kGroupIllegalName);
    EXPECT_FALSE(IsLegalPresetGroupName(name));
  }
  EXPECT_EQ(GetListSize(), 1);
  EXPECT_EQ(GetGroupName(0), "Crew");
  EXPECT_TRUE(IsLegalPresetGroupName("Field Crew 2"));
  EXPECT_TRUE(IsLegalPresetGroupName("Caf\xc3\xa9"));
}

TEST_F(PresetGroupTest, RenameThenDeleteLeavesNeitherFile) {
  AddAndConfirm("Old");
  ASSERT_TRUE(FileExists(GroupFile("Old")));
  SaveTempGroupList();
  ASSERT_EQ(RenamePresetGroup(0, "New"), kGroupDone);
  DeletePresetGroup(0);
  ApplyPresetGroupSettings();
  EXPECT_FALSE(FileExists(GroupFile("Old")));
  EXPECT_FALSE(FileExists(GroupFile("New")));
  EXPECT_EQ(GetListSize(), 0);
}

TEST_F(PresetGroupTest, CancelLeavesTheListAndTheFiles) {
  AddAndConfirm("Keep");
  AddAndConfirm("Gone");
  const std::string keepText = ReadFileText(GroupFile("Keep"));
  const auto before = PresetGroupNames();
  SaveTempGroupList();
  ASSERT_EQ(AddPresetGroup("Added"), kGroupDone);
  ASSERT_EQ(RenamePresetGroup(FindPresetGroup("Keep"), "Renamed"), kGroupDone);
  DeletePresetGroup(FindPresetGroup("Gone"));
  RevertToTempGroupList();
  EXPECT_EQ(PresetGroupNames(), before);
  // Nothing queued survives the cancel.
  ApplyPresetGroupSettings();
  EXPECT_TRUE(FileExists(GroupFile("Keep")));
  EXPECT_TRUE(FileExists(GroupFile("Gone")));
  EXPECT_FALSE(FileExists(GroupFile("Added")));
  EXPECT_FALSE(FileExists(GroupFile("Renamed")));
  EXPECT_EQ(ReadFileText(GroupFile("Keep")), keepText);
}

TEST_F(PresetGroupTest, ACommandIdAppliesThePresetOfItsGroup) {
  AddAndConfirm("One");
  AddAndConfirm("Two");
  ASSERT_EQ(GetListSize(), 2);
  // Preset 1 of each group, with the group's own bitrate.
  // (A save reloads the list, so groups are found by name.)
  for (const char* name : {"One", "Two"}) {
    SetProfInt("TargetBitrate", name[0] == 'O' ? 1001 : 1002);
    ASSERT_EQ(SaveIntoGroup(FindPresetGroup(name), "first", kPresetENC), 1);
    ForgetLastGroupPreset();
    ASSERT_EQ(SaveIntoGroup(FindPresetGroup(name), "second", kPresetENC), 1);
    ForgetLastGroupPreset();
  }
  const std::string second = GetGroupName(1);
  const int expected = GetPresetInt(second.c_str(), "_Preset_1__TargetBitrate", -1);
  ASSERT_GE(expected, 1000);
  SetProfInt("TargetBitrate", 1);
  ASSERT_EQ(LoadPresetGroupID(7000 + 40 + 1), 1);
  EXPECT_EQ(Setting("TargetBitrate"), std::to_string(expected));
  EXPECT_EQ(Setting("PresetCurrentName"), second + "::second");
  EXPECT_EQ(Setting("PresetCurrentNum"), "-2");
  EXPECT_EQ(LastGroupPreset().group, 1);
  EXPECT_EQ(LastGroupPreset().preset, 1);
  CheckPresetChanged();
  EXPECT_EQ(Setting("PresetCurrentName"), second + "::second");
  // A free slot and a missing group apply nothing.
  EXPECT_EQ(LoadPresetGroupID(7000 + 40 + 7), 0);
  EXPECT_EQ(LoadPresetGroupID(7000 + 40 * 5), 0);
}

TEST_F(PresetGroupTest, AGroupPresetUsesTheGroupDefaults) {
  AddAndConfirm("Bare");
  // A preset with nothing but its mask.
  ASSERT_TRUE(StorePresetInt(0, "_Preset_0_Present", kPresetNET | kPresetINP));
  ASSERT_TRUE(SavePresetGroup(0));
  SetProfStr("DecoderIP2", "10.0.0.2");
  SetProfStr("MPUDP_MAX_BRT", "90");
  SetProfStr("intskip", "wlan0");
  SetProfInt("DV_DecoderQuality", 5);
  ASSERT_EQ(LoadPresetGroupID(7000), 1);
  EXPECT_EQ(Setting("DecoderIP"), "127.0.0.1");
  EXPECT_EQ(Setting("DecoderIP2"), "127.0.0.1");
  EXPECT_EQ(Setting("MonitorIP"), "127.0.0.1");
  EXPECT_EQ(Setting("MPUDP_MAX_BRT"), "90");
  EXPECT_EQ(Setting("intskip"), "wlan0");
  EXPECT_EQ(Setting("DV_DecoderQuality"), "768");
  EXPECT_EQ(Setting("EncoderSwapFields"), "1");
}

TEST_F(PresetGroupTest, ANetworkPresetCarriesItsAddressesAndChangesAreWrittenAtOnce) {
  AddAndConfirm("Links");
  SetProfStr("DecoderIP", "198.51.100.1");
  SetProfStr("DecoderIP2", "198.51.100.2");
  SetProfInt("udp_port", 6000);
  ASSERT_EQ(SaveIntoGroup(0, "uplink", kPresetNET), 1);
  ForgetLastGroupPreset();
  // One key stored by itself reaches the file at once.
  SetProfStr("MonitorIP", "198.51.100.9");
  ASSERT_TRUE(ChangePresetStr("Links", "_Preset_0_", "MonitorIP", "127.0.0.1"));
  EXPECT_NE(ReadFileText(GroupFile("Links")).find("198.51.100.9"), std::string::npos);
  EXPECT_FALSE(ChangePresetStr("NoSuchGroup", "_Preset_0", "MonitorIP", ""));

  SetProfStr("DecoderIP", "10.0.0.1");
  SetProfStr("DecoderIP2", "10.0.0.2");
  SetProfStr("MonitorIP", "10.0.0.3");
  SetProfInt("udp_port", 1);
  SetProfInt("TargetBitrate", 800);
  ASSERT_EQ(LoadPresetGroupID(7000), 1);
  EXPECT_EQ(Setting("DecoderIP"), "198.51.100.1");
  EXPECT_EQ(Setting("DecoderIP2"), "198.51.100.2");
  EXPECT_EQ(Setting("MonitorIP"), "198.51.100.9");
  EXPECT_EQ(Setting("udp_port"), "6000");
  EXPECT_EQ(Setting("TargetBitrate"), "800");
  // A save while this group preset is active replaces it in place.
  SetProfInt("udp_port", 7000);
  snprintf(PresetName, sizeof PresetName, "uplink");
  PresetPresent = kPresetNET;
  ASSERT_EQ(SavePresetInternal(-1, 0), 1);
  EXPECT_EQ(GetPresetInt("Links", "_Preset_0__udp_port", 0), 7000);
  EXPECT_EQ(GetPresetInt("Links", "_Preset_1_Present", 0), 0);
}

// A number changed by itself reaches the file at once, as text keys do.
TEST_F(PresetGroupTest, ANumberChangedByItselfIsWrittenAtOnce) {
  AddAndConfirm("Numbers");
  SetProfInt("udp_port", 6000);
  ASSERT_EQ(SaveIntoGroup(0, "uplink", kPresetNET), 1);
  SetProfInt("udp_port", 6123);
  ASSERT_TRUE(ChangePresetInt("Numbers", "_Preset_0_", "udp_port", 0));
  EXPECT_NE(ReadFileText(GroupFile("Numbers")).find("6123"), std::string::npos);
  EXPECT_EQ(GetPresetInt("Numbers", "_Preset_0__udp_port", 0), 6123);
  EXPECT_FALSE(ChangePresetInt("NoSuchGroup", "_Preset_0_", "udp_port", 0));
}

TEST_F(PresetGroupTest, AFullGroupTakesTheSaveInItsLastSlot) {
  AddAndConfirm("Full");
  for (int n = 0; n < kPresetSlots; n++) {
    StorePresetInt(0, PresetSlotPrefix(n) + "Present", kPresetENC);
    StorePresetStr(0, PresetSlotPrefix(n) + "Name", "p" + std::to_string(n));
  }
  ASSERT_TRUE(SavePresetGroup(0));
  SetProfInt("TargetBitrate", 2222);
  ASSERT_EQ(SaveIntoGroup(0, "late", kPresetENC), 1);
  EXPECT_EQ(GetPresetStr("Full", "_Preset_39_Name", ""), "late");
  EXPECT_EQ(GetPresetInt("Full", "_Preset_39__TargetBitrate", 0), 2222);
  EXPECT_EQ(GetPresetStr("Full", "_Preset_38_Name", ""), "p38");
}

TEST_F(PresetGroupTest, BundledGroupsAreNeverWritten) {
  TempFolder bundle("/dev/shm");
  PropertyList dict = NewPropertyListDictionary();
  SetPropertyListString(dict.get(), "Group Name", "Factory");
  SetPropertyListInteger(dict.get(), "_Preset_0_Present", kPresetENC);
  SetPropertyListString(dict.get(), "_Preset_0_Name", "Shipped");
  const std::string path = PresetGroupPath(bundle.path() + "/", "Factory");
  std::string problem;
  ASSERT_TRUE(WritePropertyListFileAtomically(dict.get(), path.c_str(), &problem)) << problem;
  const std::string text = ReadFileText(path);
  PresetHooks().resourceFolder.Set([&] { return bundle.path() + "/"; });
  ASSERT_EQ(LoadPresetGroups(nullptr), 1);
  EXPECT_TRUE(IsPresetGroupReadOnly(0));

  LogCapture log;
  EXPECT_EQ(SaveIntoGroup(0, "mine", kPresetENC), 0);
  EXPECT_NE(log.Stop().find("read-only"), std::string::npos);
  EXPECT_EQ(ReadFileText(path), text);
  EXPECT_EQ(RenamePresetGroup(0, "Other"), kGroupRefused);
  DeletePresetGroup(0);
  EXPECT_EQ(GetListSize(), 1);
  EXPECT_FALSE(ChangePresetInt("Factory", "_Preset_0", "TargetBitrate", 1500));
  ApplyPresetGroupSettings();
  EXPECT_EQ(ReadFileText(path), text);
  // Its preset still applies.
  EXPECT_EQ(LoadPresetGroupID(7000), 1);
}

TEST_F(PresetGroupTest, TheTwentyFirstFileIsNotLoaded) {
  for (int k = 0; k < 21; k++) {
    PropertyList dict = NewPropertyListDictionary();
    const std::string name = "g" + std::to_string(k);
    SetPropertyListString(dict.get(), "Group Name", name.c_str());
    std::string problem;
    ASSERT_TRUE(WritePropertyListFileAtomically(dict.get(), GroupFile(name).c_str(), &problem));
  }
  LogCapture log;
  EXPECT_EQ(LoadPresetGroups(nullptr), 20);
  EXPECT_NE(log.Stop().find("is not loaded"), std::string::npos);
  EXPECT_EQ(AddPresetGroup("more"), kGroupRefused);
}

TEST_F(PresetGroupTest, ADamagedFileIsKeptAsideAndNeverOverwritten) {
  const std::string path = GroupFile("Broken");
  {
    std::ofstream out(path);
    out << "<plist><dict><key>Group Name</key><string>Broken";
  }
  LogCapture log;
  EXPECT_EQ(LoadPresetGroups(nullptr), 0);
  EXPECT_NE(log.Stop().find(path), std::string::npos);
  EXPECT_FALSE(FileExists(path));
  EXPECT_EQ(ReadFileText(path + ".bad"), "<plist><dict><key>Group Name</key><string>Broken");
  // A new group of that name gets a fresh file; the damaged one stays.
  AddAndConfirm("Broken");
  EXPECT_TRUE(FileExists(path));
  EXPECT_EQ(ReadFileText(path + ".bad"), "<plist><dict><key>Group Name</key><string>Broken");
}

TEST_F(PresetGroupTest, TwoEncodersAddingGroupsAtOnceKeepBothFiles) {
  AddAndConfirm("Shared");
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t children[2];
  const char* names[2] = {"FromA", "FromB"};
  for (int c = 0; c < 2; c++) {
    children[c] = fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      close(go[1]);
      LoadPresetGroups(nullptr);
      SaveTempGroupList();
      if (AddPresetGroup(names[c]) != kGroupDone) _exit(3);
      char byte;
      if (read(go[0], &byte, 1) != 0) _exit(4);  // both start when the pipe closes
      ApplyPresetGroupSettings();
      _exit(0);
    }
  }
  close(go[0]);
  close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(LoadPresetGroups(nullptr), 3);
  EXPECT_GE(FindPresetGroup("FromA"), 0);
  EXPECT_GE(FindPresetGroup("FromB"), 0);
  EXPECT_GE(FindPresetGroup("Shared"), 0);
}

// A group file the list does not hold is another encoder's: a new or
// renamed group never takes its name, and its file stays as it is.
TEST_F(PresetGroupTest, AFileTheListDoesNotHoldKeepsItsName) {
  AddAndConfirm("Mine");
  struct Case {
    const char* what;
    const char* groupName;  // written into the file (null: none)
    bool rename;            // else add
  };
  const Case cases[] = {
      {"added by another encoder after the list was read", "Theirs", false},
      {"renamed onto another encoder's group", "Theirs", true},
      {"a file without a group name, added", nullptr, false},
      {"a file without a group name, renamed onto", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = GroupFile("Theirs");
    const std::string text = WriteForeignGroup(path, c.groupName);
    SaveTempGroupList();
    const int mine = FindPresetGroup("Mine");
    ASSERT_GE(mine, 0);
    EXPECT_EQ(c.rename ? RenamePresetGroup(mine, "Theirs") : AddPresetGroup("Theirs"), kGroupNameExists);
    ApplyPresetGroupSettings();
    EXPECT_EQ(ReadFileText(path), text);
    EXPECT_TRUE(FileExists(GroupFile("Mine")));
    unlink(path.c_str());
    LoadPresetGroups(nullptr);
  }
}

// The file of a group deleted or renamed away in the same dialog is this
// list's own: its name may be taken at once.
TEST_F(PresetGroupTest, ANameFreedInTheSameDialogMayBeTaken) {
  AddAndConfirm("First");
  AddAndConfirm("Second");
  SaveTempGroupList();
  DeletePresetGroup(FindPresetGroup("First"));
  EXPECT_EQ(RenamePresetGroup(FindPresetGroup("Second"), "First"), kGroupDone);
  ApplyPresetGroupSettings();
  EXPECT_EQ(PresetGroupNames(), std::vector<std::string>{"First"});
  EXPECT_FALSE(FileExists(GroupFile("Second")));

  SaveTempGroupList();
  ASSERT_EQ(RenamePresetGroup(FindPresetGroup("First"), "Moved"), kGroupDone);
  EXPECT_EQ(AddPresetGroup("First"), kGroupDone);
  ApplyPresetGroupSettings();
  EXPECT_EQ(GetListSize(), 2);
  EXPECT_GE(FindPresetGroup("Moved"), 0);
  EXPECT_GE(FindPresetGroup("First"), 0);
}

// A file that appears under the new name between the dialog and the apply
// is not replaced by the rename; the group keeps its old name.
TEST_F(PresetGroupTest, ARenameNeverReplacesAFileThatAppearedMeanwhile) {
  AddAndConfirm("Mine");
  SaveTempGroupList();
  ASSERT_EQ(RenamePresetGroup(0, "Theirs"), kGroupDone);
  const std::string path = GroupFile("Theirs");
  const std::string text = WriteForeignGroup(path, "Theirs");
  LogCapture log;
  ApplyPresetGroupSettings();
  EXPECT_NE(log.Stop().find("not renamed"), std::string::npos);
  EXPECT_EQ(ReadFileText(path), text);
  EXPECT_TRUE(FileExists(GroupFile("Mine")));
  EXPECT_GE(FindPresetGroup("Mine"), 0);
}

// A stored text is read back cut to 99 bytes, never inside a UTF-8
// character, so the settings store takes it and a name compares as stored.
TEST_F(PresetGroupTest, LongTextsAreCutAtACharacterBoundary) {
  AddAndConfirm("Texts");
  const std::string two = "\xc3\xa9";       // 2 bytes
  const std::string three = "\xe2\x82\xac";  // 3 bytes
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"ASCII, 99 bytes", std::string(99, 'a')},
      {"ASCII, 100 bytes", std::string(100, 'a')},
      {"ASCII, 120 bytes", std::string(120, 'a')},
      {"a 2-byte character on bytes 99 and 100", std::string(98, 'a') + two + "tail"},
      {"a 3-byte character on bytes 98 to 100", std::string(97, 'a') + three + "tail"},
      {"a 3-byte character on bytes 99 to 101", std::string(98, 'a') + three + "tail"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(StorePresetStr(0, "_Preset_0__Meta_Slug", c.text));
    const std::string read = GetPresetStr("Texts", "_Preset_0__Meta_Slug", "");
    EXPECT_TRUE(is_utf8(read.c_str()));
    EXPECT_LE(read.size(), 99u);
    EXPECT_EQ(c.text.compare(0, read.size(), read), 0);
    // Nothing more is cut than the character that does not fit.
    EXPECT_GE(read.size(), std::min<size_t>(c.text.size(), 97));
  }
}

// The web panel saves into the group of the loaded preset on its own
// thread while the main thread reads the list (menus, dialog).
TEST_F(PresetGroupTest, ASaveIntoAGroupWhileTheListIsReadOnAnotherThread) {
  const int all = kPresetENC | kPresetNET | kPresetINP | kPresetMETA;
  AddAndConfirm("Shared");
  ASSERT_EQ(SaveIntoGroup(0, "live", all), 1);
  ASSERT_EQ(LoadPresetGroupID(7000), 1);
  snprintf(PresetName, sizeof PresetName, "live");
  PresetPresent = all;
  std::atomic<bool> saving{true};
  std::thread panel([&] {
    for (int k = 0; k < 40; k++) SavePresetInternal(0, 0);
    saving = false;
  });
  // The reads go on for as long as the saves do (at least a few hundred).
  int reads = 0;
  int seen = 0;
  while (saving || reads < 300) {
    for (const std::string& name : PresetGroupNames()) seen += name == "Shared";
    seen += GetPresetStr("Shared", "_Preset_0__Meta_DecViaGateway", "") == "";
    seen += GetListSize();
    // A load from the menu meanwhile marks the same group preset again.
    if (reads % 10 == 0) seen += LoadPresetGroupID(7000);
    reads++;
  }
  panel.join();
  EXPECT_GT(seen, 0);
  EXPECT_EQ(PresetGroupNames(), std::vector<std::string>{"Shared"});
  EXPECT_EQ(GetPresetStr("Shared", "_Preset_0_Name", ""), "live");
  EXPECT_EQ(GetPresetInt("Shared", "_Preset_1_Present", 0), 0);
}

}  // namespace
