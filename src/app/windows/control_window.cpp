/*
 * Builds and runs the settings window and the one-click panel, and shows the encoder's statistics.
 * The stored settings are the shared state: UpdateControlWindow copies them into the controls and
 * ApplyControlSettingsOnly writes the controls back, both using the same row tables so that a
 * pop-up item means the same in each direction. Statistics flow one way, from CurrentControlStats
 * into ShowStatsWindow. The two event handlers turn clicks into these calls and into stream stops,
 * starts and restarts. The small helpers use MacControlWnd unchecked, so the functions built on
 * them return early while it is null.
 */
#include "app/windows/control_window.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/menus/menu_bar.h"
#include "app/menus/network_menu.h"
#include "app/panels/front_panel.h"
#include "app/program/app_host.h"
#include "app/program/encoder_app.h"
#include "app/windows/abn_window.h"
#include "app/windows/main_nib.h"
#include "app/windows/modal_dialogs.h"
#include "app/windows/preview_window.h"
#include "app/windows/settings_dialogs.h"
#include "base/dialog_controls.h"
#include "base/log.h"
#include "base/settings.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/one_click_presets.h"
#include "control/stream_commands.h"
#include "host/run_loop.h"
#include "image/opencl_transform.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/capture_sample_sink.h"
#include "pipeline/codec_setup.h"
#include "pipeline/frame_process.h"
#include "transport/bandwidth_test_client.h"
#include "transport/mpudp_adapter.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"

WindowRef MacControlWnd = nullptr;
WindowRef OneClick = nullptr;
// The pane now shown, counted from 1; SelectItemOfTabControl compares against it to ignore a click
// on the current tab.
int lastTabIndex = 1;
int codecAudioOnly_cw = 0;

