/*
 * Builds the shell's menus from the settings and turns a chosen item into changed settings,
 * globals and encoder restarts. InstallMenuBar makes the root menus first, because
 * CheckUpdateMenuInt gives up when the capture menu is absent. A rebuild gives the items numeric
 * ids. HandleMenu maps a clicked position back to its id and hands it to the handler of that
 * submenu. Handlers mostly raise Need_UpdateMenue instead of touching the menus, and the next
 * rebuild shows the new state. The same MenuBarState also carries the window title, and the code
 * beside it draws the blue preview message and lists wireless interfaces.
 */
#include "app/menus/menu_bar.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/menus/menu_commands.h"
#include "app/menus/menu_model.h"
#include "app/menus/network_menu.h"
#include "app/menus/presets_metadata_menus.h"
#include "app/menus/video_audio_menus.h"
#include "app/program/app_settings.h"
#include "app/program/encoder_app.h"
#include "app/windows/abn_window.h"
#include "app/windows/control_window.h"
#include "app/windows/modal_dialogs.h"
#include "app/windows/preview_output.h"
#include "app/windows/record_file_dialogs.h"
#include "app/windows/settings_dialogs.h"
#include "app/windows/software_updater.h"
#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "control/control_settings.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/record_file.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "image/bitmap_font.h"
#include "image/opencl_transform.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_card_input.h"
#include "pipeline/capture_devices.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/slice_conversion.h"
#include "transport/net_layer.h"
#include "transport/transport_settings.h"

using namespace menu_model;

namespace {

// ResetMenuBar replaces this object, so a reference taken from MenuBar() must not be kept across a
// reset.
MenuBarState* g_state = new MenuBarState();
// Guards g_lastMessage. It is held over compare, log and store together, so two threads showing
// the same new text log it once.
std::mutex g_messageLock;
std::string g_lastMessage;  // the blue message shown last

}  // namespace

// Changed through ToggleAndRebuild by item 12054. The check mark of that item is taken from the
// stored setting of the same name, not from this variable.
int video_filp_right3D = 0;

// Keys other parts own are read through their tables, so every reader
// sees the same default.
int ShellSettingInt(const char* key) {
  // A key that no table holds falls through to the plain profile read, where an unset value counts
  // as 0.
  if (const SettingDefaults* table = TableHolding(AllSettingTables(), key)) return table->GetInt(key);
  return GetProfInt(key, 0);
}

namespace {

int Int(const char* key) { return ShellSettingInt(key); }
void Put(const char* key, int value) { SetProfInt(key, value); }
// Any nonzero value turns to 0 and 0 turns to 1, so a stored 2 becomes 0, not 3. The new value is
// returned for the caller's global.
int Toggle(const char* key) {
  const int value = Int(key) ? 0 : 1;
  Put(key, value);
  return value;
}

// Only sets a flag, so several requests before the next rebuild cost one rebuild.
// CheckUpdateMenuInt clears it at its very end.
void RequestRebuild() { Need_UpdateMenue.store(1); }

// A picture option that changes the capture road: stop, flip the setting,
// rebuild the menus.
template <typename Word>  // int or std::atomic<int>
void ToggleAndRebuild(Word* global, const char* key) {
  // The stop comes before the global changes, so the option is not switched under an encoder that
  // has not yet been told to stop.
  SafeStopEncoding();
  *global = Toggle(key);
  RequestRebuild();
}

// Capture through the BlackMagic API.
void UseBlackMagicCapture() {
  // Globals and settings are written as one set: the rebuild reads the method from the globals but
  // the video source from the setting, and a half-written set would show a mixed menu.
  autoAPI = 0;
  video_source = 5;
  useAVF = 3;
  Put("autoAPI", 0);
  Put("video_source", 5);
  Put("useAVF", 3);
}

void LogSettingsUpdate() {
  PrintLogEcho("settings update: useAVF/autoAPI/video_source: %d/%d/%d\n", useAVF.load(), autoAPI.load(),
               video_source.load());
}

// Keeps the order of the list, on which the menus rely: the index of a name becomes part of its
// item id and later the device number.
std::vector<std::string> DeviceNames(const std::vector<AVFdev>& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const AVFdev& device : devices) names.push_back(device.localizedName);
  return names;
}

// Writes the mark in both directions, so an item loses a mark it no longer deserves.
void CheckIf(MenuRef menu, int32_t id, bool on) { MyCheckMenuItem(menu, id, on ? kCheck : kUncheck); }
void EnableIf(MenuRef menu, int32_t id, bool on) { MyEnableMenuItem(menu, id, on ? kEnable : kDisable); }

// The BuildInDVA setting counts only while the stored source is 1. With another source the result
// is false, though the setting itself may still be 1.
bool BuiltInDvAudio() { return Int("BuildInDVA") != 0 && Int("video_source") == 1; }

// The lock spans both the null test and the read, so the record cannot be swapped between them by
// a thread that holds the same lock.
int IsGrabbing() {
  CriticalSectionLock lock(&csmaccapture);
  return pBroadcastData != nullptr ? pBroadcastData->isGrabbing : 0;
}

}  // namespace

MenuBarState& MenuBar() { return *g_state; }

