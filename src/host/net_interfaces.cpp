/*
 * Answers questions about network interfaces from the system's own list and from an ioctl. The two
 * list walks each fetch a fresh list with getifaddrs, copy out what they need and free it before
 * returning. The IPv4 listing asks for the MTU of each entry it keeps, so one call opens a
 * short-lived socket per entry.
 */
#include "host/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

std::string Dotted(const sockaddr* address) {
  if (!address || address->sa_family != AF_INET) return "";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

std::string SystemError(const char* call) { return std::string(call) + ": " + strerror(errno); }

}  // namespace

int HostInterfaceMtu(const char* name, std::string* error) {
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    if (error) *error = SystemError("socket(AF_INET, SOCK_DGRAM, 0)");
    return -1;
  }
  ifreq request{};
  // The request starts zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
  // terminated; a longer one is cut.
  strncpy(request.ifr_name, name, IFNAMSIZ - 1);
  int mtu = -1;
  if (ioctl(probe, SIOCGIFMTU, &request) == 0) {
    mtu = request.ifr_mtu;
  } else if (error) {
    *error = SystemError("ioctl");
  }
  // Closed only after the error text is built, since close may change errno.
  close(probe);
  return mtu;
}

bool HostListIPv4Interfaces(std::vector<HostInterface>* out, std::string* error) {
  out->clear();
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    if (error) *error = SystemError("getifaddrs");
    return false;
  }
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // An entry may have no address at all, so the null test comes first. An interface with two
    // IPv4 addresses gives two items.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    HostInterface item;
    item.name = entry->ifa_name ? entry->ifa_name : "";
    item.address = Dotted(entry->ifa_addr);
    item.netmask = Dotted(entry->ifa_netmask);
    // ifa_broadaddr and ifa_dstaddr share one field: the flags say which.
    item.broadcast = Dotted(entry->ifa_ifu.ifu_broadaddr);
    item.up = (entry->ifa_flags & IFF_UP) != 0;
    item.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    item.promiscuous = (entry->ifa_flags & IFF_PROMISC) != 0;
    // A failed query leaves -1 in this item and does not fail the listing.
    item.mtu = HostInterfaceMtu(item.name.c_str(), nullptr);
    out->push_back(item);
  }
  freeifaddrs(list);
  return true;
}

bool HostHardwareAddress(int n, unsigned char out[6]) {
  ifaddrs* list = nullptr;
  // A negative n is refused before the list is fetched, so there is nothing to free on this
  // return.
  if (n < 0 || getifaddrs(&list) != 0) return false;
  bool found = false;
  int seen = 0;
  for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
    if (link->sll_halen != 6) continue;
    static const unsigned char kZero[6] = {};
    if (memcmp(link->sll_addr, kZero, 6) == 0) continue;
    // Only entries that passed the tests above are counted: with n = 1 the first raises seen to 1
    // and the second matches.
    if (seen++ == n) {
      memcpy(out, link->sll_addr, 6);
      found = true;
    }
  }
  freeifaddrs(list);
  return found;
}
