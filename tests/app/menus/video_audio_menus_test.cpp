/*
 * Exercises SetUpVideoAudioMenuInt, which rebuilds the recording block of the File menu and the
 * Video and Audio menus and reloads the encoder's words from the settings in the same pass. Tests
 * set the hardware and input state through global words, store the user's choices as settings,
 * rebuild, and compare marks, texts, words and written-back settings. Tables map stored values to
 * the item that should be marked, including values without an item. Order within a rebuild
 * matters: some items show values held before the reload and catch up one rebuild later. The
 * fixture saves the shared words and puts them back.
 */
#include "app/menus/video_audio_menus.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/menus/menu_bar.h"
#include "app/menus/menu_model.h"
#include "base/settings.h"
#include "control/encoder_options.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "app/golden_menus.h"
#include "control/record_file.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"
#include "app/shell_fixture.h"

namespace {

using namespace menu_model;

// The encoder's words the rebuild reads or writes, kept so each test
// leaves them as it found them.
struct Words {
  // The initialisers copy the globals at the moment a Words is constructed, so the object has to
  // exist before a test changes anything.
  int hdCapable = isHDTVCapable, model = EncoderModel, has422 = Enable422Support;
  int multichannel = EnableMultiChannelAudioSupport, hd = isHDTV.load(), down = downconvert;
  int resolution = video_resolution, dv = isDV, map = IsMAPCapture, color = ColorSpace;
  int prefer = codecPreferQuality, recycle = codecRecycleIntraBlock, half = codecHalfFrameRate;
  int distance = codecMAXIFrameDistance, minMax = codecEnableMinMaxF, soft = codecEnableSoftF;
  int odct = codecEnableOdctF, deinterlace = codecEnableDeinterlace, swap = EncoderSwapFields;
  int line21 = EnableLine21.load(), vanc = CaptureVANC, bits10 = Capture10Bits;
  int audioCodec = AudioCodecType.load(), lowBitrate = AudioIsLowBitrate.load();
  double rate = AudioSamplingRate.load();
  // Works from the same list as the initialisers above: a word added there is put back only if it
  // is assigned here as well.
  void Restore() const {
    isHDTVCapable = hdCapable;
    EncoderModel = model;
    Enable422Support = has422;
    EnableMultiChannelAudioSupport = multichannel;
    isHDTV = hd;
    downconvert = down;
    video_resolution = resolution;
    isDV = dv;
    IsMAPCapture = map;
    ColorSpace = color;
    codecPreferQuality = prefer;
    codecRecycleIntraBlock = recycle;
    codecHalfFrameRate = half;
    codecMAXIFrameDistance = distance;
    codecEnableMinMaxF = minMax;
    codecEnableSoftF = soft;
    codecEnableOdctF = odct;
    codecEnableDeinterlace = deinterlace;
    EncoderSwapFields = swap;
    EnableLine21 = line21;
    CaptureVANC = vanc;
    Capture10Bits = bits10;
    AudioCodecType = audioCodec;
    AudioIsLowBitrate = lowBitrate;
    AudioSamplingRate = rate;
  }
};

class VideoAudioMenus : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetMenuModel();
    ResetMenuBar();
    for (auto [id, title] : {std::pair<int16_t, const char*>{kRecordBlockMenuId, "File"},
                             {kVideoMenuId, "Video"},
                             {kAudioMenuId, "Audio"}}) {
      // The order of insertion is kept in menus_, which makes index 0 File, 1 Video and 2 Audio.
      // The golden dumps are joined in that order.
      menus_.push_back(HostNewMenu(id, title));
      HostInsertMenu(menus_.back());
    }
    // An HD-capable model with 4:2:2 and multichannel audio, SD input.
    isHDTVCapable = 1;
    // These words are set directly because they describe hardware and input. A test that needs
    // another state changes them before it rebuilds; user choices go through the settings instead,
    // since the rebuild reloads those.
    EncoderModel = 9400;
    Enable422Support = 1;
    EnableMultiChannelAudioSupport = 1;
    isHDTV = 0;
    downconvert = 0;
    video_resolution = 3;
    isDV = 0;
    IsMAPCapture = 0;
    codecPreferQuality = 0;
    codecRecycleIntraBlock = 0;
  }
  void TearDown() override {
    HostClearMenuBar();
    for (MenuRef menu : menus_) HostDisposeMenu(menu);
    ResetMenuModel();
    ResetMenuBar();
    // Comes after the menus are gone and undoes both SetUp's assignments and what the rebuilds
    // wrote into the saved words.
    saved_.Restore();
    ShellTest::TearDown();
  }
  MenuRef Menu(int16_t id) const { return HostGetMenuHandle(id); }
  // The item with command id in the menu of menuId, or null.  A record of
  // an item that the last rebuild did not append again keeps its old
  // position: only the id now at that position counts.
  const HostMenuItem* Item(int16_t menuId, int32_t id) const {
    auto found = id2menuFind(id, Menu(menuId));
    if (found == id2menu.end() || FindIDByIndex(found->second.menu, found->second.itemNo) != id) return nullptr;
    return HostGetMenuItem(found->second.menu, found->second.itemNo);
  }
  // False covers two cases, an unmarked item and one that is not on the menu. Where the difference
  // matters, a test has to check Item for null as well.
  bool Checked(int16_t menuId, int32_t id) const {
    const HostMenuItem* item = Item(menuId, id);
    return item != nullptr && item->checked;
  }
  // The ids among candidates that carry a check mark in the menu.
  std::vector<int> Marked(int16_t menuId, std::initializer_list<int> candidates) const {
    std::vector<int> marked;
    for (int id : candidates)
      if (Checked(menuId, id)) marked.push_back(id);
    // The result keeps the order of the candidates, so an expected list has to name its ids in
    // that same order to compare equal.
    return marked;
  }
  // Compares the three menus' dump with the reviewed dump of that name;
  // KLV_UPDATE_GOLDEN=1 writes the dump instead (review the diff).
  void ExpectGolden(const std::string& name) const {
    std::string dump;
    for (MenuRef menu : menus_) dump += HostDumpMenu(menu);
    ExpectGoldenDump(dump, "video_audio_menus", name);
  }

  // Constructed with the fixture, before SetUp runs, and so holds the values from before the test.
  Words saved_;
  std::vector<MenuRef> menus_;
};

