// The production line of vqr03-cli (--watch, --all): every device as it is plugged in, one
// after another or several at once, each in a vqr03-cli process of its own.
//
// The line itself never opens a device: it watches which devices are present and starts,
// for each one it takes, a child run of the ordinary single-device update aimed at that
// device alone. A device that is taken is not taken again until it has gone away, so a
// device left plugged in after its run is never updated twice, and the next one plugged into
// the same port is. Each child's lines are passed on naming the device they belong to; when
// a child ends, the line prints the device's result and a running tally on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/cli/cli_port.h"

namespace vqr::cli {

// Exit codes of a device's run, as vqr03-cli ends it.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadUsage = 2;
inline constexpr int kExitStopped = 3;
inline constexpr int kExitUpToDate = 4;

// A device the line sees: `key` tells devices apart while they are present (the interface
// path); `label` names it in the line's output (its USB port when known, else its path);
// `fields` are added to its JSON result (identity: path, serial, port).
struct LineDevice {
  std::string key;
  std::string label;
  std::vector<std::pair<std::string, std::string>> fields;
};

struct LineSettings {
  bool all = false;         // several devices at once
  bool watch = false;       // keep going from one device to the next
  std::uint64_t count = 0;  // end after this many devices have ended (0: no bound)
  double waitSeconds = 30;  // without --watch: how long to wait for the first device
  bool listing = false;     // a run that ends with 0 lists (no --yes or --list)
  std::string program;      // the vqr03-cli to start for each device
  std::chrono::milliseconds poll{100};
  // The devices present now, in a stable order.
  std::function<std::vector<LineDevice>()> present;
  // The arguments of the child run for `device`, the `unit`-th device the line takes (from 1).
  std::function<std::vector<std::string>(const LineDevice& device, std::uint64_t unit)> arguments;
  // Called on the line's thread when a device's run has ended, with its exit code.
  std::function<void(const LineDevice& device, std::uint64_t unit, int exitCode)> ended;
};

// The outcome word of a child's exit code in the line's results.
const char* LineOutcome(int exitCode, bool listing);

// Runs the line until it ends: after `count` devices, after a signal (the first one passes on
// to every child, which holds it while an image is written, and the line takes no further
// device; a second ends every child at once), or, without --watch, once the devices taken
// have ended. Sets the signals' actions. Returns the exit code: 0 when every device's run
// succeeded (done, up to date or listed), 1 when any failed or none was found.
int RunLine(CliPort& port, const LineSettings& settings);

}  // namespace vqr::cli
