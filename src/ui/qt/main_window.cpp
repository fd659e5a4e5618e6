#include "ui/qt/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QThread>
#include <map>

#include "content/http_backend.h"
#include "device/chidcmd.h"
#include "device/hid_backend.h"
#include "port/window_port.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "ui/qt/qt_window_port.h"
#include "ui/shell/controls.h"
#include "workflow/workers.h"

namespace vqr::ui::qt {

namespace {

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

QString Entry(int id) {
  return ToQString(text::StringTableEntry(id));
}

// A push button that draws a focus frame inside its bevel while it has the keyboard focus. Both
// buttons of the window are default buttons, which the style already draws with the frame it
// uses for the focus: without this one, Tab would move the focus without showing where. The
// frame shows once the keyboard has moved the focus, as the style's own focus frames do.
class FocusFrameButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void paintEvent(QPaintEvent* event) override {
    QPushButton::paintEvent(event);
    if (!hasFocus()) return;
    QStyleOptionFocusRect frame;
    frame.initFrom(this);
    const int inset = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this) + 2;
    frame.rect = rect().adjusted(inset, inset, -inset, -inset);
    frame.backgroundColor = palette().color(QPalette::Button);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
  }
};

// A group box's title as a name: without the spaces and the colon it is drawn with
// ("  USB 裝置 : " reads "USB 裝置").
QString GroupName(int id) {
  QString title = Entry(FindControl(id)->textId).trimmed();
  if (title.endsWith(u':') || title.endsWith(u'：')) title.chop(1);
  return title.trimmed();
}

QRect RectOf(int id) {
  const ControlRect r = FindControl(id)->rect;
  return QRect(r.x, r.y, r.width, r.height);
}

// The window that listens to each backend's removal notices. A backend holds one listener, so
// a window that closes takes back only a registration that is still its own. GUI thread only.
std::map<hid::HidBackend*, MainWindow*>& RemovalListeners() {
  static std::map<hid::HidBackend*, MainWindow*> listeners;
  return listeners;
}

// Dialog units to pixels for `font`, the way dialog templates are laid out: a horizontal unit is
// a quarter of the font's average character width, a vertical unit an eighth of its height.
struct DialogUnits {
  explicit DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX = (metrics.horizontalAdvance(letters) / 26 + 1) / 2;
    baseY = metrics.height();
  }
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  int X(int units) const { return units * baseX / 4; }
  int Y(int units) const { return units * baseY / 8; }
  int baseX;
  int baseY;
};

}  // namespace

QString ControlObjectName(int id) {
  return QStringLiteral("0x") + QStringLiteral("%1").arg(id, 2, 16, QLatin1Char('0')).toUpper();
}

QIcon ProgramIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128})
    icon.addFile(QStringLiteral(":/vqr03/icons/vqr03-%1.png").arg(size), QSize(size, size));
  return icon;
}

QString WindowTitle() {
  return ToQString(text::FormatText(text::StringTableEntry(text::kStrWindowTitle),
                                    {kProgramMajor, kProgramMinor}));
}

