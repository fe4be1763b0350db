/*
 * Runs the preset group editor from scripted steps and compares three things afterwards: the group
 * list in memory, the group files on disk and the error texts shown on the way. Groups that must
 * exist beforehand are made with Create, and expected refusals need RecordErrors before the editor
 * is opened. In this dialog button 2 confirms and button 1 discards, the reverse of the input and
 * preset dialogs. The editor returns 1 however it ends, so the tests judge by list and files.
 */
#include "app/windows/preset_group_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/shell_fixture.h"
#include "base/dialog_controls.h"
#include "control/preset_groups.h"
#include "host/preferences.h"
#include "app/private_preferences.h"

namespace {

using Step = ResponderStep;

// The group files go to a private preferences folder.
class PresetGroupDialogTest : public ShellTest {
 protected:
  // The private folder must be entered before the groups are loaded, or the list would come from
  // the regular preferences. TearDown likewise leaves the folder first and then reloads, which
  // drops the groups of the test from memory.
  void SetUp() override {
    ShellTest::SetUp();
    prefs_.Enter();
    LoadPresetGroups(nullptr);
  }
  void TearDown() override {
    prefs_.Leave();
    LoadPresetGroups(nullptr);
    ShellTest::TearDown();
  }
  // Asks for the folder on each call, so the path is the private one only between SetUp and
  // TearDown.
  std::string File(const char* name) const { return PresetGroupPath(PresetGroupFolder(), name); }
  // Records the texts of the simple error dialogs.
  void RecordErrors(int count) {
    for (int i = 0; i < count; i++)
      ScriptedResponder::Script("SimpleErrorDialog", {Step::Look([this](WindowRef window) {
                                                        char text[192];
                                                        errors_.push_back(GetWndString(window, 4, text, sizeof text));
                                                      }),
                                                      Step::Hit(1)});
  }
  // Follows the editor's own sequence of saving the list, changing it and applying it, so that the
  // group also has its file when the dialog opens.
  void Create(const char* name) {
    SaveTempGroupList();
    ASSERT_EQ(AddPresetGroup(name), kGroupDone);
    ApplyPresetGroupSettings();
  }

  PrivatePreferences prefs_;
  std::vector<std::string> errors_;
};

TEST_F(PresetGroupDialogTest, AddingShowsTheRefusalsAndConfirmingWrites) {
  Create("Studio");
  RecordErrors(2);
  std::vector<std::string> rows;
  // "studio" is refused beside "Studio", so names are compared without regard to case. Neither
  // refusal closes the editor, and "Field" can still be added as the second row.
  ScriptedResponder::Script("EditPresetGroup",
                            {Step::Text(12, "studio"), Step::Hit(10), Step::Text(12, "a/b"), Step::Hit(10),
                             Step::Text(12, "Field"), Step::Hit(10),
                             Step::Look([&](WindowRef window) { rows = HostListRows(GetRefByID(window, 532), 0); }),
                             Step::Hit(2)});
  ASSERT_EQ(MacEditPresetGroupDlg(), 1);
  EXPECT_EQ(errors_, (std::vector<std::string>{
                         "The group name already exists. Please enter a different name.",
                         "There are illegal characters in your name. Please enter a different name."}));
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_TRUE(FileExists(File("Field")));
  EXPECT_FALSE(FileExists(File("studio")));
  EXPECT_EQ(GetListSize(), 2);
}

TEST_F(PresetGroupDialogTest, RenamingARowThenDeletingItLeavesNoFile) {
  Create("Old");
  RecordErrors(1);
  ScriptedResponder::Script("EditPresetGroup", {Step::Look([](WindowRef window) {
                                                  // Calls the list's rename callback directly for row
                                                  // 0. The bad name is reported and undone, the good
                                                  // one is accepted, and the row is then selected
                                                  // because button 11 deletes the selected rows.
                                                  MyPresetListDataCallback(0, "Bad:name");
                                                  MyPresetListDataCallback(0, "New");
                                                  GetRefByID(window, 532)->selectedRows = {0};
                                                }),
                                                Step::Hit(11), Step::Hit(2)});
  ASSERT_EQ(MacEditPresetGroupDlg(), 1);
  EXPECT_EQ(errors_, std::vector<std::string>{
                         "There were illegal characters in your name. Reverting back to original name."});
  EXPECT_FALSE(FileExists(File("Old")));
  EXPECT_FALSE(FileExists(File("New")));
  EXPECT_EQ(GetListSize(), 0);
}

TEST_F(PresetGroupDialogTest, DiscardingLeavesListAndFiles) {
  Create("Keep");
  Create("Other");
  // Takes a copy, since the names are compared again after the editor has changed the list.
  const std::vector<std::string> before = PresetGroupNames();
  // Adds, renames and deletes in one session, so that discarding has to undo each kind of change.
  ScriptedResponder::Script("EditPresetGroup", {Step::Text(12, "Added"), Step::Hit(10), Step::Look([](WindowRef w) {
                                                  MyPresetListDataCallback(0, "Renamed");
                                                  GetRefByID(w, 532)->selectedRows = {1};
                                                }),
                                                Step::Hit(11), Step::Hit(1)});
  ASSERT_EQ(MacEditPresetGroupDlg(), 1);
  EXPECT_EQ(PresetGroupNames(), before);
  EXPECT_TRUE(FileExists(File("Keep")));
  EXPECT_TRUE(FileExists(File("Other")));
  EXPECT_FALSE(FileExists(File("Added")));
  EXPECT_FALSE(FileExists(File("Renamed")));
}

// The added name stays in memory without a file: closing skips both the writing of button 2 and
// the restoring of button 1.
TEST_F(PresetGroupDialogTest, TheCloseBoxNeitherWritesNorRestores) {
  ScriptedResponder::Script("EditPresetGroup", {Step::Text(12, "Pending"), Step::Hit(10), Step::Close()});
  ASSERT_EQ(MacEditPresetGroupDlg(), 1);
  EXPECT_EQ(PresetGroupNames(), std::vector<std::string>{"Pending"});
  EXPECT_FALSE(FileExists(File("Pending")));
}

}  // namespace
