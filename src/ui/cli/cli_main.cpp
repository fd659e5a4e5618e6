// vqr03-cli: the updater's workflow behind a terminal, for scripts, factory benches and
// headless machines. Exit code 0 when the update completed (or the listing succeeded), 1 for
// every failure the window would report, 2 for bad arguments (and for more than one device
// without --device, and for a file the run writes that cannot be written, unless the run
// ends with 1 or 3), 3 when a signal stopped the run or was held until the update completed,
// 4 when the device already held both fixed images and no optional image was chosen.
// With --watch or --all the run is a production line (production_line.h): 0 when every
// device's run succeeded, 1 when any failed.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <variant>

#if defined(_WIN32)
#include <io.h>
#define VQR_ISATTY _isatty
#define VQR_FILENO _fileno
#else
#include <unistd.h>
#define VQR_ISATTY isatty
#define VQR_FILENO fileno
#endif

#include "content/http_backend.h"
#include "content/server_base.h"
#include "demo/demo.h"
#include "device/chidcmd.h"
#include "device/hid_none.h"
#include "device/hid_simulated.h"
#include "files/bounded_read.h"
#include "files/write_file.h"
#include "simulator/sim_bootloader.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "text/user_language.h"
#include "ui/cli/child_process.h"
#include "ui/cli/cli_port.h"
#include "ui/cli/cli_signals.h"
#include "ui/cli/console_utf8.h"
#include "ui/cli/device_identity.h"
#include "ui/cli/production_line.h"
#include "ui/shell/controller.h"
#include "ui/shell/version_text.h"
#include "ui/shell/window_arguments.h"
#include "vqr_revision.h"
#include "vqr_version.h"
#include "workflow/install_plan.h"
#include "workflow/state.h"
#include "workflow/workers.h"

namespace {

using vqr::cli::CliPort;
using vqr::cli::JsonObject;

constexpr int kExitFailure = vqr::cli::kExitFailed;
constexpr int kExitUsage = vqr::cli::kExitBadUsage;
constexpr int kExitInterrupted = vqr::cli::kExitStopped;
constexpr int kExitUpToDate = vqr::cli::kExitUpToDate;

// Set by whichever ends the run first, the main thread or a signal's thread; the other then
// waits for the process to end. A namespace-scope atomic, so that a signal's thread may look
// at it even while main returns.
std::atomic<bool> g_ending{false};

std::string Utf8(const std::u16string& text) {
  return vqr::text::Utf16ToUtf8(text);
}

// --image's value: an item number, digits only. Numbers beyond any catalog are kept as
// INT_MAX, which no listing reaches.
std::optional<int> ParseItemNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  const std::size_t first = text.find_first_not_of('0');
  if (first == std::string::npos) return 0;
  if (text.size() - first > 9) return INT_MAX;
  return std::stoi(text.substr(first));
}

// --sim-fault's value, KIND:K: a fault of the simulator and where it strikes.
struct SimFault {
  enum class Kind { kFail, kVanish, kSilent, kFlip };
  Kind kind = Kind::kFail;
  std::uint64_t at = 0;    // a report number (from 1, both directions), or a page for kFlip
  std::size_t device = 0;  // the simulated device it goes to (from 1); 0: the only one
  std::string text;        // KIND:K without the device
};

// The fault `text` names, or what is wrong with it.
std::variant<SimFault, std::string> ParseSimFault(const std::string& given) {
  SimFault fault;
  // KIND:K@N: the fault goes to the N-th simulated device.
  const std::size_t at = given.find('@');
  const std::string text = given.substr(0, at);
  if (at != std::string::npos) {
    const std::string number = given.substr(at + 1);
    if (number.empty() || number.size() > 4 ||
        number.find_first_not_of("0123456789") != std::string::npos || std::stoul(number) == 0)
      return "the device after @ is a number from 1: " + given;
    fault.device = std::stoul(number);
  }
  fault.text = text;
  const std::size_t colon = text.find(':');
  const std::string word = text.substr(0, colon);
  if (word == "fail") {
    fault.kind = SimFault::Kind::kFail;
  } else if (word == "vanish") {
    fault.kind = SimFault::Kind::kVanish;
  } else if (word == "silent") {
    fault.kind = SimFault::Kind::kSilent;
  } else if (word == "flip") {
    fault.kind = SimFault::Kind::kFlip;
  } else {
    return std::string(
               "not fail:K, vanish:K, silent:K or flip:PAGE (then @N for the N-th "
               "device): ") +
           given;
  }
  const std::string number = colon == std::string::npos ? "" : text.substr(colon + 1);
  if (number.empty() || number.size() > 12 ||
      number.find_first_not_of("0123456789") != std::string::npos)
    return word + " needs a number of at most 12 digits after the colon: " + text;
  fault.at = std::stoull(number);
  if (fault.kind == SimFault::Kind::kFail && fault.at == 0)
    return "reports are counted from 1: " + text;
  if (fault.kind == SimFault::Kind::kFlip && fault.at >= vqr::sim::kPageCount)
    return "the simulated flash has pages 0 to " + std::to_string(vqr::sim::kPageCount - 1) + ": " +
           text;
  return fault;
}

void InjectFault(vqr::sim::SimBootloader& device, const SimFault& fault) {
  switch (fault.kind) {
    case SimFault::Kind::kFail:
      device.FailReport(fault.at);
      break;
    case SimFault::Kind::kVanish:
      device.VanishAfterReport(fault.at);
      break;
    case SimFault::Kind::kSilent:
      device.SilentAfterReport(fault.at);
      break;
    case SimFault::Kind::kFlip:
      device.FlipBitsOnRead(static_cast<std::uint32_t>(fault.at), 7, 5, 0x80);
      break;
  }
}

const char* OpenWord(vqr::hid::OpenError kind) {
  switch (kind) {
    case vqr::hid::OpenError::kNone:
      return "ok";
    case vqr::hid::OpenError::kAccessDenied:
      return "access-denied";
    case vqr::hid::OpenError::kBusy:
      return "busy";
    case vqr::hid::OpenError::kGone:
      return "gone";
    case vqr::hid::OpenError::kOther:
      break;
  }
  return "failed";
}

