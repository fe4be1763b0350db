/*
 * Runs the metadata dialog and its list editor against scripted user actions and checks what ends
 * up in the settings. A test registers the steps under a dialog's name, then calls the dialog
 * function, which plays them while it is modal, so scripts must be in place before the call. Look
 * steps read or change the live controls through shared references such as conPopupRef,
 * netPopupRef and theList. Results are read after the dialog returns, from the settings, the
 * stored lists and MetaResult.
 */
#include "app/windows/metadata_dialogs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/shell_fixture.h"
#include "base/dialog_controls.h"
#include "control/encoder_restart.h"
#include "control/stream_metadata.h"
#include "log_capture.h"

namespace {

using Step = ResponderStep;

class MetadataDialogTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // Known starting switches make a single click predictable: item 700 turns TransmitMetadata
    // from 1 to 0, and item 710 turns TransmitMetadataGPS from 0 to 1.
    Meta_Master_Flag = 0;
    TransmitMetadata = 1;
    TransmitMetadataGPS = 0;
  }
  // The count is stored apart from the entries and decides how many of them StoredList reads. An
  // entry at or beyond the count may exist in the store without belonging to the list.
  static void StoreList(const char* list, const std::vector<std::string>& entries) {
    for (size_t i = 0; i < entries.size(); i++) SetMetaEntry(list, static_cast<int>(i), entries[i].c_str());
    SetMetaNumEntries(list, static_cast<int>(entries.size()));
  }
  static std::vector<std::string> StoredList(const char* list) {
    std::vector<std::string> entries;
    for (int i = 0; i < GetMetaNumEntries(list); i++) entries.push_back(GetMetaEntry(list, i));
    return entries;
  }
};

TEST_F(MetadataDialogTest, TheStoredConnectionIsPreselectedAndTheBlankItemStoresEmpty) {
  StoreList("Connection", {"Fiber", "Satellite", "Cellular"});
  SetProfStr("Meta_Connectivity", "Satellite");
  int value = 0;
  std::vector<std::string> items;
  bool comboVisible = true;
  ScriptedResponder::Script("MetaDialog", {Step::Look([&](WindowRef window) {
                                             // A failed ASSERT leaves only this lambda. The dialog
                                             // goes on to its next step, and value stays 0, which
                                             // fails the check below.
                                             ASSERT_NE(conPopupRef, nullptr);
                                             value = conPopupRef->value;
                                             for (const HostMenuItem& item : conPopupRef->popup.items)
                                               items.push_back(item.text);
                                             comboVisible = GetRefByID(window, 703)->visible;
                                             conPopupRef->value = 1;  // the blank item
                                           }),
                                           Step::Hit(1)});
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  // Item 1 is the blank row, so list entry i is item i + 2: "Satellite" is entry 1 and therefore
  // item 3.
  EXPECT_EQ(value, 3);
  EXPECT_EQ(items, (std::vector<std::string>{"   ", "Fiber", "Satellite", "Cellular"}));
  EXPECT_FALSE(comboVisible);
  EXPECT_EQ(Setting("Meta_Connectivity"), "");
  EXPECT_EQ(MetaResult, 1);
}

TEST_F(MetadataDialogTest, ConfirmingStoresTrimmedTextsAndSwitches) {
  // Spaces and tabs around a text are dropped before storing, while the space inside "Harbour
  // fire" stays. Network 3 is left untouched and is stored as empty.
  ScriptedResponder::Script("MetaDialog", {Step::Text(701, "  Harbour fire \t"), Step::Text(707, " BBC "),
                                           Step::Text(708, "CNN"), Step::Text(712, "rights"),
                                           Step::Text(720, " 10.1.1.1 "), Step::Hit(710), Step::Hit(700),
                                           Step::Hit(1)});
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  EXPECT_EQ(Setting("Meta_Slug"), "Harbour fire");
  EXPECT_EQ(Setting("Meta_Network1"), "BBC");
  EXPECT_EQ(Setting("Meta_Network2"), "CNN");
  EXPECT_EQ(Setting("Meta_Network3"), "");
  EXPECT_EQ(Setting("Meta_DRM"), "rights");
  EXPECT_EQ(Setting("Meta_DecViaGateway"), "10.1.1.1");
  EXPECT_EQ(TransmitMetadataGPS, 1);
  EXPECT_EQ(TransmitMetadata, 0);
  EXPECT_EQ(Setting("TransmitMetadata"), "0");
  EXPECT_EQ(Setting("TransmitMetadataGPS"), "1");
}