namespace {

// The tab control and its panes carry this signature instead of the command signature, so they
// have to be looked up with it.
constexpr uint32_t kTabsSignature = 0x74616273;  // 'tabs'
// Pop-up items count from 1 and FEC values from 0, so item 32 stands for the stored FEC value 31.
constexpr int kFecCustomItem = 32;
const int kTabPanes[3] = {100, 200, 300};

int Int(const char* key) { return ShellSettingInt(key); }
void Put(const char* key, int value) { SetProfInt(key, value); }

// Resolution pop-up rows: {index, downconvert}.
struct ResRow {
  // The value passed to SetResolution, not the position in the pop-up.
  int index;
  int down;
};
// The position in the table is the pop-up item minus one. A row added or moved here needs the same
// change in the name table below and in the row counts 7 and 12 used when filling and applying.
const ResRow kSdRows[] = {{6, 0}, {5, 0}, {4, 0}, {0, 0}, {1, 0}, {2, 0}, {3, 0}};
// The same index appears with and without down-conversion, so both fields are needed to identify a
// row: {3, 0} is item 1, "HD Full", and {3, 1} is item 6, "SD Full".
const ResRow kHdRows[] = {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {6, 0}, {3, 1},
                          {2, 1}, {1, 1}, {0, 1}, {6, 1}, {4, 1}, {5, 1}};
// The codecHalfFrameRate value behind each frame-rate item, in the order of kFrameRateNames: item
// 2, "3/4", stores 34.
const int kFrameRates[] = {0, 34, 1, 2, 3, 4, 9};
// One audio choice is stored as two settings: the codec, and the one flag that tells its two
// variants apart. "CELP-LB", for example, is AudioCodec 2 with Lowbitrate 1.
struct AudioRow {
  const char* name;
  int codec;
  const char* key;  // "AAC_full" or "Lowbitrate"
  int value;
};
const AudioRow kAudioRows[] = {{"AAC", 0, "AAC_full", 1},    {"GSM", 1, "Lowbitrate", 0},
                               {"AAC-LB", 0, "AAC_full", 0}, {"GSM-LB", 1, "Lowbitrate", 1},
                               {"CELP-LB", 2, "Lowbitrate", 1}, {"CELP", 2, "Lowbitrate", 0}};

// The pop-ups' items.  The resolution rows in the order of the row tables
// above, named as the Video menu names the same pictures.
const char* const kSdResolutionNames[] = {"Single-Field D1", "QVGA", "CIF", "1/2 D1", "2/3 D1", "3/4 D1", "Full D1"};
const char* const kHdResolutionNames[] = {"HD Full", "HD 3/4",        "HD 2/3", "HD 1/2", "HD Single Fld", "SD Full",
                                          "SD 3/4",  "SD 2/3",        "SD 1/2", "SD Single Fld", "SD CIF", "SD QVGA"};
const char* const kFrameRateNames[] = {"Full", "3/4", "1/2", "1/3", "1/4", "1/5", "1/10"};
// FEC values 1 to 11: parity, one packet a group of this many; 12 to 30:
// Reed-Solomon, {data, parity} packets a group (the Network menu's groups).
const struct {
  int percent, packets;
} kParityGroups[] = {{1, 100}, {2, 50}, {3, 40}, {5, 20}, {10, 10}, {13, 8}, {16, 6}, {20, 5}, {25, 4}, {33, 3}, {50, 2}};
const struct {
  int data, parity;
} kReedSolomonGroups[] = {{64, 2}, {32, 2},  {24, 2},  {16, 2},  {8, 2},   {6, 2},   {4, 2},
                          {64, 5}, {48, 5},  {32, 5},  {8, 5},   {6, 5},   {64, 10}, {48, 10},
                          {32, 10}, {16, 10}, {64, 32}, {48, 32}, {64, 48}};

// The order makes each item's position its FEC value plus one: "Off" is item 1, the 11 parity
// groups are items 2 to 12, and the 19 Reed-Solomon groups are items 13 to 31. Inserting a group
// anywhere would shift the meaning of stored values.
std::vector<std::string> FecItems() {
  std::vector<std::string> items = {"Off"};
  char text[64];
  for (const auto& group : kParityGroups) {
    std::snprintf(text, sizeof text, "Parity %d%% (%d packets)", group.percent, group.packets);
    items.push_back(text);
  }
  for (const auto& group : kReedSolomonGroups) {
    std::snprintf(text, sizeof text, "R-S %d%% (%d/%d packets)", FecPercent(group.parity, group.data), group.data,
                  group.parity);
    items.push_back(text);
  }
  return items;  // the custom entry (item 32) is added by the filling
}

// One control of the window: its kind, id, the label beside it (a check
// box's or button's own title), the pane and group it stands in, and
// whether it is shown only.
struct Item {
  ControlKind kind;
  int32_t id;
  const char* label;
  int32_t pane;
  const char* section;
  bool readOnly = false;
};

// Turns the compact Item into a full control description. Buttons and check boxes draw their own
// title, while other kinds get the label as a caption beside them.
ControlDescription Control(const Item& item, std::vector<std::string> choices = {}) {
  ControlDescription c;
  c.kind = item.kind;
  c.id = item.id;
  c.signature = kHostCommandSignature;
  const bool titled = item.kind == ControlKind::kButton || item.kind == ControlKind::kCheckBox;
  if (titled) {
    c.title = item.label;
  } else {
    c.layout.caption = item.label;
  }
  c.layout.pane = item.pane;
  c.layout.section = item.section;
  c.layout.readOnly = item.readOnly;
  c.items = std::move(choices);
  if (item.kind == ControlKind::kCheckBox) c.maximum = 1;
  // A pop-up's value is the number of its item counted from 1, so the highest value equals the
  // item count; 0 is used for "no row".
  if (item.kind == ControlKind::kPopup) c.maximum = static_cast<int16_t>(c.items.size());
  return c;
}

// Registers both window layouts up front, because CreateControlWindow picks one by isHDTVCapable
// only when it opens. The two differ just in their resolution rows. The static flag makes later
// calls do nothing.
void RegisterControlWindows() {
  static bool done = false;
  if (done) return;
  done = true;
  using K = ControlKind;
  const char* const kNet = "Decoder";
  const char* const kLocal = "This encoder";
  const char* const kRate = "Rate";
  const char* const kPicture = "Picture";
  const char* const kQuality = "Quality";
  const char* const kFilters = "Filters";
  const char* const kAudio = "Audio";
  const char* const kSummary = "Summary";
  const char* const kStream = "Stream";
  const char* const kSimulation = "Bitrate simulation";
  for (int hd = 0; hd < 2; ++hd) {
    WindowDescription w;
    w.title = "Settings";
    w.drawer = true;
    ControlDescription tabs = Control({K::kTab, 99, "", 0, ""}, {"Network", "Video & Audio", "Statistics"});
    tabs.signature = kTabsSignature;
    tabs.value = 1;
    w.controls.push_back(tabs);
    // The panes are plain containers whose ids 100, 200 and 300 are the pane numbers the controls
    // below refer to; ShowPane switches them.
    for (int pane : kTabPanes) {
      ControlDescription p = Control({K::kPlain, pane, "", 0, ""});
      p.signature = kTabsSignature;
      w.controls.push_back(p);
    }
    const std::vector<std::string> resolutions =
        hd ? std::vector<std::string>(std::begin(kHdResolutionNames), std::end(kHdResolutionNames))
           : std::vector<std::string>(std::begin(kSdResolutionNames), std::end(kSdResolutionNames));
    std::vector<std::string> audio;
    for (const AudioRow& row : kAudioRows) audio.push_back(row.name);
    // The ids and the order of the pop-up items are a contract with UpdateControlWindow and
    // ApplyControlSettingsOnly, which use bare numbers. In "Two interfaces", for example, items 1,
    // 2 and 3 stand for the Multiplex values 1, 0 and 2.
    w.controls.insert(
        w.controls.end(),
        {Control({K::kText, 110, "Decoder address 1", 100, kNet}),
         Control({K::kText, 111, "Local address 1", 100, kLocal, true}),
         Control({K::kText, 120, "Decoder address 2", 100, kNet}),
         Control({K::kText, 121, "Local address 2", 100, kLocal, true}),
         Control({K::kText, 130, "Port", 100, kNet}),
         Control({K::kText, 131, "Multicast TTL", 100, kNet}),
         Control({K::kText, 132, "Packet size", 100, kNet}),
         Control({K::kPopup, 140, "Two interfaces", 100, kLocal},
                 {"Multiplex interfaces", "Broadcast to both", "First interface only"}),
         Control({K::kText, 150, "Target bitrate (kbit/s)", 100, kRate}),
         Control({K::kText, 160, "Buffer (s)", 100, kRate}),
         Control({K::kCheckBox, 161, "Stuffing", 100, kRate}),
         Control({K::kPopup, 170, "FEC", 100, kRate}, FecItems()),
         Control({K::kPopup, 210, "Resolution", 200, kPicture}, resolutions),
         Control({K::kPopup, 211, "Colour format", 200, kPicture}, {"4:2:0", "4:2:2"}),
         Control({K::kText, 220, "Encoded size", 200, kPicture, true}),
         Control({K::kText, 230, "Key-frame distance (frames)", 200, kPicture}),
         Control({K::kCheckBox, 241, "Prefer quality over frame rate", 200, kQuality}),
         Control({K::kText, 242, "I-frame quality", 200, kQuality}),
         Control({K::kText, 243, "P-frame quality", 200, kQuality}),
         Control({K::kCheckBox, 250, "Min-max filter", 200, kFilters}),
         Control({K::kCheckBox, 260, "Soft filter", 200, kFilters}),
         Control({K::kPopup, 261, "Frame rate", 200, kPicture},
                 std::vector<std::string>(std::begin(kFrameRateNames), std::end(kFrameRateNames))),
         Control({K::kCheckBox, 268, "De-interlace", 200, kFilters}),
         Control({K::kCheckBox, 269, "Overlapped DCT filter", 200, kFilters}),
         Control({K::kPopup, 270, "Audio codec", 200, kAudio}, audio),
         Control({K::kPopup, 280, "Channels", 200, kAudio}, {"Stereo", "Mono"}),
         Control({K::kPopup, 281, "Sample rate", 200, kAudio}, {"44100 Hz", "48000 Hz"}),
         Control({K::kSlider, 291, "Audio level", 200, kAudio, true}),
         Control({K::kCheckBox, 292, "Audio preview", 200, kAudio}),
         Control({K::kText, 310, "Video", 300, kSummary, true}),
         Control({K::kText, 320, "Audio", 300, kSummary, true}),
         Control({K::kText, 330, "Network", 300, kSummary, true}),
         Control({K::kText, 331, "Decoder", 300, kSummary, true}),
         Control({K::kText, 340, "Send rate (kbit/s)", 300, kStream, true}),
         Control({K::kText, 350, "Encoded frames/s", 300, kStream, true}),
         Control({K::kText, 360, "Dropped frames", 300, kStream, true}),
         Control({K::kText, 370, "Frames waiting", 300, kStream, true}),
         Control({K::kText, 380, "Network buffer (KB)", 300, kStream, true}),
         Control({K::kText, 381, "Packets waiting", 300, kStream, true}),
         Control({K::kList, 382, "", 300, "TOVR interfaces", true},
                 {"Interface", "Address", "kbit/s", "RTT (ms)", "Down"}),
         Control({K::kText, 391, "Quality", 300, kStream, true}),
         Control({K::kText, 392, "Base quantiser", 300, kStream, true})});
    for (ControlDescription& c : w.controls) {
      if (c.id == 291) c.maximum = 255;  // the capture's audio level
    }
    ControlDescription sim = Control({K::kSlider, 500, "Simulated share (%)", 0, kSimulation});
    // The same 1 to 100 range is enforced by hand in dialogCtrlEventHandler for the two step
    // buttons.
    sim.minimum = 1;
    sim.maximum = 100;
    sim.value = 100;
    w.controls.push_back(sim);
    for (auto [id, title] : {std::pair<int32_t, const char*>{511, "5% less"}, {510, "5% more"}}) {
      ControlDescription step = Control({K::kButton, id, title, 0, kSimulation});
      step.layout.trailing = true;
      w.controls.push_back(step);
    }
    w.controls.push_back(Control({K::kText, 501, "Share (%)", 0, kSimulation, true}));
    w.controls.push_back(Control({K::kText, 502, "Bitrate (kbit/s)", 0, kSimulation, true}));
    w.controls.back().layout.trailing = true;
    // The ids are what dialogCtrlEventHandler switches on; the list order is independent of them.
    for (auto [id, title] : std::vector<std::pair<int32_t, const char*>>{{1, "Apply & Restart"},
                                                                        {3, "Apply"},
                                                                        {4, "Reload"},
                                                                        {6, "Key Frame"},
                                                                        {2, "Stop"},
                                                                        {5, "Quit"}})
      w.controls.push_back(Control({K::kButton, id, title, 0, ""}));
    HostRegisterWindow(kMainNib, hd ? "MainWindowHDTV" : "MainWindow", std::move(w));
  }
  WindowDescription panel;
  panel.title = "One-Click";
  panel.drawer = true;
  // The "-" is a placeholder until ocSetButtonText fills in the preset's name when the panel is
  // created.
  for (int id = 1; id <= 5; ++id) panel.controls.push_back(Control({ControlKind::kButton, id, "-", 0, ""}));
  panel.controls.push_back(Control({ControlKind::kButton, 6, "Settings", 0, ""}));
  panel.controls.push_back(Control({ControlKind::kButton, 10, "Hide", 0, ""}));
  HostRegisterWindow(kMainNib, "OneClick", std::move(panel));
}

std::string DecoderIP(int which) { return GetDecoderIP(which); }
std::string Local(int which) {
  const char* address = GetLocalIPAddr(which);
  // A std::string must not be built from a null pointer, so a missing address becomes an empty
  // text.
  return address != nullptr ? address : "";
}

void SetInt(int32_t id, int value) { SetWndInt(MacControlWnd, id, value); }
void SetText(int32_t id, const std::string& text) { SetWndString(MacControlWnd, id, text.c_str()); }
std::string Text(int32_t id) {
  char buffer[256];
  return GetWndString(MacControlWnd, id, buffer, sizeof buffer);
}
int Number(int32_t id) { return LeadingInt(Text(id).c_str()); }

// SD forced, or an SD signal: the encoder down-converts whatever the
// stored flag says.
bool ForcedDownConversion() { return isHDTVCapable && (Int("SDOnly") != 0 || Int("SDSignal") != 0); }

// Shows and enables the pane numbered tab and turns the other two off. A number outside 1 to 3
// would leave no pane visible.
void ShowPane(int tab) {
  for (int n = 1; n <= 3; ++n) {
    HostControl* pane = MacControlWnd->FindControl(kTabsSignature, kTabPanes[n - 1]);
    if (pane == nullptr) continue;
    pane->visible = n == tab;
    pane->enabled = n == tab;
  }
}

}  // namespace

