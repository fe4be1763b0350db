/*
 * Checks what SetUpNetworkMenu_Internal puts on the Network menu for given settings, encoder words
 * and interface counts. A test stores settings, sets the process-wide words, rebuilds, and then
 * compares the menu's dump with a golden one, looks items up by command id, or reads back what the
 * rebuild wrote. Settings and words are separate inputs, so a case that depends on both has to set
 * both first. The fixture supplies a made-up interface list and a new menu, and puts the shared
 * state back afterwards.
 */
#include "app/menus/network_menu.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/menus/menu_model.h"
#include "base/settings.h"
#include "control/encoder_settings.h"
#include "control/model_setup.h"
#include "app/golden_menus.h"
#include "pipeline/ancillary_data.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "restore_value.h"
#include "app/shell_fixture.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"

namespace {

using namespace menu_model;

// The functions in kFixed get no context argument, so a test switches between one and two
// interfaces through this count before it rebuilds.
int g_interfaceCount = 1;
int Count() { return g_interfaceCount; }
const char* Address(int which) { return which == 0 ? "192.168.1.20" : "10.1.1.7"; }
const NetworkInterfaces kFixed{Count, Address};

class NetworkMenu : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    ResetMenuModel();
    // Submenu numbering starts from a fixed point, so the numbers a rebuild hands out do not
    // depend on which tests ran earlier.
    SeedSubmenuIds(7);
    hFEC_Pid = hFEC_Xid = hFEC_Sid = 0;
    g_interfaceCount = 1;
    SetNetworkInterfaces(&kFixed);
    menu_ = HostNewMenu(kNetworkMenuId, "Network");
    HostInsertMenu(menu_);
    Network = 0;
    NetworkMultiplex = 0;
    isHDTV = 0;
    EncoderModel = 9400;
    codecHalfFrameRate = 0;
    codecBufferSizeSeconds = 1.0f;
    codecBitrate_Target = 1000;
    EnableSmartStuffing = 0;
  }
  void TearDown() override {
    // Submenus keep their numbers from test to test: free them so the next
    // test's dump cannot find an old one.
    for (auto& [id, item] : id2menu) {
      // The submenus are reached through the records in id2menu, so this has to come before
      // ResetMenuModel.
      if (item.submenu) HostDisposeMenu(item.submenu);
    }
    HostClearMenuBar();
    HostDisposeMenu(menu_);
    ResetMenuModel();
    SetNetworkInterfaces(nullptr);
    hFEC_Pid = hFEC_Xid = hFEC_Sid = 0;
    ShellTest::TearDown();
  }
  // The process-wide encoder state SetUp and the tests set, put back after
  // each test: the panel menu tests read the line type and model as the
  // program starts with them.
  RestoreValue<decltype(Network)> network_{Network};
  // These members take their copies while the fixture is constructed, which GoogleTest does before
  // SetUp, so they hold the values from before SetUp's assignments.
  RestoreValue<decltype(NetworkMultiplex)> multiplex_{NetworkMultiplex};
  RestoreValue<decltype(isHDTV)> hd_{isHDTV};
  RestoreValue<decltype(EncoderModel)> model_{EncoderModel};
  RestoreValue<decltype(codecHalfFrameRate)> halfRate_{codecHalfFrameRate};
  RestoreValue<decltype(codecBufferSizeSeconds)> bufferSeconds_{codecBufferSizeSeconds};
  RestoreValue<decltype(codecBitrate_Target)> bitrate_{codecBitrate_Target};
  RestoreValue<decltype(EnableSmartStuffing)> smartStuffing_{EnableSmartStuffing};
  // The item with command id in menu (null: any menu), or null.
  static const HostMenuItem* Item(int32_t id, MenuRef menu = nullptr) {
    auto found = id2menuFind(id, menu);
    if (found == id2menu.end()) return nullptr;
    return HostGetMenuItem(found->second.menu, found->second.itemNo);
  }
  // Compares the menu's dump with the reviewed dump of that name;
  // KLV_UPDATE_GOLDEN=1 writes the dump instead (review the diff).
  void ExpectGolden(const std::string& name) const {
    ExpectGoldenDump(HostDumpMenu(menu_), "network_menu", name);
  }

  MenuRef menu_ = nullptr;
};

