/*
 * Turns a window's host controls into Qt widgets and keeps the two in step. The constructor makes
 * one entry per control, BuildPane places the widgets in layouts and calls itself for tab pages,
 * and Sync copies control state into them, so placing has to come before syncing. User input goes
 * the other way: signal handlers look the control up again, store the new value or report a hit,
 * or both. Entries remember the index of their group box, which ties the layout step to the later
 * showing and hiding of groups.
 */
#include "app/gui/model_form.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <utility>

namespace {

// A tab page's scroll area that asks for room to show its whole page: it
// scrolls only when the screen cannot give that much.
class PageScrollArea : public QScrollArea {
 public:
  // Room for the vertical bar is added even when it is hidden, so its appearance does not narrow
  // the page. A 400 x 300 page with a 15 wide bar and no frame asks for 415 x 300.
  QSize sizeHint() const override {
    if (widget() == nullptr) return QScrollArea::sizeHint();
    const QSize inner = widget()->sizeHint();
    return {inner.width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), inner.height() + 2 * frameWidth()};
  }
  // The width stays whole because BuildPane turns horizontal scrolling off; only the height may
  // shrink, down to 160, and the rest scrolls.
  QSize minimumSizeHint() const override {
    if (widget() == nullptr) return QScrollArea::minimumSizeHint();
    return {widget()->minimumSizeHint().width() + verticalScrollBar()->sizeHint().width() + 2 * frameWidth(), 160};
  }
};

QString Text(const std::string& text) { return QString::fromStdString(text); }

// Where the rows of one group (or of the loose controls) go.
struct Rows {
  QGridLayout* grid = nullptr;
  QHBoxLayout* last = nullptr;  // the last row's controls, for a trailing one
  bool lastHoldsOneCheckBox = false;  // a second check box joins it
  int count = 0;
  int group = -1;  // index into the form's groups, -1 for the loose rows
};

}  // namespace

// Qt takes a single ampersand in a label as a shortcut mark, so each is doubled: "A & B" is passed
// as "A && B" and shows as written.
QString Mnemonicless(const std::string& text) { return Text(text).replace('&', QStringLiteral("&&")); }

ModelForm::ModelForm(WindowRef window) : window_(window) {
  for (const auto& [signature, id] : window->ControlsInOrder()) Make(signature, id, window->FindControl(signature, id));
}

// Looks the control up on each call instead of keeping a pointer, and gives null once the window
// is gone, so callers have to check.
HostControl* ModelForm::Control(const Entry& entry) const {
  return HostWindowExists(window_) ? window_->FindControl(entry.signature, entry.id) : nullptr;
}

// Null for an unknown id, and also for a known tab or plain control, whose entry has no widget of
// its own.
QWidget* ModelForm::Widget(int32_t id) const {
  auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : entries_[found->second].widget;
}

QLabel* ModelForm::Caption(int32_t id) const {
  auto found = byId_.find(id);
  return found == byId_.end() ? nullptr : entries_[found->second].caption;
}

