#include "app/gui/qt_shell.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QFormLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "app/gui/display_probe.h"
#include "app/menus/menu_bar.h"
#include "app/program/program_assembly.h"
#include "app/windows/control_window.h"
#include "app/windows/preview_output.h"
#include "app/windows/preview_window.h"
#include "host/run_loop.h"
#include "host/scripted_responder.h"

namespace {

uint8_t Clamp(int value) { return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value); }

// Packed Y0 Cb Y1 Cr (the ring's order) to RGB32 with the BT.601 matrix.
QImage PackedToImage(const uint8_t* packed, int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int row = 0; row < height; ++row) {
    const uint8_t* p = packed + static_cast<size_t>(row) * width * 2;
    auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
    for (int x = 0; x + 1 < width; x += 2, p += 4) {
      const int cb = p[1] - 128;
      const int cr = p[3] - 128;
      for (int k = 0; k < 2; ++k) {
        const int y = (p[2 * k] - 16) * 298;
        out[x + k] = qRgb(Clamp((y + 409 * cr + 128) >> 8), Clamp((y - 100 * cb - 208 * cr + 128) >> 8),
                          Clamp((y + 516 * cb + 128) >> 8));
      }
    }
  }
  return image;
}

// The preview view: four textures used in turn, each filled from its slot
// of the view's packed 4:2:2 ring (one RGBA texel holds Y0 Cb Y1 Cr of two
// pixels) and drawn as one quad over the widget, the colour conversion in
// the fragment shader.  A new picture size defines all four textures again
// here, on the main thread, at the next paint: the producing thread never
// waits for it.  Blue before the first picture.  Without shaders the newest
// slot is converted on the processor and painted.
class PreviewWidget : public QOpenGLWidget, protected QOpenGLFunctions {
 public:
  explicit PreviewWidget(QWidget* parent) : QOpenGLWidget(parent) { setMinimumSize(480, 270); }
  ~PreviewWidget() override {
    if (!texturesMade_) return;
    makeCurrent();
    glDeleteTextures(4, textures_);
    program_.reset();
    doneCurrent();
  }
  // True when a picture arrived since the last paint.
  bool TakePicture() {
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    PreviewView* view = PreviewViewOf();
    return view != nullptr && view->z_cnt >= 0 && view->pictures != seen_ && gldata != nullptr;
  }
  int TextureDefinitions() const { return textureDefinitions_; }

 protected:
  void initializeGL() override {
    initializeOpenGLFunctions();
    program_ = std::make_unique<QOpenGLShaderProgram>();
    const bool built =
        program_->addShaderFromSourceCode(QOpenGLShader::Vertex,
                                          "attribute vec2 position;\n"
                                          "varying vec2 place;\n"
                                          "void main() {\n"
                                          "  place = vec2((position.x + 1.0) * 0.5, (1.0 - position.y) * 0.5);\n"
                                          "  gl_Position = vec4(position, 0.0, 1.0);\n"
                                          "}\n") &&
        program_->addShaderFromSourceCode(QOpenGLShader::Fragment,
                                          "uniform sampler2D pairs;\n"
                                          "uniform float width;\n"
                                          "varying vec2 place;\n"
                                          "void main() {\n"
                                          "  float x = floor(place.x * width);\n"
                                          "  float pair = floor(x * 0.5);\n"
                                          "  vec4 t = texture2D(pairs, vec2((pair + 0.5) / floor(width * 0.5), place.y));\n"
                                          "  float y = (mod(x, 2.0) < 0.5 ? t.r : t.b) - 16.0 / 255.0;\n"
                                          "  float cb = t.g - 0.5;\n"
                                          "  float cr = t.a - 0.5;\n"
                                          "  y *= 1.164;\n"
                                          "  gl_FragColor = vec4(y + 1.596 * cr, y - 0.392 * cb - 0.813 * cr, y + 2.017 * cb, 1.0);\n"
                                          "}\n");
    if (built) program_->bindAttributeLocation("position", 0);
    if (!built || !program_->link()) {
      program_.reset();
      return;
    }
    glGenTextures(4, textures_);
    for (GLuint texture : textures_) {
      glBindTexture(GL_TEXTURE_2D, texture);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    texturesMade_ = true;
  }

  void paintGL() override {
    Upload();
    if (program_ == nullptr) {
      QPainter painter(this);
      if (fallback_.isNull()) {
        painter.fillRect(rect(), Qt::blue);
      } else {
        painter.drawImage(rect(), fallback_);
      }
      return;
    }
    if (current_ < 0) {
      glClearColor(0, 0, 1, 1);
      glClear(GL_COLOR_BUFFER_BIT);
      return;
    }
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    static const GLfloat kQuad[] = {-1, 1, -1, -1, 1, 1, 1, -1};
    program_->bind();
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, textures_[current_]);
    program_->setUniformValue("pairs", 0);
    program_->setUniformValue("width", static_cast<GLfloat>(width_ & ~1));
    program_->enableAttributeArray(0);
    program_->setAttributeArray(0, GL_FLOAT, kQuad, 2);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    program_->disableAttributeArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    program_->release();
  }

