// A local test receiver of the encoder's stream: it takes the datagrams of
// one UDP port, checks the transport header (sequence numbers, one stream
// id, time stamps), counts video, audio, metadata and FEC packets, rebuilds
// every video frame from its packets and decodes it on the project's own
// decoder, and keeps the latest decoded picture.
//
// Packets are handled in sequence order, as a decoder does: one that comes
// after a later one fills its place, and a gap waits for its packet until
// FEC parity restores it (XOR parity or the erasure code, with the
// transport's own restore routines), it comes late, or the gap is given up
// as lost (far enough behind the newest packet, after a wait on the socket
// road, or at the end). A sequence number seen again, or one that comes
// after it was given up, counts as resent, apart from the losses.
// Encrypted packets are decrypted with the stream password or key (the
// encoder's key derivation); without one they are counted and reported.
//
// The picture size is the one given, or the stream's: the metadata
// packet's, and before one arrives the size in the frame headers.
//
// Every opening of the encoder's network layer (each encoder restart)
// starts a new stream with the other stream id; the packets the restart
// dropped from the sender's queue leave a gap in the sequence there.  A
// change of stream id is therefore counted as a restart: the sequence,
// time and metadata checks start again, the frame cut by it is counted as
// cut, and what was skipped there is counted apart from the losses.
//
// Counting and decoding run on the caller's thread (Poll and the readers).
// A reader thread of the receiver's own only drains the socket into a
// queue, so that a slow decode (a loaded machine, a sanitizer build) never
// lets the socket's buffer overflow and show up as loss.
#ifndef APP_STREAM_RECEIVER_H
#define APP_STREAM_RECEIVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class CAES128;

struct ReceiverCounts {
  int64_t packets = 0;  // datagrams, resent ones included
  int64_t bytes = 0;
  int64_t videoPackets = 0;
  int64_t framesDecoded = 0;
  int64_t framesBroken = 0;  // did not reassemble or decode
  int64_t framesCutAtEnd = 0;  // the last frame, cut off by the end of the stream
  int64_t audioPayloads = 0;
  int64_t metadataPackets = 0;
  int64_t fecPackets = 0;
  int64_t restored = 0;        // rebuilt from FEC parity
  int64_t lost = 0;            // sequence numbers neither received nor restored
  int64_t resent = 0;          // seen again, or come after they were given up
  int64_t outOfOrder = 0;      // came after a later one, in time to fill their place
  int64_t encrypted = 0;       // came encrypted
  int64_t undecryptable = 0;   // encrypted, and no key or the wrong one (or damaged)
  int64_t timeBackwards = 0;   // a media time stamp below its predecessor
  int64_t malformed = 0;       // shorter than the header
  int64_t streamChanges = 0;   // a new stream id: the encoder restarted
  int64_t skippedAtChange = 0;  // sequence numbers skipped at those changes
  int64_t framesCutAtChange = 0;  // frames cut off by a restart
};

class StreamReceiver {
 public:
  // Takes the picture size from the stream.
  StreamReceiver();
  // Decodes pictures of width x height only (4:2:0, unsliced or sliced);
  // frames of another size count as broken.
  StreamReceiver(int width, int height);
  ~StreamReceiver();
  StreamReceiver(const StreamReceiver&) = delete;
  StreamReceiver& operator=(const StreamReceiver&) = delete;

  // The key of encrypted packets: from the stream password as the encoder
  // derives it, from 32 hex digits (false, nothing changed, when the text
  // is not that), or the one the settings store holds, as the encoder's
  // network layer loads it ("EncryptionKey1", else the key of the default
  // password).
  bool SetPassword(const char* password);
  bool SetKeyHex(const char* hex);
  bool UseStoredKey();
  // How long a gap in the sequence waits in Poll for its packet before it
  // is given up as lost (milliseconds of arrival time; default 1000).
  void SetGapWaitMs(int ms) { gapWaitMs_ = ms; }

  // Binds the UDP socket (port 0: a free port) and starts draining it;
  // false when it cannot.
  bool Open(const char* address, int port);
  int Port() const { return port_; }
  // Waits up to ms for datagrams, handles every one that has arrived, and
  // gives up gaps that have waited longer than the gap wait.
  void Poll(int ms);
  // Handles one datagram (also for tests without a socket).
  void Datagram(const uint8_t* data, int size);
  // The end of the stream: every gap still open is given up and what
  // waits behind it handled; a frame still being collected is decoded.
  void Flush();

