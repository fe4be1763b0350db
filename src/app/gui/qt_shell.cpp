#include "app/gui/qt_shell.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "app/gui/display_probe.h"
#include "app/gui/model_form.h"
#include "app/gui/picture_view.h"
#include "app/menus/menu_bar.h"
#include "app/program/program_assembly.h"
#include "app/windows/control_window.h"
#include "app/windows/preview_window.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"

namespace {

constexpr int32_t kPlaceholderId = 1000;
constexpr int32_t kFirstPanelLine = 2001;
constexpr int32_t kSecondPanelLine = 2002;
constexpr int32_t kControlDrawerButton = 123;
constexpr int32_t kOneClickDrawerButton = 124;

// The preview window.  Closed by the user, it is the model's close (the
// orderly quit); closed because the program is quitting already (a signal,
// the quit path), Qt's own closing of its windows goes no further.
class PreviewMainWindow : public QMainWindow {
 public:
  WindowRef model = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (!MainRunLoop().QuitRequested() && model != nullptr && HostWindowExists(model)) HostCloseWindow(model);
    event->accept();
  }
};

// What runs when the display goes away (null: Qt ends the process).
std::function<int()> g_displayLost;
QtMessageHandler g_qtMessages = nullptr;

// Qt ends the process (exit 1, static objects destroyed under the running
// capture and encoding threads) right after it reports that the display's
// connection broke, as it does when the display server ends, for example
// by the same Ctrl-C under xvfb-run.  Told first, the program goes on
// without windows instead, on this (the main) thread, and leaves by its
// own orderly shut-down.
void QtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_qtMessages != nullptr) g_qtMessages(type, context, text);
  if (type != QtWarningMsg || !text.contains(QStringLiteral("connection broke")) || !g_displayLost ||
      !MainRunLoop().IsMainThread())
    return;
  std::function<int()> goOn = std::move(g_displayLost);
  g_displayLost = nullptr;
  // Nothing may reach Qt any more: modal windows are answered without it.
  HostSetModalDriver(nullptr);
  const int status = goOn();
  std::fflush(nullptr);
  _exit(status);
}

struct Front {
  std::unique_ptr<PreviewMainWindow> main;
  PictureView* preview = nullptr;
  QDockWidget* controlDock = nullptr;
  QDockWidget* oneClickDock = nullptr;
  // The model windows shown and their forms (the forms own no widget).
  WindowRef previewModel = nullptr;
  WindowRef controlModel = nullptr;
  WindowRef oneClickModel = nullptr;
  std::unique_ptr<ModelForm> previewForm;
  std::unique_ptr<ModelForm> controlForm;
  std::unique_ptr<ModelForm> oneClickForm;
  bool followControlWindow = false;  // the model's control window may be made again
  std::string menuDump;
  std::map<std::pair<int, int>, QAction*> actions;
  QTimer* timer = nullptr;
  QTimer* loopTimer = nullptr;
  QSize grownFor;  // the picture size the window last made room for
};
std::unique_ptr<QApplication> g_app;
Front* g_front = nullptr;
int g_argc = 1;
char g_arg0[] = "kelvarine_encoder";
char* g_argv[] = {g_arg0, nullptr};

// ---- the menu bar ----

void AddMenuItems(QMenu* qmenu, MenuRef menu, int depth) {
  for (int item = 1; item <= HostCountMenuItems(menu); ++item) {
    const HostMenuItem* entry = HostGetMenuItem(menu, item);
    if (entry->text.rfind("---", 0) == 0) {
      qmenu->addSeparator();
      continue;
    }
    // Menu texts mark their access keys with "&", as Qt does.
    const QString text = QString::fromStdString(entry->text);
    MenuRef sub = entry->command == 0x1B ? HostFindInsertedMenu(entry->mark) : nullptr;
    if (sub != nullptr && depth < 4) {
      QMenu* child = qmenu->addMenu(text);
      child->setEnabled(entry->enabled);
      AddMenuItems(child, sub, depth + 1);
      continue;
    }
    QAction* action = qmenu->addAction(text);
    action->setCheckable(entry->checked);
    action->setChecked(entry->checked);
    action->setEnabled(entry->enabled);
    const int menuId = menu->id;
    // Run from the run loop, after the menu has closed: a command may open
    // a modal window, inside which the menu bar is rebuilt.
    QObject::connect(action, &QAction::triggered,
                     [menuId, item] { MainRunLoop().Post([menuId, item] { HandleMenu(menuId, item); }); });
    g_front->actions[{menuId, item}] = action;
  }
}