// The fresh state starts its rebuild count anew, so the next rebuild runs its first-time steps
// again. No lock is taken here: nothing else may be using the old state.
void ResetMenuBar() {
  delete g_state;
  g_state = new MenuBarState();
}

// Each menu is looked up before it is made, so a second call adds only those that are missing.
void InstallMenuBar() {
  if (HostGetMenuHandle(kAppMenuId) == nullptr) {
    MenuRef app = HostNewMenu(kAppMenuId, "Kelvarine");
    // HandleMenu tells these three items apart by position, 1 to 3, and the rebuild puts the
    // update mark on item 3. Their order must stay.
    for (const char* text : {"About", "Check for Updates...", "Automatic Update Checks"}) HostAppendMenuItem(app, text);
    HostInsertMenu(app);
  }
  if (HostGetMenuHandle(kServiceMenuId) == nullptr) HostInsertMenu(HostNewMenu(kServiceMenuId, "Capture"));
  // The other menus in the order of their ids; the rebuilds fill all but
  // the record menu, whose items are the resource's (4 to 7 separators).
  static const struct {
    int16_t id;
    const char* title;
  } kRoots[] = {{kVideoMenuId, "Video"},     {kAudioMenuId, "Audio"},   {kNetworkMenuId, "Network"},
                {kPresetsMenuId, "Presets"}, {kRecordMenuId, "Record"}, {kMetadataMenuId, "Metadata"}};
  for (const auto& root : kRoots) {
    if (HostGetMenuHandle(root.id) != nullptr) continue;
    MenuRef menu = HostNewMenu(root.id, root.title);
    if (root.id == kRecordMenuId) {
      // These items carry no ids: HandleRecordMenu compares positions, so the separators count and
      // adding or moving a text shifts the commands behind it.
      for (const char* text : {"Record to File...", "Record to File Only...", "Stop Recording", "---", "---", "---",
                               "---", "Quit at Once"})
        HostAppendMenuItem(menu, text);
    }
    HostInsertMenu(menu);
  }
  // The Presets and Metadata menus now; the capture menu at the menu
  // timer's first rebuild, which asks for the others.
  SetupPresetsMenu();
  SetupMetadataMenu();
}

// Null when the menu does not exist. Items 1 to 15 lose their marks and items 0 to 15 are enabled;
// later items keep their state.
MenuRef GetAndClean_GetMenuHandle(int16_t id) {
  MenuRef menu = HostGetMenuHandle(id);
  if (menu == nullptr) return nullptr;
  for (int item = 0; item < 16; ++item) {
    if (item > 0) HostCheckMenuItem(menu, item, false);
    HostEnableMenuItem(menu, item, true);
  }
  return menu;
}

void CheckUpdateMenu() { RequestRebuild(); }