MainWindow::MainWindow(WindowOptions options) : m_options(std::move(options)) {
  setObjectName(Entry(text::kStrClassName));
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(WindowTitle());
  setWindowIcon(ProgramIcon());
  resize(kWindowSize, kWindowSize);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect desktop = screen->geometry();
    move(desktop.x() + desktop.width() / 2 - kWindowSize / 2,
         desktop.y() + desktop.height() / 2 - kWindowSize / 2);
  }

  // The controls in their order of creation; later siblings lie above earlier ones, so the
  // image list covers the blank label.
  for (std::size_t i = 0; i < kControls.size(); ++i) {
    const ControlEntry& entry = kControls[i];
    const QString caption =
        entry.textId == 0 ? QString()
                          : ToQString(StartingCaption(entry, text::StringTableEntry(entry.textId)));
    QWidget* control = nullptr;
    switch (entry.kind) {
      case ControlKind::kGroupBox:
        control = new QGroupBox(caption, this);
        break;
      case ControlKind::kLabel: {
        auto* label = new QLabel(caption, this);
        label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        control = label;
        break;
      }
      case ControlKind::kButton: {
        auto* button = new FocusFrameButton(caption, this);
        button->setDefault(true);
        control = button;
        break;
      }
      case ControlKind::kDropDownList:
        control = new QComboBox(this);
        break;
    }
    control->setObjectName(ControlObjectName(entry.id));
    const QRect rect = RectOf(entry.id);
    // A drop-down list's rectangle is the extent of its open list: closed, it is one line.
    control->setGeometry(
        rect.x(), rect.y(), rect.width(),
        entry.kind == ControlKind::kDropDownList ? control->sizeHint().height() : rect.height());
    m_controls[i] = control;
  }
  m_startButton = qobject_cast<QPushButton*>(Control(kStartButton));
  connect(m_startButton, &QPushButton::clicked, this, &MainWindow::OnStart);
  connect(qobject_cast<QPushButton*>(Control(kExitButton)), &QPushButton::clicked, this,
          &MainWindow::OnExit);
  // The start button waits, disabled, for a device to be identified.
  m_startButton->setEnabled(false);
  // What assistive technology reads: the image list by the title of the group it stands in, the
  // device label by its text (the default) with its group's title as the description. The
  // start button reads as its caption, which is the update's progress while it runs; Qt tells
  // assistive technology of every change of a button's or a label's text.
  Control(kImageList)->setAccessibleName(GroupName(kVersionGroup));
  Control(kDeviceLabel)->setAccessibleDescription(GroupName(kDeviceGroup));
  // The keyboard's order, as in the Windows program: the image list, the start button, the
  // exit button; the focus starts on the list. Labels and group boxes take no focus.
  QWidget::setTabOrder(Control(kImageList), m_startButton);
  QWidget::setTabOrder(m_startButton, Control(kExitButton));
  for (QWidget* control : m_controls)
    if (control->focusPolicy() != Qt::NoFocus) control->setFocusPolicy(Qt::StrongFocus);
  Control(kImageList)->setFocus();

  m_timer.setInterval(static_cast<int>(m_options.tickPeriod.count()));
  connect(&m_timer, &QTimer::timeout, this, &MainWindow::Tick);
  m_timer.start();

  // Alt + "?" and Alt + "/" open the about box. They are character keys: with a layout where
  // "?" is a shifted key the key mapper offers Alt+? for Alt+Shift+/.
  auto* about = new QAction(this);
  about->setShortcuts(
      {QKeySequence(Qt::ALT | Qt::Key_Question), QKeySequence(Qt::ALT | Qt::Key_Slash)});
  about->setShortcutContext(Qt::WindowShortcut);
  connect(about, &QAction::triggered, this, &MainWindow::ShowAbout);
  addAction(about);

  m_port = std::make_unique<QtWindowPort>(*this);
  WorkerContext context = m_options.context;
  context.port = m_port.get();
  if (context.http == nullptr) context.http = &PlatformHttpBackend();
  m_controller = std::make_unique<WindowController>(*m_port, static_cast<SearchTimer&>(*this),
                                                    std::move(context));
  if (m_options.startWorker) m_controller->SetWorkerStarter(m_options.startWorker);
  m_controller->SetNoticeHandler([this](const std::u16string& text) { ShowDeviceNotice(text); });

  ListenForRemovals(g_hidCmd.IO().Backend());
}

MainWindow::~MainWindow() {
  // No removal notice may reach the window any more (one running is waited for), then no
  // worker may wait for this window any more, then none may outlive it.
  StopListeningForRemovals();
  m_port->Close();
  m_controller->Shutdown();
}

void MainWindow::StartSearchTimer() {
  m_timer.start(static_cast<int>(m_options.tickPeriod.count()));
}

void MainWindow::StopSearchTimer() {
  m_timer.stop();
}

