// vqr-pack facing hostile content and clients: what `check`, `verify` and the log of `serve`
// print of catalogs, file names and requests is escaped as every line of foreign text is, and
// `serve` answers a request at once beside clients that stall.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli_process.h"
#include "formats/catalog.h"
#include "run_command.h"
#include "unsafe_text.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using vqr::testing::HoldsUnsafeText;
using vqr::testing::SplitLines;

// A folder of the running test case's own: ctest runs the cases side by side.
std::string CaseDir() {
  // Named after the suite and the test, and wiped first, so files left by an earlier run cannot
  // change what a check or a listing sees; the trailing slash lets callers append file names
  // directly.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string dir = ::testing::TempDir() + "vqr_pack_hostile_" + info->test_suite_name() +
                          "." + info->name() + "/";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

void WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A catalog of model A1B2 with one row per description.
std::vector<std::uint8_t> CatalogWith(const std::vector<std::u16string>& descriptions) {
  // Each row gets the name C<i>A1B2.bin and size 256; a build error is reported as a test failure,
  // but the bytes are still returned.
  vqr::Catalog catalog;
  for (std::size_t i = 0; i < descriptions.size(); ++i) {
    vqr::CatalogEntry& entry = catalog.entries.emplace_back();
    entry.SetName("C" + std::to_string(i) + "A1B2.bin");
    entry.size = 256;
    entry.description = descriptions[i];
  }
  std::string error;
  const std::vector<std::uint8_t> bytes = vqr::BuildCatalog("A1B2", catalog, &error);
  EXPECT_EQ(error, "");
  return bytes;
}

TEST(VqrPackForeignText, CheckPrintsCatalogDescriptionsEscaped) {
  const std::string dir = CaseDir();
  const std::string file = dir + "A1B2.Bin";
  // Descriptions carry terminal escape sequences, a carriage return, a newline, U+2028 and a
  // right-to-left override, each shaped to pass for the tool's own result line or to disguise a
  // name.
  WriteFile(file, CatalogWith({u"\x1b]0;owned\x07\x1b[2J", u"\rresult: 0 (accepted)",
                               u"x\nresult: 0 (accepted)", u"x\u2028result: 0 (accepted)",
                               u"\u202egnp.exe"}));
  const vqr::testing::CommandRun run = vqr::testing::RunCommand(
      std::string(VQR_PACK_PATH) + " check --kind catalog --model A1B2 " + file + " 2>&1");
  // The catalog itself is well formed, so check accepts it and prints its rows.
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_FALSE(HoldsUnsafeText(run.output)) << run.output;
  const std::vector<std::string> lines = SplitLines(run.output);
  // Exactly one line starts with "result:", so none of the descriptions has forged a second result
  // line.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line.rfind("result:", 0) == 0; }),
            1)
      << run.output;
  EXPECT_THAT(lines, Contains("  0: C0A1B2.bin size 256 \"\\x1b]0;owned\\x07\\x1b[2J\""));
  EXPECT_THAT(lines, Contains("  1: C1A1B2.bin size 256 \"\\rresult: 0 (accepted)\""));
  EXPECT_THAT(lines, Contains("  3: C3A1B2.bin size 256 \"x\\u{2028}result: 0 (accepted)\""));
  EXPECT_THAT(lines, Contains("  4: C4A1B2.bin size 256 \"\\u{202e}gnp.exe\""));
}

// Catalogs under names no device fetches: each is a problem line of its own that names the file
// escaped.
TEST(VqrPackForeignText, VerifyPrintsFileNamesEscaped) {
  const std::string dir = CaseDir();
  std::filesystem::create_directories(dir + "tree/Door3");
  // Names hold an escape sequence, a newline, U+2028, a right-to-left override and bytes that are
  // not valid UTF-8, so no device fetches any of them.
  const std::vector<std::string> names = {"\x1b]0;owned\x07.Bin", "AB\nresult: ok.Bin",
                                          "A1\xe2\x80\xa8"
                                          "B2.Bin",
                                          "\xe2\x80\xae"
                                          "A1B2.Bin",
                                          "A1\xff\x9b.Bin"};
  for (const std::string& name : names) WriteFile(dir + "tree/Door3/" + name, CatalogWith({u"x"}));
  const vqr::testing::CommandRun run =
      vqr::testing::RunCommand(std::string(VQR_PACK_PATH) + " verify " + dir + "tree 2>&1");
  // Each of these files is a problem, so verify exits 1.
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_FALSE(HoldsUnsafeText(run.output)) << run.output;
  const std::vector<std::string> lines = SplitLines(run.output);
  // One output line per name, and each one starts with the folder, so no name has split a line or
  // started a new one.
  EXPECT_EQ(lines.size(), names.size()) << run.output;
  for (const std::string& line : lines) EXPECT_THAT(line, StartsWith("Door3/")) << line;
  EXPECT_THAT(run.output, HasSubstr("Door3/\\x1b]0;owned\\x07.Bin: "));
  EXPECT_THAT(run.output, HasSubstr("Door3/AB\\nresult: ok.Bin: "));
  EXPECT_THAT(run.output, HasSubstr("Door3/A1\\u{2028}B2.Bin: "));
  EXPECT_THAT(run.output, HasSubstr("Door3/\\u{202e}A1B2.Bin: "));
  // Invalid UTF-8 bytes are printed one \x escape per byte.
  EXPECT_THAT(run.output, HasSubstr("Door3/A1\\xff\\x9b.Bin: "));
}