// Empties and refills the capture menu and its submenus, then asks for the other menus. An early
// return leaves Need_UpdateMenue set, so the request is still pending for a later call.
void CheckUpdateMenuInt() {
  MenuBarState& s = *g_state;
  // While ABN_STATUS is nonzero nothing is rebuilt.
  if (ABN_STATUS.load() != 0) return;
  // The root menus are appended at the first rebuild of a state only, or each rebuild would append
  // them once more.
  if (s.countCheckUpdateMenu == 0) {
    MyAppendRootMenu(133, "Network");
    MyAppendRootMenu(131, "Video");
    MyAppendRootMenu(132, "Audio");
    MyAppendRootMenu(134, "Presets");
    MyAppendRootMenu(136, "Metadata");
  }
  ++s.countCheckUpdateMenu;

  MenuRef service = GetAndClean_GetMenuHandle(s.menu_Service);
  if (service != nullptr) CleanUpMenu(service, 0);
  MenuRef api = nullptr;
  MenuRef video = nullptr;
  MenuRef audio = nullptr;
  MenuRef dv = nullptr;
  // This is the stored source. It can differ from the video_source global, which is why the log
  // line below prints both.
  const int settingSource = Int("video_source");
  if (service != nullptr) {
    MyAppendMenu(service, 0, 11004, "Stop  Encoder");
    MyAppendMenu(service, 0, 11005, "Start Encoder");
    MyAppendMenu(service, kSeparator, 0, kSeparatorText);
    // FullCreateSubMenu is given the address of the state's id field; HandleMenu later compares
    // the clicked menu with these fields.
    api = FullCreateSubMenu(service, "Capture Method", &s.menu_Service_API);
    video = FullCreateSubMenu(service, "Video", &s.menu_Service_Video);
    audio = FullCreateSubMenu(service, "Audio", &s.menu_Service_Audio);
    if (settingSource == 1) dv = FullCreateSubMenu(service, "DV Options", &s.menu_Service_DV);
  }
  // dv is left out of this test because it is null whenever the stored source is not 1; later code
  // checks it before use.
  if (service == nullptr || api == nullptr || video == nullptr || audio == nullptr) {
    std::printf("PROPER_MENUS: Error allocating menus, exit!\n");
    std::fflush(stdout);
    return;
  }
  PrintLogEcho("menu update(%d): useAVF/autoAPI/video_source: %d(v=%d,a=%d)/%d/%d(%d) mac_hw_W/H=%dx%d\n",
               s.countCheckUpdateMenu, useAVF.load(), activeVideo.load(), activeAudio.load(), autoAPI.load(),
               video_source.load(),
               settingSource, mac_hw_W.load(), mac_hw_H.load());

  // Capture Method.
  CleanUpMenu(api, 0);
  MyAppendMenu(api, 0, 11301, "QT");
  MyAppendMenu(api, 0, 11302, "AVF");
  MyAppendMenu(api, 0, 11303, "BlackMagic API");
  MyAppendMenu(api, 0, 11304, "Auto");
  MyEnableMenuItem(api, 11301, kDisable);
  int apiMark = 0;
  // Auto wins over useAVF. Otherwise 0 marks 11301, 1 marks 11302, and both 2 and 3 mark 11303: 2
  // by the sum 11301 + 2, 3 by its own branch.
  if (autoAPI == 1) {
    apiMark = 11304;
  } else if (useAVF == 3) {
    apiMark = 11303;
  } else {
    apiMark = 11301 + useAVF;
  }
  MyCheckMenuItem(api, apiMark, kCheck);

  // Video and Audio by capture method.  The device lists are those the
  // last capture start loaded (renewed when a sound input comes or goes):
  // the capture object is only ever made on the thread that starts capture.
  CleanUpMenu(video, 0);
  CleanUpMenu(audio, 0);
  const bool avfKinds = (useAVF == 1 || useAVF == 3) && autoAPI == 0;
  if (useAVF == 1 && autoAPI == 0) {
    // Number 0 is the default device and list entry i is number i + 1, so the third device gets id
    // 11313. HandleVideo subtracts 11310 and is back at 3. The audio ids work alike from 11350.
    MyAppendMenu(video, 0, 11310, "Default");
    const auto videos = DeviceNames(VideoDevices());
    for (size_t i = 0; i < videos.size(); ++i) MyAppendMenu(video, 0, 11311 + static_cast<int>(i), videos[i].c_str());
    MyCheckMenuItem(video, 11310 + activeVideo.load(), kCheck);
    MyAppendMenu(audio, 0, 11350, "Default");
    const auto audios = DeviceNames(AudioDevices());
    for (size_t i = 0; i < audios.size(); ++i) MyAppendMenu(audio, 0, 11351 + static_cast<int>(i), audios[i].c_str());
    MyCheckMenuItem(audio, 11350 + activeAudio.load(), kCheck);
  } else if (useAVF == 3 && autoAPI == 0) {
    MyAppendMenu(video, 0, 11310, "BlackMagic Video");
    MyCheckMenuItem(video, 11310, kCheck);
    // One video item exists here, so the number is forced to 0. It also serves as the video half
    // of the pair for which the AV shift is loaded below.
    activeVideo.store(0);
    MyAppendMenu(audio, 0, 11350, "BlackMagic audio");
    MyAppendMenu(audio, 0, 11349, "BlackMagic 32KHz fix");
    MyAppendMenu(audio, kSeparator, 0, kSeparatorText);
    const auto audios = DeviceNames(AudioDevices());
    for (size_t i = 0; i < audios.size(); ++i) {
      // The card's own inputs are skipped but still counted. If entry 0 is a DeckLink input and
      // entry 1 a microphone, the microphone gets 11352, which keeps ids in step with the full
      // device list.
      if (audios[i].find("Blackmagic") != std::string::npos || audios[i].find("DeckLink") != std::string::npos)
        continue;
      MyAppendMenu(audio, 0, 11351 + static_cast<int>(i), audios[i].c_str());
    }
    // A positive number marks a listed device. A negative one stands for the card's audio:
    // BM_AudioCorrect 0 marks 11350 and 1 marks 11349. At 0 no item is marked.
    if (activeAudio.load() > 0) {
      MyCheckMenuItem(audio, 11350 + activeAudio.load(), kCheck);
    } else if (activeAudio.load() < 0) {
      MyCheckMenuItem(audio, 11350 - Int("BM_AudioCorrect"), kCheck);
    }
  } else if (useAVF == 2 && autoAPI == 0) {
    MyAppendMenu(video, 0, 11310, "Default");
    MyCheckMenuItem(video, 11310, kCheck);
    MyAppendMenu(audio, 0, 11350, "Default");
    MyAppendMenu(audio, 0, 11349, "32KHz fix");
    MyCheckMenuItem(audio, 11350 + Int("BM_AudioCorrect"), kCheck);
  } else {
    // Indexed by the value of video_source, so source 5 is id 11040. HandleVideo searches a table
    // in the same order; change both together.
    static const int kVideoIds[] = {11022, 11014, 11015, 11016, 11019, 11040};
    static const char* const kVideoTexts[] = {"Default", "DV", "iSight", "AJA", "Matrox", "BlackMagic"};
    for (int i = 0; i < 6; ++i) MyAppendMenu(video, 0, kVideoIds[i], kVideoTexts[i]);
    PrintLogEcho("video_source=%d\n", settingSource);
    if (settingSource >= 0 && settingSource < 6) MyCheckMenuItem(video, kVideoIds[settingSource], kCheck);
    static const int kAudioIds[] = {11030, 11031, 11032, 11042, 11033, 11041};
    static const char* const kAudioTexts[] = {"Default", "Line-In", "Built-in Mic", "AJA", "Matrox", "BlackMagic"};
    for (int i = 0; i < 6; ++i) MyAppendMenu(audio, 0, kAudioIds[i], kAudioTexts[i]);
    int audioMark = 0;
    // The values do not follow the order of the items: 3 belongs to Matrox and 6 to AJA. A value
    // without a case, such as 4, leaves the menu unmarked.
    switch (Int("audio_input")) {
      case 0: audioMark = 11030; break;
      case 1: audioMark = 11031; break;
      case 2: audioMark = 11032; break;
      case 3: audioMark = 11033; break;
      case 5: audioMark = 11041; break;
      case 6: audioMark = 11042; break;
      default: break;
    }
    if (audioMark != 0) MyCheckMenuItem(audio, audioMark, kCheck);
    if (dv != nullptr) {
      CleanUpMenu(dv, 0);
      MyAppendMenu(dv, 0, 11001, "DV-High Quality");
      MyAppendMenu(dv, 0, 11002, "DV-Normal Quality");
      MyAppendMenu(dv, 0, 11003, "DV-Low Quality");
      MyAppendMenu(dv, kSeparator, 0, kSeparatorText);
      MyAppendMenu(dv, 0, 11020, "QT Audio for DV");
      MyAppendMenu(dv, 0, 11006, "DV-Audio Extraction");
      MyAppendMenu(dv, 0, 11007, "Use DV-Audio 1/2");
      MyAppendMenu(dv, 0, 11008, "Use DV-Audio 3/4");
      switch (Int("DV_DecoderQuality")) {
        case 768: MyCheckMenuItem(dv, 11001, kCheck); break;
        case 512: MyCheckMenuItem(dv, 11002, kCheck); break;
        case 256: MyCheckMenuItem(dv, 11003, kCheck); break;
        default: break;
      }
    }
  }
  if (avfKinds) {
    // The shift belongs to the pair of active devices. It is kept in the state because the dialog
    // of item 11400 starts from it.
    s.AVshift = Load2Shift(activeVideo.load(), activeAudio.load());
    char text[64];
    if (s.AVshift == 0) {
      std::snprintf(text, sizeof text, "AV shift [OFF]");
    } else {
      std::snprintf(text, sizeof text, "AV shift [%d ms]", s.AVshift);
    }
    MyAppendMenu(service, 0, 11400, text);
  }
  // Built-in DV audio: the result is kept in the globals.
  const bool dvAudio = BuiltInDvAudio();
  BuildInDVA.store(dvAudio ? 1 : 0);
  DVA12.store(Int("DVA12"));
  if (dv != nullptr) {
    CheckIf(dv, 11006, dvAudio);
    CheckIf(dv, 11020, !dvAudio);
    CheckIf(dv, 11007, DVA12.load() == 1);
    CheckIf(dv, 11008, DVA12.load() == 0);
    if (!dvAudio) {
      // The choice between channel pairs has a meaning only while the sound is taken from the DV
      // stream.
      MyEnableMenuItem(dv, 11007, kDisable);
      MyEnableMenuItem(dv, 11008, kDisable);
    }
  }
  if (dvAudio) {
    // With DV audio the separate sound inputs do not apply, so the whole submenu is greyed out, by
    // position from 1 and whatever branch filled it.
    for (int item = 1; item <= HostCountMenuItems(audio); ++item) HostEnableMenuItem(audio, item, false);
  }

  // The rest of the service menu.
  MyAppendMenu(service, kSeparator, 0, kSeparatorText);
  MyAppendMenu(service, 0, 11013, "Local Streaming on start");
  MyAppendMenu(service, 0, 11060, "Anti-jamming mode");
  MyAppendMenu(service, 0, 11044, "Audio only mode");
  MyAppendMenu(service, kSeparator, 0, kSeparatorText);
  MyAppendMenu(service, 0, 11035, "1080");
  MyAppendMenu(service, 0, 11036, "720p");
  MyAppendMenu(service, kSeparator, 0, kSeparatorText);
  // Both settings return to 0 at every completed rebuild, so a value written elsewhere lasts only
  // until then.
  Put("EnableBPF", 0);
  Put("use_hd_source", 0);
  MyAppendMenu(service, 0, 12053, "360 VIDEO");
  MyAppendMenu(service, 0, 12052, "Fisheye Correct");
  MyAppendMenu(service, 0, 12056, "Use GPU");
  MyAppendMenu(service, 0, 12057, "Setup Ricoh HDMI ...");
  MyAppendMenu(service, kSeparator, 0, kSeparatorText);
  MyAppendMenu(service, 0, 12051, "3D");
  MyAppendMenu(service, 0, 12054, "3D FLIP RIGHT VIEW");
  MyAppendMenu(service, 0, 12055, "Set 3D Parallax");
  MyAppendMenu(service, kSeparator, 0, kSeparatorText);
  MyAppendMenu(service, 0, 11009, "29.97/59.94 fps");
  MyAppendMenu(service, 0, 11012, "25/50 fps");
  MyAppendMenu(service, 0, 11047, "24 fps");
  MyAppendMenu(service, 0, 11046, "23.98 fps");
  MyAppendMenu(service, 0, 11048, "Use PSF");
  MyAppendMenu(service, 0, 11037, "Preview Source");
  MyAppendMenu(service, 0, 11038, "Preview Output");
  MyAppendMenu(service, 0, 11039, "Disable Preview");
  MyAppendMenu(service, 0, 11045, "Real-Time Preview");
  if (!vqtMode) MyAppendMenu(service, 0, 11055, "Set Kit Name");
  // The capture threads' preview reads preview_rt and previewRebuilds; the
  // rebuild lets the real-time preview show its next picture.
  s.codecAudioOnly = Int("codecAudioOnly");
  s.preview_rt.store(Int("preview_rt"));
  // Raised after preview_rt is stored, so a thread that sees the new count also reads the new
  // mode.
  s.previewRebuilds.fetch_add(1);

  // Read once, so that exactly one of Stop and Start is enabled even if another thread changes the
  // flag meanwhile.
  const int stopped = EncoderStopped.load();
  EnableIf(service, 11004, stopped != 1);
  EnableIf(service, 11005, stopped == 1);
  CheckIf(service, 11013, Int("LocalStreaming") != 0);
  CheckIf(service, 11060, Int("AntiJamming") != 0);
  CheckIf(service, 11044, s.codecAudioOnly != 0);
  const int hdtv = Int("video_standard_hdtv");
  CheckIf(service, 11035, hdtv == 0);
  CheckIf(service, 11036, hdtv == 1);
  CheckIf(service, 12053, Int("video_360") != 0);
  CheckIf(service, 12052, Int("video_fisheye") != 0);
  CheckIf(service, 12056, Int("use_gpu") == 1);
  CheckIf(service, 12051, Int("video_3D") != 0);
  CheckIf(service, 12054, Int("video_filp_right3D") != 0);
  // These three stay disabled whatever the settings say; the marks set above remain visible on the
  // first two.
  for (int id : {12051, 12054, 12055}) MyEnableMenuItem(service, id, kDisable);
  // The stored values are 0, 2, 3 and 4 for the four rates. With a 1 none of them is marked.
  const int standard = Int("video_standard");
  CheckIf(service, 11009, standard == 0);
  CheckIf(service, 11012, standard == 2);
  CheckIf(service, 11047, standard == 3);
  CheckIf(service, 11046, standard == 4);
  CheckIf(service, 11048, Int("UsePSF") == 1);
  // PSF can be chosen only at 23.98 fps and with an HDTV-capable setup, but its mark still follows
  // the setting.
  EnableIf(service, 11048, standard == 4 && isHDTVCapable != 0);
  const int previewOrg = Int("preview_org");
  CheckIf(service, 11037, previewOrg == 0);
  CheckIf(service, 11038, previewOrg == 1);
  CheckIf(service, 11039, previewOrg == 2);
  CheckIf(service, 11045, s.preview_rt.load() == 1);

  if (MenuRef app = HostGetMenuHandle(kAppMenuId)) HostCheckMenuItem(app, 3, ToggleAutoUpdates(0) != 0);
  // Requests only: the network menu is rebuilt by the status timer once no
  // restart or negotiation runs, the Video and Audio menus by this timer.
  SetUpNetworkMenu();
  SetUpVideoAudioMenu();
  UpdateControlWindow();
  Need_UpdateMenue.store(0);
}

