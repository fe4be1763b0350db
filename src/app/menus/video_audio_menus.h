// The recording block, the Video menu (root menu 131) and the Audio menu
// (root menu 132), rebuilt whole from the settings.  The rebuild is also
// where the encoder reloads most of its video options from the settings
// store: it refreshes those words, clamps the stored channel count to what
// the model and sampling rate allow, then recomputes the encoding geometry
// and refreshes the control window.  Item ids are menu command ids.
//
// Main thread only: the menu timer runs it (under the menu lock) once
// Need_SetupAVMenu was set; everyone else sets that word
// (SetUpVideoAudioMenu).  The words it reloads are plain words that the
// encoding threads read at their next use: each is written only when its
// setting changed, and the geometry is recomputed only while no restart
// runs and the ring is closed (a restart recomputes it itself).
#ifndef APP_VIDEO_AUDIO_MENUS_H
#define APP_VIDEO_AUDIO_MENUS_H

#include <cstdint>

// The recording block goes into the menu of id 0 when the menu bar has
// one; the Video and Audio menus into their root menus.
constexpr int16_t kRecordBlockMenuId = 0;
constexpr int16_t kVideoMenuId = 131;
constexpr int16_t kAudioMenuId = 132;

// The S-frame switch, which only this rebuild loads. The SD choices, the
// CPU monitor and the live preview are encoder options
// (control/encoder_options.h); the rebuild reloads them and keeps the menu
// bar's copy of sd_16_9 (the window title's) in step.
extern int codecEnableSFrame;

void SetUpVideoAudioMenuInt();

#endif  // APP_VIDEO_AUDIO_MENUS_H