// Collects counters from the capture, codec and network code into one value, so that a refresh
// formats a single copy. The loads are separate, so counters that are still running may be a
// moment apart.
ControlStats CurrentControlStats() {
  ControlStats s;
  s.multiPath = ShellSettingInt("UseMPUDP");
  s.estimatedLatency = EstimatedLatency.load();
  s.codecStatGPU = codecStatGPU.load();
  s.useGpu = use_gpu;
  s.codecStatBitrate = static_cast<int>(codecStatBitrate.load());
  s.videoCaptureDropped = VideCaptureDropped.load();
  s.vbufferIndex = VBUFFER_INDEX.load();
  s.networkBytesInBuffer = NetworkBytesInBuffer.load();
  s.netLayerIndex = netLayerIndex;
  s.codecStatQuality = codecStatQuality.load();
  s.codecStatQualityA = codecStatQualityA.load();
  s.bitrateTarget = codecBitrate_Target.load();
  s.actualFps = ActualFPS.load();
  s.capAudioLevel = capAudioLevel.load();
  s.encodingEnabled = EnableEncoding.load();
  s.captureVideoTime = CaptureVideoTime.load();
  s.captureAudioTime = CaptureAudioTime.load();
  s.encoderVideoSamples = static_cast<int64_t>(EncoderVideoSamples.load());
  s.encoderVideoSamplesHQ = static_cast<int64_t>(EncoderVideoSamplesHQ.load());
  s.encoderAudioSamples = static_cast<int64_t>(EncoderAudioSamples.load());
  s.videoFPS = VideoFPS;
  s.audioSamplingRate = static_cast<int>(AudioSamplingRate.load());
  s.codecStatDropped = codecStatDropped.load();
  s.buildInDVA = BuildInDVA.load();
  return s;
}

