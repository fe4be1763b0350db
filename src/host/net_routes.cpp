/*
 * Answers link-level questions from Linux's text tables under /proc and /sys, keeping no state
 * between calls. A sender can take the next hop from the route lookup and pass it, still in
 * network order, to the neighbour lookup for the hardware address. Each table lookup reopens its
 * file, so changes in the system show at the next call.
 */
#include "host/net_routes.h"

#include <arpa/inet.h>
#include <net/if.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "host/net_interfaces.h"

bool HostNextHop(const char* interfaceName, uint32_t destination, uint32_t* nextHop, const char* routeFile) {
  std::ifstream in(routeFile);
  if (!in) return false;
  std::string line;
  std::getline(in, line);  // column names
  bool found = false;
  uint32_t bestMask = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    unsigned long dest = 0, gateway = 0, mask = 0;
    unsigned flags = 0, refs = 0, use = 0, metric = 0;
    fields >> name >> std::hex >> dest >> gateway >> flags >> std::dec >> refs >> use >> metric >> std::hex >> mask;
    if (!fields || name != interfaceName || !(flags & 1)) continue;  // RTF_UP
    // The table holds the words as the host stores network-order values.
    const uint32_t d = static_cast<uint32_t>(dest), m = static_cast<uint32_t>(mask);
    // A default route has destination 0 and mask 0, so it passes for every address and ranks
    // lowest below.
    if ((destination & m) != d) continue;
    // In host order a longer prefix is the larger number: after a /24 (0xFFFFFF00) matched, a /16
    // (0xFFFF0000) is skipped, whatever the line order.
    if (found && ntohl(m) < ntohl(bestMask)) continue;
    found = true;
    bestMask = m;
    *nextHop = gateway ? static_cast<uint32_t>(gateway) : destination;
  }
  return found;
}

bool HostNeighbourHardware(uint32_t address, unsigned char out[6], const char* arpFile) {
  std::ifstream in(arpFile);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  char wanted[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address;
  // The table lists addresses as dotted text, so the wanted one is converted once and compared as
  // a string.
  inet_ntop(AF_INET, &a, wanted, sizeof wanted);
  while (std::getline(in, line)) {
    char ip[64], type[16], flags[16], hw[64];
    if (std::sscanf(line.c_str(), "%63s %15s %15s %63s", ip, type, flags, hw) != 4) continue;
    if (std::strcmp(ip, wanted) != 0) continue;
    unsigned v[6];
    if (std::sscanf(hw, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
    bool zero = true;
    for (int i = 0; i < 6; i++) {
      out[i] = static_cast<unsigned char>(v[i]);
      zero = zero && v[i] == 0;
    }
    // An unresolved neighbour is listed with an all-zero address; out has been overwritten even
    // when this gives false.
    return !zero;
  }
  return false;
}

bool HostInterfaceHardware(const char* interfaceName, unsigned char out[6]) {
  // The name becomes one component of a path, so a slash would select a different file.
  if (!interfaceName || !*interfaceName || std::strchr(interfaceName, '/')) return false;
  std::ifstream in(std::string("/sys/class/net/") + interfaceName + "/address");
  std::string text;
  if (!(in >> text)) return false;
  unsigned v[6];
  if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) return false;
  for (int i = 0; i < 6; i++) out[i] = static_cast<unsigned char>(v[i]);
  return true;
}

int HostInterfaceIndex(const char* interfaceName) {
  // if_nametoindex gives 0 for an unknown name; real indexes start at 1.
  return static_cast<int>(if_nametoindex(interfaceName));
}

std::string HostInterfaceNameByAddress(const char* address) {
  if (!address || !std::strcmp(address, "127.0.0.1") || !std::strcmp(address, "0.0.0.0")) return "";
  std::vector<HostInterface> list;
  std::string error;
  if (!HostListIPv4Interfaces(&list, &error)) return "";
  for (const HostInterface& h : list)
    if (h.address == address && h.up && !h.netmask.empty() && !h.broadcast.empty()) return h.name;
  return "";
}
