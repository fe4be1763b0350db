/*
 * Drives the control helpers and the menu tables through small host objects held in memory. The
 * dialog tests reach controls by window and id, write through one helper, then read back through
 * its partner or straight from the control's fields. The menu tests share process-wide tables and
 * counters, so what one call stores decides what the next finds or numbers. Missing ids, null
 * pointers, small buffers and a full table are checked beside the normal cases.
 */
#include "base/dialog_controls.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "base/menu_emulation.h"
#include "base/text_utilities.h"
#include "log_capture.h"

namespace {

class DialogControls : public ::testing::Test {
 protected:
  // Both controls come from window_, so a test can compare a returned pointer with these two to
  // prove which control was found.
  void SetUp() override {
    edit_ = window_.AddControl(0, 5);
    command_ = window_.AddControl(kHostCommandSignature, 6);
  }
  HostWindow window_;
  HostControl* edit_ = nullptr;
  HostControl* command_ = nullptr;
};

// The tables are process-wide: each test starts from empty ones.
class MenuEmulation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::fill(std::begin(iMenuH), std::end(iMenuH), nullptr);
    std::fill(std::begin(SubMenuesPtr), std::end(SubMenuesPtr), nullptr);
    // The submenu test relies on this start: its first submenu is numbered 129, one past 128.
    menuNum = 1;
    sub_menuNum = 128;
  }
};

// The first byte is the length, so the text is taken by count and a missing terminator would not
// matter here.
std::string PascalText(const unsigned char* buffer) {
  return std::string(reinterpret_cast<const char*>(buffer + 1), buffer[0]);
}

}  // namespace

TEST_F(DialogControls, FindsControlsWithEitherSignature) {
  EXPECT_EQ(GetRefByID(&window_, 5), edit_);
  EXPECT_EQ(GetRefByID(&window_, 6), command_);
  EXPECT_EQ(GetRefByID(&window_, 7), nullptr);
  DisableItem(&window_, 6);
  EXPECT_FALSE(command_->enabled);
  EnableItem(&window_, 6);
  EXPECT_TRUE(command_->enabled);
}

TEST_F(DialogControls, TextsAndValues) {
  EXPECT_EQ(SetWndString(&window_, 5, "caf\xC3\xA9"), edit_);
  EXPECT_EQ(edit_->editText, "caf\xC3\xA9");
  EXPECT_EQ(SetWndString(&window_, 5, "bad \xC3"), edit_);
  EXPECT_EQ(edit_->editText, "caf\xC3\xA9");  // not UTF-8: unchanged
  EXPECT_EQ(SetWndString(&window_, 99, "x"), nullptr);

  // The explicit length 5 keeps the two zero bytes in the string. The getter has to leave them
  // out, or the C string would end after "a".
  edit_->editText = std::string("a\0b\0c", 5);
  char buffer[256];
  EXPECT_STREQ(GetWndString(&window_, 5, buffer, sizeof buffer), "abc");
  edit_->editText = std::string(300, 'x');
  EXPECT_EQ(std::strlen(GetWndString(&window_, 5, buffer, sizeof buffer)), 191u);
  char small[8];
  std::memset(small, '#', sizeof small);
  // A size of 4 leaves room for three characters and the terminator.
  EXPECT_STREQ(GetWndString(&window_, 5, small, 4), "xxx");
  EXPECT_EQ(small[4], '#');  // nothing past the given size
  EXPECT_STREQ(GetWndString(&window_, 99, buffer, sizeof buffer), "");

  EXPECT_EQ(SetWndText(&window_, 6, "Title"), command_);
  EXPECT_STREQ(GetWndText(&window_, 6, buffer, sizeof buffer), "Title");
  EXPECT_STREQ(GetWndText(&window_, 6, small, 3), "Ti");

  // The value is kept in 16 signed bits: 70000 - 65536 = 4464, while 40000 lies above 32767 and
  // comes back as -25536.
  EXPECT_EQ(SetWndInt(&window_, 5, 70000), edit_);
  EXPECT_EQ(GetWndInt(&window_, 5), 4464);
  SetWndInt(&window_, 5, 40000);
  EXPECT_EQ(GetWndInt(&window_, 5), 40000 - 65536);
  EXPECT_EQ(SetWndInt(&window_, 99, 1), nullptr);
  // A missing control reads as 0, so the result alone cannot tell it from a stored 0.
  EXPECT_EQ(GetWndInt(&window_, 99), 0);
}

