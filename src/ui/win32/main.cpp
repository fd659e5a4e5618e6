// The entry of the Windows program. The plain program takes no arguments (any other than those
// below are ignored, as they always were); "--demo" runs it against a simulated device and a
// loopback update server. The program speaks the user's UI language; "--lang TAG" beside
// either chooses another one, and a language it does not have is refused; "--server URL"
// beside either points it at another update server (a mirror). "--version" alone says the
// version, the update server and the trusted keys on the console it was started from, or in a
// message box when there is none.
#include <chrono>
#include <string>

#include "demo/demo.h"
#include "device/chidcmd.h"
#include "device/hid_backend.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "text/user_language.h"
#include "ui/shell/version_text.h"
#include "ui/win32/main_window.h"
#include "ui/win32/win32_port.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int showCommand) {
  (void)previous;
  (void)commandLine;  // read whole below, with the program name, to split it as Windows does
  const vqr::ui::WindowArguments arguments = vqr::win32::ParseCommandLine(GetCommandLineW());
  if (!arguments.error.empty()) {
    // The program has no console: the error goes into a message box, in English as every
    // argument error is.
    const std::string error = arguments.error + "\n\n" + vqr::ui::kWindowUsage;
    MessageBoxW(nullptr, vqr::win32::Wide(vqr::text::Utf8ToUtf16(error)).c_str(), L"vqr03",
                MB_OK | MB_ICONERROR);
    return 2;
  }
  if (arguments.mode == vqr::ui::WindowArguments::Mode::kVersion) {
    vqr::win32::ShowVersion(vqr::ui::ProgramVersionText("vqr03"));
    return 0;
  }
  vqr::text::SetLanguage(arguments.language.value_or(vqr::text::UserLanguage()));
  // The demo: a simulated device plugged in three seconds after start and a loopback server
  // with sample content. It is set up before the window starts searching.
  vqr::win32::WindowOptions options;
  if (arguments.mode == vqr::ui::WindowArguments::Mode::kDemo) {
    if (vqr::demo::SetUpDemo(&options.context, std::chrono::seconds(3)) == nullptr) {
      // No console here either: the program says why in a box, as for its argument errors.
      MessageBoxW(nullptr,
                  vqr::win32::Wide(vqr::text::Utf8ToUtf16(vqr::demo::kDemoStartFailed)).c_str(),
                  L"vqr03", MB_OK | MB_ICONERROR);
      return 1;
    }
  } else {
    vqr::g_hidCmd.IO().UseBackend(vqr::hid::PlatformHidBackend());
  }
  if (arguments.server) options.context.serverBase = *arguments.server;
  return vqr::win32::RunMainWindow(instance, showCommand, std::move(options));
}