void MainWindow::ShowDeviceNotice(const std::u16string& text) {
  if (text.empty()) {
    if (m_notice != nullptr) m_notice->hide();
    return;
  }
  if (m_notice == nullptr) {
    m_notice = new QMessageBox(QMessageBox::Warning, Entry(text::kStrClassName), QString(),
                               QMessageBox::Ok, this);
    m_notice->setObjectName(QStringLiteral("deviceNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWindowModality(Qt::NonModal);  // the search and the window go on meanwhile
  }
  m_notice->setText(ToQString(text));
  m_notice->show();
}

QWidget* MainWindow::Control(int id) const {
  for (std::size_t i = 0; i < kControls.size(); ++i)
    if (kControls[i].id == id) return m_controls[i];
  return nullptr;
}

void MainWindow::ListenForRemovals(hid::HidBackend& backend) {
  StopListeningForRemovals();
  backend.SetRemovalListener(&MainWindow::RelayRemoval, this);
  RemovalListeners()[&backend] = this;
  m_removalBackend = &backend;
}

void MainWindow::StopListeningForRemovals() {
  if (m_removalBackend == nullptr) return;
  auto& listeners = RemovalListeners();
  const auto own = listeners.find(m_removalBackend);
  if (own != listeners.end() && own->second == this) {
    // Once this returns the backend never calls the relay for this window again.
    m_removalBackend->SetRemovalListener(nullptr, nullptr);
    listeners.erase(own);
  }
  m_removalBackend = nullptr;
}

void MainWindow::RelayRemoval(void* context, const std::u16string& path, std::uint16_t vendor) {
  (void)path;
  auto* window = static_cast<MainWindow*>(context);
  // Direct when raised on the GUI thread, posted otherwise. A posted notice is dropped if the
  // window is destroyed before it runs, and ignored if the window stopped listening meanwhile.
  QMetaObject::invokeMethod(
      window,
      [window, vendor] {
        if (window->m_removalBackend != nullptr) window->OnInterfaceRemoved(vendor);
      },
      Qt::AutoConnection);
}

void MainWindow::Tick() {
  m_controller->Tick();
}

void MainWindow::OnInterfaceRemoved(std::uint16_t vendor) {
  m_controller->OnInterfaceRemoved(vendor);
}

void MainWindow::OnStart() {
  m_controller->OnStart();
}

void MainWindow::OnExit() {
  m_exitRequested = true;
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (!m_exitRequested) {
    // The window has no close box; only the exit button ends the program.
    event->ignore();
    return;
  }
  event->accept();
  StopListeningForRemovals();
  QCoreApplication::exit(0);
}

void MainWindow::ShowAbout() {
  QDialog* box = CreateAboutBox(this);
  box->exec();
  delete box;
}

QDialog* CreateAboutBox(QWidget* owner) {
  auto* box = new QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                     Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  box->setObjectName(QStringLiteral("0x67"));  // dialog resource 103
  box->setWindowTitle(Entry(text::kStrAboutCaption));
  box->setModal(true);
  QFont font = box->font();
  font.setPointSize(9);
  box->setFont(font);
  const DialogUnits units(font);
  box->setFixedSize(units.X(170), units.Y(62));

  auto* icon = new QLabel(box);
  icon->setObjectName(QStringLiteral("icon"));
  const QRect iconRect = units.Rect(14, 14, 0, 0);
  icon->setPixmap(ProgramIcon().pixmap(32, 32));
  icon->setGeometry(iconRect.x(), iconRect.y(), 32, 32);

  auto* text = new QLabel(ToQString(text::FormatText(text::StringTableEntry(text::kStrAboutText),
                                                     {kProgramMajor, kProgramMinor})),
                          box);
  text->setObjectName(QStringLiteral("text"));
  text->setGeometry(units.Rect(42, 14, 114, 8));

  auto* ok = new QPushButton(Entry(text::kStrAboutOk), box);
  ok->setObjectName(ControlObjectName(1));
  ok->setGeometry(units.Rect(113, 41, 50, 14));
  ok->setDefault(true);
  ok->setFocus();
  QObject::connect(ok, &QPushButton::clicked, box, &QDialog::accept);
  return box;
}

}  // namespace vqr::ui::qt
