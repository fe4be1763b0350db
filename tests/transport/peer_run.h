// Runs the decoder peer (tests/peers/decoder_peer.py) over packets and
// reads its JSON lines. The peer is written from the wire formats alone,
// so it is the outside check of the bytes the transport produces.
#ifndef TESTS_TRANSPORT_PEER_RUN_H
#define TESTS_TRANSPORT_PEER_RUN_H

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "base/little_endian.h"
#include "base/temp_folder.h"
#include "oracle.h"

inline std::string PeerScript() { return std::string(KLV_TEST_SOURCE_DIR) + "/../peers/decoder_peer.py"; }

// A record file: a 12-byte file header, then per packet 0xB6, its u32
// little-endian length and its bytes.
inline std::vector<unsigned char> RecordFileBytes(const std::vector<std::vector<unsigned char>>& packets) {
  std::vector<unsigned char> bytes(12, 0);
  for (const auto& packet : packets) {
    unsigned char head[5] = {0xB6};
    PutLE_INT(head + 1, static_cast<int>(packet.size()));
    bytes.insert(bytes.end(), head, head + 5);
    bytes.insert(bytes.end(), packet.begin(), packet.end());
  }
  return bytes;
}

// Runs the peer over a record file; one string per JSON line.
inline std::vector<std::string> PeerLines(const std::string& recordPath, const std::string& options = "") {
  const std::string text =
      CommandOutput("python3 " + PeerScript() + " --record " + recordPath + " " + options + " 2>&1");
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

inline std::vector<std::string> PeerLinesOf(const std::vector<std::vector<unsigned char>>& packets,
                                            const std::string& options = "") {
  TempFolder folder;
  const std::string path = folder.File("stream.rec");
  const std::vector<unsigned char> bytes = RecordFileBytes(packets);
  if (!WriteBytes(path, bytes.data(), bytes.size())) return {};
  return PeerLines(path, options);
}

// The text after "key": in a JSON line (sorted keys, the peer's
// separators), up to the next comma or closing bracket at the same level.
inline std::string JsonRaw(const std::string& line, const std::string& key) {
  const std::string pattern = "\"" + key + "\": ";
  const size_t at = line.find(pattern);
  if (at == std::string::npos) return "";
  size_t i = at + pattern.size();
  const size_t start = i;
  int depth = 0;
  bool inString = false;
  for (; i < line.size(); i++) {
    const char c = line[i];
    if (inString) {
      if (c == '\\') i++;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    else if (c == '[' || c == '{') depth++;
    else if ((c == ']' || c == '}') && depth-- == 0) break;
    else if (c == ',' && depth == 0) break;
  }
  return line.substr(start, i - start);
}

inline long JsonInt(const std::string& line, const std::string& key) {
  const std::string raw = JsonRaw(line, key);
  return raw.empty() ? -1 : std::strtol(raw.c_str(), nullptr, 10);
}

inline std::string JsonText(const std::string& line, const std::string& key) {
  std::string raw = JsonRaw(line, key);
  if (raw.size() >= 2 && raw.front() == '"') raw = raw.substr(1, raw.size() - 2);
  return raw;
}

// The metadata fields of a peer line in order: (tag, raw value text).
inline std::vector<std::pair<int, std::string>> MetaTags(const std::string& line) {
  std::vector<std::pair<int, std::string>> tags;
  const std::string raw = JsonRaw(line, "tags");
  size_t at = 0;
  while ((at = raw.find('[', at + 1)) != std::string::npos) {
    const size_t comma = raw.find(", ", at);
    if (comma == std::string::npos) break;
    const int tag = std::atoi(raw.substr(at + 1, comma - at - 1).c_str());
    size_t end = comma + 2;
    if (raw[end] == '"') {
      end++;
      while (end < raw.size() && raw[end] != '"') end += raw[end] == '\\' ? 2 : 1;
      end++;
    } else {
      end = raw.find(']', end);
    }
    std::string value = raw.substr(comma + 2, end - comma - 2);
    if (!value.empty() && value.front() == '"') value = value.substr(1, value.size() - 2);
    tags.emplace_back(tag, value);
    at = end;
  }
  return tags;
}

#endif  // TESTS_TRANSPORT_PEER_RUN_H
