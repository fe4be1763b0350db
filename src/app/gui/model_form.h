// Qt widgets for the controls of one model window, laid out as the
// window's resource describes them: each control with the label beside it,
// in the group it stands in, on the tab page of the pane it is embedded in;
// texts shown only as labels, shown-only values as bars, lists as tables.
// The widgets write the user's edits and clicks back into the model (while
// the model window exists); Sync shows the model's state again.  Main
// thread only.
#ifndef APP_GUI_MODEL_FORM_H
#define APP_GUI_MODEL_FORM_H

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

#include "host/control_registry.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

// The signature of the tab control and its panes ('tabs').
constexpr uint32_t kTabsSignature = 0x74616273;

class ModelForm {
 public:
  // Makes one widget a control (none for plain controls and panes), each
  // named "id:<id>" with the property "controlId".
  explicit ModelForm(WindowRef window);
  ModelForm(const ModelForm&) = delete;
  ModelForm& operator=(const ModelForm&) = delete;

  WindowRef window() const { return window_; }
  // The widget of control id, or null.
  QWidget* Widget(int32_t id) const;
  QLabel* Caption(int32_t id) const;

  // The controls of pane (0: the window's own, outside every pane) in rows
  // and groups; a tab control becomes a tab widget whose pages hold the
  // panes.  Buttons of pane 0 that stand in no group and beside no other
  // control are left out: LooseButtons gives them, for the caller's row.
  QWidget* BuildPane(int32_t pane);
  std::vector<QPushButton*> LooseButtons() const;
  QTabWidget* Tabs() const { return tabs_; }

  // Model -> widgets (a field the user is typing in keeps its text).
  void Sync();

 private:
  struct Entry {
    uint32_t signature = 0;
    int32_t id = 0;
    QWidget* widget = nullptr;
    QLabel* caption = nullptr;
    int group = -1;  // index into groups_, -1 for none
  };
  HostControl* Control(const Entry& entry) const;
  void Make(uint32_t signature, int32_t id, HostControl* control);
  bool IsLooseButton(const Entry& entry) const;
  void SyncOne(Entry& entry, HostControl* control);

  WindowRef window_;
  std::vector<Entry> entries_;  // in the window's order
  std::map<int32_t, size_t> byId_;
  QTabWidget* tabs_ = nullptr;
  std::vector<int32_t> panes_;  // the pane of each tab page
  std::vector<QWidget*> groups_;  // hidden while every control in them is
};

// A control's label as Qt shows it ("&" is a mnemonic marker there).
QString Mnemonicless(const std::string& text);

#endif  // APP_GUI_MODEL_FORM_H
