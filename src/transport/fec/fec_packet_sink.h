// The one service the FEC front end needs from the packet ring: storing a
// parity payload as a packet of its own. The ring implements it with its
// store routine (header, sequence number, time stamp); tests use a double.
#ifndef TRANSPORT_FEC_FEC_PACKET_SINK_H
#define TRANSPORT_FEC_FEC_PACKET_SINK_H

class CFecPacketSink {
 public:
  virtual ~CFecPacketSink() = default;
  // Stores one payload of the given payload type; returns what the ring's
  // store returns (non-zero when a data packet closed an FEC group; parity
  // packets never do).
  virtual int StorePacket(void* payload, int len, int type, int timeStamp) = 0;
};

#endif  // TRANSPORT_FEC_FEC_PACKET_SINK_H
