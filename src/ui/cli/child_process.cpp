// What the child processes of both platforms share.
#include "ui/cli/child_process.h"

namespace vqr::cli {

void ReadLines(const std::function<std::ptrdiff_t(char* buffer, std::size_t size)>& read,
               ChildStream stream, const ChildProcess::LineSink& sink) {
  std::string pending;
  char buffer[4096];
  // A return of 0 or less ends the stream, so a read error is handled the same as the end.
  for (std::ptrdiff_t got; (got = read(buffer, sizeof buffer)) > 0;) {
    for (std::ptrdiff_t i = 0; i < got; ++i) {
      if (buffer[i] == '\n') {
        // "ok\r\n" gives "ok".
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        sink(stream, pending, false);
        pending.clear();
      } else {
        pending.push_back(buffer[i]);
        // A line of exactly 65536 bytes arrives as that piece, followed by an empty line at its
        // line feed.
        if (pending.size() == ChildProcess::kMaxLineBytes) {
          sink(stream, pending, false);
          pending.clear();
        }
      }
    }
  }
  // A last line with no line feed is still delivered, before the end.
  if (!pending.empty()) sink(stream, pending, false);
  sink(stream, std::string(), true);
}

}  // namespace vqr::cli
