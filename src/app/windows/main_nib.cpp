/*
 * Builds the dialogs' window descriptions in code and registers them with the host under the name
 * "main". Small builder functions make one control apiece, Add bundles them into a window, and
 * RegisterMainNib goes through the windows once. CreateMainNibWindow registers first and then asks
 * the host for a window by name. The control ids given here are the ones the dialog code looks up,
 * so changing an id means changing its dialog as well. Two parsers for typed numbers stand at the
 * end.
 */
#include "app/windows/main_nib.h"

#include <cctype>
#include <climits>
#include <string>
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

// An edit text, captioned.
ControlDescription Text(int32_t id, const char* caption = "") {
  ControlDescription control;
  control.kind = ControlKind::kText;
  control.id = id;
  control.layout.caption = caption;
  return control;
}

// A text shown only (a prompt, a message, a unit beside a field).
ControlDescription Label(int32_t id, bool trailing = false) {
  ControlDescription control = Text(id);
  control.layout.readOnly = true;
  control.layout.trailing = trailing;
  return control;
}

// The control beside the one before it (a button for the field it edits).
ControlDescription Beside(ControlDescription control) {
  control.layout.trailing = true;
  return control;
}

// The maximum of 1 limits the box to the two states 0 and 1.
ControlDescription CheckBox(int32_t id, const char* title) {
  ControlDescription control;
  control.kind = ControlKind::kCheckBox;
  control.id = id;
  control.title = title;
  control.maximum = 1;
  return control;
}

// The ends are 16-bit, so a range must fit -32768 to 32767.
ControlDescription Slider(int32_t id, int16_t minimum, int16_t maximum) {
  ControlDescription control;
  control.kind = ControlKind::kSlider;
  control.id = id;
  control.minimum = minimum;
  control.maximum = maximum;
  return control;
}

ControlDescription Popup(int32_t id, const char* caption) {
  ControlDescription control;
  control.kind = ControlKind::kPopup;
  control.id = id;
  control.layout.caption = caption;
  return control;
}

// Here items holds the column headings, not rows. The dialog supplies the rows later through the
// control's rowCount and rowData, as FillList does for list 532.
ControlDescription List(int32_t id, std::vector<std::string> columns) {
  ControlDescription control;
  control.kind = ControlKind::kList;
  control.id = id;
  control.items = std::move(columns);
  return control;
}

// The default button is id 1 unless the caller names another, which a window whose confirming
// button has a different id must do.
void Add(const char* name, const char* title, std::vector<ControlDescription> controls, int32_t defaultButton = 1) {
  WindowDescription window;
  window.title = title;
  window.controls = std::move(controls);
  window.defaultButton = defaultButton;
  HostRegisterWindow(kMainNib, name, std::move(window));
}

}  // namespace

