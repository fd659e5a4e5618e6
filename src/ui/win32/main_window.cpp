#include "ui/win32/main_window.h"

// clang-format off
#include "ui/win32/win32_api.h"
#include <dbt.h>
#include <shellapi.h>
// clang-format on

// mingw-w64's hidsdi.h declares C functions without extern "C" guards.
extern "C" {
#include <hidsdi.h>
}

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "content/http_backend.h"
#include "device/chidcmd.h"
#include "port/window_port.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "ui/shell/controller.h"
#include "ui/shell/controls.h"
#include "ui/shell/window_arguments.h"
#include "ui/win32/win32_port.h"
#include "vqr03_resources.h"
#include "vqr_version.h"
#include "workflow/workers.h"

namespace vqr::win32 {

namespace {

constexpr int kVersionMajor = VQR_VERSION_MAJOR;
constexpr int kVersionMinor = VQR_VERSION_MINOR;
constexpr UINT_PTR kSearchTimer = 0;
constexpr UINT kSearchPeriodMs = 1000;
constexpr UINT kBaseDpi = 96;  // the DPI the layout's pixels are given at
constexpr DWORD kMainStyle = WS_CAPTION | WS_THICKFRAME;  // no system menu, no close box

// A control and its rectangle at 96 DPI, kept to lay the controls out again when the window's
// DPI changes.
struct Placement {
  HWND control;
  int x, y, width, height;
};

// The device notice: why a device that is plugged in cannot be opened. A small window owned by
// the main window, shown without taking the focus and without stopping the search.
constexpr wchar_t kNoticeClass[] = L"vqr03-notice";
constexpr int kNoticeTextId = 1;
constexpr int kNoticeMargin = 12;      // at 96 DPI
constexpr int kNoticeTextWidth = 420;  // at 96 DPI

// The window's DPI: GetDpiForWindow where the system has it (Windows 10 1607 and later), else
// the vertical pixels per inch of the window's device context. The process is per-monitor DPI
// aware (its manifest), so both give the real DPI of the monitor, not 96.
UINT WindowDpi(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow =
      reinterpret_cast<GetDpiForWindowFunction>(reinterpret_cast<void (*)()>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  if (getDpiForWindow != nullptr) {
    const UINT dpi = getDpiForWindow(window);
    if (dpi != 0) return dpi;
  }
  int dpi = 0;
  if (HDC context = GetDC(window)) {
    dpi = GetDeviceCaps(context, LOGPIXELSY);
    ReleaseDC(window, context);
  }
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

// A length of the 96-DPI layout at `dpi`.
int Scale(int length, UINT dpi) {
  return MulDiv(length, static_cast<int>(dpi), static_cast<int>(kBaseDpi));
}

// The style bits of a control of the control table beyond WS_CHILD | WS_VISIBLE.
DWORD ControlStyle(const ui::ControlEntry& entry) {
  DWORD style = 0;
  switch (entry.kind) {
    case ui::ControlKind::kGroupBox:
      style = BS_GROUPBOX;
      break;
    case ui::ControlKind::kLabel:
      style = SS_CENTER;
      break;
    case ui::ControlKind::kButton:
      style = BS_DEFPUSHBUTTON | WS_TABSTOP;
      break;
    case ui::ControlKind::kDropDownList:
      style = CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_TABSTOP;
      break;
  }
  // A control that another lies over clips its siblings so that, however the two are
  // repainted, it never paints over the one above it.
  if (entry.layer == ui::ControlLayer::kUnder) style |= WS_CLIPSIBLINGS;
  return style;
}

// The system DPI, the one the stock fonts are made for.
UINT SystemDpi() {
  int dpi = 0;
  if (HDC screen = GetDC(nullptr)) {
    dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

// True when the broadcast names a device interface whose path holds the vendor field "0416"
// at characters 12 to 15. The name is only read within the size the broadcast declares and
// up to its terminating 0, so a short or malformed broadcast cannot be read past its end.
bool IsOurVendorInterface(const DEV_BROADCAST_HDR* header) {
  if (header == nullptr || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE) return false;
  constexpr std::size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  if (header->dbch_size < kNameOffset) return false;
  const auto* broadcast = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
  const std::size_t units = (header->dbch_size - kNameOffset) / sizeof(wchar_t);
  constexpr std::size_t kVendorAt = 12;
  constexpr wchar_t kVendor[] = L"0416";
  if (units < kVendorAt + 4) return false;
  for (std::size_t i = 0; i < kVendorAt + 4; ++i)
    if (broadcast->dbcc_name[i] == L'\0') return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (broadcast->dbcc_name[kVendorAt + i] != kVendor[i]) return false;
  return true;
}

// Closes `window` when it is a dialog of this process that another thread shows (a worker's
// message box). The window thread's own dialogs (the about box) are left alone.
BOOL CALLBACK CloseWorkerMessageBox(HWND window, LPARAM) {
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(window, &process);
  wchar_t name[8] = {};
  if (process == GetCurrentProcessId() && thread != GetCurrentThreadId() &&
      GetClassNameW(window, name, 8) > 0 && std::wstring(name) == L"#32770")
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  return TRUE;
}

INT_PTR CALLBACK AboutProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      // The template's texts are the original language's; the box speaks the program's. The
      // parameter is the module whose string table holds its texts.
      const auto instance = reinterpret_cast<HINSTANCE>(lParam);
      SetWindowTextW(dialog, Wide(LoadTableString(instance, text::kStrAboutCaption)).c_str());
      SetDlgItemTextW(dialog, VQR_IDC_ABOUT_TEXT,
                      Wide(text::FormatText(LoadTableString(instance, text::kStrAboutText),
                                            {kVersionMajor, kVersionMinor}))
                          .c_str());
      SetDlgItemTextW(dialog, IDOK, Wide(LoadTableString(instance, text::kStrAboutOk)).c_str());
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

// The main window and everything it keeps: its port, its search and unplug controller, the
// controls' placements and font, the device notice. Only the window thread reads or writes it
// after start-up; workers reach the window through the port. Every text is formatted into a
// local string of the thread that shows it, so no text buffer is shared between threads. The
// search timer is timer 0 of the main window.
class Window final : public ui::SearchTimer {
 public:
  Window(HINSTANCE instance, WindowOptions options)
      : m_instance(instance), m_options(std::move(options)) {}
  ~Window() override { ShutDown(); }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates, shows and registers the window (see CreateMainWindow); false on failure.
  bool Create(int showCommand);
  // See ShutDownMainWindow.
  void ShutDown();

  HWND Handle() const { return m_window; }
  Win32Port* Port() const { return m_port.get(); }
  HWND Notice() const { return m_notice != nullptr && IsWindow(m_notice) ? m_notice : nullptr; }

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);

  void StartSearchTimer() override { SetTimer(m_window, kSearchTimer, kSearchPeriodMs, nullptr); }
  void StopSearchTimer() override { KillTimer(m_window, kSearchTimer); }

  std::u16string TableString(int id) const { return LoadTableString(m_instance, id); }
  HWND CreateControl(const ui::ControlEntry& entry);
  void SetControlFont(UINT dpi);
  void LayOutControls(UINT dpi);
  void ShowDeviceNotice(const std::u16string& text);
  void OnDeviceChange(WPARAM event, LPARAM data);

  HINSTANCE m_instance;
  WindowOptions m_options;
  HWND m_window = nullptr;
  std::unique_ptr<Win32Port> m_port;
  std::unique_ptr<ui::WindowController> m_controller;
  std::vector<Placement> m_placements;
  // The controls' font at a DPI other than the system's; null while they use the default.
  HFONT m_dpiFont = nullptr;
  // The device notice while one is shown (or was, until the user closed it); else null.
  HWND m_notice = nullptr;
  // The control that had the focus when the window was last deactivated.
  HWND m_focus = nullptr;
};

// The process's main window; null before the first and after ShutDownMainWindow.
std::unique_ptr<Window> g_window;

// Creates the control `entry` of the control table with its starting caption and style, at its
// 96-DPI rectangle scaled to the parent's DPI, and keeps the rectangle for a later change of
// DPI.
HWND Window::CreateControl(const ui::ControlEntry& entry) {
  const ui::ControlRect& r = entry.rect;
  const UINT dpi = WindowDpi(m_window);
  const std::u16string text =
      entry.textId == 0 ? std::u16string() : ui::StartingCaption(entry, TableString(entry.textId));
  HWND control = CreateWindowExW(
      0, entry.windowClass, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | ControlStyle(entry),
      Scale(r.x, dpi), Scale(r.y, dpi), Scale(r.width, dpi), Scale(r.height, dpi), m_window,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(entry.id)), m_instance, nullptr);
  if (control != nullptr) m_placements.push_back({control, r.x, r.y, r.width, r.height});
  return control;
}

// The controls draw their texts in the system font, made for the system DPI. At another DPI
// (a monitor of its own) they get that font scaled to it, so that the texts keep fitting the
// scaled rectangles; back at the system DPI they return to the default.
void Window::SetControlFont(UINT dpi) {
  const UINT systemDpi = SystemDpi();
  HFONT font = nullptr;
  if (dpi != systemDpi) {
    LOGFONTW face{};
    if (GetObjectW(GetStockObject(SYSTEM_FONT), sizeof face, &face) == sizeof face) {
      face.lfHeight = MulDiv(face.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
      face.lfWidth = MulDiv(face.lfWidth, static_cast<int>(dpi), static_cast<int>(systemDpi));
      font = CreateFontIndirectW(&face);
    }
  }
  if (font == nullptr && m_dpiFont == nullptr) return;  // the default, as before
  for (const Placement& p : m_placements)
    SendMessageW(p.control, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  if (m_dpiFont != nullptr) DeleteObject(m_dpiFont);
  m_dpiFont = font;
}

// Moves every control to its rectangle at `dpi`, in the font for `dpi`.
void Window::LayOutControls(UINT dpi) {
  for (const Placement& p : m_placements)
    SetWindowPos(p.control, nullptr, Scale(p.x, dpi), Scale(p.y, dpi), Scale(p.width, dpi),
                 Scale(p.height, dpi), SWP_NOZORDER | SWP_NOACTIVATE);
  SetControlFont(dpi);
}

// Shows `text` in the device notice, or closes the notice when `text` is empty (the device was
// found after all). The user may close it; the controller shows it again only for a new
// arrival.
void Window::ShowDeviceNotice(const std::u16string& text) {
  if (m_notice != nullptr && !IsWindow(m_notice)) m_notice = nullptr;
  if (text.empty()) {
    if (m_notice != nullptr) DestroyWindow(m_notice);
    m_notice = nullptr;
    return;
  }
  const UINT dpi = WindowDpi(m_window);
  if (m_notice == nullptr) {
    WNDCLASSEXW noticeClass{};
    noticeClass.cbSize = sizeof noticeClass;
    noticeClass.lpfnWndProc = DefWindowProcW;
    noticeClass.hInstance = m_instance;
    noticeClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    noticeClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    noticeClass.lpszClassName = kNoticeClass;
    RegisterClassExW(&noticeClass);  // a second notice of the process finds the class there
    m_notice = CreateWindowExW(
        WS_EX_TOOLWINDOW, kNoticeClass, Wide(TableString(text::kStrClassName)).c_str(),
        WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0, m_window, nullptr, m_instance, nullptr);
    if (m_notice == nullptr) return;
    HWND label = CreateWindowExW(
        0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_LEFT, 0, 0, 0, 0, m_notice,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kNoticeTextId)), m_instance, nullptr);
    SendMessageW(label, WM_SETFONT,
                 reinterpret_cast<WPARAM>(m_dpiFont != nullptr ? m_dpiFont
                                                               : GetStockObject(DEFAULT_GUI_FONT)),
                 FALSE);
  }
  HWND label = GetDlgItem(m_notice, kNoticeTextId);
  const std::wstring wide = Wide(text);
  SetWindowTextW(label, wide.c_str());
  // The text's height at the notice's width, measured with the label's own font.
  RECT textRect{0, 0, Scale(kNoticeTextWidth, dpi), 0};
  if (HDC context = GetDC(label)) {
    HGDIOBJ old =
        SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(label, WM_GETFONT, 0, 0)));
    DrawTextW(context, wide.c_str(), -1, &textRect, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(context, old);
    ReleaseDC(label, context);
  }
  const int margin = Scale(kNoticeMargin, dpi);
  MoveWindow(label, margin, margin, textRect.right, textRect.bottom, FALSE);
  RECT frame{0, 0, textRect.right + 2 * margin, textRect.bottom + 2 * margin};
  AdjustWindowRectEx(&frame, WS_POPUP | WS_CAPTION | WS_SYSMENU, FALSE, WS_EX_TOOLWINDOW);
  // Beside the main window's right edge, its top aligned with the main window's.
  RECT main{};
  GetWindowRect(m_window, &main);
  SetWindowPos(m_notice, nullptr, main.right, main.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(m_notice, SW_SHOWNOACTIVATE);
  InvalidateRect(m_notice, nullptr, TRUE);
}

// The unplug of an interface whose path names the device's vendor: back to searching.
void Window::OnDeviceChange(WPARAM event, LPARAM data) {
  if (event != DBT_DEVICEREMOVECOMPLETE || !m_controller) return;
  if (!IsOurVendorInterface(reinterpret_cast<const DEV_BROADCAST_HDR*>(data))) return;
  m_controller->OnInterfaceRemoved(kDeviceVendor);
}

LRESULT CALLBACK Window::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The window's object comes with its creation and stays with the window; messages sent
  // before it arrives get the default handling.
  if (message == WM_NCCREATE) {
    auto* self = static_cast<Window*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->m_window = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  return self->OnMessage(message, wParam, lParam);
}

LRESULT Window::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  HWND window = m_window;
  switch (message) {
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case VQR_IDM_ABOUT:
          DialogBoxParamW(m_instance, MAKEINTRESOURCEW(VQR_IDD_ABOUT), window, AboutProc,
                          reinterpret_cast<LPARAM>(m_instance));
          return 0;
        case ui::kStartButton:
          if (m_controller) m_controller->OnStart();
          return 0;
        case ui::kExitButton:
          DestroyWindow(window);
          return 0;
        default:
          break;
      }
      break;
    case WM_TIMER:
      if (m_controller) m_controller->Tick();
      return 0;
    case WM_DEVICECHANGE:
      OnDeviceChange(wParam, lParam);
      return 0;
    case Win32Port::kBatchMessage:
      (*reinterpret_cast<const std::function<void()>*>(lParam))();
      return 0;
    case Win32Port::kEndMessage:
      DestroyWindow(window);
      return 0;
    case WM_DPICHANGED: {
      // Moved to a monitor of another DPI, or the DPI changed: take the rectangle the system
      // suggests (the window scaled around the same place) and scale the controls to match.
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      if (suggested != nullptr)
        SetWindowPos(window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
      LayOutControls(HIWORD(wParam));
      return 0;
    }
    case WM_NEXTDLGCTL: {
      // Tab and Shift+Tab in the message loop (IsDialogMessageW): the focus moves to the next
      // or the previous enabled control with a tab stop. A dialog's procedure would do this;
      // the main window is no dialog, so it does it itself, without the dialog's changes to
      // the buttons' default style.
      HWND target = nullptr;
      if (LOWORD(lParam) != 0) {
        target = reinterpret_cast<HWND>(wParam);
      } else {
        HWND focus = GetFocus();
        target = GetNextDlgTabItem(window, IsChild(window, focus) ? focus : nullptr, wParam != 0);
      }
      if (target != nullptr) SetFocus(target);
      return 0;
    }
    case WM_ACTIVATE:
      // The control with the focus keeps it while another window is active.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        m_focus = IsChild(window, focus) ? focus : nullptr;
      }
      break;
    case WM_SETFOCUS: {
      // The window itself takes no keys: the focus goes on to the control that had it, or to
      // the first one with a tab stop.
      HWND target = m_focus != nullptr && IsWindow(m_focus) && IsWindowEnabled(m_focus)
                        ? m_focus
                        : GetNextDlgTabItem(window, nullptr, FALSE);
      if (target != nullptr) SetFocus(target);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      BeginPaint(window, &paint);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_DESTROY:
      if (m_dpiFont != nullptr) {
        // The controls are destroyed after this message: they forget the font first.
        for (const Placement& p : m_placements) SendMessageW(p.control, WM_SETFONT, 0, FALSE);
        DeleteObject(m_dpiFont);
        m_dpiFont = nullptr;
      }
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

bool Window::Create(int showCommand) {
  HINSTANCE instance = m_instance;

  const std::wstring title =
      Wide(text::FormatText(TableString(text::kStrWindowTitle), {kVersionMajor, kVersionMinor}));
  const std::wstring className = Wide(TableString(VQR_IDC_MAIN));

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &Window::Proc;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(VQR_IDI_LARGE));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszMenuName = MAKEINTRESOURCEW(VQR_IDC_MAIN);  // no such menu: no menu bar
  windowClass.lpszClassName = className.c_str();
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(VQR_IDI_SMALL), IMAGE_ICON,
                 GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  RegisterClassExW(&windowClass);  // a second window of the process finds the class there

  // Centred on the desktop's client area with signed division, as a 400 x 400 window.
  RECT desktop;
  GetClientRect(GetDesktopWindow(), &desktop);
  const int x = static_cast<int>(desktop.right - desktop.left) / 2 - ui::kWindowSize / 2;
  const int y = static_cast<int>(desktop.bottom - desktop.top) / 2 - ui::kWindowSize / 2;
  HWND window = CreateWindowExW(0, className.c_str(), title.c_str(), kMainStyle, x, y,
                                ui::kWindowSize, ui::kWindowSize, nullptr, nullptr, instance, this);
  if (window == nullptr) return false;
  // The 400 x 400 pixels are those of 96 DPI: at another DPI the window is as much larger,
  // centred the same way, before it is shown.
  if (const UINT dpi = WindowDpi(window); dpi != kBaseDpi) {
    const int size = Scale(ui::kWindowSize, dpi);
    const int width = static_cast<int>(desktop.right - desktop.left);
    const int height = static_cast<int>(desktop.bottom - desktop.top);
    SetWindowPos(window, nullptr, width / 2 - size / 2, height / 2 - size / 2, size, size,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  }
  m_port = std::make_unique<Win32Port>(instance, window);
  WorkerContext context = m_options.context;
  context.port = m_port.get();
  if (context.http == nullptr) context.http = &PlatformHttpBackend();
  m_controller =
      std::make_unique<ui::WindowController>(*m_port, *this, std::move(context), m_options.workers);
  // The notice handler runs on the thread that searches: this one, on the search timer.
  m_controller->SetNoticeHandler([this](const std::u16string& text) { ShowDeviceNotice(text); });

  ShowWindow(window, showCommand);
  UpdateWindow(window);

  for (const ui::ControlEntry& entry : ui::kControls) {
    HWND control = CreateControl(entry);
    // The start button waits, disabled, for a device to be identified.
    if (entry.id == ui::kStartButton) EnableWindow(control, FALSE);
    // A control that lies over an earlier one goes on top of its siblings so that it is the
    // one drawn there.
    if (control != nullptr && entry.layer == ui::ControlLayer::kOver)
      SetWindowPos(control, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  }
  StartSearchTimer();
  // The window took the focus when it was shown, before it had controls: the focus goes on to
  // the first control with a tab stop.
  if (GetFocus() == window) SendMessageW(window, WM_SETFOCUS, 0, 0);
  // On a monitor whose DPI is not the system's the controls need a font for it.
  SetControlFont(WindowDpi(window));

  // Unplug notices for every interface of the HID class. The filter is the whole record,
  // 32 bytes on 32- and 64-bit Windows alike (the one-unit name rounds up to the alignment).
  DEV_BROADCAST_DEVICEINTERFACE_W filter{};
  static_assert(sizeof filter == 32);
  filter.dbcc_size = sizeof filter;
  filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  HidD_GetHidGuid(&filter.dbcc_classguid);
  if (RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE) == nullptr) {
    DestroyWindow(window);
    return false;
  }
  return true;
}

void Window::ShutDown() {
  if (m_port) m_port->Close();
  // A message box that a worker shows outlives a main window destroyed under it; it is
  // closed here so that the worker can return and be joined.
  if (m_controller) m_controller->Shutdown([] { EnumWindows(CloseWorkerMessageBox, 0); });
  m_controller.reset();
  m_port.reset();
  if (m_notice != nullptr && IsWindow(m_notice)) DestroyWindow(m_notice);
  m_notice = nullptr;
  // A window still standing no longer reaches this object.
  if (m_window != nullptr && IsWindow(m_window)) SetWindowLongPtrW(m_window, GWLP_USERDATA, 0);
  m_window = nullptr;
}

}  // namespace

HWND MainWindow() {
  return g_window ? g_window->Handle() : nullptr;
}

HWND DeviceNoticeWindow() {
  return g_window ? g_window->Notice() : nullptr;
}

ui::WindowPort& Port() {
  Win32Port* port = g_window ? g_window->Port() : nullptr;
  return port != nullptr ? static_cast<ui::WindowPort&>(*port) : ui::NullPort();
}

void ShutDownMainWindow() {
  g_window.reset();
}

HWND CreateMainWindow(HINSTANCE instance, int showCommand, WindowOptions options) {
  ShutDownMainWindow();
  g_window = std::make_unique<Window>(instance, std::move(options));
  if (!g_window->Create(showCommand)) return nullptr;
  return g_window->Handle();
}

void ProcessMessage(HWND mainWindow, HACCEL accelerators, MSG& message) {
  if (mainWindow != nullptr && TranslateAcceleratorW(mainWindow, accelerators, &message)) return;
  if (mainWindow != nullptr && IsWindow(mainWindow) && IsDialogMessageW(mainWindow, &message))
    return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

int RunMessageLoop(HINSTANCE instance, HWND mainWindow) {
  HACCEL accelerators = LoadAcceleratorsW(instance, MAKEINTRESOURCEW(VQR_IDC_MAIN));
  MSG message{};
  BOOL got;
  while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0)
    ProcessMessage(mainWindow, accelerators, message);
  return got == 0 ? static_cast<int>(message.wParam) : 0;
}

int RunMainWindow(HINSTANCE instance, int showCommand, WindowOptions options) {
  HWND window = CreateMainWindow(instance, showCommand, std::move(options));
  if (window == nullptr) {
    ShutDownMainWindow();
    return 0;
  }
  const int code = RunMessageLoop(instance, window);
  ShutDownMainWindow();
  return code;
}

ui::WindowArguments ParseCommandLine(const wchar_t* commandLine) {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(commandLine, &count);
  if (arguments == nullptr) {
    ui::WindowArguments unreadable;
    unreadable.mode = ui::WindowArguments::Mode::kUsage;
    return unreadable;
  }
  std::vector<std::string> utf8;
  for (int i = 1; i < count; ++i) utf8.push_back(text::Utf16ToUtf8(FromWide(arguments[i])));
  LocalFree(arguments);
  const std::vector<std::string_view> views(utf8.begin(), utf8.end());
  return ui::ParseWindowArguments(views, true);
}

VersionShown ShowVersion(const std::string& text) {
  const std::wstring wide = Wide(text::Utf8ToUtf16(text + "\n"));
  // Output redirected by whoever started the program (a pipe, a file): the text as UTF-8, as
  // the command line's programs write it.
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  if (output != nullptr && output != INVALID_HANDLE_VALUE) {
    const DWORD type = GetFileType(output);
    if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) {
      const std::string bytes = text + "\n";
      DWORD written = 0;
      if (WriteFile(output, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
          written == bytes.size())
        return VersionShown::kOutput;
    }
  }
  // The console of the program that started this one (a command prompt). A process that is
  // already attached to it (Wine gives a window program started from a console that console)
  // is refused with ERROR_ACCESS_DENIED and writes to it as well.
  const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != FALSE;
  if (attached || GetLastError() == ERROR_ACCESS_DENIED) {
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    bool written = false;
    if (console != INVALID_HANDLE_VALUE) {
      DWORD count = 0;
      written = WriteConsoleW(console, wide.c_str(), static_cast<DWORD>(wide.size()), &count,
                              nullptr) != FALSE;
      CloseHandle(console);
    }
    if (attached) FreeConsole();
    if (written) return VersionShown::kConsole;
  }
  // Started from the desktop or a shortcut: no console to write to.
  MessageBoxW(nullptr, Wide(text::Utf8ToUtf16(text)).c_str(), L"vqr03", MB_OK | MB_ICONINFORMATION);
  return VersionShown::kMessageBox;
}

bool IsDemoCommandLine(const wchar_t* commandLine) {
  return ParseCommandLine(commandLine).mode == ui::WindowArguments::Mode::kDemo;
}

}  // namespace vqr::win32