// Creates the widget for the control's kind, connects it and records the entry; the widget has no
// parent until someone places it. The handlers capture the window and ids, not the control
// pointer, so one that fires after the window has gone does nothing. A null control leaves no
// entry.
void ModelForm::Make(uint32_t signature, int32_t id, HostControl* c) {
  if (c == nullptr) return;
  WindowRef window = window_;
  auto hit = [window, id] {
    if (HostWindowExists(window)) HostHitControl(window, id);
  };
  auto control = [window, signature, id]() -> HostControl* {
    return HostWindowExists(window) ? window->FindControl(signature, id) : nullptr;
  };
  QWidget* widget = nullptr;
  switch (c->kind) {
    case ControlKind::kButton: {
      auto* button = new QPushButton(Mnemonicless(c->title));
      // In a dialog, push buttons are auto-default unless told otherwise, and Enter could then
      // press one of them.
      button->setAutoDefault(false);
      QObject::connect(button, &QPushButton::clicked, hit);
      widget = button;
      break;
    }
    case ControlKind::kText:
      if (c->layout.readOnly) {
        auto* label = new QLabel(Text(c->editText));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A free-standing text (a prompt, a message) wraps; a value beside
        // its label stays on its line.
        label->setWordWrap(c->layout.caption.empty() && !c->layout.trailing);
        widget = label;
      } else {
        auto* edit = new QLineEdit(Text(c->editText));
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 10);
        // textEdited fires for the user's typing but not for setText, so SyncOne cannot feed its
        // own text back. The text is only stored; no hit is reported.
        QObject::connect(edit, &QLineEdit::textEdited, [control](const QString& text) {
          if (HostControl* found = control()) found->editText = text.toStdString();
        });
        widget = edit;
      }
      break;
    case ControlKind::kCheckBox: {
      auto* box = new QCheckBox(Mnemonicless(c->title));
      // The handler does not write the value itself, it only reports the hit; SyncOne later sets
      // the tick from the control's value.
      QObject::connect(box, &QCheckBox::clicked, hit);
      widget = box;
      break;
    }
    case ControlKind::kPopup: {
      auto* combo = new QComboBox();
      combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      // activated comes from the user's choice, not from setCurrentIndex. Menu items count from 1
      // and Qt's from 0, so picking the third entry, index 2, stores 3. The value is stored before
      // the hit so that whoever handles the hit finds the new choice.
      QObject::connect(combo, &QComboBox::activated, [control, hit](int index) {
        if (HostControl* found = control()) found->value = static_cast<int16_t>(index + 1);
        hit();
      });
      widget = combo;
      break;
    }
    case ControlKind::kSlider:
      if (c->layout.readOnly) {
        auto* bar = new QProgressBar();
        bar->setTextVisible(c->maximum == 100);
        widget = bar;
      } else {
        auto* slider = new QSlider(Qt::Horizontal);
        // What the user moves (drag, keys, clicks on the track); the
        // form's own setValue runs with the signals blocked.
        QObject::connect(slider, &QSlider::valueChanged, [control, hit](int value) {
          if (HostControl* found = control()) found->value = static_cast<int16_t>(value);
          hit();
        });
        widget = slider;
      }
      break;
    case ControlKind::kList: {
      auto* list = new QTreeWidget();
      list->setRootIsDecorated(false);
      // At least one column is kept, so a list without titles can still show its rows; SyncOne
      // takes the number of columns to fetch from here.
      list->setColumnCount(static_cast<int>(std::max<size_t>(c->columns.size(), 1)));
      QStringList titles;
      for (const std::string& title : c->columns) titles << Text(title);
      list->setHeaderLabels(titles);
      list->setHeaderHidden(titles.isEmpty());
      list->setEditTriggers(QAbstractItemView::NoEditTriggers);
      list->setSelectionMode(c->layout.readOnly ? QAbstractItemView::NoSelection
                                                : QAbstractItemView::SingleSelection);
      list->setMinimumHeight(list->fontMetrics().height() * 6);
      // Replaces the control's whole selection with the list's. The top-level index serves as the
      // row number because SyncOne adds items in row order.
      QObject::connect(list, &QTreeWidget::itemSelectionChanged, [list, control] {
        HostControl* found = control();
        if (found == nullptr) return;
        found->selectedRows.clear();
        for (QTreeWidgetItem* item : list->selectedItems()) found->selectedRows.push_back(list->indexOfTopLevelItem(item));
      });
      widget = list;
      break;
    }
    // No widget is made here, but the entry is still recorded: BuildPane finds the tab control and
    // its pages through it.
    case ControlKind::kTab:
    case ControlKind::kPlain:
      break;
  }
  Entry entry;
  entry.signature = signature;
  entry.id = id;
  entry.widget = widget;
  if (widget != nullptr) {
    widget->setObjectName(QStringLiteral("id:%1").arg(id));
    widget->setProperty("controlId", id);
  }
  if (widget != nullptr && !c->layout.caption.empty()) {
    entry.caption = new QLabel(Mnemonicless(c->layout.caption));
    entry.caption->setBuddy(widget);
  }
  // The size before the push is the new entry's index. If two signatures share an id, lookup by id
  // finds the later one, while both stay in the entries.
  byId_[id] = entries_.size();
  entries_.push_back(entry);
}