TEST_F(MetadataDialogTest, CancelStoresNothingButListEditsStay) {
  SetProfStr("Meta_Slug", "before");
  // The list editor opens from inside the metadata dialog, through item 704, so its script has to
  // be registered before the outer dialog runs.
  ScriptedResponder::Script("EditMetaList", {Step::Text(12, "Fiber"), Step::Hit(10), Step::Hit(1)});
  bool popupAfterEdit = false;
  ScriptedResponder::Script("MetaDialog",
                            {Step::Text(701, "changed"), Step::Hit(704),
                             Step::Look([&](WindowRef) { popupAfterEdit = conPopupRef != nullptr; }), Step::Hit(2)});
  // The return value is 1 for a cancelled dialog too; MetaResult is what tells confirm (1) from
  // cancel (0).
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  EXPECT_EQ(MetaResult, 0);
  EXPECT_TRUE(popupAfterEdit);
  EXPECT_EQ(Setting("Meta_Slug"), "before");
  // "<missing>" stands for a key that was not stored at all, unlike the empty string that the
  // blank item stores.
  EXPECT_EQ(Setting("Meta_Connectivity"), "<missing>");
  EXPECT_EQ(StoredList("Connection"), std::vector<std::string>{"Fiber"});
}

TEST_F(MetadataDialogTest, ARefusedConfirmationKeepsTheDialogOpen) {
  // Makes the slug a required field, so a text of blanks alone, empty once trimmed, is refused.
  SetProfInt("Meta_Slug_Flag", 1);
  std::string message;
  ScriptedResponder::Script("ErrorDialog3", {Step::Look([&](WindowRef window) {
                                               char text[192];
                                               message = GetWndString(window, 4, text, sizeof text);
                                             }),
                                             Step::Hit(1)});
  bool stillOpen = false;
  ScriptedResponder::Script("MetaDialog",
                            {Step::Text(701, "   "), Step::Hit(700), Step::Hit(1),
                             Step::Look([&](WindowRef window) { stillOpen = window->modalRunning; }),
                             Step::Text(701, "Story"), Step::Hit(1)});
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(message,
            "In order to start video encoding following field(s) required:\nSlug \n"
            "Transmitting metadata can not be disabled with current settings");
  EXPECT_EQ(Setting("Meta_Slug"), "Story");
}

// A text longer than the field's 191 bytes is stored as its longest prefix
// of whole characters, not refused by the store while the dialog closes.
TEST_F(MetadataDialogTest, LongTextsAreStoredCutBetweenCharacters) {
  struct Case {
    int32_t item;
    const char* key;
    const char* character;  // repeated from byte 190 on
  } cases[] = {
      {701, "Meta_Slug", "\xC3\xA9"},
      {702, "Meta_Location", "\xE2\x82\xAC"},
      {705, "Meta_Reporter", "\xF0\x9F\x98\x80"},
      {712, "Meta_DRM", "\xE2\x82\xAC"},
  };
  std::vector<Step> steps;
  for (const Case& c : cases) {
    SetProfStr(c.key, "before");
    // Two spaces and 188 letters make 190 bytes, leaving one byte of the 191. No character in the
    // table fits in it, so the cut falls at 190. Trimming then leaves the 188 letters. The leading
    // spaces count towards the limit: trimming first would have left 3 bytes, enough for
    // "\xC3\xA9".
    std::string text = "  " + std::string(188, 'w');
    while (text.size() < 250) text += c.character;
    steps.push_back(Step::Text(c.item, text));
  }
  steps.push_back(Step::Hit(1));
  ScriptedResponder::Script("MetaDialog", steps);
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  EXPECT_EQ(MetaResult, 1);
  for (const Case& c : cases) EXPECT_EQ(Setting(c.key), std::string(188, 'w')) << c.key;
}

TEST_F(MetadataDialogTest, NetworkPopupsChooseFromTheNetworkList) {
  StoreList("Network", {"BBC", "CNN"});
  SetProfStr("Meta_Network2", "CNN");
  std::vector<int> values;
  ScriptedResponder::Script("MetaDialog", {Step::Look([&](WindowRef) {
                                             for (ControlRef popup : netPopupRef) values.push_back(popup->value);
                                             netPopupRef[0]->value = 2;
                                           }),
                                           Step::Hit(1)});
  ASSERT_EQ(MacEditMetadataDlg(), 1);
  // With the blank row as item 1, BBC is item 2 and CNN is item 3. Only the second network has a
  // stored value, so the other two pop-ups rest on 1.
  EXPECT_EQ(values, (std::vector<int>{1, 3, 1}));
  EXPECT_EQ(Setting("Meta_Network1"), "BBC");
  EXPECT_EQ(Setting("Meta_Network2"), "CNN");
  EXPECT_EQ(Setting("Meta_Network3"), "");
}

