#include "app/windows/main_nib.h"

#include <cctype>
#include <climits>
#include <utility>
#include <vector>

#include "base/settings.h"

namespace {

ControlDescription Button(int32_t id, const char* title) {
  ControlDescription control;
  control.kind = ControlKind::kButton;
  control.id = id;
  control.title = title;
  return control;
}

ControlDescription Text(int32_t id, const char* text = "") {
  ControlDescription control;
  control.kind = ControlKind::kText;
  control.id = id;
  control.text = text;
  return control;
}

ControlDescription CheckBox(int32_t id, const char* title) {
  ControlDescription control;
  control.kind = ControlKind::kCheckBox;
  control.id = id;
  control.title = title;
  control.maximum = 1;
  return control;
}

ControlDescription Slider(int32_t id, int16_t minimum, int16_t maximum) {
  ControlDescription control;
  control.kind = ControlKind::kSlider;
  control.id = id;
  control.minimum = minimum;
  control.maximum = maximum;
  return control;
}

ControlDescription Popup(int32_t id) {
  ControlDescription control;
  control.kind = ControlKind::kPopup;
  control.id = id;
  return control;
}

ControlDescription List(int32_t id) {
  ControlDescription control;
  control.kind = ControlKind::kList;
  control.id = id;
  return control;
}

void Add(const char* name, const char* title, std::vector<ControlDescription> controls) {
  WindowDescription window;
  window.title = title;
  window.controls = std::move(controls);
  HostRegisterWindow(kMainNib, name, std::move(window));
}

}  // namespace

void RegisterMainNib() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  Add("InputDialog", "", {Button(1, "OK"), Button(2, "Cancel"), Text(3), Text(4), Text(5)});
  Add("About", "About", {Button(1, "OK"), Text(4), Text(5)});
  Add("SavePresets", "Save Preset",
      {Button(1, "Save"), Button(2, "Cancel"), Text(4), Popup(6), CheckBox(10, "Video"), CheckBox(11, "Audio"),
       CheckBox(12, "Network"), CheckBox(13, "Metadata")});
  Add("PrefQuality", "Prefer Quality",
      {Button(1, "OK"), Button(2, "Cancel"), Text(10), Text(11), CheckBox(12, "Prefer quality")});
  for (const char* name : {"ErrorDialog", "SimpleErrorDialog", "ErrorDialog3"}) {
    Add(name, "Error", {Button(1, "OK"), Text(4)});
  }
  Add("Parallax", "Parallax", {Button(1, "OK"), Button(2, "Cancel"), Button(3, "Reset"), Text(4), Slider(5, -500, 500)});
  Add("Delay", "Select Max Delay",
      {Button(1, "OK"), Button(2, "Cancel"), Button(3, "Reset"), Text(4), Slider(5, 400, 8000)});
  Add("DRMerror", "Live service",
      {Button(1, "Save"), Button(2, "Close"), Button(3, "Open web page"), Text(10), Text(11),
       CheckBox(12, "Do not show again")});
  std::vector<ControlDescription> tovr = {Button(1, "OK"), Button(2, "Cancel"), CheckBox(700, "Use TOVR"),
                                          CheckBox(701, "Manual settings")};
  for (int32_t id = 702; id <= 716; ++id) tovr.push_back(Text(id));
  Add("TOVRDialog", "TOVR Settings", std::move(tovr));
  // Combo boxes are edit texts with a list of choices (their pop-up items).
  Add("MetaDialog", "Metadata",
      {Button(1, "OK"), Button(2, "Cancel"), CheckBox(700, "Send metadata"), Text(701), Text(702), Text(703),
       Button(704, "Edit..."), Text(705), Text(706), Text(707), Text(708), Text(709), CheckBox(710, "Send GPS"),
       Button(711, "Edit..."), Text(712), Text(720), CheckBox(12, "Edit"), Text(10), Text(11)});
  Add("EditMetaList", "Edit List",
      {Button(1, "Close"), Button(10, "Add"), Button(11, "Delete"), Text(12), Text(600), List(532)});
  Add("EditPresetGroup", "Preset Groups",
      {Button(1, "Cancel"), Button(2, "OK"), Button(10, "Add"), Button(11, "Delete"), Text(12), List(532)});
}

int CreateMainNibWindow(const std::string& name, WindowRef* window) {
  RegisterMainNib();
  return HostCreateWindowFromNib(kMainNib, name, window);
}

int LeadingInt(const char* text) { return text == nullptr ? 0 : SettingTextToInt(text); }

double LeadingDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  double sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  double value = 0;
  // Digits beyond any useful value are read but no longer change it, so a
  // long typed number never becomes infinite.
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    if (value < 1e12) value = value * 10 + (*p - '0');
  }
  if (*p == '.') {
    double scale = 0.1;
    for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p, scale /= 10) value += (*p - '0') * scale;
  }
  return sign * value;
}