// One matching interface: a JSON object on standard output, or an "interface:" line on
// standard output (a listing) or standard error (a refusal).
void ReportInterface(CliPort& port, const vqr::CHidIO::FoundInterface& found, bool toStderr) {
  char product[8];
  std::snprintf(product, sizeof product, "%04x", found.product);
  const std::string detail = Utf8(found.failure.detail);
  if (port.Json()) {
    JsonObject object;
    object.Str("event", "interface").Str("path", Utf8(found.path)).Str("product", product);
    vqr::cli::AddIdentity(object, found.identity);
    object.Str("open", OpenWord(found.failure.kind));
    if (!detail.empty()) object.Str("detail", detail);
    port.PrintJson(object);
    if (!toStderr) return;
  }
  std::string line = "interface: " + Utf8(found.path) + " product=" + product +
                     vqr::cli::IdentityFields(found.identity) +
                     " open=" + OpenWord(found.failure.kind);
  if (!detail.empty()) line += " (" + detail + ")";
  if (toStderr)
    port.PrintError(line);
  else
    port.PrintLine(line);
}

bool ArgumentGiven(int argc, char** argv, const std::string& name) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] == name) return true;
  return false;
}

// The end of a run stopped by a signal before the run's own actions were set: its line on
// standard error and, with --json, its result.
void EndBeforeActions(bool json) {
  vqr::cli::CliOutput output;
  output.json = json;
  CliPort port(output);
  port.PrintErrorNow("interrupted: stopped at once");
  if (json) {
    port.PrintJson(JsonObject()
                       .Str("event", "result")
                       .Int("exit", kExitInterrupted)
                       .Str("outcome", "interrupted")
                       .Bool("completed", false));
  }
  std::fflush(nullptr);
}

// The exit code 2 of bad arguments, with its result when --json was asked for.
int UsageResult(bool jsonAsked) {
  if (jsonAsked) {
    std::printf("%s\n", JsonObject()
                            .Str("event", "result")
                            .Int("exit", kExitUsage)
                            .Str("outcome", "usage")
                            .Text()
                            .c_str());
  }
  return kExitUsage;
}

// What the command line asks for.
struct Options {
  std::string server;
  std::string imageText;
  bool imageGiven = false;  // --image was given
  bool noImage = false;
  bool listOnly = false;
  bool yes = false;
  bool json = false;
  bool listDevices = false;
  std::string devicePath;
  double waitSeconds = 30;
  std::string tracePath;
  bool demoMode = false;
  std::vector<std::string> simulateInfos;
  std::vector<std::string> flashOut;  // one file, or one per simulated device
  std::string flashFile;
  unsigned paceMicroseconds = 0;
  std::string faultText;
  std::vector<std::string> trust;
  std::string language;
  bool watch = false;
  bool all = false;
  std::uint64_t count = 0;
  std::vector<unsigned> plugAtMs;         // per simulated device, in a line
  std::optional<unsigned> unplugAfterMs;  // after a simulated device's run, in a line
  bool Line() const { return watch || all; }
};

// The options of an ordinary run, up to --demo; returns --image's and --demo's.
std::pair<CLI::Option*, CLI::Option*> AddRunOptions(CLI::App& app, Options& options) {
  app.add_option("--server", options.server,
                 "Base URL of the update server (absolute http or https URL), or a file:// URL "
                 "or folder laid out as the server is")
      ->type_name("URL")
      ->transform(CLI::Validator(
          [](std::string& base) -> std::string {
            std::string problem;
            const std::optional<std::string> normal = vqr::NormalizeServerBase(base, &problem);
            if (normal) base = *normal;
            return problem;
          },
          ""));
  auto* imageOption = app.add_option("--image", options.imageText,
                                     "Optional image to install: item N of the listing (default 0)")
                          ->type_name("N");
  app.add_flag("--no-image", options.noImage, "Install no optional image")->excludes(imageOption);
  app.add_flag("--list", options.listOnly, "Stop after listing the catalog");
  app.add_flag("-y,--yes", options.yes, "Run the update after the listing");
  app.add_flag("--json", options.json, "Print one JSON object per line on standard output");
  app.add_flag("--list-devices", options.listDevices,
               "List the connected devices (path, product ID, serial number, USB port, whether "
               "they can be opened)");
  app.add_option("--device", options.devicePath,
                 "Use the device at PATH, or the one with serial:SERIAL or at port:PORT (as "
                 "--list-devices shows them)")
      ->type_name("PATH")
      ->check([](const std::string& text) { return vqr::cli::DeviceChoiceError(text); });
  // Validators here carry no description: CLI11 would append it to the value's name in
  // --help ("SECONDS:FLOAT in [0 - 86400]", "INFO:FILE"); the option's text gives the range.
  app.add_option("--wait", options.waitSeconds,
                 "Seconds to search for the device, 0 to 86400 (default 30)")
      ->type_name("SECONDS")
      ->check([](const std::string& text) -> std::string {
        // NaN passes every comparison of a range, and no duration can hold it or infinity.
        double value = 0;
        if (CLI::detail::lexical_cast(text, value) && !std::isfinite(value))
          return "not a finite number of seconds: " + text;
        return {};
      })
      ->check(CLI::Range(0.0, 86400.0).description(""));
  app.add_option("--trace", options.tracePath, "Append every HID report moved to FILE")
      ->type_name("FILE");
  app.add_option("--trust", options.trust,
                 "Also trust the minisign public KEY (a .pub file or its base64 line); with any "
                 "trusted key every catalog and image must come with a valid .minisig")
      ->type_name("KEY");
  auto* watchOption = app.add_flag(
      "--watch", options.watch,
      "Production line: after each device's run wait for it to be unplugged and for the next "
      "one, and update it; ends on a signal or after --count devices");
  app.add_flag("--all", options.all,
               "Update every connected device at once, each in a run of its own (with --watch, "
               "each new device as it arrives)");
  app.add_option("--count", options.count, "With --watch: end after N devices")
      ->type_name("N")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1000000}).description(""))
      ->needs(watchOption);
  auto* demoOption = app.add_flag("--demo", options.demoMode,
                                  "Use a simulated device and a loopback server with samples");
  return {imageOption, demoOption};
}

