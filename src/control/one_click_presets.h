// One-click presets: five buttons (1..5), each overriding up to three
// stream settings and carrying a caption.  Field 0 is the caption, 1 the
// multi-path shaping value ("MPUDP_MAX_BRT"), 2 the target bitrate, 3 the
// first decoder address.  Button b keeps its override mask in
// "oc<b>_mask" (bit f: field f overridden) and its values in "oc<b>_<f>".
// Main thread (menus, control window).
#ifndef CONTROL_ONE_CLICK_PRESETS_H
#define CONTROL_ONE_CLICK_PRESETS_H

#include <string>

constexpr int kOneClickButtons = 5;

extern int ocMask[kOneClickButtons];
extern std::string ocNames[kOneClickButtons];
extern const char* const ocDefaultNames[kOneClickButtons];
extern int ocActiveNo;

// The value field f has without the button: default caption, stored
// shaping value, target bitrate, first decoder address; "" for another f.
std::string getGlobalOCval(int b, int f);
// The button's value of field f when overridden (stored, dflt when
// missing), else the global value.
std::string getOCvalue(int b, int f, const char* dflt);
void setOCvalue(int b, int f, const char* value);
// 0: every button; 1..5: that button.  Stored values stay.
void clearOCpreset(int b);
// 1 when at least one field was applied.
int switchOneclickPreset(int b);
void LoadOC();

#endif  // CONTROL_ONE_CLICK_PRESETS_H
