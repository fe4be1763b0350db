// Fakes of what the network layer reaches outside the transport: the
// encoder's flags and queries, the path openers (which set the packet size
// as the real ones do) and the send thread (a mark only: tests drain the
// ring themselves).
#ifndef TESTS_TRANSPORT_FAKE_NET_SERVICES_H
#define TESTS_TRANSPORT_FAKE_NET_SERVICES_H

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "transport/net_layer.h"
#include "transport/net_layer_services.h"

class FakeEncoder : public CNetLayerEncoder {
 public:
  bool NetworkSendEnabled() override { return networkSend; }
  bool EncodingEnabled() override { return encoding; }
  FILE* RecordFile() override { return record; }
  float GetBufferSize() override { return bufferSeconds; }
  int GetTargetBitrate() override { return targetBitrate; }
  int GetMIN_VID_READY() override { return minVidReady; }
  void DescribeStream(StreamDescription* out) override {
    std::lock_guard<std::mutex> hold(descriptionLock);
    *out = description;
  }
  // Changes the paced share of the bitrate while the send thread reads the
  // description.
  void SetBitrateSimPercent(int percent) {
    std::lock_guard<std::mutex> hold(descriptionLock);
    description.bitrateSimPercent = percent;
  }
  int PacketSize() override { return packetSize; }
  void SetPacketSize(int bytes) override { packetSize = bytes; }

  std::atomic<bool> networkSend{true};
  std::atomic<bool> encoding{true};
  FILE* record = nullptr;
  float bufferSeconds = 2.0f;
  int targetBitrate = 5000;
  int minVidReady = 15;
  StreamDescription description;
  std::mutex descriptionLock;
  int packetSize = 0;
};

class FakePaths : public CNetPaths {
 public:
  // What the single-path opener gives the default 1392-byte IP packet:
  // 1356 bytes of payload, 1342 with FEC.
  int OpenSinglePath(const NetLayerTarget& target) override {
    singleOpens++;
    return Open(target);
  }
  // Like the single-path services, a fake without the multi-path
  // transport refuses to open it.
  int OpenMultiPath(const NetLayerTarget& target) override {
    multiOpens++;
    return multiPath ? Open(target) : 0;
  }
  bool MultiPathAvailable() override { return multiPath; }
  void ClosePaths() override { closes++; }
  void WakeMultiPath() override {}
  const char* GetLocalIPAddr(int) override { return localAddress.c_str(); }
  bool OpenMonitor() override { return monitorOpens; }
  int SendToMonitor(const unsigned char* data, int len) override {
    relayed.emplace_back(data, data + len);
    return len;
  }
  void CloseMonitor() override {}

  int Open(const NetLayerTarget& target) {
    opens++;
    lastPort = target.port;
    if (!openSucceeds) return 0;
    if (encoder) encoder->SetPacketSize(packetSize);
    NetSend_queue_init();
    return 1;
  }

  CNetLayerEncoder* encoder = nullptr;  // takes the packet size on opening
  int packetSize = 1356;
  bool openSucceeds = true;
  bool monitorOpens = true;
  bool multiPath = true;
  int opens = 0;
  int singleOpens = 0;
  int multiOpens = 0;
  int closes = 0;
  int lastPort = 0;
  std::string localAddress = "127.0.0.1";
  std::vector<std::vector<unsigned char>> relayed;
};

class FakeSendThread : public CNetSendThread {
 public:
  bool Start() override {
    starts++;
    running = true;
    return true;
  }
  // The thread ends as soon as it is asked to stop.
  bool Running() override {
    if (TerminateSendThread.load()) running = false;
    return running;
  }
  void Close() override { running = false; }
  int starts = 0;
  std::atomic<bool> running{false};
};

#endif  // TESTS_TRANSPORT_FAKE_NET_SERVICES_H
