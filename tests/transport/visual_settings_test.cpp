/*
 * Drives SelectVisualSettings and GetVisualSettingsFile with preset tables and checks what a
 * choice leaves behind. A recording host stands in for capture, control and the shell: it answers
 * questions about the input from plain fields and notes what it is told to do. The fixture tests
 * write small XML tables into a private folder, run a choice, then read the settings store and the
 * host's records. The last test points the same host at the shipped tables and compares each
 * choice, as one line of text, with the answer of a Python model. The host and the settings are
 * shared by the whole process, so each test sets its starting values and unregisters its host at
 * the end.
 */
#include "transport/visual_settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "base/temp_folder.h"
#include "python_model.h"

namespace {

// Records every call the choice makes on capture, control and the shell;
// resources are files of a private folder.
class RecordingHost : public CVisualSettingsHost {
 public:
  explicit RecordingHost(const std::string& folder) : folder_(folder) {}
  // Noting the name before the path is returned keeps the order of lookups, so a test can see a
  // second file being tried after the first.
  std::string ResourcePath(const char* name, const char* extension) override {
    opened.push_back(name);
    return folder_ + "/" + name + "." + extension;
  }
  bool IsHDTVCapable() override { return hdCapable; }
  int VideoStandard() override { return standard; }
  int VideoStandardHDTV() override { return hdtv; }
  int IsHDTV() override { return isHDTV; }
  bool SDOnly() override { return sdOnly; }
  bool SDSignal() override { return sdSignal; }
  // Calls without a value share one list, which keeps their order relative to each other. The
  // setters that carry a value keep only the latest one and leave no entry in that list.
  void SafePauseEncoding() override { calls.push_back("pause"); }
  void SetTargetBitrate(int kbps) override { targetKbps = kbps; }
  void SetBufferSize(float seconds) override { bufferSeconds = seconds; }
  void MirrorGlobal(const char* key, int value) override { globals[key] = value; }
  void UpdateVideoRes() override { calls.push_back("UpdateVideoRes"); }
  void SetUpNetworkMenu() override { calls.push_back("SetUpNetworkMenu"); }
  void UpdateControlWindow() override { calls.push_back("UpdateControlWindow"); }
  void ApplyControlSettingsOnly() override { calls.push_back("ApplyControlSettingsOnly"); }
  void StartStream_Internal() override { calls.push_back("StartStream_Internal"); }
  void RequestFastRestart() override { calls.push_back("restart"); }

  // With these defaults the input is SD with standard 2, which selects auto576i. That is why most
  // tests write only that table.
  bool hdCapable = false;
  int standard = 2;
  int hdtv = 0;
  int isHDTV = 0;
  bool sdOnly = false;
  bool sdSignal = false;
  std::vector<std::string> opened;
  std::vector<std::string> calls;
  std::map<std::string, int> globals;
  // -1 marks a setter that was not called, which is how a test tells that no row was applied.
  int targetKbps = -1;
  float bufferSeconds = -1;

 private:
  std::string folder_;
};

// Builds one table row. The values go in as they are, so they must already be well-formed child
// elements.
std::string Preset(int delay, int motion, int bitrate, const std::string& values) {
  return "<Preset delay=\"" + std::to_string(delay) + "\" motion=\"" + std::to_string(motion) + "\" bitrate=\"" +
         std::to_string(bitrate) + "\">" + values + "</Preset>\n";
}

class VisualSettings : public ::testing::Test {
 protected:
  void SetUp() override {
    SetVisualSettingsHost(&host_);
    // -7 is a marker for "not written by the choice". The overwrite switch is marked too, but it
    // is an input of the choice, so it gets a real 0 right after the loop.
    for (const char* key : {"resolution", "codecHalfFrameRate", "downconvert", "AudioCodec", "AAC_full",
                            "SoundChannels", "abn_OverwriteAudio", "codecMAXIFrameDistance"})
      SetProfInt(key, -7);
    SetProfInt("abn_OverwriteAudio", 0);
  }
  // The host is a member of the fixture, so it is unregistered before it is destroyed.
  void TearDown() override { SetVisualSettingsHost(nullptr); }