void ResetControlWindow() {
  HostDisposeWindow(MacControlWnd);
  HostDisposeWindow(OneClick);
  MacControlWnd = nullptr;
  OneClick = nullptr;
  lastTabIndex = 1;
}

// The percentage is the share of packets in the whole group: 5 packets with a distance of 20 give
// 500 / 25, shown as "R-S Custom 20% (20/5)". When both are 0 the division is skipped and 0% is
// shown.
std::string CustomFecText(int packets, int distance) {
  char text[64];
  const int sum = distance + packets;
  std::snprintf(text, sizeof text, "R-S Custom %d%% (%d/%d)", sum != 0 ? packets * 100 / sum : 0, distance, packets);
  return text;
}

// Returns 0 on success or the error of the window that could not be created. Calling it again
// replaces the existing windows.
int CreateControlWindow(WindowRef previewWindow) {
  RegisterControlWindows();
  // The old window goes first, so if the creation below fails MacControlWnd stays null and the
  // other functions return early.
  if (MacControlWnd != nullptr) {
    HostDisposeWindow(MacControlWnd);
    MacControlWnd = nullptr;
  }
  WindowRef window = nullptr;
  int error = CreateMainNibWindow(isHDTVCapable ? "MainWindowHDTV" : "MainWindow", &window);
  if (error != 0) return error;
  WindowRef panel = nullptr;
  // The panel is created before either global is assigned: if it fails, the new window is disposed
  // of and the previous panel stays in place.
  error = CreateMainNibWindow("OneClick", &panel);
  if (error != 0) {
    HostDisposeWindow(window);
    return error;
  }
  if (OneClick != nullptr) HostDisposeWindow(OneClick);
  // Both globals must be set before the calls below, since ShowPane, UpdateStatsWindow and
  // ocSetButtonText work on them and not on the local pointers.
  MacControlWnd = window;
  OneClick = panel;
  HostControl* tabs = window->FindControl(kTabsSignature, 99);
  lastTabIndex = tabs != nullptr ? tabs->value : 1;
  ShowPane(lastTabIndex);
  window->onHit = [](int32_t id) { return dialogCtrlEventHandler(id); };
  panel->onHit = [](int32_t id) { return OneClickEventHandler(id); };
  UpdateStatsWindow();
  window->parent = previewWindow;
  panel->parent = previewWindow;
  // Bit 0 of each drawer setting means "open at start". Bit 1 is tested in OneClickEventHandler,
  // where it keeps clicks from changing the stored value.
  if (ShellSettingInt("OSX_Drawer2") & 1) HostOpenDrawer(panel);
  if (ShellSettingInt("OSX_Drawer") & 1) {
    if (window->drawerOpen) {
      HostCloseDrawer(window);
    } else {
      HostOpenDrawer(window);
    }
  }
  for (int n = 1; n <= 5; ++n) ocSetButtonText(n);
  if (HostControl* list = GetRefByID(window, 382)) {
    // The list counts rows from 0 and TOVRListItemData from 1, hence row + 1. The property names
    // follow the column order given at registration; a column outside 0 to 4 yields an empty cell.
    list->rowData = [](int row, int column) {
      static const char* const kProperties[] = {"inam", "iipa", "ibrt", "irtt", "cwnd"};
      return column >= 0 && column < 5 ? TOVRListItemData(row + 1, kProperties[column]) : std::string();
    };
    // The list stays empty until ShowStatsWindow finds multi-path in use and gives it five rows.
    list->rowCount = 0;
  }
  PutWindowEx(window, 1);
  return 0;
}

void ocSetButtonText(int n) {
  if (OneClick == nullptr) return;
  SetWndText(OneClick, n, getOCvalue(n, 0, "-").c_str());
}

