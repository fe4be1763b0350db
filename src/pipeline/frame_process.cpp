#include "pipeline/frame_process.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "base/log.h"
#include "codec/compress_loop.h"
#include "codec/packetizer.h"
#include "codec/stream_format.h"
#include "pipeline/audio_encoders.h"
#include "pipeline/capture_ring.h"
#include "pipeline/codec_setup.h"
#include "pipeline/payload_hook.h"
#include "pipeline/rate_adaptation.h"
#include "pipeline/slice_encoding.h"
#include "pipeline/video_encode_thread.h"
#include "transport/kl_rtp.h"
#include "transport/net_layer.h"
#include "transport/send_thread.h"
#include "transport/single_path_sender.h"

CRITICAL_SECTION ecs = nullptr;
std::atomic<int> BitrateSim_percent{100};
std::atomic<int> CodecInsertKeyFrame{0};
int InterfacesAvalable = 3;
std::atomic<int> last_dropped{0};
std::atomic<int> ProcessRefusedPayloads{0};
std::atomic<int> ProcessSkippedFrames{0};

int (*ProcessSendPacketHook)(void* data, int bytes, int payloadType, int time) = SendPacket;
int (*ProcessTransportTakesHook)() = NetLayerTakesPackets;
void (*ProcessSendMetadataHook)() = SendBufferSize;

