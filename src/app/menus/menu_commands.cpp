/*
 * Carries out one command id by writing settings and globals and raising request flags that other
 * code picks up. ProcessMenuCommand handles the preset-group and one-click ranges itself, then
 * offers the id to four group functions in turn; the first that returns true has consumed it. A
 * command that needs a restart usually pauses encoding, stores the new values and only then raises
 * the flags, so that whoever sees a flag finds the values in place. Rebuilds of the Presets and
 * Metadata menus are posted to the main run loop instead of being flagged.
 */
#include "app/menus/menu_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/menus/menu_bar.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/windows/control_window.h"
#include "app/windows/metadata_dialogs.h"
#include "app/windows/modal_dialogs.h"
#include "app/windows/preset_group_dialog.h"
#include "app/windows/settings_dialogs.h"
#include "app/windows/tovr_dialog.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/version.h"
#include "control/control_shell.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/numbered_presets.h"
#include "control/one_click_presets.h"
#include "control/preset_groups.h"
#include "control/stream_commands.h"
#include "control/stream_metadata.h"
#include "host/run_loop.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "pipeline/slice_conversion.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"

const char* const HalfDuplexName = "2000.txt";

namespace {

// The follow-ups many commands share.
void Pause() { SafePauseEncoding(); }

// Returns at once, since it only raises two flags. Store every changed setting before calling it,
// because the flags may be acted on as soon as they are set.
void NetworkRestart() {
  PrintLogEcho("Scheduling SetUpNetworkMenu");
  SetUpNetworkMenuCommand.store(1);
  Encoder_Need_Restart_Fast.store(1);
}

// For changes that need fresh check marks but no restart; VideoRestart raises the same flag and
// asks for the restart as well.
void VideoMenu() { Need_SetupAVMenu.store(1); }

void VideoRestart() {
  Need_SetupAVMenu.store(1);
  Encoder_Need_Restart_Fast.store(1);
}

// Menus belong to the main thread; the dispatcher also runs on the web
// panel's: the rebuilds run there.
void PresetsMenu() {
  // The lambda captures nothing, so it may run long after the command returned; the rebuild then
  // shows the settings as they stand at that moment.
  MainRunLoop().Post([] { SetupPresetsMenu(); });
}

void MetadataMenu() {
  MainRunLoop().Post([] { SetupMetadataMenu(); });
}

// Every nonzero value counts as on: a stored 2 switches to 0, and the next switch gives 1, not 2.
int Not(int value) { return value == 0 ? 1 : 0; }

// Toggles a global and stores it under its own name.
void Toggle(int& global, const char* key) {
  // The global decides the new value, not the stored setting; ToggleSetting below starts from the
  // store instead.
  global = Not(global);
  SetProfInt(key, global);
}

void Toggle(std::atomic<int>& global, const char* key) {
  global.store(Not(global.load()));
  SetProfInt(key, global.load());
}

// A setting with the default of the one table that holds it.
int Setting(const char* key) { return ShellSettingInt(key); }

// A setting that exists only as a setting: switched and stored.
void ToggleSetting(const char* key) { SetProfInt(key, Not(Setting(key))); }

// The role word is the whole file: no terminating zero, old text gone.
void WriteRole(const char* word) {
  PrintLogEcho("IDC_SET as ... %s", word);
  // Without O_TRUNC a shorter word would keep the tail of a longer one: "DECODER " (8 bytes)
  // written over "SD_ENCODER " (11 bytes) would end in "ER ".
  const int fd = open(HalfDuplexName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    PrintLogEcho("Cannot create %s: %s\n", HalfDuplexName, strerror(errno));
    return;
  }
  const size_t length = strlen(word);
  size_t done = 0;
  // write may take only part of the word, so the loop continues from the bytes already done. An
  // interrupted call is repeated; a result of 0 ends the loop like an error, as it could otherwise
  // spin forever.
  while (done < length) {
    const ssize_t n = write(fd, word + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      PrintLogEcho("Cannot write %s: %s\n", HalfDuplexName, strerror(errno));
      break;
    }
    done += static_cast<size_t>(n);
  }
  close(fd);
}

// A dialog of the settings dialogs; on confirmation: pause and restart.
void DialogThenNetworkRestart(int (*dialog)()) {
  // The pause comes after the dialog, so this function leaves encoding alone while the dialog is
  // open and after a cancel.
  if (!dialog()) return;
  Pause();
  NetworkRestart();
}

// One-click preset editing: 6 ids per button after the common clear.
void OneClickCommand(int id) {
  // Id 6309 gives d 9, n 2 and r 3: the bitrate prompt for field 2 of preset 2. Id 6330 gives n 6,
  // but its r is 0, so the name tables below are indexed with n - 1 of at most 4.
  const int d = id - 6300;
  const int n = d / 6 + 1;
  const int r = d % 6;
  if (r == 0) {
    clearOCpreset(0);
  } else if (r == 5) {
    clearOCpreset(n);
  } else {
    // Both tables are indexed by r from 1 to 4 and must stay in step: r 2 edits field 3 (IP), r 3
    // field 2 (bitrate), r 4 field 1 (shaping). The null prompts are not reached, because r 1
    // builds its own prompt from the default name.
    static const int kField[] = {0, 0, 3, 2, 1};
    static const char* const kPrompt[] = {nullptr, nullptr, "Set target IP", "Set target Bitrate", "Set shaping value"};
    const int field = kField[r];
    char title[kSettingsDialogText];
    char prompt[kSettingsDialogText];
    if (r == 1) {
      snprintf(title, sizeof title, "Rename preset #%d", n);
      snprintf(prompt, sizeof prompt, "Edit preset #%d[%s] name", n, ocDefaultNames[n - 1]);
    } else {
      snprintf(title, sizeof title, "Preset '%s'", ocNames[n - 1].c_str());
      snprintf(prompt, sizeof prompt, "%s", kPrompt[r]);
    }
    char text[kSettingsDialogText];
    // The buffer carries the current value into the dialog and the edited text out again; a longer
    // value is cut to the buffer size.
    snprintf(text, sizeof text, "%s", getOCvalue(n, field, "-").c_str());
    if (MacMakeInputDialog(title, prompt, "", text, sizeof text)) {
      setOCvalue(n, field, text);
      // Only the name field changes what the button shows.
      if (r == 1) ocSetButtonText(n);
    }
  }
  // Runs after a cancelled edit too; the rebuild then shows the unchanged values.
  PresetsMenu();
}

// The index alone does not name a choice: index 0 is command 40011 with down 1 but command 40070
// with down 0. Both values must therefore be passed together.
void SetResolutionCommand(int down, int index) {
  Pause();
  downconvert = down;
  SetProfInt("downconvert", down);
  SetResolution(index);
  VideoRestart();
}

void SetChannels(const char* log, int channels) {
  PrintLogEcho("%s", log);
  Pause();
  SetProfInt("SoundChannels", channels);
  VideoRestart();
}

// Audio codec choices: the setting values each one writes (-1: left alone).
void SetAudioCodec(const char* log, int codec, int aacFull, int channels, int lowBitrate) {
  PrintLogEcho("%s", log);
  Pause();
  SetProfInt("AudioCodec", codec);
  // The tests are for >= 0 because 0 is a real value here: AAC LB stores AAC_full 0 and GSM stores
  // Lowbitrate 0. A -1 keeps what an earlier choice stored.
  if (aacFull >= 0) SetProfInt("AAC_full", aacFull);
  if (channels >= 0) SetProfInt("SoundChannels", channels);
  if (lowBitrate >= 0) SetProfInt("Lowbitrate", lowBitrate);
  VideoRestart();
}

// The metadata switch is forced on while a field is marked required.
void ToggleTransmitMetadata() {
  static const char* const kFlags[] = {"Meta_Slug_Flag",     "Meta_Location_Flag", "Meta_Connectivity_Flag",
                                       "Meta_Reporter_Flag", "Meta_Producer_Flag", "Meta_DRM_Flag",
                                       "Meta_Network1_Flag", "Meta_Network2_Flag", "Meta_Network3_Flag"};
  // Starts from the stored setting, not from the global, which is then overwritten with the
  // result.
  TransmitMetadata = Not(Setting("TransmitMetadata"));
  // Only bit 0 of a flag marks the field as required: a flag of 3 forces the switch on, a flag of
  // 2 does not. With one required field, switching off goes 1, 0 and back to 1, so the command
  // changes nothing.
  for (const char* key : kFlags)
    if (Setting(key) & 1) TransmitMetadata = 1;
  SetProfInt("TransmitMetadata", TransmitMetadata);
  MetadataMenu();
}

bool NetworkCommand(int id) {
  // The id carries the value: 304 to 311 store 0 to 7, so 307 stores 3.
  if (id >= 304 && id <= 311) {
    Pause();
    SetProfInt("LINE_BUILD_OUT", id - 304);
    NetworkRestart();
    return true;
  }
  switch (id) {
    case 300:
    // Both ids choose network 1 and differ only in the E1 setting, which is rewritten each time so
    // that no old choice survives.
    case 318:
      Pause();
      Network = 1;
      SetProfInt("Network", 1);
      SetProfInt("E1", id == 318 ? 1 : 0);
      NetworkRestart();
      return true;
    case 301:
    case 320:
      Pause();
      // The live global and the stored setting get the same value: 0 for 301, 2 for 320.
      Network = id == 301 ? 0 : 2;
      SetProfInt("Network", Network);
      NetworkRestart();
      return true;
    case 302:
    case 303:
      Pause();
      SetProfInt("Telco", id == 302 ? 1 : 0);
      NetworkRestart();
      return true;
    // The lambdas bind the dialog's argument. They must stay without captures, since only then do
    // they convert to the plain function pointer that DialogThenNetworkRestart takes.
    case 312: DialogThenNetworkRestart([] { return ChangeDecoderIPDlg(0); }); return true;
    case 702: DialogThenNetworkRestart([] { return ChangeDecoderIPDlg(1); }); return true;
    case 313:
      Pause();
      ToggleSetting("Enable IP Monitor");
      NetworkRestart();
      return true;
    // The dialog's result is not used, and no pause or restart is asked for here.
    case 314: ChangeMonitorIPDlg(); return true;
    case 315: DialogThenNetworkRestart(SetBitrateDialog); return true;
    case 319: DialogThenNetworkRestart(ChangePortDlg); return true;
    case 700:
    case 701:
    case 703:
      Pause();
      // The stored values do not follow the id order: 700 stores 1, 701 stores 0 and 703 stores 2.
      SetProfInt("Multiplex", id == 700 ? 1 : id == 701 ? 0 : 2);
      NetworkRestart();
      return true;
    case 704: DialogThenNetworkRestart(ChangeTTLDlg); return true;
    case 706: DialogThenNetworkRestart(ChangeIPPackDlg); return true;
    // False lets ProcessMenuCommand try the next group, so an id handled above has to return true
    // even when its dialog was cancelled.
    default: return false;
  }
}

bool EncoderCommand(int id) {
  // Ids 5000 to 5031 store 0 to 31, the distance from 5000.
  if (id >= 5000 && id <= 5031) {
    Pause();
    SetProfInt("FEC", id - 5000);
    NetworkRestart();
    return true;
  }
  switch (id) {
    // A bare restart: no pause, no setting and no Network menu rebuild.
    case 1021: Encoder_Need_Restart_Fast.store(1); return true;
    // Leaves a request for the encoder, which keeps running; nothing is stored.
    case 1032: CodecInsertKeyFrame.store(1); return true;
    case 4018:
      if (ChangeIFramesDlg()) VideoMenu();
      return true;
    case 5100:
    case 5103:
    case 5105:
    case 5110:
    case 5120:
      Pause();
      // Only the listed ids are accepted, so the stored value is one of 0, 3, 5, 10 and 20.
      SetProfInt("ShuffleMaxIndex", id - 5100);
      NetworkRestart();
      return true;
    default: return false;
  }
}

bool PresetsCommand(int id) {
  // Ids 6100 to 6139 load presets 0 to 39; LoadPreset asks for the pause and restart itself.
  if (id >= 6100 && id <= 6139) {
    LoadPreset(id - 6100);
    return true;
  }
  switch (id) {
    case 6201: LoadPreset(-1); return true;
    case 6202:
      SavePresetInternal(-1, 1);
      // The result of the save is not looked at, so the menu is rebuilt in either case.
      PresetsMenu();
      return true;
    case 6203: EditPreset(); return true;
    case 6204:
      if (EditMetadataDlg()) MetadataMenu();
      return true;
    case 6205: ToggleTransmitMetadata(); return true;
    case 6206:
      // The stored choice: the restart's network opening loads the live
      // switch from it (or falls back to one path).
      ToggleSetting("UseMPUDP");
      NetworkRestart();
      return true;
    default: return false;
  }
}

bool VideoAudioCommand(int id) {
  // The resolution choices in the order of their indexes.
  static const int kSd[] = {40011, 40012, 40013, 40014, 40018, 40039, 40062};
  // Id and index are paired explicitly because the indexes have a gap and 40073 and 40079 share
  // index 3.
  static const int kHd[][2] = {{40070, 0}, {40071, 1}, {40072, 2}, {40073, 3}, {40079, 3}, {40074, 6}};
  // The bound 7 is the length of kSd and must change with it. The position found is the index
  // passed on: 40018 is fifth and gives 4.
  for (int i = 0; i < 7; ++i)
    if (kSd[i] == id) {
      SetResolutionCommand(1, i);
      return true;
    }
  for (const auto& hd : kHd)
    if (hd[0] == id) {
      SetResolutionCommand(0, hd[1]);
      return true;
    }
  if (id >= 40020 && id <= 40026) {
    // The first five ids map to 0 to 4, but 40025 gives 9 and 40026 gives 34, so the table cannot
    // be replaced by a subtraction. It needs one entry for each id in the range tested above.
    static const int kRates[] = {0, 1, 2, 3, 4, 9, 34};
    codecHalfFrameRate.store(kRates[id - 40020]);
    SetProfInt("codecHalfFrameRate", kRates[id - 40020]);
    VideoMenu();
    return true;
  }
  switch (id) {
    case 40005: Toggle(codecEnableMinMaxF, "codecEnableMinMaxF"); VideoMenu(); return true;
    case 40006: Toggle(codecEnableSoftF, "codecEnableSoftF"); VideoMenu(); return true;
    case 40009: SetChannels("Mono Audio is selected", 1); return true;
    case 40010: SetChannels("Stereo Audio is selected", 2); return true;
    case 40042:
    case 40043:
    case 40064:
      // Without the capability the command does nothing at all.
      if (!EnableMultiChannelAudioSupport) return true;
      // The channel count is what gets stored, so 5.1 is written as 6.
      if (id == 40042) SetChannels("4-ch Audio is selected", 4);
      else if (id == 40043) SetChannels("5.1 Audio is selected", 6);
      else SetChannels("8-ch Audio is selected", 8);
      return true;
    case 40015: SetAudioCodec("AAC Audio is selected", 0, 1, -1, -1); return true;
    case 40031: SetAudioCodec("AAC LB Audio is selected", 0, 0, -1, -1); return true;
    case 40016: SetAudioCodec("GSM Audio is selected", 1, -1, 1, 0); return true;
    case 40019: SetAudioCodec("GSM LB Audio is selected", 1, -1, 1, 1); return true;
    case 40030: SetAudioCodec("SPX Audio is selected", 2, -1, 1, 0); return true;
    case 40063: SetAudioCodec("SPX Audio is selected", 2, -1, 1, 1); return true;
    case 40040:
    case 40041: {
      const int rate = id == 40040 ? 44100 : 48000;
      PrintLogEcho(id == 40040 ? "44.1 kHz Audio is selected" : "48 kHz Audio is selected");
      Pause();
      // The rate is kept in hertz, in the live value and in the setting alike.
      AudioSamplingRate.store(rate);
      SetProfInt("AudioSamplingRate", rate);
      VideoRestart();
      return true;
    }
    case 40027:
      Pause();
      Toggle(codecEnableOdctF, "codecEnableOdctF");
      VideoRestart();
      return true;
    case 40028:
    case 40029:
      Pause();
      // Without Enable422Support, 40029 stores 0 just as 40028 does, and the pause and restart
      // still follow.
      ColorSpace = id == 40029 && Enable422Support ? 1 : 0;
      SetProfInt("ColorSpace", ColorSpace);
      VideoRestart();
      return true;
    case 40032: Toggle(EnableLine21, "EnableLine21"); VideoMenu(); return true;
    case 40033:
    case 40034:
      Pause();
      SetProfInt("video_standard_hdtv", id == 40033 ? 0 : 1);
      VideoRestart();
      return true;
    case 40035:
      if (MacMakePreferQDialog()) VideoMenu();
      return true;
    case 40036:
      Pause();
      Toggle(codecEnableDeinterlace, "codecEnableDeinterlace");
      VideoRestart();
      return true;
    // The trailing space belongs to the word and is written to the file. The role commands change
    // no setting and ask for no restart.
    case 40037: WriteRole("DECODER "); return true;
    case 40052: WriteRole("SD_ENCODER "); return true;
    case 40053: WriteRole("HD_ENCODER "); return true;
    case 40054: WriteRole("SD_DECODER "); return true;
    case 40055: WriteRole("HD_DECODER "); return true;
    case 40060: WriteRole("3D_DECODER "); return true;
    case 40038: Toggle(EncoderSwapFields, "EncoderSwapFields"); VideoMenu(); return true;
    case 40044:
      Toggle(EncoderMonitorCPU, "EncoderMonitorCPU");
      // Cleared on every switch, on or off, so no earlier value is carried over.
      SpeedPerf = 0;
      VideoMenu();
      return true;
    case 40045: Toggle(EncoderLivePreview, "EncoderLivePreview"); VideoMenu(); return true;
    case 40048: Toggle(DisableRestartOnSyncLoss, "DisableRestartOnSyncLoss"); VideoMenu(); return true;
    case 40049:
    case 40078: {
      const char* key = id == 40049 ? "EnableStuffing" : "EnableSmartStuffing";
      const int value = Not(Setting(key));
      // The two switches share one path but live in different globals, one atomic and one plain;
      // the key chosen above must match the global set here.
      if (id == 40049) EnableStuffing.store(value);
      else EnableSmartStuffing = value;
      SetProfInt(key, value);
      PrintLogEcho("Scheduling SetUpNetworkMenu");
      SetUpNetworkMenuCommand.store(1);
      return true;
    }
    case 40050:
      // The log's own default (off), as the log reads it.
      SetProfInt("LOG", Not(GetProfInt("LOG", 0)));
      CheckStartLog();
      VideoMenu();
      return true;
    case 40051:
      Pause();
      Toggle(CaptureVANC, "CaptureVANC");
      // Capture10Bits has no toggle in this group; it follows CaptureVANC in both directions.
      Capture10Bits = CaptureVANC;
      VideoRestart();
      return true;
    case 40056:
    case 40057:
      Pause();
      SetProfInt("Enable2Slice", id == 40056 ? 4 : 2);
      VideoRestart();
      return true;
    case 40058: {
      // Switching on needs a confirmed bitrate dialog, so a cancel leaves the setting at 0.
      // Switching off asks nothing. The network restart is requested on each path.
      int useAbn = 0;
      if (Setting("UseABN") == 0) useAbn = SetMaxBitrateDialog() ? 1 : 0;
      SetProfInt("UseABN", useAbn);
      NetworkRestart();
      return true;
    }
    case 40059: Toggle(codecRecycleIntraBlock, "codecRecycleIntraBlock"); VideoRestart(); return true;
    case 40065:
      // Only a confirmed dialog asks for the restart; the Network menu is rebuilt either way.
      if (EditTOVRDlg()) Encoder_Need_Restart_Fast.store(1);
      PrintLogEcho("Scheduling SetUpNetworkMenu");
      SetUpNetworkMenuCommand.store(1);
      return true;
    case 40066: ToggleSetting("FullDuplex"); VideoRestart(); return true;
    case 40067: Pause(); Toggle(sd_16_9, "sd_16_9"); VideoRestart(); return true;
    case 40068: Pause(); Toggle(SDOnly, "SDOnly"); VideoRestart(); return true;
    case 40075: DialogThenNetworkRestart(ChangeBufferSizeDlg); return true;
    case 40076: ChangeAbnTimeDlg(); return true;
    case 40080: Pause(); Toggle(dither, "dither"); VideoRestart(); return true;
    case 40081: ToggleSetting("EncryptionMode"); NetworkRestart(); return true;
    case 40082:
      // SetCryptoPassword refuses (and says why) a password that is too
      // short; only derived keys ask for the restart.
      if (Setting("EncryptionMode") && SetCryptoPassword()) NetworkRestart();
      return true;
    default: return false;
  }
}

}  // namespace