// The testing options: the simulated devices and their faults.
void AddTestingOptions(CLI::App& app, Options& options, CLI::Option* demoOption) {
  app.add_option("--simulate", options.simulateInfos,
                 "Attach a simulated device whose information page is the 256 bytes of INFO "
                 "(again for each further device)")
      ->type_name("INFO")
      ->check(CLI::ExistingFile.description(""))
      ->excludes(demoOption)
      ->group("Testing");
  app.add_option("--sim-flash-out", options.flashOut,
                 "Write the simulated device's whole flash to FILE when the run ends "
                 "(with --simulate or --demo; again for each further device, to write each "
                 "one's)")
      ->type_name("FILE")
      ->group("Testing");
  app.add_option("--sim-flash", options.flashFile,
                 "Keep the simulated device's flash in FILE: loaded when it exists, saved after "
                 "every erase and write")
      ->type_name("FILE")
      ->group("Testing");
  app.add_option("--sim-pace", options.paceMicroseconds,
                 "The simulated device takes US microseconds (0 to 1000000) per report and four "
                 "times as long per erase")
      ->type_name("US")
      ->check(CLI::Range(0u, 1000000u).description(""))
      ->group("Testing");
  app.add_option("--sim-plug-at", options.plugAtMs,
                 "With --watch or --all: plug the simulated device in MS milliseconds after the "
                 "line starts (again for each further device; default 0)")
      ->type_name("MS")
      ->check(CLI::Range(0u, 86400000u).description(""))
      ->group("Testing");
  app.add_option("--sim-unplug-after", options.unplugAfterMs,
                 "With --watch or --all: unplug each simulated device MS milliseconds after its "
                 "run ends (default: it stays plugged in)")
      ->type_name("MS")
      ->check(CLI::Range(0u, 86400000u).description(""))
      ->group("Testing");
  app.add_option("--sim-fault", options.faultText,
                 "The simulated device shows one fault: fail:K (report K fails), vanish:K (every "
                 "transfer after report K fails), silent:K (no read after report K is "
                 "answered), flip:PAGE (reading back PAGE flips the top bit of 5 of its bytes); "
                 "reports are counted from 1 over both directions; @N after it sends it to the "
                 "N-th simulated device")
      ->type_name("KIND:K[@N]")
      ->check([](const std::string& text) {
        const auto parsed = ParseSimFault(text);
        const auto* error = std::get_if<std::string>(&parsed);
        return error != nullptr ? *error : std::string();
      })
      ->group("Testing");
}

// The command line read into `options`. Returns the exit code when the parse ends the run:
// --help, --version, or bad arguments (with their result when --json was asked for).
std::optional<int> ParseOptions(int argc, char** argv, bool jsonAsked, Options& options) {
  CLI::App app{"Updates the firmware of a connected VQR03 device from the update server."};
  app.name("vqr03-cli");
  app.set_version_flag(
      "--version", [] { return vqr::ui::ProgramVersionText("vqr03-cli"); },
      "Print the version, the update server and the trusted keys' count, and exit");
  // The parser's message quotes the arguments: it is escaped whole, as one line, and followed
  // by the parser's hint.
  app.failure_message([](const CLI::App* parser, const CLI::Error& error) {
    std::string text = "vqr03-cli: " + vqr::cli::TerminalText(error.what()) + "\n";
    if (parser->get_help_ptr() != nullptr)
      text += "Run with " + parser->get_help_ptr()->get_name() + " for more information.\n";
    return text;
  });
  const auto [imageOption, demoOption] = AddRunOptions(app, options);
  AddTestingOptions(app, options, demoOption);
  app.add_option("--lang", options.language,
                 "Language of the device, list, button and message lines: zh-TW, en, ja or zh-CN "
#if defined(_WIN32)
                 "(default: the Windows display language)")
#else
                 "(default: from LC_ALL, LC_MESSAGES or LANG)")
#endif
      ->type_name("LANG")
      ->check([](const std::string& tag) { return vqr::ui::LanguageTagError(tag); });

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return UsageResult(jsonAsked);
  }
  options.imageGiven = imageOption->count() > 0;
  return std::nullopt;
}

vqr::cli::CliOutput TerminalOutput(bool json) {
  vqr::cli::CliOutput output;
  output.json = json;
  output.outTerminal = VQR_ISATTY(VQR_FILENO(stdout)) != 0;
  output.errTerminal = VQR_ISATTY(VQR_FILENO(stderr)) != 0;
  return output;
}

// The device link's diagnostics go through the port while it lives: standard output holds
// only the program's own lines (or only JSON objects).
struct DiagnosticsToPort {
  explicit DiagnosticsToPort(CliPort& port) {
    vqr::SetDiagnosticSink([&port](std::string_view line) { port.PrintDiagnostic(line); });
  }
  ~DiagnosticsToPort() { vqr::SetDiagnosticSink({}); }
  DiagnosticsToPort(const DiagnosticsToPort&) = delete;
  DiagnosticsToPort& operator=(const DiagnosticsToPort&) = delete;
};

// However the run ends once the devices are attached, g_hidCmd is left over no device before
// the simulated ones go.
struct LeaveNoDevice {
  bool armed = false;
  ~LeaveNoDevice() {
    if (armed) vqr::g_hidCmd.IO().UseBackend(vqr::hid::NoDeviceHidBackend());
  }
};

// The run's state from setup to wrap-up, for its steps and for the signals' actions. The
// members are undone in the reverse of their order here: the devices before the flash file's
// lock, the diagnostics' sink last but the port.
struct Run {
  Run(Options given, bool jsonAsked)
      : options(std::move(given)), jsonAsked(jsonAsked), port(TerminalOutput(options.json)) {}