const std::vector<int> kFrameRates = {40020, 40026, 40021, 40022, 40023, 40024, 40025};

TEST_F(VideoAudioMenus, HdCapableForcedToSdMarksSdFullGolden) {
  SetProfInt("SDOnly", 1);
  SetUpVideoAudioMenuInt();
  ExpectGolden("hd_capable_sd_only");
  EXPECT_EQ(SDOnly, 1);
  EXPECT_TRUE(Checked(kVideoMenuId, 40014));
  EXPECT_TRUE(Checked(kVideoMenuId, 40068));
  // SetUp's resolution index 3 would mark 40073 in the HD-capable list; forced to SD, the same
  // index marks 40014 instead.
  EXPECT_FALSE(Checked(kVideoMenuId, 40073));
}

TEST_F(VideoAudioMenus, StandardDefinitionModelGolden) {
  isHDTVCapable = 0;
  EncoderModel = 5400;
  Enable422Support = 0;
  EnableMultiChannelAudioSupport = 0;
  video_resolution = 2;
  SetProfInt("ColorSpace", 1);  // not offered without 4:2:2
  SetProfInt("codecHalfFrameRate", 34);
  SetProfInt("codecEnableSoftF", 1);
  SetProfInt("SoundChannels", 6);
  SetUpVideoAudioMenuInt();
  ExpectGolden("sd_model");
  // Without 4:2:2 support the stored 1 is not taken over. In the same way the stored 6 channels
  // come back as 2, because multichannel audio is off.
  EXPECT_EQ(ColorSpace, 0);
  EXPECT_EQ(Setting("SoundChannels"), "2");
}

