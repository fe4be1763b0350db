/*
 * Gives the front panel its menu tree, the value text behind an action id and the effect of
 * choosing an entry. SetupPanelMenus trims the static tables once to the model, and EncInitLCD
 * installs the callbacks that take the ids. A chosen id goes through Encoder_LCD_PerfomAction:
 * first the settings written directly here, then the on/off switches and plain commands, which end
 * in ProcessMenuCommand. Asking for the text of 1500, 1501 or 1502 records a preset command and
 * refills the shared name list; a preset entry chosen later acts on that record.
 */
#include "app/panels/encoder_panel_menu.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/menus/menu_commands.h"
#include "app/program/encoder_app.h"
#include "base/log.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "base/version.h"
#include "control/control_settings.h"
#include "control/control_shell.h"
#include "control/encoder_options.h"
#include "control/encoder_restart.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "control/numbered_presets.h"
#include "control/stream_commands.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_method.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/pipeline_settings.h"
#include "pipeline/slice_conversion.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"

namespace {

// Ends a table. The tables carry no length, so each static one needs this as its last entry, also
// after entries are added.
constexpr LCDMenuEntry kEnd{nullptr, nullptr, 0};

// Storage behind the preset entries: a menu entry holds only a pointer to its label, so the text
// has to live as long as the table. LCD_FillPresetName rewrites it.
char g_presetLabels[kPanelPresets][128];
// menu_IP_set points at this buffer, so it may be filled after the table is initialized. The
// prefix takes 4 of the 32 bytes, which leaves 27 characters for the address before snprintf cuts
// it.
char g_unicastLabel[32] = "";  // "SET " and the unicast decoder address

// On/off tables: "TURN ON" then "TURN OFF".
LCDMenuEntry video_filt_soft[] = {{"TURN ON", nullptr, 1007}, {"TURN OFF", nullptr, 1008}, kEnd};
LCDMenuEntry video_filt_mm[] = {{"TURN ON", nullptr, 1009}, {"TURN OFF", nullptr, 1010}, kEnd};
LCDMenuEntry video_deinterlace[] = {{"TURN ON", nullptr, 1700}, {"TURN OFF", nullptr, 1701}, kEnd};
LCDMenuEntry video_swap_field[] = {{"TURN ON", nullptr, 1707}, {"TURN OFF", nullptr, 1708}, kEnd};
LCDMenuEntry video_sd_16_9[] = {{"TURN ON", nullptr, 1817}, {"TURN OFF", nullptr, 1818}, kEnd};
LCDMenuEntry video_vanc[] = {{"TURN ON", nullptr, 1309}, {"TURN OFF", nullptr, 1310}, kEnd};
LCDMenuEntry video_line21[] = {{"TURN ON", nullptr, 1709}, {"TURN OFF", nullptr, 1710}, kEnd};
LCDMenuEntry video_odct[] = {{"TURN ON", nullptr, 1711}, {"TURN OFF", nullptr, 1712}, kEnd};
LCDMenuEntry video_pref_q[] = {{"TURN ON", nullptr, 1713}, {"TURN OFF", nullptr, 1714}, kEnd};
LCDMenuEntry video_mon_cpu[] = {{"TURN ON", nullptr, 1715}, {"TURN OFF", nullptr, 1716}, kEnd};
LCDMenuEntry recycle_intra[] = {{"TURN ON", nullptr, 1717}, {"TURN OFF", nullptr, 1718}, kEnd};
LCDMenuEntry color_bypass[] = {{"TURN ON", nullptr, 1100}, {"TURN OFF", nullptr, 1101}, kEnd};
LCDMenuEntry menu_clock[] = {{"TURN ON", nullptr, 1033}, {"TURN OFF", nullptr, 1034}, kEnd};

// The SET ids are looked up in kRates; the four ADD and SUB ids, 1304 to 1307, are computed from
// the current rate in PerformDirect. A new SET entry needs a row in kRates too, or choosing it
// changes nothing.
LCDMenuEntry menu_bitrate[] = {
    {"SET 0.5 Mbps", nullptr, 1035}, {"SET 0.8 Mbps", nullptr, 1036}, {"SET 1.0 Mbps", nullptr, 1037},
    {"SET 1.5 Mbps", nullptr, 1038}, {"SET 2.0 Mbps", nullptr, 1039}, {"SET 2.5 Mbps", nullptr, 1040},
    {"SET 3.0 Mbps", nullptr, 1041}, {"SET 3.5 Mbps", nullptr, 1042}, {"SET 4.0 Mbps", nullptr, 1043},
    {"SET 4.5 Mbps", nullptr, 1044}, {"SET 5.0 Mbps", nullptr, 1045}, {"SET 5.5 Mbps", nullptr, 1059},
    {"SET 6.0 Mbps", nullptr, 1046}, {"SET 7.0 Mbps", nullptr, 1047}, {"SET 8.0 Mbps", nullptr, 1048},
    {"ADD 0.1 Mbps", nullptr, 1304}, {"SUB 0.1 Mbps", nullptr, 1305}, {"ADD 1.0 Mbps", nullptr, 1306},
    {"SUB 1.0 Mbps", nullptr, 1307}, kEnd};
// Same split as the bitrates: SET ids are rows of kBuffers, while 1300 to 1303 step the current
// length.
LCDMenuEntry menu_buffer[] = {
    {"SET 5 Seconds", nullptr, 1051},  {"SET 4 Seconds", nullptr, 1052},  {"SET 3 Seconds", nullptr, 1053},
    {"SET 2 Seconds", nullptr, 1054},  {"SET 1 Seconds", nullptr, 1055},  {"ADD 0.1 second", nullptr, 1300},
    {"SUB 0.1 second", nullptr, 1301}, {"ADD 1.0 second", nullptr, 1302}, {"SUB 1.0 second", nullptr, 1303},
    {"SET 0 Seconds", nullptr, 1056},  {"SET 10 Seconds", nullptr, 1057}, kEnd};
LCDMenuEntry menu_IP_set[] = {{"SET 224.1.1.1 ", nullptr, 1049}, {g_unicastLabel, nullptr, 1050}, kEnd};
// The stored FEC setting is derived from the id, not from the position here: 1200 to 1211 give 0
// to 11 and 9012 to 9030 give 12 to 30. Rows may move, but their ids may not change without
// kFecTexts.
LCDMenuEntry menu_FEC_set[] = {
    {"OFF", nullptr, 1200},           {"1%,100 packets", nullptr, 1201}, {"2%,50 packets", nullptr, 1202},
    {"2.5%,40 packets", nullptr, 1203}, {"5%,20 packets", nullptr, 1204}, {"10%,10 packets", nullptr, 1205},
    {"12.5%,8 packets", nullptr, 1206}, {"16%,6 packets", nullptr, 1207}, {"20%,5 packets", nullptr, 1208},
    {"25%,4 packets", nullptr, 1209}, {"33%,3 packets", nullptr, 1210}, {"50%,2 packets", nullptr, 1211},
    {"3% RS-64/2", nullptr, 9012},    {"6% RS-32/2", nullptr, 9013},     {"8% RS-24/2", nullptr, 9014},
    {"11% RS-16/2", nullptr, 9015},   {"20% RS-8/2", nullptr, 9016},     {"25% RS-6/2", nullptr, 9017},
    {"33% RS-4/2", nullptr, 9018},    {"7% RS-64/5", nullptr, 9019},     {"10% RS-48/5", nullptr, 9020},
    {"14% RS-32/5", nullptr, 9021},   {"38% RS-8/5", nullptr, 9022},     {"45% RS-6/5", nullptr, 9023},
    {"14% RS-64/10", nullptr, 9024},  {"18% RS-48/10", nullptr, 9025},   {"23% RS-32/10", nullptr, 9026},
    {"38% RS-16/10", nullptr, 9027},  {"34% RS-64/32", nullptr, 9028},   {"40% RS-48/32", nullptr, 9029},
    {"42% RS-64/48", nullptr, 9030},  kEnd};
LCDMenuEntry menu_shuffle_set[] = {{"OFF", nullptr, 1400},       {"SET TO 3", nullptr, 1401},
                                   {"SET TO 5", nullptr, 1402},  {"SET TO 10", nullptr, 1403},
                                   {"SET TO 20", nullptr, 1404}, kEnd};
LCDMenuEntry menu_tovr_set[] = {{"ENABLE AUTO TOVR", nullptr, 3142}, kEnd};

LCDMenuEntry menu_color[] = {{"RESET", nullptr, 1071},     {"BYPASS", color_bypass, 32},
                             {"BRIGHTNESS", nullptr, 0},   {"CONTRAST", nullptr, 0},
                             {"SATURATION", nullptr, 0},   {"HUE", nullptr, 1071},
                             kEnd};
LCDMenuEntry menu_audio_level[] = {
    {"SET 100%", nullptr, 1060}, {"SET 90%", nullptr, 1061}, {"SET 80%", nullptr, 1062}, {"SET 70%", nullptr, 1063},
    {"SET 60%", nullptr, 1064},  {"SET 50%", nullptr, 1065}, {"SET 40%", nullptr, 1066}, {"SET 30%", nullptr, 1067},
    {"SET 20%", nullptr, 1068},  {"SET 10%", nullptr, 1069}, {"SET 0%", nullptr, 1070},  kEnd};

LCDMenuEntry video_profile[] = {{"SET 4:2:0", nullptr, 1405}, {"SET 4:2:2", nullptr, 1406}, kEnd};
LCDMenuEntry video_framerate[] = {{"SET FULL FPS", nullptr, 1801}, {"SET 3/4 FPS", nullptr, 1802},
                                  {"SET 1/2 FPS", nullptr, 1803},  {"SET 1/3 FPS", nullptr, 1804},
                                  {"SET 1/4 FPS", nullptr, 1805},  {"SET 1/5 FPS", nullptr, 1806},
                                  {"SET 1/10 FPS", nullptr, 1807}, kEnd};
LCDMenuEntry video_key[] = {
    {"SET 600 frames", nullptr, 1080}, {"SET 500 frames", nullptr, 1081}, {"SET 400 frames", nullptr, 1082},
    {"SET 300 frames", nullptr, 1083}, {"SET 200 frames", nullptr, 1084}, {"SET 100 frames", nullptr, 1085},
    {"SET 90 frames", nullptr, 1086},  {"SET 60 frames", nullptr, 1087},  {"SET 30 frames", nullptr, 1088},
    {"SET 15 frames", nullptr, 1089},  {"SET 10 frames", nullptr, 1090},  {"SET 5 frames", nullptr, 1091},
    {"SET 1 frames", nullptr, 1092},   kEnd};

LCDMenuEntry menu_decoder[] = {{"SEND RESTART", nullptr, 1058}, kEnd};
// Load, store and delete share one name list. The id on each of the three submenu entries tells
// Encoder_LCD_GetAction_String which command to record and how to fill the list before a name is
// picked.
LCDMenuEntry menu_preset[] = {{"LOAD  PRESETS", menu_preset_names, 1500},
                              {"LOAD FACTORY", nullptr, 1505},
                              {"STORE PRESET ", menu_preset_names, 1501},
                              {"DELETE PRESET", menu_preset_names, 1502},
                              kEnd};
LCDMenuEntry menu_metadata[] = {{"SEND META", nullptr, 1901}, kEnd};
LCDMenuEntry menu_upgrade[] = {{"RUN UPGRADE  ", nullptr, 1072}, {"CLOSE ENCODER", nullptr, 1073}, kEnd};

// The result buffer of the value texts (the next call overwrites it).
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a local buffer and returns a copy, so earlier results stay valid and two calls may
// be combined in one expression. Text beyond 1023 characters is cut.
std::string Printf(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

const char* OnOff(int flag) { return flag ? "ON" : "OFF"; }

// Short forms for the value text, indexed by the stored FEC setting. Action 1203 stores 3 and
// reads back as "2.5%,40p"; action 9016 stores 16 and reads back as "20% RS-8/2".
const char* const kFecTexts[] = {
    "OFF",        "1%,100p",     "2%,50p",      "2.5%,40p",    "5%,20p",       "10%,10p",      "12.5%,8p",
    "16%,6p",     "20%,5p",      "25%,4p",      "33%,3p",      "50%,2p",       "3% RS-64/2",   "6% RS-32/2",
    "8% RS-24/2", "11% RS-16/2", "20% RS-8/2",  "25% RS-6/2",  "33% RS-4/2",   "7% RS-64/5",   "10% RS-48/5",
    "14% RS-32/5", "38% RS-8/5", "45% RS-6/5",  "14% RS-64/10", "18% RS-48/10", "23% RS-32/10", "38% RS-16/10",
    "34% RS-64/32", "40% RS-48/32", "42% RS-64/48"};
// Ties the table to the 0 to 30 range check in the text for action 35; a row added or dropped
// alone stops the build.
static_assert(sizeof kFecTexts / sizeof kFecTexts[0] == 31, "FEC 0 to 30");

// A stored source outside 0 to 3 yields an empty text instead of an index past the table.
const char* VideoSourceText(int source) {
  static const char* const kTexts[] = {"S-VID", "COMP", "SDI", "DV"};
  return source >= 0 && source < 4 ? kTexts[source] : "";
}

// The numbers are the stored audio_input values, not action ids. Input 3 is the one whose name
// depends on the capture board.
const char* AudioInputText(int input) {
  switch (input) {
    case 0: return "RCA";
    case 1: return "XLR";
    case 2: return "AES";
    case 3: return IsAJACapture ? "SDI-EMB" : "SDI-1/2";
    case 4: return "DV-AUD";
    case 5: return "SDI-2/3";
    default: return "";
  }
}

// "1080i" or "720p", with the input's prefix on the capture board.
std::string HdStandardText() {
  // Only 0 means 1080i; every other stored value reads as 720p.
  std::string text = CaptureSettings.GetInt("video_standard_hdtv") == 0 ? "1080i" : "720p";
  // Just board value 4 gets a prefix, and source 2 decides which: with 1080i stored, source 2
  // reads "SDI-1080i" and any other source "COM-1080i".
  if (IsAJACapture == 4) text = (PipelineSettings.GetInt("video_source") == 2 ? "SDI-" : "COM-") + text;
  return text;
}

// Two wordings of the same state: info is true for the status page (action 28) and false for the
// network menu (action 1). The status wording also reports how a pair of interfaces is used, which
// the menu wording leaves at "IP-mode".
std::string TransportText(bool info) {
  const int network = PresetSettings.GetInt("Network");
  const char* line = ControlSettings.GetInt("E1") ? "E1" : "T1";
  // Loaded once, so the comparisons that build one text all see the same value even if another
  // thread changes it meanwhile.
  const int multiplex = NetworkMultiplex.load();
  if (info) {
    if (network) return Printf("%s %s", line, multiplex ? "MULT" : "BROAD");
    // With fewer than two interfaces, broadcast and multiplex have no meaning, so the mode is
    // named alone.
    if (IP_GetNumberOfInterfaces() < 2) return "IP-mode";
    return multiplex == 0 ? "IP-BROAD" : multiplex == 1 ? "IP-MULT" : "IP-1 DISABL";
  }
  if (network == 1) return Printf("%s %s", line, multiplex == 0 ? "BROAD" : multiplex == 1 ? "MULT" : "SINGLE");
  return network == 2 ? "ASI-mode" : "IP-mode";
}

std::string ResolutionClassText() {
  const int r = GetResolutionIndex();
  // The HD labels name parts of the HD picture: only while HD is encoded.
  if (isHDTV.load() && !downconvert) {
    // Indexes 4 and 5 name small SD pictures and have no HD counterpart, so they read as empty
    // here; 6 is the single field in both lists and is handled apart from the table.
    static const char* const kHd[] = {"(1/2-HDTV)", "(2/3-HDTV)", "(3/4-HDTV)", "(HDTV)"};
    if (r >= 0 && r < 4) return kHd[r];
    return r == 6 ? "(Single Field)" : "";
  }
  // The order must follow the values of GetResolutionIndex, 0 to 6; anything else gives an empty
  // text.
  static const char* const kSd[] = {"(1/2-D1)", "(2/3-D1)", "(3/4-D1)", "(D1)", "(CIF)", "(QVGA)", "(Single Field)"};
  return r >= 0 && r < 7 ? kSd[r] : "";
}

// Joins codec, channel count and sampling rate. With codec 0, AAC_full set, 2 channels and 48000
// Hz the result is "AAC 2CH/48k". An unknown codec leaves only the rate suffix.
std::string AudioCodecText() {
  std::string text;
  const int low = AudioIsLowBitrate.load();
  switch (AudioSettings.GetInt("AudioCodec")) {
    case 0:
      text = Printf("%s %dCH", AudioSettings.GetInt("AAC_full") ? "AAC" : "AAC-LB", codecSoundChannels);
      break;
    case 1: text = Printf("%s %d-CH", low ? "GSM-LB" : "GSM", codecSoundChannels); break;
    case 2: text = Printf("%s %d-CH", low ? "CELP-LB" : "CELP", codecSoundChannels); break;
    default: break;
  }
  const double rate = AudioSamplingRate.load();
  // Exact comparison works because both rates are whole numbers that a double holds exactly. Any
  // other rate adds no suffix.
  if (rate == 48000) text += "/48k";
  else if (rate == 44100) text += "/44.1k";
  return text;
}

std::string FrameRateText() {
  // The stored choice, shown as it is: the running rate is the restart's.
  switch (ControlSettings.GetInt("codecHalfFrameRate")) {
    // From 0 to 4, and for 9, the stored value is the divisor less one: 1 is 1/2, 4 is 1/5, 9 is
    // 1/10. The value 34 breaks the pattern and is shown as 1/34, so the text cannot be computed
    // from the number.
    case 0: return "FULL FPS";
    case 1: return "1/2 FPS";
    case 2: return "1/3 FPS";
    case 3: return "1/4 FPS";
    case 4: return "1/5 FPS";
    case 9: return "1/10 FPS";
    case 34: return "1/34 FPS";
    default: return "UKN FSP";
  }
}

// Only raises a flag and returns; the restart itself happens elsewhere. Two requests before the
// flag is taken leave one restart, so callers write their settings first and then call this.
void RequestRestart() { Encoder_Need_Restart_Fast.store(1); }

// The menu command dispatcher the menus use: the panel's commands change
// the encoder the same way.
void Dispatch(int command) {
  PrintLogEcho("front-panel menu command %d\n", command);
  ProcessMenuCommand(command);
}

// A switch the command toggles: the global (where the encoder keeps one)
// and its setting are set opposite to the wanted state first.
struct Toggle {
  int on, off;  // the "TURN ON" and "TURN OFF" action ids
  // Name of the setting that Encoder_LCD_PerfomAction writes through SetProfInt.
  const char* key;
  // A plain function pointer, which works because the lambdas in the table capture nothing. It may
  // be null for a switch without a global; the caller tests for that.
  void (*set)(int value);
  int command;
};
// Each row covers both entries of an on/off table. Action 1007 sets codecEnableSoftF and its
// setting to 0 and then sends 40006, which turns the filter on; action 1008 sets both to 1 first
// and sends the same command. 1713 and 1714 are absent because PerformDirect takes them.
const Toggle kToggles[] = {
    {1007, 1008, "codecEnableSoftF", [](int v) { codecEnableSoftF = v; }, 40006},
    {1009, 1010, "codecEnableMinMaxF", [](int v) { codecEnableMinMaxF = v; }, 40005},
    {1309, 1310, "CaptureVANC", [](int v) { CaptureVANC = v; }, 40051},
    {1700, 1701, "codecEnableDeinterlace", [](int v) { codecEnableDeinterlace = v; }, 40036},
    {1707, 1708, "EncoderSwapFields", [](int v) { EncoderSwapFields = v; }, 40038},
    {1709, 1710, "EnableLine21", [](int v) { EnableLine21.store(v); }, 40032},
    {1711, 1712, "codecEnableOdctF", [](int v) { codecEnableOdctF = v; }, 40027},
    {1715, 1716, "EncoderMonitorCPU", [](int v) { EncoderMonitorCPU = v; }, 40044},
    {1717, 1718, "codecRecycleIntraBlock", [](int v) { codecRecycleIntraBlock = v; }, 40059},
    {1817, 1818, "sd_16_9", [](int v) { sd_16_9 = v; }, 40067},
};

// Actions that are a menu command and nothing else.
struct Command {
  int action, command;
};
// Action ids and command ids are separate number ranges that overlap: action 1021 sends command
// 1007, while action 1007 is the soft filter switch. An id must pass through this table before it
// reaches the dispatcher. Several actions may share one command.
const Command kCommands[] = {
    {1001, 40011}, {1002, 40012}, {1003, 40013}, {1004, 40014}, {1011, 1005},  {1012, 1006},  {1013, 1010},
    {1014, 1029},  {1015, 4010},  {1016, 4011},  {1017, 4012},  {1018, 4013},  {1019, 4015},  {1020, 4014},
    {1021, 1007},  {1022, 1011},  {1023, 1008},  {1024, 40015}, {1025, 40016}, {1026, 40010}, {1027, 40009},
    {1028, 301},   {1029, 300},   {1030, 318},   {1031, 701},   {1032, 700},   {1033, 303},   {1034, 302},
    {1058, 40008}, {1060, 40017}, {1061, 40017}, {1062, 40017}, {1063, 40017}, {1064, 40017}, {1065, 40017},
    {1066, 40017}, {1067, 40017}, {1068, 40017}, {1069, 40017}, {1070, 40017}, {1071, 3},     {1102, 703},
    {1103, 320},   {1104, 1085},  {1400, 5100},  {1401, 5103},  {1402, 5105},  {1403, 5110},  {1404, 5120},
    {1405, 40028}, {1406, 40029}, {1407, 40033}, {1408, 40034}, {1600, 40019}, {1601, 40030}, {1602, 40031},
    {1603, 40063}, {1702, 40037}, {1703, 40042}, {1704, 40043}, {1705, 40040}, {1706, 40041}, {1719, 40064},
    {1801, 40020}, {1802, 40026}, {1803, 40021}, {1804, 40022}, {1805, 40023}, {1806, 40024}, {1807, 40025},
    {1901, 6205},  {1902, 40053}, {1903, 40052}, {1904, 40055}, {1905, 40054}, {1906, 40060}, {2000, 40018},
    {2001, 40039}, {2002, 40062}, {3142, 6206},  {7135, 40066}, {7800, 40074}, {7801, 40070}, {7802, 40071},
    {7803, 40072}, {7804, 40073},
};

struct Rate {
  int action, kbps;
};
const Rate kRates[] = {{1035, 512},  {1036, 819},  {1037, 1024}, {1038, 1536}, {1039, 2048},
                       {1040, 2560}, {1041, 3072}, {1042, 3584}, {1043, 4096}, {1044, 4608},
                       {1045, 5120}, {1059, 5632}, {1046, 6144}, {1047, 7168}, {1048, 8192}};
struct Buffer {
  int action;
  float seconds;
};
// Lengths in seconds. Zero is a valid choice here, though the SUB steps do not reach it.
const Buffer kBuffers[] = {{1051, 5}, {1052, 4}, {1053, 3}, {1054, 2}, {1055, 1}, {1056, 0}, {1057, 10}};
struct KeyDistance {
  int action, frames;
};
// Distance between key frames, counted in frames and not in time.
const KeyDistance kKeys[] = {{1080, 600}, {1081, 500}, {1082, 400}, {1083, 300}, {1084, 200},
                             {1085, 100}, {1086, 90},  {1087, 60},  {1088, 30},  {1089, 15},
                             {1090, 10},  {1091, 5},   {1092, 1}};

// The direct settings; true when the action was one of them.
bool PerformDirect(int action) {
  // The tables are searched before the switch and the id ranges. Each id is meant to match in one
  // place only, since the first match returns and hides the rest.
  for (const Rate& r : kRates)
    if (r.action == action) {
      // The new rate is stored before the restart is requested, so a restart that sees the flag
      // also finds the rate. The other settings below keep the same order.
      SetTargetBitrate(r.kbps);
      RequestRestart();
      return true;
    }
  for (const Buffer& b : kBuffers)
    if (b.action == action) {
      SetBufferSize(b.seconds);
      RequestRestart();
      return true;
    }
  for (const KeyDistance& k : kKeys)
    if (k.action == action) {
      // The key frame distance is the one table setting that asks for a menu rebuild instead of an
      // encoder restart.
      SetIFrameDist(k.frames);
      SetUpVideoAudioMenu();
      return true;
    }
  switch (action) {
    case 1304:
    case 1306: {
      // 102.4 is a tenth of 1024, so it stands for 0.1 Mbps. The sum is cut to whole kbps: 1024
      // becomes 1126, and a SUB step from 1126 gives 1023, so steps up and down need not return to
      // the exact start.
      const double step = action == 1304 ? 102.4 : 1024;
      SetTargetBitrate(static_cast<int>(GetTargetBitrate() + step));
      RequestRestart();
      return true;
    }
    case 1305:
    case 1307: {
      // Only above the step: a decrement that would reach 0 does nothing.
      const double step = action == 1305 ? 102.4 : 1024;
      // The comparison is strict: at exactly 1024 kbps the 1.0 Mbps step changes nothing and
      // requests no restart. The action still counts as handled.
      if (GetTargetBitrate() > step) {
        SetTargetBitrate(static_cast<int>(GetTargetBitrate() - step));
        RequestRestart();
      }
      return true;
    }
    case 1300:
    case 1302: {
      const double step = action == 1300 ? 0.1 : 1.0;
      // The sum is formed in double and narrowed to the float in which the length is kept. No
      // upper bound is applied at this point.
      SetBufferSize(static_cast<float>(GetBufferSize() + step));
      RequestRestart();
      return true;
    }
    case 1301:
    case 1303: {
      // Compared as the length is kept (a float): 0.1 s read back is not
      // above the 0.1 step, so it is not taken down to almost nothing.
      const float step = action == 1301 ? 0.1f : 1.0f;
      // Strictly above the step, so a 1.0 second step leaves a 1 second buffer alone, and no
      // restart is spent on it.
      if (GetBufferSize() > step) {
        SetBufferSize(GetBufferSize() - step);
        RequestRestart();
      }
      return true;
    }
    case 1049:
    case 1050:
      // Index 0 is the first decoder address, the one shown for actions 15 and 38. The unicast
      // choice and its menu label both come from kPanelUnicastDecoder, so what the entry says is
      // what it sets.
      SetDecoderIP(0, action == 1049 ? "224.1.1.1" : kPanelUnicastDecoder);
      RequestRestart();
      return true;
    case 1713:
    case 1714:
      // Unlike the switches in kToggles, this one has no menu command behind it: global and
      // setting get the wanted state itself, not its opposite.
      codecPreferQuality = action == 1713 ? 1 : 0;
      SetProfInt("codecPreferQuality", codecPreferQuality);
      RequestRestart();
      return true;
    // Reconnecting is just a restart with unchanged settings.
    case 7007: RequestRestart(); return true;
    // The stored presets are numbered from 0, so -1 cannot collide with one of them; it is what
    // LOAD FACTORY passes.
    case 1505: LoadPreset(-1); return true;
    default: break;
  }
  // The plain percentages: 1200 stores 0, which is off, and 1211 stores 11.
  if (action >= 1200 && action <= 1211) {
    SetProfInt("FEC", action - 1200);
    RequestRestart();
    return true;
  }
  // The RS schemes continue the same numbering: 9012 stores 12, directly after 11, and 9030 stores
  // 30, the last row of kFecTexts.
  if (action >= 9012 && action <= 9030) {
    SetProfInt("FEC", action - 9000);
    RequestRestart();
    return true;
  }
  // A preset entry carries its number but not what to do with it. That comes from PresetCommand,
  // which was recorded when the text of 1500, 1501 or 1502 was last requested.
  if (action >= 1510 && action < 1510 + kPanelPresets) {
    PresetCommandExecute(PresetCommand.load(), action - 1510);
    return true;
  }
  // False sends the caller on to the switch and command tables.
  return false;
}

}  // namespace

// Starts out zeroed and so reads as an empty list. The fill writes at most kPanelPresets entries,
// so the extra last one stays null and ends the list even when every preset is shown.
LCDMenuEntry menu_preset_names[kPanelPresets + 1] = {};

LCDMenuEntry video_in[] = {{"S-VIDEO", nullptr, 1011}, {"COMPOSITE", nullptr, 1012}, {"SDI", nullptr, 1013},
                           {"DV", nullptr, 1014},      kEnd};
// Uses the action ids of video_in under HD names, so both tables drive the same commands.
// SetupPanelMenus puts this one in place on HD models and removes the inputs the board lacks.
LCDMenuEntry video_select_hdtv[] = {{"SET RGB", nullptr, 1011},  {"SET COMPONENT", nullptr, 1012},
                                    {"SET HD-SDI", nullptr, 1013}, {"SET HDV", nullptr, 1014},
                                    {"SET 1080i", nullptr, 1407},  {"SET 720p", nullptr, 1408},
                                    kEnd};
LCDMenuEntry audio_in[] = {{"RCA", nullptr, 1015},     {"XLR", nullptr, 1016},     {"AES", nullptr, 1017},
                           {"SDI-1/2", nullptr, 1018}, {"SDI-3/4", nullptr, 1019}, {"DV-AUD", nullptr, 1020},
                           kEnd};
// SDI-EMB keeps id 1018, the SDI-1/2 id of audio_in, so both entries send the same command.
LCDMenuEntry audio_in_aja[] = {{"XLR", nullptr, 1016},
                               {"AES", nullptr, 1017},
                               {"SDI-EMB", nullptr, 1018},
                               {"DV-AUD", nullptr, 1020},
                               kEnd};
// Room for a fourth standard, which HD models add.
LCDMenuEntry menu_standard[] = {{"NTSC", nullptr, 1021}, {"PAL", nullptr, 1022}, {"NTSC-J", nullptr, 1023}, kEnd,
                                kEnd};
// SetupPanelMenus replaces entries 0 and 1 by index and removes the two level entries by id, so
// VIDEO-IN and AUDIO-IN have to stay first.
LCDMenuEntry menu_input[] = {{"VIDEO-IN", video_in, 9},
                             {"AUDIO-IN", audio_in, 10},
                             {"VIDEO LEVEL", menu_color, 0},
                             {"AUDIO LEVEL", menu_audio_level, 17},
                             {"STANDARD", menu_standard, 12},
                             kEnd};
// The number on a submenu entry has two uses: Encoder_LCD_GetAction_String returns the current
// value for it, such as 34 for the key frame distance, and LCD_MenuDeleteSub is given it to remove
// the entry. Entries without a submenu carry the action to perform.
LCDMenuEntry video_main_sdtv[] = {
    {"SET D1", nullptr, 1004},          {"SET 3/4 D1", nullptr, 1003},         {"SET 2/3 D1", nullptr, 1002},
    {"SET 1/2 D1", nullptr, 1001},      {"SET S.Fld", nullptr, 2002},          {"SET CIF", nullptr, 2000},
    {"SET QVGA", nullptr, 2001},        {"PROFILE", video_profile, 42},        {"V-ANC", video_vanc, 146},
    {"FRAME-RATE", video_framerate, 1800}, {"KEYFRAME", video_key, 34},        {"DE-INTERLACE", video_deinterlace, 44},
    {"SWAP FIELD", video_swap_field, 45}, {"SD 16:9", video_sd_16_9, 745},     {"LINE-21", video_line21, 46},
    {"FILTER ODCT", video_odct, 47},    {"FILTER SOFT", video_filt_soft, 7},   {"FILTER MIN", video_filt_mm, 8},
    {"PREFER QUAL", video_pref_q, 48},  {"MONITOR CPU", video_mon_cpu, 49},    kEnd};
// The HD sizes come first and have ids of their own, 7800 to 7804; the SD sizes below them keep
// the ids of the SD table. The submenus are the same arrays in both tables, so a change to one
// shows in both.
LCDMenuEntry video_main_hdtv[] = {
    {"SET FULL HDTV", nullptr, 7804},   {"SET 3/4  HDTV", nullptr, 7803},      {"SET 2/3  HDTV", nullptr, 7802},
    {"SET 1/2  HDTV", nullptr, 7801},   {"SET S.Fld HDTV", nullptr, 7800},     {"SET D1", nullptr, 1004},
    {"SET 3/4 D1", nullptr, 1003},      {"SET 2/3 D1", nullptr, 1002},         {"SET 1/2 D1", nullptr, 1001},
    {"SET S.Fld", nullptr, 2002},       {"SET CIF", nullptr, 2000},            {"SET QVGA", nullptr, 2001},
    {"PROFILE", video_profile, 42},     {"V-ANC", video_vanc, 146},            {"FRAME-RATE", video_framerate, 1800},
    {"KEYFRAME", video_key, 34},        {"RECYCLE-I", recycle_intra, 50},      {"DE-INTERLACE", video_deinterlace, 44},
    {"FILTER SOFT", video_filt_soft, 7}, {"FILTER MIN", video_filt_mm, 8},     {"PREFER QUAL", video_pref_q, 48},
    {"MONITOR CPU", video_mon_cpu, 49}, kEnd};
// The video table in use. It has to change together with the submenu of menu_encoder[0], because
// later removals go through this pointer.
LCDMenuEntry* video_main = video_main_sdtv;
LCDMenuEntry menu_audio_code[] = {
    {"SET AAC CODEC", nullptr, 1024}, {"SET GSM CODEC", nullptr, 1025}, {"SET GSM LOW", nullptr, 1600},
    {"SET CELP", nullptr, 1601},      {"SET AAC LOW", nullptr, 1602},   {"SET CELP LOW", nullptr, 1603},
    {"SET MONO", nullptr, 1027},      {"SET STEREO", nullptr, 1026},    {"SET 4-CH", nullptr, 1703},
    {"SET 5.1CH", nullptr, 1704},     {"SET 8-CH", nullptr, 1719},      {"SET 44.1 kHz", nullptr, 1705},
    {"SET 48 kHz", nullptr, 1706},    kEnd};
// VIDEO must remain entry 0: SetupPanelMenus swaps its submenu by index.
LCDMenuEntry menu_encoder[] = {{"VIDEO", video_main_sdtv, 2}, {"AUDIO", menu_audio_code, 3}, {"DUPLEX", nullptr, 7135},
                               kEnd};
// Written for all line types; the T1, E1 and ASI entries, their clock and SET IP are removed at
// setup, and the entries for a second interface go when there is only one.
LCDMenuEntry menu_network[] = {
    {"SET IP", nullptr, 1028},          {"SET T1", nullptr, 1029},           {"SET E1", nullptr, 1030},
    {"SET ASI", nullptr, 1103},         {"IP BITRATE", menu_bitrate, 14},    {"BUFFER", menu_buffer, 16},
    {"FEC", menu_FEC_set, 35},          {"SHUFFLE", menu_shuffle_set, 41},   {"TOVR", menu_tovr_set, 3141},
    {"BROADCAST", nullptr, 1031},       {"MULTIPLEX", nullptr, 1032},        {"DISABLE SECOND", nullptr, 1102},
    {"CLOCK T1/E1", menu_clock, 13},    {"TARGET IP", menu_IP_set, 15},      {"RECONNECT", nullptr, 7007},
    kEnd};
// Status entries have SHOW_EXTENDED in the submenu place, and their ids only select a value text.
// A new line here needs a matching case in Encoder_LCD_GetAction_String, or its value is empty.
LCDMenuEntry menu_info[] = {
    {"VERSION", SHOW_EXTENDED, 33}, {"BD", SHOW_EXTENDED, 1133},     {"VIDEO", SHOW_EXTENDED, 21},
    {"PROFILE", SHOW_EXTENDED, 42}, {"FRAME-DELAY", SHOW_EXTENDED, 22}, {"C-BITRATE", SHOW_EXTENDED, 23},
    {"T-BITRATE", SHOW_EXTENDED, 24}, {"QUALITY", SHOW_EXTENDED, 25}, {"DROP-CAP", SHOW_EXTENDED, 26},
    {"DROP-ENC", SHOW_EXTENDED, 27}, {"VINPUT", SHOW_EXTENDED, 7009}, {"NET", SHOW_EXTENDED, 28},
    {"N0", SHOW_EXTENDED, 36},      {"N1", SHOW_EXTENDED, 37},       {"D0", SHOW_EXTENDED, 38},
    {"D1", SHOW_EXTENDED, 39},      {"BUFFER", SHOW_EXTENDED, 29},   {"BYTES", SHOW_EXTENDED, 30},
    {"PACKETS", SHOW_EXTENDED, 31}, {"P.SIZE", SHOW_EXTENDED, 40},   {"SHUFFLE", SHOW_EXTENDED, 41},
    {"UPGRADE", menu_upgrade, 0},   kEnd};
LCDMenuEntry menu_main[] = {{"NETWORK", menu_network, 1},     {"INPUT", menu_input, 11},
                            {"ENCODER", menu_encoder, 2},     {"DECODER", menu_decoder, 4},
                            {"PRESETS", menu_preset, 0},      {"METADATA", menu_metadata, 1900},
                            {"INFO", menu_info, 0},           kEnd};
// Takes the place of the first root entry's submenu when IsHalfDuplex is set. Beyond menu_main it
// offers the entries that switch the unit between encoder and decoder roles.
LCDMenuEntry menu_main2000[] = {{"NETWORK", menu_network, 1},
                                {"INPUT", menu_input, 11},
                                {"ENCODER", menu_encoder, 2},
                                {"DECODER", menu_decoder, 4},
                                {"PRESETS", menu_preset, 0},
                                {"METADATA", menu_metadata, 1900},
                                {"SET AS SD ENCODER", nullptr, 1903},
                                {"SET AS HD DECODER", nullptr, 1904},
                                {"SET AS SD DECODER", nullptr, 1905},
                                {"INFO", menu_info, 0},
                                kEnd};

namespace {
// The unicast entry's label is built once, before any table is read.
const bool g_unicastLabelMade = [] {
  snprintf(g_unicastLabel, sizeof g_unicastLabel, "SET %s", kPanelUnicastDecoder);
  return true;
}();
}  // namespace

// Makes a date fit one panel line: upper case, with each run of blanks turned into one hyphen. "ab
// c d" becomes "AB-C-D". A null date gives an empty string.
std::string PanelBuildDate(const char* date) {
  std::string out;
  bool blank = false;
  for (const char* p = date; p && *p; ++p) {
    if (*p == ' ') {
      blank = true;
      continue;
    }
    // The hyphen is written only when another character follows, so leading and trailing blanks
    // leave none behind.
    if (blank && !out.empty()) out += '-';
    blank = false;
    // The cast is needed because toupper is undefined for negative values, which a plain char can
    // hold.
    out += static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  }
  return out;
}

// Returns the current value for an action id, and an empty text for ids it does not know. Most
// cases only read state, but 1500 to 1502 change it, so asking for a text is not always free of
// effects.
std::string Encoder_LCD_GetAction_String(int action) {
  const bool hd = isHDTV.load() != 0;
  switch (action) {
    case 1: return TransportText(false);
    case 2: return ResolutionClassText();
    case 3: return AudioCodecText();
    case 6: return OnOff(PresetSettings.GetInt("codecEnableSFrame"));
    case 7: return OnOff(codecEnableSoftF);
    case 8: return OnOff(codecEnableMinMaxF);
    case 9: return VideoSourceText(PipelineSettings.GetInt("video_source"));
    case 10: return AudioInputText(PresetSettings.GetInt("audio_input"));
    case 11:
      // Standards 0 and 1 share the 59.94 suffix and 2 gets 50, so 720p with standard 2 reads
      // "720p/50".
      if (hd) return HdStandardText() + (CaptureSettings.GetInt("video_standard") < 2 ? "/59.94" : "/50");
      return Printf("%s %s", VideoSourceText(PipelineSettings.GetInt("video_source")),
                    AudioInputText(PresetSettings.GetInt("audio_input")));
    case 12: {
      static const char* const kHd[] = {"59.94", "23.98", "50"};
      static const char* const kSd[] = {"NTSC", "NTSC-J", "PAL"};
      // The stored value counts NTSC, NTSC-J, PAL, which is not the order of the entries in
      // menu_standard. The range check below protects both lookups.
      const int standard = CaptureSettings.GetInt("video_standard");
      if (standard < 0 || standard > 2) return "";
      return hd ? kHd[standard] : kSd[standard];
    }
    case 13: {
      // The stored sense is reversed: 1 reads as OFF and 0 as ON. Any other value shows the target
      // bitrate instead.
      const int telco = PresetSettings.GetInt("Telco");
      if (telco == 1) return "OFF";
      if (telco == 0) return "ON";
      return Printf("%2.2f Mbps", GetTargetBitrate() / 1024.0);
    }
    case 14:
    case 24: return Printf("%2.2f Mbps", GetTargetBitrate() / 1024.0);
    case 15:
    case 38: return GetDecoderIP(0);
    case 16: return Printf("%2.1f SEC", GetBufferSize());
    // The volume is stored as 0 to 255 and shown in whole percent, rounded down: 255 gives 100%,
    // 128 gives 50% and 127 gives 49%.
    case 17: return Printf("%d%%", PresetSettings.GetInt("aud_vol") * 100 / 255);
    case 21: return Printf("%dx%d", GetResolution(), VideoResH.load());
    case 22: return Printf("%d", VBUFFER_INDEX.load());
    case 23: {
      // Only the coded bitrate is shown: ABN_BITRATE is the negotiation's measured result, which a status page
      // polling this text must not replace.
      const float kbps = codecStatBitrate.load();
      // Below 1024 the rate is shown in whole Kbps; from there on in Mbps with two decimals, so
      // 1536 reads "1.50Mbps".
      if (kbps < 1024) return Printf("%dKbps", static_cast<int>(kbps));
      return Printf("%2.2fMbps", kbps / 1024.0);
    }
    case 25: return Printf("%d-%d", codecStatQuality.load(), codecStatQualityA.load());
    case 26: return Printf("%d", VideCaptureDropped.load());
    case 27: return Printf("%d", codecStatDropped.load());
    case 28: return TransportText(true);
    case 29: return Printf("%d%%", codecStatBufferP.load());
    case 30: return Printf("%dK", NetworkBytesInBuffer.load() / 1024);
    case 31: return Printf("%d", netLayerIndex.load());
    case 32: return "OFF";
    case 33: return GetSoftwareVersion();
    case 34: return Printf("%d", GetIFrameDist());
    case 35: {
      const int fec = ControlSettings.GetInt("FEC");
      if (fec >= 0 && fec <= 30) return kFecTexts[fec];
      return GetLocalIPAddr(0);
    }
    case 36: return GetLocalIPAddr(0);
    case 37: return IP_GetNumberOfInterfaces() >= 2 ? GetLocalIPAddr(1) : "N/A";
    case 39: return IP_GetNumberOfInterfaces() >= 2 ? GetDecoderIP(1) : "N/A";
    case 7009: return "N/A";
    case 40: return Printf("%d", codecPacketSize + 8);
    case 41: return Printf("%d", ShuffleMaxIndex);
    case 42: return ColorSpace ? "4:2:2" : "4:2:0";
    case 43: return HdStandardText();
    case 44: return OnOff(codecEnableDeinterlace);
    case 45: return OnOff(EncoderSwapFields);
    case 46: return OnOff(EnableLine21.load());
    case 47: return OnOff(codecEnableOdctF);
    case 48: return OnOff(codecPreferQuality);
    case 49: return OnOff(PresetSettings.GetInt("EncoderMonitorCPU"));
    case 50: return OnOff(codecRecycleIntraBlock);
    case 146: return OnOff(CaptureVANC);
    case 745: return OnOff(PresetSettings.GetInt("sd_16_9"));
    case 1133: return PanelBuildDate(kBuildDateText);
    case 1500:
    case 1501:
    case 1502:
      // Records 0 for load, 1 for store or 2 for delete, and fills the list to match, before the
      // user can pick a name from it. Whoever asks for one of these texts also decides what the
      // next chosen preset entry does.
      PresetCommand.store(action - 1500);
      LCD_FillPresetName(action - 1500);
      return "";
    case 1800: return FrameRateText();
    case 1900:
    case 1901: return OnOff(TransmitMetadata);
    case 3141:
    case 3142: return OnOff(UseMPUDP);
    case 7135: return ControlSettings.GetInt("FullDuplex") ? "FULL" : "HALF";
    default: return "";
  }
}

// Translates an action id into a menu command id, looking at the switches first. Both ids of a
// switch give the same command, so the wanted state is not in the result. Zero means the action
// has no command.
int PanelActionCommand(int action) {
  for (const Toggle& t : kToggles)
    if (t.on == action || t.off == action) return t.command;
  for (const Command& c : kCommands)
    if (c.action == action) return c.command;
  return 0;
}

// Entry point for a chosen panel entry. An id that neither PerformDirect nor a table knows is
// logged and otherwise ignored; the result is 0 in every case, so the caller cannot tell the
// difference.
int Encoder_LCD_PerfomAction(int action) {
  PrintLogEcho("Encoder_LCD_PerfomAction: %d\n", action);
  if (!PerformDirect(action)) {
    for (const Toggle& t : kToggles) {
      if (t.on != action && t.off != action) continue;
      // Opposite to the wanted state: the command switches it over.
      const int before = t.on == action ? 0 : 1;
      // Global and stored setting are both brought to the same prior state before the command is
      // sent. If only one were set, the two could disagree about what the command is switching
      // from.
      if (t.set) t.set(before);
      SetProfInt(t.key, before);
    }
    // Also reached for switches, whose prior state has just been prepared by the loop above.
    if (const int command = PanelActionCommand(action)) Dispatch(command);
  }
  PrintLogEcho("Encoder_LCD_Perfom done: %d\n", action);
  return 0;
}

// Rebuilds the shared preset list for a command. Storing (1) lists every slot, since an empty one
// is a valid target; loading and deleting list only the presets that exist. With only presets 0
// and 2 present, a load list has two entries, with the ids 1510 and 1512.
int LCD_FillPresetName(int command) {
  int filled = 0;
  for (int n = 0; n < kPanelPresets; ++n) {
    char key[64], fallback[32];
    snprintf(key, sizeof key, "_Preset_%d_Present", n);
    const bool present = GetProfInt(key, 0) != 0;
    if (command != 1 && !present) continue;
    snprintf(fallback, sizeof fallback, "Preset#%d", n);
    std::string label = fallback;
    if (present) {
      char name[64], text[512];
      snprintf(name, sizeof name, "_Preset_%d_Name", n);
      // The numbered fallback serves as the default when a present preset has no stored name.
      label = LimitPresetName(GetProfStr(name, text, fallback));
    }
    // Labels are packed by list position, while the id below carries the slot number. Mixing up
    // filled and n would make an entry act on another preset once a slot is skipped.
    snprintf(g_presetLabels[filled], sizeof g_presetLabels[filled], "%s", label.c_str());
    menu_preset_names[filled] = {g_presetLabels[filled], nullptr, 1510 + n};
    ++filled;
  }
  // The entry after the last one ends the list for the panel; the entries
  // behind it keep their earlier contents and the terminator stays.
  if (filled < kPanelPresets) {
    g_presetLabels[filled][0] = 0;
    menu_preset_names[filled] = {g_presetLabels[filled], nullptr, 0};
  }
  return 0;
}

// Carries out a preset command on one slot: 2 deletes, 1 stores, and any other value loads.
// PerformDirect calls it with the recorded PresetCommand and the number taken from the entry's id.
int PresetCommandExecute(int command, int number) {
  PrintLogEcho("PresetCommandExecute: %d\n", number);
  char key[64];
  snprintf(key, sizeof key, "_Preset_%d_Present", number);
  if (command == 2) {
    // Deleting only clears the presence mark; the name and the saved values are not touched here.
    SetProfInt(key, 0);
  } else if (command == 1) {
    // The first store into a free slot marks it and gives it the default name. Storing over an
    // existing preset skips this and so keeps its name. After a delete the slot counts as free
    // again, and the old name is replaced by the default.
    if (!GetProfInt(key, 0)) {
      // Readers of this mark here only test it for nonzero.
      SetProfInt(key, 7);
      char name[64], text[32];
      snprintf(name, sizeof name, "_Preset_%d_Name", number);
      snprintf(text, sizeof text, "Preset#%d", number);
      SetProfStr(name, text);
    }
    // No dialog (the panel's thread has no windows): saved under its
    // stored name.
    SavePresetInternal(number, 0);
  } else {
    PrintLogEcho("LoadPreset: %d\n", number);
    LoadPreset(number);
  }
  // The list just used may be out of date, for example after a delete, so it is refilled for the
  // same command before the presets menu of the control shell is rebuilt as well.
  LCD_FillPresetName(command);
  ControlShellOf().SetupPresetsMenu();
  return 0;
}

// Adapts the static tables to model, board and network. It works once per process, as removed
// entries are not put back, so the model and board variables it reads must be set before the first
// call. The HD tables are put in place first, because the later removals act on whichever tables
// are then in use.
void SetupPanelMenus() {
  std::lock_guard<std::mutex> hold(PanelMenuLock());
  // Tested under the lock, so a second caller waits until the first has finished and never returns
  // with the tables half trimmed.
  static bool done = false;
  if (done) return;
  done = true;
  if (IsHalfDuplex) menu_root[0].submenu = menu_main2000;
  LCDMenuEntry* videoIn = video_in;
  LCDMenuEntry* audioIn = audio_in;
  if (isHDTVCapable) {
    // Set before the test further down that removes the 4, 5.1 and 8 channel entries, so HD models
    // keep them.
    EnableMultiChannelAudioSupport = 1;
    video_main = video_main_hdtv;
    menu_encoder[0].submenu = video_main_hdtv;
    videoIn = video_select_hdtv;
    audioIn = audio_in_aja;
    // Id 43 shows the HD standard where id 9 showed the source name. Both index writes come before
    // the removals from this table, while the positions are still known.
    menu_input[0] = {"VIDEO-IN", video_select_hdtv, 43};
    menu_input[1].submenu = audio_in_aja;
    LCD_MenuDeleteSub(video_select_hdtv, 1011);
    // Only board value 4 keeps the component and HD-SDI inputs and the XLR audio input.
    if (IsAJACapture != 4) {
      LCD_MenuDeleteSub(video_select_hdtv, 1012);
      LCD_MenuDeleteSub(video_select_hdtv, 1013);
      LCD_MenuDeleteSub(audio_in_aja, 1016);
    }
    LCD_MenuDeleteSub(video_select_hdtv, 1014);
    // Id 0 is the VIDEO LEVEL entry, and 17 on the next line is AUDIO LEVEL.
    LCD_MenuDeleteSub(menu_input, 0);
    LCD_MenuDeleteSub(menu_input, 17);
  }
  if (EncoderModel < 3000) {
    LCD_MenuDeleteSub(video_in, 1013);
    LCD_MenuDeleteSub(audio_in_aja, 1018);
    LCD_MenuDeleteSub(audio_in_aja, 1017);
    LCD_MenuDeleteSub(audio_in_aja, 1017);
  }
  // Goes through the two local pointers, so the DV entries leave the tables that the input menu
  // really shows.
  if (!isDV) {
    LCD_MenuDeleteSub(videoIn, 1014);
    LCD_MenuDeleteSub(audioIn, 1020);
  }
  if (!EnableMultiChannelAudioSupport)
    for (int action : {1703, 1704, 1719}) LCD_MenuDeleteSub(menu_audio_code, action);
  // Has to follow the HD switch above: through video_main it takes PROFILE out of the table in
  // use.
  if (!Enable422Support) LCD_MenuDeleteSub(video_main, 42);
  if (EncoderModel <= 1000) {
    PrintLogEcho("MODEL 1000 or LESS, DISABLED: AAC AND STEREO\n");
    for (int action : {1024, 1026, 1027}) LCD_MenuDeleteSub(menu_audio_code, action);
  }
  // No T1/E1 or ASI line in this system.
  for (int action : {1029, 1030, 13, 1103, 1028}) LCD_MenuDeleteSub(menu_network, action);
  if (IP_GetNumberOfInterfaces() <= 1)
    for (int action : {1031, 1032, 1102}) LCD_MenuDeleteSub(menu_network, action);
  if (isHDTVCapable) {
    // Only the labels change; the first three entries keep their action ids, so 59.94 still
    // performs 1021.
    menu_standard[0].label = "59.94";
    menu_standard[1].label = "23.98";
    menu_standard[2].label = "50";
    // Overwrites the first of the two end entries, and the second one then ends the list. There is
    // no room for a fifth standard.
    menu_standard[3] = {"24", nullptr, 1104};
  }
}

// Nothing to do before a menu is shown: the one list built at run time is filled when its value
// text is requested.
void Encoder_LCD_MenuPrepare(int /*action*/) {}

// The hooks are assigned before InitLCD, so they are in place by the time the panel starts. The
// tables are not trimmed here; that takes a separate call of SetupPanelMenus.
int EncInitLCD() {
  LCD_MenuPrepare = Encoder_LCD_MenuPrepare;
  LCD_GetAction_String = Encoder_LCD_GetAction_String;
  LCD_PerfomAction = Encoder_LCD_PerfomAction;
  return InitLCD();
}

// Reports 1 whatever CloseLCD did.
int EncCloseLCD() {
  CloseLCD();
  return 1;
}

// Takes a menu command id, not a panel action id, and so bypasses the tables above. The second
// argument is ignored and the result is always 0.
int SendCommand(int id, int) {
  Dispatch(id);
  return 0;
}

// Behaves exactly like SendCommand: audio and video commands go through the same dispatcher.
int SendAVCommand(int id, int) {
  Dispatch(id);
  return 0;
}
