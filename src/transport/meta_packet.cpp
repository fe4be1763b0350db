// The stream metadata packet (type 253) and the buffer queries.
#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/little_endian.h"
#include "base/log.h"
#include "base/number_text.h"
#include "base/settings.h"
#include "base/system_layer.h"
#include "base/text_utilities.h"
#include "base/version.h"
#include "transport/crypto/crypt.h"
#include "transport/fec/fec.h"
#include "transport/net_layer.h"
#include "transport/transport_settings.h"

// Guarded by cs (see net_layer.h).
unsigned char buffer_packet[META_BUFFER_SIZE];
int buffer_packet_size = 0;
int decoder_MIN_JITTER1 = 0;
int decoder_MIN_JITTER2 = 0;

namespace {

constexpr int kFixedSize = 13;
constexpr int kTag360Size = 3;

// Where the build stands, guarded by cs: the size limit of the packet and
// the bytes kept free behind the fields for what must close it (the end
// mark, and tag 176 when the picture is 360, 3D or fisheye).
int g_metaLimit = 0;
int g_metaReserve = 1 + kTag360Size;

bool Fits(int fieldBytes) { return buffer_packet_size + fieldBytes + g_metaReserve <= g_metaLimit; }

// The fields left out of the build, guarded by cs. The packet is built
// again every few seconds, so a field left out is logged once, and again
// only after it has fitted in between.
bool g_leftOut[256] = {};

bool PutField(int tag, const unsigned char* value, int n) {
  bool& reported = g_leftOut[tag & 0xFF];
  if (!Fits(2 + n)) {
    if (!reported) PrintLogEcho("Metadata packet: field %d left out (packet size %d)\n", tag, g_metaLimit);
    reported = true;
    return false;
  }
  reported = false;
  buffer_packet[buffer_packet_size++] = static_cast<unsigned char>(tag);
  buffer_packet[buffer_packet_size++] = static_cast<unsigned char>(n);
  if (n) memcpy(buffer_packet + buffer_packet_size, value, static_cast<size_t>(n));
  buffer_packet_size += n;
  return true;
}

// A value for a field of one or two bytes: one out of range goes as the
// nearest the field holds, not cut to its low bits, so the decoder never
// reads a far smaller figure (a buffer of 89600 KB as 24064).
int Saturated(int value, int bytes) { return std::clamp(value, 0, bytes == 1 ? 0xFF : 0xFFFF); }

void PutNumber(int tag, int value, int bytes) {
  unsigned char v[4];
  if (bytes == 1) v[0] = static_cast<unsigned char>(Saturated(value, 1));
  if (bytes == 2) PutLE_WORD(v, Saturated(value, 2));
  if (bytes == 4) PutLE_INT(v, value);
  PutField(tag, v, bytes);
}

// A text's length on the wire: one byte, so texts are cut to 255 bytes,
// at the start of a UTF-8 character so no character is split.
int TextLength(const char* text) {
  return static_cast<int>(Utf8CutLength(text, strlen(text), META_TEXT_MAX));
}

int PutText(int tag, const char* text, bool skipEmpty) {
  const int n = TextLength(text);
  if (n == 0 && skipEmpty) return 0;
  return PutField(tag, reinterpret_cast<const unsigned char*>(text), n) ? 1 : 0;
}

int MinimumBufferKB(const StreamDescription& d, int T, float B, int minVidReady, int packetSize) {
  int M;
  if (d.abnStatus) {
    M = 5120;
  } else {
    M = static_cast<int>(static_cast<float>(T) * std::max(B, 0.13333334f) * 0.125f);
  }
  M = std::max({M, static_cast<int>(T * (minVidReady / 30.0) * 0.125),
                static_cast<int>(T * 0.13333333333333333 * 0.125)});
  if (FEC_P_Enable && FEC_Distance) {
    const int g = ShuffleMaxIndex ? ShuffleMaxIndex * (FEC_Distance + FEC_Packets) : FEC_Distance;
    M = std::max(M, (g * packetSize) / 1024);
  }
  return M;
}

// The two jitter reserves of the multi-path block; they only grow until
// the next opening. They are worked out in double and saturate: a high
// stored bitrate with a long acknowledgement time-out goes beyond an int.
void UpdateJitterReserves(const StreamDescription& d, float B, int packetSize) {
  const int D = SaturatedInt(static_cast<double>(static_cast<float>(d.bitrateTarget) *
                                                 static_cast<float>(d.ackTimeout) * 1024.0f * 0.125f / 1000.0f));
  const int first = SaturatedInt(static_cast<double>(TransportSettings.GetInt("MPUDP_CWND")) +
                                 static_cast<double>(D / packetSize) * JITTER_RTT_X);
  if (first > decoder_MIN_JITTER1) {
    decoder_MIN_JITTER1 = first;
    StdOutPrint("------------------------------------\n");
    StdOutPrint("New decoder_MIN_JITTER1=%d ACK_TO ms=%d bitrate=%d delay_bytes=%d packet_for_rtt=%d "
                "JITTER_RTT_X=%d\n",
                first, d.ackTimeout, d.bitrateTarget, D, D / packetSize, JITTER_RTT_X);
  }
  const float varBytes = static_cast<float>(d.bitrateTarget) * d.bufferSeconds * 1024.0f * 0.125f;
  const int second = SaturatedInt(static_cast<double>(static_cast<float>(JITTER2_PERCENT) * varBytes / 100.0f)) /
                     packetSize;
  if (second > decoder_MIN_JITTER2) {
    decoder_MIN_JITTER2 = second;
    StdOutPrint("------------------------------------\n");
    StdOutPrint("New decoder_MIN_JITTER2=%d delay_ms=%d bitrate=%d var_bytes=%d JITTER2_PERCENT=%d\n", second,
                static_cast<int>(B * 1000.0f), d.bitrateTarget, SaturatedInt(varBytes), JITTER2_PERCENT);
  }
}

void PutMultiPathBlock(const StreamDescription& d, float B, int packetSize) {
  UpdateJitterReserves(d, B, packetSize);
  if (decoder_MIN_JITTER1 > 0) PutNumber(164, decoder_MIN_JITTER1, 2);
  if (decoder_MIN_JITTER2 > 0) PutNumber(165, decoder_MIN_JITTER2, 2);
  if (d.abnStatus) {
    PutNumber(160, 1, 1);
    // Not chosen yet (-1) has always gone out as 0xFFFF.
    PutNumber(161, d.abnMaxDelay < 0 ? 0xFFFF : d.abnMaxDelay, 2);
    PutNumber(162, d.abnMinBitrate < 0 ? 0xFFFF : d.abnMinBitrate, 2);
    PutNumber(163, d.abnTimeLeft, 2);
  }
  char gateway[512];
  TransportSettings.GetStr("Meta_DecViaGateway", gateway);
  if (gateway[0] == '\0') return;
  in_addr address{};
  if (inet_pton(AF_INET, gateway, &address) != 1) {
    PrintLogEcho("Metadata packet: Meta_DecViaGateway is not a dotted IPv4 address, gateway fields left out\n");
    return;
  }
  // Network byte order: the address's bytes as they stand.
  PutField(49, reinterpret_cast<const unsigned char*>(&address.s_addr), 4);
  PutNumber(52, 1770, 2);
  PutNumber(58, 1392, 2);
  PutNumber(53, TransportSettings.GetInt("MPUDP_CWND"), 2);
  PutNumber(54, TransportSettings.GetInt("MPUDP_CWND_MIN"), 2);
  PutNumber(55, TransportSettings.GetInt("MPUDP_CWND_MAX"), 2);
  PutNumber(56, TransportSettings.GetInt("MPUDP_ACK_TO"), 2);
  PutNumber(57, TransportSettings.GetInt("MPUDP_SND_TO"), 2);
}

struct TextField {
  const char* key;
  int tag;
};
constexpr TextField kTextFields[] = {
    {"Meta_Slug", 145},        {"Meta_Location", 146},     {"Meta_Connectivity", 147}, {"Meta_Reporter", 148},
    {"Meta_Producer", 149},    {"Meta_DRM", 155},          {"Meta_Network1", 150},     {"Meta_Network2", 151},
    {"Meta_Network3", 152},    {"Meta_LiveVersion", 115},  {"Meta_KitName", 156},      {"Meta_SerialNumber", 157},
    {"PresetCurrentName", 158},
};

int Flags360(const StreamDescription& d) {
  if (!d.video3D && !d.video360 && !d.videoFisheye) return -1;
  int flags = (d.video360 ? 1 : 0) | (d.video3D ? 2 : 0) | (d.videoFisheye ? 0 : 4);
  return flags ? flags : 16;
}

}  // namespace

