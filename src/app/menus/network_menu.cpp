/*
 * Rebuilds the Network menu from the stored settings, on whichever thread calls
 * SetUpNetworkMenu_Internal. The Network setting selects the line, ASI or IP items at the top; the
 * common items and the FEC submenus follow for every value of it. Several steps also write shared
 * state as they go, such as codecBitrate, NetworkMultiplex and EnableStuffing, so the build is
 * more than display code. SetupFEC has to run between the common items and the FEC submenus,
 * because the submenus are drawn from the transport layer's FEC state and not from the settings
 * alone.
 */
#include "app/menus/network_menu.h"

#include <cstdarg>
#include <cstdio>

#include "app/menus/menu_model.h"
#include "app/menus/presets_metadata_menus.h"
#include "base/setting_defaults.h"
#include "base/settings.h"
#include "control/control_settings.h"
#include "control/encoder_settings.h"
#include "control/fec_setup.h"
#include "control/stream_commands.h"
#include "pipeline/codec_setup.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"
#include "transport/transport_settings.h"

using namespace menu_model;

// These slots are passed by address to FullCreateSubMenu, which keeps each submenu's id in them;
// clearing one between rebuilds would give up the id the submenu had.
int16_t hFEC_Pid = 0;
int16_t hFEC_Xid = 0;
int16_t hFEC_Sid = 0;

