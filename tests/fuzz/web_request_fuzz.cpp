// Fuzz target over the web panel's reading of a request: the bytes as Serve
// takes them from a connection (at most kRequestBytes, zero-terminated, so a
// zero byte ends the text) handed to the command handler, with the request
// as the debug log shows it, the same text read as an allow list and the
// path's words checked as record file names.
//
// Some commands are not handed on, because they wait for or start work
// outside the handler: "snapshot" (waits up to 5 s for the encoder's
// picture), a "record" or "recordstream" word (starts a recording; its name
// check is fuzzed here on every word), "clearlog" (reopens the log file
// in the working folder) and the negotiation starts "abn_start..." and
// "abn_stream..." (a run thread of half a minute that sends to the
// decoder's address; the next start joins it). A menu path's reply is the panel menu's value
// text, which reads back what earlier requests stored; the texts of the
// host's interface addresses are left out (they open a socket to ask), and
// menu actions are not performed. Settings the requests write go to a
// property-list file in a temporary folder, removed at exit. Seeds: a
// request of each form the panel answers, and an allow list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/panels/encoder_panel_menu.h"
#include "app/panels/front_panel.h"
#include "app/panels/web_panel.h"
#include "base/settings.h"
#include "control/record_file.h"
#include "fuzz_settings_folder.h"
#include "pipeline/capture_ring.h"

namespace {

CPHP_lcd* g_panel = nullptr;

std::string Lower(const std::string& text) {
  std::string lower;
  for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return lower;
}

// The request's words between "::" separators, as the handler splits a path.
std::vector<std::string> Words(const std::string& request) {
  std::vector<std::string> words;
  size_t start = 0;
  for (size_t at; (at = request.find("::", start)) != std::string::npos; start = at + 2)
    words.push_back(request.substr(start, at - start));
  words.push_back(request.substr(start));
  return words;
}

bool HandedOn(const std::string& request, const std::vector<std::string>& words) {
  const std::string whole = Lower(request);
  if (whole == "snapshot") return false;
  if (whole.rfind("abn_start", 0) == 0 || whole.rfind("abn_stream", 0) == 0) return false;
  for (const std::string& word : words) {
    const std::string w = Lower(word);
    if (w == "record" || w == "recordstream" || w == "clearlog") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = FuzzSettingsFolder();
  InitPipelineLocks();  // as the program's start-up does before the panel opens
  SetApplicationPList((folder + "/settings.plist").c_str());
  SetProfStr("RecordFolder", folder.c_str());
  LCD_GetAction_String = [](int action) {
    const bool asksTheHost = (action >= 35 && action <= 37) || action == 39;
    return asksTheHost ? std::string() : Encoder_LCD_GetAction_String(action);
  };
  EnableDebugPHP = 1;  // requests are logged redacted: the redaction runs on every request
  g_panel = new CPHP_lcd(0, "127.0.0.1", {});  // port 0: no listener, commands only
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kTaken = CPHPSender::kRequestBytes;
  const size_t n = size < kTaken ? size : kTaken;
  // An exact-size copy with its terminator, as the receive buffer holds it.
  std::vector<char> request(data, data + n);
  request.push_back(0);
  const std::string text(request.data());
  const std::vector<std::string> words = Words(text);

  RedactPanelRequest(request.data());
  std::vector<uint32_t> allowed;
  ParseAllowList(text, &allowed);
  for (const std::string& word : words) IsPlainRecordFileName(word);

  if (HandedOn(text, words)) {
    g_panel->MessageReceived(request.data());
    if (g_panel->Reply().empty()) std::abort();  // every request is answered, if only "unsupported"
  }
  return 0;
}
