/*
 * Gives a codec instance the state and accumulation plane of its noise pre-filter, both taken from
 * the instance's arena. Set-up either refreshes the tables of a state with matching capacity or
 * releases it and allocates anew. The instance's pointer is set last, so it is null or points to a
 * complete state.
 */
#include "codec/noise_prefilter_setup.h"

#include <climits>

#include "base/log.h"
#include "codec/codec_instance.h"
#include "codec/dct.h"
#include "motion/noise_prefilter.h"

int NoisePrefilterStateBytes() { return static_cast<int>(sizeof(CrossBorderLDCTState)); }

void InitFilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst, int rows, int columns) {
  CrossBorderLDCTState* kept = inst->prefilter;
  // Only the product is compared, so a 352x288 state also serves 288x352.
  if (kept != nullptr && rows > 0 && columns > 0 && static_cast<long long>(rows) * columns == kept->capacity) {
    // A repeated set-up of the same size keeps its buffers, as every other
    // buffer of the instance is kept.
    InitCrossBorderLDCTTables(kept);
    return;
  }
  ReleaseFilterCrossBorderLDCTChannel(inst);
  // The limit keeps rows * columns * 2, the plane's byte count, within an int.
  if (rows <= 0 || columns <= 0 || static_cast<long long>(rows) * columns > INT_MAX / 2) {
    PrintLogEcho("Codec: noise pre-filter off: no plane size for %dx%d\n", columns, rows);
    return;
  }
  auto* state = static_cast<CrossBorderLDCTState*>(CodecAlloc(inst->arena, NoisePrefilterStateBytes()));
  auto* accumulator = static_cast<int16_t*>(CodecAlloc(inst->arena, rows * columns * 2));
  if (state == nullptr || accumulator == nullptr) {
    CodecFree(inst->arena, state);
    CodecFree(inst->arena, accumulator);
    PrintLogEcho("Codec: noise pre-filter off: the arena cannot hold its buffers for %dx%d\n", columns, rows);
    return;
  }
  InitCrossBorderLDCTTables(state);
  state->accumulator = accumulator;
  state->capacity = rows * columns;
  state->forward = &FDCT;
  state->inverse = &IDCT_NoAntiGibbs;
  inst->prefilter = state;
}

void ReleaseFilterCrossBorderLDCTChannel(_CodecInstanceStruct* inst) {
  CrossBorderLDCTState* state = inst->prefilter;
  if (state == nullptr) return;
  inst->prefilter = nullptr;
  // The plane goes first because its pointer lives in the state.
  CodecFree(inst->arena, state->accumulator);
  CodecFree(inst->arena, state);
}
