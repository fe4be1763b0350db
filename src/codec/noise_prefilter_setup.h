// Set-up and release of an instance's noise pre-filter state (the kernel
// and its tables are motion/noise_prefilter.h). Compressor set-up makes the
// state in the instance's arena; instance release returns it.
#ifndef CODEC_NOISE_PREFILTER_SETUP_H
#define CODEC_NOISE_PREFILTER_SETUP_H

struct _CodecInstanceStruct;

// Arena bytes of the state record (the accumulation plane comes on top).
int NoisePrefilterStateBytes();

// Makes the instance's state with an accumulation plane of rows x columns;
// a state left from an earlier call is kept when it has that size and
// returned to the arena otherwise. A size that is not positive
// (the resolution table's -1) or an arena that cannot supply the blocks
// leaves the instance without a state: the filter is off for it (frames
// are coded unfiltered) and one line says why.
void InitFilterCrossBorderLDCTChannel(_CodecInstanceStruct* instance, int rows, int columns);

// Returns the state's blocks to the instance's arena; the filter is off
// afterwards. Safe to call when there is no state.
void ReleaseFilterCrossBorderLDCTChannel(_CodecInstanceStruct* instance);

#endif  // CODEC_NOISE_PREFILTER_SETUP_H
