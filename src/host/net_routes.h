// Routes and neighbours of the IPv4 stack as the raw Ethernet sender needs
// them: the next hop towards an address over one interface (from the
// routing table in /proc/net/route), the neighbour's hardware address
// (from the neighbour table in /proc/net/arp) and an interface's own
// hardware address and index.
#ifndef HOST_NET_ROUTES_H
#define HOST_NET_ROUTES_H

#include <cstdint>
#include <string>

// The next hop for destination (network order) through the named
// interface: the gateway of the most specific route of that interface that
// holds destination, or destination itself when that route has no gateway.
// False when no route of that interface holds it. The tables are read from
// the given files (the system's by default; tests pass their own).
bool HostNextHop(const char* interfaceName, uint32_t destination, uint32_t* nextHop,
                 const char* routeFile = "/proc/net/route");

// The hardware address of a neighbour (network-order IPv4 address) when
// the neighbour table holds a complete, non-zero entry for it.
bool HostNeighbourHardware(uint32_t address, unsigned char out[6], const char* arpFile = "/proc/net/arp");

// The interface's own hardware address and its index; false when unknown.
bool HostInterfaceHardware(const char* interfaceName, unsigned char out[6]);
int HostInterfaceIndex(const char* interfaceName);

// The name of the interface that is up and carries the dotted address
// (not 127.0.0.1 or 0.0.0.0), or an empty text.
std::string HostInterfaceNameByAddress(const char* address);

#endif  // HOST_NET_ROUTES_H