TEST_F(VideoAudioMenus, ResolutionMarksFollowTheHdState) {
  struct Case {
    int capable, sdOnly, sdSignal, down, index, marked;
  };
  // The index is read against one of two item lists. On capable hardware 3 means 40073, but with
  // SDOnly set it means 40014. SDSignal and a downconvert of 1 choose the SD items too, while a
  // downconvert of 2 keeps the HD-capable ones: index 2 there marks 40072. An index without an
  // item, such as 4 in the HD-capable list or 7 and -1 on an SD model, marks nothing.
  const Case cases[] = {
      {1, 0, 0, 0, 3, 40073}, {1, 0, 0, 0, 0, 40070}, {1, 0, 0, 0, 6, 40074}, {1, 0, 0, 0, 4, 0},
      {1, 1, 0, 0, 3, 40014}, {1, 0, 1, 0, 5, 40039}, {1, 0, 0, 1, 4, 40018}, {1, 0, 0, 2, 2, 40072},
      {0, 0, 0, 0, 6, 40062}, {0, 0, 0, 0, 7, 0},     {0, 0, 0, 0, -1, 0},
  };
  const std::initializer_list<int> all = {40070, 40071, 40072, 40073, 40074, 40011, 40012,
                                          40013, 40014, 40018, 40039, 40062};
  for (const Case& c : cases) {
    isHDTVCapable = c.capable;
    SetProfInt("SDOnly", c.sdOnly);
    SetProfInt("SDSignal", c.sdSignal);
    downconvert = c.down;
    // The rebuild ends with the geometry update, which reloads the index.
    SetProfInt("resolution", c.index);
    video_resolution = c.index;
    SetUpVideoAudioMenuInt();
    // A marked value of 0 stands for no item and becomes an empty list, so a stray mark on one of
    // the candidates fails the comparison.
    const std::vector<int> expected = c.marked ? std::vector<int>{c.marked} : std::vector<int>{};
    EXPECT_EQ(Marked(kVideoMenuId, all), expected) << c.capable << c.sdOnly << c.sdSignal << c.down << " " << c.index;
  }
}

// The HD standard ("1080i", "720p") is marked while HD streams; an SD
// stream on HD-capable hardware marks only its own resolution.
TEST_F(VideoAudioMenus, TheHdStandardIsMarkedWhileHdStreams) {
  struct Case {
    int hd, standard;
    std::vector<int> marked;
  };
  // Standard 0 marks 40033 and 1 marks 40034. A 2 has no item, so even an HD stream marks neither;
  // with hd at 0 the stored standard makes no difference.
  const Case cases[] = {{1, 0, {40033}}, {1, 1, {40034}}, {1, 2, {}}, {0, 0, {}}, {0, 1, {}}};
  for (const Case& c : cases) {
    isHDTV = c.hd;
    SetProfInt("video_standard_hdtv", c.standard);
    SetUpVideoAudioMenuInt();
    EXPECT_EQ(Marked(kVideoMenuId, {40033, 40034}), c.marked) << c.hd << " " << c.standard;
  }
}

TEST_F(VideoAudioMenus, FrameRateMarkByReductionMode) {
  // Modes 0 to 4, 9 and 34 have an item. The others, 5, -1 and 10, mark nothing, yet
  // codecHalfFrameRate still takes them as stored.
  const std::pair<int, int> cases[] = {{0, 40020}, {1, 40021}, {2, 40022}, {3, 40023}, {4, 40024},
                                       {9, 40025}, {34, 40026}, {5, 0},    {-1, 0},    {10, 0}};
  for (auto [mode, marked] : cases) {
    SetProfInt("codecHalfFrameRate", mode);
    SetUpVideoAudioMenuInt();
    EXPECT_EQ(codecHalfFrameRate, mode);
    int count = 0;
    for (int id : kFrameRates) {
      EXPECT_EQ(Checked(kVideoMenuId, id), id == marked) << mode << " " << id;
      count += Checked(kVideoMenuId, id);
    }
    EXPECT_LE(count, 1);
  }
}

