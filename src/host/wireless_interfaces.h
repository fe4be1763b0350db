// The machine's Wi-Fi interfaces: the names under /sys/class/net whose
// device has a "wireless" or "phy80211" entry.
#ifndef HOST_WIRELESS_INTERFACES_H
#define HOST_WIRELESS_INTERFACES_H

#include <string>
#include <vector>

// The Wi-Fi interface names in name order; returns their count, or -1
// when the interface folder cannot be read.
int HostWifiInterfaces(std::vector<std::string>* names, const char* folder = "/sys/class/net");

#endif  // HOST_WIRELESS_INTERFACES_H