// The Qt menu bar follows the model's: rebuilt whole whenever the model's
// dump changes (menus are rebuilt whole in the model as well).
void SyncMenuBar() {
  std::string dump = HostDumpMenuBar();
  for (MenuRef root : HostMenuBar()) dump += HostDumpMenu(root);
  if (dump == g_front->menuDump) return;
  g_front->menuDump = dump;
  g_front->actions.clear();
  QMenuBar* bar = g_front->main->menuBar();
  bar->clear();
  for (MenuRef root : HostMenuBar()) {
    QMenu* qmenu = bar->addMenu(QString::fromStdString(root->title.empty() ? std::to_string(root->id) : root->title));
    qmenu->setEnabled(root->enabled);
    AddMenuItems(qmenu, root, 0);
  }
}

// ---- the preview window: picture, front-panel lines, drawer buttons ----

QWidget* BuildPreviewArea() {
  auto* area = new QWidget();
  auto* column = new QVBoxLayout(area);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  g_front->preview = new PictureView(area);
  column->addWidget(g_front->preview, 1);
  WindowRef model = g_front->previewModel;
  if (model == nullptr) return area;
  if (HostControl* placeholder = model->FindControl(0, kPlaceholderId)) {
    const HostRect& b = placeholder->bounds;
    if (b.right > b.left && b.bottom > b.top) g_front->preview->SetPlaceholderSize({b.right - b.left, b.bottom - b.top});
  }
  g_front->previewForm = std::make_unique<ModelForm>(model);
  ModelForm& form = *g_front->previewForm;
  // The front panel: its two lines in a display's look, the drawer buttons
  // at its right.
  auto* panel = new QFrame(area);
  panel->setObjectName(QStringLiteral("frontPanel"));
  panel->setStyleSheet(QStringLiteral("QFrame#frontPanel { background: #161a16; }"
                                      "QFrame#frontPanel QLabel { color: #a8f0a0; }"));
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(10, 6, 8, 6);
  auto* lines = new QVBoxLayout();
  lines->setSpacing(2);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (int32_t id : {kFirstPanelLine, kSecondPanelLine}) {
    auto* line = qobject_cast<QLabel*>(form.Widget(id));
    if (line == nullptr) continue;
    line->setFont(fixed);
    line->setWordWrap(false);
    // A long line (the statistics) is cut at the window's edge rather than
    // widening the window; its whole text is the tooltip.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line->setMinimumHeight(line->fontMetrics().height());
    lines->addWidget(line);
  }
  row->addLayout(lines, 1);
  for (int32_t id : {kControlDrawerButton, kOneClickDrawerButton}) {
    if (auto* button = qobject_cast<QPushButton*>(form.Widget(id))) {
      button->setCheckable(true);
      row->addWidget(button);
    }
  }
  column->addWidget(panel);
  return area;
}

// ---- the drawers: the control window at the right, the one-click panel
// below the preview ----

QDockWidget* MakeDrawer(const char* name, Qt::DockWidgetArea area) {
  auto* dock = new QDockWidget(g_front->main.get());
  dock->setObjectName(QString::fromLatin1(name));
  dock->setFeatures(QDockWidget::NoDockWidgetFeatures);
  dock->setTitleBarWidget(new QWidget(dock));
  g_front->main->addDockWidget(area, dock);
  return dock;
}

// The control window's content for the model's current control window
// (made again when the model's window is made again, at a capture start
// with another picture shape).  The old content goes once Qt is back in
// its loop.
void BuildControlWidgets() {
  WindowRef model = g_front->controlModel;
  auto form = std::make_unique<ModelForm>(model);
  auto* content = new QWidget();
  auto* column = new QVBoxLayout(content);
  column->addWidget(form->BuildPane(0), 1);
  auto* buttons = new QGridLayout();
  int at = 0;
  for (QPushButton* button : form->LooseButtons()) {
    buttons->addWidget(button, at / 3, at % 3);
    ++at;
  }
  column->addLayout(buttons);
  form->Sync();
  if (QWidget* old = g_front->controlDock->widget()) old->deleteLater();
  g_front->controlDock->setWidget(content);
  g_front->controlForm = std::move(form);
  if (model != nullptr) g_front->controlDock->setWindowTitle(QString::fromStdString(model->title));
}

