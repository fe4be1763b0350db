/*
 * Checks how stored metadata settings turn into a missing-field message, into cleared or locked
 * dialog fields, into expired values and into pick lists. Most tests write a field's value and its
 * flag, lifetime or stamp as settings, call one function, and read the settings, the dialog
 * controls or the returned text back. Field texts travel in arrays with fixed positions, such as 0
 * for the slug, 4 for the producer and 6 to 8 for the networks. The expiry tests depend on one
 * shared clock value that the fixture sets before each test and that a test may advance.
 */
#include "control/stream_metadata.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "base/dialog_controls.h"
#include "base/time_stamp.h"
#include "control/preset_fixture.h"

namespace {

// A fixed calendar clock (UTC, so stamps read the same everywhere).
int64_t g_now = 0;
// Reads g_now at each call, so a test moves time by assigning the variable, without installing the
// clock again.
void FixedClock(int64_t* seconds, int32_t* nanoseconds) {
  *seconds = g_now;
  *nanoseconds = 0;
}

// Replaces two process-wide things, the calendar clock and the TZ variable, and puts both back so
// that later tests do not inherit them.
class MetadataTest : public PresetTest {
 protected:
  void SetUp() override {
    PresetTest::SetUp();
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    // The separate flag keeps an unset TZ apart from an empty one, which mean different things to
    // the C library.
    oldTz_ = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    g_now = 1800000000;  // 2027-01-15 08:00:00 UTC
    SetCalendarClock(FixedClock);
  }
  void TearDown() override {
    SetCalendarClock(nullptr);
    if (hadTz_)
      setenv("TZ", oldTz_.c_str(), 1);
    else
      unsetenv("TZ");
    // The C library keeps its own copy of the zone, so it has to reread TZ once the old value is
    // back.
    tzset();
    PresetTest::TearDown();
  }
  // Builds stamps with TheTime's own writer, so expected and stored texts share one format and can
  // be compared as strings.
  static std::string Stamp(int64_t seconds) {
    TheTime t;
    t.seconds = seconds;
    t.nanoseconds = 0;
    return t.SaveToString();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

// Starts with no field blank, so a test blanks just the positions it is about.
std::array<std::string, meta_count> Filled() {
  std::array<std::string, meta_count> texts;
  texts.fill("x");
  return texts;
}

TEST(TrimChars, RemovesTheSixBlankCharactersAtBothEnds) {
  // The last case splits its literal because "\x01a" would be read as the single byte 0x1A. Byte 1
  // is a control character but not one of the six blanks, so it stays.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"  slug \t", "slug"}, {"\f\n\r\t\v x y \v", "x y"}, {"", ""}, {" \t ", ""}, {"a", "a"},
               {"\x01" "a", "\x01" "a"}};
  for (const Case& c : cases) {
    // trimChars edits its argument in place and needs a writable copy; TrimmedText takes the
    // constant and returns the result.
    char text[64];
    snprintf(text, sizeof text, "%s", c.in);
    trimChars(text);
    EXPECT_STREQ(text, c.out) << "[" << c.in << "]";
    EXPECT_EQ(TrimmedText(c.in), c.out);
  }
}

TEST_F(MetadataTest, ABlankSlugIsNamedAsMissing) {
  SetProfInt("Meta_Slug_Flag", 1);
  auto texts = Filled();
  texts[0] = " \t ";
  EXPECT_EQ(MetaRequiredMessage(texts, true), "In order to start video encoding following field(s) required:\nSlug ");
  texts[0] = "news";
  EXPECT_EQ(MetaRequiredMessage(texts, true), "");
}

TEST_F(MetadataTest, EveryMissingFieldIsNamedOnceInOneMessage) {
  for (const char* key : {"Meta_Network1_Flag", "Meta_Network2_Flag", "Meta_Network3_Flag"}) SetProfInt(key, 1);
  auto texts = Filled();
  texts[6] = texts[7] = texts[8] = "";
  texts[0] = "";  // not required
  EXPECT_EQ(MetaRequiredMessage(texts, true),
            "In order to start video encoding following field(s) required:\nNetwork1 Network2 Network3 ");
}

// The transmit line only accompanies a missing field: with the producer filled in, the message is
// empty even though the box is still unchecked.
TEST_F(MetadataTest, AnUncheckedTransmitBoxAddsItsLine) {
  SetProfInt("Meta_Producer_Flag", 1);
  auto texts = Filled();
  texts[4] = "";
  EXPECT_EQ(MetaRequiredMessage(texts, false),
            "In order to start video encoding following field(s) required:\nProducer \n"
            "Transmitting metadata can not be disabled with current settings");
  texts[4] = "Jo";
  EXPECT_EQ(MetaRequiredMessage(texts, false), "");
  // The master flag lifts every requirement.
  texts[4] = "";
  Meta_Master_Flag = 1;
  EXPECT_EQ(MetaRequiredMessage(texts, false), "");
}

TEST_F(MetadataTest, TheGatewayFlagNeverHoldsTheDialog) {
  SetProfInt("Meta_DecViaGateway_Flag", 1);
  // Every text is blank here, so an empty message shows that the gateway flag by itself demands
  // nothing.
  std::array<std::string, meta_count> texts{};
  EXPECT_EQ(MetaRequiredMessage(texts, true), "");
  EXPECT_FALSE(MetaDialogNeededAtStart());
  SetProfInt("Meta_DRM_Flag", 4);
  EXPECT_TRUE(MetaDialogNeededAtStart());
  Meta_Master_Flag = 1;
  EXPECT_FALSE(MetaDialogNeededAtStart());
}

TEST_F(MetadataTest, FlagsClearAndLockFieldsOfTheOpenDialog) {
  WindowDescription description;
  for (int32_t id : {702, 705, 720}) {
    ControlDescription control;
    control.kind = ControlKind::kText;
    control.id = id;
    description.controls.push_back(control);
  }
  HostRegisterWindow("metadata_test", "fields", description);
  WindowRef window = nullptr;
  ASSERT_EQ(HostCreateWindowFromNib("metadata_test", "fields", &window), 0);

  SetProfStr("Meta_Reporter", "Ann");
  // 6 combines the 4 that locks the location field below with the 2 that clears the gateway field;
  // clearing wins, leaving an empty field the user can still fill in.
  SetProfInt("Meta_Reporter_Flag", 6);  // cleared, so never locked
  CHECK_META_FLAG(window, "Meta_Reporter_Flag", "Meta_Reporter", 705);
  EXPECT_EQ(Setting("Meta_Reporter"), "");
  EXPECT_TRUE(GetRefByID(window, 705)->enabled);

  SetProfStr("Meta_Location", "Harbour");
  SetProfInt("Meta_Location_Flag", 4);
  CHECK_META_FLAG(window, "Meta_Location_Flag", "Meta_Location", 702);
  char text[192];
  EXPECT_STREQ(GetWndString(window, 702, text, sizeof text), "Harbour");
  EXPECT_FALSE(GetRefByID(window, 702)->enabled);

  SetProfStr("Meta_DecViaGateway", "10.0.0.1");
  SetProfInt("Meta_DecViaGateway_Flag", 2);
  CHECK_META_FLAG(window, "Meta_DecViaGateway_Flag", "Meta_DecViaGateway", 720);
  EXPECT_EQ(Setting("Meta_DecViaGateway"), "");
  HostDisposeWindow(window);
}

TEST_F(MetadataTest, AnOldValueExpiresAtStart) {
  SetProfStr("Meta_Slug", "old story");
  SetProfInt("Meta_Slug_Expire", 2);
  // Three days old against a lifetime of two, so the slug goes; the location's stamp is one day
  // old and its value stays.
  SetProfStr("Meta_Slug_Accessed", Stamp(g_now - 3 * 86400).c_str());
  SetProfStr("Meta_Location", "fresh");
  SetProfInt("Meta_Location_Expire", 2);
  SetProfStr("Meta_Location_Accessed", Stamp(g_now - 86400).c_str());
  SetProfStr("Meta_Producer", "forever");  // no lifetime
  CheckMetaExpired();
  EXPECT_EQ(Setting("Meta_Slug"), "");
  EXPECT_EQ(meta_values_orig[0], "");
  EXPECT_EQ(Setting("Meta_Location"), "fresh");
  EXPECT_EQ(Setting("Meta_Producer"), "forever");
  EXPECT_EQ(meta_expire_values[0], 2);
  ASSERT_EQ(meta_values_orig.size(), 9u);
}

TEST_F(MetadataTest, TheMasterFlagRefreshesStampsInstead) {
  Meta_Master_Flag = 1;
  SetProfStr("Meta_Slug", "kept");
  SetProfInt("Meta_Slug_Expire", 2);
  SetProfStr("Meta_Slug_Accessed", Stamp(g_now - 3 * 86400).c_str());
  CheckMetaExpired();
  EXPECT_EQ(Setting("Meta_Slug"), "kept");
  EXPECT_EQ(Setting("Meta_Slug_Accessed"), Stamp(g_now));
}

TEST_F(MetadataTest, AMissingStampExpiresAndAnUnreadableOneDoesNot) {
  // A stamp that was never stored reads back as this default, old enough to exceed a one-day
  // lifetime. The temporary buffer lives until the end of the whole comparison.
  EXPECT_EQ(MetadataSettings.GetStr("Meta_DRM_Accessed", std::array<char, 512>{}.data()),
            std::string("20010203x040506"));
  SetProfStr("Meta_DRM", "rights");
  SetProfInt("Meta_DRM_Expire", 1);
  SetProfStr("Meta_Network1", "NET");
  SetProfInt("Meta_Network1_Expire", 1);
  SetProfStr("Meta_Network1_Accessed", "not a stamp");
  CheckMetaExpired();
  EXPECT_EQ(Setting("Meta_DRM"), "");
  EXPECT_EQ(Setting("Meta_Network1"), "NET");
}

TEST_F(MetadataTest, ConfirmedChangesAreStamped) {
  SetProfStr("Meta_Slug", "first");
  SetProfInt("Meta_Slug_Expire", 5);
  SetProfStr("Meta_Slug_Accessed", Stamp(g_now).c_str());
  SetProfStr("Meta_Location", "same");
  SetProfInt("Meta_Location_Expire", 5);
  SetProfStr("Meta_Location_Accessed", Stamp(g_now - 100).c_str());
  // Has to run before the edit, since UpdateMetaExpired restamps only values that differ from
  // those known at this point. Both stamps are well within five days, so nothing is cleared.
  CheckMetaExpired();
  g_now += 3600;
  SetProfStr("Meta_Slug", "second");
  UpdateMetaExpired();
  EXPECT_EQ(Setting("Meta_Slug_Accessed"), Stamp(g_now));
  // The clock has moved on by 3600, so the untouched stamp, 100 seconds before the old time, is
  // now 3700 seconds back.
  EXPECT_EQ(Setting("Meta_Location_Accessed"), Stamp(g_now - 3600 - 100));
}

TEST_F(MetadataTest, PickListCountsStayWithin0To100) {
  SetProfInt("Meta_Connection_Entries", 250);
  EXPECT_EQ(GetMetaNumEntries("Connection"), 100);
  SetProfInt("Meta_Connection_Entries", -4);
  EXPECT_EQ(GetMetaNumEntries("Connection"), 0);
  EXPECT_EQ(SetMetaNumEntries("Network", 101), 100);
  EXPECT_EQ(Setting("Meta_Network_Entries"), "100");
  // A full list takes nothing more: entry 100 is never written.
  EXPECT_FALSE(AddMetaEntry("Network", "one too many"));
  EXPECT_EQ(Setting("Meta_Network_100"), "<missing>");
  EXPECT_EQ(GetMetaNumEntries("Network"), 100);
  // Entries count from 0, so with 99 stored the next one goes to index 99 and brings the count to
  // the limit of 100.
  SetMetaNumEntries("Network", 99);
  EXPECT_TRUE(AddMetaEntry("Network", "last"));
  EXPECT_EQ(GetMetaEntry("Network", 99), "last");
  EXPECT_EQ(GetMetaNumEntries("Network"), 100);
}

// A text the settings store refuses is not counted: the list would show a
// blank entry, or an earlier entry left at that index, in its place.
TEST_F(MetadataTest, AnEntryTheStoreRefusesIsNotCounted) {
  // The first text ends after two bytes of a three-byte UTF-8 character and the second holds a
  // control character; complete UTF-8 and a tab are accepted.
  struct Case {
    const char* text;
    bool added;
  } cases[] = {
      {"cut \xE2\x82", false},
      {"bell \x07", false},
      {"\xC3\xA9t\xC3\xA9", true},
      {"tab\tok", true},
  };
  for (const Case& c : cases) {
    SetMetaEntry("Connection", 0, "Fiber");
    // Lies just past the count of 1, at the index the next addition writes. Counting a refused
    // text would bring this leftover back into the list.
    SetMetaEntry("Connection", 1, "left from a deletion");
    SetMetaNumEntries("Connection", 1);
    EXPECT_EQ(AddMetaEntry("Connection", c.text), c.added) << c.text;
    EXPECT_EQ(GetMetaNumEntries("Connection"), c.added ? 2 : 1) << c.text;
    EXPECT_EQ(GetMetaEntry("Connection", 1), c.added ? c.text : "left from a deletion") << c.text;
  }
}

}  // namespace
