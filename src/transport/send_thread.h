// The packet send thread: moves every packet from the network layer to the
// open path. It serves the resend queue before the ring, within a fixed
// share of the pacing window and bitrate (a twentieth) so that resend
// requests never starve the live stream, takes ring packets
// in interleaved order when interleaving is on, paces the output with a
// byte bucket, queues stuffing when the ring runs dry, refreshes the
// metadata packet, encrypts, hands the packets that fit the pacing window
// to E_Send_Packets in one call (or each to E_Send_Packet) and measures the
// bitrate actually sent.
#ifndef TRANSPORT_SEND_THREAD_H
#define TRANSPORT_SEND_THREAD_H

#include <atomic>

#include "base/system_layer.h"
#include "transport/net_layer_services.h"

// The open path's send routine: returns len when the packet left
// completely. Installed by the path opener while the send thread is
// stopped; only read by the send thread afterwards.
typedef int (*SendPacketRoutine)(void* packet, int len);
extern SendPacketRoutine E_Send_Packet;

// The open path's batch routine: sends count packets, in order, with as
// few system calls as the path allows, and answers how many leading
// packets left completely (0 when the first one failed; the thread then
// waits a tick and offers the same bytes again, as with one packet). It
// goes with one single-packet routine (E_Send_Packets_Pair): the thread
// batches only while E_Send_Packet is that routine, so whoever installs
// another single routine alone is never bypassed. Installed like
// E_Send_Packet, while the send thread is stopped.
typedef int (*SendPacketsRoutine)(void* const* packets, const int* lens, int count);
extern SendPacketsRoutine E_Send_Packets;
extern SendPacketRoutine E_Send_Packets_Pair;
void InstallSendRoutines(SendPacketRoutine one, SendPacketsRoutine batch);

// The most packets the thread hands to one batch call: those of one
// pacing window, at most this many.
constexpr int SEND_BATCH_MAX = 64;

// Flags of encoder control and the menus, read by the send thread.
extern std::atomic<int> EnableStuffing;
extern std::atomic<int> EnablePacketShaping;

// Statistics written by the send thread and read by the pipeline's rate
// control and the user interface.
extern std::atomic<double> codecStatBytes;      // bytes sent, network overhead included
extern std::atomic<int> codecStatStartTime;     // GetTime32() of the first send; 0 before it
extern std::atomic<float> codecStatBitrate;     // kbit/s, smoothed (3 x new + old) / 4

DWORD SendPacketsThread(void* parameter);

// The ring slot the thread sends next, moving the read index and the
// interleave position on; -1 when none waits. The interleaved search looks
// at most one interleave block for a waiting packet before it searches the
// slots in order, and never chooses a slot already sent. Caller holds cs.
int SendThreadNextSlot();

// The send thread as the network layer starts and stops it.
class PacketSendThread : public CNetSendThread {
 public:
  bool Start() override;
  bool Running() override { return running_.load(); }
  void Close() override;
  // Cleared by the thread as it ends (NetSendThreadID).
  std::atomic<bool> running_{false};

 private:
  // Taken by exchange: only the one closer that takes it closes it.
  std::atomic<HANDLE> handle_{nullptr};
};

#endif  // TRANSPORT_SEND_THREAD_H
