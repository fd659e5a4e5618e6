// The wire trace: one line per report that moved, "OUT " or "IN " and then the 65 bytes
// (report ID first) as 130 lowercase hexadecimal digits. Lines that begin with "#" are notes
// about the link (how the device was opened), not reports; readers of reports skip them.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "files/write_file.h"

namespace vqr {

class WireTrace {
 public:
  WireTrace() = default;
  ~WireTrace() { Stop(); }
  WireTrace(const WireTrace&) = delete;
  WireTrace& operator=(const WireTrace&) = delete;

  // Opens `path` for appending: a regular file or a new one (files/write_file.h). False when
  // it cannot be, with "PATH: the reason" in *error when given (the trace stays off).
  bool Start(const std::string& path, std::string* error = nullptr);
  void Stop();
  // The first failure to write or close the trace since Start, "PATH: the reason; ...", or
  // nothing when every line reached the file. A failed write ends the trace: the file then
  // holds every line before it (the last perhaps in part) and none after.
  std::string Failure() const;
  bool Active() const { return m_active.load(std::memory_order_relaxed); }
  void Record(bool out, const std::uint8_t* report);
  // Appends "# " and `text` as one line; line breaks in `text` become spaces.
  void Note(const std::string& text);

  // Formats one trace line without the line feed.
  static std::string Line(bool out, const std::uint8_t* report);

 private:
  void Append(std::string line);  // `line` and a line feed

  void Fail(const files::WriteResult& result);  // under m_mutex

  mutable std::mutex m_mutex;
  files::AppendFile m_file;
  std::uint64_t m_lines = 0;  // lines written whole
  std::string m_failure;
  std::atomic<bool> m_active{false};
};

}  // namespace vqr