  const ReceiverCounts& counts() const { return counts_; }
  const std::set<int>& streamIds() const { return streamIds_; }
  // The picture size decoded into (0 x 0 before the stream told it).
  int width() const { return width_; }
  int height() const { return height_; }
  // The stream time (ms of the media time stamps) of the last metadata
  // packet, -1 before one, and the longest stream time between two.
  int64_t lastMetadataMs() const { return lastMetadataMs_; }
  int64_t longestMetadataGapMs() const { return longestMetadataGapMs_; }
  // What the last time stamp that went backwards was.
  const std::string& timeNote() const { return timeNote_; }
  int64_t lastPacketMs() const { return lastPacketMs_; }
  // Writes the latest decoded picture as a one-frame Y4M file; false
  // before the first picture or when the file cannot be written.
  bool WriteLatestY4M(const std::string& path) const;
  std::string lastError() const { return lastError_; }

 private:
  struct Decoders;
  struct Sequence;
  struct Arrival {
    std::vector<uint8_t> bytes;
    int64_t ms;  // when the reader took it from the socket
  };
  void ReadLoop();
  void Handle(const uint8_t* data, int size, int64_t arrivalMs);
  // The packet as sent before encryption (its true type in the header);
  // false when it cannot be read.
  bool Plain(const uint8_t* data, int size, std::vector<uint8_t>* plain);
  // One packet of the stream, in sequence order.
  void Deliver(const std::vector<uint8_t>& packet);
  void ReadMetadata(const uint8_t* payload, int length);
  void DecodeCollected();
  // Sets the decoders up for the picture size (the given one, or the
  // stream's, corrected by the frame's header); false when none can be.
  bool ReadyDecoders(int slices, int index, const uint8_t* firstPacket);
  void EndStream();
  void SyncOrderCounts();
  // The collected frame of a stream that has ended: decoded if it is
  // whole, counted as cut (not broken) if not; true when it was cut.
  bool FlushCut();

  bool fixedSize_ = false;
  int width_ = 0, height_ = 0;
  int bandHeight_ = 0;  // the coded height of a sliced picture's first slice
  int gapWaitMs_ = 1000;
  int fd_ = -1;
  int port_ = 0;
  ReceiverCounts counts_;
  std::set<int> streamIds_;
  int streamId_ = -1;
  std::unique_ptr<Sequence> sequence_;
  std::unique_ptr<CAES128> cipher_;
  bool keyed_ = false;
  bool haveVideoTime_ = false, haveAudioTime_ = false;
  uint32_t lastVideoTime_ = 0, lastAudioTime_ = 0;
  int64_t lastMetadataMs_ = -1, longestMetadataGapMs_ = 0, lastPacketMs_ = -1;
  // The frame being collected: its type, counter and packets.
  int collectType_ = -1, collectCounter_ = -1;
  std::vector<std::vector<uint8_t>> collected_;
  // The collected packets' bytes, bounded: datagrams that keep one frame's
  // type and counter (a broken or hostile sender) would otherwise grow the
  // collection without end. A frame over the bound is broken, and its
  // further packets are dropped.
  size_t collectedBytes_ = 0;
  bool collectDropped_ = false;
  std::unique_ptr<Decoders> decoders_;
  std::vector<uint8_t> picture_;  // latest decoded Y, U, V
  int pictureWidth_ = 0, pictureHeight_ = 0;
  // A frame rebuilt from its packets, as large as the codec's largest
  // frame: made once and never cleared (the rebuilt bytes are all that is
  // read of it), as clearing it for every frame cost more than decoding.
  std::unique_ptr<uint8_t[]> frame_;
  std::string lastError_;
  std::string timeNote_;

  // The reader thread and what it has taken but Poll has not handled yet.
  std::thread reader_;
  std::atomic<bool> stopReader_{false};
  std::mutex queueMutex_;
  std::condition_variable arrived_;
  std::deque<Arrival> queue_;  // guarded by queueMutex_
  size_t queuedBytes_ = 0;     // guarded by queueMutex_
};

#endif  // APP_STREAM_RECEIVER_H
