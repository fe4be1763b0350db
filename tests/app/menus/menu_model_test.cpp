/*
 * Exercises the menu model against host menus: items are appended under numeric ids, then found,
 * checked and enabled by id while the host side is read back by position. The records live in
 * id2menu, which all the tests share, so the fixture resets it around each one. An id belongs to a
 * menu and its position may change between rebuilds, and most cases probe that mapping. The rest
 * cover separators, label conversion, submenu ids and requests that must have no effect.
 */
#include "app/menus/menu_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace menu_model;

namespace {

class MenuModel : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMenuModel();
    SeedSubmenuIds(1234);
  }
  // The model is reset first because its records hold menu handles, which would dangle once the
  // menus are disposed. Each handle must be in menus_ exactly once, so tests push submenus they
  // get from the model, but not a handle returned a second time.
  void TearDown() override {
    ResetMenuModel();
    for (MenuRef menu : menus_) HostDisposeMenu(menu);
  }
  MenuRef New(int16_t id) {
    menus_.push_back(HostNewMenu(id, ""));
    return menus_.back();
  }
  // Positions count from 1. Callers ask for one more than the menu holds to see the 0 that marks
  // the end.
  static std::vector<int32_t> Ids(MenuRef menu, int positions) {
    std::vector<int32_t> ids;
    for (int position = 1; position <= positions; ++position) ids.push_back(FindIDByIndex(menu, position));
    return ids;
  }
  std::vector<MenuRef> menus_;
};

TEST_F(MenuModel, ARebuildInAnotherOrderGivesEachIdItsNewPosition) {
  MenuRef menu = New(130);
  MyAppendMenu(menu, 0, 100, "A");
  MyAppendMenu(menu, 0, 101, "B");
  MyAppendMenu(menu, 0, 102, "C");
  MyCheckMenuItem(menu, 100, kCheck);
  EXPECT_TRUE(HostGetMenuItem(menu, 1)->checked);
  CleanUpMenu(menu, 0);
  EXPECT_EQ(HostCountMenuItems(menu), 0);
  EXPECT_EQ(FindIDByIndex(menu, 1), 0);

  MyAppendMenu(menu, 0, 102, "C");
  MyAppendMenu(menu, 0, 100, "A");
  MyAppendMenu(menu, 0, 101, "B");
  // Id 100 moved from position 1 to 2, so a position left over from the first build would mark the
  // wrong item below.
  EXPECT_EQ(Ids(menu, 4), (std::vector<int32_t>{102, 100, 101, 0}));
  EXPECT_FALSE(HostGetMenuItem(menu, 2)->checked);  // appending clears the mark
  MyCheckMenuItem(menu, 100, kCheck);
  MyEnableMenuItem(menu, 101, kDisable);
  EXPECT_TRUE(HostGetMenuItem(menu, 2)->checked);
  EXPECT_FALSE(HostGetMenuItem(menu, 3)->enabled);
  EXPECT_TRUE(HostGetMenuItem(menu, 1)->enabled);
  MyCheckMenuItem(menu, 100, kUncheck);
  MyEnableMenuItem(menu, 101, kEnable);
  EXPECT_FALSE(HostGetMenuItem(menu, 2)->checked);
  EXPECT_TRUE(HostGetMenuItem(menu, 3)->enabled);
  EXPECT_EQ(id2menu.count(100), 1u);  // ids stay recorded once per menu
}