TEST_F(NetworkMenu, OneInterfaceIpGolden) {
  SetUpNetworkMenu_Internal();
  ExpectGolden("ip_one_interface");
}

TEST_F(NetworkMenu, TwoInterfacesOfferTheSecondAddressAndMultiplexing) {
  g_interfaceCount = 2;
  SetUpNetworkMenu_Internal();
  ExpectGolden("ip_two_interfaces");
  EXPECT_EQ(NetworkMultiplex.load(), 2);  // "Multiplex" never stored
}

TEST_F(NetworkMenu, LineGoldens) {
  SetProfInt("Network", 1);
  SetProfInt("LINE_BUILD_OUT", 2);
  // SetUp left the running word at 0, and the line rate follows that word rather than the setting,
  // so both are set.
  Network = 1;
  SetUpNetworkMenu_Internal();
  ExpectGolden("t1_build_out_2");
  // LINE_BUILD_OUT is still 2 and the menu still holds the first build, so the next golden also
  // covers replacing the old items.
  SetProfInt("E1", 1);
  SetUpNetworkMenu_Internal();
  ExpectGolden("e1");
}

TEST_F(NetworkMenu, AsiGolden) {
  SetProfInt("Network", 2);
  SetUpNetworkMenu_Internal();
  ExpectGolden("asi");
}

TEST_F(NetworkMenu, ParityFiveMarksTenPercentAndOffersShuffle) {
  SetProfInt("FEC", 5);
  SetUpNetworkMenu_Internal();
  ExpectGolden("fec_parity_5");
}

TEST_F(NetworkMenu, ReedSolomonCustomShowsItsFigures) {
  SetProfInt("FEC", 31);
  SetUpNetworkMenu_Internal();
  ExpectGolden("fec_custom_31");
}

TEST_F(NetworkMenu, EmptyCustomGroupShowsNoPercentage) {
  SetProfInt("FEC", 31);
  SetProfInt("FEC_Packets", 0);
  SetProfInt("FEC_Distance", 0);
  SetUpNetworkMenu_Internal();
  ExpectGolden("fec_custom_31_empty");
  // Zero or negative figures give 0 rather than a division by a total that is not positive. For
  // 128 and 64 the share is 128 / (128 + 64) = 66.67 percent, with the fraction dropped.
  EXPECT_EQ(FecPercent(0, 0), 0);
  EXPECT_EQ(FecPercent(-4, 2), 0);
  EXPECT_EQ(FecPercent(128, 64), 66);
}

TEST_F(NetworkMenu, FiguresOfTheBitrateAndNegotiationItems) {
  struct Case {
    int target;
    int useAbn;
    int maxBitrate;
    const char* bitrate;
    const char* negotiation;
  };
  // 1024 makes one of the next unit: 4096 shows as 4.00 Mbps, while a target of 1023 and a limit
  // of exactly 1024 stay in the smaller unit. 1025 / 1024 = 1.001 shows as 1.0. A target of 99999
  // would be 97.66 Mbps, but the label stops at 25.00 while codecBitrate still takes the full
  // 99999.
  const Case cases[] = {
      {800, 0, 0, "Change Target Bitrate  (800 Kbps)", "Auto-bandwidth negotiation [OFF]"},
      {4096, 1, 1024, "Change Target Bitrate  (4.00 Mbps)", "Auto-bandwidth negotiation [Max 1024KBps]"},
      {1023, 1, 2048, "Change Target Bitrate  (1023 Kbps)", "Auto-bandwidth negotiation [Max 2.0MBps]"},
      {99999, 1, 1025, "Change Target Bitrate  (25.00 Mbps)", "Auto-bandwidth negotiation [Max 1.0MBps]"},
  };
  for (const Case& c : cases) {
    codecBitrate_Target = c.target;
    SetProfInt("UseABN", c.useAbn);
    SetProfInt("MaxBitrate", c.maxBitrate);
    SetUpNetworkMenu_Internal();
    EXPECT_EQ(id2menuFind(315, menu_)->second.label, c.bitrate);
    EXPECT_EQ(codecBitrate, c.target);
    EXPECT_EQ(id2menuFind(40058, menu_)->second.label, c.negotiation);
    EXPECT_EQ(Item(40058)->checked, c.useAbn != 0);
  }
}