  const Options options;
  const bool jsonAsked;  // --json among the arguments, whatever the parse made of them
  CliPort port;
  DiagnosticsToPort diagnostics{port};
  vqr::files::FileLock flashLock;
  int image = 0;  // the optional image asked for: its item number
  std::vector<vqr::sig::PublicKey> trustedKeys;
  bool signaturesRequired = false;
  std::vector<std::unique_ptr<vqr::sim::SimBootloader>> simulated;
  std::map<std::u16string, vqr::sim::SimBootloader*> simulatedByPath;
  vqr::hid::SimulatedHidBackend simulatedBackend;
  vqr::sim::SimBootloader* firstDevice = nullptr;
  LeaveNoDevice leaveNoDevice;
  std::string serverBase;
  std::atomic<bool> flashSaveFailed{false};
  // The device whose flash --sim-flash-out writes: the one opened, else the first. Kept in an
  // atomic, since a signal's thread may end the run while the main thread searches.
  std::atomic<vqr::sim::SimBootloader*> flashOutDevice{nullptr};
  // The letter of the image being programmed, for the signals' lines.
  std::atomic<char> imageLetter{0};
};

// A refused argument: its line on standard error, then exit code 2.
int Usage(Run& run, const std::string& text) {
  run.port.PrintError(text);
  return UsageResult(run.jsonAsked);
}

// --watch and --all: the line starts a run of its own for each device, so what belongs to a
// single run, or to the device the line does not open, is refused.
std::optional<int> CheckLineOptions(Run& run) {
  const Options& o = run.options;
  if (!o.Line()) {
    if (!o.plugAtMs.empty() || o.unplugAfterMs)
      return Usage(run, "--sim-plug-at and --sim-unplug-after need --watch or --all");
    return std::nullopt;
  }
  const char* refused = o.listDevices          ? "--list-devices"
                        : o.demoMode           ? "--demo"
                        : !o.tracePath.empty() ? "--trace"
                        : !o.flashFile.empty() ? "--sim-flash"
                                               : nullptr;
  if (refused != nullptr)
    return Usage(run, std::string(refused) + " is for one run, not with --watch or --all");
  if (!o.plugAtMs.empty() && o.plugAtMs.size() != o.simulateInfos.size())
    return Usage(run, "--sim-plug-at is given once for each of the " +
                          std::to_string(o.simulateInfos.size()) + " simulated devices");
  if (o.flashOut.size() == 1 && o.simulateInfos.size() > 1)
    return Usage(run,
                 "with --watch or --all, --sim-flash-out is given once for each "
                 "simulated device");
  if (vqr::cli::OwnProgramPath().empty()) {
    run.port.PrintError("cannot find this program's own path to start each device's run");
    return kExitFailure;
  }
  return std::nullopt;
}

// The options that depend on each other, and the files the run writes: these are judged
// before anything starts (files/write_file.h), and the simulated flash kept in a file is this
// run's alone until it ends.
std::optional<int> CheckOptions(Run& run) {
  const Options& o = run.options;
  if (o.imageGiven) {
    const std::optional<int> number = ParseItemNumber(o.imageText);
    if (!number)
      return Usage(run, "--image " + o.imageText + ": not an item number (0, 1, 2, ...)");
    run.image = *number;
  }
  const bool simulating = o.demoMode || !o.simulateInfos.empty();
  if (!o.flashOut.empty() && !simulating)
    return Usage(run, "--sim-flash-out needs --simulate or --demo");
  if (o.flashOut.size() > 1 && o.flashOut.size() != o.simulateInfos.size())
    return Usage(run, "--sim-flash-out is given once, or once for each of the " +
                          std::to_string(o.simulateInfos.size()) + " simulated devices");
  if (!o.flashFile.empty() && !simulating)
    return Usage(run, "--sim-flash needs --simulate or --demo");
  if (!o.flashFile.empty() && o.simulateInfos.size() > 1)
    return Usage(run, "--sim-flash keeps the flash of one simulated device, not of " +
                          std::to_string(o.simulateInfos.size()));
  if (o.paceMicroseconds != 0 && !simulating)
    return Usage(run, "--sim-pace needs --simulate or --demo");
  if (!o.faultText.empty() && !simulating)
    return Usage(run, "--sim-fault needs --simulate or --demo");
  if (!o.faultText.empty()) {
    const std::size_t device = std::get<SimFault>(ParseSimFault(o.faultText)).device;
    const std::size_t devices = o.demoMode ? 1 : o.simulateInfos.size();
    if (device == 0 && devices > 1)
      return Usage(run, "--sim-fault goes to one simulated device, not to " +
                            std::to_string(devices) + ": add @N to choose one");
    if (device > devices)
      return Usage(run, "--sim-fault " + o.faultText + ": there are " + std::to_string(devices) +
                            " simulated device(s)");
  }
  for (const std::string& file : o.flashOut) {
    if (const auto target = vqr::files::CheckWriteTarget(file); !target.Ok())
      return Usage(run, "--sim-flash-out " + target.Message());
  }
  if (const std::optional<int> refused = CheckLineOptions(run)) return refused;
  if (!o.flashFile.empty()) {
    if (const auto target = vqr::files::CheckWriteTarget(o.flashFile); !target.Ok())
      return Usage(run, "--sim-flash " + target.Message());
    if (const auto locked = run.flashLock.Acquire(o.flashFile); !locked.Ok())
      return Usage(run, "--sim-flash " + locked.Message());
  }
  return std::nullopt;
}

// The built-in keys and those of --trust.
std::optional<int> LoadTrustedKeys(Run& run) {
  run.trustedKeys = vqr::DefaultTrustedKeys();
  run.signaturesRequired = vqr::DefaultSignaturesRequired();
  for (const std::string& given : run.options.trust) {
    // A file when one of that name exists, else the key's base64 line itself.
    std::string text;
    const vqr::files::ReadResult read =
        vqr::files::ReadBoundedFile(given, vqr::sig::kMaxKeyTextSize, "key", &text);
    if (read.problem == vqr::files::ReadProblem::kMissing) {
      text = given;
    } else if (!read.Ok()) {
      return Usage(run, "--trust " + read.Message());
    }
    vqr::sig::PublicKey key;
    std::string error;
    if (!vqr::sig::ParsePublicKey(text, &key, &error))
      return Usage(run, "--trust " + given + ": " + error);
    run.trustedKeys.push_back(key);
    run.signaturesRequired = true;
  }
  return std::nullopt;
}