void BuildOneClickWidgets() {
  auto form = std::make_unique<ModelForm>(g_front->oneClickModel);
  auto* content = new QWidget();
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(8, 4, 8, 4);
  const std::vector<QPushButton*> buttons = form->LooseButtons();
  for (size_t i = 0; i < buttons.size(); ++i) {
    // The five presets, then the panel's own buttons at the far end.
    if (i == 5) row->addStretch(1);
    row->addWidget(buttons[i]);
  }
  form->Sync();
  if (QWidget* old = g_front->oneClickDock->widget()) old->deleteLater();
  g_front->oneClickDock->setWidget(content);
  g_front->oneClickForm = std::move(form);
}

void SyncDrawer(QDockWidget* dock, WindowRef model, ModelForm* form) {
  const bool open = model != nullptr && HostWindowExists(model) && model->drawerOpen;
  if (dock->isVisible() != open) dock->setVisible(open);
  if (open && form != nullptr) form->Sync();
}

void SyncWindows() {
  if (g_front->followControlWindow && MacControlWnd != g_front->controlModel && MacControlWnd != nullptr) {
    g_front->controlModel = MacControlWnd;
    BuildControlWidgets();
  }
  if (g_front->followControlWindow && OneClick != g_front->oneClickModel && OneClick != nullptr) {
    g_front->oneClickModel = OneClick;
    BuildOneClickWidgets();
  }
  SyncDrawer(g_front->controlDock, g_front->controlModel, g_front->controlForm.get());
  SyncDrawer(g_front->oneClickDock, g_front->oneClickModel, g_front->oneClickForm.get());
  if (g_front->previewForm != nullptr && HostWindowExists(g_front->previewModel)) {
    g_front->previewForm->Sync();
    // The drawer buttons show whether their drawer is open.
    const std::pair<int32_t, QDockWidget*> drawers[] = {{kControlDrawerButton, g_front->controlDock},
                                                        {kOneClickDrawerButton, g_front->oneClickDock}};
    for (const auto& [id, dock] : drawers) {
      if (auto* button = qobject_cast<QPushButton*>(g_front->previewForm->Widget(id))) button->setChecked(dock->isVisible());
    }
    for (int32_t id : {kFirstPanelLine, kSecondPanelLine}) {
      if (auto* line = qobject_cast<QLabel*>(g_front->previewForm->Widget(id))) line->setToolTip(line->text());
    }
  }
}

QRect AvailableScreen() {
  QScreen* screen = g_front->main->screen() != nullptr ? g_front->main->screen() : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1280, 1024);
}

// A new picture size: the window grows so that the picture shows at 1:1,
// as far as the screen allows.  It never shrinks by itself (a smaller
// banner keeps the room), and the user's own size is left alone until the
// picture's size changes again.
void MakeRoomForPicture() {
  const QSize picture = g_front->preview->PictureSize();
  if (picture.isEmpty() || picture == g_front->grownFor) return;
  g_front->grownFor = picture;
  const int wider = std::max(0, picture.width() - g_front->preview->width());
  const int taller = std::max(0, picture.height() - g_front->preview->height());
  if (wider == 0 && taller == 0) return;
  const QRect screen = AvailableScreen();
  QSize size = g_front->main->size() + QSize(wider, taller);
  size = size.boundedTo(screen.size());
  g_front->main->resize(size);
}

// ---- modal windows ----

