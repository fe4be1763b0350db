/*
 * Turns choices on the front-panel menu into setting changes, preset operations and menu commands,
 * and supplies the current values the panel shows. EncInitLCD installs one callback for the texts
 * and one for the actions; the menu tables tie each label to a submenu or an action number that
 * these callbacks understand. Actions the perform callback does not handle itself are translated
 * by PanelMenuCommand and passed to MenuCommandHook. Presets take two steps: asking for the text
 * of 1500 to 1502 stores the operation in PresetCommand and rebuilds the name list, and a later
 * action 1510 + n applies that operation to preset n.
 */
#include "app/encoder_panel_menu.h"

#include <cstdio>
#include <cstring>

#include "app/encoder_app.h"
#include "base/log.h"
#include "base/settings.h"
#include "base/version.h"
#include "control/control_settings.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/numbered_presets.h"
#include "control/stream_commands.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/slice_conversion.h"

// Receives the translated command number. While it is empty, commands are only logged.
std::function<void(int)> MenuCommandHook;
// Receives the preset number, or -1 for the factory preset. While it is empty, LoadPresetInternal
// is called instead.
std::function<void(int)> LoadPresetHook;
std::function<void(int)> SavePresetHook;

namespace {

// Storage behind the labels of menu_preset_names. The entries point into these rows, so rewriting
// a row changes the menu text at once.
char g_presetLabels[kPanelPresets][128];

// Each SET number needs its row in kRates, and 5.5 Mbps has 1059, outside the run of its
// neighbours. The null label ends the table, as in the other menus.
LCDMenuEntry menu_bitrate[] = {
    {"SET 0.5 Mbps", nullptr, 1035}, {"SET 0.8 Mbps", nullptr, 1036}, {"SET 1.0 Mbps", nullptr, 1037},
    {"SET 1.5 Mbps", nullptr, 1038}, {"SET 2.0 Mbps", nullptr, 1039}, {"SET 2.5 Mbps", nullptr, 1040},
    {"SET 3.0 Mbps", nullptr, 1041}, {"SET 3.5 Mbps", nullptr, 1042}, {"SET 4.0 Mbps", nullptr, 1043},
    {"SET 4.5 Mbps", nullptr, 1044}, {"SET 5.0 Mbps", nullptr, 1045}, {"SET 5.5 Mbps", nullptr, 1059},
    {"SET 6.0 Mbps", nullptr, 1046}, {"SET 7.0 Mbps", nullptr, 1047}, {"SET 8.0 Mbps", nullptr, 1048},
    {"ADD 0.1 Mbps", nullptr, 1304}, {"SUB 0.1 Mbps", nullptr, 1305}, {"ADD 1.0 Mbps", nullptr, 1306},
    {"SUB 1.0 Mbps", nullptr, 1307}, {nullptr, nullptr, 0}};
LCDMenuEntry menu_buffer[] = {
    {"SET 5 Seconds", nullptr, 1051},  {"SET 4 Seconds", nullptr, 1052},  {"SET 3 Seconds", nullptr, 1053},
    {"SET 2 Seconds", nullptr, 1054},  {"SET 1 Seconds", nullptr, 1055},  {"ADD 0.1 second", nullptr, 1300},
    {"SUB 0.1 second", nullptr, 1301}, {"ADD 1.0 second", nullptr, 1302}, {"SUB 1.0 second", nullptr, 1303},
    {"SET 0 Seconds", nullptr, 1056},  {"SET 10 Seconds", nullptr, 1057}, {nullptr, nullptr, 0}};
// The action less 1200 is the value stored as "FEC" and also the index into kFecTexts: 1205 stores
// 5, which is shown as "10%,10p". Keep the two lists in the same order.
LCDMenuEntry menu_FEC_set[] = {
    {"OFF", nullptr, 1200},           {"1%,100 packets", nullptr, 1201}, {"2%,50 packets", nullptr, 1202},
    {"2.5%,40 packets", nullptr, 1203}, {"5%,20 packets", nullptr, 1204}, {"10%,10 packets", nullptr, 1205},
    {"12.5%,8 packets", nullptr, 1206}, {"16%,6 packets", nullptr, 1207}, {"20%,5 packets", nullptr, 1208},
    {"25%,4 packets", nullptr, 1209}, {"33%,3 packets", nullptr, 1210}, {"50%,2 packets", nullptr, 1211},
    {nullptr, nullptr, 0}};
// A row with a submenu carries the number of its value text, such as 14 for the current bitrate.
// RECONNECT has no submenu, and its number is performed.
LCDMenuEntry menu_network[] = {{"IP BITRATE", menu_bitrate, 14}, {"BUFFER", menu_buffer, 16},
                               {"FEC", menu_FEC_set, 35},        {"RECONNECT", nullptr, 7007},
                               {nullptr, nullptr, 0}};
LCDMenuEntry video_key[] = {
    {"SET 600 frames", nullptr, 1080}, {"SET 500 frames", nullptr, 1081}, {"SET 400 frames", nullptr, 1082},
    {"SET 300 frames", nullptr, 1083}, {"SET 200 frames", nullptr, 1084}, {"SET 100 frames", nullptr, 1085},
    {"SET 90 frames", nullptr, 1086},  {"SET 60 frames", nullptr, 1087},  {"SET 30 frames", nullptr, 1088},
    {"SET 15 frames", nullptr, 1089},  {"SET 10 frames", nullptr, 1090},  {"SET 5 frames", nullptr, 1091},
    {"SET 1 frames", nullptr, 1092},   {nullptr, nullptr, 0}};
LCDMenuEntry menu_encoder[] = {{"KEYFRAME", video_key, 34}, {nullptr, nullptr, 0}};
// Three rows share one name list. Their numbers, 1500 plus the operation, decide whether a chosen
// name is loaded (0), stored (1) or deleted (2).
LCDMenuEntry menu_preset[] = {{"LOAD  PRESETS", menu_preset_names, 1500},
                              {"LOAD FACTORY", nullptr, 1505},
                              {"STORE PRESET ", menu_preset_names, 1501},
                              {"DELETE PRESET", menu_preset_names, 1502},
                              {nullptr, nullptr, 0}};
LCDMenuEntry menu_info[] = {{"VERSION", SHOW_EXTENDED, 33},     {"VIDEO", SHOW_EXTENDED, 21},
                            {"PROFILE", SHOW_EXTENDED, 42},     {"FRAME-DELAY", SHOW_EXTENDED, 22},
                            {"T-BITRATE", SHOW_EXTENDED, 24},   {"BUFFER", SHOW_EXTENDED, 29},
                            {nullptr, nullptr, 0}};

// The format must consume exactly one double; the result is cut at 63 characters.
std::string Format(const char* format, double value) {
  char text[64];
  snprintf(text, sizeof text, format, value);
  return text;
}

const char* const kFecTexts[] = {"OFF",    "1%,100p", "2%,50p", "2.5%,40p", "5%,20p", "10%,10p",
                                 "12.5%,8p", "16%,6p", "20%,5p", "25%,4p",   "33%,3p", "50%,2p"};

// Only raises a flag, so several changes made before it is read ask for one restart.
void RequestRestart() { Encoder_Need_Restart_Fast.store(1); }

// Panel actions that are menu commands.
const struct {
  int action, command;
} kPanelCommands[] = {
    {1001, 40011}, {1002, 40012}, {1003, 40013}, {1004, 40014}, {1011, 1005},  {1012, 1006},  {1013, 1010},
    {1014, 1029},  {1015, 4010},  {1016, 4011},  {1017, 4012},  {1018, 4013},  {1019, 4015},  {1020, 4014},
    {1021, 1007},  {1022, 1011},  {1023, 1008},  {1024, 40015}, {1025, 40016}, {1026, 40010}, {1027, 40009},
    {1028, 301},   {1029, 300},   {1030, 318},   {1031, 701},   {1032, 700},   {1033, 303},   {1034, 302},
    {1058, 40008}, {1071, 3},     {1102, 703},   {1103, 320},   {1104, 1085},  {1400, 5100},  {1401, 5103},
    {1402, 5105},  {1403, 5110},  {1404, 5120},  {1405, 40028}, {1406, 40029}, {1407, 40033}, {1408, 40034},
    {1600, 40019}, {1601, 40030}, {1602, 40031}, {1603, 40063}, {1702, 40037}, {1703, 40042}, {1704, 40043},
    {1705, 40040}, {1706, 40041}, {1719, 40064}, {1801, 40020}, {1802, 40026}, {1803, 40021}, {1804, 40022},
    {1805, 40023}, {1806, 40024}, {1807, 40025}, {1901, 6205},  {1902, 40053}, {1903, 40052}, {1904, 40055},
    {1905, 40054}, {1906, 40060}, {2000, 40018}, {2001, 40039}, {2002, 40062}, {3142, 6206},  {7135, 40066},
    {7800, 40074}, {7801, 40070}, {7802, 40071}, {7803, 40072}, {7804, 40073},
};

// "TURN ON" (action) and "TURN OFF" (action + 1) of a switch: the flag is
// set to the opposite of the wanted state, and the command's toggle then
// switches it.
void SetSoftFilter(int v) { codecEnableSoftF = v; }
void SetMinMaxFilter(int v) { codecEnableMinMaxF = v; }
void SetVanc(int v) { CaptureVANC = v; }
void SetDeinterlace(int v) { codecEnableDeinterlace = v; }
void SetSwapFields(int v) { EncoderSwapFields = v; }
void SetLine21(int v) { EnableLine21.store(v); }
void SetOdct(int v) { codecEnableOdctF = v; }
void SetMonitorCpu(int v) { EncoderMonitorCPU = v; }
void SetRecycleIntra(int v) { codecRecycleIntraBlock = v; }
void SetSd169(int v) { sd_16_9 = v; }
// The off action is implied as onAction + 1, so that number must stay free in both tables.
// kPanelCommands is searched first and would hide a switch with the same number.
const struct {
  int onAction, command;
  void (*setFlag)(int);
} kPanelSwitches[] = {
    {1007, 40006, SetSoftFilter}, {1009, 40005, SetMinMaxFilter}, {1309, 40051, SetVanc},
    {1700, 40036, SetDeinterlace}, {1707, 40038, SetSwapFields},  {1709, 40032, SetLine21},
    {1711, 40027, SetOdct},        {1715, 40044, SetMonitorCpu},  {1717, 40059, SetRecycleIntra},
    {1817, 40067, SetSd169},
};

}  // namespace

