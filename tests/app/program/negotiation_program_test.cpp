// A bitrate negotiation through the real program: in a network namespace
// of its own, over a path shaped to 3 Mbit/s, the encoder program is asked
// over its web panel ("abn_stream") to measure the path with the decoder
// peer's bandwidth-test server. While the run is on, the panel's
// negotiation words answer its live values; afterwards the visual settings
// are the ones the shipped table gives for the measured bitrate (checked
// against the independent model of the choice), read back over the panel
// and from the settings file. Every wait is bounded and ends on its
// condition.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/panel_client.h"
#include "app/settings_plist.h"
#include "app/spawned_program.h"
#include "base/temp_folder.h"
#include "free_port.h"
#include "netns_run.h"
#include "oracle_tools.h"
#include "wait_until.h"

namespace {

#ifndef KLV_ENCODER_PROGRAM
#define KLV_ENCODER_PROGRAM ""
#endif

// The string values of a property-list settings file, read on their own:
// each "<key>K</key>" followed by "<string>V</string>".
std::map<std::string, std::string> PlistStrings(const std::string& path) {
  const std::string text = ReadFileText(path);
  std::map<std::string, std::string> out;
  for (size_t at = text.find("<key>"); at != std::string::npos; at = text.find("<key>", at + 1)) {
    const size_t keyEnd = text.find("</key>", at);
    const size_t value = text.find_first_not_of(" \t\r\n", keyEnd + 6);
    if (keyEnd == std::string::npos || value == std::string::npos || text.compare(value, 8, "<string>") != 0)
      continue;
    const size_t valueEnd = text.find("</string>", value);
    if (valueEnd == std::string::npos) break;
    out[text.substr(at + 5, keyEnd - at - 5)] = text.substr(value + 8, valueEnd - value - 8);
  }
  return out;
}

// The number after the last "ABN tested bitrate " of a log, -1 without one.
int TestedBitrate(const std::string& log) {
  const std::string mark = "ABN tested bitrate ";
  const size_t at = log.rfind(mark);
  return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + mark.size());
}

// The model's choice as KEY -> value.
std::map<std::string, std::string> ModelChoice(const std::string& probe) {
  TempFolder folder;
  const std::string probes = folder.File("probe.txt");
  std::ofstream(probes) << probe << "\n";
  const std::string tests = std::string(KLV_TEST_SOURCE_DIR) + "/..";
  const std::string line = CommandOutput("python3 " + tests + "/transport/visual_settings_model.py " + tests +
                                         "/../resources " + probes);
  std::map<std::string, std::string> out;
  std::istringstream words(line);
  for (std::string word; words >> word;) {
    const size_t eq = word.find('=');
    if (eq != std::string::npos) out[word.substr(0, eq)] = word.substr(eq + 1);
  }
  return out;
}

std::string Result(const std::string& reply) {
  return reply.rfind("result=", 0) == 0 ? reply.substr(7) : "<" + reply + ">";
}

// The path's rate in kbit/s: each in a namespace pair and a program of its own.
class NegotiationThroughTheProgram : public ::testing::TestWithParam<int> {};