TEST_F(NetworkMenu, StuffingEncryptionAndMultiPathMarks) {
  SetProfInt("EnableStuffing", 1);
  SetProfInt("EncryptionMode", 3);
  SetProfInt("UseMPUDP", 1);
  SetProfInt("ManualTOVR", 1);
  EnableSmartStuffing = 1;
  SetUpNetworkMenu_Internal();
  EXPECT_EQ(EnableStuffing.load(), 1);
  EXPECT_TRUE(Item(40049)->checked);
  EXPECT_TRUE(Item(40081)->checked);
  ASSERT_NE(Item(40082), nullptr);
  EXPECT_EQ(Item(40082)->text, "Set Encryption Key");
  EXPECT_TRUE(Item(40078)->checked);
  EXPECT_EQ(Item(40065)->text, "TOVR Settings - [ON, MANUAL]");
  SetProfInt("ManualTOVR", 0);
  SetProfInt("EncryptionMode", 0);
  SetUpNetworkMenu_Internal();
  EXPECT_EQ(Item(40065)->text, "TOVR Settings - [ON, AUTO]");
  // Searched for in the dump rather than by id: the first rebuild recorded item 40082, and a
  // record can outlive an item that the next rebuild leaves out.
  EXPECT_EQ(HostDumpMenu(menu_).find("Set Encryption Key"), std::string::npos);
  EnableSmartStuffing = 0;
}

TEST_F(NetworkMenu, TwoInterfacesMarkTheStoredMultiplexChoice) {
  g_interfaceCount = 2;
  // Pairs of stored choice and marked item. A stored 3 is kept in NetworkMultiplex but has no
  // item; its 0 matches no id, so the inner loop then expects three unmarked items.
  for (const auto& [multiplex, marked] : std::vector<std::pair<int, int>>{{1, 700}, {0, 701}, {2, 703}, {3, 0}}) {
    SetProfInt("Multiplex", multiplex);
    SetUpNetworkMenu_Internal();
    EXPECT_EQ(NetworkMultiplex.load(), multiplex);
    for (int id : {700, 701, 703}) EXPECT_EQ(Item(id)->checked, id == marked) << multiplex << " " << id;
  }
  SetProfInt("Network", 1);
  SetProfInt("Multiplex", 1);
  Network = 1;  // the line rate follows the running line type
  NetworkMultiplex = 1;
  SetUpNetworkMenu_Internal();
  EXPECT_EQ(NetworkMultiplex.load(), 1);  // the line keeps it
  // The wording differs from the IP form, which offers to change the target, and the figure is
  // 3.00 Mbps although SetUp left codecBitrate_Target at 1000.
  EXPECT_EQ(Item(315)->text, "Target Bitrate [3.00 Mbps]");
}

TEST_F(NetworkMenu, EveryRebuildWritesIpMonitorOff) {
  for (int network : {0, 1, 2, 5}) {
    // Put back to 1 on each pass, so the 0 read below must come from that pass's rebuild and not
    // from an earlier one.
    SetProfInt("Enable IP Monitor", 1);
    SetProfInt("Network", network);
    SetUpNetworkMenu_Internal();
    EXPECT_EQ(Setting("Enable IP Monitor"), "0") << network;
  }
}

}  // namespace