 private:
  // The newest ring slot into its texture (context current, main thread).
  void Upload() {
    std::lock_guard<std::recursive_mutex> hold(VideoIOCrit);
    PreviewView* view = PreviewViewOf();
    if (view == nullptr || view->z_cnt < 0 || view->pictures == seen_ || gldata == nullptr || w1 < 2 || h1 < 1)
      return;
    seen_ = view->pictures;
    const uint8_t* slot = view->Slot(view->z_cnt);
    if (program_ == nullptr) {
      fallback_ = PackedToImage(slot, w1, h1);
      current_ = view->z_cnt;
      return;
    }
    const int pairs = w1 / 2;
    if (w1 != width_ || h1 != height_) {
      // All four textures take the new size at once.
      for (GLuint texture : textures_) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pairs, h1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
      }
      textureDefinitions_ += 4;
      width_ = w1;
      height_ = h1;
    }
    glBindTexture(GL_TEXTURE_2D, textures_[view->z_cnt]);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    if (w1 % 2 == 0) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pairs, h1, GL_RGBA, GL_UNSIGNED_BYTE, slot);
    } else {
      // Rows of an odd width are not whole texels: the pairs are copied out.
      rows_.resize(static_cast<size_t>(pairs) * 4 * h1);
      for (int row = 0; row < h1; ++row)
        std::memcpy(&rows_[static_cast<size_t>(row) * pairs * 4], slot + static_cast<size_t>(row) * w1 * 2,
                    static_cast<size_t>(pairs) * 4);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pairs, h1, GL_RGBA, GL_UNSIGNED_BYTE, rows_.data());
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    current_ = view->z_cnt;
  }

  std::unique_ptr<QOpenGLShaderProgram> program_;
  GLuint textures_[4] = {};
  bool texturesMade_ = false;
  int width_ = 0;
  int height_ = 0;
  int current_ = -1;  // the texture drawn, -1 before the first picture
  int textureDefinitions_ = 0;
  uint64_t seen_ = 0;
  QImage fallback_;
  std::vector<uint8_t> rows_;
};

// The preview window: closing it is the model's close (the orderly quit).
class PreviewMainWindow : public QMainWindow {
 public:
  WindowRef model = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override {
    if (model != nullptr && HostWindowExists(model)) HostCloseWindow(model);
    event->accept();
  }
};

struct Front {
  std::unique_ptr<PreviewMainWindow> main;
  PreviewWidget* preview = nullptr;
  std::unique_ptr<QWidget> control;
  WindowRef previewModel = nullptr;
  WindowRef controlModel = nullptr;
  std::map<int32_t, QWidget*> widgets;  // control id -> widget
  QScrollArea* scroll = nullptr;
  bool followControlWindow = false;  // the model's control window may be made again
  std::string menuDump;
  std::map<std::pair<int, int>, QAction*> actions;
  QTimer* timer = nullptr;
  QTimer* loopTimer = nullptr;
  bool syncing = false;
  // Under the preview: the two front-panel lines (items 2001 and 2002 of
  // the preview window) and the one-click panel's buttons.
  QLabel* lines[2] = {nullptr, nullptr};
  std::map<int32_t, QPushButton*> oneClickButtons;
};
std::unique_ptr<QApplication> g_app;
Front* g_front = nullptr;
int g_argc = 1;
char g_arg0[] = "kelvarine_encoder";
char* g_argv[] = {g_arg0, nullptr};

