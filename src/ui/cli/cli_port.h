// The window port of the command-line front end: every text the window would show is printed
// on standard output on its own line, in the order the window would show it:
//   device: TEXT            the device label
//   button: TEXT            the start button's caption
//   list: TEXT              a line appended to the image list
//   message [CAPTION]: TEXT a message box (it needs no answer)
// A message box with the error icon is printed on standard error too. When standard error is
// a terminal, the sector progress is drawn there as one progress bar with a percentage and a
// rate; when standard output is a terminal as well, the per-sector captions are left out of
// it.
//
// Texts that come from outside the program (catalog descriptions, the device's version and
// model text, server texts, file names, paths) can hold anything. Every line printed for a
// terminal is escaped (TerminalText, text/foreign_text.h, shared with vqr-pack).
//
// With --json the lines on standard output are JSON objects instead (JsonObject, JsonString);
// README.md has their fields.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "port/window_port.h"
#include "text/foreign_text.h"
#include "text/string_table.h"
#include "ui/shell/controller.h"
#include "workflow/context.h"

namespace vqr::cli {

// Foreign text for a terminal line and as a JSON string (text/foreign_text.h).
using text::JsonString;
using text::TerminalText;

// One JSON object, built field by field in the order given.
class JsonObject {
 public:
  JsonObject& Str(std::string_view key, std::string_view utf8);
  JsonObject& Int(std::string_view key, std::int64_t value);
  JsonObject& Bool(std::string_view key, bool value);
  JsonObject& Num(std::string_view key, double value);
  JsonObject& Ints(std::string_view key, const std::vector<std::int64_t>& values);
  std::string Text() const { return "{" + m_fields + "}"; }

 private:
  void Key(std::string_view key);
  std::string m_fields;
};

struct CliOutput {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  bool json = false;         // JSON objects on `out` instead of the text lines
  bool outTerminal = false;  // `out` is a terminal
  bool errTerminal = false;  // `err` is a terminal: the progress bar is drawn there
};

class CliPort;

// Has `controller` tell on `port`'s standard error why a device cannot be opened: the
// interface's path and the platform's text are escaped before the notice is put together, so
// that only the notice's own line feeds start lines.
void PrintDeviceNotices(ui::WindowController& controller, CliPort& port);

class CliPort final : public ui::WindowPort {
 public:
  explicit CliPort(CliOutput output);

  // The image-list item the user chose (-1: none). Reported as the list's selection.
  void ChooseImage(int index) { m_choice = index; }
  int Choice() const { return m_choice; }
  bool Ended() const { return m_ended; }
  int ListCount() const;
  bool Json() const { return m_output.json; }

  void SetText(int control, const std::u16string& text) override;
  void Enable(int control, bool enabled) override;
  void AppendListItem(const std::u16string& text) override;
  void SelectListItem(int index) override;
  int ListSelection() override;
  void ClearList() override;
  // The command line has no unplug handler to keep out: the work runs at once.
  void Batch(const std::function<void()>& work) override { work(); }
  std::u16string LoadString(int id) override;
  void MessageBox(const std::u16string& text, const std::u16string& caption,
                  ui::MessageIcon icon) override;
  // As MessageBox; with --json the message object also carries the error's code, its number
  // and the numbers below it, taken from `error`.
  void NumberedErrorBox(const std::u16string& text, const std::u16string& caption,
                        const ui::NumberedError& error) override;
  void EndProcess(int code) override;

  // The workflow's progress observer: the progress bar on a terminal, a progress object
  // with --json.
  void Progress(const ProgramProgress& progress);

  // A line of the program's own on standard output (text mode; `line` is escaped first).
  void PrintLine(std::string_view line);
  // A JSON object on standard output (JSON mode only).
  void PrintJson(const JsonObject& object);
  // "vqr03-cli: TEXT" on standard error (`text` is escaped first).
  void PrintError(std::string_view text);
  // A diagnostic line of the device link ("ERROR: Read fail!"): on standard error as it is
  // (escaped), or with --json a "diagnostic" object on standard output, so that standard
  // output holds nothing but JSON objects.
  void PrintDiagnostic(std::string_view line);
  // The same for a signal's action, which must not wait on a thread that holds the port's
  // lock while it is blocked writing to a pipe nobody reads: when the lock cannot be taken
  // within a moment, the line goes straight to standard error's descriptor.
  void PrintErrorNow(std::string_view text);
  // "vqr03-cli: " and `composed` on standard error, its line feeds kept and nothing escaped
  // again: a text of several lines that the program put together, its foreign parts escaped
  // already (the device notice).
  void PrintErrorLines(std::string_view composed);
  // For a signal that ends the run at once: from now on only the calling thread prints, so
  // that its line and the result are the last ones whatever the workflow's thread still does.
  // Returns whether the update's final message (its caption "更新完成" in the language shown)
  // was printed before, that is whether the update completed: the message and the result
  // always agree. Waits for the lock as PrintErrorNow does; should a thread hold it blocked
  // in a write, the answer holds all the same (the message is marked before it is written).
  bool TakeOverOutput();

 private:
  void Box(const std::u16string& text, const std::u16string& caption, ui::MessageIcon icon,
           const ui::NumberedError* error);
  void Line(const char* prefix, const std::u16string& text, const std::u16string& caption = {});
  // Whether this thread may print: every thread until TakeOverOutput, then only the one that
  // called it.
  bool MayPrint() const;
  void WriteOut(const std::string& line);
  void WriteErr(const std::string& line);
  void EndBar();

  CliOutput m_output;
  mutable std::mutex m_mutex;
  std::vector<std::u16string> m_list;
  int m_selection = -1;
  int m_choice = -1;
  bool m_ended = false;
  bool m_inProgress = false;  // an image is being programmed: the bar stands for the captions
  // The bar's line on standard error has no line feed yet. Read without the lock by
  // PrintErrorNow.
  std::atomic<bool> m_barOpen{false};
  std::chrono::steady_clock::time_point m_progressStart;
  // The thread that took the output over; none until then.
  std::atomic<std::thread::id> m_outputOwner{};
  // The update's final message was printed (or is being printed).
  std::atomic<bool> m_completionShown{false};
};

}  // namespace vqr::cli