TEST_F(MetadataDialogTest, DeletingSelectedEntriesRenumbersFromZero) {
  StoreList("Network", {"e", "d", "c", "b", "a"});
  std::vector<std::string> shown;
  ScriptedResponder::Script("EditMetaList", {Step::Look([&](WindowRef) {
                                               shown = HostListRows(theList, 0);
                                               // Rows count from 0 in the sorted order shown, which
                                               // differs from the stored order: row 1, "b", is
                                               // stored entry 3.
                                               theList->selectedRows = {1, 3};  // "b" and "d"
                                             }),
                                             Step::Hit(11), Step::Hit(1)});
  ASSERT_EQ(MacEditMetaListDlg("Network"), 1);
  EXPECT_EQ(shown, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  // The survivors keep their stored order and close the gaps: "c" moves from entry 2 to 1 and "a"
  // from 4 to 2.
  EXPECT_EQ(StoredList("Network"), (std::vector<std::string>{"e", "c", "a"}));
}

TEST_F(MetadataDialogTest, AFullListTakesNoMoreEntries) {
  std::vector<std::string> full;
  // The entries take indexes 0 to 99, so a wrongly accepted extra one would appear as
  // Meta_Network_100. The input field is emptied even though nothing is added.
  for (int i = 0; i < 100; i++) full.push_back("n" + std::to_string(i));
  StoreList("Network", full);
  std::string fieldAfter = "?";
  ScriptedResponder::Script("EditMetaList", {Step::Text(12, "extra"), Step::Hit(10), Step::Look([&](WindowRef w) {
                                               char text[192];
                                               fieldAfter = GetWndString(w, 12, text, sizeof text);
                                             }),
                                             Step::Hit(1)});
  ASSERT_EQ(MacEditMetaListDlg("Network"), 1);
  EXPECT_EQ(fieldAfter, "");
  EXPECT_EQ(GetMetaNumEntries("Network"), 100);
  EXPECT_EQ(Setting("Meta_Network_100"), "<missing>");
}

TEST_F(MetadataDialogTest, AnEntryTheStoreRefusesIsNeitherCountedNorCalledAFullList) {
  StoreList("Network", {"BBC"});
  // The count stays 1, so this text sits exactly where the next entry would go. A refused write
  // leaves it there, and finding some text at that index must not pass for a successful add.
  SetMetaEntry("Network", 1, "left from a deletion");
  LogCapture log;
  // The last check looks for the absence of a text, which an unstarted capture would satisfy
  // without proving anything.
  ASSERT_TRUE(log.started());
  ScriptedResponder::Script("EditMetaList", {Step::Text(12, "bell \x07"), Step::Hit(10), Step::Hit(1)});
  ASSERT_EQ(MacEditMetaListDlg("Network"), 1);
  const std::string logged = log.Stop();
  EXPECT_EQ(StoredList("Network"), std::vector<std::string>{"BBC"});
  EXPECT_EQ(logged.find("not added"), std::string::npos) << logged;
}

TEST_F(MetadataDialogTest, TheEncoderCountsAsStoppedWhileTheMenuDialogIsOpen) {
  EncoderStopped = 0;
  // Neither 0 nor 1, so a look step that did not run cannot pass for a result.
  int during = -1;
  ScriptedResponder::Script("MetaDialog",
                            {Step::Look([&](WindowRef) { during = EncoderStopped.load(); }), Step::Hit(2)});
  ASSERT_EQ(EditMetadataDlg(), 1);
  EXPECT_EQ(during, 1);
  EXPECT_EQ(EncoderStopped.load(), 0);
  // The second run starts from 1 to show that the earlier value is put back, not simply cleared to
  // 0.
  EncoderStopped = 1;
  ScriptedResponder::Script("MetaDialog", {Step::Hit(2)});
  ASSERT_EQ(EditMetadataDlg(), 1);
  EXPECT_EQ(EncoderStopped.load(), 1);
  EncoderStopped = 0;
}

}  // namespace
