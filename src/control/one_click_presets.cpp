/*
 * Lets five buttons override stream settings: a bit mask per button, held in memory and in the
 * settings store, decides whether a field comes from the button's stored text or from the live
 * setting. LoadOC fills the masks first; getOCvalue, setOCvalue and switchOneclickPreset then work
 * from the copy in memory. Switching writes the overridden fields over the live settings and keeps
 * no record of the previous values.
 */
#include "control/one_click_presets.h"

#include <cstdio>
#include <cstdlib>

#include "base/settings.h"
#include "control/encoder_settings.h"
#include "control/preset_services.h"

int ocMask[kOneClickButtons] = {};
std::string ocNames[kOneClickButtons];
const char* const ocDefaultNames[kOneClickButtons] = {"Low Delay", "Talking Head", "Action", "Reliable",
                                                      "Satellite"};
int ocActiveNo = 0;

namespace {

// Buttons count from 1 and the arrays from 0, so a number that passes here is used as b - 1.
bool ValidButton(int b) { return b >= 1 && b <= kOneClickButtons; }

std::string MaskKey(int b) { return "oc" + std::to_string(b) + "_mask"; }
std::string FieldKey(int b, int f) { return "oc" + std::to_string(b) + "_" + std::to_string(f); }

int TargetBitrate() { return ReadLiveInt("TargetBitrate", 1500); }

std::string DecoderIP() { return ReadLiveStr("DecoderIP", "127.0.0.1"); }

// The leading decimal number of text, 0 without one.
int LeadingNumber(const char* text) {
  // strtol stops at the first character that is no digit, so "2500 kb" gives 2500; the limits
  // below keep a longer number within int.
  const long value = strtol(text, nullptr, 10);
  return value > 2147483647L ? 2147483647 : value < -2147483647L ? -2147483647 : static_cast<int>(value);
}

}  // namespace

std::string getGlobalOCval(int b, int f) {
  switch (f) {
    case 0: return ValidButton(b) ? ocDefaultNames[b - 1] : "";
    case 1: return ReadLiveStr("MPUDP_MAX_BRT", "120");
    case 2: return std::to_string(TargetBitrate());
    case 3: return DecoderIP();
    default: return "";
  }
}

std::string getOCvalue(int b, int f, const char* dflt) {
  if (ValidButton(b) && f >= 0 && f <= 3 && (ocMask[b - 1] & (1 << f))) {
    char text[512];
    return GetProfStr(FieldKey(b, f).c_str(), text, dflt ? dflt : "");
  }
  return getGlobalOCval(b, f);
}

void setOCvalue(int b, int f, const char* value) {
  if (!ValidButton(b) || f < 0 || f > 3) return;
  SetProfStr(FieldKey(b, f).c_str(), value ? value : "");
  // Setting field 2 on a button with mask 1 gives 5. The whole mask is stored, so a call before
  // LoadOC would drop the bits saved earlier.
  ocMask[b - 1] |= 1 << f;
  SetProfInt(MaskKey(b).c_str(), ocMask[b - 1]);
  if (f == 0 && value && value[0]) ocNames[b - 1] = value;
}

void clearOCpreset(int b) {
  ocActiveNo = 0;
  for (int k = 1; k <= kOneClickButtons; k++) {
    if (b != 0 && b != k) continue;
    ocMask[k - 1] = 0;
    SetProfInt(MaskKey(k).c_str(), 0);
  }
}

int switchOneclickPreset(int b) {
  if (!ValidButton(b)) return 0;
  ocActiveNo = b;
  int count = 0;
  // Starts at 1 because the caption is no setting: mask 6 applies fields 1 and 2, mask 1 applies
  // nothing and returns 0.
  for (int f = 1; f <= 3; f++) {
    if (!(ocMask[b - 1] & (1 << f))) continue;
    char text[512];
    GetProfStr(FieldKey(b, f).c_str(), text, "");
    if (f == 1) {
      SetProfStr("MPUDP_MAX_BRT", text);
    } else if (f == 2) {
      // The caption's free text goes through the setter's limits, as a
      // bitrate typed anywhere else does.
      SetTargetBitrate(LeadingNumber(text));
    } else {
      SetProfStr("DecoderIP", text);
    }
    count++;
  }
  return count > 0 ? 1 : 0;
}

void LoadOC() {
  for (int b = 1; b <= kOneClickButtons; b++) {
    ocMask[b - 1] = PresetSettings.GetInt(MaskKey(b).c_str());
    if (ocMask[b - 1] & 1) {
      char text[512];
      ocNames[b - 1] = GetProfStr(FieldKey(b, 0).c_str(), text, ocDefaultNames[b - 1]);
    }
  }
}