  // The stream is a temporary that closes at the end of the statement, so the table is complete on
  // disk before a choice reads it. Writing the same name again replaces the earlier table.
  void Write(const char* name, const std::string& rows) {
    std::ofstream(folder_.File(std::string(name) + ".xml")) << "<?xml version=\"1.0\"?>\n<Presets>\n"
                                                             << rows << "</Presets>\n";
  }
  // The fallback differs from the -7 marker, so a key that is absent cannot pass for one that was
  // left untouched.
  static int Get(const char* key) { return GetProfInt(key, -99); }
  // Looks at the end of the call list only, so earlier calls do not matter. The size check comes
  // first because the unsigned index would wrap on a shorter list. The call third from the end is
  // not compared here; NoMatchStillSchedulesTheStart pins the full sequence.
  bool Scheduled() const {
    const std::vector<std::string>& c = host_.calls;
    return c.size() >= 4 && c[c.size() - 4] == "UpdateControlWindow" && c[c.size() - 1] == "restart" &&
           c[c.size() - 2] == "StartStream_Internal";
  }

  // Must stay declared before the host, whose initialiser reads this folder's path; members are
  // initialised in declaration order.
  TempFolder folder_;
  RecordingHost host_{folder_.path()};
};

// The motion 3 row is a decoy: its bitrate of 10 fits every request, so a choice that ignored
// motion could show 999. For 1500 the rows 500 and 1000 fit and 2000 does not, giving key frame
// 100, while the target stays the requested 1500 and not the row's 1000.
TEST_F(VisualSettings, RowForTheBitrate) {
  Write("auto576i", Preset(1, 2, 500, "<KeyFrame>50</KeyFrame>") + Preset(1, 2, 1000, "<KeyFrame>100</KeyFrame>") +
                        Preset(1, 2, 2000, "<KeyFrame>200</KeyFrame>") +
                        Preset(1, 3, 10, "<KeyFrame>999</KeyFrame>"));
  struct Case {
    int bitrate;
    int keyFrame;
    int appliedTarget;
  };
  const Case cases[] = {
      {1500, 100, 1500},  // the last row that fits
      {300, 50, 300},     // nothing fits: the first matching row
      {5000, 200, 5000},
      {10, 50, 64},       // below 64 counts as 64
  };
  for (const Case& c : cases) {
    // Without this, Scheduled() could be satisfied by the calls of the previous case. Neighbouring
    // cases also expect different key frames and targets, so a stale value would show.
    host_.calls.clear();
    EXPECT_EQ(SelectVisualSettings(1, 2, c.bitrate, 0), 0);
    EXPECT_EQ(Get("codecMAXIFrameDistance"), c.keyFrame) << c.bitrate;
    EXPECT_EQ(host_.globals["codecMAXIFrameDistance"], c.keyFrame) << c.bitrate;
    EXPECT_EQ(host_.targetKbps, c.appliedTarget) << c.bitrate;
    EXPECT_TRUE(Scheduled()) << c.bitrate;
  }
}

// A limit of 0.5 rules out the rows with 1.0 and 2.0 although 300 is the highest bitrate that
// fits; the row at exactly 0.5 stays in. A limit of 0 means no limit, so the 300 row wins.
TEST_F(VisualSettings, BufferLimitExcludesLargerRows) {
  Write("auto576i", Preset(0, 0, 100, "<VBR>1.0</VBR><KeyFrame>1</KeyFrame>") +
                        Preset(0, 0, 200, "<VBR>0.5</VBR><KeyFrame>2</KeyFrame>") +
                        Preset(0, 0, 300, "<VBR>2.0</VBR><KeyFrame>3</KeyFrame>"));
  SelectVisualSettings(0, 0, 1000, 0.5f);
  EXPECT_EQ(Get("codecMAXIFrameDistance"), 2);
  EXPECT_FLOAT_EQ(host_.bufferSeconds, 0.5f);
  SelectVisualSettings(0, 0, 1000, 0);
  EXPECT_EQ(Get("codecMAXIFrameDistance"), 3);
  EXPECT_FLOAT_EQ(host_.bufferSeconds, 2.0f);  // the row's buffer when none is asked
}

TEST_F(VisualSettings, CodeTables) {
  struct Case {
    const char* values;
    const char* key;
    int expected;
  };
  const Case cases[] = {
      {"<FrameRate>1</FrameRate>", "codecHalfFrameRate", 34},
      {"<FrameRate>6</FrameRate>", "codecHalfFrameRate", 9},
      {"<FrameRate>7</FrameRate>", "codecHalfFrameRate", -7},  // unknown code: unchanged
      {"<Resolution>0</Resolution>", "resolution", 3},
      {"<Resolution>4</Resolution>", "resolution", 4},
      {"<Resolution>203</Resolution>", "resolution", 0},
      {"<Resolution>203</Resolution>", "downconvert", 1},
      {"<Resolution>9</Resolution>", "resolution", 6},  // SD input cannot keep a full picture
      {"<AudioCodec>1</AudioCodec><AudioChannels>1</AudioChannels>", "AudioCodec", 1},
      {"<AudioCodec>4</AudioCodec>", "AudioCodec", 2},
      {"<AudioCodec>2</AudioCodec>", "AAC_full", 0},
      {"<AudioCodec>0</AudioCodec><AudioChannels>2</AudioChannels>", "SoundChannels", 2},
  };
  for (const Case& c : cases) {
    // Puts the markers back for each case. Otherwise the unknown frame rate code 7 would still
    // read the 9 that code 6 wrote just before, and "unchanged" could not be told from "written".
    SetUp();
    Write("auto576i", Preset(0, 0, 100, c.values));
    SelectVisualSettings(0, 0, 1000, 0);
    EXPECT_EQ(Get(c.key), c.expected) << c.values;
  }
}

TEST_F(VisualSettings, OverwriteAudioGivesFullAacInStereo) {
  Write("auto576i", Preset(0, 0, 100, "<AudioCodec>3</AudioCodec><AudioChannels>1</AudioChannels>"));
  SetProfInt("abn_OverwriteAudio", 1);
  SelectVisualSettings(0, 0, 1000, 0);
  EXPECT_EQ(Get("AudioCodec"), 0);
  EXPECT_EQ(Get("AAC_full"), 1);
  EXPECT_EQ(Get("SoundChannels"), 2);
  SetProfInt("abn_OverwriteAudio", 0);
}

// Code 201 in the 720p50 row sends the choice to the SD table, whose row then decides: key frame
// 8, not 7. That row carries a code of the same 20x group, yet only two files are opened, so the
// repeat does not loop.
TEST_F(VisualSettings, HdRowNeedingSdRepeatsOnceOnTheSdFile) {
  host_.hdCapable = true;
  host_.hdtv = 1;
  host_.standard = 2;
  Write("auto720p50", Preset(0, 0, 100, "<Resolution>201</Resolution><KeyFrame>7</KeyFrame>"));
  Write("auto576i", Preset(0, 0, 100, "<Resolution>202</Resolution><KeyFrame>8</KeyFrame>"));
  SelectVisualSettings(0, 0, 1000, 0);
  EXPECT_EQ(host_.opened, (std::vector<std::string>{"auto720p50", "auto576i"}));
  EXPECT_EQ(Get("codecMAXIFrameDistance"), 8);
  EXPECT_EQ(Get("resolution"), 1);
  EXPECT_EQ(Get("downconvert"), 1);
}

// Falling back to the first row happens only among rows whose delay and motion match. Here none
// does, so neither a setting nor a target is applied, but the four closing calls still come in
// full.
TEST_F(VisualSettings, NoMatchStillSchedulesTheStart) {
  Write("auto576i", Preset(5, 5, 100, "<KeyFrame>1</KeyFrame>"));
  SelectVisualSettings(0, 0, 1000, 0);
  EXPECT_EQ(Get("codecMAXIFrameDistance"), -7);
  EXPECT_EQ(host_.targetKbps, -1);
  EXPECT_EQ(host_.calls, (std::vector<std::string>{"UpdateControlWindow", "ApplyControlSettingsOnly",
                                                    "StartStream_Internal", "restart"}));
  host_.calls.clear();
  SelectVisualSettings(0, 0, 1000, 0);  // and a missing file alike
  // Standard 0 selects auto480i, which this test did not write. The check below sees only the last
  // four calls, those of this final choice.
  host_.standard = 0;
  SelectVisualSettings(0, 0, 1000, 0);
  EXPECT_TRUE(Scheduled());
}

// The attributes say 3 and 3, yet the row is found under 0 and 0: on an element of another name
// they are not read as keys.
TEST_F(VisualSettings, RowsNotNamedPresetHaveZeroKeys) {
  Write("auto576i", "<Other delay=\"3\" motion=\"3\"><KeyFrame>4</KeyFrame></Other>\n");
  SelectVisualSettings(0, 0, 1000, 0);
  EXPECT_EQ(Get("codecMAXIFrameDistance"), 4);
}

// The same standard can name different tables: 2 gives auto576i without HD, auto1080i50 with hdtv
// 0 and auto720p50 with hdtv 1. Either an SD signal or forceSD turns that last one back into
// auto576i. Standards without an entry of their own, such as 7, end at auto480i.
TEST_F(VisualSettings, FileNameForTheInput) {
  struct Case {
    bool hdCapable;
    int hdtv;
    int standard;
    bool sdSignal;
    int forceSD;
    const char* name;
  };
  const Case cases[] = {
      {false, 0, 2, false, 0, "auto576i"},   {false, 0, 0, false, 0, "auto480i"},
      {true, 0, 0, false, 0, "auto1080i60"}, {true, 0, 4, false, 0, "auto1080psf"},
      {true, 0, 2, false, 0, "auto1080i50"}, {true, 0, 7, false, 0, "auto480i"},
      {true, 1, 0, false, 0, "auto720p60"},  {true, 1, 3, false, 0, "auto1080psf"},
      {true, 1, 4, false, 0, "auto480i"},    {true, 1, 2, false, 0, "auto720p50"},
      {true, 1, 2, true, 0, "auto576i"},     {true, 1, 2, false, 1, "auto576i"},
  };
  for (const Case& c : cases) {
    host_.hdCapable = c.hdCapable;
    host_.hdtv = c.hdtv;
    host_.standard = c.standard;
    host_.sdSignal = c.sdSignal;
    EXPECT_STREQ(GetVisualSettingsFile(c.forceSD), c.name) << c.hdCapable << c.hdtv << c.standard;
  }
}

// The tables the program ships, chosen from and applied for every input
// kind, content kind and buffer limit, at every row's bitrate and one
// below it (and beyond both ends), against an independent model of the
// choice (visual_settings_model.py) that reads the same files.
TEST(ShippedVisualSettings, EveryRowAndEdgeAsTheModelChoosesIt) {
  KLV_REQUIRE_TOOL("python3");
  const std::string resources = std::string(KLV_TEST_SOURCE_DIR) + "/../../resources";
  std::istringstream edges(ModelOutput("visual_settings_model.py", "--bitrates " + resources));
  // 0 and 63 lie below the floor of 64 that the choice applies; 1000000 is meant to lie above the
  // rows.
  std::vector<int> bitrates = {0, 63, 1000000};
  for (int b; edges >> b;) {
    // A row starts to fit at its own bitrate, so the choice can change between b - 1 and b: a row
    // at 1000 is out of reach at 999.
    bitrates.push_back(b - 1);
    bitrates.push_back(b);
  }
  // With no output from the model only the three fixed bitrates would remain, and the comparison
  // would pass while testing very little.
  ASSERT_GT(bitrates.size(), 10u) << "no row bitrates read from " << resources;

  struct Input {
    bool hdCapable;
    int standard, hdtv, isHDTV;
    bool sdOnly;
  };
  const Input inputs[] = {
      {false, 0, 0, 0, false}, {false, 2, 0, 0, false}, {true, 0, 0, 1, false}, {true, 2, 0, 1, false},
      {true, 1, 0, 1, false},  {true, 0, 1, 1, false},  {true, 2, 1, 1, false}, {true, 0, 0, 1, true},
  };
  // The content kinds with the buffers the program hands each: the
  // reliable kind only ever follows a run that leaves none (0), the others
  // 0 or what the run found (0.15 s and up); 0.1 s lies below every row.
  struct Kind {
    int delay, motion;
    std::vector<float> vbrs;
  };
  const Kind kinds[] = {{1, 1, {0.0f}}, {0, 0, {0.0f, 0.15f, 0.8f}}, {0, 1, {0.0f, 0.15f, 1.0f}}};
  struct Probe {
    Input in;
    int delay, motion, bitrate;
    float vbr;
  };
  std::vector<Probe> probes;
  // The kinds have 1, 3 and 3 buffers, so B bitrates give 8 * (7 * B + 3) probes; 28 bitrates make
  // 1592.
  for (const Input& in : inputs) {
    for (const Kind& kind : kinds) {
      for (int bitrate : bitrates)
        for (float vbr : kind.vbrs) probes.push_back({in, kind.delay, kind.motion, bitrate, vbr});
      // One probe per input and kind with a limit that no row meets; these are the "none" answers
      // counted at the end.
      probes.push_back({in, kind.delay, kind.motion, 5000, 0.1f});
    }
  }

  TempFolder folder;
  const std::string probeFile = folder.File("probes.txt");
  {
    // The enclosing block closes the stream, so the whole file is written before the model opens
    // it. The model answers one line per probe in this order, which is how the loop below pairs
    // them.
    std::ofstream out(probeFile);
    for (const Probe& p : probes)
      out << p.in.hdCapable << ' ' << p.in.standard << ' ' << p.in.hdtv << ' ' << p.in.isHDTV << ' '
          << p.in.sdOnly << ' ' << p.delay << ' ' << p.motion << ' ' << p.bitrate << ' ' << p.vbr << '\n';
  }
  std::istringstream model(ModelOutput("visual_settings_model.py", resources + " " + probeFile));

  const char* const written[] = {"downconvert",         "resolution",          "codecHalfFrameRate",
                                 "AudioCodec",          "AAC_full",            "SoundChannels",
                                 "Lowbitrate",          "AudioSamplingRate",   "codecMAXIFrameDistance",
                                 "codecEnableDeinterlace", "codecEnableOdctF", "codecRecycleIntraBlock",
                                 "codecPreferQuality",  "codecPreferQualityI", "codecPreferQualityP",
                                 "codecAudioOnly"};
  // A setting actually written as -7 would be taken for untouched, so the marker must stay outside
  // the values the tables can produce.
  constexpr int kUntouched = -7;
  // Some 1,600 choices write some 50,000 settings: the store on a memory
  // file system keeps its syncs quick.
  TempFolder store("/dev/shm");
  SetApplicationPList(store.File("settings.plist").c_str());
  RecordingHost host(resources);
  SetVisualSettingsHost(&host);
  SetProfInt("abn_OverwriteAudio", 0);
  int matched = 0, none = 0;
  ::testing::internal::CaptureStdout();
  for (const Probe& p : probes) {
    std::string expected;
    // Running out of answers only ends the loop; the count after it reports the shortfall.
    if (!std::getline(model, expected)) break;
    for (const char* key : written) SetProfInt(key, kUntouched);
    host.hdCapable = p.in.hdCapable;
    host.standard = p.in.standard;
    host.hdtv = p.in.hdtv;
    host.isHDTV = p.in.isHDTV;
    host.sdOnly = p.in.sdOnly;
    host.opened.clear();
    host.calls.clear();
    host.targetKbps = -1;
    host.bufferSeconds = -1;
    SelectVisualSettings(p.delay, p.motion, p.bitrate, p.vbr);
    // The map sorts by key, so the text follows key order and not the order of the list above. The
    // model's lines have to be sorted alike.
    std::map<std::string, int> got;
    for (const char* key : written)
      if (GetProfInt(key, kUntouched) != kUntouched) got[key] = GetProfInt(key, kUntouched);
    std::string actual;
    // Both conditions are needed: a row that writes none of the listed settings still sets the
    // target bitrate, and so counts as a match.
    if (got.empty() && host.targetKbps == -1) {
      actual = "none";
      ++none;
      EXPECT_FLOAT_EQ(p.vbr, 0.1f) << "no row for a buffer the program hands over";
    } else {
      for (const auto& [key, value] : got) actual += key + "=" + std::to_string(value) + " ";
      char tail[96];
      // Names the last file opened, which after a repeat on the SD table is the one that decided.
      // Three decimals hide float noise, so 0.15f prints as 0.150.
      std::snprintf(tail, sizeof tail, "file=%s target=%d buffer=%.3f",
                    host.opened.empty() ? "?" : host.opened.back().c_str(), host.targetKbps,
                    static_cast<double>(host.bufferSeconds));
      actual += tail;
      ++matched;
    }
    // Every choice, a row or none, schedules the stream start.
    const bool scheduled = host.calls.size() >= 2 && host.calls.back() == "restart" &&
                           host.calls[host.calls.size() - 2] == "StartStream_Internal";
    if (actual != expected || !scheduled) {
      ::testing::internal::GetCapturedStdout();
      // FAIL returns from the test at once, so the local host and the temporary store are detached
      // here first; otherwise the process would keep pointing at both after they are gone.
      SetVisualSettingsHost(nullptr);
      SetApplicationPList(nullptr);
      FAIL() << "input " << p.in.hdCapable << "/" << p.in.standard << "/" << p.in.hdtv << "/" << p.in.sdOnly
             << " keys " << p.delay << p.motion << " bitrate " << p.bitrate << " vbr " << p.vbr << "\n  model:   "
             << expected << "\n  encoder: " << actual << (scheduled ? "" : "\n  no stream start scheduled");
    }
  }
  ::testing::internal::GetCapturedStdout();
  SetVisualSettingsHost(nullptr);
  SetApplicationPList(nullptr);
  EXPECT_EQ(matched + none, static_cast<int>(probes.size())) << "the model answered fewer probes";
  // 8 inputs times 3 kinds gives 24, one for each 0.1 s probe. Fewer would mean that a row was
  // applied despite exceeding the limit.
  EXPECT_EQ(none, static_cast<int>(std::size(inputs) * std::size(kinds)));
}

}  // namespace