int AddMeta2Buffer(const char* key, int tag) {
  char text[512];
  GetProfStr(key, text, "");
  return PutText(tag, text, true);
}

int AddIPAddr2Buffer() {
  CNetPaths* paths = NetLayerPaths();
  const char* address = paths ? paths->GetLocalIPAddr(0) : nullptr;
  return PutText(159, address ? address : "", false);
}

void SendBufferSize() {
  CNetLayerEncoder* encoder = NetLayerEncoder();
  if (TransportType.load() == TRANSPORT_NONE || !encoder) return;
  if (!encoder->NetworkSendEnabled() && !encoder->RecordFile() && !encoder->EncodingEnabled()) return;
  META_DATA_WAS_SENT = std::max(1u, static_cast<uint32_t>(timeGetTime()));

  // Gathered before taking the lock: these calls reach other subsystems.
  StreamDescription d;
  encoder->DescribeStream(&d);
  const int T = encoder->GetTargetBitrate();
  const float B = encoder->GetBufferSize();
  const int minVidReady = encoder->GetMIN_VID_READY();
  const int packetSize = encoder->PacketSize();
  const int flags360 = Flags360(d);

  int size = 0;
  uint32_t stamp = 0;
  unsigned char copy[META_BUFFER_SIZE];
  {
    CriticalSectionLock hold(&cs);
    g_metaLimit = std::min(packetSize, META_BUFFER_SIZE);
    g_metaReserve = 1 + (flags360 >= 0 ? kTag360Size : 0);
    buffer_packet_size = 0;
    if (kFixedSize + g_metaReserve > g_metaLimit) {
      PrintLogEcho("Metadata packet: packet size %d is too small, no metadata sent\n", packetSize);
      return;
    }
    unsigned char* p = buffer_packet;
    PutLE_WORD(p, Saturated(MinimumBufferKB(d, T, B, minVidReady, packetSize), 2));
    PutLE_WORD(p + 2, Saturated(static_cast<int>(std::floor(B * 100.0 + 0.5)), 2));
    PutLE_WORD(p + 4, Saturated(T, 2));
    p[6] = static_cast<unsigned char>(FEC_P_Enable);
    p[7] = static_cast<unsigned char>(FEC_Distance);
    p[8] = static_cast<unsigned char>(FEC_Packets);
    p[9] = static_cast<unsigned char>(ShuffleMaxIndex);
    p[10] = 0x12;
    p[11] = 0x34;
    p[12] = 0x20;
    buffer_packet_size = kFixedSize;

    PutNumber(112, static_cast<int>(std::floor(d.baseVideoFPS * 100.0 + 0.5)), 2);
    PutNumber(113, 3, 1);
    PutNumber(114, static_cast<int>(std::floor(sw_version * 1000.0 + 0.5)), 2);
    PutNumber(33, d.videoSource, 1);
    PutNumber(34, d.swapFields, 1);
    PutNumber(35, d.deinterlace, 1);
    PutNumber(37, d.height, 2);
    PutNumber(38, d.width, 2);
    PutNumber(39, (d.isHDTV || d.downconvertActive) ? 1 : d.sd16x9, 1);
    if (d.audioOnly) PutNumber(166, 1, 1);
    PutNumber(48, d.lastRestartTime, 4);
    PutNumber(168, static_cast<int>(B * 1000.0f), 2);
    if (CRYPT_IsEnabled() && CRYPT_GetMode() != 1) PutNumber(177, CRYPT_GetMode(), 1);
    if (UseMPUDP && encoder->NetworkSendEnabled()) PutMultiPathBlock(d, B, packetSize);
    if (d.transmitMetadata) {
      for (const TextField& field : kTextFields) AddMeta2Buffer(field.key, field.tag);
      AddIPAddr2Buffer();
      if (d.transmitMetadataGPS) {
        AddMeta2Buffer("Meta_GPS_X", 153);
        AddMeta2Buffer("Meta_GPS_Y", 154);
      }
    }
    // The reserve kept room for these two.
    if (flags360 >= 0) {
      buffer_packet[buffer_packet_size++] = 176;
      buffer_packet[buffer_packet_size++] = 1;
      buffer_packet[buffer_packet_size++] = static_cast<unsigned char>(flags360);
    }
    buffer_packet[buffer_packet_size++] = 0;
    size = buffer_packet_size;
    stamp = TIME_STAMP;
    // Queued from a copy taken under the lock: the queuing takes the lock
    // again, and a concurrent rebuild must not change the bytes meanwhile.
    memcpy(copy, buffer_packet, static_cast<size_t>(size));
  }
  SendPacket(copy, size, PT_METADATA, static_cast<int>(stamp));
}

int GetBufferDelay() {
  CNetLayerEncoder* encoder = NetLayerEncoder();
  if (TransportType.load() == TRANSPORT_NONE || !encoder || !encoder->NetworkSendEnabled()) return 0;
  CriticalSectionLock hold(&cs);
  return NetBufferDelay;
}

int GetResendQueueSize() {
  CNetLayerEncoder* encoder = NetLayerEncoder();
  if (TransportType.load() == TRANSPORT_NONE || !encoder || !encoder->NetworkSendEnabled()) return 0;
  CriticalSectionLock hold(&cs);
  return NetSend_queue ? NetSend_queue->count : 0;
}

int GetTransportType() { return TransportType.load(); }

int IsASIAvailable() { return 0; }
