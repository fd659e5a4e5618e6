// The production line: see production_line.h.
#include "ui/cli/production_line.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "ui/cli/child_process.h"
#include "ui/cli/cli_signals.h"
#include "ui/cli/console_utf8.h"

namespace vqr::cli {
namespace {

// The content of the JSON string `key` holds in the object `line`, as it is written there
// (still escaped); empty when there is none. The children write these objects themselves,
// every string escaped, so the value ends at the first quote that no backslash escapes.
std::string JsonField(const std::string& line, const std::string& key) {
  const std::string opening = "\"" + key + "\":\"";
  const std::size_t start = line.find(opening);
  if (start == std::string::npos) return {};
  std::string value;
  for (std::size_t i = start + opening.size(); i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\' && i + 1 < line.size()) value.push_back(line[i++]);
    value.push_back(line[i]);
  }
  return {};  // no closing quote: not a string this line can be trusted with
}

// One device taken by the line and the run that updates it.
struct Unit {
  std::uint64_t number = 0;
  LineDevice device;
  std::unique_ptr<ChildProcess> child;
  std::mutex lock;    // guards what the reader threads fill in below
  std::string model;  // escaped JSON string content, from the child's device object
  std::string version;
};

// A run that left the device updated or already up to date.
bool Succeeded(int exitCode) {
  return exitCode == kExitDone || exitCode == kExitUpToDate;
}

class Line {
 public:
  Line(CliPort& port, const LineSettings& settings) : m_port(port), m_settings(settings) {}

  int Run();
  void OnFirstSignal();
  [[noreturn]] void OnSecondSignal();