// Returns the menu command for a panel action, or 0 when there is none. This is more than a
// lookup: for a switch it also changes the flag, so call it only when the command is about to be
// dispatched.
int PanelMenuCommand(int action) {
  if (action >= 1060 && action <= 1070) return 40017;  // every audio level
  for (const auto& c : kPanelCommands)
    if (c.action == action) return c.command;
  for (const auto& s : kPanelSwitches)
    if (action == s.onAction || action == s.onAction + 1) {
      // For example, 1309 sets CaptureVANC to 0 and the toggle of command 40051 then makes it 1;
      // 1310 does the reverse. The result does not depend on the earlier state.
      s.setFlag(action == s.onAction ? 0 : 1);
      return s.command;
    }
  PrintLogEcho("front-panel action %d does nothing\n", action);
  return 0;
}

LCDMenuEntry menu_main[] = {{"NETWORK", menu_network, 1}, {"ENCODER", menu_encoder, 2},
                            {"PRESETS", menu_preset, 0},  {"INFO", menu_info, 0},
                            {nullptr, nullptr, 0}};
// The extra last entry is never written and stays null, so it ends the list even when every preset
// is shown.
LCDMenuEntry menu_preset_names[kPanelPresets + 1] = {};

// Unknown numbers give an empty text. For 1500 to 1502 the call has side effects and must come
// before a preset is chosen.
std::string Encoder_LCD_GetAction_String(int action) {
  switch (action) {
    case 14:
    // Rates are kept in units of 1024 bit/s, so 1536 is shown as "1.50 Mbps".
    case 24: return Format("%2.2f Mbps", GetTargetBitrate() / 1024.0);
    case 15:
    case 38: return GetDecoderIP(0);
    case 16: return Format("%2.1f SEC", GetBufferSize());
    case 21: return std::to_string(GetResolution()) + "x" + std::to_string(VideoResH);
    case 22: return std::to_string(VBUFFER_INDEX.load());
    case 33: return GetSoftwareVersion();
    case 34: return std::to_string(GetIFrameDist());
    case 35: {
      const int fec = ControlSettings.GetInt("FEC");
      // Values past the table are shown as plain numbers; actions 9012 to 9030 can store 12 to 30.
      return fec >= 0 && fec < 12 ? kFecTexts[fec] : std::to_string(fec);
    }
    case 42: return ColorSpace ? "4:2:2" : "4:2:0";
    case 1500:
    case 1501:
    case 1502:
      // Remembers the operation for the later 1510 + n action, which carries only the preset
      // number.
      PresetCommand.store(action - 1500);
      LCD_FillPresetName(action - 1500);
      return "";
    case 1900:
    case 1901: return TransmitMetadata ? "ON" : "OFF";
    default: return "";
  }
}

