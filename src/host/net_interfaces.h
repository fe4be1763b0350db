// The machine's network interfaces as the transport needs them: the IPv4
// interfaces (address, netmask, broadcast or peer address, flags, MTU) and
// the link-layer (hardware) addresses. Read through getifaddrs; the MTU
// through the SIOCGIFMTU query on a datagram socket.
#ifndef HOST_NET_INTERFACES_H
#define HOST_NET_INTERFACES_H

#include <string>
#include <vector>

struct HostInterface {
  std::string name;
  std::string address;    // dotted IPv4
  std::string netmask;    // dotted, empty when the entry has none
  std::string broadcast;  // broadcast or point-to-point peer, empty when none
  bool up = false;
  bool loopback = false;
  bool promiscuous = false;
  int mtu = -1;  // -1 when the query failed
};

// The IPv4 entries of the interface list, in the list's order. False when
// the list cannot be read; error then names the failing call and the
// system's error text.
bool HostListIPv4Interfaces(std::vector<HostInterface>* out, std::string* error);

// The MTU of the named interface; -1 on failure (error as above).
int HostInterfaceMtu(const char* name, std::string* error);

// The n-th (from 0) 6-byte hardware address of the interface list, taken
// from the link-layer entries that are not loopback and not all zero (a
// zero address would give every machine the same identity). False when
// there is no such entry.
bool HostHardwareAddress(int n, unsigned char out[6]);

#endif  // HOST_NET_INTERFACES_H
