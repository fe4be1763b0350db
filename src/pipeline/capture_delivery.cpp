#include "pipeline/capture_delivery.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/log.h"
#include "host/scripted_responder.h"
#include "pipeline/audio_capture_entry.h"
#include "pipeline/capture_ring.h"

namespace {

class DroppingSink : public CaptureSampleSink {
 public:
  void VideoFrame(double, const uint8_t*, int, int, int) override {}
  void AudioBlock(double, const uint8_t*, int, int, int) override {}
};

DroppingSink g_dropping;
// Installed before capture starts; read by the delivery threads.
std::atomic<CaptureSampleSink*> g_deviceSink{nullptr};
std::atomic<CaptureSampleSink*> g_directSink{nullptr};
LocalCaptureEncoderState g_localState;
std::atomic<CaptureEncoderState*> g_state{nullptr};
std::mutex g_alertLock;  // the responder
CaptureAlertResponder g_responder;

std::atomic<DirectAudioEntry> g_audioEntry{nullptr};

// Card frames and audio straight into the pipeline's entries; the buffers
// belong to the card during the call and are not kept.
class PipelineSink : public CaptureSampleSink {
 public:
  void VideoFrame(double seconds, const uint8_t* data, int bytes, int, int) override {
    DataVideoCallBack(seconds, const_cast<unsigned char*>(data), bytes);
  }
  void AudioBlock(double seconds, const uint8_t* data, int bytes, int channels, int) override {
    DirectAudioEntry entry = g_audioEntry.load();
    if (!entry) return;
    // The entry reads frames of its own channel count: a block of another
    // count (a card with four to eight channels) is re-mapped first, keeping
    // the first channels, or each frame would be read as several.
    const int wanted = std::max(1, CaptureAudioChannels.load());
    if (channels <= 0 || channels == wanted) {
      entry(seconds, const_cast<unsigned char*>(data), bytes);
      return;
    }
    const int frames = bytes / (2 * channels);
    if (frames <= 0) return;
    // One buffer per delivering thread: the card and the mixed method's
    // device audio may both come here.
    thread_local std::vector<int16_t> remapped;
    remapped.resize(static_cast<size_t>(frames) * wanted);
    for (int f = 0; f < frames; ++f) {
      const uint8_t* frame = data + static_cast<size_t>(f) * channels * 2;
      int16_t* target = &remapped[static_cast<size_t>(f) * wanted];
      for (int c = 0; c < wanted; ++c) memcpy(target + c, frame + c % channels * 2, 2);
    }
    entry(seconds, reinterpret_cast<unsigned char*>(remapped.data()), frames * wanted * 2);
  }
};

PipelineSink g_pipelineSink;

}  // namespace

void SetDirectAudioEntry(DirectAudioEntry entry) { g_audioEntry.store(entry); }
CaptureSampleSink& PipelineDirectSink() { return g_pipelineSink; }

void SetDeviceSampleSink(CaptureSampleSink* sink) { g_deviceSink.store(sink); }
void SetDirectSampleSink(CaptureSampleSink* sink) { g_directSink.store(sink); }

CaptureSampleSink& DeviceSampleSink() {
  CaptureSampleSink* sink = g_deviceSink.load();
  return sink ? *sink : g_dropping;
}

CaptureSampleSink& DirectSampleSink() {
  CaptureSampleSink* sink = g_directSink.load();
  return sink ? *sink : g_dropping;
}

void SetCaptureEncoderState(CaptureEncoderState* state) { g_state.store(state); }

CaptureEncoderState& EncoderState() {
  CaptureEncoderState* state = g_state.load();
  return state ? *state : g_localState;
}

void SetCaptureAlertResponder(CaptureAlertResponder responder) {
  std::lock_guard<std::mutex> hold(g_alertLock);
  g_responder = std::move(responder);
}

int CaptureAlert(const char* title, const char* text, const char* button1, const char* button2) {
  CaptureAlertResponder responder;
  {
    std::lock_guard<std::mutex> hold(g_alertLock);
    responder = g_responder;
  }
  PrintLogEcho("Alert \"%s\": %s [%s] [%s]\n", title, text, button1, button2);
  // Without a responder of its own the alert is the host's: the windowed
  // front end shows it, headless the scripted responder answers it.
  return responder ? responder(title, text, button1, button2) : HostRunAlert(title, text, button1, button2, nullptr);
}
