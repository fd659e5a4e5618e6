// Runs vqr03-cli as a child process with its standard output and standard error in files, so
// that a test can signal or kill it while it runs and then read both streams; and the JSON
// reader for its --json lines.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json_reader.h"

extern char** environ;

namespace vqr::testing {

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Finished {
  int exitCode = -1;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
  std::vector<std::string> OutLines() const { return SplitLines(out); }
};

class CliProcess {
 public:
  // Starts `program` with `arguments`; its output goes to files named after `name`, or its
  // standard output to `stdoutDescriptor` when one is given.
  CliProcess(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& directory, const std::string& name, int stdoutDescriptor = -1)
      : m_outPath(directory + name + ".stdout"), m_errPath(directory + name + ".stderr") {
    std::vector<std::string> all{program};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutDescriptor >= 0) {
      posix_spawn_file_actions_adddup2(&actions, stdoutDescriptor, 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, m_outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, m_errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
      m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~CliProcess() {
    if (m_pid > 0 && !m_reaped) {
      kill(m_pid, SIGKILL);
      Wait();
    }
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  bool Started() const { return m_pid > 0; }
  // What the process has written so far to its standard output (when that is its file) and to
  // its standard error.
  std::string OutSoFar() const { return ReadText(m_outPath); }
  std::string ErrSoFar() const { return ReadText(m_errPath); }
  pid_t Pid() const { return m_pid; }
  void Signal(int signal) const {
    if (m_pid > 0) kill(m_pid, signal);
  }
  Finished Wait() { return *WaitUpTo(std::nullopt); }
  // Nothing when the process is still running after `limit`.
  std::optional<Finished> WaitUpTo(std::optional<std::chrono::milliseconds> limit) {
    Finished finished;
    if (m_pid <= 0) return finished;
    int status = 0;
    if (limit) {
      const auto until = std::chrono::steady_clock::now() + *limit;
      while (waitpid(m_pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    } else {
      waitpid(m_pid, &status, 0);
    }
    m_reaped = true;
    if (WIFEXITED(status)) finished.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) finished.signal = WTERMSIG(status);
    finished.out = ReadText(m_outPath);
    finished.err = ReadText(m_errPath);
    return finished;
  }

 private:
  std::string m_outPath;
  std::string m_errPath;
  pid_t m_pid = -1;
  bool m_reaped = false;
};

// Waits up to `limit` for `condition`; true when it came true.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Follows a wire trace as it grows: Count(prefix) is the number of its whole lines so far
// that begin with `prefix` ("OUT 00710e" is an erase command, "OUT 00c30e" a write,
// "OUT 00d20e" a read, "OUT 005b0e" an opening or closing command).
class TraceWatcher {
 public:
  explicit TraceWatcher(std::string path) : m_path(std::move(path)) {}
  int Count(const std::string& prefix) {
    std::ifstream in(m_path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(m_offset));
    std::string line;
    while (std::getline(in, line) && !in.eof()) {
      m_offset += line.size() + 1;
      m_lines.push_back(line.substr(0, 16));
    }
    int count = 0;
    for (const std::string& seen : m_lines)
      if (seen.rfind(prefix, 0) == 0) ++count;
    return count;
  }

 private:
  std::string m_path;
  std::size_t m_offset = 0;
  std::vector<std::string> m_lines;
};

}  // namespace vqr::testing