TEST_F(MenuModel, TheSameIdInTwoMenusIsFoundPerMenu) {
  MenuRef first = New(130);
  MenuRef second = New(131);
  MyAppendMenu(first, 0, 500, "Shared");
  MyAppendMenu(second, 0, 501, "Other");
  MyAppendMenu(second, 0, 500, "Shared");
  // Id 500 sits at position 2 here but at position 1 in the first menu. Changing a different state
  // in each menu reveals a request that lands in the wrong one.
  MyEnableMenuItem(second, 500, kDisable);
  MyCheckMenuItem(first, 500, kCheck);
  EXPECT_FALSE(HostGetMenuItem(second, 2)->enabled);
  EXPECT_FALSE(HostGetMenuItem(second, 2)->checked);
  EXPECT_TRUE(HostGetMenuItem(first, 1)->enabled);
  EXPECT_TRUE(HostGetMenuItem(first, 1)->checked);
  EXPECT_EQ(FindIDByIndex(second, 2), 500);
  EXPECT_EQ(id2menu.count(500), 2u);
  // Without a menu the first recorded item answers.
  EXPECT_EQ(id2menuFind(500, nullptr)->second.menu, first);
  // Naming a menu makes the lookup strict: an empty menu gets no match, even though 500 is
  // recorded for two others.
  EXPECT_EQ(id2menuFind(500, New(132)), id2menu.end());
}

TEST_F(MenuModel, ASeparatorTakesAPositionWithoutAnId) {
  MenuRef menu = New(130);
  MyAppendMenu(menu, 0, 100, "A");
  MyAppendMenu(menu, kSeparator, 0, "ignored");
  MyAppendMenu(menu, 0, 101, "B");
  // The separator reads as 0, just like a position past the end, so 0 alone does not mean the menu
  // is finished.
  EXPECT_EQ(Ids(menu, 4), (std::vector<int32_t>{100, 0, 101, 0}));
  EXPECT_EQ(HostGetMenuItem(menu, 2)->text, kSeparatorText);
  MyEnableMenuItem(menu, 101, kDisable);
  EXPECT_FALSE(HostGetMenuItem(menu, 3)->enabled);
  EXPECT_TRUE(HostGetMenuItem(menu, 2)->enabled);
  EXPECT_EQ(FindIDByIndex(menu, 0), 0);
  EXPECT_EQ(FindIDByIndex(menu, -1), 0);
}

TEST_F(MenuModel, LabelsShowSquareBracketsAndBackslashes) {
  MenuRef menu = New(130);
  MyAppendMenu(menu, 0, 100, "Load (1/2)");
  // Only the host text is converted; the record keeps the label as it was passed.
  EXPECT_EQ(HostGetMenuItem(menu, 1)->text, "Load [1\\2]");
  EXPECT_EQ(id2menuFind(100, menu)->second.label, "Load (1/2)");
  const std::string longText(300, 'x');
  MyAppendMenu(menu, 0, 101, longText.c_str());
  EXPECT_EQ(HostGetMenuItem(menu, 2)->text.size(), 254u);
  // An item found again without text is labelled "---"; a new one is empty.
  CleanUpMenu(menu, 0);
  // The record for 100 outlived CleanUpMenu, which is why it counts as found again while 102 is
  // new.
  MyAppendMenu(menu, 0, 100, nullptr);
  MyAppendMenu(menu, 0, 102, nullptr);
  EXPECT_EQ(id2menuFind(100, menu)->second.label, "---");
  EXPECT_EQ(id2menuFind(102, menu)->second.label, "");
}

TEST_F(MenuModel, SubmenuFlagsFromId7RecordId7WithTheSubmenu) {
  // For id 7 the low byte is 248, which equals 255 - 7.
  EXPECT_EQ(SubmenuFlags(7) & 0xFF, 0xF8);
  MenuRef menu = New(130);
  MenuRef submenu = New(7);
  MyAppendMenu(menu, 0, 100, "A");
  // With submenu flags the id argument carries the submenu handle, so the recorded id has to come
  // from the flags.
  MyAppendMenu(menu, SubmenuFlags(7), reinterpret_cast<intptr_t>(submenu), "Sources");
  auto item = id2menuFind(7, menu);
  ASSERT_NE(item, id2menu.end());
  EXPECT_EQ(item->second.submenu, submenu);
  EXPECT_EQ(item->second.itemNo, 2);
  EXPECT_EQ(FindIDByIndex(menu, 2), 7);
  EXPECT_EQ(HostGetMenuItem(menu, 2)->command, 27);
  EXPECT_EQ(HostGetMenuItem(menu, 2)->mark, 7);
  EXPECT_EQ(HostFindInsertedMenu(7), submenu);
  HostAppendMenuItem(submenu, "Test Pattern");
  EXPECT_EQ(HostDumpMenu(menu),
            "menu 130 \"\"\n"
            "  1 \"A\"\n"
            "  2 \"Sources\" > 7\n"
            "    menu 7 \"\"\n"
            "      1 \"Test Pattern\"\n");
}