void AddMenuItems(QMenu* qmenu, MenuRef menu, int depth) {
  for (int item = 1; item <= HostCountMenuItems(menu); ++item) {
    const HostMenuItem* entry = HostGetMenuItem(menu, item);
    if (entry->text.rfind("---", 0) == 0) {
      qmenu->addSeparator();
      continue;
    }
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

// One widget a control of a model window, in a form; the widgets write the
// user's edits and clicks back (nothing once the model window is gone).
QWidget* BuildForm(WindowRef window, std::map<int32_t, QWidget*>* widgets) {
  auto* form = new QFormLayout();
  for (const auto& [controlSignature, controlId] : window->ControlIds()) {
    // Plain copies: the lambdas below capture them.
    const uint32_t signature = controlSignature;
    const int32_t id = controlId;
    HostControl* c = window->FindControl(signature, id);
    QWidget* widget = nullptr;
    const QString label = QString::number(id);
    auto hit = [window, id] {
      if (HostWindowExists(window)) HostHitControl(window, id);
    };
    auto control = [window, signature, id]() -> HostControl* {
      return HostWindowExists(window) ? window->FindControl(signature, id) : nullptr;
    };
    switch (c->kind) {
      case ControlKind::kButton: {
        auto* button = new QPushButton(QString::fromStdString(c->title));
        QObject::connect(button, &QPushButton::clicked, hit);
        widget = button;
        break;
      }
      case ControlKind::kText: {
        auto* edit = new QLineEdit();
        edit->setObjectName(label);
        QObject::connect(edit, &QLineEdit::textEdited, [control](const QString& text) {
          if (HostControl* found = control()) found->editText = text.toStdString();
        });
        widget = edit;
        break;
      }
      case ControlKind::kCheckBox: {
        auto* box = new QCheckBox(QString::fromStdString(c->title));
        QObject::connect(box, &QCheckBox::clicked, hit);
        widget = box;
        break;
      }
      case ControlKind::kPopup: {
        auto* combo = new QComboBox();
        QObject::connect(combo, &QComboBox::activated, [control, hit](int index) {
          if (HostControl* found = control()) found->value = static_cast<int16_t>(index + 1);
          hit();
        });
        widget = combo;
        break;
      }
      case ControlKind::kSlider: {
        auto* slider = new QSlider(Qt::Horizontal);
        QObject::connect(slider, &QSlider::sliderMoved, [control, hit](int value) {
          if (HostControl* found = control()) found->value = static_cast<int16_t>(value);
          hit();
        });
        widget = slider;
        break;
      }
      default:
        continue;
    }
    (*widgets)[id] = widget;
    form->addRow(label, widget);
  }
  auto* inner = new QWidget();
  inner->setLayout(form);
  return inner;
}

// Model -> widgets (a widget the user is editing keeps its text).
void SyncForm(WindowRef window, const std::map<int32_t, QWidget*>& widgets) {
  if (window == nullptr || !HostWindowExists(window)) return;
  for (auto [signature, id] : window->ControlIds()) {
    auto found = widgets.find(id);
    if (found == widgets.end()) continue;
    HostControl* c = window->FindControl(signature, id);
    QWidget* widget = found->second;
    widget->setEnabled(c->enabled);
    widget->setVisible(c->visible);
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
      if (!edit->hasFocus() && edit->text().toStdString() != c->editText) edit->setText(QString::fromStdString(c->editText));
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      box->setChecked(c->value != 0);
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      if (combo->count() != static_cast<int>(c->popup.items.size())) {
        combo->clear();
        for (const HostMenuItem& item : c->popup.items) combo->addItem(QString::fromStdString(item.text));
      } else {
        for (size_t i = 0; i < c->popup.items.size(); ++i)
          combo->setItemText(static_cast<int>(i), QString::fromStdString(c->popup.items[i].text));
      }
      combo->setCurrentIndex(c->value - 1);
    } else if (auto* slider = qobject_cast<QSlider*>(widget)) {
      slider->setRange(c->minimum, c->maximum);
      if (!slider->isSliderDown()) slider->setValue(c->value);
    }
  }
}

// The control window's form for the model's current control window (made
// again when the model's window is made again, at a capture start with
// another picture shape).  The old form goes once Qt is back in its loop.
void BuildControlWidgets() {
  g_front->widgets.clear();
  QWidget* form = BuildForm(g_front->controlModel, &g_front->widgets);
  if (QWidget* old = g_front->scroll->takeWidget()) old->deleteLater();
  g_front->scroll->setWidget(form);
}

void SyncControls() {
  if (g_front->followControlWindow && MacControlWnd != g_front->controlModel && MacControlWnd != nullptr) {
    g_front->controlModel = MacControlWnd;
    BuildControlWidgets();
  }
  WindowRef window = g_front->controlModel;
  if (window == nullptr || !HostWindowExists(window)) return;
  g_front->control->setWindowTitle(QString::fromStdString(window->title));
  SyncForm(window, g_front->widgets);
}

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
  dialog.setWindowTitle(QString::fromStdString(window->title.empty() ? window->name : window->title));
  std::map<int32_t, QWidget*> widgets;
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(BuildForm(window, &widgets));
  SyncForm(window, widgets);
  QTimer poll(&dialog);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!HostWindowExists(window) || !window->modalRunning) {
      dialog.done(0);
    } else {
      SyncForm(window, widgets);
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

// The panel below the preview: the two front-panel lines and the one-click
// buttons of the model's one-click panel.
QWidget* BuildPanel() {
  auto* panel = new QWidget();
  auto* layout = new QVBoxLayout(panel);
  for (int line = 0; line < 2; ++line) {
    g_front->lines[line] = new QLabel();
    g_front->lines[line]->setFont(QFont("monospace"));
    layout->addWidget(g_front->lines[line]);
  }
  auto* buttons = new QHBoxLayout();
  for (int32_t id : {1, 2, 3, 4, 5, 6, 10}) {
    auto* button = new QPushButton();
    QObject::connect(button, &QPushButton::clicked, [id] {
      // A one-click button may open a modal window: run from the run loop.
      MainRunLoop().Post([id] {
        if (OneClick != nullptr && HostWindowExists(OneClick)) HostHitControl(OneClick, id);
      });
    });
    g_front->oneClickButtons[id] = button;
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
  return panel;
}

void SyncPanel() {
  WindowRef preview = g_front->previewModel;
  if (preview != nullptr && HostWindowExists(preview)) {
    for (int line = 0; line < 2; ++line) {
      const HostControl* item = preview->FindControl(kHostCommandSignature, 2001 + line);
      const QString text = QString::fromStdString(item != nullptr ? item->editText : std::string());
      if (g_front->lines[line] != nullptr && g_front->lines[line]->text() != text) g_front->lines[line]->setText(text);
    }
  }
  const bool oneClick = OneClick != nullptr && HostWindowExists(OneClick);
  for (auto& [id, button] : g_front->oneClickButtons) {
    const HostControl* control = oneClick ? OneClick->FindControl(kHostCommandSignature, id) : nullptr;
    button->setVisible(control != nullptr);
    if (control != nullptr && button->text().toStdString() != control->title)
      button->setText(QString::fromStdString(control->title));
  }
}

void Tick() {
  if (MainRunLoop().QuitRequested()) {
    QCoreApplication::quit();
    return;
  }
  SyncMenuBar();
  SyncControls();
  if (g_front->previewModel != nullptr && HostWindowExists(g_front->previewModel)) {
    const std::string& title = g_front->previewModel->title;
    if (!title.empty() && g_front->main->windowTitle().toStdString() != title)
      g_front->main->setWindowTitle(QString::fromStdString(title));
  }
  SyncPanel();
  if (g_front->preview->TakePicture()) g_front->preview->update();
}

// The encoder program's front end.
class QtProgramFrontEnd : public FrontEnd {
 public:
  bool Open(int* argc, char** argv) override { return GuiOpen(argc, argv); }
  void Show() override {
    if (GuiStart(nullptr, nullptr, PlayerMainWnd, MacControlWnd)) g_front->followControlWindow = true;
  }
  void Run() override { GuiRunUntilQuit(); }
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
  g_front->main = std::make_unique<PreviewMainWindow>();
  g_front->main->model = previewWindow;
  g_front->main->setWindowTitle("Kelvarine Nortavex");
  auto* central = new QWidget(g_front->main.get());
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  g_front->preview = new PreviewWidget(central);
  column->addWidget(g_front->preview, 1);
  column->addWidget(BuildPanel());
  g_front->main->setCentralWidget(central);
  g_front->main->resize(640, 480);
  g_front->control = std::make_unique<QWidget>();
  g_front->control->resize(420, 700);
  g_front->scroll = new QScrollArea(g_front->control.get());
  g_front->scroll->setWidgetResizable(true);
  auto* layout = new QVBoxLayout(g_front->control.get());
  layout->addWidget(g_front->scroll);
  if (controlWindow != nullptr) BuildControlWidgets();
  Tick();
  g_front->main->show();
  if (controlWindow != nullptr) g_front->control->show();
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
  if (g_front != nullptr) {
    g_front->widgets.clear();
    g_front->actions.clear();
    g_front->oneClickButtons.clear();
    g_front->control.reset();
    g_front->main.reset();
    delete g_front;
    g_front = nullptr;
  }
  g_app.reset();
}

bool GuiGrab(const std::string& which, std::vector<uint32_t>* argb, int* width, int* height) {
  if (g_front == nullptr) return false;
  QImage image;
  if (which == "preview") {
    image = g_front->preview->grabFramebuffer();
  } else {
    image = g_front->control->grab().toImage();
  }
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
  QImage image = which == "preview" ? g_front->main->grab().toImage() : g_front->control->grab().toImage();
  if (which == "preview") {
    // The OpenGL area is grabbed from its framebuffer and placed over it.
    QPainter painter(&image);
    painter.drawImage(g_front->preview->mapTo(g_front->main.get(), QPoint(0, 0)), g_front->preview->grabFramebuffer());
  }
  return image.save(QString::fromStdString(path));
}

int GuiPreviewTextureDefinitions() { return g_front != nullptr ? g_front->preview->TextureDefinitions() : 0; }

std::string GuiControlText(int32_t id) {
  if (g_front == nullptr) return "";
  auto found = g_front->widgets.find(id);
  if (found == g_front->widgets.end()) return "";
  if (auto* edit = qobject_cast<QLineEdit*>(found->second)) return edit->text().toStdString();
  if (auto* combo = qobject_cast<QComboBox*>(found->second)) return combo->currentText().toStdString();
  return "";
}

void GuiTypeControlText(int32_t id, const std::string& text) {
  auto found = g_front != nullptr ? g_front->widgets.find(id) : std::map<int32_t, QWidget*>::iterator();
  if (g_front == nullptr || found == g_front->widgets.end()) return;
  if (auto* edit = qobject_cast<QLineEdit*>(found->second)) {
    edit->setText(QString());
    edit->insert(QString::fromStdString(text));  // as typed: textEdited follows
    emit edit->textEdited(edit->text());
  }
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
  if (g_front == nullptr || (line != 1 && line != 2) || g_front->lines[line - 1] == nullptr) return "";
  return g_front->lines[line - 1]->text().toStdString();
}

bool GuiClickOneClick(int32_t id) {
  if (g_front == nullptr) return false;
  auto found = g_front->oneClickButtons.find(id);
  if (found == g_front->oneClickButtons.end() || !found->second->isVisible()) return false;
  found->second->click();
  return true;
}