// A button on pane 0 with no section that does not trail another control. BuildPane leaves these
// out, so the caller has to place them.
bool ModelForm::IsLooseButton(const Entry& entry) const {
  HostControl* c = Control(entry);
  return c != nullptr && c->kind == ControlKind::kButton && c->layout.pane == 0 && c->layout.section.empty() &&
         !c->layout.trailing;
}

// The cast holds because Make gives a button control a QPushButton.
std::vector<QPushButton*> ModelForm::LooseButtons() const {
  std::vector<QPushButton*> buttons;
  for (const Entry& entry : entries_)
    if (IsLooseButton(entry)) buttons.push_back(static_cast<QPushButton*>(entry.widget));
  return buttons;
}

// Lays out the controls of one pane in entry order and returns a container without a parent, which
// the caller has to place. The section map is local to the call, so the same section name on two
// panes gives two group boxes.
QWidget* ModelForm::BuildPane(int32_t pane) {
  auto* container = new QWidget();
  auto* column = new QVBoxLayout(container);
  column->setSpacing(4);
  if (pane != 0) column->setContentsMargins(6, 6, 6, 6);
  Rows loose;
  std::map<std::string, Rows> sections;
  auto rowsFor = [&](const std::string& section) -> Rows& {
    if (section.empty()) {
      // The grid takes its place in the column at the first loose control, and later loose ones
      // join it: with loose, section "A", loose, both loose rows stand above the box.
      if (loose.grid == nullptr) {
        loose.grid = new QGridLayout();
        column->addLayout(loose.grid);
      }
      return loose;
    }
    Rows& rows = sections[section];
    if (rows.grid == nullptr) {
      auto* box = new QGroupBox(Mnemonicless(section));
      rows.grid = new QGridLayout(box);
      // Rows close together: a panel of many settings stays on the screen.
      rows.grid->setContentsMargins(8, 4, 8, 6);
      rows.grid->setVerticalSpacing(3);
      // Taken before the push, so it is this box's own index. The list of groups spans all panes
      // and is not reset between calls.
      rows.group = static_cast<int>(groups_.size());
      groups_.push_back(box);
      column->addWidget(box);
    }
    return rows;
  };
  for (Entry& entry : entries_) {
    HostControl* c = Control(entry);
    if (c == nullptr || c->layout.pane != pane) continue;
    if (c->kind == ControlKind::kTab) {
      tabs_ = new QTabWidget();
      tabs_->setObjectName(QStringLiteral("id:%1").arg(entry.id));
      tabs_->setProperty("controlId", entry.id);
      int page = 0;
      // Pages are the plain controls with the tabs signature, in entry order, and the nth one
      // takes the nth menu item as its title. With two menu items, a third page is titled "3".
      for (const Entry& candidate : entries_) {
        HostControl* p = Control(candidate);
        if (p == nullptr || candidate.signature != kTabsSignature || p->kind != ControlKind::kPlain) continue;
        auto* scroll = new PageScrollArea();
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The page control's id serves as the pane number, so the controls whose layout names that
        // pane land on this page.
        QWidget* inner = BuildPane(candidate.id);
        inner->setObjectName(QStringLiteral("pane:%1").arg(candidate.id));
        inner->setProperty("paneId", candidate.id);
        scroll->setWidget(inner);
        const int item = page + 1;
        const QString title = item <= HostCountMenuItems(&c->popup)
                                  ? Mnemonicless(HostGetMenuItem(&c->popup, item)->text)
                                  : QString::number(item);
        tabs_->addTab(scroll, title);
        panes_.push_back(candidate.id);
        ++page;
      }
      WindowRef window = window_;
      const int32_t id = entry.id;
      // Connected after the pages are added, because adding the first page already changes the
      // current tab and would report a hit nobody made.
      QObject::connect(tabs_, &QTabWidget::currentChanged, [window, id](int index) {
        if (!HostWindowExists(window)) return;
        if (HostControl* tabs = window->FindControl(kTabsSignature, id)) tabs->value = static_cast<int16_t>(index + 1);
        HostHitControl(window, id);
      });
      column->addWidget(tabs_, 1);
      continue;
    }
    if (entry.widget == nullptr || (pane == 0 && IsLooseButton(entry))) continue;
    Rows& rows = rowsFor(c->layout.section);
    entry.group = rows.group;
    const bool checkBox = c->kind == ControlKind::kCheckBox;
    // Of four check boxes without captions, the first opens a row and sets the flag, the second
    // joins and clears it, the third opens the next row and the fourth joins that. A trailing
    // control with no row before it falls through and opens its own.
    if ((c->layout.trailing || (checkBox && rows.lastHoldsOneCheckBox)) && rows.last != nullptr) {
      // Beside the control before it, with its own label first; check
      // boxes go two to a row.
      if (entry.caption != nullptr) {
        rows.last->addSpacing(12);
        rows.last->addWidget(entry.caption);
        rows.last->addSpacing(6);
      }
      rows.last->addWidget(entry.widget, checkBox ? 1 : 0);
      rows.lastHoldsOneCheckBox = false;
      continue;
    }
    // A check box with a caption does not invite a second one beside it.
    rows.lastHoldsOneCheckBox = checkBox && c->layout.caption.empty();
    auto* line = new QHBoxLayout();
    line->addWidget(entry.widget, 1);
    if (entry.caption != nullptr) {
      rows.grid->addWidget(entry.caption, rows.count, 0);
      rows.grid->addLayout(line, rows.count, 1);
    } else {
      // Without a caption the line spans both columns.
      rows.grid->addLayout(line, rows.count, 0, 1, 2);
    }
    rows.grid->setColumnStretch(1, 1);
    rows.last = line;
    ++rows.count;
  }
  // Takes up the spare height so that a tab page's rows stay at the top.
  if (pane != 0) column->addStretch(1);
  return container;
}