TEST_F(MenuModel, ASubmenuIsMadeOnceAndReattachedOnEveryRebuild) {
  MenuRef parent = New(130);
  int16_t slot = 0;
  MenuRef submenu = FullCreateSubMenu(parent, "Presets", &slot);
  ASSERT_NE(submenu, nullptr);
  menus_.push_back(submenu);
  EXPECT_GE(slot, 1);
  EXPECT_LE(slot, 255);
  EXPECT_EQ(submenu->id, slot);
  EXPECT_EQ(FindIDByIndex(parent, 1), slot);
  const int16_t firstSlot = slot;
  CleanUpMenu(parent, 0);
  // The record kept through the cleanup leads back to the same submenu and slot, so the handle is
  // not pushed to menus_ again.
  EXPECT_EQ(FullCreateSubMenu(parent, "Presets", &slot), submenu);
  EXPECT_EQ(slot, firstSlot);
  EXPECT_EQ(HostCountMenuItems(parent), 1);
  EXPECT_EQ(HostGetMenuItem(parent, 1)->mark, static_cast<uint8_t>(firstSlot));

  // A second submenu never takes an id already recorded.
  int16_t otherSlot = 0;
  MenuRef other = FullCreateSubMenu(parent, "Groups", &otherSlot);
  menus_.push_back(other);
  EXPECT_NE(otherSlot, firstSlot);
  EXPECT_EQ(subidFromHandle(0), 1);
  EXPECT_EQ(subidFromHandle(-1), 20);
  // 100 * 19 is 1900, which leaves 115 modulo 255, giving 116. The added 1 keeps 0 from being a
  // result, and -1 gives the same 20 that 1 would.
  EXPECT_EQ(subidFromHandle(100), (100 * 19) % 255 + 1);
}

TEST_F(MenuModel, WithEveryIdTakenTheSlotBecomesMinusOne) {
  // Uses up the whole range 1 to 255, leaving no free id for the submenu below.
  for (int id = 1; id <= 255; ++id) MyAppendRootMenu(id, "root");
  MyAppendRootMenu(1, "again");  // an existing root entry is kept
  EXPECT_EQ(id2menu.count(1), 1u);
  EXPECT_EQ(id2menu.find(1)->second.label, "root");
  MenuRef parent = New(130);
  int16_t slot = 0;
  MenuRef submenu = FullCreateSubMenu(parent, "Overflow", &slot);
  menus_.push_back(submenu);
  // Running out of ids still yields a submenu, attached and recorded under -1, so callers must
  // test the slot and not the handle.
  EXPECT_EQ(slot, -1);
  ASSERT_NE(submenu, nullptr);
  EXPECT_EQ(submenu->id, -1);
  EXPECT_EQ(FindIDByIndex(parent, 1), -1);
  // Root entries have no position: state requests for them are ignored.
  MyEnableMenuItem(parent, 5, kDisable);
  EXPECT_TRUE(HostGetMenuItem(parent, 1)->enabled);
}

TEST_F(MenuModel, RequestsForIdsNeverAppendedDoNothing) {
  MenuRef menu = New(130);
  MyAppendMenu(menu, 0, 100, "A");
  MyEnableMenuItem(menu, 999, kDisable);
  MyCheckMenuItem(menu, 999, kCheck);
  // Id 100 is recorded, but only for the other menu, whose item must stay enabled.
  MyEnableMenuItem(New(131), 100, kDisable);
  EXPECT_TRUE(HostGetMenuItem(menu, 1)->enabled);
  EXPECT_FALSE(HostGetMenuItem(menu, 1)->checked);
  MenuRef made = MyCreateSubMenu(9, "ignored");
  menus_.push_back(made);
  EXPECT_EQ(made->id, 9);
  EXPECT_EQ(made->title, "");
}

}  // namespace