// A modal window of the model as a Qt dialog: it runs until the model's
// modal loop is ended (by a control's handler), or the user closes it.
void ShowModalDialog(WindowRef window) {
  if (!HostWindowExists(window)) return;
  // A window that has a script is answered by it, as a user would (the
  // program's tests script the dialogs they go through).
  if (ScriptedResponder::HasScript(window->name)) {
    ScriptedResponder::Answer(window);
    return;
  }
  QDialog dialog(g_front != nullptr ? g_front->main.get() : nullptr);
  const QString title = QString::fromStdString(window->title.empty() ? window->name : window->title);
  dialog.setWindowTitle(title);
  ModelForm form(window);
  auto* column = new QVBoxLayout(&dialog);
  column->addWidget(form.BuildPane(0), 1);
  // The buttons in a row at the bottom; the window's default button is the
  // one Return presses.
  auto* box = new QDialogButtonBox();
  for (QPushButton* button : form.LooseButtons()) {
    const int32_t id = button->property("controlId").toInt();
    const int32_t other = window->defaultButton == 1 ? 2 : 1;
    QDialogButtonBox::ButtonRole role = QDialogButtonBox::ActionRole;
    if (id == window->defaultButton) role = QDialogButtonBox::AcceptRole;
    if (id == other && (id == 1 || id == 2)) role = QDialogButtonBox::RejectRole;
    box->addButton(button, role);
    button->setAutoDefault(false);
    button->setDefault(id == window->defaultButton);
  }
  column->addWidget(box);
  form.Sync();
  if (QWidget* focus = form.Widget(window->focus)) {
    focus->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(focus)) edit->selectAll();
  }
  // Wide enough for its title, its prompt and its field at the default font.
  dialog.adjustSize();
  const int titleWidth = dialog.fontMetrics().horizontalAdvance(title) + 120;
  dialog.resize(std::max({dialog.width(), titleWidth, 360}), dialog.height());
  QTimer poll(&dialog);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!HostWindowExists(window) || !window->modalRunning) {
      dialog.done(0);
    } else {
      form.Sync();
    }
  });
  poll.start(30);
  // The dialog runs inside a call of the run loop, most often a menu
  // command run from the Qt timer that drives the run loop, which Qt does
  // not fire again while its own call runs. The dialog drives the run loop
  // meanwhile, so that its timers (restarts, panel commands, status) and
  // the calls other threads post go on while the dialog is up.
  QTimer loop(&dialog);
  QObject::connect(&loop, &QTimer::timeout, [] { MainRunLoop().Advance(0); });
  loop.start(5);
  dialog.exec();
  // Closed by the user: the model's close, and the loop ends in any case.
  if (HostWindowExists(window) && window->modalRunning) {
    HostCloseWindow(window);
    if (HostWindowExists(window)) HostQuitModalLoop(window);
  }
}

// An alert of the model as a message box; its answer as HostRunAlert's.
int ShowAlert(const std::string& title, const std::string& message, const char* defaultButton,
              const char* alternateButton, const char* otherButton) {
  QMessageBox box(g_front != nullptr ? g_front->main.get() : nullptr);
  box.setWindowTitle(QString::fromStdString(title));
  box.setText(QString::fromStdString(message));
  const auto has = [](const char* button) { return button != nullptr && button[0] != '\0'; };
  QPushButton* first = box.addButton(has(defaultButton) ? defaultButton : "OK", QMessageBox::AcceptRole);
  QPushButton* second = has(alternateButton) ? box.addButton(alternateButton, QMessageBox::RejectRole) : nullptr;
  QPushButton* third = has(otherButton) ? box.addButton(otherButton, QMessageBox::DestructiveRole) : nullptr;
  box.setDefaultButton(first);
  // The run loop's timers go on while the box is up, as with the dialogs.
  QTimer loop(&box);
  QObject::connect(&loop, &QTimer::timeout, [] { MainRunLoop().Advance(0); });
  loop.start(5);
  box.exec();
  if (second != nullptr && box.clickedButton() == second) return 0;
  if (third != nullptr && box.clickedButton() == third) return -1;
  return 1;
}

void Tick() {
  if (MainRunLoop().QuitRequested()) {
    QCoreApplication::quit();
    return;
  }
  SyncMenuBar();
  SyncWindows();
  // The title the program gave the preview window (the encoder's state).
  if (g_front->previewModel != nullptr && HostWindowExists(g_front->previewModel)) {
    const std::string& title = g_front->previewModel->title;
    if (!title.empty() && g_front->main->windowTitle().toStdString() != title)
      g_front->main->setWindowTitle(QString::fromStdString(title));
  }
  if (g_front->preview->TakePicture()) g_front->preview->update();
  MakeRoomForPicture();
}

// The main window with its docks as one picture: the OpenGL area is taken
// from its framebuffer and painted over the widget grab.
QImage WindowImage() {
  QImage image = g_front->main->grab().toImage();
  QPainter painter(&image);
  const QPoint at = g_front->preview->mapTo(g_front->main.get(), QPoint(0, 0));
  painter.drawImage(at, g_front->preview->grabFramebuffer());
  return image;
}

QImage Screenshot(const std::string& which) {
  if (which == "control") return g_front->controlDock->grab().toImage();
  if (which == "oneclick") return g_front->oneClickDock->grab().toImage();
  QImage image = WindowImage();
  if (which == "preview") {
    // The menu bar, the picture and its lines.
    const QWidget* central = g_front->main->centralWidget();
    const QRect area = central->geometry();
    return image.copy(QRect(0, 0, area.right() + 1, area.bottom() + 1));
  }
  return image;
}

