// Encoder options that live as a global beside their settings key and that
// only the menus and the menu command dispatcher touch: the SD choices of
// an HD-capable encoder, the CPU monitor, the live preview and the restart
// on a lost sync.  The Video menu rebuild reloads (or forces) them; the
// dispatcher toggles them and stores the key of the same name.
//
// Main thread, or the web panel's thread for panel actions; plain words
// read at their next use.
#ifndef CONTROL_ENCODER_OPTIONS_H
#define CONTROL_ENCODER_OPTIONS_H

extern int SDOnly;                    // "SDOnly": force SD (down-convert) on HD hardware
extern int sd_16_9;                   // "sd_16_9": SD pictures are 16:9
extern int EncoderMonitorCPU;         // "EncoderMonitorCPU"
extern int EncoderLivePreview;        // "EncoderLivePreview"
extern int DisableRestartOnSyncLoss;  // "DisableRestartOnSyncLoss"

#endif  // CONTROL_ENCODER_OPTIONS_H