namespace {

// Service menu ids (restart / passOn cleared by a case that does neither).
void HandleService(int id, bool* restart, bool* passOn) {
  switch (id) {
    case 11004:
      // The flag is set before capture is stopped, so whoever looks during the stop already sees
      // the operator's wish. Clearing restart matters: HandleMenu would otherwise start the
      // encoder again at once.
      EncoderStopped.store(1);
      StopCapture();
      RequestRebuild();
      *restart = false;
      *passOn = false;
      return;
    // Clearing the flag is all that happens here. The start itself comes from the restart that
    // HandleMenu requests, because restart stays true.
    case 11005: EncoderStopped.store(0); return;
    case 11009: Put("video_standard", 0); return;
    case 11012: Put("video_standard", 2); return;
    case 11047: Put("video_standard", 3); return;
    case 11046: Put("video_standard", 4); return;
    case 11013: Toggle("LocalStreaming"); return;
    case 11044: Toggle("codecAudioOnly"); return;
    case 11048: Toggle("UsePSF"); return;
    case 11035:
    case 11036:
      // 11035 gives 0 for 1080 and 11036 gives 1 for 720p, the same values the rebuild compares
      // for the marks.
      video_standard_hdtv = id - 11035;
      Put("video_standard_hdtv", video_standard_hdtv);
      return;
    case 11037:
    case 11038:
    case 11039:
      // Stores 0, 1 or 2 for source, output or no preview. The choice concerns the preview alone,
      // so the encoder is not restarted.
      Put("preview_org", id - 11037);
      RequestRebuild();
      PreviewOnce.store(1);
      *restart = false;
      *passOn = false;
      return;
    case 11045:
      Toggle("preview_rt");
      // The capture threads read this atomic, so it is set here and does not wait for the next
      // rebuild.
      g_state->preview_rt.store(Int("preview_rt"));
      RequestRebuild();
      PreviewOnce.store(1);
      *restart = false;
      *passOn = false;
      return;
    case 11055: {
      // The buffer goes in with the present name and comes back with the edited one. The setting
      // changes and encoding stops only when the dialog returns 1.
      char name[512];
      GetProfStrSized("Meta_KitName", name, sizeof name, "");
      if (MacMakeInputDialog("Change Device Name", "Input Kit Name", "", name, sizeof name) == 1) {
        SetProfStr("Meta_KitName", name);
        SafeStopEncoding();
      }
      return;
    }
    case 11060:
      SafePauseEncoding();
      Toggle("AntiJamming");
      // The restart's network opening takes the live switch from it.
      Put("UseMPUDP", 1);
      SetUpNetworkMenu();
      Encoder_Need_Restart_Fast.store(1);
      return;
    case 11400: {
      char text[512];
      // The text offered is the shift found at the last rebuild; the new one is saved for the
      // devices active now.
      std::snprintf(text, sizeof text, "%d", g_state->AVshift);
      if (MacMakeInputDialog("Change audio delay", "Input audio delay (-2000..2000)", "ms", text, sizeof text) == 1) {
        Save2Shift(activeVideo.load(), activeAudio.load(), ParseIntText(text));
        SafeStopEncoding();
      }
      return;
    }
    case 12051: ToggleAndRebuild(&video_3D, "video_3D"); return;
    case 12054: ToggleAndRebuild(&video_filp_right3D, "video_filp_right3D"); return;
    case 12052:
      SafeStopEncoding();
      video_fisheye = Toggle("video_fisheye");
      // Tests the same three settings that UseBlackMagicCapture writes, so the switch and its
      // message are skipped when all of them already match.
      if (!(Int("autoAPI") == 0 && Int("video_source") == 5 && Int("useAVF") == 3)) {
        UseBlackMagicCapture();
        LogSettingsUpdate();
        UpdatePreviewMessageBLUE("Switching to BlackMagic capture ");
      }
      RequestRebuild();
      return;
    case 12053: ToggleAndRebuild(&video_360, "video_360"); return;
    case 12055:
      // restart is cleared but passOn stays true, so the id still reaches ProcessMenuCommand.
      MacParlaxDialog();
      RequestRebuild();
      *restart = false;
      return;
    case 12056:
      use_gpu = Toggle("use_gpu");
      AskRestartApp();
      return;
    case 12057:
      SafeStopEncoding();
      video_360 = 1;
      video_fisheye = 1;
      video_3D = 0;
      Put("video_360", 1);
      Put("video_fisheye", 1);
      UseBlackMagicCapture();
      // The same -1 that HandleAudio stores for the card's own audio. Together with
      // BM_AudioCorrect 1 it selects the 32KHz fix item.
      Put("global3a", -1);
      Put("BM_AudioCorrect", 1);
      Put("lastDetectedBM_INPUT", 1);
      // Four characters packed into one int, first character in the highest byte: 'H', 'i', '6',
      // '0' give 0x48693630.
      Put("BM_lastDetectedDisplayMode", ('H' << 24) | ('i' << 16) | ('6' << 8) | '0');
      video_standard_hdtv = 0;
      Put("video_standard_hdtv", 0);
      Put("video_standard", 0);
      Put("abn_OverwriteAudio", 1);
      LogSettingsUpdate();
      UpdatePreviewMessageBLUE("Ricoh BlackMagic capture/360 configured");
      // Asked last, after the whole configuration is stored. If the test makes ABN_STATUS nonzero,
      // the rebuild requested next waits until it is 0 again.
      if (AskPerformTest()) OSX_DoABN(1);
      RequestRebuild();
      return;
    default: return;
  }
}

void HandleCaptureMethod(int id, bool* restart, bool* passOn) {
  const int choice = id - 11301;
  // Brings the current method to the numbering of the items, 0 to 3. With useAVF at 3, choosing
  // 11303 gives 2 on both sides, and nothing is stopped or restarted.
  const int current = autoAPI == 1 ? 3 : (useAVF == 3 ? 2 : useAVF.load());
  if (choice == current) {
    *restart = false;
    *passOn = false;
    return;
  }
  SafeStopEncoding();
  // Reloaded from the setting because the QT case keeps this value and the Auto case hands it to
  // checkSource.
  video_source = Int("video_source");
  switch (id) {
    case 11301:
      setAVF(0);
      autoAPI = 0;
      Disable360();
      break;
    case 11302:
      setAVF(1);
      autoAPI = 0;
      video_source = 2;
      Disable360();
      break;
    case 11303:
      setAVF(2);
      autoAPI = 0;
      video_source = 5;
      break;
    case 11304:
      autoAPI = 1;
      checkSource(video_source);
      break;
    default: break;
  }
  LogSettingsUpdate();
  RequestRebuild();
  // Comes after the switch, so that it works with the method and source just chosen.
  SaveCaptureSettings();
}

void HandleVideo(int id, bool* restart, bool* passOn) {
  // Outside Auto, a nonzero useAVF means the submenu held devices, not the fixed sources. Only
  // useAVF 1 offers a choice there; 2 and 3 show a single video item, so there is nothing to
  // store.
  if (useAVF != 0 && autoAPI != 1) {
    if (useAVF != 1) return;
    const int number = id - 11310;
    if (number == activeVideo.load()) {
      *restart = false;
      *passOn = false;
      return;
    }
    Disable360();
    Put("global3", number);
    SafeStopEncoding();
    // The restart that follows opens the chosen device: opening it here as
    // well could configure the session on two threads.
    ChooseCaptureDevices(number, activeAudio.load());
    RequestRebuild();
    return;
  }
  static const int kIds[] = {11022, 11014, 11015, 11016, 11019, 11040};
  for (int source = 0; source < 6; ++source) {
    if (kIds[source] != id) continue;
    SafeStopEncoding();
    video_source = source;
    Put("video_source", source);
    // These four sources bring their matching sound input along. DV and iSight leave audio_input
    // as it was.
    if (id == 11022) Put("audio_input", 0);
    if (id == 11016) Put("audio_input", 6);
    if (id == 11019) Put("audio_input", 3);
    if (id == 11040) Put("audio_input", 5);
  }
  Disable360();
  checkSource(video_source);
  RequestRebuild();
}

void HandleAudio(int id, bool* restart, bool* passOn) {
  if ((useAVF == 1 || useAVF == 3) && autoAPI != 1) {
    int selection = 0;
    if (id > 11350) {
      selection = id - 11350;
    } else {
      // 11350 stores 0 and 11349 stores 1, the inverse of the mark computed in the rebuild.
      Put("BM_AudioCorrect", 11350 - id);
      if (useAVF == 3) {
        PrintLogEcho("* Using blackmagic audio\n");
        // No comparison with the active selection is made on this road, because the correction
        // alone may have changed. It requests its own restart and clears the flag, or HandleMenu
        // would request a second one.
        activeAudio.store(-1);
        Put("global3a", -1);
        RequestRebuild();
        RestartEncoderAsync(1);
        *restart = false;
        *passOn = false;
        return;
      }
    }
    if (selection == activeAudio.load()) {
      *restart = false;
      *passOn = false;
      return;
    }
    Put("global3a", selection);
    SafeStopEncoding();
    // With useAVF 3 the picture does not come from the device list, so -1 is passed in place of a
    // video number.
    ChooseCaptureDevices(useAVF == 3 ? -1 : activeVideo.load(), selection);
    RequestRebuild();
    return;
  }
  if (useAVF == 2 && autoAPI == 0) {
    if (id == 11349 || id == 11350) {
      Put("BM_AudioCorrect", id == 11349 ? 1 : 0);
      RequestRebuild();
    }
    return;
  }
  static const int kIds[] = {11030, 11031, 11032, 11033, 11041, 11042};
  // Pairs with kIds by index and must agree with the audio_input switch of the rebuild. The value
  // 4 is not used.
  static const int kValues[] = {0, 1, 2, 3, 5, 6};
  for (int i = 0; i < 6; ++i)
    if (kIds[i] == id) Put("audio_input", kValues[i]);
}

void HandleDv(int id) {
  switch (id) {
    case 11001:
    case 11002:
    case 11003:
      // 11001 gives 768, 11002 gives 512 and 11003 gives 256, the values the rebuild tests for its
      // marks.
      DecoderQuality = 768 - 256 * (id - 11001);
      Put("DV_DecoderQuality", DecoderQuality);
      break;
    case 11006:
    case 11020:
      // The two items are opposite choices, not a toggle: picking the one already marked changes
      // nothing.
      BuildInDVA.store(id == 11006 ? 1 : 0);
      Put("BuildInDVA", BuildInDVA.load());
      break;
    case 11007:
    case 11008:
      DVA12.store(id == 11007 ? 1 : 0);
      Put("DVA12", DVA12.load());
      break;
    default: break;
  }
}

void PassOn(int id) {
  // HandleMenu uses 0 when it finds no menu for the click, and such a click is not a command.
  if (id == 0) return;
  PrintLogEcho("ProcessMenuCommand: %d\n", id);
  ProcessMenuCommand(id);
}

void HandleRecordMenu(int itemNo) {
  if (itemNo == kRecordToFileItem || itemNo == kRecordOnlyItem) {
    std::string path;
    doSaveAsCommand(&path);
    // An empty path means no file was chosen, and no recording starts. The last argument is 1 for
    // the first item and 0 for the file-only one.
    if (!path.empty()) StartRecord2Path(path, itemNo == kRecordToFileItem ? 1 : 0);
  } else if (itemNo == kStopRecordingItem) {
    StopRecord();
  } else if (itemNo == kQuitAtOnceItem) {
    // At once, but never by ending the process under a running recording
    // or stream: the run loop ends and the shut-down closes the record
    // file, capture and network in order before the program exits with 0.
    PrintLogEcho("Quit at once\n");
    MainRunLoop().Quit();
  }
}

}  // namespace