// The devices the run looks for: the platform's, the demo's or the simulated ones, with their
// pace and fault.
std::optional<int> AttachDevices(Run& run) {
  const Options& o = run.options;
  run.leaveNoDevice.armed = true;
  run.serverBase = vqr::DefaultUpdateServerBase();
  vqr::g_hidCmd.IO().UseBackend(vqr::hid::PlatformHidBackend());
  if (o.demoMode) {
    vqr::WorkerContext demoContext;
    vqr::demo::Demo* demo = vqr::demo::SetUpDemo(&demoContext, std::chrono::milliseconds(0));
    if (demo == nullptr) {
      run.port.PrintError(vqr::demo::kDemoStartFailed);
      return kExitFailure;
    }
    run.firstDevice = &demo->Device();
    run.serverBase = demoContext.serverBase;
    run.trustedKeys = demoContext.trustedKeys;
    run.signaturesRequired = demoContext.signaturesRequired;
  } else if (!o.simulateInfos.empty()) {
    for (const std::string& info : o.simulateInfos) {
      std::vector<std::uint8_t> page;
      const vqr::files::ReadResult read =
          vqr::files::ReadBoundedFile(info, 256, "information page", &page);
      if (!read.Ok()) return Usage(run, "--simulate: " + read.Message());
      if (page.size() != 256) {
        return Usage(run, "--simulate: " + info + " holds " + std::to_string(page.size()) +
                              " bytes, not the 256 of a page");
      }
      // A line only checks the pages: each device's run simulates its own device.
      if (o.Line()) continue;
      run.simulated.push_back(std::make_unique<vqr::sim::SimBootloader>(
          std::span<const std::uint8_t, 256>(page.data(), 256)));
      vqr::sim::SimBootloader* device = run.simulated.back().get();
      run.simulatedByPath[run.simulatedBackend.Plug(device)] = device;
    }
    vqr::g_hidCmd.IO().UseBackend(run.simulatedBackend);
    if (!run.simulated.empty()) run.firstDevice = run.simulated.front().get();
  }
  if (run.firstDevice != nullptr && o.paceMicroseconds != 0) {
    const std::chrono::microseconds perReport(o.paceMicroseconds);
    for (auto& device : run.simulated) device->SetPacing(perReport, 4 * perReport);
    if (run.simulated.empty()) run.firstDevice->SetPacing(perReport, 4 * perReport);
  }
  if (!o.faultText.empty() && run.firstDevice != nullptr) {
    const SimFault fault = std::get<SimFault>(ParseSimFault(o.faultText));
    InjectFault(fault.device > 1 ? *run.simulated[fault.device - 1] : *run.firstDevice, fault);
  }
  return std::nullopt;
}

// The simulated flash kept in a file: loaded now, saved after every change.
std::optional<int> KeepFlashInFile(Run& run) {
  const std::string& flashFile = run.options.flashFile;
  if (flashFile.empty()) return std::nullopt;
  std::error_code error;
  if (std::filesystem::exists(flashFile, error)) {
    std::vector<std::uint8_t> flash;
    const vqr::files::ReadResult read =
        vqr::files::ReadBoundedFile(flashFile, vqr::sim::kFlashSize, "flash", &flash);
    if (!read.Ok()) return Usage(run, "--sim-flash " + read.Message());
    if (!run.firstDevice->LoadFlash(flash)) {
      return Usage(run, "--sim-flash " + flashFile + ": " + std::to_string(flash.size()) +
                            " bytes, not the " + std::to_string(vqr::sim::kFlashSize) +
                            " of the simulated flash");
    }
  }
  run.firstDevice->SetFlashObserver([&run, &flashFile](std::span<const std::uint8_t> flash) {
    const vqr::files::WriteResult saved = vqr::files::ReplaceWholeFile(flashFile, flash);
    if (!saved.Ok() && !run.flashSaveFailed.exchange(true))
      run.port.PrintError("cannot write the simulated flash to " + saved.Message());
  });
  return std::nullopt;
}

// --device, --server and --trace.
std::optional<int> ConnectRun(Run& run) {
  const Options& o = run.options;
  // --device takes the path, serial or port as the platform gives it or as vqr03-cli prints
  // it (escaped).
  if (!o.devicePath.empty()) {
    vqr::g_hidCmd.IO().SetPathFilter(vqr::cli::ChoiceFilter(
        vqr::g_hidCmd.IO().Backend(), vqr::cli::ParseDeviceChoice(o.devicePath)));
  }
  if (!o.server.empty()) run.serverBase = o.server;
  std::string traceRefusal;
  if (!o.tracePath.empty() && !vqr::g_hidCmd.IO().StartTrace(o.tracePath, &traceRefusal))
    return Usage(run, "cannot open the trace file " + traceRefusal);
  run.flashOutDevice.store(run.firstDevice);
  return std::nullopt;
}

// Everything the run needs before it searches, in order. Returns the exit code of a run that
// ends here (a refused argument or file, a demo that cannot start).
std::optional<int> Setup(Run& run) {
  for (const auto step :
       {CheckOptions, LoadTrustedKeys, AttachDevices, KeepFlashInFile, ConnectRun}) {
    if (const std::optional<int> ended = step(run)) return ended;
  }
  return std::nullopt;
}

// How a run ends: its exit code, its outcome in the JSON result and, for an interrupted run,
// whether the update completed all the same (the signal was held in its last image).
struct Ending {
  int code;
  const char* outcome;
  bool completed = false;
};