// Fills every settings control from the stored values, which overwrites edits not yet applied. The
// Reload button relies on this.
void UpdateControlWindow() {
  if (MacControlWnd == nullptr) return;
  const int audioCodec = Int("AudioCodec");
  const int channels = Int("SoundChannels");
  const int lowBitrate = Int("Lowbitrate");
  const int aacFull = Int("AAC_full");
  const int rate = Int("AudioSamplingRate");
  SetText(110, DecoderIP(0));
  SetText(120, DecoderIP(1));
  SetText(130, std::to_string(GetDecoderPort()));
  SetText(131, std::to_string(GetTTL()));
  SetText(132, std::to_string(GetIPPack()));
  SetInt(161, Int("EnableStuffing"));
  const int multiplex = Int("Multiplex");
  const ControlStats stats = CurrentControlStats();
  // Multiplex 2 means "First interface only", so a second interface is not counted even if it
  // exists.
  const int count = multiplex != 2 ? IP_GetNumberOfInterfaces() : 1;
  if ((multiplex == 1 && !stats.multiPath) || Int("Bind") != 0) {
    SetText(111, Local(0));
  } else {
    SetText(111, std::string(stats.multiPath ? "TOVR (" : "any (") + Local(0) + ")");
  }
  SetText(121, Local(1));
  SetText(150, std::to_string(GetTargetBitrate()));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%2.2f", static_cast<double>(GetBufferSize()));
  SetText(160, buffer);
  SetText(230, std::to_string(GetIFrameDist()));

  SetInt(211, GetColorRes() ? 2 : 1);
  const int index = GetResolutionIndex();
  // The down-conversion in force: SD forced or an SD signal down-converts
  // as the stored flag does, so the row shown is the SD picture that streams.
  const int down = Int("downconvert") != 0 || ForcedDownConversion();
  const ResRow* rows = isHDTVCapable ? kHdRows : kSdRows;
  const int rowCount = isHDTVCapable ? 12 : 7;
  // A stored value without a row shows no row (0), so that Apply leaves it as stored.
  int resItem = 0;
  // On an HD encoder both the index and the down-conversion must match: index 3 with
  // down-conversion in force gives item 6, "SD Full". On an SD encoder only the index counts, so
  // index 3 gives item 7, "Full D1".
  for (int item = 0; item < rowCount && resItem == 0; ++item)
    if (rows[item].index == index && (!isHDTVCapable || rows[item].down == (down ? 1 : 0))) resItem = item + 1;
  SetInt(210, resItem);
  // The reverse of kAudioRows with the item numbers written out, so a change to that table has to
  // be repeated here. Codec 2 with Lowbitrate set gives item 5, "CELP-LB"; a codec other than 1 or
  // 2 is shown as one of the AAC rows.
  int audioItem = 1;
  if (audioCodec == 2) {
    audioItem = lowBitrate ? 5 : 6;
  } else if (audioCodec == 1) {
    audioItem = lowBitrate ? 4 : 2;
  } else {
    audioItem = aacFull ? 1 : 3;
  }
  SetInt(270, audioItem);
  SetInt(280, channels == 2 ? 1 : 2);
  // A rate other than 44100 is shown as 48000, and applying the window then stores 48000.
  SetInt(281, rate == 44100 ? 1 : 2);
  SetInt(140, multiplex == 0 ? 2 : multiplex == 2 ? 3 : 1);

  if (HostControl* fec = GetRefByID(MacControlWnd, 170)) {
    const std::string custom = CustomFecText(Int("FEC_Packets"), Int("FEC_Distance"));
    // FecItems supplies 31 entries, so the first fill appends the custom entry as the 32nd. Later
    // fills find it there and only renew its text, which keeps the pop-up from growing at each
    // update.
    if (fec->popup.items.size() >= static_cast<size_t>(kFecCustomItem)) {
      fec->popup.items[kFecCustomItem - 1].text = custom;
    } else {
      HostMenuItem item;
      item.text = custom;
      fec->popup.items.push_back(item);
      // Allows the value 0, with which the pop-up shows no row.
      fec->minimum = 0;
      fec->maximum = static_cast<int16_t>(fec->popup.items.size() + 1);
    }
    // Values past the custom entry (one-packet groups, custom Reed-Solomon groups above 1000000) have no row:
    // none is shown.
    const int value = Int("FEC");
    SetInt(170, value >= 0 && value < kFecCustomItem ? value + 1 : 0);
  }
  const int width = GetResolution();
  std::snprintf(buffer, sizeof buffer, "%dx%d", width, VideoResH.load());
  SetText(220, buffer);
  const int prefer = Int("codecPreferQuality");
  SetInt(241, prefer);
  SetText(242, std::to_string(Int("codecPreferQualityI")));
  SetText(243, std::to_string(Int("codecPreferQualityP")));
  // The two quality fields matter only with the preference on. The handler for control 241 repeats
  // this switch so that the fields react before anything is applied.
  if (prefer) {
    EnableItem(MacControlWnd, 242);
    EnableItem(MacControlWnd, 243);
  } else {
    DisableItem(MacControlWnd, 242);
    DisableItem(MacControlWnd, 243);
  }
  SetInt(250, Int("codecEnableMinMaxF"));
  SetInt(260, Int("codecEnableSoftF"));
  // The overlapped DCT filter is shown, never chosen here (the Video menu's).
  SetInt(269, Int("codecEnableOdctF"));
  DisableItem(MacControlWnd, 269);
  SetInt(268, Int("codecEnableDeinterlace"));
  const int half = Int("codecHalfFrameRate");
  // Stays 0 when the stored value is not in the table; ApplyControlSettingsOnly then keeps that
  // value.
  int rateItem = 0;
  for (int item = 0; item < 7; ++item)
    if (kFrameRates[item] == half) rateItem = item + 1;
  SetInt(261, rateItem);

  std::snprintf(buffer, sizeof buffer, "%dx%d, %2.2f fps", width, VideoResH.load(),
                static_cast<double>(BaseVideoFPS.load()));
  SetText(310, buffer);
  const char* name = audioItem >= 1 && audioItem <= 6 ? kAudioRows[audioItem - 1].name : "None";
  std::snprintf(buffer, sizeof buffer, "%s, %d Hz, %s", name, rate, channels == 2 ? "Stereo" : "Mono");
  SetText(320, buffer);
  codecAudioOnly_cw = Int("codecAudioOnly");
  // The audio preview can be switched only while codecAudioOnly is 1.
  if (codecAudioOnly_cw == 1) {
    EnableItem(MacControlWnd, 292);
  } else {
    DisableItem(MacControlWnd, 292);
  }
  std::string summary;
  if (HostControl* list = GetRefByID(MacControlWnd, 382)) list->visible = stats.multiPath != 0;
  // With multi-path on the summary is left empty here. ShowStatsWindow writes the same control 330
  // at each statistics refresh, so this text lasts only until then.
  if (!stats.multiPath) {
    summary = count >= 2 ? Local(0) + ", " + Local(1) : Local(0);
    summary += Int("EnableBPF") ? " BFP mode " : " std mode ";
  }
  SetText(330, summary);
  const int port = GetDecoderPort();
  // The second decoder address is listed only when a second interface is in use.
  if (multiplex != 2 && count > 1) {
    std::snprintf(buffer, sizeof buffer, "%s,%s:%d", DecoderIP(0).c_str(), DecoderIP(1).c_str(), port);
  } else {
    std::snprintf(buffer, sizeof buffer, "%s:%d", DecoderIP(0).c_str(), port);
  }
  SetText(331, buffer);
}