namespace {

const NetworkInterfaces kMachine{IP_GetNumberOfInterfaces, GetLocalIPAddr};
// Every address and interface count in this menu is read through this pointer, so a test can fix
// the number of interfaces and with it the shape of the IP items.
const NetworkInterfaces* g_interfaces = &kMachine;

// A key read with the default of whichever table owns it.
int Int(const char* key) {
  // The first table that knows the key supplies both value and default, so the order of the tables
  // decides if two of them hold the same key. A key in none of them is read from the profile with
  // default 0.
  for (const SettingDefaults* table : {&ControlSettings, &TransportSettings, &ShellSettings}) {
    if (table->Find(key)) return table->GetInt(key);
  }
  return GetProfInt(key, 0);
}

void Append(MenuRef menu, int id, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Formats into a fixed buffer, where vsnprintf cuts and terminates a long text, then appends an
// ordinary item. MyAppendMenu changes the characters afterwards: "(5 sec)" is shown as "[5 sec]".
// Text from outside belongs in the arguments, never in the format.
void Append(MenuRef menu, int id, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  MyAppendMenu(menu, 0, id, text);
}

void Separator(MenuRef menu) { MyAppendMenu(menu, kSeparator, 0, nullptr); }

// The limited target bitrate; codecBitrate follows the target.
int LimitedBitrate() {
  // Building the menu has this side effect: codecBitrate receives the target as stored, while the
  // caller gets the value after CorrectBitrate, so the two can differ.
  codecBitrate = codecBitrate_Target.load();
  return CorrectBitrate(codecBitrate_Target.load());
}

void AppendBitrate(MenuRef menu) {
  const int v = LimitedBitrate();
  // The unit changes at 1024: 1023 is shown as "1023 Kbps", 1024 as "1.00 Mbps" and 1536 as "1.50
  // Mbps".
  if (v < 1024) {
    Append(menu, 315, "Change Target Bitrate  (%d Kbps)", v);
  } else {
    Append(menu, 315, "Change Target Bitrate  (%2.2f Mbps)", static_cast<double>(static_cast<float>(v) / 1024.0f));
  }
}

// Items for the T1/E1 line. The build-out choices exist for T1 only, so with E1 set neither they
// nor their check mark are made.
void LineItems(MenuRef menu) {
  static const char* const kBuildOut[8] = {
      "set build out to CSU (0db) or DSX-1 (0-133ft)", "set build out DSX-1 (133-266ft)",
      "set build out DSX-1 (266-399ft)",                "set build out DSX-1 (399-533ft)",
      "set build out DSX-1 (533-655ft)",                "set build out to CSU (-7.5db)",
      "set build out to CSU (-15db)",                   "set build out to CSU (-22.5db)"};
  MyAppendMenu(menu, 0, 301, "Switch to TCP/IP");
  Separator(menu);
  MyAppendMenu(menu, 0, 300, "T1");
  MyAppendMenu(menu, 0, 318, "E1");
  MyAppendMenu(menu, 0, 302, "Telco - Network Clocking");
  MyAppendMenu(menu, 0, 303, "Cross-over");
  if (Int("E1")) {
    MyCheckMenuItem(menu, 318, kCheck);
  } else {
    MyCheckMenuItem(menu, 300, kCheck);
    for (int i = 0; i < 8; ++i) MyAppendMenu(menu, 0, 304 + i, kBuildOut[i]);
    const int buildOut = Int("LINE_BUILD_OUT");
    // The ids 304 to 311 follow the setting's values 0 to 7, so a stored 2 checks 306, the
    // 266-399ft item. A value outside that range leaves all eight unchecked.
    if (buildOut >= 0 && buildOut <= 7) MyCheckMenuItem(menu, 304 + buildOut, kCheck);
  }
  MyCheckMenuItem(menu, Int("Telco") ? 302 : 303, kCheck);
  Separator(menu);
  const int v = LimitedBitrate();
  Append(menu, 315, "Target Bitrate (%2.2f Mbps)", static_cast<double>(static_cast<float>(v) / 1024.0f));
}

// Items for TCP/IP. A second decoder address and the multiplex choices appear only when at least
// two interfaces are reported.
void IpItems(MenuRef menu) {
  const bool two = g_interfaces->count() >= 2;
  if (two) {
    // Each address is copied before the next lookup may reuse its buffer.
    char first[64];
    snprintf(first, sizeof first, "%s", g_interfaces->address(0));
    Append(menu, 301, "TCP/IP (%s,%s)", first, g_interfaces->address(1));
  } else {
    Append(menu, 301, "TCP/IP %s", g_interfaces->address(0));
  }
  // With a single interface this 0 stands; the stored Multiplex value is taken over only in the
  // two-interface branch below.
  NetworkMultiplex = 0;
  if (two) {
    Append(menu, 312, "Target Decoder IP-1 (%s)", GetDecoderIP(0));
    Append(menu, 702, "Target Decoder IP-2 (%s)", GetDecoderIP(1));
  } else {
    Append(menu, 312, "Target Decoder IP (%s)", GetDecoderIP(0));
  }
  Append(menu, 319, "Target Decoder Port (%d)", GetDecoderPort());
  Append(menu, 704, "Change Multicast TTL (%d)", GetTTL());
  Append(menu, 706, "Change IP Packet Size (%d)", GetIPPack());
  if (two) {
    Separator(menu);
    MyAppendMenu(menu, 0, 700, "Multiplex IP interfaces");
    MyAppendMenu(menu, 0, 701, "Broadcast to IP interfaces");
    MyAppendMenu(menu, 0, 703, "Disable second IP interface");
    NetworkMultiplex = Int("Multiplex");
    // The ids do not follow the order of the values: 0 is broadcast (701), 1 is multiplex (700)
    // and 2 disables the second interface (703). Another value is still kept in NetworkMultiplex
    // but checks nothing.
    switch (NetworkMultiplex.load()) {
      case 1: MyCheckMenuItem(menu, 700, kCheck); break;
      case 0: MyCheckMenuItem(menu, 701, kCheck); break;
      case 2: MyCheckMenuItem(menu, 703, kCheck); break;
      default: break;
    }
  }
  Separator(menu);
  AppendBitrate(menu);
  MyCheckMenuItem(menu, 301, kCheck);
  // The current mode is shown checked but cannot be chosen again; in the line and ASI menus the
  // same id 301 is the command that switches to TCP/IP.
  MyEnableMenuItem(menu, 301, kDisable);
}

// Items shared by all network types. The check mark for stuffing comes from the EnableStuffing
// global, so the caller has to load that from the settings first.
void CommonItems(MenuRef menu) {
  Append(menu, 40075, "Change VBR Buffer Size (%2.2f seconds)", static_cast<double>(GetBufferSize()));
  MyAppendMenu(menu, 0, 40049, "Enable Stuffing");
  if (EnableStuffing.load()) MyCheckMenuItem(menu, 40049, kCheck);
  MyAppendMenu(menu, 0, 40081, "Enable Encryption");
  if (Int("EncryptionMode")) {
    MyCheckMenuItem(menu, 40081, kCheck);
    // The key item is offered only while encryption is on, so switching encryption on or off needs
    // a rebuild before the menu agrees.
    MyAppendMenu(menu, 0, 40082, "Set Encryption Key");
  }
  MyAppendMenu(menu, 0, 40078, "Enable Smart Stuffing");
  if (EnableSmartStuffing) MyCheckMenuItem(menu, 40078, kCheck);
  const int useAbn = Int("UseABN");
  if (useAbn == 0) {
    MyAppendMenu(menu, 0, 40058, "Auto-bandwidth negotiation [OFF]");
  } else {
    const int m = TransportSettings.GetInt("MaxBitrate");
    // Here 1024 still prints as "1024KBps"; from 1025 on the value is divided, so 1536 prints as
    // "1.5MBps".
    if (m >= 1025) {
      Append(menu, 40058, "Auto-bandwidth negotiation [Max %2.1fMBps]", static_cast<double>(static_cast<float>(m) / 1024.0f));
    } else {
      Append(menu, 40058, "Auto-bandwidth negotiation [Max %dKBps]", m);
    }
    MyCheckMenuItem(menu, 40058, kCheck);
  }
  // UseMPUDP is tested first: while it is 0 the text is OFF whatever ManualTOVR holds.
  const char* tovr = !Int("UseMPUDP") ? "OFF" : Int("ManualTOVR") ? "ON, MANUAL" : "ON, AUTO";
  Append(menu, 40065, "TOVR Settings - [%s]", tovr);
  Append(menu, 40076, "Change ABN duration (%d sec)", TransportSettings.GetInt("ABN_TIME"));
  // Every rebuild writes 0 to this setting, so a value stored there does not outlast the next one.
  SetProfInt("Enable IP Monitor", 0);
  Separator(menu);
}

// Adds the Parity and Reed Solomon submenus and, while FEC is on, Shuffle. The mode and the
// figures in the titles come from the transport layer; f, the stored FEC setting, only picks the
// item to check as 5000 + f.
void FecSubmenus(MenuRef menu, int f) {
  static const char* const kParity[11] = {
      "FEC -    1% ( 100 packets)", "FEC -    2% ( 50 packets )", "FEC -    3% ( 40 packets )",
      "FEC -    5% ( 20 packets )", "FEC -   10% ( 10 packets )", "FEC -   13% ( 8 packets )",
      "FEC -   16% ( 6 packets )",  "FEC -   20% ( 5 packets )",  "FEC -   25% ( 4 packets )",
      "FEC -   33% ( 3 packets )",  "FEC -   50% ( 2 packets )"};
  static const char* const kReedSolomon[19] = {
      "FEC R-S  3% ( 64/2 packets )",  "FEC R-S  5% ( 32/2 packets )",  "FEC R-S  7% ( 24/2 packets )",
      "FEC R-S 11% ( 16/2 packets )",  "FEC R-S 20% (  8/2 packets )",  "FEC R-S 25% (  6/2 packets )",
      "FEC R-S 33% (  4/2 packets )",  "FEC R-S  7% ( 64/5 packets )",  "FEC R-S  9% ( 48/5 packets )",
      "FEC R-S 13% ( 32/5 packets )",  "FEC R-S 38% (  8/5 packets )",  "FEC R-S 45% (  6/5 packets )",
      "FEC R-S 13% ( 64/10 packets )", "FEC R-S 17% ( 48/10 packets )", "FEC R-S 23% ( 32/10 packets )",
      "FEC R-S 38% ( 16/10 packets )", "FEC R-S 33% ( 64/32 packets )", "FEC R-S 40% ( 48/32 packets )",
      "FEC R-S 42% ( 64/48 packets )"};
  // One reading: the restart thread's FEC set-up may change it meanwhile.
  const NetLayerFecSettings fec = NetLayerFec();
  const bool on = fec.mode != 0;
  if (on) MyAppendMenu(menu, 0, 5000, "FEC - turn off");

  char title[128];
  if (fec.mode == 1) {
    // One parity packet closes a group of distance data packets: a distance of 9 gives a group of
    // 10 and 100 / 10 = 10%, matching the fixed "10% ( 10 packets )" item.
    snprintf(title, sizeof title, "FEC - Parity [ %2d%%  %d packets]", 100 / (fec.distance + 1), fec.distance + 1);
  } else {
    snprintf(title, sizeof title, "FEC - Parity");
  }
  MenuRef parity = FullCreateSubMenu(menu, title, &hFEC_Pid);
  if (parity) {
    // Emptied before it is filled, so that items from an earlier build are not listed twice.
    CleanUpMenu(parity, 0);
    if (on) MyAppendMenu(parity, 0, 5000, "FEC - turn off");
    for (int i = 0; i < 11; ++i) MyAppendMenu(parity, 0, 5001 + i, kParity[i]);
    // Parity items run from 5001 to 5011, so an f of 5 checks 5005, the 10% item. Testing the mode
    // keeps a Reed Solomon value of f from being looked up here.
    if (fec.mode == 1) MyCheckMenuItem(parity, 5000 + f, kCheck);
  }

  if (fec.mode == 2) {
    snprintf(title, sizeof title, "FEC - Reed Solomon [ R-S %2d%% %d/%d ]", FecPercent(fec.packets, fec.distance),
             fec.distance, fec.packets);
  } else {
    snprintf(title, sizeof title, "FEC - Reed Solomon");
  }
  MenuRef reedSolomon = FullCreateSubMenu(menu, title, &hFEC_Xid);
  if (reedSolomon) {
    CleanUpMenu(reedSolomon, 0);
    if (on) MyAppendMenu(reedSolomon, 0, 5000, "FEC - turn off");
    // The fixed pairs take 5012 to 5030 and the custom pair 5031, directly after the parity ids,
    // so one FEC number covers both submenus.
    for (int i = 0; i < 19; ++i) MyAppendMenu(reedSolomon, 0, 5012 + i, kReedSolomon[i]);
    // The custom item shows the stored pair, whichever mode is active, while the title above shows
    // the pair in use.
    const int p = Int("FEC_Packets");
    const int d = Int("FEC_Distance");
    Append(reedSolomon, 5031, "FEC R-S Custom %2d%% ( %d/%d packets )", FecPercent(p, d), d, p);
    if (fec.mode == 2) MyCheckMenuItem(reedSolomon, 5000 + f, kCheck);
  }

  if (!on) return;
  if (fec.shuffle) {
    snprintf(title, sizeof title, "Shuffle [ %d packets]", fec.shuffle);
  } else {
    snprintf(title, sizeof title, "Shuffle - off");
  }
  MenuRef shuffle = FullCreateSubMenu(menu, title, &hFEC_Sid);
  if (!shuffle) return;
  CleanUpMenu(shuffle, 0);
  if (fec.shuffle) MyAppendMenu(shuffle, 0, 5100, "Shuffle - turn off");
  MyAppendMenu(shuffle, 0, 5103, "Shuffle - 3 packets");
  MyAppendMenu(shuffle, 0, 5105, "Shuffle - 5 packets");
  MyAppendMenu(shuffle, 0, 5110, "Shuffle - 10 packets");
  MyAppendMenu(shuffle, 0, 5120, "Shuffle - 20 packets");
  // The id carries the packet count: a shuffle of 10 checks 5110. Zero is excluded because 5100 is
  // the turn-off command, which is not appended then.
  if (fec.shuffle) MyCheckMenuItem(shuffle, 5100 + fec.shuffle, kCheck);
}

}  // namespace

// Only the pointer is kept, so the caller's structure must live until another one, or null, is
// set.
void SetNetworkInterfaces(const NetworkInterfaces* interfaces) { g_interfaces = interfaces ? interfaces : &kMachine; }

int FecPercent(int packets, int distance) {
  // Counts that add up to 0 (or less) make no group: no percentage.
  const long long sum = static_cast<long long>(packets) + distance;
  // The sum and the product are formed in 64 bits, so large stored counts cannot overflow an int.
  // The division rounds down: 10 parity packets on 32 data packets give 1000 / 42 = 23.
  return sum > 0 ? static_cast<int>(static_cast<long long>(packets) * 100 / sum) : 0;
}

void SetUpNetworkMenu_Internal() {
  // Cleared before the work starts, so a value stored by another thread during the rebuild is not
  // wiped out at the end.
  SetUpNetworkMenuCommand = 0;
  const int f = Int("FEC");
  // Done ahead of the menu lookup, so the metadata flags and menu are refreshed even when the host
  // has no Network menu.
  SetupMetadataMenu();
  MenuRef menu = HostGetMenuHandle(kNetworkMenuId);
  if (!menu) return;
  CleanUpMenu(menu, 0);
  // Loaded before CommonItems, which reads the global to decide the check mark.
  EnableStuffing = Int("EnableStuffing");
  switch (Int("Network")) {
    case 1:
      LineItems(menu);
      break;
    case 2:
      MyAppendMenu(menu, 0, 320, "ASI mode");
      MyEnableMenuItem(menu, 320, kDisable);
      MyAppendMenu(menu, 0, 301, "switch to TCP/IP");
      Separator(menu);
      AppendBitrate(menu);
      break;
    case 0:
      IpItems(menu);
      break;
    default:
      break;
  }
  CommonItems(menu);
  // Runs before the submenus are built, so that their titles and marks describe the FEC set-up
  // just made and not the previous one.
  SetupFEC();
  FecSubmenus(menu, f);
}
