// A child process of vqr03-cli with its standard output and standard error read line by
// line: the production line runs each device's update in a process of its own, so that one
// device's fault, hang or crash never reaches another device's run.
//
// The child gets its own process group (POSIX) or console process group (Windows), so that
// a signal typed at the terminal reaches the line alone; the line passes each signal on with
// Interrupt, exactly once, and the child's own handling then holds it while an image is being
// written, as it does for a user at the terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vqr::cli {

enum class ChildStream { kOut, kErr };

class ChildProcess {
 public:
  // Called on a reader thread of the child's for every line the child writes (without its
  // line end), and once more with `ended` true when the stream is closed. Lines longer than
  // kMaxLineBytes are cut into pieces of that length, so a child cannot make the line hold
  // an unbounded amount of memory.
  using LineSink = std::function<void(ChildStream stream, const std::string& line, bool ended)>;
  static constexpr std::size_t kMaxLineBytes = 64 * 1024;

  // Starts `program` with `arguments` (UTF-8), its standard input empty. Null, with the
  // reason in *error, when the process could not be started.
  static std::unique_ptr<ChildProcess> Start(const std::string& program,
                                             const std::vector<std::string>& arguments,
                                             LineSink sink, std::string* error);

  virtual ~ChildProcess() = default;

  // Blocks until the child has ended and both of its streams have been read to their end.
  // The child's exit code; 128 + the signal number for a POSIX child killed by a signal.
  // Call once.
  virtual int Wait() = 0;
  // Without blocking: whether the child has ended and its streams have been read.
  virtual bool Ended() = 0;
  // Passes one interrupt on to the child (SIGINT; on Windows Ctrl-Break to its group).
  virtual void Interrupt() = 0;
  virtual std::uint64_t Id() const = 0;
};

// Reads a child's stream to its end: `read` fills the buffer it is given and returns the
// bytes it read (0 or less at the end). Hands `sink` each line without its line end (a carriage
// return before the line feed is dropped too), pieces of kMaxLineBytes of a longer one, and
// then the stream's end.
void ReadLines(const std::function<std::ptrdiff_t(char* buffer, std::size_t size)>& read,
               ChildStream stream, const ChildProcess::LineSink& sink);

// The path of the running program, for starting another instance of it; empty when the
// platform does not say.
std::string OwnProgramPath();

}  // namespace vqr::cli