namespace {

// State kept between calls; the audio thread's calls read and write the
// estimate's words too, so they are atomics.
constexpr int kOldUnset = INT_MIN;
std::atomic<int> g_old{kOldUnset};
std::atomic<int> g_wasDropFrame{0};
// Video thread only, but kept beside the others.
std::atomic<int> g_netOverflow{0};
std::atomic<int> g_wouldBeDetectedDelay{0};
std::atomic<int32_t> g_lastSync{0};
// 1 once a cut frame is logged, until a frame reaches the transport whole.
std::atomic<int> g_cutFrameLogged{0};

bool IsVideoPayload(int type) { return IsPayloadVideo(type, nullptr, nullptr, nullptr) != 0; }

int PercentOfLatency(int netDelay, int L) { return L > 0 ? static_cast<int>(static_cast<int64_t>(netDelay) * 100 / L) : 0; }

_CodecInstanceStruct* CurrentInstance(bool* sliced, int* slices) {
  *sliced = CodecWasInited > 1;
  *slices = *sliced ? CodecWasInited - 1 : 0;
  return *sliced ? pSliceCI[0].load() : pCI;
}

void LogRefusedPayload(int bytes, int type) {
  static std::atomic<uint32_t> lastLog{0};
  const uint32_t now = timeGetTime();
  const uint32_t before = lastLog.load();
  if (before == 0 || now - before >= 10000) {
    lastLog.store(now == 0 ? 1 : now);
    PrintLogEcho("Process: payload of %d bytes (type %d) refused, at most %d bytes go to the transport\n", bytes, type,
                 kMaxNonVideoPayload);
  }
}

// Cuts the compressed frame of one instance into the store from `first`;
// returns the packet count (0: the frame needs more packets than one call
// makes, or is not a frame).
int PacketiseInstance(_CodecInstanceStruct* instance, int packetSize, int first) {
  return Codec_PacketizeFrame(packetSize, instance->outBuffer, packets + first, packets_size + first,
                              instance->acState);
}

// A frame whose packets do not fit: it goes out as a skipped frame on
// every instance, and the next coded frame is a key frame so the decoder
// meets the encoder's references again.
void ReplaceBySkippedFrame(_CodecInstanceStruct** instances, int n, int bytes) {
  PrintLogEcho("Process: a frame of %d bytes does not fit the packet store, sent as a skipped frame\n", bytes);
  for (int i = 0; i < n; ++i) {
    SetParamesCodec(instances[i]);
    CodecCompressDropFrame(instances[i]);
  }
  CodecInsertKeyFrame.store(1);
}

// A frame whose packets did not all reach the transport: the codec has
// already made it its reference, which the decoder never gets whole, so
// every later predicted frame would build on a picture the decoder lacks.
// The next coded frame is a key frame. In refresh mode the codec codes no
// key frames; there the refresh sweep, whose position every frame carries,
// rebuilds the decoder's picture as it passes over it again.
void RequestKeyFrameAfterCutFrame(int stored, int n) {
  CodecInsertKeyFrame.store(1);
  if (g_cutFrameLogged.exchange(1) == 0) {
    PrintLogEcho("Process: %d of %d packets of a frame reached the transport, a key frame is requested\n", stored, n);
  }
}

// Packetises the coded or skipped frame into the store; returns the packet
// count. With FEC on, an unsliced frame's packet size is searched for the
// fewest packets.
int PacketiseFrame(bool sliced, int slices, int payloadType, int packetSize, bool fec) {
  if (!sliced) {
    const int saved = packetizer_seed;
    int n = PacketiseInstance(pCI, packetSize, 0);
    if (n == 0 && pCI->lastFrameBytes > kFrameChunksOffset) {
      _CodecInstanceStruct* one[1] = {pCI};
      ReplaceBySkippedFrame(one, 1, pCI->lastFrameBytes);
      packetizer_seed = saved;
      n = PacketiseInstance(pCI, packetSize, 0);
    }
    if (fec && n >= 2) {
      int chosen = packetSize;
      n = PacketiseWithFecSearch(
          packetSize, n, pCI->lastFrameBytes,
          [saved](int size) {
            packetizer_seed = saved;
            return PacketiseInstance(pCI, size, 0);
          },
          &chosen);
    }
    for (int k = 0; k < n; ++k) packets_type[k] = payloadType;
    pCI->budget += pCI->lastFrameBytes;
    return n;
  }
  _CodecInstanceStruct* s[kMaxSliceEncoders] = {};
  for (int i = 0; i < slices; ++i) s[i] = pSliceCI[i].load();
  const int base = SlicePayloadBase(slices, payloadType == 51 ? 1 : 0);
  const int saved = packetizer_seed;
  for (int attempt = 0; attempt < 2; ++attempt) {
    int used = 0;
    bool fits = true;
    for (int i = 0; i < slices && fits; ++i) {
      // Every call may fill up to 256 entries.
      if (used + kMaxPacketsPerFrame > kPacketStoreSlots) {
        fits = false;
        break;
      }
      const int n = PacketiseInstance(s[i], packetSize, used);
      if (n == 0) {
        fits = false;
        break;
      }
      for (int k = used; k < used + n; ++k) packets_type[k] = base + i;
      used += n;
    }
    if (fits) {
      for (int i = 0; i < slices; ++i) s[i]->budget += s[i]->lastFrameBytes;
      return used;
    }
    if (attempt == 1) return 0;
    int bytes = 0;
    for (int i = 0; i < slices; ++i) bytes += s[i]->lastFrameBytes;
    ReplaceBySkippedFrame(s, slices, bytes);
    packetizer_seed = saved;
  }
  return 0;
}

}  // namespace

void ResetFrameProcessState() {
  g_old.store(kOldUnset);
  g_wasDropFrame.store(0);
  g_netOverflow.store(0);
  g_wouldBeDetectedDelay.store(0);
  g_lastSync.store(0);
  g_cutFrameLogged.store(0);
  last_dropped.store(0);
}