// The record and application menus are handled by position; for the rest the position is first
// turned into an id. Menus outside the capture menu and its submenus only pass the id on and cause
// no restart here.
void HandleMenu(int menuId, int itemNo) {
  if (menuId == 0) return;
  MenuBarState& s = *g_state;
  if (menuId == kRecordMenuId) {
    HandleRecordMenu(itemNo);
    return;
  }
  if (menuId == kAppMenuId) {
    if (itemNo == 3) {
      const int state = ToggleAutoUpdates(1);
      // The mark follows the returned state at once, without waiting for a rebuild.
      if (MenuRef app = HostGetMenuHandle(kAppMenuId)) HostCheckMenuItem(app, 3, state != 0);
    } else if (itemNo == 2) {
      CheckForUpdatesNow();
    } else if (itemNo == 1) {
      AboutDlgMac();
    }
    return;
  }
  MenuRef menu = HostGetMenuHandle(static_cast<int16_t>(menuId));
  const int id = menu != nullptr ? FindIDByIndex(menu, itemNo) : 0;
  // Both default to true and a handler has to opt out. A new case that must not disturb a running
  // encoder therefore has to clear restart.
  bool restart = true;
  bool passOn = true;
  if (menuId == s.menu_Service) {
    HandleService(id, &restart, &passOn);
  } else if (menuId == s.menu_Service_API && menuId != 0) {
    HandleCaptureMethod(id, &restart, &passOn);
  } else if (menuId == s.menu_Service_Video && menuId != 0) {
    HandleVideo(id, &restart, &passOn);
  } else if (menuId == s.menu_Service_Audio && menuId != 0) {
    HandleAudio(id, &restart, &passOn);
  } else if (menuId == s.menu_Service_DV && menuId != 0) {
    HandleDv(id);
  } else {
    PassOn(id);
    return;
  }
  if (restart) RestartEncoderAsync(1);
  if (passOn) PassOn(id);
}

