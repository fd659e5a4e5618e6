// ChildProcess on POSIX: posix_spawn with two pipes and a reader thread per pipe.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include "ui/cli/child_process.h"

extern char** environ;

namespace vqr::cli {
namespace {

// Reads `fd` to its end, handing each line to `sink`; closes `fd`.
void ReadDescriptor(int fd, ChildStream stream, const ChildProcess::LineSink& sink) {
  ReadLines(
      [fd](char* buffer, std::size_t size) -> std::ptrdiff_t {
        for (;;) {
          const ssize_t got = read(fd, buffer, size);
          if (got >= 0 || errno != EINTR) return got;
        }
      },
      stream, sink);
  close(fd);
}

class PosixChild final : public ChildProcess {
 public:
  PosixChild(pid_t pid, int outFd, int errFd, LineSink sink) : m_pid(pid), m_sink(std::move(sink)) {
    m_readers[0] = std::thread([this, outFd] {
      ReadDescriptor(outFd, ChildStream::kOut, m_sink);
      m_streamsEnded.fetch_add(1);
    });
    m_readers[1] = std::thread([this, errFd] {
      ReadDescriptor(errFd, ChildStream::kErr, m_sink);
      m_streamsEnded.fetch_add(1);
    });
  }
  ~PosixChild() override {
    if (!m_waited) {
      // Never leaves a zombie or a reader thread behind, even when the caller did not wait.
      Interrupt();
      Wait();
    }
  }

  int Wait() override {
    {
      std::lock_guard lock(m_mutex);
      while (!m_reaped) {
        int status = 0;
        const pid_t got = waitpid(m_pid, &status, 0);
        if (got == m_pid) {
          Reaped(status);
        } else if (got < 0 && errno != EINTR) {
          m_reaped = true;
          m_exitCode = 1;
        }
      }
    }
    for (std::thread& reader : m_readers)
      if (reader.joinable()) reader.join();
    m_waited = true;
    return m_exitCode;
  }

  bool Ended() override {
    std::lock_guard lock(m_mutex);
    if (!m_reaped) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) Reaped(status);
    }
    return m_reaped && m_streamsEnded.load() == 2;
  }

  void Interrupt() override {
    std::lock_guard lock(m_mutex);
    // Once reaped the process ID may belong to another process: no signal then.
    if (!m_reaped) kill(m_pid, SIGINT);
  }

  std::uint64_t Id() const override { return static_cast<std::uint64_t>(m_pid); }

 private:
  void Reaped(int status) {
    m_reaped = true;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  const pid_t m_pid;
  const LineSink m_sink;
  std::mutex m_mutex;
  bool m_reaped = false;
  bool m_waited = false;
  int m_exitCode = 0;
  std::atomic<int> m_streamsEnded{0};
  std::thread m_readers[2];
};

// Closes what it holds when the start fails half-way.
struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int d : fd)
      if (d >= 0) close(d);
  }
  bool Make() { return pipe2(fd, O_CLOEXEC) == 0; }
  int Take(int end) {
    const int d = fd[end];
    fd[end] = -1;
    return d;
  }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  LineSink sink, std::string* error) {
  Pipe out, err;
  if (!out.Make() || !err.Make()) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return nullptr;
  }
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own: the terminal's Ctrl-C reaches the line, which passes it on once. The
  // signals the line blocks or ignores are back to their defaults in the child.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    *error = "cannot start " + program + ": " + std::strerror(spawned);
    return nullptr;
  }
  close(out.Take(1));
  close(err.Take(1));
  return std::make_unique<PosixChild>(pid, out.Take(0), err.Take(0), std::move(sink));
}

std::string OwnProgramPath() {
  std::string path(4096, '\0');
  const ssize_t got = readlink("/proc/self/exe", path.data(), path.size());
  if (got <= 0 || static_cast<std::size_t>(got) >= path.size()) return {};
  path.resize(static_cast<std::size_t>(got));
  return path;
}

}  // namespace vqr::cli
