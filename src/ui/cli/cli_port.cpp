/*
 * Implements the command-line window port, which turns the shell's text, list, message and
 * progress calls into lines on standard output and standard error, either as text or as JSON
 * objects. Most public methods take the port's mutex and then print through WriteOut or WriteErr.
 * Once a thread calls TakeOverOutput, those two drop output from every other thread. On a
 * terminal, the progress bar is left on standard error without a line feed, and EndBar ends that
 * line before other output shares the screen. PrintErrorNow and TakeOverOutput wait only briefly
 * for the mutex, and PrintErrorNow can then write to the error descriptor directly.
 */
#include "ui/cli/cli_port.h"

#include <string>
#include <thread>

#if defined(_WIN32)
#include <io.h>
// Windows names the descriptor calls with a leading underscore; PrintErrorNow uses these macros to
// bypass stdio.
#define VQR_FILENO _fileno
#define VQR_WRITE _write
#else
#include <unistd.h>
#define VQR_FILENO fileno
#define VQR_WRITE write
#endif

#include "text/string_table.h"
#include "text/text_format.h"

namespace vqr::cli {

namespace {

std::string Utf8(const std::u16string& text) {
  return text::Utf16ToUtf8(text);
}

// Tries `lock` for up to 100 ms. Polled with try_lock rather than a timed lock, whose
// clock-based wait ThreadSanitizer does not see as taking the lock.
void TryLockAWhile(std::unique_lock<std::mutex>& lock) {
  // Twenty tries 5 ms apart give the 100 ms. On timeout the lock is left unowned, and the caller
  // must check owns_lock or carry on without it.
  for (int tries = 0; tries < 20 && !lock.try_lock(); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

}  // namespace

// The first handler prints the composed notice and skips an empty one. The second escapes each
// foreign part by converting UTF-16 to UTF-8, applying TerminalText and converting back, so
// PrintErrorLines does not escape the whole notice again.
void PrintDeviceNotices(ui::WindowController& controller, CliPort& port) {
  controller.SetNoticeHandler(
      [&port](const std::u16string& text) {
        if (!text.empty()) port.PrintErrorLines(Utf8(text));
      },
      [](std::u16string_view foreign) {
        return text::Utf8ToUtf16(TerminalText(Utf8(std::u16string(foreign))));
      });
}

void JsonObject::Key(std::string_view key) {
  // A comma goes only between fields: the first key finds m_fields empty. For example,
  // Str("a","x").Int("b",1) gives {"a":"x","b":1}.
  if (!m_fields.empty()) m_fields.push_back(',');
  m_fields += JsonString(key);
  m_fields.push_back(':');
}

JsonObject& JsonObject::Str(std::string_view key, std::string_view utf8) {
  Key(key);
  m_fields += JsonString(utf8);
  return *this;
}

JsonObject& JsonObject::Int(std::string_view key, std::int64_t value) {
  Key(key);
  m_fields += std::to_string(value);
  return *this;
}

JsonObject& JsonObject::Bool(std::string_view key, bool value) {
  Key(key);
  m_fields += value ? "true" : "false";
  return *this;
}

JsonObject& JsonObject::Num(std::string_view key, double value) {
  Key(key);
  // JSON has no infinities or NaN; a rate is finite and not negative.
  if (!(value >= 0 && value < 1e15)) value = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", value);
  m_fields += text;
  return *this;
}

JsonObject& JsonObject::Ints(std::string_view key, const std::vector<std::int64_t>& values) {
  Key(key);
  m_fields.push_back('[');
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) m_fields.push_back(',');
    m_fields += std::to_string(values[i]);
  }
  m_fields.push_back(']');
  return *this;
}

CliPort::CliPort(CliOutput output) : m_output(output) {}

bool CliPort::MayPrint() const {
  // A default-constructed id means nobody has taken the output over yet.
  const std::thread::id owner = m_outputOwner.load();
  return owner == std::thread::id() || owner == std::this_thread::get_id();
}

void CliPort::EndBar() {
  // The flag is cleared only after the line feed is written, and only by a thread allowed to
  // print.
  if (!m_barOpen || !MayPrint()) return;
  std::fputc('\n', m_output.err);
  std::fflush(m_output.err);
  m_barOpen = false;
}

void CliPort::WriteOut(const std::string& line) {
  if (!MayPrint()) return;
  // On a terminal both streams share the screen: the bar's line is ended first.
  if (m_output.outTerminal) EndBar();
  std::fputs(line.c_str(), m_output.out);
  std::fputc('\n', m_output.out);
  std::fflush(m_output.out);
}

void CliPort::WriteErr(const std::string& line) {
  if (!MayPrint()) return;
  // Standard error always holds the bar, so the bar is ended whether or not it is a terminal.
  EndBar();
  std::fputs(line.c_str(), m_output.err);
  std::fputc('\n', m_output.err);
  std::fflush(m_output.err);
}

void CliPort::Line(const char* prefix, const std::u16string& text, const std::u16string& caption) {
  std::string line = prefix;
  if (!caption.empty()) line += " [" + TerminalText(Utf8(caption)) + "]";
  line += ": ";
  line += TerminalText(Utf8(text));
  WriteOut(line);
}

void CliPort::PrintLine(std::string_view line) {
  std::lock_guard lock(m_mutex);
  WriteOut(TerminalText(line));
}

void CliPort::PrintJson(const JsonObject& object) {
  std::lock_guard lock(m_mutex);
  WriteOut(object.Text());
}

void CliPort::PrintError(std::string_view text) {
  std::lock_guard lock(m_mutex);
  WriteErr("vqr03-cli: " + TerminalText(text));
}

void CliPort::PrintDiagnostic(std::string_view line) {
  std::lock_guard lock(m_mutex);
  if (m_output.json)
    WriteOut(JsonObject().Str("event", "diagnostic").Str("text", line).Text());
  else
    WriteErr(TerminalText(line));
}

void CliPort::PrintErrorLines(std::string_view composed) {
  std::lock_guard lock(m_mutex);
  WriteErr("vqr03-cli: " + std::string(composed));
}

bool CliPort::TakeOverOutput() {
  // The owner is stored even when the lock could not be taken. The answer is still valid because
  // Box sets m_completionShown before it writes.
  std::unique_lock lock(m_mutex, std::defer_lock);
  TryLockAWhile(lock);
  m_outputOwner.store(std::this_thread::get_id());
  return m_completionShown.load();
}

void CliPort::PrintErrorNow(std::string_view text) {
  if (!MayPrint()) return;
  std::unique_lock lock(m_mutex, std::defer_lock);
  TryLockAWhile(lock);
  if (lock.owns_lock()) {
    WriteErr("vqr03-cli: " + TerminalText(text));
    return;
  }
  // Past the stream's buffer (standard error has none to speak of) and its lock.
  std::string line;
  // The bar flag is atomic, so it is read here without the lock; the leading line feed moves the
  // message off the bar's unfinished line.
  if (m_barOpen.load()) line.push_back('\n');
  line += "vqr03-cli: ";
  line += TerminalText(text);
  line.push_back('\n');
  const int descriptor = VQR_FILENO(m_output.err);
  // Loops over partial writes and gives up silently on an error or a zero-byte write.
  for (std::size_t written = 0; written < line.size();) {
    const auto n =
        VQR_WRITE(descriptor, line.data() + written, static_cast<unsigned>(line.size() - written));
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

void CliPort::SetText(int control, const std::u16string& text) {
  std::lock_guard lock(m_mutex);
  if (m_output.json) return;  // the device and the progress have objects of their own
  if (control == ui::kDeviceLabel)
    Line("device", text);
  else if (control == ui::kStartButton &&
           !(m_output.outTerminal && m_output.errTerminal && m_inProgress))
    Line("button", text);
}

void CliPort::Enable(int, bool) {}

void CliPort::AppendListItem(const std::u16string& text) {
  std::lock_guard lock(m_mutex);
  m_list.push_back(text);
  if (!m_output.json) Line("list", text);
}

void CliPort::SelectListItem(int index) {
  std::lock_guard lock(m_mutex);
  // An index outside the list clears the selection to -1 rather than keeping a stale one.
  m_selection = index >= 0 && index < static_cast<int>(m_list.size()) ? index : -1;
}

int CliPort::ListSelection() {
  std::lock_guard lock(m_mutex);
  // The user's choice stands in for a pick in the list; without one, the list's own.
  if (m_choice >= 0 && m_choice < static_cast<int>(m_list.size())) return m_choice;
  return m_choice < 0 ? -1 : m_selection;
}

int CliPort::ListCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_list.size());
}

void CliPort::ClearList() {
  std::lock_guard lock(m_mutex);
  m_list.clear();
  m_selection = -1;
}

std::u16string CliPort::LoadString(int id) {
  return text::StringTableEntry(id);
}

void CliPort::MessageBox(const std::u16string& text, const std::u16string& caption,
                         ui::MessageIcon icon) {
  Box(text, caption, icon, nullptr);
}

void CliPort::NumberedErrorBox(const std::u16string& text, const std::u16string& caption,
                               const ui::NumberedError& error) {
  Box(text, caption, ui::MessageIcon::kError, &error);
}

void CliPort::Box(const std::u16string& text, const std::u16string& caption, ui::MessageIcon icon,
                  const ui::NumberedError* numbered) {
  std::lock_guard lock(m_mutex);
  // Once a signal's end has taken the output over, a message is not shown (nor counted).
  if (!MayPrint()) return;
  const bool error = icon == ui::MessageIcon::kError;
  // Recognises the final message by comparing caption and text with the string table. The flag is
  // set before anything is printed, so TakeOverOutput sees it even if the write below blocks.
  if (icon == ui::MessageIcon::kInformation &&
      caption == text::StringTableEntry(text::kStrFinishedCaption) &&
      text == text::StringTableEntry(text::kStrFinished))
    m_completionShown = true;
  if (m_output.json) {
    JsonObject object;
    object.Str("event", "message")
        .Str("caption", Utf8(caption))
        .Str("text", Utf8(text))
        .Str("icon", error ? "error" : "information");
    if (numbered != nullptr) {
      object.Str("code", numbered->CodeText());
      if (numbered->HasDetail()) object.Int("detail", numbered->detail);
      if (!numbered->Numbers().empty()) object.Ints("numbers", numbered->Numbers());
    }
    WriteOut(object.Text());
  } else {
    Line("message", text, caption);
  }
  // An error message also goes to standard error, in both text and JSON mode.
  if (error) WriteErr("message [" + TerminalText(Utf8(caption)) + "]: " + TerminalText(Utf8(text)));
}

// The exit code is ignored; only the fact of ending is kept, for Ended.
void CliPort::EndProcess(int) {
  std::lock_guard lock(m_mutex);
  m_ended = true;
}

void CliPort::Progress(const ProgramProgress& progress) {
  std::lock_guard lock(m_mutex);
  const auto now = std::chrono::steady_clock::now();
  // The rate timer restarts at sector 0 of writing. At sector 0 of erasing it restarts only if no
  // image is in progress.
  if (!progress.verifying && progress.sectorsDone == 0 &&
      (progress.phase == ProgramPhase::kWrite || !m_inProgress)) {
    m_inProgress = true;
    m_progressStart = now;
  }
  // Writing is the first half of the work, reading back the second.
  const std::uint32_t total = 2 * progress.sectorCount;
  const std::uint32_t done = progress.sectorsDone + (progress.verifying ? progress.sectorCount : 0);
  const double seconds = std::chrono::duration<double>(now - m_progressStart).count();
  const double bytesPerSecond = seconds > 0 ? done * 4096.0 / seconds : 0.0;
  if (m_output.json) {
    const char* phase = progress.phase == ProgramPhase::kErase   ? "erase"
                        : progress.phase == ProgramPhase::kWrite ? "write"
                                                                 : "verify";
    JsonObject object;
    object.Str("event", "progress")
        .Str("image", std::string(1, progress.letter))
        .Str("phase", phase)
        .Int("sector", progress.sectorsDone)
        .Int("sectors", progress.sectorCount)
        .Num("bytes_per_second", bytesPerSecond);
    WriteOut(object.Text());
  } else if (m_output.errTerminal && progress.phase != ProgramPhase::kErase && MayPrint()) {
    // A fraction of 0.7 fills 21 of the 30 columns. The leading "\r" redraws the bar over its own
    // line.
    const double fraction = total == 0 ? 1.0 : static_cast<double>(done) / total;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::fprintf(m_output.err, "\r%c %s [%-*s] %3d%%  %7.1f KiB/s", progress.letter,
                 progress.verifying ? "verify" : "write ", kWidth,
                 std::string(static_cast<std::size_t>(filled), '#').c_str(),
                 static_cast<int>(fraction * 100), bytesPerSecond / 1024);
    m_barOpen = true;
    std::fflush(m_output.err);
  }
  // After the last verified sector, the bar line is ended and m_inProgress is cleared, so button
  // captions print again.
  if (progress.verifying && progress.sectorsDone == progress.sectorCount) {
    EndBar();
    m_inProgress = false;
  }
}

}  // namespace vqr::cli
