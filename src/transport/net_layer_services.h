// What the network layer needs from the pipeline, encoder control, the
// shell and the senders, reached through three small interfaces. The
// application installs its implementations before the first opening
// (Net_Layer_Connect); tests install fakes.
#ifndef TRANSPORT_NET_LAYER_SERVICES_H
#define TRANSPORT_NET_LAYER_SERVICES_H

#include <cstdio>

// The argument of Net_Layer_Init: the decoder addresses (host name or
// dotted address; the second empty when there is none) and the UDP port.
struct NetLayerTarget {
  char first[100];
  char second[100];
  int port;
};

// The encoder's state that the metadata packet describes and the opening
// sizes its pacing window from (pipeline, control and shell globals).
struct StreamDescription {
  float baseVideoFPS = 0;     // BaseVideoFPS
  int videoSource = 0;        // video_source
  int swapFields = 0;         // EncoderSwapFields
  int deinterlace = 0;        // codecEnableDeinterlace
  int width = 0;              // VideoResW
  int height = 0;             // VideoResH
  int isHDTV = 0;
  int downconvertActive = 0;  // downconvert_active
  int sd16x9 = 0;             // sd_16_9
  int audioOnly = 0;          // codecAudioOnly
  int lastRestartTime = 0;    // LastRestartTime (ms clock)
  int abnStatus = 0;          // ABN_STATUS: non-zero while a negotiation runs
  int abnMaxDelay = 0;        // ABN_MAX_DELAY
  int abnMinBitrate = 0;      // ABN_MIN_BITRATE
  int abnTimeLeft = 0;        // ABN_TIME_LEFT
  int transmitMetadata = 0;   // TransmitMetadata
  int transmitMetadataGPS = 0;  // TransmitMetadataGPS
  int video3D = 0;            // video_3D
  int video360 = 0;           // video_360
  int videoFisheye = 0;       // video_fisheye
  int bitrateTarget = 0;      // codecBitrate_Target, kbit/s
  int bitrateSimPercent = 100;  // BitrateSim_percent
  float bufferSeconds = 0;    // codecBufferSizeSeconds
  int ackTimeout = 0;         // ACK_TO of the multi-path engine, ms
  // The encoder's statistics the multi-path status line shows.
  int statQuality = 0;        // codecStatQuality
  int statQualityA = 0;       // codecStatQualityA
  int vbufferIndex = 0;       // VBUFFER_INDEX
  int videoSamplesHQ = 0;     // EncoderVideoSamplesHQ
  int videoSamples = 0;       // EncoderVideoSamples
  int bitrate = 0;            // codecBitrate, kbit/s currently applied
};

// Pipeline, control and shell.
class CNetLayerEncoder {
 public:
  virtual ~CNetLayerEncoder() = default;
  virtual bool NetworkSendEnabled() = 0;  // EnableNetworkSend
  virtual bool EncodingEnabled() = 0;     // EnableEncoding
  virtual FILE* RecordFile() = 0;         // fc: the open record file, or null
  // A record-file entry could not be written (error: the errno): the
  // file, cut back to its last whole entry, is the whole recording. Called
  // by the storing thread with the layer's lock held, so no other entry is
  // being written; the owner ends the recording (RecordFile() null from
  // then on) and says why.
  virtual void RecordFileFailed(FILE* file, int error) {
    (void)file;
    (void)error;
  }
  virtual float GetBufferSize() = 0;      // seconds
  virtual int GetTargetBitrate() = 0;     // kbit/s
  virtual int GetMIN_VID_READY() = 0;     // frames
  virtual void DescribeStream(StreamDescription* out) = 0;
  // The codec's payload size codecPacketSize: the path openers set it, the
  // opening reduces it for encryption, the metadata packet is bounded by it.
  virtual int PacketSize() = 0;
  virtual void SetPacketSize(int bytes) = 0;
};

// The senders: single-path (UDP, TCP, raw Ethernet) and multi-path
// openers, and the IP monitor's relay socket.
class CNetPaths {
 public:
  virtual ~CNetPaths() = default;
  // IP_E_InitSocket / IP_E_MPUDP_InitSocket: 1 on success, 0 on failure.
  // They set the packet size and create the resend queue.
  virtual int OpenSinglePath(const NetLayerTarget& target) = 0;
  virtual int OpenMultiPath(const NetLayerTarget& target) = 0;
  // Whether OpenMultiPath can open anything: without a multi-path
  // transport the opening falls back to the single path.
  virtual bool MultiPathAvailable() { return false; }
  // IP_E_MPUDP_Close and IP_E_Close.
  virtual void ClosePaths() = 0;
  // IP_E_MPUDP_WAKE_UP: wakes a send thread blocked in the multi-path engine.
  virtual void WakeMultiPath() = 0;
  // IP_E_MPUDP_Is_Buffer_Empty: true when the multi-path engine holds no
  // packet in any of its tables (or no engine is open).
  virtual bool MultiPathEmpty() { return true; }
  // GetLocalIPAddr(which): the encoder's address text.
  virtual const char* GetLocalIPAddr(int which) = 0;
  // The monitor socket: opened bound to any local address (port 0, else
  // 65535) towards the setting "MonitorIP" and the decoder port; Send
  // returns the bytes sent, or -1 once the socket is closed.
  virtual bool OpenMonitor() = 0;
  virtual int SendToMonitor(const unsigned char* data, int len) = 0;
  virtual void CloseMonitor() = 0;
};

// The packet send thread (SendPacketsThread).
class CNetSendThread {
 public:
  virtual ~CNetSendThread() = default;
  // Starts it; false when it could not be started.
  virtual bool Start() = 0;
  // Its running mark (NetSendThreadID): true until the thread has ended.
  virtual bool Running() = 0;
  // Releases the ended thread's handle.
  virtual void Close() = 0;
};

// Installs the services; the restart thread calls it while the layer is
// closed. Null pointers leave the layer unable to open.
void Net_Layer_Connect(CNetLayerEncoder* encoder, CNetPaths* paths, CNetSendThread* sendThread);

#endif  // TRANSPORT_NET_LAYER_SERVICES_H