int Process(void* data, int bytes, int payloadType, unsigned int time) {
  InitPipelineLocks();
  const bool video = IsVideoPayload(payloadType);
  const int S = static_cast<int>(static_cast<int64_t>(BitrateSim_percent.load()) * codecBitrate_Target.load() / 100);
  int expected = kOldUnset;
  g_old.compare_exchange_strong(expected, codecBitrate_Target.load());

  CNetLayerEncoder* encoder = NetLayerEncoder();
  const bool onlyRecording = encoder != nullptr && encoder->RecordFile() != nullptr && !encoder->NetworkSendEnabled();
  RateInputs in;
  in.simTarget = S;
  in.statBitrate = codecStatBitrate.load();
  in.networkBytes = NetworkBytesInBuffer.load();
  in.bytesOfDelay = Bytes_of_Delay.load();
  in.bufferDelayMs = GetBufferDelay();
  in.resendQueue = GetResendQueueSize();
  in.nowMs = timeGetTime();
  in.lastSendMs = was_sent_time_out.load();
  in.bufferSeconds = codecBufferSizeSeconds;
  in.statFrames = codecStatFrames.load();
  in.fps = VideoFPS;
  in.packetSize = codecPacketSize;
  in.autoBitrate = video && UseMPUDP == 1 && ABN_STATUS.load() == 0 && !onlyRecording;
  if (in.autoBitrate && EnableStuffing.load() == 0) {
    EnableStuffing.store(1);
    PrintLogEcho("Stuffing ENABLED. required for automatic bitarte control\n!");
  }
  RateState state{g_old.load(), g_wasDropFrame.load()};
  const RateEstimate e = EstimateRate(in, &state);
  g_old.store(state.old);
  g_wasDropFrame.store(state.wasDropFrame);
  const float latency = codecBufferSizeSeconds;
  const int T = e.T;

  // The instances belong to the video thread: an audio call never reads
  // them.
  bool sliced = false;
  int slices = 0;
  _CodecInstanceStruct* CI = video ? CurrentInstance(&sliced, &slices) : nullptr;
  const float ciFps = CI != nullptr && CI->fps > 0 ? CI->fps : (VideoFPS > 0 ? VideoFPS.load() : 25.0f);
  int full, frame;
  double fecRatio = 1.0;
  // One reading for the whole frame (audio payloads use none): the network
  // menu may change the setting on another thread meanwhile.
  const NetLayerFecSettings fec = video ? NetLayerFec() : NetLayerFecSettings{};
  {
    CriticalSectionLock hold(&ecs);
    full = static_cast<int>(T * 128.0 * latency);
    if (fec.mode && fec.distance != 0) {
      fecRatio = static_cast<double>(fec.distance) / (fec.distance + fec.packets);
    }
    frame = static_cast<int>(T * 128.0 / ciFps);
    if (!video) {
      if (bytes > kMaxNonVideoPayload) {
        ProcessRefusedPayloads.fetch_add(1);
        LogRefusedPayload(bytes, payloadType);
        return 1;  // handled: refused for its size, as the transport could not carry it
      }
      if (ProcessSendPacketHook(data, bytes, payloadType, static_cast<int>(time)) == 0) return 0;
      if (latency != 0.0f) {
        const double P = latency * T * 128.0;
        if (P > 0) codecStatBufferP.store(static_cast<int>(100.0 * (P - e.NB) / P));
      }
      return 1;
    }
  }
  if (CI == nullptr) {
    static std::atomic<int> reported{0};
    if (reported.exchange(1) == 0) PrintLogEcho("Process: video frame without a codec instance\n");
    return 0;
  }

  // Shaping against what the latency still holds.
  const int R = std::min(T, S);
  bool drop = data == nullptr;
  if (latency != 0.0f) {
    const int buffer =
        ShapingBuffer(R, latency, e.bytes, frame, e.NB, e.BoD, codecStatStartTime.load() != 0);
    if (buffer < 128) {
      drop = true;
      if (EnableLogDrop && ABN_STATUS.load() == 0) {
        const int LB = static_cast<int>(R * 128.0 * latency);
        PrintLogEcho("Drop frame (1) requested by Encoder App, pci->Buffer<OneFrame (%d,%d) ", buffer, frame);
        PrintLogEcho("Bitrate new=%d real_old=%d net_delay_ms=%d net_delay_ms_by_bytes=%d ms resendq=%d perc=%d "
                     "WasDropFrame=%d\n",
                     R, e.oldAtEntry, e.netDelay, e.delay, in.resendQueue, PercentOfLatency(e.netDelay, e.L),
                     g_wasDropFrame.load());
        PrintLogEcho("BufBytes=%d,cNetworkBytesInBuffer=%d,delay=%d,cBytes_of_Delay=%d", LB, e.NB,
                     static_cast<int>(latency), e.BoD);
        StdOutPrint("Bytes2Delay=%d net_delay_ts=%d cNetworkBytesInBuffer=%d MaxBufBytes=%d\n", e.bytes2Delay,
                    e.delay, e.NB, static_cast<int>(e.band * 128.0 * latency));
      }
    }
  }
  // Expected overflow of the network buffer (automatic bitrate only): the
  // second frame in a row beyond the latency is dropped.
  if (in.autoBitrate) {
    if (e.bytes2Delay >= 1 && e.netDelay > e.L + 10) {
      g_wouldBeDetectedDelay.store(e.netDelay - e.L);
      if (g_netOverflow.load() > 0) {
        drop = true;
        if (EnableLogDrop && ABN_STATUS.load() == 0) {
          PrintLogEcho("Drop frame expected! netBuffer overflow=%d  dif=%d bytes_in_buffer=%d effective_band=%dKbps "
                       "codecStatBitrate=%d Bytes2Delay=%d",
                       e.netDelay, e.netDelay - e.L, e.NB, e.band, static_cast<int>(in.statBitrate), e.bytes2Delay);
        }
      }
      g_netOverflow.fetch_add(1);
    } else if (g_netOverflow.load() != 0) {
      PrintLogEcho("WOULD HAVE BEEN (%d) Drop frame expected! netBuffer overflow=%d  dif=%d bytes_in_buffer=%d "
                   "effective_band=%dKbps codecStatBitrate=%d Bytes2Delay=%d",
                   g_wouldBeDetectedDelay.load(), e.netDelay, e.netDelay - e.L, e.NB, e.band,
                   static_cast<int>(in.statBitrate), e.bytes2Delay);
      g_netOverflow.store(0);
    }
  }
  if (codecAudioOnly.load()) drop = true;

  // The codec is given the simulated target, whatever the adaptation found.
  codecBitrate = S;
  CI->bitrate = S;
  CI->budget = static_cast<int>(static_cast<int>(latency * S * 128.0) - 1.5 * e.NB - e.BoD);
  if (!drop && codecPreferQuality && CI->quant >= CI->qualityMinP && CI->budget < full * fecRatio / 2 &&
      CI->lastFrameType != kFrameSkip) {
    drop = true;
    if (EnableLogDrop && ABN_STATUS.load() == 0) PrintLogEcho("Drop frame requested (2) by Encoder App, codecPreferQuality");
  }
  if (CodecInsertKeyFrame.exchange(0) != 0) {
    if (sliced) {
      for (int i = 0; i < slices; ++i) {
        pSliceCI[i].load()->framesSinceI = codecMAXIFrameDistance + 1;
        pSliceCI[i].load()->skippedInRow = 0;
      }
    } else {
      CI->framesSinceI = codecMAXIFrameDistance + 1;
    }
    CI->skippedInRow = 0;
  }

  if (drop) {
    g_wasDropFrame.store(1);
    {
      std::lock_guard<std::mutex> hold(CodecPictureCrit);
      if (sliced) {
        DropSlicedFrame(slices);
      } else {
        SetParamesCodec(pCI);
        CodecCompressDropFrame(pCI);
      }
    }
    if (EnableLogDrop && ABN_STATUS.load() == 0) {
      PrintLogEcho("Drop frame requested (3) by Encoder App, VBUFFER=%d", VBUFFER_INDEX.load());
      PrintLogEcho("Bitrate new=%d real_old=%d Nework buffer delay=%d ms resendq=%d perc=%d WasDropFrame=%d\n", R,
                   e.oldAtEntry, e.netDelay, in.resendQueue, PercentOfLatency(e.netDelay, e.L), 1);
    }
  } else {
    g_wasDropFrame.store(0);
    std::lock_guard<std::mutex> hold(CodecPictureCrit);
    if (sliced) {
      EncodeSlicedFrame(static_cast<unsigned char**>(data), slices);
    } else {
      auto* picture = static_cast<unsigned char*>(data);
      pCI->srcY = picture;
      pCI->srcU = picture + CodecYPixels(pCI);
      pCI->srcV = pCI->srcU + CodecUPixels(pCI);
      SetParamesCodec(pCI);
      CodecCompress(pCI, -1);
    }
  }

  // Skipped frames: counted, and held back while the buffer allows.
  bool holdBack = false;
  if (CI->lastFrameType == kFrameSkip) {
    // The dropped-frame flag: an unsliced frame that had picture data.
    if (!sliced && data != nullptr) CI->refreshRestore = 1;
    codecStatDropped.fetch_add(1);
    ProcessSkippedFrames.fetch_add(1);
    const int k = last_dropped.load() + 1;
    holdBack = HoldBackSkippedFrame(CI->budget, sliced, k, ciFps, latency, e.NB, codecPacketSize,
                                    codecAudioOnly.load() != 0);
    if (holdBack) last_dropped.store(k);
  }
  if (latency != 0.0f) {
    const double P = latency * R * 128.0;
    if (P > 0) codecStatBufferP.store(static_cast<int>(100.0 * (P - e.NB) / P));
  } else {
    codecStatBufferP.store(CI->budget);
  }

  if (!holdBack) {
    // Corrected only when out of range: audio calls read it meanwhile.
    if (codecPacketSize < 100 || codecPacketSize > 4096) codecPacketSize = std::clamp(codecPacketSize, 100, 4096);
    // A store slot holds 2048 bytes: larger packets are cut at that size and
    // then refused below as over-long.
    const int packetSize = std::min(codecPacketSize, kPacketStoreSlotBytes);
    last_dropped.store(0);
    const int n = PacketiseFrame(sliced, slices, payloadType, packetSize, fec.mode != 0);
    if (n > 0) {
      // The frame's audio goes to the transport before its video.
      if (HANDLE completed = AudioEncodeCompleted.load()) {
        WaitForSingleObject(completed, INFINITE);
        SetEvent(completed);
      }
      int stored = 0;
      for (; stored < n; ++stored) {
        if (packets_size[stored] > kMaxVideoPacketBytes) {
          PrintLogEcho("ERROR packets_size =%d\n", packets_size[stored]);
          break;
        }
        CriticalSectionLock hold(&ecs);
        if (ProcessSendPacketHook(packets[stored], packets_size[stored], packets_type[stored],
                                  static_cast<int>(time)) == 0) {
          break;
        }
        CI->budget -= packets_size[stored] + PacketOverhead;
      }
      if (stored < n) {
        // A layer that takes nothing now (the stream stopped, the layer
        // closed) cuts no frame: nothing of the stream goes anywhere, and
        // the restart that opens it again starts with a key frame.
        if (stored > 0 || ProcessTransportTakesHook()) RequestKeyFrameAfterCutFrame(stored, n);
        return 0;
      }
      g_cutFrameLogged.store(0);
    }
    if (CI->fastMotionSearch == 0 && CI->searchEffort > 0) EncoderVideoSamplesHQ.fetch_add(1.0);
  }

  // Statistics and the metadata cadence.
  codecStatQuality.store(CI->quant);
  codecStatQualityA.store(CI->baseQuant);
  codecStatFrames.fetch_add(1);
  const int32_t now = GetTime32();
  int zero = 0;
  codecStatStartTime.compare_exchange_strong(zero, now);
  int32_t unset = 0;
  g_lastSync.compare_exchange_strong(unset, now);
  // The clock wraps (after 24.8 days past INT32_MAX to INT32_MIN): the gap
  // is the difference modulo 2^32, right across the wrap.
  const int32_t d = static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(g_lastSync.load()));
  if (MetadataDue(R, d)) {
    g_lastSync.store(now);
    ProcessSendMetadataHook();
  }
  return 1;
}

namespace {

int ProcessVideoFrame(unsigned char* data, int bytes, int payloadType, uint32_t timeMs) {
  return Process(data, bytes, payloadType, timeMs);
}

}  // namespace

void InstallFrameProcess() {
  PayloadProcessHook.store(Process);
  ProcessHook = ProcessVideoFrame;
  EncodeSliceHook = EncodeSliceStep;
}