// Tries the three tables of fixed values first, then the steps and number ranges, and last the
// menu commands. The result is 0 on every path, including for unknown actions.
int Encoder_LCD_PerfomAction(int action) {
  PrintLogEcho("Encoder_LCD_PerfomAction: %d\n", action);
  // Megabits times 1024, with the fraction dropped: 0.8 Mbps is 819.2 and becomes 819.
  static const struct {
    int id, kbps;
  } kRates[] = {{1035, 512},  {1036, 819},  {1037, 1024}, {1038, 1536}, {1039, 2048},
                {1040, 2560}, {1041, 3072}, {1042, 3584}, {1043, 4096}, {1044, 4608},
                {1045, 5120}, {1059, 5632}, {1046, 6144}, {1047, 7168}, {1048, 8192}};
  static const struct {
    int id;
    float seconds;
  } kBuffers[] = {{1051, 5}, {1052, 4}, {1053, 3}, {1054, 2}, {1055, 1}, {1056, 0}, {1057, 10}};
  static const struct {
    int id, frames;
  } kKeys[] = {{1080, 600}, {1081, 500}, {1082, 400}, {1083, 300}, {1084, 200}, {1085, 100}, {1086, 90},
               {1087, 60},  {1088, 30},  {1089, 15},  {1090, 10},  {1091, 5},   {1092, 1}};
  bool done = false;
  for (const auto& r : kRates)
    if (r.id == action) {
      SetTargetBitrate(r.kbps);
      RequestRestart();
      done = true;
    }
  for (const auto& b : kBuffers)
    if (b.id == action) {
      SetBufferSize(b.seconds);
      RequestRestart();
      done = true;
    }
  for (const auto& k : kKeys)
    if (k.id == action) {
      SetIFrameDist(k.frames);
      // A new key-frame distance refreshes the video and audio setup here and, unlike a new rate
      // or buffer, requests no restart.
      SetUpVideoAudioMenu();
      done = true;
    }
  if (!done) {
    // A tenth of 1024 is 102.4, and the casts below drop the fraction. From 1024, adding gives
    // 1126 and subtracting again gives 1023, so the two steps do not cancel exactly.
    const double rateStep = action == 1304 || action == 1305 ? 102.4 : 1024;
    const double bufferStep = action == 1300 || action == 1301 ? 0.1 : 1.0;
    if (action == 1304 || action == 1306) {
      SetTargetBitrate(static_cast<int>(GetTargetBitrate() + rateStep));
      RequestRestart();
    } else if (action == 1305 || action == 1307) {
      // Only above the step: a lower rate is left alone and not restarted.
      if (GetTargetBitrate() > rateStep) {
        SetTargetBitrate(static_cast<int>(GetTargetBitrate() - rateStep));
        RequestRestart();
      }
    } else if (action == 1300 || action == 1302) {
      SetBufferSize(static_cast<float>(GetBufferSize() + bufferStep));
      RequestRestart();
    } else if (action == 1301 || action == 1303) {
      // The buffer must be strictly above the step, so the result stays above zero: at 1.0 second,
      // SUB 1.0 changes nothing.
      if (GetBufferSize() > bufferStep) {
        SetBufferSize(static_cast<float>(GetBufferSize() - bufferStep));
        RequestRestart();
      }
    } else if (action >= 1200 && action <= 1211) {
      SetProfInt("FEC", action - 1200);
      RequestRestart();
    } else if (action >= 9012 && action <= 9030) {
      // Continues the FEC values after the menu's 0 to 11: 9012 stores 12 and 9030 stores 30.
      SetProfInt("FEC", action - 9000);
      RequestRestart();
    } else if (action == 1713 || action == 1714) {
      SetProfInt("codecPreferQuality", action == 1713 ? 1 : 0);
      RequestRestart();
    } else if (action == 7007) {
      RequestRestart();
    } else if (action == 1505) {
      if (LoadPresetHook) LoadPresetHook(-1);
      else LoadPresetInternal(-1);
    } else if (action >= 1510 && action < 1510 + kPanelPresets) {
      PresetCommandExecute(PresetCommand.load(), action - 1510);
    } else if (const int command = PanelMenuCommand(action)) {
      // The command is never 0 here, because PanelMenuCommand has already logged an action without
      // one.
      if (MenuCommandHook) MenuCommandHook(command);
      else PrintLogEcho("front-panel action %d: no command dispatcher for %d\n", action, command);
    }
  }
  PrintLogEcho("Encoder_LCD_Perfom done: %d\n", action);
  return 0;
}