void UpdateWndTitle() {
  MenuBarState& s = *g_state;
  const int bitrate = GetTargetBitrate();
  // The aspect ratio is named for SD only; for HD the text is empty and the comma follows the
  // colour format directly.
  const char* aspect = isHDTV.load() ? "" : (sd_16_9 ? "/16:9" : "/4:3");
  // A capture card or device keeps its record's grabbing mark after a stop
  // (only the delivery of samples ends): an encoder the operator stopped
  // is stopped, whatever the mark says.
  const int grabbing = IsGrabbing() && !EncoderStopped.load();
  // Taken only after IsGrabbing has released the capture lock, so this function never holds both.
  // WindowTitle uses the same lock and cannot read a half-written title.
  std::lock_guard<std::mutex> hold(s.titleLock);
  std::snprintf(s.win_title, sizeof s.win_title, "Kelvarine %s Encoder: %dx%d@%2.2ffps/%s%s, %dkbps, SDI err %d,%s",
                "Nortavex", VideoResW.load(), VideoResH.load(), static_cast<double>(BaseVideoFPS.load()), ColorSpace ? "4:2:2" : "4:2:0",
                aspect, bitrate, SDI_ERR.load(), grabbing ? " LIVE" : " STOPPED");
  // Set after the text is complete, so a reader that reacts to the flag finds the new title.
  title_needs_update.store(1);
}