// The flag makes later calls return at once, so callers may call this freely before they need a
// window. It is a plain bool, so the calls belong on one thread.
void RegisterMainNib() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  // The prompt above the field, the unit beside it.
  Add("InputDialog", "", {Button(1, "OK"), Button(2, "Cancel"), Label(3), Text(4), Label(5, true)});
  Add("About", "About", {Button(1, "OK"), Label(4), Label(5)});
  Add("SavePresets", "Save Preset",
      {Button(1, "Save"), Button(2, "Cancel"), Text(4, "Name"), Popup(6, "Group"), CheckBox(10, "Encoder settings"),
       CheckBox(11, "Network settings"), CheckBox(12, "Input settings"), CheckBox(13, "Metadata")});
  // The ranges stand in the captions alone. Text sets no minimum or maximum, so the description
  // itself does not limit what is typed.
  Add("PrefQuality", "Prefer Quality",
      {Button(1, "OK"), Button(2, "Cancel"), CheckBox(12, "Prefer quality over frame rate"),
       Text(10, "I-frame quality (0-300)"), Text(11, "P-frame quality (0-300)")});
  for (const char* name : {"ErrorDialog", "SimpleErrorDialog", "ErrorDialog3"}) {
    Add(name, "Error", {Button(1, "OK"), Label(4)});
  }
  Add("Parallax", "Parallax",
      {Button(1, "OK"), Button(2, "Cancel"), Text(4, "Parallax (-500 to 500)"), Slider(5, -500, 500),
       Beside(Button(3, "Reset"))});
  Add("Delay", "Select Max Delay",
      {Button(1, "OK"), Button(2, "Cancel"), Text(4, "Maximum delay (s)"), Slider(5, 400, 8000),
       Beside(Button(3, "Reset"))});
  Add("DRMerror", "Live service",
      {Button(1, "Save"), Button(2, "Close"), Button(3, "Open web page"), Text(10, "DRM"), Text(11, "Reporter"),
       CheckBox(12, "Do not show again")});
  std::vector<ControlDescription> tovr = {Button(1, "OK"), Button(2, "Cancel"), CheckBox(700, "Use TOVR"),
                                          CheckBox(701, "Manual settings")};
  // The order is the id order: entry 0 captions field 702 and entry 14 captions field 716.
  // Inserting a caption in the middle shifts the ones after it to other fields.
  static const char* const kTovrCaptions[] = {"Congestion window",
                                              "Window minimum",
                                              "Window maximum",
                                              "Acknowledgement time-out (ms)",
                                              "Send time-out (ms)",
                                              "Jitter (x round trip)",
                                              "Jitter (%)",
                                              "Shaping limit (% of target)",
                                              "Highest negotiated bitrate (kbit/s)",
                                              "Leave out interface 1",
                                              "Leave out interface 2",
                                              "Leave out interface 3",
                                              "Leave out interface 4",
                                              "Negotiation duration (s)",
                                              "Negotiation averaging (s)"};
  // The bounds must match the 15 captions: id 702 reads entry 0 and id 716 reads entry 14. A
  // higher last id would read past the array.
  for (int32_t id = 702; id <= 716; ++id) tovr.push_back(Text(id, kTovrCaptions[id - 702]));
  Add("TOVRDialog", "TOVR Settings", std::move(tovr));
  // Combo boxes are edit texts with a list of choices (their pop-up items).
  Add("MetaDialog", "Metadata",
      {Button(1, "OK"), Button(2, "Cancel"), CheckBox(700, "Send metadata"), Text(701, "Slug"), Text(702, "Location"),
       Text(703, "Connectivity"), Beside(Button(704, "Edit...")), Text(705, "Reporter"), Text(706, "Producer"),
       Text(707, "Network 1"), Text(708, "Network 2"), Text(709, "Network 3"), Beside(Button(711, "Edit...")),
       CheckBox(710, "Send GPS position"), Text(712, "DRM"), Text(720, "Decoder via gateway"), CheckBox(12, "Edit"),
       Text(10), Text(11)});
  Add("EditMetaList", "Edit List",
      {Button(1, "Close"), Label(600), List(532, {"NAME"}), Text(12, "New entry"), Beside(Button(10, "Add")),
       Beside(Button(11, "Delete"))});
  Add("EditPresetGroup", "Preset Groups",
      {Button(2, "OK"), Button(1, "Cancel"), List(532, {"NAME"}), Text(12, "New group"), Beside(Button(10, "Add")),
       Beside(Button(11, "Delete"))},
      2);  // here 2 confirms
}

// Registration comes first so that the host knows the name even when this is the first window
// opened.
int CreateMainNibWindow(const std::string& name, WindowRef* window) {
  RegisterMainNib();
  return HostCreateWindowFromNib(kMainNib, name, window);
}

// A null text counts as 0 here and does not reach the settings parser.
int LeadingInt(const char* text) { return text == nullptr ? 0 : SettingTextToInt(text); }

// Reads from left to right and stops at the first character that does not fit: " -2.5x" skips the
// blank, notes the minus, collects 2 and then 0.5, stops at x and gives -2.5.
double LeadingDecimal(const char* text) {
  if (text == nullptr) return 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  double sign = 1;
  // The step past the sign happens in the same expression that compares it, so p then stands on
  // the first digit.
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  double value = 0;
  // Digits beyond any useful value are read but no longer change it, so a
  // long typed number never becomes infinite.
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // The test looks at the value before the new digit, so a thirteenth digit still counts and a
    // fourteenth does not: 12345678901234 reads as 1234567890123.
    if (value < 1e12) value = value * 10 + (*p - '0');
  }
  // Digits before the point are not required, so ".5" gives 0.5. A comma ends the number: "2,5"
  // gives 2.
  if (*p == '.') {
    double scale = 0.1;
    // The first ++p steps over the point; then the weight falls tenfold per digit, so ".25" adds
    // 0.2 and 0.05.
    for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p, scale /= 10) value += (*p - '0') * scale;
  }
  // The sign is applied last so that it covers the fraction too; otherwise "-2.5" would come out
  // as -1.5.
  return sign * value;
}