TEST_F(VideoAudioMenus, ChannelsAndCodecMarks) {
  // The channels field is what the rebuild writes back to the setting, which can be lower than
  // storedChannels when the model, rate or codec does not allow that many.
  struct Case {
    int model;
    int multichannel;
    int rate;
    int storedChannels;
    int codec;
    int lowBitrate;
    int aacFull;
    const char* channels;  // "SoundChannels" after the rebuild
    std::vector<int> marked;
  };
  // Codec items come first, then channel items, then sampling rates; the marked lists below follow
  // this order.
  const std::initializer_list<int> audioItems = {40015, 40016, 40030, 40031, 40019, 40063, 40009,
                                                 40010, 40042, 40043, 40064, 40040, 40041};
  // More than two channels need multichannel support and 48000 Hz: 6 stored at 44100 comes back as
  // 2, at 48000 it stays 6. Model 1999 and codecs 1 and 2 bring 2 channels down to 1. For codec 0,
  // AAC_full chooses between 40015 and 40031; for codec 1, Lowbitrate chooses between 40019 and
  // 40016; codec 2 marks 40030 either way.
  const Case cases[] = {
      {1999, 1, 48000, 2, 0, 0, 1, "1", {40015, 40009, 40041}},
      {9400, 1, 44100, 6, 0, 0, 1, "2", {40015, 40010, 40040}},
      {9400, 1, 48000, 6, 0, 0, 0, "6", {40031, 40043, 40041}},
      {9400, 1, 48000, 8, 0, 0, 1, "8", {40015, 40064, 40041}},
      {9400, 1, 48000, 4, 0, 0, 1, "4", {40015, 40042, 40041}},
      {9400, 0, 48000, 6, 0, 0, 1, "2", {40015, 40010, 40041}},
      {9400, 1, 48000, 3, 0, 0, 1, "3", {40015, 40041}},  // no item for three channels
      {9400, 1, 48000, 2, 2, 1, 1, "1", {40030, 40009, 40041}},
      {9400, 1, 48000, 2, 2, 0, 1, "1", {40030, 40009, 40041}},
      {9400, 1, 48000, 2, 1, 1, 1, "1", {40019, 40009, 40041}},
      {9400, 1, 48000, 2, 1, 0, 1, "1", {40016, 40009, 40041}},
      {9400, 1, 48000, 2, 7, 0, 1, "2", {40010, 40041}},  // an unknown codec marks none
      {9400, 1, 32000, 2, 0, 0, 1, "2", {40015, 40010}},  // an unlisted rate marks none
  };
  for (const Case& c : cases) {
    EncoderModel = c.model;
    EnableMultiChannelAudioSupport = c.multichannel;
    SetProfInt("AudioSamplingRate", c.rate);
    SetProfInt("SoundChannels", c.storedChannels);
    SetProfInt("AudioCodec", c.codec);
    SetProfInt("Lowbitrate", c.lowBitrate);
    SetProfInt("AAC_full", c.aacFull);
    SetUpVideoAudioMenuInt();
    EXPECT_EQ(Setting("SoundChannels"), c.channels) << c.model << " " << c.rate << " " << c.storedChannels;
    EXPECT_EQ(Marked(kAudioMenuId, audioItems), c.marked)
        << c.model << " " << c.rate << " " << c.storedChannels << " codec " << c.codec;
    // The words take the stored values even where no item is marked, as with codec 7 or a rate of
    // 32000.
    EXPECT_EQ(AudioCodecType.load(), c.codec);
    EXPECT_EQ(AudioIsLowBitrate.load(), c.lowBitrate);
    EXPECT_EQ(AudioSamplingRate.load(), c.rate);
  }
}

TEST_F(VideoAudioMenus, SmallModelsUseGsmButStillListTheLowBitrateItems) {
  // Smaller than the 1999 in the table above, which keeps codec 0. Here the stored codec itself is
  // rewritten to 1, and the channel count drops to 1 with it.
  EncoderModel = 1000;
  SetProfInt("AudioCodec", 0);
  SetProfInt("SoundChannels", 2);
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(Setting("AudioCodec"), "1");
  EXPECT_EQ(AudioCodecType.load(), 1);
  EXPECT_EQ(Setting("SoundChannels"), "1");
  EXPECT_TRUE(Checked(kAudioMenuId, 40016));
  EXPECT_TRUE(Checked(kAudioMenuId, 40009));
  for (int absent : {40015, 40030, 40010, 40042, 40043, 40064}) EXPECT_EQ(Item(kAudioMenuId, absent), nullptr) << absent;
  for (int listed : {40031, 40063, 40019}) EXPECT_NE(Item(kAudioMenuId, listed), nullptr) << listed;
}