// The end of the run, by the main thread or by a signal's thread, whichever comes first: the
// trace closed, the flash written, the result object. Returns the exit code.
int WrapUp(Run& run, Ending ending) {
  vqr::g_hidCmd.IO().StopTrace();
  // A file of the run that could not be written makes a run that would end with 0 end with
  // 2; a failure on the device (1) or a signal (3) says more and stays.
  const auto fileFailed = [&ending] {
    if (ending.code == 0 || ending.code == kExitUpToDate)
      ending.code = kExitUsage, ending.outcome = "usage";
  };
  if (const std::string failure = vqr::g_hidCmd.IO().TraceFailure(); !failure.empty()) {
    run.port.PrintError("cannot write the trace file " + failure);
    fileFailed();
  }
  const auto writeFlash = [&](const std::string& file, const vqr::sim::SimBootloader* device) {
    const vqr::files::WriteResult written = vqr::files::ReplaceWholeFile(file, device->Flash());
    if (!written.Ok()) {
      run.port.PrintError("cannot write " + written.Message());
      fileFailed();
    }
  };
  // One file: the flash of the device the run opened. One per device: each one's.
  const std::vector<std::string>& flashOut = run.options.flashOut;
  if (vqr::sim::SimBootloader* device = run.flashOutDevice.load();
      flashOut.size() == 1 && device != nullptr)
    writeFlash(flashOut.front(), device);
  for (std::size_t i = 0; flashOut.size() > 1 && i < flashOut.size(); ++i)
    writeFlash(flashOut[i], run.simulated.at(i).get());
  if (run.flashSaveFailed.load()) fileFailed();
  if (run.port.Json()) {
    JsonObject result;
    result.Str("event", "result").Int("exit", ending.code).Str("outcome", ending.outcome);
    if (ending.code == kExitInterrupted) result.Bool("completed", ending.completed);
    run.port.PrintJson(result);
  }
  return ending.code;
}

// The main thread's end of the run; should a signal's thread be ending it already, waits for
// the process to end.
int Finish(Run& run, Ending ending) {
  if (g_ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  return WrapUp(run, ending);
}

// The signals' actions. Neither waits on the main thread, which may be blocked writing to a
// pipe that nobody reads while it holds the port's lock or a stream's: each line goes out
// with PrintErrorNow, and the wrap-up of a forced end gets a bounded time before the process
// ends without it.
void ArmInterrupts(Run& run) {
  vqr::cli::SetInterruptActions(
      [&run] {
        const std::string notice = std::string("interrupted while image ") +
                                   run.imageLetter.load() +
                                   " is being written: stopping now can leave the device "
                                   "unusable, so the update stops once this image is written; "
                                   "a second signal stops it at once";
        vqr::cli::RunWithin(std::chrono::milliseconds(500),
                            [&port = run.port, notice] { port.PrintErrorNow(notice); });
      },
      [&run] {
        if (g_ending.exchange(true)) {
          for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
        }
        vqr::cli::RunWithin(std::chrono::seconds(2), [&run] {
          // The final message and the result agree: the update completed if it was shown.
          const bool completed = run.port.TakeOverOutput();
          run.port.PrintErrorNow(completed ? "interrupted: stopped at once after the update "
                                             "completed: the device is up to date"
                                           : "interrupted: stopped at once");
          WrapUp(run, {kExitInterrupted, "interrupted", completed});
          std::fflush(nullptr);
        });
        vqr::cli::RestoreConsole();
        std::_Exit(kExitInterrupted);
      });
}

// --list-devices: every matching interface on standard output.
Ending ListDevices(Run& run) {
  for (const auto& found : vqr::g_hidCmd.IO().MatchingInterfaces(true))
    ReportInterface(run.port, found, false);
  return {0, "listed"};
}

// The workflow's context for the command line: the run's server and keys, its progress and
// lines through the port, and the catalog's rows kept in `catalogRows`.
vqr::WorkerContext CommandLineContext(Run& run, std::vector<vqr::CatalogEntry>& catalogRows) {
  vqr::WorkerContext context;
  CliPort& port = run.port;
  context.port = &port;
  context.http = &vqr::PlatformHttpBackend();
  context.serverBase = run.serverBase;
  context.trustedKeys = run.trustedKeys;
  context.signaturesRequired = run.signaturesRequired;
  context.progress = [&port, &imageLetter = run.imageLetter](const vqr::ProgramProgress& p) {
    imageLetter.store(p.letter);
    vqr::cli::SetCriticalPhase(p.phase != vqr::ProgramPhase::kVerify);
    port.Progress(p);
  };
  context.stopBeforeImage = [] { return vqr::cli::InterruptHeld(); };
  context.diagnose = [&port](const std::string& line) { port.PrintError(line); };
  context.onDeviceInfo = [&port](const vqr::DeviceInfo& info) {
    if (!port.Json()) return;
    JsonObject object;
    object.Str("event", "device")
        .Str("version", std::string_view(info.DeviceVersionText))
        .Str("model", std::string_view(info.ModelCode, strnlen(info.ModelCode, 4)))
        .Str("path", Utf8(vqr::g_hidCmd.IO().OpenedPath()));
    vqr::cli::AddIdentity(object, vqr::g_hidCmd.IO().OpenedIdentity());
    port.PrintJson(object);
  };
  context.onCatalog = [&catalogRows](const std::vector<vqr::CatalogEntry>& rows) {
    catalogRows = rows;
  };
  return context;
}

// The window's controller behind the port, and what the command line takes from its workers.
struct Workflow {
  explicit Workflow(Run& run) : controller(run.port, timer, CommandLineContext(run, catalogRows)) {
    // Why a device that is plugged in cannot be opened, once per arrival.
    vqr::cli::PrintDeviceNotices(controller, run.port);
    // The workers run on this thread, one after the other, each to its end.
    controller.SetWorkerStarter([this, &run](vqr::WorkerEntry entry) {
      if (const auto it = run.simulatedByPath.find(vqr::g_hidCmd.IO().OpenedPath());
          it != run.simulatedByPath.end())
        run.flashOutDevice.store(it->second);
      workerResult = entry(&controller.WorkerThreads().Context());
      return true;
    });
  }

  std::vector<vqr::CatalogEntry> catalogRows;  // as the server lists them
  std::uint32_t workerResult = 0;              // the last worker's
  bool nothingToInstall = false;               // the device holds all the plan would write
  // The command line waits for the device in its own loop; the controller has no timer to run.
  vqr::ui::NoSearchTimer timer;
  vqr::ui::WindowController controller;
};

// More than one device and none chosen, or more than one with the serial or port chosen:
// which one is meant is the user's to say.
bool MoreThanOne(Run& run) {
  if (!run.options.devicePath.empty()) {
    const auto chosen = vqr::cli::ParseDeviceChoice(run.options.devicePath);
    if (chosen.by == vqr::cli::DeviceChoice::By::kPath) return false;
    const std::string refusal =
        vqr::cli::AmbiguousChoice(chosen, vqr::g_hidCmd.IO().MatchingInterfaces(false));
    if (refusal.empty()) return false;
    run.port.PrintError(refusal);
    for (const auto& entry : vqr::g_hidCmd.IO().MatchingInterfaces(true))
      ReportInterface(run.port, entry, true);
    return true;
  }
  if (vqr::g_hidCmd.IO().MatchingInterfaces(false).size() < 2) return false;
  const auto found = vqr::g_hidCmd.IO().MatchingInterfaces(true);
  run.port.PrintError(std::to_string(found.size()) +
                      " devices are connected: choose one with --device PATH");
  for (const auto& entry : found) ReportInterface(run.port, entry, true);
  return true;
}

// The search: a probe at once, then one a second until --wait seconds have passed (the last
// one at the deadline itself), each counted in the device label as the window's timer
// counts it. The device found is identified and its catalog listed. Returns how the run ends
// when it does not go on to the plan.
std::optional<Ending> Search(Run& run, Workflow& flow) {
  CliPort& port = run.port;
  const double waitSeconds = run.options.waitSeconds;
  port.SetText(vqr::ui::kDeviceLabel,
               vqr::text::FormatText(port.LoadString(vqr::text::kStrSearching), {0}));
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(waitSeconds));
  if (MoreThanOne(run)) return Ending{kExitUsage, "usage"};
  if (!flow.controller.Probe()) {
    do {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) {
        char text[64];
        std::snprintf(text, sizeof text, "no device found within %g s", waitSeconds);
        port.PrintError(text);
        return Ending{kExitFailure, "failed"};
      }
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::seconds(1), deadline - now));
      if (MoreThanOne(run)) return Ending{kExitUsage, "usage"};
      flow.controller.Tick();
    } while (!flow.controller.DevicePresent());
  }
  if (flow.workerResult != 1 || port.Ended()) return Ending{kExitFailure, "failed"};
  return std::nullopt;
}