// Writes the controls back to the settings without touching the menus, the stream or the encoder.
// The callers do that afterwards, because the menus and the stream start should see the new
// values.
void ApplyControlSettingsOnly() {
  if (MacControlWnd == nullptr) return;
  for (int which = 0; which < 2; ++which) SetDecoderIP(which, Text(which ? 120 : 110).c_str());
  SetDecoderPort(Number(130));
  SetTTL(Number(131));
  SetIPPack(Number(132));
  // The live variable and the stored setting are updated together so that they agree.
  EnableStuffing = GetWndInt(MacControlWnd, 161);
  Put("EnableStuffing", EnableStuffing);
  SetTargetBitrate(ParseBitrateText(Text(150).c_str()));
  SetBufferSize(static_cast<float>(LeadingDecimal(Text(160).c_str())));
  const int distance = Number(230);
  // A negative key-frame distance is stored as 0.
  SetIFrameDist(distance < 0 ? 0 : distance);
  // Both quality values are stored even while their fields are disabled, so they are kept for when
  // the preference is switched on again.
  for (auto [id, key] : {std::pair<int, const char*>{242, "codecPreferQualityI"}, {243, "codecPreferQualityP"}}) {
    StorePreferQuality(key, Number(id));
  }
  SetColorRes(GetWndInt(MacControlWnd, 211) == 2 ? 1 : 0);
  const int resItem = GetWndInt(MacControlWnd, 210);
  const ResRow* rows = isHDTVCapable ? kHdRows : kSdRows;
  const int rowCount = isHDTVCapable ? 12 : 7;
  // Starts from the stored flag, so a pop-up with no row selected changes neither it nor the
  // resolution.
  int down = Int("downconvert");
  // With SDOnly set, downconvert stored as 0 and index 3, the window shows item 6, {3, 1}.
  // Applying that stores index 3 again but leaves downconvert at 0, so the HD picture returns when
  // SDOnly is cleared.
  if (resItem >= 1 && resItem <= rowCount) {
    const ResRow row = rows[resItem - 1];
    // An SD row chosen while SD is forced anyway keeps the stored flag: it
    // is the forcing that shows it, and ending the forcing brings HD back.
    if (isHDTVCapable && (row.down == 0 || !ForcedDownConversion())) down = row.down;
    SetResolution(row.index);
  }
  // Rows on an SD encoder carry no down-conversion choice, so the stored flag is left alone there.
  if (isHDTVCapable) Put("downconvert", down);
  const int audioItem = GetWndInt(MacControlWnd, 270);
  if (audioItem >= 1 && audioItem <= 6) {
    const AudioRow& row = kAudioRows[audioItem - 1];
    Put("AudioCodec", row.codec);
    // Only the flag named by the row is written. Choosing an AAC row therefore keeps Lowbitrate as
    // it was for the other codecs.
    Put(row.key, row.value);
  }
  WriteProfileString("orvel", "SoundChannels", GetWndInt(MacControlWnd, 280) == 1 ? "2" : "1");
  WriteProfileString("orvel", "AudioSamplingRate", GetWndInt(MacControlWnd, 281) == 1 ? "44100" : "48000");
  const int multiplexItem = GetWndInt(MacControlWnd, 140);
  // Undoes the mapping in UpdateControlWindow: item 2 is value 0, item 3 is value 2, and
  // everything else is 1.
  Put("Multiplex", multiplexItem == 2 ? 0 : multiplexItem == 3 ? 2 : 1);
  // With no row shown the stored FEC is one the pop-up cannot hold: it stays as stored.
  const int fecItem = GetWndInt(MacControlWnd, 170);
  if (fecItem >= 1 && fecItem <= kFecCustomItem)
    WriteProfileString("orvel", "FEC", std::to_string(fecItem - 1).c_str());
  Put("codecPreferQuality", GetWndInt(MacControlWnd, 241));
  Put("codecEnableMinMaxF", GetWndInt(MacControlWnd, 250));
  Put("codecEnableSoftF", GetWndInt(MacControlWnd, 260));
  Put("codecEnableDeinterlace", GetWndInt(MacControlWnd, 268));
  Put("codecEnableSFrame", Int("codecEnableSFrame"));
  const int rateItem = GetWndInt(MacControlWnd, 261);
  Put("codecHalfFrameRate", rateItem >= 1 && rateItem <= 7 ? kFrameRates[rateItem - 1] : Int("codecHalfFrameRate"));
}

// Applies the window without stopping the capture or restarting the encoder. The menus are rebuilt
// after the settings are stored, and the window is filled again at the end so that it shows what
// was actually stored, for example 0 for a negative key-frame distance.
void ApplyControlSettings() {
  ApplyControlSettingsOnly();
  SetUpNetworkMenu();
  SetUpVideoAudioMenu();
  StartStream_Internal();
  UpdateControlWindow();
}

std::string TOVRListItemData(int row, const char* property) {
  return TOVRListItemData(CurrentControlStats(), row, property);
}

// Text of one cell of the interface list. Rows count from 1; a row out of range, an interface
// without a name or an unknown property gives an empty text, so the list may ask for more rows
// than there are interfaces.
std::string TOVRListItemData(const ControlStats& stats, int row, const char* property) {
  if (row < 1 || row > static_cast<int>(stats.interfaces.size())) return "";
  const TovrInterfaceStats& i = stats.interfaces[row - 1];
  if (i.name.empty()) return "";
  char text[300];
  const std::string p = property;
  if (p == "inam") {
    // The state picks a letter from "RDERR": 0 is R, 1 is D, 2 is E, and 3 and 4 are R again. The
    // range check keeps the index inside the string; other states show empty brackets.
    if (i.state >= 0 && i.state <= 4) {
      std::snprintf(text, sizeof text, "%s(%c)", i.name.c_str(), "RDERR"[i.state]);
    } else {
      std::snprintf(text, sizeof text, "%s()", i.name.c_str());
    }
  } else if (p == "iipa") {
    return i.address;
  } else if (p == "ibrt") {
    std::snprintf(text, sizeof text, "%.0f", i.bitrateKbps);
  } else if (p == "irtt") {
    std::snprintf(text, sizeof text, "%d", i.rttMs);
  } else if (p == "cwnd") {
    std::snprintf(text, sizeof text, "%d", i.downCount);
  } else {
    return "";
  }
  return text;
}