 private:
  std::string Prefix(const Unit& unit) const {
    std::string prefix = "[#";
    prefix.append(std::to_string(unit.number)).append(" ").append(TerminalText(unit.device.label));
    return prefix.append("] ");
  }
  void Write(std::FILE* stream, const std::string& line) {
    std::lock_guard lock(m_output);
    std::fputs(line.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
  }
  std::string IdentityFields(Unit& unit) {
    // Appended piece by piece: the model and version are JSON string content already.
    std::string fields = ",\"unit\":";
    fields += std::to_string(unit.number);
    const auto add = [&fields](std::string_view key, const std::string& quotedValue) {
      fields.append(",").append(JsonString(key)).append(":").append(quotedValue);
    };
    for (const auto& [key, value] : unit.device.fields)
      if (!value.empty()) add(key, JsonString(value));
    std::lock_guard lock(unit.lock);
    if (!unit.model.empty()) add("model", "\"" + unit.model + "\"");
    if (!unit.version.empty()) add("version", "\"" + unit.version + "\"");
    return fields;
  }
  void Relay(Unit& unit, ChildStream stream, const std::string& line);
  bool Start(const LineDevice& device);
  void Reap();
  void Report(Unit& unit, int exitCode);
  void Tally();
  int Finish(bool noDevice);

  CliPort& m_port;
  const LineSettings& m_settings;
  std::mutex m_output;  // one line at a time on either stream
  std::mutex m_units;   // guards m_running and the counts, for the signals' thread
  std::vector<std::unique_ptr<Unit>> m_running;
  std::uint64_t m_started = 0;
  std::uint64_t m_done = 0;
  std::uint64_t m_failed = 0;
  std::atomic<bool> m_ending{false};
  std::mutex m_wakeLock;  // the line's thread sleeps between two looks unless a child ends
  std::condition_variable m_wake;
  bool m_woken = false;
};

void Line::Relay(Unit& unit, ChildStream stream, const std::string& line) {
  if (stream == ChildStream::kErr || !m_port.Json()) {
    Write(stream == ChildStream::kErr ? stderr : stdout, Prefix(unit) + line);
    return;
  }
  if (line.size() < 2 || line.front() != '{' || line.back() != '}') {
    // Not an object: passed on as the text of one, so standard output stays all JSON.
    Write(stdout, JsonObject()
                      .Str("event", "output")
                      .Int("unit", static_cast<std::int64_t>(unit.number))
                      .Str("text", line)
                      .Text());
    return;
  }
  const std::string event = JsonField(line, "event");
  if (event == "device") {
    std::lock_guard lock(unit.lock);
    unit.model = JsonField(line, "model");
    unit.version = JsonField(line, "version");
  }
  // The child's result goes out when the line has seen its exit code (Report): the code
  // the process really ended with is the one that counts.
  if (event == "result") return;
  Write(stdout, "{\"unit\":" + std::to_string(unit.number) + "," + line.substr(1));
}

bool Line::Start(const LineDevice& device) {
  auto unit = std::make_unique<Unit>();
  unit->number = ++m_started;
  unit->device = device;
  Unit* raw = unit.get();
  std::string error;
  unit->child = ChildProcess::Start(
      m_settings.program, m_settings.arguments(device, unit->number),
      [this, raw](ChildStream stream, const std::string& line, bool ended) {
        if (!ended) {
          Relay(*raw, stream, line);
          return;
        }
        // A stream closes when its child ends: the line reports it at once.
        std::lock_guard lock(m_wakeLock);
        m_woken = true;
        m_wake.notify_one();
      },
      &error);
  if (!unit->child) {
    Write(stderr, "vqr03-cli: " + Prefix(*unit) + TerminalText(error));
    Report(*unit, kExitFailed);
    return false;
  }
  std::lock_guard lock(m_units);
  m_running.push_back(std::move(unit));
  return true;
}

void Line::Report(Unit& unit, int exitCode) {
  const char* outcome = LineOutcome(exitCode, m_settings.listing);
  {
    std::lock_guard lock(m_units);
    if (Succeeded(exitCode))
      ++m_done;
    else
      ++m_failed;
  }
  if (m_port.Json()) {
    JsonObject result;
    result.Str("event", "result").Int("exit", exitCode).Str("outcome", outcome);
    const std::string text = result.Text();
    Write(stdout, text.substr(0, text.size() - 1) + IdentityFields(unit) + "}");
  } else {
    std::string line = "#";
    line.append(std::to_string(unit.number)).append(" ").append(TerminalText(unit.device.label));
    line.append(": ").append(outcome);
    if (!Succeeded(exitCode)) line += " (exit " + std::to_string(exitCode) + ")";
    Write(stdout, line);
  }
  Tally();
  if (m_settings.ended) m_settings.ended(unit.device, unit.number, exitCode);
}

void Line::Tally() {
  std::uint64_t done, failed;
  {
    std::lock_guard lock(m_units);
    done = m_done;
    failed = m_failed;
  }
  Write(stderr, "vqr03-cli: line: " + std::to_string(done) + " done, " + std::to_string(failed) +
                    " failed");
}

// Collects every child that has ended.
void Line::Reap() {
  for (;;) {
    std::unique_ptr<Unit> ended;
    {
      std::lock_guard lock(m_units);
      const auto it = std::find_if(m_running.begin(), m_running.end(),
                                   [](const auto& unit) { return unit->child->Ended(); });
      if (it == m_running.end()) return;
      ended = std::move(*it);
      m_running.erase(it);
    }
    Report(*ended, ended->child->Wait());
  }
}

int Line::Finish(bool noDevice) {
  if (m_ending.exchange(true)) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  std::lock_guard lock(m_units);
  const int code = noDevice || m_failed > 0 ? kExitFailed : kExitDone;
  if (m_port.Json()) {
    Write(stdout, JsonObject()
                      .Str("event", "summary")
                      .Int("done", static_cast<std::int64_t>(m_done))
                      .Int("failed", static_cast<std::int64_t>(m_failed))
                      .Int("exit", code)
                      .Text());
  }
  return code;
}

int Line::Run() {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                    std::chrono::duration<double>(m_settings.waitSeconds));
  std::set<std::string> taken;  // present devices the line has taken already
  bool taking = true;
  if (m_settings.watch)
    Write(stderr,
          "vqr03-cli: line: waiting for devices; a signal ends the line once the "
          "devices being updated are done");
  for (;;) {
    Reap();
    const std::vector<LineDevice> present = m_settings.present();
    // A device that has gone may come back, or another take its place: it is new then.
    for (auto it = taken.begin(); it != taken.end();) {
      const bool here = std::any_of(present.begin(), present.end(),
                                    [&](const LineDevice& device) { return device.key == *it; });
      it = here ? std::next(it) : taken.erase(it);
    }
    if (InterruptHeld()) taking = false;
    if (m_settings.count != 0 && m_started >= m_settings.count) taking = false;
    std::size_t running;
    {
      std::lock_guard lock(m_units);
      running = m_running.size();
    }
    bool startedNow = false;
    for (const LineDevice& device : present) {
      if (!taking || taken.count(device.key) != 0) continue;
      if (!m_settings.all && running != 0) break;
      taken.insert(device.key);
      if (Start(device)) ++running;
      startedNow = true;
      if (m_settings.count != 0 && m_started >= m_settings.count) taking = false;
    }
    // Without --watch the line takes the devices present when it first finds any.
    if (startedNow && !m_settings.watch) taking = false;
    if (running == 0) {
      if (!taking) return Finish(false);
      if (!m_settings.watch && std::chrono::steady_clock::now() >= deadline) {
        char text[96];
        std::snprintf(text, sizeof text, "vqr03-cli: no device found within %g s",
                      m_settings.waitSeconds);
        Write(stderr, text);
        return Finish(true);
      }
    }
    std::unique_lock lock(m_wakeLock);
    m_wake.wait_for(lock, m_settings.poll, [this] { return m_woken; });
    m_woken = false;
  }
}

void Line::OnFirstSignal() {
  RunWithin(std::chrono::milliseconds(500), [this] {
    Write(stderr,
          "vqr03-cli: line: stopping: no further device is taken; each device being updated "
          "ends as its run allows (a second signal stops them at once)");
  });
  std::lock_guard lock(m_units);
  for (const auto& unit : m_running) unit->child->Interrupt();
}

void Line::OnSecondSignal() {
  {
    std::lock_guard lock(m_units);
    for (const auto& unit : m_running) unit->child->Interrupt();
  }
  // The children stop at once on a second signal; the line's thread reports each as it ends.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < bound) {
    {
      std::lock_guard lock(m_units);
      if (m_running.empty()) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  int code = kExitStopped;
  RunWithin(std::chrono::seconds(2), [this, &code] {
    Write(stderr, "vqr03-cli: line: stopped at once");
    code = Finish(false);
  });
  std::fflush(nullptr);
  RestoreConsole();
  std::_Exit(code);
}

}  // namespace

const char* LineOutcome(int exitCode, bool listing) {
  switch (exitCode) {
    case kExitDone:
      return listing ? "listed" : "done";
    case kExitFailed:
      return "failed";
    case kExitBadUsage:
      return "usage";
    case kExitStopped:
      return "interrupted";
    case kExitUpToDate:
      return "up-to-date";
    default:
      return exitCode >= 128 ? "crashed" : "failed";
  }
}

int RunLine(CliPort& port, const LineSettings& settings) {
  // The signals' actions are set once and may come while the process ends: the line they
  // act on lives as long as the process.
  static Line* const line = new Line(port, settings);
  // Every signal first passes through the held stage: the line's own first step is to stop
  // taking devices, whatever the children are doing. (Before the actions are set: a signal
  // that came earlier waits for them and is then held as well.)
  SetCriticalPhase(true);
  SetInterruptActions([] { line->OnFirstSignal(); }, [] { line->OnSecondSignal(); });
  return line->Run();
}

}  // namespace vqr::cli