// Rebuilds the preset name list for an operation. Rows are packed without holes, but each action
// keeps the real preset number: with only presets 0 and 3 present, the two rows carry 1510 and
// 1513.
int LCD_FillPresetName(int command) {
  int filled = 0;
  for (int n = 0; n < kPanelPresets; ++n) {
    char key[64], name[64], fallback[32];
    snprintf(key, sizeof key, "_Preset_%d_Present", n);
    const bool present = GetProfInt(key, 0) != 0;
    // Storing may go to an empty preset, so operation 1 lists them all; the others list only those
    // present.
    if (command != 1 && !present) continue;
    snprintf(fallback, sizeof fallback, "Preset#%d", n);
    std::string label = fallback;
    if (present) {
      snprintf(name, sizeof name, "_Preset_%d_Name", n);
      char text[512];
      label = GetProfStr(name, text, fallback);
    }
    snprintf(g_presetLabels[filled], sizeof g_presetLabels[filled], "%s", label.c_str());
    menu_preset_names[filled] = {g_presetLabels[filled], nullptr, 1510 + n};
    ++filled;
  }
  // Closes a shorter list with an empty label and action 0, ahead of any rows left from a longer
  // one. A full list has no label row left for this and ends at the null entry.
  if (filled < kPanelPresets) {
    g_presetLabels[filled][0] = 0;
    menu_preset_names[filled] = {g_presetLabels[filled], nullptr, 0};
  }
  return 0;
}