TEST_P(NegotiationThroughTheProgram, ShapedPathGivesTheTablesVisualSettingsAndLiveWords) {
  if (std::string(KLV_ENCODER_PROGRAM).empty() || access(KLV_ENCODER_PROGRAM, X_OK) != 0)
    GTEST_SKIP() << "encoder program not built";
  KLV_REQUIRE_TOOL("python3");
  KLV_IN_NAMESPACES(1);
  const int kbit = GetParam();
  const bool shaped = LimitEncoderPath(kbit);

  TempFolder folder;
  const int panelPort = FreeLoopbackPort(SOCK_STREAM);
  const std::string settings = folder.File("settings.plist");
  // Visual settings the table's row for a few Mbit/s changes each of, so
  // that the run's choice shows in every one.
  WriteSettingsPlist(settings, {{"FirstRunDone", "1"},
                                {"LocalStreaming", "0"},
                                {"SDOnly", "1"},
                                {"UseMPUDP", "0"},
                                {"DecoderIP", Env("KLV_DEC_ADDR1")},
                                {"PHPENCODER", std::to_string(panelPort)},
                                {"RecordFolder", folder.path()},
                                {"ABN_TIME", "12"},  // six passes of 2 s
                                {"resolution", "1"},
                                {"codecHalfFrameRate", "2"},
                                {"AudioCodec", "1"},
                                {"SoundChannels", "1"},
                                {"codecMAXIFrameDistance", "77"},
                                {"BufferSuze", "3.00"}});
  SpawnedProgram program({KLV_ENCODER_PROGRAM, "--headless", "--settings", settings}, folder.path(),
                         folder.File("console.txt"));
  ASSERT_TRUE(program.started());
  // The program answers once it has set up its codec and capture; under a
  // sanitizer on a busy machine that takes minutes, the bound only ends a
  // run that never comes up.
  ASSERT_TRUE(WaitUntil([&] { return PanelExchange(panelPort, "isrestarting") == "result=0"; },
                        std::chrono::seconds(300)))
      << program.OutputTail();

  Peer server(Env("KLV_DEC_ADDR1"),
              "--bandwidth 2060 --timeout 60" + (shaped ? std::string() : " --limit " + std::to_string(kbit)));
  ASSERT_TRUE(server.ready());

  // A start while a restart is still pending is refused (and logged): ask
  // again until the run is on.
  const bool running = WaitUntil(
      [&] {
        if (PanelExchange(panelPort, "abn_stream") != "result=1") return false;
        return WaitUntil([&] { return PanelExchange(panelPort, "abn_status") != "result=0"; },
                         std::chrono::seconds(10));
      },
      std::chrono::seconds(300));
  ASSERT_TRUE(running) << program.OutputTail();

  // During the run: the words, polled while the run says it is on (a poll
  // counts when the status was non-zero before and after it).
  std::set<std::string> timesLeft, bitrates, delays, minimums, latencies;
  WaitUntil(
      [&] {
        const std::string before = PanelExchange(panelPort, "abn_status");
        const std::string left = Result(PanelExchange(panelPort, "abn_time_left"));
        const std::string rate = Result(PanelExchange(panelPort, "abn_bitrate"));
        const std::string delay = Result(PanelExchange(panelPort, "abn_max_delay"));
        const std::string minimum = Result(PanelExchange(panelPort, "abn_min_bitrate"));
        const std::string latency = Result(PanelExchange(panelPort, "tovr_latency"));
        const std::string after = PanelExchange(panelPort, "abn_status");
        if (before == "result=0" && after == "result=0") return true;
        if (before == "result=0" || after == "result=0") return false;
        timesLeft.insert(left);
        bitrates.insert(rate);
        delays.insert(delay);
        minimums.insert(minimum);
        latencies.insert(latency);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return false;
      },
      std::chrono::seconds(300));
  EXPECT_EQ(PanelExchange(panelPort, "abn_status"), "result=0") << "the run did not end";
  EXPECT_GE(timesLeft.size(), 2u) << "abn_time_left never changed during the run";
  EXPECT_GE(bitrates.size(), 2u) << "abn_bitrate never changed during the run";
  // A single-path run has no profile and no multi-path latency.
  EXPECT_EQ(delays, std::set<std::string>{"ANY"});
  EXPECT_EQ(minimums, std::set<std::string>{"ANY"});
  EXPECT_EQ(latencies, std::set<std::string>{"0.0 sec"});

  // The result, and the choice made from it (right after the run's end).
  const std::string log = folder.File("dirovurav_log.txt");
  ASSERT_TRUE(WaitUntil([&] {
    const std::string text = ReadFileText(log);
    const size_t chosen = text.find("Preset search");
    const size_t start = text.rfind("Executing START STREAM");
    return chosen != std::string::npos && start != std::string::npos && start > chosen;
  })) << program.OutputTail();
  const std::string text = ReadFileText(log);
  const int measured = TestedBitrate(text);
  ASSERT_GT(measured, 0) << program.OutputTail();
  EXPECT_LE(measured, MostOverShapedPath(kbit));
  EXPECT_GE(measured, 64);
  EXPECT_EQ(text.find("no host installed"), std::string::npos);
  EXPECT_EQ(text.find("Preset search ERROR"), std::string::npos);
  EXPECT_NE(text.find("Visual settings file: auto480i"), std::string::npos);

  char rateText[32];
  if (measured < 1024) std::snprintf(rateText, sizeof rateText, "%d Kbps", measured);
  else std::snprintf(rateText, sizeof rateText, "%2.2f Mbps", measured / 1024.0);
  EXPECT_EQ(Result(PanelExchange(panelPort, "abn_bitrate")), rateText) << "the result after the run";

  // The SD input of this run (SDOnly), the reliable kind of "abn_stream",
  // no buffer limit from a bandwidth test of type 0.
  const std::map<std::string, std::string> row = ModelChoice("1 0 0 0 1 1 1 " + std::to_string(measured) + " 0");
  ASSERT_EQ(row.count("file"), 1u) << "the model chose no row for " << measured;
  EXPECT_EQ(Result(PanelExchange(panelPort, "get::bitrate")), std::to_string(measured));
  EXPECT_EQ(Result(PanelExchange(panelPort, "get::resolution")), row.at("resolution"));
  EXPECT_EQ(Result(PanelExchange(panelPort, "get::framerate")), row.at("codecHalfFrameRate"));
  EXPECT_EQ(Result(PanelExchange(panelPort, "get::channels")), row.at("SoundChannels"));
  EXPECT_EQ(Result(PanelExchange(panelPort, "get::samplerate")), row.at("AudioSamplingRate"));
  EXPECT_EQ(Result(PanelExchange(panelPort, "get::iframedist")), row.at("codecMAXIFrameDistance"));
  EXPECT_DOUBLE_EQ(std::stod(Result(PanelExchange(panelPort, "get::vbr"))), std::stod(row.at("buffer")));

  const std::map<std::string, std::string> stored = PlistStrings(settings);
  for (const char* key : {"resolution", "codecHalfFrameRate", "AudioCodec", "SoundChannels",
                          "codecMAXIFrameDistance", "AudioSamplingRate"}) {
    ASSERT_EQ(stored.count(key), 1u) << key;
    EXPECT_EQ(stored.at(key), row.at(key)) << key;
  }
  if (row.count("AAC_full")) {
    EXPECT_EQ(stored.at("AAC_full"), row.at("AAC_full"));
  }
  ASSERT_EQ(stored.count("BufferSuze"), 1u);
  EXPECT_DOUBLE_EQ(std::stod(stored.at("BufferSuze")), std::stod(row.at("buffer")));

  std::printf("%d kbit/s path: negotiated %d kbit/s; %s row: resolution %s, frame rate %s, buffer %s s; "
              "%zu time-left and %zu bitrate answers during the run\n",
              kbit, measured, row.at("file").c_str(), row.at("resolution").c_str(),
              row.at("codecHalfFrameRate").c_str(), row.at("buffer").c_str(), timesLeft.size(), bitrates.size());
  EXPECT_EQ(program.Stop(SIGTERM), 0) << program.OutputTail();
}

INSTANTIATE_TEST_SUITE_P(Paths, NegotiationThroughTheProgram, ::testing::Values(3000, 8000));

}  // namespace