TEST_F(VideoAudioMenus, RecordingBlock) {
  SetUpVideoAudioMenuInt();
  EXPECT_TRUE(Item(kRecordBlockMenuId, 60)->enabled);
  EXPECT_TRUE(Item(kRecordBlockMenuId, 62)->enabled);
  EXPECT_FALSE(Item(kRecordBlockMenuId, 61)->enabled);
  EXPECT_FALSE(Item(kRecordBlockMenuId, 59)->checked);

  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  // An open file in fc is what the rebuild takes as a running recording: 60 and 62 are then
  // disabled and 61 is enabled, the reverse of the state checked above.
  fc = file;
  SetUpVideoAudioMenuInt();
  // Cleared before the file is closed, so the global does not go on pointing at a closed stream.
  // The checks below read the finished menu and no longer need it.
  fc = nullptr;
  fclose(file);
  EXPECT_FALSE(Item(kRecordBlockMenuId, 60)->enabled);
  EXPECT_FALSE(Item(kRecordBlockMenuId, 62)->enabled);
  EXPECT_TRUE(Item(kRecordBlockMenuId, 61)->enabled);

  // The recording items disappear altogether, which the full dump shows better than lookups by id
  // would, since records from the two earlier rebuilds may remain.
  SetProfInt("disable_store_menu", 1);
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(HostDumpMenu(Menu(kRecordBlockMenuId)),
            "menu 0 \"File\"\n"
            "  1 \"Set as SD Encoder\"\n"
            "  2 \"Set as HD Decoder\"\n"
            "  3 \"Set as SD Decoder\"\n"
            "  4 \"E&xit\"\n");
  // Position and command id are both 4 here, but they are separate things: the last entry, Exit,
  // has the command id 4.
  EXPECT_EQ(FindIDByIndex(Menu(kRecordBlockMenuId), 4), 4);
}

TEST_F(VideoAudioMenus, HdInputHasNoOverlappedFilterAndNoFieldItemsUnlessSd) {
  isHDTV = 1;
  SetProfInt("codecEnableOdctF", 1);
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(Item(kVideoMenuId, 40027), nullptr);
  // The stored 1 does not reach the word: an option that HD input is not offered is also switched
  // off.
  EXPECT_EQ(codecEnableOdctF, 0);
  EXPECT_EQ(Item(kVideoMenuId, 40038), nullptr);
  EXPECT_EQ(Item(kVideoMenuId, 40067), nullptr);
  EXPECT_EQ(EncoderSwapFields, 0);

  // The input stays HD but is now converted to SD, which brings the two field items back.
  downconvert = 1;
  SetUpVideoAudioMenuInt();
  ASSERT_NE(Item(kVideoMenuId, 40038), nullptr);
  ASSERT_NE(Item(kVideoMenuId, 40067), nullptr);
  // HD input swaps no fields unless told to.
  EXPECT_EQ(EncoderSwapFields, 0);
  EXPECT_FALSE(Checked(kVideoMenuId, 40038));
  EXPECT_TRUE(Checked(kVideoMenuId, 40067));
  EXPECT_EQ(sd_16_9, 1);

  isHDTV = 0;
  // Stored again so that the SD check starts from a known 1, whatever the HD rebuilds did with the
  // setting.
  SetProfInt("codecEnableOdctF", 1);
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(codecEnableOdctF, 1);
  EXPECT_TRUE(Checked(kVideoMenuId, 40027));
}

TEST_F(VideoAudioMenus, FieldSwapDefaultsOnOnlyForAnalogueInputs) {
  SetUpVideoAudioMenuInt();
  // Nothing is stored for the field swap, so this is the default for an input that is neither HD
  // nor DV. The next test changes isDV alone and gets 0.
  EXPECT_EQ(EncoderSwapFields, 1);
  EXPECT_TRUE(Checked(kVideoMenuId, 40038));
}

TEST_F(VideoAudioMenus, FieldSwapDefaultsOffForDv) {
  isDV = 1;
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(EncoderSwapFields, 0);
  EXPECT_FALSE(Checked(kVideoMenuId, 40038));
}

