/*
 * Runs each settings dialog against scripted answers and follows the typed text through parsing
 * and limiting to the globals and the stored setting. A script has to be queued before the dialog
 * is opened, usually through Type(). A dialog returns 1 when its value was taken and 0 on cancel,
 * with the ABN duration dialog as the exception. The globals reset in SetUp both feed the texts
 * the dialogs show and decide the bitrate limits, so the expected values depend on them.
 */
#include "app/windows/settings_dialogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "base/dialog_controls.h"
#include "base/settings.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "log_capture.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "app/shell_fixture.h"
#include "transport/single_path_sender.h"
#include "transport/transport_settings.h"

namespace {

using Step = ResponderStep;

class SettingsDialogs : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The network flag and the encoder model choose the bitrate limits, and the codec values are
    // what two of the dialogs show, so each test starts from the same set.
    Network = 0;
    NetworkMultiplex = 0;
    isHDTV = 0;
    EncoderModel = 9400;
    codecHalfFrameRate = 0;
    codecBufferSizeSeconds = 1.0f;
    codecBitrate_Target = 1000;
  }
  void TearDown() override {
    // Put back here too, since the bitrate cases change the model and the network flag.
    EncoderModel = 9400;
    Network = 0;
    ShellTest::TearDown();
  }
  // The next input dialog gets typed as its text and then the hit on
  // control (1 confirm, 2 cancel).
  static void Type(const std::string& typed, int control = 1) {
    ScriptedResponder::Script("InputDialog", {Step::Text(4, typed), Step::Hit(control)});
  }
  // Reads the raw file instead of asking the settings code, so a test can search everything that
  // reached the disk. A file that does not exist gives an empty text.
  std::string SettingsFileText() const {
    std::ifstream in(folder_.File("settings.plist"), std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
};

TEST_F(SettingsDialogs, BitrateTextsParseAndTakeTheLimits) {
  struct Case {
    const char* typed;
    int model;
    int network;
    int stored;
  };
  // A k or K multiplies by 1024, so "1.5k" is 1536, and a fraction left over is dropped. Text
  // without a usable number, negative numbers and nan all end at the floor of 16. The ceiling
  // varies: 25600 for model 9400, 5120 for model 2000 ("8K" would be 8192), and 1536 with the
  // network flag set ("2k" would be 2048).
  const Case cases[] = {
      {"1.5k", 9400, 0, 1536},  {"1500.9", 9400, 0, 1500}, {"8K", 2000, 0, 5120},
      {"k", 9400, 0, 16},       {"abc", 9400, 0, 16},      {"2k", 9400, 1, 1536},
      {"-7", 9400, 0, 16},      {"1e300", 9400, 0, 25600}, {"nan", 9400, 0, 16},
  };
  for (const Case& c : cases) {
    // Model and network have to be set before the dialog runs, because the limits are worked out
    // from them.
    EncoderModel = c.model;
    Network = c.network;
    Type(c.typed);
    EXPECT_EQ(SetBitrateDialog(), 1) << c.typed;
    // One confirmed value lands in three places, the shared target, codecBitrate and the stored
    // setting, and they have to agree.
    EXPECT_EQ(codecBitrate_Target.load(), c.stored) << c.typed;
    EXPECT_EQ(codecBitrate, c.stored) << c.typed;
    EXPECT_EQ(Setting("TargetBitrate"), std::to_string(c.stored)) << c.typed;
  }
}

TEST_F(SettingsDialogs, MaximumBitrateIsStoredUnlimited) {
  std::string shown;
  // With nothing stored, the field opens with def_max_bitrate.
  ScriptedResponder::Script("InputDialog", {Step::Look([&](WindowRef w) { shown = w->FindControl(0, 4)->editText; }),
                                            Step::Text(4, "20k"), Step::Hit(1)});
  EXPECT_EQ(SetMaxBitrateDialog(), 1);
  EXPECT_EQ(shown, std::to_string(def_max_bitrate));
  EXPECT_EQ(Setting("MaxBitrate"), "20480");
}

TEST_F(SettingsDialogs, MaximumBitrateTakesNoLimits) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // The suffix works as for the target bitrate, but no floor follows: "abc" is stored as 0 and
  // "-5" stays -5, where the target dialog would give 16.
  const Case cases[] = {{"0", "0"}, {"abc", "0"}, {"-5", "-5"}, {"63", "63"}, {"1.5k", "1536"}, {"4000", "4000"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // A known earlier value, so a dialog that stored nothing would leave 3000 and fail the check.
    SetProfInt("MaxBitrate", 3000);
    Type(c.typed);
    EXPECT_EQ(SetMaxBitrateDialog(), 1);
    EXPECT_EQ(Setting("MaxBitrate"), c.stored);
  }
}

TEST_F(SettingsDialogs, IntegerDialogsApplyTheirLimits) {
  struct Case {
    const char* name;
    std::function<int()> run;
    const char* key;
    const char* typed;
    const char* stored;
  };
  // Packet sizes are rounded down to a multiple of 16 and kept within 16..1960: 1000 becomes 992
  // (62 x 16), and 31 becomes 16. The upper limit is stored as it is, though 1960 is not such a
  // multiple. Numbers too long for an integer go to the limit on their own side instead of
  // wrapping, and text after the leading digits is ignored, as in "250 frames".
  const Case cases[] = {
      {"ttl", ChangeTTLDlg, "TTL", "0", "1"},
      {"ttl", ChangeTTLDlg, "TTL", "300", "255"},
      {"ttl", ChangeTTLDlg, "TTL", "x", "1"},
      {"packet", ChangeIPPackDlg, "IP_PackSize", "1000", "992"},
      {"packet", ChangeIPPackDlg, "IP_PackSize", "8", "16"},
      {"packet", ChangeIPPackDlg, "IP_PackSize", "5000", "1960"},
      {"packet", ChangeIPPackDlg, "IP_PackSize", "x", "16"},
      {"packet", ChangeIPPackDlg, "IP_PackSize", "31", "16"},
      {"packet", ChangeIPPackDlg, "IP_PackSize", "-100", "16"},
      {"key frames", ChangeIFramesDlg, "codecMAXIFrameDistance", "-5", "0"},
      {"key frames", ChangeIFramesDlg, "codecMAXIFrameDistance", "12000", "9999"},
      {"key frames", ChangeIFramesDlg, "codecMAXIFrameDistance", "250 frames", "250"},
      {"port", ChangePortDlg, "udp_port", "70000", "65535"},
      {"port", ChangePortDlg, "udp_port", "0", "1"},
      {"port", ChangePortDlg, "udp_port", "99999999999999999999", "65535"},
      {"port", ChangePortDlg, "udp_port", "-99999999999999999999", "1"},
  };
  for (const Case& c : cases) {
    Type(c.typed);
    EXPECT_EQ(c.run(), 1) << c.name << " " << c.typed;
    EXPECT_EQ(Setting(c.key), c.stored) << c.name << " " << c.typed;
  }
  // The globals hold the result of the last case for each dialog, "x" for the TTL and "-100" for
  // the packet size, so reordering the table changes these expectations.
  EXPECT_EQ(IP_Mult_TTL, 1);
  EXPECT_EQ(IP_PackSize, 16);
  // The stored 16 is raised to the network layer's floor when read: the
  // next opening of the dialog shows 128.
  std::string shown;
  ScriptedResponder::Script("InputDialog",
                            {Step::Look([&](WindowRef w) { shown = w->FindControl(0, 4)->editText; }), Step::Hit(2)});
  EXPECT_EQ(ChangeIPPackDlg(), 0);
  EXPECT_EQ(shown, "128");
  // Opening the dialog is enough to change the global: this one was cancelled, yet IP_PackSize
  // went from 16 to 128.
  EXPECT_EQ(IP_PackSize, 128);
  EXPECT_EQ(codecMAXIFrameDistance, 250);
  EXPECT_EQ(TargetPort, 1);
}

TEST_F(SettingsDialogs, DialogsShowTheCurrentValueUnderTheirTitles) {
  struct Case {
    std::function<int()> run;
    const char* title;
    const char* prompt;
    const char* shown;
  };
  SetProfInt("IP_PackSize", 1000);  // the stored-value rule shows 992
  SetProfInt("MaxBitrate", 6000);
  // The target bitrate and the buffer size come from the globals set in SetUp, the packet size and
  // maximum bitrate from the two settings above, and most others are defaults with nothing stored.
  // The password dialog shows only a mask.
  const Case cases[] = {
      {SetBitrateDialog, "Set Target Bitrate", "Input target bitrate", "1000"},
      {SetMaxBitrateDialog, "Set Maximum Auto-bandwidth Bitrate", "Input Maximum ABN bitrate", "6000"},
      {ChangeTTLDlg, "Set Multicast TTL", "Input time-to-live (1..255)", "175"},
      {ChangeIPPackDlg, "Change IP packet size (16..1960)", "Packet size", "992"},
      {ChangeIFramesDlg, "Set Key Frame frequency", "Input maximum keyframe distance", "300"},
      {ChangePortDlg, "Set UDP port number", "Input target(decoder) port", "1770"},
      {ChangeAbnTimeDlg, "Change ABN duration ", "Input bitrate test duration", "60"},
      {ChangeBufferSizeDlg, "Set VBR buffer size", "Input buffer size", "1.00"},
      {[] { return ChangeDecoderIPDlg(1); }, "Set target decoder IP, #2", "Type in IP address", "127.0.0.1"},
      {SetCryptoPassword, "Set Encryption password", "Password (six or more letters)", "****"},
  };
  for (const Case& c : cases) {
    std::string title;
    std::string prompt;
    std::string shown;
    ScriptedResponder::Script("InputDialog", {Step::Look([&](WindowRef w) {
                                                title = w->title;
                                                prompt = w->FindControl(0, 3)->editText;
                                                shown = w->FindControl(0, 4)->editText;
                                              }),
                                              Step::Hit(2)});
    EXPECT_EQ(c.run(), 0) << c.title;
    EXPECT_EQ(title, c.title);
    EXPECT_EQ(prompt, c.prompt) << c.title;
    EXPECT_EQ(shown, c.shown) << c.title;
  }
  // The prompt and the unit are shown only; the field is the one to edit.
  ScriptedResponder::Script("InputDialog", {Step::Look([&](WindowRef w) {
                                              EXPECT_TRUE(w->FindControl(0, 3)->layout.readOnly);
                                              EXPECT_TRUE(w->FindControl(0, 5)->layout.readOnly);
                                              EXPECT_FALSE(w->FindControl(0, 4)->layout.readOnly);
                                              EXPECT_EQ(w->focus, 4);
                                              EXPECT_EQ(w->defaultButton, 1);
                                            }),
                                            Step::Hit(2)});
  SetBitrateDialog();
}

TEST_F(SettingsDialogs, CancelStoresNothing) {
  const std::vector<std::pair<std::function<int()>, const char*>> dialogs = {
      {SetBitrateDialog, "TargetBitrate"},
      {SetMaxBitrateDialog, "MaxBitrate"},
      {ChangeBufferSizeDlg, "BufferSuze"},
      {[] { return ChangeDecoderIPDlg(0); }, "DecoderIP"},
      {[] { return ChangeDecoderIPDlg(1); }, "DecoderIP2"},
      {ChangeTTLDlg, "TTL"},
      {ChangeIPPackDlg, "IP_PackSize"},
      {ChangeIFramesDlg, "codecMAXIFrameDistance"},
      {ChangePortDlg, "udp_port"},
      {ChangeMonitorIPDlg, "MonitorIP"},
      {ChangeAbnTimeDlg, "ABN_TIME"},
      {SetCryptoPassword, "EncryptionKey1"},
  };
  for (const auto& [run, key] : dialogs) {
    // The text would pass as a number and, at seven characters, is long enough for a password, so
    // only the cancel can be the reason that nothing is stored.
    Type("1234567", 2);
    EXPECT_EQ(run(), 0) << key;
    EXPECT_EQ(Setting(key), "<missing>") << key;
  }
}

TEST_F(SettingsDialogs, BufferLengthIsStoredAsTyped) {
  Type("2.5");
  EXPECT_EQ(ChangeBufferSizeDlg(), 1);
  // 2.5 has an exact float value, so comparing for equality is sound here. The setting is written
  // with two decimals.
  EXPECT_EQ(codecBufferSizeSeconds.load(), 2.5f);
  EXPECT_EQ(Setting("BufferSuze"), "2.50");
}

TEST_F(SettingsDialogs, AddressesAndDurationAreStoredAsTyped) {
  Type("10.0.0.9");
  // The index counts from 0, so 1 is the second decoder with its own key, DecoderIP2; the first
  // one's key must stay untouched.
  EXPECT_EQ(ChangeDecoderIPDlg(1), 1);
  EXPECT_EQ(Setting("DecoderIP2"), "10.0.0.9");
  EXPECT_EQ(Setting("DecoderIP"), "<missing>");
  // Address dialogs do not check the form of the text, so whoever reads the setting has to cope
  // with anything.
  Type("not an address");
  EXPECT_EQ(ChangeMonitorIPDlg(), 1);
  EXPECT_EQ(Setting("MonitorIP"), "not an address");
  Type("45s");
  EXPECT_EQ(ChangeAbnTimeDlg(), 0);  // confirmed or not, it reports 0
  EXPECT_EQ(Setting("ABN_TIME"), "45s");
}

TEST_F(SettingsDialogs, ALongInputIsCutToTheBuffer) {
  // The dialog hands over up to 191 characters; the buffers hold 131.
  Type(std::string(191, '7'));
  EXPECT_EQ(ChangeDecoderIPDlg(0), 1);
  EXPECT_EQ(Setting("DecoderIP"), std::string(131, '7'));
  Type(std::string(191, '9'));
  EXPECT_EQ(ChangePortDlg(), 1);
  // The 131 nines that remain are still far beyond an integer and end at the port limit.
  EXPECT_EQ(Setting("udp_port"), "65535");
  // The cut also removes the "k", so nothing is multiplied; the 131 ones already exceed an int and
  // are stored as its maximum, 2147483647.
  Type(std::string(190, '1') + "k");
  EXPECT_EQ(SetMaxBitrateDialog(), 1);
  EXPECT_EQ(Setting("MaxBitrate"), std::to_string(0x7fffffff));
}

TEST_F(SettingsDialogs, PasswordsDeriveKeysOnlyFromSixCharactersAndAreNeverWritten) {
  LogCapture log;
  // The checks below that a text is absent from the log would pass on an empty capture, so the
  // capture must really be running.
  ASSERT_TRUE(log.started());
  // Five characters is the longest password refused. Being refused returns 0, just as a cancel
  // does, and only the log message tells them apart.
  for (const char* shortOne : {"abcd", "abcde", ""}) {
    Type(shortOne);
    EXPECT_EQ(SetCryptoPassword(), 0) << shortOne;
    EXPECT_EQ(Setting("EncryptionKey1"), "<missing>") << shortOne;
  }
  const std::string password = "Zq7pW!secret";
  Type(password);
  EXPECT_EQ(SetCryptoPassword(), 1);
  // Read back so that the log can be searched for the derived key as well as for the password.
  const std::string key = Setting("EncryptionKey1");
  EXPECT_NE(key, "<missing>");
  const std::string logged = log.Stop();
  EXPECT_NE(logged.find("6 or more characters"), std::string::npos) << logged;
  EXPECT_EQ(logged.find(password), std::string::npos);
  EXPECT_EQ(logged.find("abcde"), std::string::npos);
  EXPECT_EQ(logged.find(key), std::string::npos);
  EXPECT_EQ(SettingsFileText().find(password), std::string::npos);
  struct stat info{};
  ASSERT_EQ(stat(folder_.File("settings.plist").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