// A field's text is handed back cut to the 191 bytes its buffer holds (or
// fewer for a smaller buffer), never inside a UTF-8 character: the settings
// store refuses a text that is not UTF-8.
TEST_F(DialogControls, LongFieldTextsAreCutBetweenCharacters) {
  struct Case {
    size_t lead;  // ASCII bytes before the character repeated to the end
    const char* character;
    size_t size;  // the caller's buffer
    // Bytes expected back. With room for 191, 189 + 2 fits exactly and keeps 191, but 190 + 2 does
    // not and keeps 190. A 6-byte buffer has room for 5: 1 + 3 = 4 fits, a second three-byte
    // character would need 7.
    size_t kept;
  } cases[] = {
      {0, "x", 256, 191},
      {190, "\xC3\xA9", 256, 190},
      {189, "\xC3\xA9", 256, 191},
      {189, "\xE2\x82\xAC", 256, 189},
      {190, "\xE2\x82\xAC", 256, 190},
      {188, "\xE2\x82\xAC", 256, 191},
      {188, "\xF0\x9F\x98\x80", 256, 188},
      {189, "\xF0\x9F\x98\x80", 256, 189},
      {190, "\xF0\x9F\x98\x80", 256, 190},
      {187, "\xF0\x9F\x98\x80", 256, 191},
      {1, "\xE2\x82\xAC", 6, 4},
      {2, "\xC3\xA9", 4, 2},
      {0, "\xF0\x9F\x98\x80", 4, 0},
  };
  for (const Case& c : cases) {
    std::string text(c.lead, 'a');
    while (text.size() < 300) text += c.character;
    edit_->editText = text;
    // The string is exactly as long as the size passed on, and writable through its first
    // character.
    std::string buffer(c.size, '#');
    const std::string got = GetWndString(&window_, 5, &buffer[0], buffer.size());
    const std::string label = std::to_string(c.lead) + " + " + c.character + ", buffer " + std::to_string(c.size);
    EXPECT_EQ(got.size(), c.kept) << label;
    // The result must be an unchanged start of the text; a right length alone would not show a
    // replaced byte.
    EXPECT_EQ(got, text.substr(0, got.size())) << label;
    EXPECT_TRUE(is_utf8(got.c_str())) << label;
  }
}

TEST(MenuItemText, PascalFormAndBounds) {
  unsigned char buffer[300];
  // Round brackets become square ones and the slash a backslash, one byte for one, so the length
  // stays 10. The text fills bytes 1 to 10 and a terminator follows at 11.
  EXPECT_EQ(MyCStringToPascal("Load (1/2)", buffer, sizeof buffer), 10u);
  EXPECT_EQ(buffer[0], 10);
  EXPECT_EQ(PascalText(buffer), "Load [1\\2]");
  EXPECT_EQ(buffer[11], 0);
  const std::string longText(300, 'a');
  EXPECT_EQ(MyCStringToPascal(longText.c_str(), buffer, sizeof buffer), 254u);
  EXPECT_EQ(buffer[0], 254);
  std::memset(buffer, '#', sizeof buffer);
  // Of 10 bytes, one goes to the length and one to the terminator, which leaves 8 for text.
  EXPECT_EQ(MyCStringToPascal(longText.c_str(), buffer, 10), 8u);
  EXPECT_EQ(buffer[9], 0);
  EXPECT_EQ(buffer[10], '#');
  EXPECT_EQ(MyCStringToPascal(nullptr, buffer, sizeof buffer), 0u);
  char line[] = "first\r\nsecond";
  EXPECT_STREQ(FixStrSingle(line), "first");
  EXPECT_EQ(FixStrSingle(nullptr), nullptr);
}