// Returns a copy made under the lock, so the caller keeps no pointer into a buffer that the next
// update overwrites.
std::string WindowTitle() {
  std::lock_guard<std::mutex> hold(g_state->titleLock);
  return g_state->win_title;
}

void UpdatePreviewMessageBLUE(const char* text) {
  // Planar 4:2:0: each chroma plane has a quarter of the luma samples. Luma 0 with u at 255 and v
  // at 0 gives the blue ground.
  std::vector<uint8_t> y(kBlueWidth * kBlueHeight, 0);
  std::vector<uint8_t> u(kBlueWidth * kBlueHeight / 4, 255);
  std::vector<uint8_t> v(kBlueWidth * kBlueHeight / 4, 0);
  // A text wider than the picture would start left of it; it is cut to
  // the characters that fit, centred.
  std::string shown = text != nullptr ? text : "";
  {
    // Logged once for each new message (the preview repeats its banners).
    std::lock_guard<std::mutex> hold(g_messageLock);
    if (shown != g_lastMessage) PrintLogEcho("preview: %s\n", shown.c_str());
    g_lastMessage = shown;
  }
  // Cut only after logging, so the log keeps the full message.
  if (static_cast<int>(shown.size()) > kBlueMaxChars) shown.resize(kBlueMaxChars);
  // A character is 9 pixels wide: 20 characters take 180, and half of the remaining width goes to
  // the left.
  const int x = (kBlueWidth - 9 * static_cast<int>(shown.size())) / 2;
  PrintLineDX(shown.c_str(), y.data(), x < 0 ? 0 : x, 100, kBlueWidth, kBlueWidth, kBlueHeight);
  MacOutputFrame(y.data(), u.data(), v.data(), kBlueWidth, kBlueHeight, 0, kBlueWidth, kBlueHeight);
}

// Returns -1 when the folder cannot be opened, otherwise the number of names written, which may be
// 0. The caller provides 256 bytes for each of maxNames names.
int GetWIFIInterfaces(char* names, int maxNames, const char* classFolder) {
  DIR* folder = opendir(classFolder);
  if (folder == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const std::string wireless = std::string(classFolder) + "/" + entry->d_name + "/wireless";
    struct stat info;
    // An interface counts as wireless when its folder has an entry named wireless. stat follows
    // symbolic links, which is how Linux lists interfaces in its class folder.
    if (stat(wireless.c_str(), &info) != 0) continue;
    // Checked before the write, so a surplus interface ends the search and never reaches past the
    // last slot.
    if (count >= maxNames) break;
    // Slots have a fixed size, so the third name starts at byte 512. A longer name is cut to 255
    // characters and stays terminated.
    std::snprintf(names + 256 * count, 256, "%s", entry->d_name);
    ++count;
  }
  closedir(folder);
  return count;
}