// Operation 2 deletes, 1 stores and any other value loads.
int PresetCommandExecute(int command, int number) {
  PrintLogEcho("PresetCommandExecute: %d\n", number);
  char key[64];
  snprintf(key, sizeof key, "_Preset_%d_Present", number);
  if (command == 2) {
    // Clears only the presence flag; the preset's other entries are not touched here.
    SetProfInt(key, 0);
  } else if (command == 1) {
    // Only a preset not yet present gets the flag and the default name, so storing over an
    // existing one keeps its name. After a delete the flag is 0, and the next store resets the
    // name.
    if (!GetProfInt(key, 0)) {
      SetProfInt(key, 7);
      char name[64], text[32];
      snprintf(name, sizeof name, "_Preset_%d_Name", number);
      snprintf(text, sizeof text, "Preset#%d", number);
      SetProfStr(name, text);
    }
    if (SavePresetHook) SavePresetHook(number);
    else SavePresetInternal(number, 0);
  } else {
    PrintLogEcho("LoadPreset: %d\n", number);
    if (LoadPresetHook) LoadPresetHook(number);
    else LoadPresetInternal(number);
  }
  // Rebuilt for the same operation, so a deleted preset leaves the list and a newly stored one
  // shows its name.
  LCD_FillPresetName(command);
  return 0;
}

int EncInitLCD() {
  // Both callbacks are set before InitLCD, so they are in place when the panel starts. Its result
  // is passed on.
  LCD_GetAction_String = Encoder_LCD_GetAction_String;
  LCD_PerfomAction = Encoder_LCD_PerfomAction;
  return InitLCD();
}