TEST_F(MenuEmulation, ItemTableLookupsAndFullTable) {
  HostMenu* menu = HostNewMenu(1, "File");
  HostMenu* other = HostNewMenu(2, "Edit");
  // A new entry answers -1, an updated one its slot. The update below reports the last slot, so
  // filling starts at the end and runs down; the Edit entry, added second, therefore comes first
  // in table order.
  EXPECT_EQ(AddMenuIndex(menu, 100, 3), -1);
  EXPECT_EQ(AddMenuIndex(other, 100, 4), -1);
  EXPECT_EQ(AddMenuIndex(menu, 100, 5), kMenuTableSize - 1);  // existing entry updated
  EXPECT_EQ(FindIndexByID(menu, 100), 5);
  EXPECT_EQ(FindIndexByID(other, 100), 4);
  EXPECT_EQ(FindIndexByID(nullptr, 100), 4);  // first entry in table order
  EXPECT_EQ(FindIDByIndex(menu, 5), 100);
  EXPECT_EQ(FindIndexByID(menu, 101), 0);

  // Two slots are taken already, so this fills the rest exactly, down to slot 0. Ids from 1000
  // avoid the existing 100, which would be updated instead of added.
  for (int id = 0; id < kMenuTableSize - 2; ++id) ASSERT_EQ(AddMenuIndex(menu, 1000 + id, id + 10), -1);
  const HostMenu* first = iMenuH[0];
  const int32_t firstId = iMenuID[0];
  LogCapture log;
  EXPECT_EQ(AddMenuIndex(menu, 99999, 1), kMenuTableFull);
  EXPECT_EQ(iMenuH[0], first);  // entry 0 is not overwritten
  EXPECT_EQ(iMenuID[0], firstId);
  EXPECT_NE(log.Stop().find("item table full"), std::string::npos);
  HostDisposeMenu(menu);
  HostDisposeMenu(other);
}

TEST_F(MenuEmulation, SubmenusAppendAndCleanUp) {
  EXPECT_EQ(CorrectID(70000), 23368);
  EXPECT_EQ(CorrectID(1234), 1234);

  int16_t number = 0;
  HostMenu* submenu = buggyMyCreateSubMenu_ID(nullptr, &number);
  EXPECT_EQ(number, 129);
  EXPECT_EQ(submenu->id, 129);
  // A submenu is passed about as its pointer in the id argument; CorrectID turns that into its
  // number plus a base.
  EXPECT_EQ(CorrectID(reinterpret_cast<intptr_t>(submenu)), 129 + kSubmenuIdBase);

  HostMenu* menu = HostNewMenu(1, "Main");
  menuNum = 0;
  buggyMyAppendMenu(menu, 0, 10, "Open (fast)\nignored");
  buggyMyAppendMenu(menu, kMenuFlagSeparator, 11, "x");
  // The id argument carries the submenu's pointer here. The stored item then holds command 0x1B,
  // and its mark holds the submenu number 129 instead of a check mark.
  buggyMyAppendMenu(menu, kMenuFlagSubmenu, reinterpret_cast<intptr_t>(submenu), "More");
  ASSERT_EQ(HostCountMenuItems(menu), 3);
  EXPECT_EQ(HostGetMenuItem(menu, 1)->text, "Open [fast]");
  EXPECT_EQ(HostGetMenuItem(menu, 2)->text, "------------------");
  EXPECT_EQ(HostGetMenuItem(menu, 3)->command, 0x1B);
  EXPECT_EQ(HostGetMenuItem(menu, 3)->mark, 129);
  EXPECT_EQ(HostFindInsertedMenu(129), submenu);

  buggyMyEnableMenuItem(menu, 10, kMenuFlagDisable);
  EXPECT_FALSE(HostGetMenuItem(menu, 1)->enabled);
  buggyMyEnableMenuItem(menu, reinterpret_cast<intptr_t>(submenu), kMenuFlagDisable);
  EXPECT_FALSE(HostGetMenuItem(menu, 3)->enabled);
  // Flags of 0 mean checked; only the uncheck flag clears the mark.
  buggyMyCheckMenuItem(menu, 10, 0);
  EXPECT_TRUE(HostGetMenuItem(menu, 1)->checked);
  buggyMyCheckMenuItem(menu, 10, kMenuFlagUncheck);
  EXPECT_FALSE(HostGetMenuItem(menu, 1)->checked);

  struct Case {
    // The expected numbers fit base * 10 - 1152, held within 0 to 255: 116 gives 8 and 140 gives
    // 248, while 100 falls below 0 and 1000 goes over the top.
    int32_t base;
    int32_t next;
  } cases[] = {{0, 0}, {100, 0}, {116, 8}, {140, 248}, {1000, 255}, {-5, 0}};
  for (const Case& c : cases) {
    buggyCleanUpMenu(menu, c.base);
    EXPECT_EQ(sub_menuNum, c.next) << c.base;
  }
  EXPECT_EQ(HostCountMenuItems(menu), 0);
  EXPECT_EQ(menuNum, 0);
  // Disposed after the clean-up, when no item of the main menu refers to it any more.
  HostDisposeMenu(submenu);
  HostDisposeMenu(menu);
}
