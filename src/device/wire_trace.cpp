/*
 * Turns each moved report or note into one text line and appends it to the trace file. Start opens
 * the file and sets the atomic flag; Record and Note test that flag without the lock and then go
 * through Append, which writes under the mutex. The first failed write or close becomes the
 * failure message, clears the flag and closes the file, so later lines are dropped until Start
 * runs again.
 */
#include "device/wire_trace.h"

#include "device/hid_backend.h"

namespace vqr {

bool WireTrace::Start(const std::string& path, std::string* error) {
  std::lock_guard lock(m_mutex);
  // Start clears the line count and failure, so Failure speaks only of this trace.
  m_file.Close();
  m_lines = 0;
  m_failure.clear();
  const files::WriteResult opened = m_file.Open(path);
  if (!opened.Ok() && error != nullptr) *error = opened.Message();
  m_active.store(opened.Ok());
  return opened.Ok();
}

void WireTrace::Stop() {
  std::lock_guard lock(m_mutex);
  m_active.store(false);
  if (const files::WriteResult closed = m_file.Close(); !closed.Ok()) Fail(closed);
}

std::string WireTrace::Failure() const {
  std::lock_guard lock(m_mutex);
  return m_failure;
}

void WireTrace::Fail(const files::WriteResult& result) {
  if (m_failure.empty())
    m_failure =
        result.Message() + "; the trace is incomplete after " + std::to_string(m_lines) + " lines";
}

std::string WireTrace::Line(bool out, const std::uint8_t* report) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line = out ? "OUT " : "IN ";
  for (std::uint32_t i = 0; i < hid::kReportSize; ++i) {
    // Each byte gives two digits, high nibble first: 0x4f becomes "4f".
    line.push_back(kHex[report[i] >> 4]);
    line.push_back(kHex[report[i] & 0x0F]);
  }
  return line;
}

void WireTrace::Record(bool out, const std::uint8_t* report) {
  // The flag is read without the lock; Append checks the file again under it.
  if (!Active()) return;
  Append(Line(out, report));
}

void WireTrace::Note(const std::string& text) {
  if (!Active()) return;
  std::string line = "# " + text;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  Append(line);
}

void WireTrace::Append(std::string line) {
  line.push_back('\n');
  std::lock_guard lock(m_mutex);
  if (!m_file.IsOpen()) return;
  // One write per line, straight to the file: a reader following the trace sees each line
  // as soon as its report moved.
  const files::WriteResult written = m_file.Append(line);
  if (written.Ok()) {
    ++m_lines;
    return;
  }
  // Only the first failure is kept, so its count is the lines written whole before it.
  Fail(written);
  m_active.store(false);
  m_file.Close();
}

}  // namespace vqr