// The encoder program's front end.
class QtProgramFrontEnd : public FrontEnd {
 public:
  bool Open(int* argc, char** argv) override { return GuiOpen(argc, argv); }
  void Show() override {
    if (GuiStart(nullptr, nullptr, PlayerMainWnd, MacControlWnd)) g_front->followControlWindow = true;
  }
  void Run() override {
    // The launch and the windows' showing are posted to the run loop: they
    // run first, so that Qt's loop runs with the windows up.
    MainRunLoop().Advance(0);
    GuiRunUntilQuit();
  }
  void Close() override { GuiStop(); }
  void OpenUrl(const char* url) override {
    if (g_app != nullptr) QDesktopServices::openUrl(QUrl(QString::fromUtf8(url)));
  }
};

}  // namespace

bool GuiOpen(int* argc, char** argv) {
  // Qt ends the process when it cannot reach the display; asked first, the
  // caller runs without windows instead.
  if (QApplication::instance() == nullptr) {
    if (!DisplayReachable()) return false;
    g_app = std::make_unique<QApplication>(argc != nullptr ? *argc : g_argc, argc != nullptr ? argv : g_argv);
  }
  HostSetModalDriver(ShowModalDialog);
  HostSetAlertDriver(ShowAlert);
  if (g_qtMessages == nullptr) g_qtMessages = qInstallMessageHandler(QtMessage);
  return true;
}

FrontEnd& QtFrontEnd() {
  static QtProgramFrontEnd front;
  return front;
}

bool GuiStart(int* argc, char** argv, WindowRef previewWindow, WindowRef controlWindow) {
  if (g_front != nullptr) return true;
  if (!GuiOpen(argc, argv)) return false;
  g_front = new Front();
  g_front->previewModel = previewWindow;
  g_front->controlModel = controlWindow;
  g_front->oneClickModel = controlWindow != nullptr ? OneClick : nullptr;
  g_front->main = std::make_unique<PreviewMainWindow>();
  g_front->main->setObjectName(QStringLiteral("previewWindow"));
  g_front->main->model = previewWindow;
  g_front->main->setWindowTitle("Kelvarine Nortavex");
  g_front->main->setCentralWidget(BuildPreviewArea());
  // The control window hangs at the right over the whole height, the
  // one-click panel under the picture only.
  g_front->main->setCorner(Qt::BottomRightCorner, Qt::RightDockWidgetArea);
  g_front->controlDock = MakeDrawer("controlWindow", Qt::RightDockWidgetArea);
  g_front->oneClickDock = MakeDrawer("oneClickPanel", Qt::BottomDockWidgetArea);
  if (controlWindow != nullptr) BuildControlWidgets();
  if (g_front->oneClickModel != nullptr) BuildOneClickWidgets();
  SyncMenuBar();
  SyncWindows();
  // One window holds the preview and both drawers, sized to show them
  // whole where the screen allows: nothing covers anything at start, with
  // or without a window manager.
  const QRect screen = AvailableScreen();
  g_front->main->resize(g_front->main->sizeHint().boundedTo(screen.size()));
  g_front->main->move(screen.topLeft());
  g_front->main->show();
  Tick();
  g_front->timer = new QTimer(g_front->main.get());
  QObject::connect(g_front->timer, &QTimer::timeout, [] { Tick(); });
  g_front->timer->start(33);
  // The run loop's timers and posted calls run on Qt's loop, every few
  // milliseconds (a late timer fires once and resumes at its period).
  g_front->loopTimer = new QTimer(g_front->main.get());
  QObject::connect(g_front->loopTimer, &QTimer::timeout, [] { MainRunLoop().Advance(0); });
  g_front->loopTimer->start(5);
  return true;
}

void GuiOnDisplayLost(std::function<int()> goOn) { g_displayLost = std::move(goOn); }

int GuiRunUntilQuit() {
  if (g_front == nullptr) return 1;
  if (MainRunLoop().QuitRequested()) return 0;
  return QApplication::exec();
}

