// The Network menu (root menu 133), rebuilt whole from the settings: the
// line type and its options, decoder addresses, port, TTL, packet size,
// bitrate and buffer, stuffing, encryption, bitrate negotiation, the
// multi-path transport and the FEC and shuffle submenus.  The rebuild
// refreshes the network globals on the way so a restart that follows finds
// them current.  Item ids are menu command ids.
//
// Runs on its caller's thread (main, restart, negotiation or network
// test) without a lock, like every menu rebuild.
#ifndef APP_NETWORK_MENU_H
#define APP_NETWORK_MENU_H

#include <cstdint>

constexpr int16_t kNetworkMenuId = 133;

// Submenu ids kept between rebuilds (0 before the first).
extern int16_t hFEC_Pid;
extern int16_t hFEC_Xid;
extern int16_t hFEC_Sid;

// Where the local interfaces come from; tests put fixed ones in.
struct NetworkInterfaces {
  int (*count)();
  const char* (*address)(int which);
};
void SetNetworkInterfaces(const NetworkInterfaces* interfaces);  // null: the machine's

// The percentage of parity in a group of distance data and packets parity
// packets; 0 when the group is empty.
int FecPercent(int packets, int distance);

void SetUpNetworkMenu_Internal();

#endif  // APP_NETWORK_MENU_H
