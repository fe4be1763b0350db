// Fuzz target over the sender's reading of the decoder's feedback: each
// input is one datagram as the receive thread takes it from the socket
// (4096 bytes at most; an exact-size copy, so that a read past it trips the
// address sanitizer), checked by AcceptFeedback as coming from the decoder
// and then handed to SendIPMonotor, which serves a resend request from the
// packet ring or relays anything else to the IP monitor.
//
// No socket is opened and no thread started: the network layer is opened
// over the transport tests' fakes (the path opener only creates the resend
// queue, the send thread is a mark, the monitor a list emptied after each
// datagram), and its ring holds a
// lap and a half of small packets whose numbers wrap past 65535, the older
// ones stamped beyond the stream's latency, the newest not yet taken. After
// each datagram the resends it queued are taken as the send thread takes
// them, and sent nowhere. SendIPMonotor gets every datagram AcceptFeedback
// has seen, refused or not: whether a request is over the rate depends on
// the clock, and the reader's own checks must hold without the receive
// thread's. Settings go to a property-list file in a temporary folder,
// removed at exit. Seeds: resend requests for kept, too old, overwritten,
// wrapping, not yet sent and future numbers, one whose count is cut, and
// monitor datagrams.
#include <fcntl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/little_endian.h"
#include "base/settings.h"
#include "fuzz_settings_folder.h"
#include "transport/fake_net_services.h"
#include "transport/fec/fec.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "transport/net_layer_services.h"
#include "transport/single_path_sender.h"

namespace {

FakeEncoder g_encoder;
FakePaths g_paths;
FakeSendThread g_sendThread;
NetLayerSlot* g_taken = nullptr;  // where taken packets are copied, as the send thread's buffer
sockaddr_in g_decoder{};

// Takes every waiting ring packet from slot *at on, as the send thread does
// without interleaving.
void TakeWaiting(int* at) {
  while (NetLayerTakeSlot(*at, g_taken)) {
    NetLayerPacketDone(static_cast<int>(g_taken->length));
    *at = (*at + 1) % NET_LAYER_SLOTS;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SetApplicationPList((FuzzSettingsFolder() + "/settings.plist").c_str());
  SetProfInt("Enable IP Monitor", 1);
  SetProfInt("EncryptionMode", 0);
  SetProfInt("UseMPUDP", 0);

  g_paths.encoder = &g_encoder;
  Net_Layer_Connect(&g_encoder, &g_paths, &g_sendThread);
  NetLayerTarget target{};
  strcpy(target.first, "127.0.0.1");
  target.port = 1770;
  if (Net_Layer_Init(TRANSPORT_IP, &target) != 1) std::abort();
  FEC_P_Enable = 0;
  META_DATA_WAS_SENT = 1;  // payloads only: every slot holds a numbered packet

  // 24,000 packets from number 50000 on: the ring keeps the newest 16,383,
  // numbers 57617..65535 and 0..8463, the oldest quarter of them stamped more
  // than 2 s before the newest; the last ten are not taken yet.
  g_taken = new NetLayerSlot;
  SEQ_NO = 50000;
  unsigned char payload[20];
  int at = 0;
  for (int i = 0; i < 24000; i++) {
    PutLE_INT(payload, i);
    memset(payload + 4, i & 0xFF, sizeof payload - 4);
    if (SendPacket(payload, sizeof payload, 50, i / 6) != 1) std::abort();
    if (i % 4096 == 4095 || i == 24000 - 11) TakeWaiting(&at);
  }

  // The receive socket's descriptor is only compared by the check, never
  // used: an open descriptor of /dev/null stands in for it.
  IP_Socket = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (IP_Socket.load() < 0) std::abort();
  addrDecoder.sin_family = AF_INET;
  addrDecoder.sin_addr.s_addr = htonl(0x0AD50102);  // 10.213.1.2
  g_decoder = addrDecoder;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The receive drops a datagram longer than its read, and hands on none
  // shorter than 4 bytes.
  if (size < 4 || size > static_cast<size_t>(FEEDBACK_READ_SIZE)) return 0;
  std::vector<unsigned char> datagram(data, data + size);
  const int len = static_cast<int>(size);
  const bool accepted = AcceptFeedback(datagram.data(), len, g_decoder);
  // An accepted request never asks for more than the limit.
  if (accepted && datagram[0] == PT_RESEND_REQUEST && GetLE_WORD(datagram.data() + 3) > FEEDBACK_MAX_RESEND_COUNT)
    std::abort();
  SendIPMonotor(datagram.data(), len);
  g_paths.relayed.clear();
  while (NetLayerTakeResend(g_taken)) NetLayerPacketDone(static_cast<int>(g_taken->length));
  if (NetLayerResendsWaiting() != 0) std::abort();
  return 0;
}