// Copies the controls' state to the widgets. A group box is shown when at least one of its entries
// has a visible control and hidden otherwise, so a section whose settings are all hidden leaves no
// empty frame.
void ModelForm::Sync() {
  if (!HostWindowExists(window_)) return;
  std::vector<bool> groupShown(groups_.size(), false);
  for (Entry& entry : entries_) {
    HostControl* c = Control(entry);
    if (c == nullptr) continue;
    if (entry.widget != nullptr) {
      SyncOne(entry, c);
      if (entry.group >= 0 && c->visible) groupShown[static_cast<size_t>(entry.group)] = true;
    }
    // Tab values count from 1, so value 2 selects index 1, and values outside the pages are
    // ignored. Signals are blocked so the switch is not reported as a user's hit.
    if (c->kind == ControlKind::kTab && tabs_ != nullptr && c->value >= 1 && c->value <= tabs_->count() &&
        tabs_->currentIndex() != c->value - 1) {
      const bool blocked = tabs_->blockSignals(true);
      tabs_->setCurrentIndex(c->value - 1);
      tabs_->blockSignals(blocked);
    }
  }
  for (size_t g = 0; g < groups_.size(); ++g) groups_[g]->setVisible(groupShown[g]);
}

// Updates one widget according to its Qt class. Texts are compared before they are set, which
// spares needless resets on repeated syncs.
void ModelForm::SyncOne(Entry& entry, HostControl* c) {
  QWidget* widget = entry.widget;
  // A widget the caller never placed has no parent: shown, it would open a
  // window of its own.
  if (widget->parentWidget() == nullptr) return;
  widget->setEnabled(c->enabled);
  widget->setVisible(c->visible);
  if (entry.caption != nullptr) {
    entry.caption->setVisible(c->visible);
    entry.caption->setEnabled(c->enabled);
  }
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
    const QString text = Text(c->editText);
    // A field with the focus is left alone so that typing is not overwritten; a sync after the
    // focus has moved on brings in the control's text.
    if (!edit->hasFocus() && edit->text() != text) edit->setText(text);
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    const QString text = Text(c->editText);
    if (label->text() != text) label->setText(text);
  } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
    // setChecked does not emit clicked, so this causes no hit.
    box->setChecked(c->value != 0);
    const QString title = Mnemonicless(c->title);
    if (box->text() != title) box->setText(title);
  } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
    const int count = HostCountMenuItems(&c->popup);
    // A different count rebuilds the items, an equal one renames them in place and keeps the
    // current index.
    if (combo->count() != count) {
      combo->clear();
      for (int item = 1; item <= count; ++item) combo->addItem(Text(HostGetMenuItem(&c->popup, item)->text));
    } else {
      for (int item = 1; item <= count; ++item) {
        const QString text = Text(HostGetMenuItem(&c->popup, item)->text);
        if (combo->itemText(item - 1) != text) combo->setItemText(item - 1, text);
      }
    }
    // Also restores the choice after a rebuild. A value of 0 becomes index -1, which shows no
    // choice.
    if (combo->currentIndex() != c->value - 1) combo->setCurrentIndex(c->value - 1);
  } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
    // While the user holds the handle the slider is left alone. Otherwise both setRange, which may
    // clamp the value, and setValue could emit valueChanged, hence the blocked signals.
    if (!slider->isSliderDown()) {
      const bool blocked = slider->blockSignals(true);
      slider->setRange(c->minimum, c->maximum);
      slider->setValue(c->value);
      slider->blockSignals(blocked);
    }
  } else if (auto* bar = qobject_cast<QProgressBar*>(widget)) {
    bar->setRange(c->minimum, c->maximum);
    bar->setValue(c->value);
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    const QString title = Mnemonicless(c->title);
    if (button->text() != title) button->setText(title);
  } else if (auto* list = qobject_cast<QTreeWidget*>(widget)) {
    const int columns = list->columnCount();
    // The row counts are compared first, then the cells up to the first difference. The indexing
    // relies on each fetched column holding at least rowCount rows.
    bool same = list->topLevelItemCount() == c->rowCount;
    std::vector<std::vector<std::string>> cells(static_cast<size_t>(columns));
    for (int column = 0; column < columns; ++column) cells[static_cast<size_t>(column)] = HostListRows(c, column);
    for (int row = 0; same && row < c->rowCount; ++row)
      for (int column = 0; same && column < columns; ++column)
        same = list->topLevelItem(row)->text(column) == Text(cells[static_cast<size_t>(column)][static_cast<size_t>(row)]);
    if (!same) {
      // Clearing and reselecting would otherwise run the selection handler, which empties
      // selectedRows: the saved selection would be lost, and the loop below would be walking a
      // vector that changes under it.
      const bool blocked = list->blockSignals(true);
      list->clear();
      for (int row = 0; row < c->rowCount; ++row) {
        auto* item = new QTreeWidgetItem(list);
        for (int column = 0; column < columns; ++column)
          item->setText(column, Text(cells[static_cast<size_t>(column)][static_cast<size_t>(row)]));
      }
      // Saved row numbers can lie beyond a list that has become shorter, so those are skipped.
      for (int row : c->selectedRows)
        if (row >= 0 && row < list->topLevelItemCount()) list->topLevelItem(row)->setSelected(true);
      list->blockSignals(blocked);
    }
  }
}