int IsAliveTOVR() { return IsAliveTOVR(CurrentControlStats()); }

// Returns 1 as soon as one named interface is in a state other than 1 or 2, the states the list
// marks D and E. Unnamed entries do not count, and with no interfaces at all the result is 0.
int IsAliveTOVR(const ControlStats& stats) {
  for (const TovrInterfaceStats& i : stats.interfaces)
    if (!i.name.empty() && i.state != 1 && i.state != 2) return 1;
  return 0;
}

void UpdateStatsWindow() { ShowStatsWindow(CurrentControlStats()); }

// Draws only from the values passed in, apart from the simulation slider, which is read from the
// window itself.
void ShowStatsWindow(const ControlStats& s) {
  if (MacControlWnd == nullptr) return;
  std::string network;
  char buffer[128];
  if (s.multiPath) {
    network = "TOVR";
    bool alive = false;
    // The same test as in IsAliveTOVR; the two must change together, or the latency text and that
    // function would disagree.
    for (const TovrInterfaceStats& i : s.interfaces) alive |= !i.name.empty() && i.state != 1 && i.state != 2;
    if (alive) {
      std::snprintf(buffer, sizeof buffer, ", Latency ~%d ms", s.estimatedLatency);
      network += buffer;
    } else {
      network += ", No connection established";
    }
  } else {
    network = "UDP ";
  }
  if (s.codecStatGPU > 0) {
    std::snprintf(buffer, sizeof buffer, " %s~%dms", s.useGpu ? "GPU" : "CPU", s.codecStatGPU);
    network += buffer;
  }
  SetText(330, network);
  // The slider's share is turned into a bitrate below: 80 percent of a target of 4000 shows 3200.
  // This is why the event handler only has to move the slider.
  const int percent = GetWndInt(MacControlWnd, 500);
  for (auto [id, value] : {std::pair<int, int>{340, s.codecStatBitrate}, {360, s.videoCaptureDropped},
                           {370, s.vbufferIndex}, {380, s.networkBytesInBuffer / 1024}, {381, s.netLayerIndex},
                           {391, s.codecStatQuality}, {392, s.codecStatQualityA}, {501, percent},
                           {502, percent * s.bitrateTarget / 100}})
    SetText(id, std::to_string(value));
  std::snprintf(buffer, sizeof buffer, "%2.2F", s.actualFps);
  SetText(350, buffer);
  SetInt(291, s.capAudioLevel);
  if (s.multiPath) {
    // The count is fixed at five; rows without an interface come out blank through
    // TOVRListItemData.
    if (HostControl* list = GetRefByID(MacControlWnd, 382)) list->rowCount = 5;
  }
  // After a failed start-up, and while a system error is shown (the
  // statistics held off), line 1 keeps saying so ("SYS ERROR", the reason
  // on line 2) instead of the statistics line.
  if (!StartupFailed() && EnableAVStats.load()) LCD_Print(1, "%s", StatsFrontPanelLine(s).c_str());
  CheckUpdateLCDInternal();
}

std::string StatsFrontPanelLine(const ControlStats& s) {
  // A capture time of 0 has to leave here, because the frame rate below divides by it.
  if (!s.encodingEnabled || s.captureVideoTime == 0) return "Kelvarine Nortavex";
  // Converts the sample count to seconds, so 300 frames at 25 fps are 12 s. It can then be
  // compared with the capture times and the audio; an unknown rate gives 0 instead of a division
  // by zero.
  const double encodedVideo = s.videoFPS > 0 ? s.encoderVideoSamples / s.videoFPS : 0;
  const double encodedAudio =
      s.audioSamplingRate > 0 ? static_cast<double>(s.encoderAudioSamples) / s.audioSamplingRate : 0;
  char text[256];
  // Each "dif" is video minus audio in seconds, so a growing value shows the two drifting apart.
  // The + 1 in the HQ share avoids dividing by zero before the first encoded frame: 49 of 99
  // frames give 4900 / 100 = 49.0. Efps leaves out dropped frames and averages over the whole
  // capture time.
  std::snprintf(text, sizeof text,
                "Cap [v=%2.2f a=%2.2f dif=%2.2f] Enc[v=%2.2f a=%2.2f dif=%2.2f], HQ=%2.1f  Efps:%2.2f %s",
                s.captureVideoTime, s.captureAudioTime, s.captureVideoTime - s.captureAudioTime, encodedVideo,
                encodedAudio, encodedVideo - encodedAudio,
                100.0 * s.encoderVideoSamplesHQ / (s.encoderVideoSamples + 1),
                (s.encoderVideoSamples - s.codecStatDropped) / s.captureVideoTime,
                s.buildInDVA ? "DV-A" : "QuickTime-Audio");
  return text;
}

// Acts only on a real change of tab, remembering the new one before the panes are switched.
void SelectItemOfTabControl(int tab) {
  if (MacControlWnd == nullptr || tab == lastTabIndex) return;
  lastTabIndex = tab;
  ShowPane(tab);
}