TEST_F(VideoAudioMenus, QualityAndProfileItemsShowTheValuesHeldBeforeTheReload) {
  SetProfInt("codecPreferQuality", 1);
  SetProfInt("codecPreferQualityI", 35);
  SetProfInt("codecRecycleIntraBlock", 1);
  SetUpVideoAudioMenuInt();
  // The text is made before the new values are loaded and so lacks the figures, although the check
  // mark already follows the stored 1. Item 40059 lags in its mark: it is still clear while
  // codecRecycleIntraBlock is 1 by the end of the rebuild.
  EXPECT_EQ(Item(kVideoMenuId, 40035)->text, "Prefer quality over frame rate");
  EXPECT_TRUE(Checked(kVideoMenuId, 40035));
  EXPECT_FALSE(Checked(kVideoMenuId, 40059));
  EXPECT_EQ(codecPreferQuality, 1);
  EXPECT_EQ(codecRecycleIntraBlock, 1);

  SetUpVideoAudioMenuInt();
  // On the second rebuild the words already hold the stored values, so the label gains its
  // figures, with 35 from codecPreferQualityI, and 40059 gets its mark.
  EXPECT_EQ(id2menuFind(40035, Menu(kVideoMenuId))->second.label, "Prefer quality over frame rate (35,40)");
  EXPECT_TRUE(Checked(kVideoMenuId, 40059));

  // The key-frame item does not lag: one rebuild after the change it already shows 120.
  SetProfInt("codecMAXIFrameDistance", 120);
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(Item(kVideoMenuId, 4018)->text, "change key-frame [120 frames]");
  EXPECT_EQ(codecMAXIFrameDistance, 120);
}

TEST_F(VideoAudioMenus, ForcedWordsAndProfileMarks) {
  // These five words start at the opposite of the values expected below, so the checks pass only
  // if the rebuild writes them.
  CaptureVANC = 1;
  Capture10Bits = 1;
  codecEnableSFrame = 0;
  EncoderMonitorCPU = 1;
  EncoderLivePreview = 0;
  SetProfInt("ColorSpace", 1);
  SetProfInt("EnableLine21", 0);
  SetProfInt("video_standard_hdtv", 1);
  isHDTV = 1;
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(CaptureVANC, 0);
  EXPECT_EQ(Capture10Bits, 0);
  EXPECT_EQ(codecEnableSFrame, 1);
  EXPECT_EQ(EncoderMonitorCPU, 0);
  EXPECT_EQ(EncoderLivePreview, 1);
  EXPECT_EQ(ColorSpace, 1);
  // ColorSpace 1 accounts for 40029 and the stored standard 1, with HD on, for 40034.
  EXPECT_EQ(Marked(kVideoMenuId, {40028, 40029, 40033, 40034, 40032}), (std::vector<int>{40029, 40034}));
  EXPECT_EQ(EnableLine21.load(), 0);
}

// The menus reload the colour format and the key-frame distance into the
// encoder's words: stored values the codec cannot take are taken within
// its ranges (4:2:0 or 4:2:2; 0..9999 frames).
TEST_F(VideoAudioMenus, ReloadedColourFormatAndKeyFrameDistanceStayWithinTheCodecsRanges) {
  // Needed for the colour cases: without 4:2:2 support a stored 1 would come out as 0 too.
  Enable422Support = 1;
  struct Case {
    int colour, colourUsed, distance, distanceUsed;
  } cases[] = {{1, 1, 300, 300}, {2, 0, INT_MAX, 9999}, {-1, 0, -5, 0}, {INT_MAX, 0, 10000, 9999}, {0, 0, 9999, 9999}};
  // The two ranges are kept differently. A colour outside 0 and 1 falls back to 0, so 2 does not
  // become 1, whereas a distance goes to the nearest end: 10000 becomes 9999 and -5 becomes 0.
  for (const Case& c : cases) {
    SetProfInt("ColorSpace", c.colour);
    SetProfInt("codecMAXIFrameDistance", c.distance);
    SetUpVideoAudioMenuInt();
    EXPECT_EQ(ColorSpace, c.colourUsed) << c.colour;
    EXPECT_EQ(codecMAXIFrameDistance, c.distanceUsed) << c.distance;
  }
}

TEST_F(VideoAudioMenus, WithoutMenusTheWordsAreStillReloaded) {
  // Takes the menus off the bar while menus_ still holds them, so the test can look at the Video
  // menu afterwards.
  HostClearMenuBar();
  SetProfInt("codecHalfFrameRate", 2);
  SetProfInt("SoundChannels", 6);
  SetProfInt("AudioSamplingRate", 44100);
  SetUpVideoAudioMenuInt();
  EXPECT_EQ(codecHalfFrameRate, 2);
  // The channel limit applies without an Audio menu too: 6 channels at 44100 Hz are written back
  // as 2.
  EXPECT_EQ(Setting("SoundChannels"), "2");
  EXPECT_EQ(AudioSamplingRate.load(), 44100.0);
  EXPECT_EQ(HostCountMenuItems(menus_[1]), 0);
}

}  // namespace