// The two ranges handled first do not reach the group functions. A preset group that does not load
// leaves encoding running, and the id still counts as handled.
void ProcessMenuCommand(MenuCommandId id) {
  if (id >= kPresetGroupCommandBase && id <= 7999) {
    if (LoadPresetGroupID(id)) {
      Pause();
      NetworkRestart();
    }
    return;
  }
  // This range check is what keeps the name lookups in OneClickCommand within bounds; widen both
  // together.
  if (id >= 6300 && id <= 6330) {
    OneClickCommand(id);
    return;
  }
  // Evaluation stops at the first group that returns true, so an id added to two groups would run
  // only in the earlier one.
  if (NetworkCommand(id) || EncoderCommand(id) || PresetsCommand(id) || VideoAudioCommand(id)) return;
  // The File menu's record and exit entries (4, 59..62) are the shell's
  // own; they and every id no group names change nothing.
}

void AboutDlgMac() {
  char text[128];
  // A version of "1.0" gives "HD/SD Version 1.0 for Intel x86"; a text over 127 characters is cut.
  snprintf(text, sizeof text, "%s Version %s for Intel x86", "HD/SD", GetSoftwareVersion());
  MacMakeAboutDialog(text, "Aug  6 2020");
}

// The result is 0 whether or not the preset loaded, so a caller cannot tell from it; only a loaded
// preset pauses and restarts.
int LoadPreset(int n) {
  if (LoadPresetInternal(n)) {
    Pause();
    NetworkRestart();
  }
  return 0;
}

// Returns 1 and rebuilds the menu whatever the save reported.
int SavePreset(int n) {
  SavePresetInternal(n, 1);
  PresetsMenu();
  return 1;
}

int EditPreset() {
  MacEditPresetGroupDlg();
  PresetsMenu();
  return 1;
}

int InitDXCaptureStruct() { return 1; }
int InitDX_Devices() { return 1; }
int CloseDXCapture() { return 1; }
void SaveDXRegistry() {}