bool dialogCtrlEventHandler(int32_t id) {
  if (MacControlWnd == nullptr) return false;
  // A click here cancels the pending selection after a Dock restore.
  if (can != nullptr) can->IgnoreWave("deactivateWindow");
  MakeActive(0);
  // The tab control is handled apart from the other ids: the new pane is chosen from the control's
  // own value, since the id is the same for each tab.
  if (id == 99) {
    if (HostControl* tabs = MacControlWnd->FindControl(kTabsSignature, 99)) SelectItemOfTabControl(tabs->value);
    return true;
  }
  HostSelectWindow(MacControlWnd);
  switch (id) {
    case 500:
    case 510:
    case 511: {
      const int before = GetWndInt(MacControlWnd, 500);
      // The buttons move the share by 5 and the slider itself by 0. The result is held within 1 to
      // 100, so 98 plus 5 becomes 100, and the control is written only when the value changes.
      int percent = before + (id == 510 ? 5 : id == 511 ? -5 : 0);
      if (percent < 1) percent = 1;
      if (percent > 100) percent = 100;
      if (percent != before) SetInt(500, percent);
      return false;
    }
    case 1:
      // The capture is stopped before the settings change, so no frames are captured while the
      // settings are half written.
      StopCapture();
      ApplyControlSettingsOnly();
      SetUpNetworkMenu();
      SetUpVideoAudioMenu();
      StartStream_Internal();
      UpdateControlWindow();
      StartStream_Internal();
      // Stop and the negotiation window's buttons leave this flag at 1, so it is cleared before
      // the restart is requested.
      EncoderStopped.store(0);
      RestartEncoderAsync(1);
      return true;
    case 2:
      // A running negotiation is cancelled with the stop.
      ABN_STOP.store(2);
      // Makes OSX_DoABN skip applying the negotiated settings when its modal loop returns.
      ABNCanceld = 1;
      EncoderStopped.store(1);
      StopStream();
      StopCapture();
      return true;
    case 3:
      ApplyControlSettings();
      return true;
    case 4:
      UpdateControlWindow();
      return true;
    case 241:
      // Only the fields follow the check box at once; the setting is stored when the window is
      // applied.
      if (GetWndInt(MacControlWnd, 241)) {
        EnableItem(MacControlWnd, 242);
        EnableItem(MacControlWnd, 243);
      } else {
        DisableItem(MacControlWnd, 242);
        DisableItem(MacControlWnd, 243);
      }
      return false;
    case 6: CodecInsertKeyFrame.store(1); return false;
    case 292: SetAudioPreview(GetWndInt(MacControlWnd, 292) != 0 ? 1 : 0); return true;
    case 5: encoderSafeExit(); return false;
    default: return false;
  }
}

bool OneClickEventHandler(int32_t id) {
  if (OneClick == nullptr) return false;
  if (id >= 1 && id <= 5) {
    // The preset is switched before the negotiation, so the run starts with the new preset's
    // settings. The result is kept because the restart below has to wait until the negotiation is
    // over.
    const bool changed = switchOneclickPreset(id) != 0;
    // The negotiation profile for buttons 1 to 5: button 4, for example, runs profile 0 and button
    // 5 profile 7.
    static const int kProfiles[] = {1, 2, 3, 0, 7};
    // Button 1 asks first and negotiates only if the dialog returns 1; the other buttons never
    // open the dialog. OSX_DoABN returns only when the negotiation window is finished.
    if (id != 1 || MacABNDelayDialog() == 1) OSX_DoABN(kProfiles[id - 1]);
    // A changed preset needs its restart even if the negotiation was declined, refused or
    // cancelled.
    if (changed) {
      SafePauseEncoding();
      SetUpNetworkMenu();
      RestartSettingsChange();
    }
  } else if (id == 6 && MacControlWnd != nullptr) {
    if (!(ShellSettingInt("OSX_Drawer") & 2)) Put("OSX_Drawer", MacControlWnd->drawerOpen ? 0 : 1);
    HostOpenDrawer(MacControlWnd);
    HostShowWindow(MacControlWnd);
  } else if (id == 10) {
    // Stores the state the drawer will have after this click, 0 if it is open now and 1 if it is
    // closed, so the next start restores it. It must run before the drawer is toggled below.
    if (!(ShellSettingInt("OSX_Drawer2") & 2)) Put("OSX_Drawer2", OneClick->drawerOpen ? 0 : 1);
    if (OneClick->drawerOpen) {
      HostCloseDrawer(OneClick);
    } else {
      HostOpenDrawer(OneClick);
    }
  }
  return false;
}

// Shuts the encoder down from the source to the sink and then ends the event loop. The order
// matters: each step closes something that the steps before it may still have been using.
void encoderSafeExit() {
  PrintLogEcho("Closing Encoder\n");
  {
    // The lock covers only the store and is released before the join below; a restart thread
    // waiting for it could otherwise never finish.
    CriticalSectionLock lock(&vstack);
    EnableEncoding.store(0);
  }
  // A restart running on its thread is let finish first: closing the codec
  // and the network under it would free what it still uses.
  JoinRestartThreads();
  PrintLogEcho("Closing Encoder: StopCapture\n");
  // The capture stops first so that no new frames arrive while the buffers and the codec that take
  // them are closed. The network layer goes last, after the codec whose output it sends.
  StopCapture();
  PrintLogEcho("Closing Encoder: CloseVideoEncodingBuffers\n");
  CloseVideoEncodingBuffers();
  PrintLogEcho("Closing Encoder: CloseCodec\n");
  CloseCodec();
  PrintLogEcho("Closing Encoder: Net_Layer_Close\n");
  Net_Layer_Close();
  PrintLogEcho("Encoder closed\n");
  std::printf("QuitApplicationEventLoop\n");
  // Output to a pipe or a file is buffered, so the flush makes the line visible right away and not
  // only at exit.
  std::fflush(stdout);
  // The event loop ends, and with it the program: main closes the record
  // file and the rest of the run in order and exits with 0.
  MainRunLoop().Quit();
}

void MacSetMedialPlayeStr(WindowRef previewWindow, int line, const char* text) {
  if (previewWindow == nullptr || !HostWindowExists(previewWindow)) return;
  SetWndString(previewWindow, 2000 + line, text);
}