// The catalog's rows after the listing, each with whether the update would install it (the
// fixed images the device does not hold yet and the chosen optional image): a JSON object per
// row, or a `fixed:` line per fixed image. Returns whether the update would install anything.
bool PrintCatalog(CliPort& port, const std::vector<vqr::CatalogEntry>& rows) {
  std::array<vqr::CatalogEntry, vqr::kCatalogRows> table;
  {
    vqr::WorkflowState& state = vqr::State();
    std::lock_guard lock(state.lock);
    table = state.CatalogTable;
  }
  const std::vector<vqr::PlannedImage> plan =
      vqr::InstallPlan(table, static_cast<std::int64_t>(rows.size()), port.Choice());
  for (std::size_t i = 0; i < rows.size() && i < table.size(); ++i) {
    const vqr::CatalogEntry& row = rows[i];
    const int item = static_cast<int>(i) - 2;
    const bool install = std::any_of(plan.begin(), plan.end(), [i](const vqr::PlannedImage& p) {
      return p.row == static_cast<std::int32_t>(i);
    });
    const char letter = vqr::ImageLetter(i);
    if (port.Json()) {
      JsonObject object;
      object.Str("event", "catalog")
          .Int("index", static_cast<std::int64_t>(i))
          .Str("image", std::string(1, letter));
      if (i >= 2) object.Int("item", item);
      object.Str("name", row.Name())
          .Int("size", row.size)
          .Str("description", Utf8(row.description))
          .Bool("install", install);
      port.PrintJson(object);
    } else if (i < 2) {
      port.PrintLine(std::string("fixed: ") + letter + " " + std::string(row.Name()) + ": " +
                     (install ? "will be installed" : "already on the device"));
    }
  }
  return !plan.empty();
}

// The plan: the optional image chosen and what the update would install. Returns how the run
// ends when it does not go on to the update (a listing, an item beyond the listing).
std::optional<Ending> Plan(Run& run, Workflow& flow) {
  const Options& o = run.options;
  CliPort& port = run.port;
  // The optional image chosen; a number beyond the listing is refused only for an update.
  const int listed = port.ListCount();
  const bool imageBeyondListing =
      !o.noImage && run.image >= listed && (run.image != 0 || o.imageGiven);
  port.ChooseImage(o.noImage || run.image >= listed ? -1 : run.image);
  flow.nothingToInstall = !PrintCatalog(port, flow.catalogRows);
  if (o.listOnly || !o.yes) return Ending{0, "listed"};
  if (imageBeyondListing) {
    port.PrintError("--image " + o.imageText + ": the catalog lists " + std::to_string(listed) +
                    " optional image(s)");
    return Ending{kExitUsage, "usage"};
  }
  return std::nullopt;
}

// The update, as the start button runs it.
Ending Update(Run& run, Workflow& flow) {
  CliPort& port = run.port;
  flow.controller.OnStart();
  vqr::cli::SetCriticalPhase(false);
  const bool completed = flow.workerResult == 1 && !port.Ended();
  // A held signal ends the run with 3 whether or not its image was the last; what the device
  // holds is said either way.
  if (vqr::cli::InterruptHeld() && !port.Ended()) {
    if (completed) {
      port.PrintError(std::string("interrupted while image ") + run.imageLetter.load() +
                      ", the last one, was written: the update completed all the same and the "
                      "device is up to date");
      return {kExitInterrupted, "interrupted", true};
    }
    port.PrintError(std::string("interrupted: the update stopped after image ") +
                    run.imageLetter.load() +
                    "; the device may not start until the update is run again");
    return {kExitInterrupted, "interrupted"};
  }
  if (!completed) return {kExitFailure, "failed"};
  // The run wrote nothing: the device was up to date already. Scripts and the line tell this
  // apart from an update by its exit code.
  if (flow.nothingToInstall) {
    if (!port.Json())
      port.PrintLine(
          "up to date: the device holds both fixed images and no optional image "
          "was chosen; nothing was written");
    return {kExitUpToDate, "up-to-date"};
  }
  return {0, "done"};
}

