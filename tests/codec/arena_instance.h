// A compressor instance of a given size in an arena of its own, as the
// pipeline sets one up, for tests that drive whole coding steps.
#ifndef TESTS_CODEC_ARENA_INSTANCE_H
#define TESTS_CODEC_ARENA_INSTANCE_H

#include "codec/codec_arena.h"
#include "codec/codec_instance.h"

class ArenaInstance {
 public:
  ArenaInstance(int width, int height, int colorFormat = 0)
      : arena_(CodecMapArena(CodecGetCompressorMemory(width, height, colorFormat))) {
    inst_ = CodecCreateInstance(arena_, colorFormat);
    if (inst_ != nullptr && CodecInitCompressor(inst_, width, height) != 1) inst_ = nullptr;
    if (inst_ == nullptr) return;
    // As the pipeline opens the encoder.
    inst_->framesSinceI = 10000000;
    inst_->frameCount = 0;
    inst_->bitrate = 8000;
    inst_->fps = 25;
    inst_->qualityMinI = 40;
    inst_->qualityMinP = 300;
  }
  ~ArenaInstance() { CodecUnmapArena(arena_); }
  ArenaInstance(const ArenaInstance&) = delete;
  ArenaInstance& operator=(const ArenaInstance&) = delete;
  _CodecInstanceStruct* get() const { return inst_; }

 private:
  CodecMemoryArena* arena_;
  _CodecInstanceStruct* inst_ = nullptr;
};

#endif  // TESTS_CODEC_ARENA_INSTANCE_H