void GuiProcessEvents(int ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  while (elapsed.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

int GuiExec() { return QApplication::exec(); }

void GuiStop() {
  HostSetModalDriver(nullptr);
  HostSetAlertDriver(nullptr);
  g_displayLost = nullptr;
  if (g_front != nullptr) {
    g_front->actions.clear();
    g_front->main.reset();
    g_front->previewForm.reset();
    g_front->controlForm.reset();
    g_front->oneClickForm.reset();
    delete g_front;
    g_front = nullptr;
  }
  g_app.reset();
}

bool GuiGrab(const std::string& which, std::vector<uint32_t>* argb, int* width, int* height) {
  if (g_front == nullptr) return false;
  QImage image = which == "preview" ? g_front->preview->grabFramebuffer() : Screenshot(which);
  image = image.convertToFormat(QImage::Format_RGB32);
  *width = image.width();
  *height = image.height();
  argb->resize(static_cast<size_t>(image.width()) * image.height());
  for (int row = 0; row < image.height(); ++row) {
    const auto* line = reinterpret_cast<const uint32_t*>(image.constScanLine(row));
    std::copy(line, line + image.width(), argb->begin() + static_cast<ptrdiff_t>(row) * image.width());
  }
  return !argb->empty();
}

bool GuiSaveScreenshot(const std::string& which, const std::string& path) {
  if (g_front == nullptr) return false;
  return Screenshot(which).save(QString::fromStdString(path));
}

int GuiPreviewTextureDefinitions() { return g_front != nullptr ? g_front->preview->TextureDefinitions() : 0; }

bool GuiPreviewPicture(int* x, int* y, int* width, int* height, int* pictureWidth, int* pictureHeight) {
  if (g_front == nullptr || g_front->preview->PictureSize().isEmpty()) return false;
  const QRect place = g_front->preview->PictureRect();
  *x = place.x();
  *y = place.y();
  *width = place.width();
  *height = place.height();
  *pictureWidth = g_front->preview->PictureSize().width();
  *pictureHeight = g_front->preview->PictureSize().height();
  return true;
}

std::string GuiControlText(int32_t id) {
  if (g_front == nullptr || g_front->controlForm == nullptr) return "";
  QWidget* widget = g_front->controlForm->Widget(id);
  if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text().toStdString();
  if (auto* label = qobject_cast<QLabel*>(widget)) return label->text().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(widget)) return combo->currentText().toStdString();
  return "";
}

void GuiTypeControlText(int32_t id, const std::string& text) {
  if (g_front == nullptr || g_front->controlForm == nullptr) return;
  if (auto* edit = qobject_cast<QLineEdit*>(g_front->controlForm->Widget(id))) {
    edit->setText(QString());
    edit->insert(QString::fromStdString(text));  // as typed: textEdited follows
    emit edit->textEdited(edit->text());
  }
}

void GuiClickControl(int32_t id) {
  if (g_front == nullptr || g_front->controlForm == nullptr) return;
  if (auto* button = qobject_cast<QPushButton*>(g_front->controlForm->Widget(id))) button->click();
}

bool GuiTriggerMenu(int16_t menuId, int itemNo) {
  if (g_front == nullptr) return false;
  SyncMenuBar();
  auto found = g_front->actions.find({menuId, itemNo});
  if (found == g_front->actions.end()) return false;
  found->second->trigger();
  // The command itself runs from the run loop.
  MainRunLoop().Advance(0);
  return true;
}

std::string GuiMenuBarText() {
  if (g_front == nullptr) return "";
  SyncMenuBar();
  std::string text;
  for (QAction* top : g_front->main->menuBar()->actions()) {
    text += top->text().toStdString() + ":";
    if (QMenu* menu = top->menu()) {
      for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        text += " " + item->text().toStdString() + (item->isChecked() ? "*" : "") + ",";
      }
    }
    text += "\n";
  }
  return text;
}

std::string GuiWindowTitle() { return g_front != nullptr ? g_front->main->windowTitle().toStdString() : ""; }

std::string GuiPanelLine(int line) {
  if (g_front == nullptr || (line != 1 && line != 2) || g_front->previewForm == nullptr) return "";
  auto* label = qobject_cast<QLabel*>(g_front->previewForm->Widget(line == 1 ? kFirstPanelLine : kSecondPanelLine));
  return label != nullptr ? label->text().toStdString() : "";
}

bool GuiClickOneClick(int32_t id) {
  if (g_front == nullptr || g_front->oneClickForm == nullptr) return false;
  auto* button = qobject_cast<QPushButton*>(g_front->oneClickForm->Widget(id));
  if (button == nullptr || !button->isVisible()) return false;
  button->click();
  return true;
}