// A socket connected to 127.0.0.1:port (-1 when it cannot be), with a small receive buffer when
// `receiveBuffer` is given, and reads that give up after `timeout`.
int Connect(int port, std::chrono::milliseconds timeout, int receiveBuffer = 0) {
  // SOCK_CLOEXEC keeps the socket from being inherited by any program the test later runs.
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  if (receiveBuffer > 0)
    setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // The timeout is split into seconds and microseconds, for example 1500 ms becomes 1 s and 500000
  // µs; SO_RCVTIMEO makes a recv on a silent peer fail instead of blocking forever.
  timeval limit{static_cast<time_t>(timeout.count() / 1000),
                static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect closes the socket, so a -1 return leaks no descriptor.
  if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

bool SendAll(int socket, const std::string& bytes) {
  // Loops over partial sends; MSG_NOSIGNAL turns a write to a closed peer into an error return
  // instead of a SIGPIPE that would end the test process.
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// What arrives on `socket` until the peer closes it (or a read times out: `closed` says which).
std::string ReadToEnd(int socket, bool* closed = nullptr) {
  std::string received;
  char buffer[65536];
  for (;;) {
    const ssize_t n = recv(socket, buffer, sizeof buffer, 0);
    if (n > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    // n == 0 is an orderly close and ECONNRESET an abrupt one; a read timeout ends the loop with
    // `closed` false; errno is read only when n < 0, because the || stops at n == 0.
    if (closed != nullptr) *closed = n == 0 || errno == ECONNRESET;
    return received;
  }
}

std::string Get(const std::string& path, const std::string& more = "") {
  // "Connection: close" makes the server end the connection after its answer, so ReadToEnd returns
  // at the close rather than at the read timeout; `more` must end in \r\n.
  return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + more + "Connection: close\r\n\r\n";
}

// `vqr-pack serve DIR --port 0` while it lives, its port read from its "serving" line.
class Server {
 public:
  explicit Server(const std::string& dir)
      : m_log(dir + "serve.stdout"),
        m_process(VQR_PACK_PATH, {"serve", dir + "tree", "--port", "0"}, dir, "serve") {
    vqr::testing::WaitFor([&] {
      const std::string log = vqr::testing::ReadText(m_log);
      const std::size_t at = log.find("http://127.0.0.1:");
      const std::size_t end = log.find("/\n", at);
      // If the line never appears m_port stays 0, and the tests assert against that.
      if (at == std::string::npos || end == std::string::npos) return false;
      m_port = std::stoi(log.substr(at + 17, end - at - 17));
      return true;
    });
  }
  int Port() const { return m_port; }
  std::string Log() const { return vqr::testing::ReadText(m_log); }

 private:
  // Declared before m_process so that the log path is set before the process is started.
  std::string m_log;
  vqr::testing::CliProcess m_process;
  int m_port = 0;
};

// The path of a request as the server decodes it, the method and the User-Agent can hold
// anything: each request is one log line, escaped.
TEST(VqrPackServe, LogsEachRequestOnOneEscapedLine) {
  const std::string dir = CaseDir();
  std::filesystem::create_directories(dir + "tree/Door3");
  WriteFile(dir + "tree/Door3/A1B2.Bin", CatalogWith({u"x"}));
  Server server(dir);
  ASSERT_NE(server.Port(), 0) << server.Log();
  // Percent-encoded control bytes, a CR and LF that spell out a complete fake log line, U+2028, a
  // right-to-left override, and User-Agents holding a raw ESC, the C1 byte U+009B and
  // bidirectional isolates; the last request is the one file that exists.
  const std::string requests[] = {
      Get("/Door3/%1b%5d0;owned%07%1b[2JA1B2.Bin", "User-Agent: a\x1b[31mb\xc2\x9b\r\n"),
      Get("/Door3/x%0dGET%20/Door3/A1B2.Bin%20200%20426%20%22curl%22%0a.Bin"),
      Get("/Door3/A1%e2%80%a8GET%20/Door3/A1B2.Bin%20200.Bin"),
      Get("/Door3/%e2%80%aeA1B2.Bin", "User-Agent: \xe2\x81\xa6x\xe2\x81\xa9\r\n"),
      Get("/Door3/A1B2.Bin"),
  };
  // Each request uses its own connection, which is read until the server closes it, so every
  // request is complete before the log is read.
  for (const std::string& request : requests) {
    const int socket = Connect(server.Port(), std::chrono::seconds(5));
    ASSERT_GE(socket, 0);
    EXPECT_TRUE(SendAll(socket, request));
    EXPECT_THAT(ReadToEnd(socket), StartsWith("HTTP/1.1 "));
    close(socket);
  }
  // The log is written apart from the answers, so the test waits for the "serving" line plus one
  // line per request before reading it.
  ASSERT_TRUE(vqr::testing::WaitFor(
      [&] { return SplitLines(server.Log()).size() >= 1 + std::size(requests); },
      std::chrono::seconds(5)))
      << server.Log();
  const std::string log = server.Log();
  EXPECT_FALSE(HoldsUnsafeText(log)) << log;
  const std::vector<std::string> lines = SplitLines(log);
  // Exactly one line per request: no decoded CR, LF or U+2028 has split a request's line in two.
  ASSERT_EQ(lines.size(), 1 + std::size(requests)) << log;
  // Every line after the "serving" line starts with the real method and folder, so no injected
  // text begins a line.
  for (std::size_t i = 1; i < lines.size(); ++i) EXPECT_THAT(lines[i], StartsWith("GET /Door3/"));
  EXPECT_EQ(lines[1],
            "GET /Door3/\\x1b]0;owned\\x07\\x1b[2JA1B2.Bin 404 10 \"a\\x1b[31mb\\u{009b}\"");
  // Only the start is fixed here; the forged status, size and agent show up inside the escaped
  // path, and the real status after it is 404.
  EXPECT_THAT(lines[2],
              StartsWith("GET /Door3/x\\rGET /Door3/A1B2.Bin 200 426 \"curl\"\\n.Bin 404"));
  EXPECT_THAT(lines[3], StartsWith("GET /Door3/A1\\u{2028}GET /Door3/A1B2.Bin 200.Bin 404"));
  EXPECT_EQ(lines[4], "GET /Door3/\\u{202e}A1B2.Bin 404 10 \"\\u{2066}x\\u{2069}\"");
  EXPECT_THAT(lines[5], StartsWith("GET /Door3/A1B2.Bin 200 "));
}

// 64 clients send half a request and stall: a normal request beside them is answered at once.
TEST(VqrPackServe, AnswersAtOnceBesideClientsThatStall) {
  const std::string dir = CaseDir();
  std::filesystem::create_directories(dir + "tree/Door3");
  WriteFile(dir + "tree/Door3/A1B2.Bin", CatalogWith({u"x"}));
  Server server(dir);
  ASSERT_NE(server.Port(), 0) << server.Log();
  std::vector<int> stalled;
  // Each of the 64 connections sends request headers without the blank line that ends them, so the
  // server is left waiting for more on every one.
  for (int i = 0; i < 64; ++i) {
    const int socket = Connect(server.Port(), std::chrono::seconds(3));
    ASSERT_GE(socket, 0) << i;
    stalled.push_back(socket);
    EXPECT_TRUE(SendAll(socket, "GET /Door3/A1B2.Bin HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // Timing starts before the connect, so a server slow to accept counts against the limit too.
  const auto start = std::chrono::steady_clock::now();
  const int normal = Connect(server.Port(), std::chrono::seconds(3));
  ASSERT_GE(normal, 0);
  EXPECT_TRUE(SendAll(normal, Get("/Door3/A1B2.Bin")));
  // One byte short of the buffer, so the text stays NUL-terminated; MSG_WAITALL waits for all 15
  // bytes or the 3-second read timeout, whichever comes first.
  char first[16] = {};
  const ssize_t got = recv(normal, first, sizeof first - 1, MSG_WAITALL);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(got, static_cast<ssize_t>(sizeof first - 1));
  EXPECT_THAT(std::string(first), StartsWith("HTTP/1.1 200"));
  // Well under the 3-second socket timeout, so a server that served the stalled clients first
  // would fail here rather than pass late.
  EXPECT_LT(took, std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  close(normal);
  // The stalled sockets are closed only at the end, so all of them stay open while the normal
  // request is measured.
  for (const int socket : stalled) close(socket);
}

}  // namespace