// Search, plan and update, as far as the run goes.
Ending SearchPlanAndUpdate(Run& run, Workflow& flow) {
  if (const std::optional<Ending> ended = Search(run, flow)) return *ended;
  if (const std::optional<Ending> ended = Plan(run, flow)) return *ended;
  return Update(run, flow);
}

// The arguments of one device's run in the line: the run's own options, and the device,
// by its path or, for the `simulated`-th simulated device (from 1), by its information page
// with its pace, fault and flash file.
std::vector<std::string> ChildArguments(const Options& o, const std::string& path,
                                        std::size_t simulated) {
  std::vector<std::string> args;
  const auto add = [&args](std::initializer_list<std::string> more) {
    args.insert(args.end(), more);
  };
  if (o.json) add({"--json"});
  if (!o.server.empty()) add({"--server", o.server});
  for (const std::string& key : o.trust) add({"--trust", key});
  if (o.imageGiven) add({"--image", o.imageText});
  if (o.noImage) add({"--no-image"});
  if (o.listOnly) add({"--list"});
  if (o.yes) add({"--yes"});
  if (!o.language.empty()) add({"--lang", o.language});
  // The device is present when its run starts; the wait covers a slow open only.
  add({"--wait", "10"});
  if (simulated == 0) {
    add({"--device", path});
    return args;
  }
  const std::size_t i = simulated - 1;
  add({"--simulate", o.simulateInfos.at(i)});
  if (o.paceMicroseconds != 0) add({"--sim-pace", std::to_string(o.paceMicroseconds)});
  if (!o.faultText.empty()) {
    const SimFault fault = std::get<SimFault>(ParseSimFault(o.faultText));
    if (fault.device == simulated || (fault.device == 0 && o.simulateInfos.size() == 1))
      add({"--sim-fault", fault.text});
  }
  if (!o.flashOut.empty()) add({"--sim-flash-out", o.flashOut.at(o.flashOut.size() == 1 ? 0 : i)});
  return args;
}

// --watch and --all: the production line over the platform's devices or the simulated ones.
// A simulated device is plugged in at its --sim-plug-at time and, with --sim-unplug-after,
// unplugged that long after its run ended; it is never plugged in again.
int RunProductionLine(Run& run) {
  using Clock = std::chrono::steady_clock;
  const Options& o = run.options;
  const Clock::time_point start = Clock::now();
  std::vector<std::optional<Clock::time_point>> endedAt(o.simulateInfos.size());
  const auto simulatedNumber = [&o](const std::string& key) -> std::size_t {
    for (std::size_t i = 0; i < o.simulateInfos.size(); ++i)
      if (key == "sim-" + std::to_string(i + 1)) return i + 1;
    return 0;
  };

  vqr::cli::LineSettings settings;
  settings.all = o.all;
  settings.watch = o.watch;
  settings.count = o.count;
  settings.waitSeconds = o.waitSeconds;
  settings.listing = o.listOnly || !o.yes;
  settings.program = vqr::cli::OwnProgramPath();
  settings.present = [&]() {
    std::vector<vqr::cli::LineDevice> devices;
    if (o.simulateInfos.empty()) {
      // Named by its USB port where the platform tells it, else by its path.
      for (const auto& found : vqr::g_hidCmd.IO().MatchingInterfaces(false)) {
        const std::string path = Utf8(found.path);
        const std::string serial = Utf8(found.identity.serial);
        const std::string port = Utf8(found.identity.port);
        devices.push_back({path,
                           port.empty() ? path : port,
                           {{"path", path}, {"serial", serial}, {"port", port}}});
      }
      return devices;
    }
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < o.simulateInfos.size(); ++i) {
      const auto plugAt = std::chrono::milliseconds(o.plugAtMs.empty() ? 0 : o.plugAtMs[i]);
      if (now < start + plugAt) continue;
      if (endedAt[i] && o.unplugAfterMs &&
          now >= *endedAt[i] + std::chrono::milliseconds(*o.unplugAfterMs))
        continue;
      // Numbered as the simulated devices of one run are.
      char serial[32];
      std::snprintf(serial, sizeof serial, "SIM%04zu", i + 1);
      const std::string port = "sim-" + std::to_string(i + 1);
      devices.push_back({port, port, {{"serial", serial}, {"port", port}}});
    }
    return devices;
  };
  settings.arguments = [&](const vqr::cli::LineDevice& device, std::uint64_t) {
    return ChildArguments(o, device.key, simulatedNumber(device.key));
  };
  settings.ended = [&](const vqr::cli::LineDevice& device, std::uint64_t, int) {
    if (const std::size_t number = simulatedNumber(device.key); number != 0)
      endedAt[number - 1] = Clock::now();
  };
  return vqr::cli::RunLine(run.port, settings);
}

}  // namespace

int main(int argc, char** argv) {
  vqr::cli::UseUtf8Console();
  // Before any thread exists: the signals are taken by a thread of their own. (After the
  // console's code page handler, so that on Windows this handler runs first and a held
  // signal leaves the console's page as it is.) A signal from here on waits for the run's
  // actions, set below, so that every interrupted run ends with its result.
  const bool jsonAsked = ArgumentGiven(argc, argv, "--json");
  vqr::cli::InstallInterruptHandling([jsonAsked] { EndBeforeActions(jsonAsked); });

  Options options;
  if (const std::optional<int> ended = ParseOptions(argc, argv, jsonAsked, options)) return *ended;
  vqr::text::SetLanguage(
      vqr::text::ParseLanguageTag(options.language).value_or(vqr::text::UserLanguage()));
  Run run(std::move(options), jsonAsked);
  if (const std::optional<int> ended = Setup(run)) return *ended;
  if (run.options.Line()) return RunProductionLine(run);
  // From here on every end of the run goes through Finish, or a signal's WrapUp.
  ArmInterrupts(run);
  if (run.options.listDevices) return Finish(run, ListDevices(run));
  Workflow flow(run);
  return Finish(run, SearchPlanAndUpdate(run, flow));
}
