// The main window of the Windows program: its class, the window with its seven controls, the
// window procedure, the about box and the message loop. The program's entry and the window
// tests both use it.
#pragma once

#include <cstdint>
#include <string>

#include "port/window_port.h"
#include "ui/shell/controller.h"
#include "ui/shell/window_arguments.h"
#include "ui/win32/win32_api.h"
#include "workflow/context.h"

namespace vqr::win32 {

// What a window starts with.
struct WindowOptions {
  // What its workers start with: the HTTP backend (the platform's when null), the update
  // server, a progress observer. The window fills in its port.
  WorkerContext context;
  // The workers it starts on new threads. Tests give stand-ins to see that a tick or a click
  // started them without running a whole identification or update.
  ui::WorkerEntries workers;
};

// Start-up up to the message loop: registers the class, creates the main window centred on
// the desktop with its controls, its port and its search and unplug controller, starts the
// one-second search and registers for HID interface notifications. Null when the window
// could not be created or the notification could not be registered. A window created before
// is shut down first (ShutDownMainWindow).
HWND CreateMainWindow(HINSTANCE instance, int showCommand, WindowOptions options = {});

// After the message loop: stops serving the port and waits for the window's workers (an
// update run is finished first). Idempotent; CreateMainWindow and RunMainWindow call it.
void ShutDownMainWindow();

// One message of the loop: the accelerator table `accelerators` first (Alt+? and Alt+/ open
// the about box), then the keys that move among the controls (IsDialogMessageW: Tab and
// Shift+Tab move the focus among the image list and the two buttons, Space and Return press
// the button with the focus), else the ordinary translation and dispatch.
void ProcessMessage(HWND mainWindow, HACCEL accelerators, MSG& message);

// The message loop (ProcessMessage) with accelerator table 109; returns the quit message's
// code.
int RunMessageLoop(HINSTANCE instance, HWND mainWindow);

// The whole entry: creation, then the loop. 0 when start-up fails.
int RunMainWindow(HINSTANCE instance, int showCommand, WindowOptions options = {});

// The command line as GetCommandLineW gives it (program name first), split as Windows splits
// it: no argument, or "--demo", each with an optional "--lang TAG" (or "--lang=TAG") and
// "--server URL" (or "--server=URL"); or "--version" alone.
ui::WindowArguments ParseCommandLine(const wchar_t* commandLine);
// True when the command line holds "--demo" (and at most a --lang beside it).
bool IsDemoCommandLine(const wchar_t* commandLine);

// Where ShowVersion put the text.
enum class VersionShown { kOutput, kConsole, kMessageBox };
// Shows the --version text `text` (UTF-8 lines) the way a window program can: into its
// standard output when whoever started it redirected that (a pipe, a file), else on the
// console of the program that started it (AttachConsole(ATTACH_PARENT_PROCESS): a command
// prompt), else, started from the desktop, in a message box.
VersionShown ShowVersion(const std::string& text);

// The main window handle, the owner of every message box; null before creation.
HWND MainWindow();

// The device notice (why a device that is plugged in cannot be opened) while it is shown, else
// null. Its text is the child control with id 1.
HWND DeviceNoticeWindow();

// The current window's port (a port that goes nowhere when there is no window).
ui::WindowPort& Port();

}  // namespace vqr::win32
