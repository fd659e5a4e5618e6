// ChildProcess on Windows: CreateProcessW with two anonymous pipes and a reader thread per
// pipe; the child starts in a console process group of its own.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "text/text_format.h"
#include "ui/cli/child_process.h"

namespace vqr::cli {
namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& argument) {
  // An empty argument falls through to become "", so it stays an argument.
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, L'\\');  // before the closing quote
  quoted.push_back(L'"');
  return quoted;
}

std::wstring Wide(const std::string& utf8) {
  const std::u16string text = text::Utf8ToUtf16(utf8);
  // wchar_t is 16 bits on Windows, so UTF-16 units copy one to one.
  return std::wstring(text.begin(), text.end());
}

// Reads `pipe` to its end, handing each line to `sink`; closes `pipe`.
void ReadPipe(HANDLE pipe, ChildStream stream, const ChildProcess::LineSink& sink) {
  ReadLines(
      [pipe](char* buffer, std::size_t size) -> std::ptrdiff_t {
        DWORD got = 0;
        // A failed read, such as a broken pipe once the child's write end is closed, returns 0 and
        // so ends ReadLines.
        return ReadFile(pipe, buffer, static_cast<DWORD>(size), &got, nullptr) ? got : 0;
      },
      stream, sink);
  CloseHandle(pipe);
}

class Win32Child final : public ChildProcess {
 public:
  Win32Child(PROCESS_INFORMATION info, HANDLE out, HANDLE err, LineSink sink)
      : m_process(info.hProcess), m_id(info.dwProcessId), m_sink(std::move(sink)) {
    // The thread handle is not needed. The readers start here, so the sink may get lines before
    // Start returns.
    CloseHandle(info.hThread);
    m_readers[0] = std::thread([this, out] {
      ReadPipe(out, ChildStream::kOut, m_sink);
      m_streamsEnded.fetch_add(1);
    });
    m_readers[1] = std::thread([this, err] {
      ReadPipe(err, ChildStream::kErr, m_sink);
      m_streamsEnded.fetch_add(1);
    });
  }
  ~Win32Child() override {
    // Waiting here joins the readers before they can outlive the object they use. m_process is
    // closed last because Wait needs it.
    if (!m_waited) {
      Interrupt();
      Wait();
    }
    CloseHandle(m_process);
  }

  int Wait() override {
    WaitForSingleObject(m_process, INFINITE);
    for (std::thread& reader : m_readers)
      if (reader.joinable()) reader.join();
    m_waited = true;
    DWORD code = 1;
    // If the exit code cannot be read, code stays 1.
    GetExitCodeProcess(m_process, &code);
    return static_cast<int>(code);
  }

  bool Ended() override {
    // Both conditions are needed: the child may have ended while its last output is still in the
    // pipes.
    return WaitForSingleObject(m_process, 0) == WAIT_OBJECT_0 && m_streamsEnded.load() == 2;
  }

  void Interrupt() override {
    std::lock_guard lock(m_mutex);
    // The process handle stays open, so the ID is still this process's while it runs.
    if (WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
      GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, m_id);
  }

  std::uint64_t Id() const override { return m_id; }

 private:
  const HANDLE m_process;
  const DWORD m_id;
  const LineSink m_sink;
  std::mutex m_mutex;
  bool m_waited = false;
  std::atomic<int> m_streamsEnded{0};
  std::thread m_readers[2];
};

// Both nullptr and INVALID_HANDLE_VALUE mean no handle; CreateFileW reports failure with the
// latter.
struct Handle {
  HANDLE h = nullptr;
  ~Handle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE Take() {
    const HANDLE taken = h;
    h = nullptr;
    return taken;
  }
};

std::string LastErrorText(const char* what) {
  return std::string(what) + " (error " + std::to_string(GetLastError()) + ")";
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  LineSink sink, std::string* error) {
  // Inheritable, so the write ends and the NUL handle pass to the child along with the TRUE
  // bInheritHandles.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  Handle outRead, outWrite, errRead, errWrite, input;
  if (!CreatePipe(&outRead.h, &outWrite.h, &inherit, 0) ||
      !CreatePipe(&errRead.h, &errWrite.h, &inherit, 0)) {
    *error = LastErrorText("cannot make a pipe");
    return nullptr;
  }
  // The line's ends stay with the line.
  SetHandleInformation(outRead.h, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.h, HANDLE_FLAG_INHERIT, 0);
  input.h = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                        OPEN_EXISTING, 0, nullptr);

  std::wstring commandLine = Quoted(Wide(program));
  for (const std::string& argument : arguments) commandLine += L" " + Quoted(Wide(argument));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input.h;
  startup.hStdOutput = outWrite.h;
  startup.hStdError = errWrite.h;
  PROCESS_INFORMATION info{};
  // With the application name given, CreateProcessW does not search the path for the program. The
  // command line still carries it as the child's first argument.
  const std::wstring application = Wide(program);
  if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                      CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup, &info)) {
    *error = LastErrorText(("cannot start " + program).c_str());
    return nullptr;
  }
  // The write ends close when their Handle objects go out of scope on return. The readers see the
  // end of the stream only when the child's copies close too.
  return std::make_unique<Win32Child>(info, outRead.Take(), errRead.Take(), std::move(sink));
}

std::string OwnProgramPath() {
  std::wstring path(32768, L'\0');
  const DWORD got = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  // A result equal to the buffer size means the path was cut short; 32768 units holds the longest
  // extended-length path.
  if (got == 0 || got >= path.size()) return {};
  path.resize(got);
  return text::Utf16ToUtf8(std::u16string(path.begin(), path.end()));
}

}  // namespace vqr::cli
