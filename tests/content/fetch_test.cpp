// FetchUrl over the platform's HTTP backend against a scripted server on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "content/fetch.h"
#include "content/http_backend.h"
#include "loopback_server.h"
#include "recording_port.h"

namespace vqr {
namespace {

using test::CutAfter;
using test::Redirect;
using test::Route;
using test::Serve;
using ui::MessageIcon;

struct Box {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon;
};

const Box kReadFailed{u"讀檔案出錯!", u"網路問題", MessageIcon::kInformation};
const Box kNoServer{u"無法鏈結伺服器!", u"網路問題", MessageIcon::kInformation};
const Box kTooLarge{u"檔案過大!", u"網路問題", MessageIcon::kInformation};
const Box kCannotCreate{u"無法建立!", u"本地檔", MessageIcon::kInformation};
const Box kWriteFailed{u"寫入失敗!", u"本地檔", MessageIcon::kInformation};
const Box kOffline{u"未連線!請先上網!", u"網路問題", MessageIcon::kError};

std::string RandomBody(std::size_t n) {
  std::mt19937 rng(static_cast<unsigned>(n));
  std::string body(n, '\0');
  for (char& c : body) c = static_cast<char>(rng());
  return body;
}

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kGuard = 64;

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = PlatformHttpBackend().Timeouts();
    server = test::StartLoopbackServer();
  }
  void TearDown() override {
    server->Stop();
    PlatformHttpBackend().SetTimeouts(saved);
    for (const auto& file : files) std::filesystem::remove(file);
  }

  FetchContext Context() {
    return {port, PlatformHttpBackend(), nullptr,
            [this](const std::string& line) { lines.push_back(line); }};
  }

  // Fetches `path` into a buffer of `capacity` bytes followed by a guard that must survive.
  std::int32_t Fetch(const std::string& path, std::uint32_t capacity,
                     const std::u16string& localFile = {}) {
    buffer.assign(capacity + kGuard, kCanary);
    const std::int32_t result =
        FetchUrl(Context(), buffer.data(), capacity, server->Url(path).c_str(), localFile);
    for (std::size_t i = capacity; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], kCanary) << "stored past the capacity at " << i;
    return result;
  }

  std::string Stored(std::int32_t count) const {
    return std::string(buffer.begin(), buffer.begin() + count);
  }

  void ExpectBoxes(const std::vector<Box>& expected) {
    const auto boxes = port.MessageBoxes();
    ASSERT_EQ(boxes.size(), expected.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].text, expected[i].text) << i;
      EXPECT_EQ(boxes[i].caption, expected[i].caption) << i;
      EXPECT_EQ(boxes[i].icon, expected[i].icon) << i;
    }
  }

  std::filesystem::path TempFile(const std::string& name) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("vqr_fetch_" + std::to_string(server->Port()) + "_" + name);
    files.push_back(path);
    return path;
  }

  static std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ui::RecordingPort port;
  std::vector<std::string> lines;  // the diagnostic lines, in order
  std::unique_ptr<test::LoopbackServer> server;
  HttpTimeouts saved;
  std::vector<std::uint8_t> buffer;
  std::vector<std::filesystem::path> files;
};

struct BodyCase {
  const char* name;
  Route route;
  std::uint32_t capacity;
  std::int32_t expected;    // the result; for -1 the box below
  std::size_t validPrefix;  // bytes at the start of the buffer that must hold the body
  std::vector<Box> boxes;
};

class FetchBodyTest : public FetchTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(FetchBodyTest, ResultBufferAndMessages) {
  const BodyCase& c = GetParam();
  server->Set("/Door3/A1B2.Bin", c.route);
  server->Set("/target", Serve(RandomBody(5000)));
  const std::int32_t result = Fetch("/Door3/A1B2.Bin", c.capacity);
  EXPECT_EQ(result, c.expected);
  const std::string& body = c.route.location.empty() ? c.route.body : RandomBody(5000);
  EXPECT_EQ(Stored(static_cast<std::int32_t>(c.validPrefix)), body.substr(0, c.validPrefix));
  ExpectBoxes(c.boxes);
}

const std::size_t kThreeChunks = 3 * kFetchChunkSize + 1000;

const BodyCase kBodyCases[] = {
    {"SeveralChunks",
     Serve(RandomBody(kThreeChunks)),
     kThreeChunks + 128,
     static_cast<std::int32_t>(kThreeChunks),
     kThreeChunks,
     {}},
    {"ExactlyOneChunk",
     Serve(RandomBody(kFetchChunkSize)),
     20000,
     kFetchChunkSize,
     kFetchChunkSize,
     {}},
    {"EmptyBody", Serve(""), 16384, 0, 0, {}},
    {"NotFoundBodyIsReturned",
     Serve("<html><body>404 Not Found</body></html>", 404),
     16384,
     39,
     39,
     {}},
    {"RedirectFollowed", Redirect("/target"), 16384, 5000, 5000, {}},
    {"BodyFillsTheCapacity", Serve(RandomBody(40000)), 40000, 40000, 40000, {}},
    // The loop stops at the read that would overflow: everything before it fitted.
    {"BodyLongerThanTheCapacity",
     Serve(RandomBody(40001)),
     40000,
     -1,
     40000 - kFetchChunkSize,
     {kTooLarge}},
    {"BodyLongerThanASmallCapacity", Serve(RandomBody(100)), 50, -1, 0, {kTooLarge}},
    // On every platform the end of the connection is the end of the body, whatever length
    // was declared: the package check then finds the length wrong.
    {"ConnectionClosedMidBody", CutAfter(RandomBody(100000), 40000), 200000, 40000, 40000, {}},
    {"ConnectionClosedBeforeTheBody", CutAfter(RandomBody(100000), 0), 200000, 0, 0, {}},
};

INSTANTIATE_TEST_SUITE_P(Bodies, FetchBodyTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchTest, SendsTheAgentTheAcceptHeaderAndNoCache) {
  server->Set("/x", Serve("abc"));
  ASSERT_EQ(Fetch("/x", 100), 3);
  ASSERT_EQ(Fetch("/x", 100), 3);
  const auto seen = server->Seen();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& request : seen) {
    EXPECT_TRUE(std::regex_match(request.userAgent, std::regex("Agent-?[0-9]+")))
        << request.userAgent;
    EXPECT_EQ(request.accept, "*/*");
    EXPECT_EQ(request.pragma, "no-cache");
  }
#ifndef _WIN32
  EXPECT_EQ(seen[0].cacheControl, "no-cache");
#endif
}

TEST_F(FetchTest, NothingListening) {
  const std::string url = server->Url("/Door3/A1B2.Bin");
  server->Stop();  // the port is closed now
  std::vector<std::uint8_t> dest(100);
  EXPECT_EQ(FetchUrl(Context(), dest.data(), 100, url.c_str(), {}), -1);
  ExpectBoxes({kNoServer});
}

// A missing file, a server that is not there, a name that does not resolve and a file too
// large each give their own diagnostic line, naming the URL; a good download gives none.
TEST_F(FetchTest, EachCauseHasADiagnosticLineOfItsOwn) {
  server->Set("/missing", Serve("<html><body>404 Not Found</body></html>", 404));
  server->Set("/big", Serve(RandomBody(300)));
  server->Set("/good", Serve("abc"));
  const std::string missing = server->Url("/missing");
  struct Case {
    std::string url;
    std::uint32_t capacity;
    std::string phrase;  // empty: no line
  };
  const std::vector<Case> cases = {
      {server->Url("/good"), 100, ""},
      {missing, 100, missing + ": the server answered HTTP 404"},
      {server->Url("/big"), 100, server->Url("/big") + ": the file is larger than the 100 bytes"},
      {"http://vqr03-test.invalid/Door3/A1B2.Bin", 100,
       "http://vqr03-test.invalid/Door3/A1B2.Bin: the host name does not resolve"},
  };
  for (const Case& c : cases) {
    lines.clear();
    std::vector<std::uint8_t> dest(c.capacity);
    FetchUrl(Context(), dest.data(), c.capacity, c.url.c_str(), {});
    if (c.phrase.empty()) {
      EXPECT_TRUE(lines.empty()) << c.url << ": " << (lines.empty() ? "" : lines[0]);
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.url;
      EXPECT_EQ(lines[0].rfind(c.phrase, 0), 0u) << lines[0];
    }
  }
  const std::string gone = server->Url("/missing");
  server->Stop();
  lines.clear();
  std::vector<std::uint8_t> dest(100);
  EXPECT_EQ(FetchUrl(Context(), dest.data(), 100, gone.c_str(), {}), -1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(gone + ": no connection to the server", 0), 0u) << lines[0];
}

#ifndef _WIN32
// Not in the Windows program: Wine's WinINet does not apply a receive timeout set on the
// client handle, nor end a waiting read when the total time's watchdog closes the handles, so
// under Wine either stall lasts until the server stops.
TEST_F(FetchTest, StalledServerIsBoundedByTheReceiveTimeout) {
  PlatformHttpBackend().SetTimeouts({5000, 400});
  Route beforeHeaders;
  beforeHeaders.stallBeforeHeaders = true;
  server->Set("/headers", beforeHeaders);
  Route midBody = Serve(RandomBody(50000));
  midBody.stallAfter = 20000;
  server->Set("/body", midBody);

  EXPECT_EQ(Fetch("/headers", 100000), -1);
  EXPECT_EQ(Fetch("/body", 100000), -1);
  ExpectBoxes({kNoServer, kReadFailed});
}
#endif

// Slow servers that keep sending a little: each is ended by the least rate or the total time,
// whichever its pace runs into, with shortened bounds (the receive timeout, 400 ms, is never
// reached: something arrives every 100 ms). Prints the time each took.
struct SlowCase {
  const char* name;
  Route route;
  std::uint32_t capacity;
  std::int32_t expected;
  std::vector<Box> boxes;
  std::string cause;  // in the diagnostic line; empty: none
  long long atLeastMs;
  long long atMostMs;
  // WinINet under Wine ends it too: the body's rate and the total time are kept between
  // reads by the backend itself. Wine neither bounds the wait for headers nor cancels a
  // blocked InternetOpenUrlA when its handles are closed, so a header drip holds it there.
  bool underWine;
};

Route Drip(test::Drip drip, std::string body = {}, std::size_t bytes = 1,
           std::uint32_t everyMs = 100) {
  Route route = Serve(std::move(body));
  route.drip = drip;
  route.dripBytes = bytes;
  route.dripEveryMs = everyMs;
  return route;
}

// Rate: at least 1,024 bytes a second. Total: 2.5 s plus 0.1 s per 64 KiB of capacity.
constexpr HttpTimeouts kSlowBounds{5000, 400, 1024, 1000, 2500, 100};
const std::string kSlowRate = "fewer than 1024 bytes in 1000 ms";

const SlowCase kSlowCases[] = {
    {"BodyAByteAtATime",
     Drip(test::Drip::kBody, RandomBody(5000)),
     100000,
     -1,
     {kReadFailed},
     kSlowRate,
     1000,
     2500,
     true},
    {"HeaderLineAfterHeaderLine",
     Drip(test::Drip::kHeaders),
     100000,
     -1,
     {kNoServer},
     kSlowRate,
     1000,
     2500,
     false},
    {"ContinueAfterContinue",
     Drip(test::Drip::kContinue),
     100000,
     -1,
     {kNoServer},
     kSlowRate,
     1000,
     2500,
     false},
    // 2,000 bytes a second keeps the rate; 100,000 bytes would take 50 s.
    {"SteadyButTooLongForTheCapacity",
     Drip(test::Drip::kBody, RandomBody(100000), 200),
     100000,
     -1,
     {kReadFailed},
     "took longer than 2700 ms",
     2700,
     4000,
     true},
    {"FastEnoughBodyArrives",
     Drip(test::Drip::kBody, RandomBody(20000), 4096, 10),
     20000,
     20000,
     {},
     "",
     0,
     2000,
     true},
};

class FetchSlowTest : public FetchTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(FetchSlowTest, EndedByTheRateOrTheTotalTime) {
  const SlowCase& c = GetParam();
#ifdef _WIN32
  if (!c.underWine) GTEST_SKIP() << "Linux only: Wine's WinINet cannot bound the headers";
#endif
  PlatformHttpBackend().SetTimeouts(kSlowBounds);
  auto slow = test::StartSocketLoopbackServer();
  slow->Set("/slow", c.route);
  buffer.assign(c.capacity, kCanary);
  const auto start = std::chrono::steady_clock::now();
  const std::int32_t result =
      FetchUrl(Context(), buffer.data(), c.capacity, slow->Url("/slow").c_str(), {});
  const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
  slow->Stop();
  std::printf("  %-32s %5lld ms  %s\n", c.name, static_cast<long long>(tookMs),
              lines.empty() ? "(no diagnostic)" : lines.back().c_str());
  EXPECT_EQ(result, c.expected);
  ExpectBoxes(c.boxes);
  EXPECT_GE(tookMs, c.atLeastMs);
  EXPECT_LE(tookMs, c.atMostMs);
  if (c.cause.empty()) {
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(Stored(result > 0 ? result : 0), c.route.body.substr(0, result > 0 ? result : 0));
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.cause), std::string::npos) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(SlowServers, FetchSlowTest, ::testing::ValuesIn(kSlowCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpTimeLimit, GrowsWithTheCapacity) {
  const HttpTimeouts defaults;
  EXPECT_EQ(TotalTimeLimitMs(defaults, 0), 60000u);
  EXPECT_EQ(TotalTimeLimitMs(defaults, 2048), 61000u);
  EXPECT_EQ(TotalTimeLimitMs(defaults, 0x10000), 61000u);
  EXPECT_EQ(TotalTimeLimitMs(defaults, 0x10001), 62000u);
  EXPECT_EQ(TotalTimeLimitMs(defaults, 0xFFFFFFFF), 60000u + 65536u * 1000u);
}

TEST_F(FetchTest, LocalFileWrittenAndAnOldOneReplaced) {
  const std::string body = RandomBody(2 * kFetchChunkSize + 17);
  server->Set("/img", Serve(body));
  const auto path = TempFile("img.bin");
  {
    std::ofstream old(path, std::ios::binary);
    old << std::string(200000, 'o');
  }
  ASSERT_EQ(Fetch("/img", 100000, path.u16string()), static_cast<std::int32_t>(body.size()));
  EXPECT_EQ(ReadFile(path), body);
  EXPECT_EQ(Stored(static_cast<std::int32_t>(body.size())), body);
  ExpectBoxes({});
}

TEST_F(FetchTest, LocalFileFailures) {
  server->Set("/img", Serve(RandomBody(1000)));
  const auto missingDir = TempFile("no_such_dir") / "img.bin";
  EXPECT_EQ(Fetch("/img", 100000, missingDir.u16string()), -1);
#ifndef _WIN32
  // Every write to /dev/full fails.
  EXPECT_EQ(Fetch("/img", 100000, u"/dev/full"), -1);
  ExpectBoxes({kCannotCreate, kWriteFailed});
#else
  ExpectBoxes({kCannotCreate});
#endif
}

// A connection closed early ends the body: what arrived is the result and the whole file. A
// read that fails leaves on disk what arrived before it, and nothing else.
TEST_F(FetchTest, ChunksBeforeAnEarlyEndOrAFailureStayInTheFile) {
  const std::string body = RandomBody(100000);
  const std::size_t sent = 3 * kFetchChunkSize;
  server->Set("/cut", CutAfter(body, sent));
  const auto cut = TempFile("cut.bin");
  EXPECT_EQ(Fetch("/cut", 200000, cut.u16string()), static_cast<std::int32_t>(sent));
  ExpectBoxes({});
  EXPECT_EQ(ReadFile(cut), body.substr(0, sent));
#ifndef _WIN32
  // Wine's WinINet does not bound a silent body (see above).
  PlatformHttpBackend().SetTimeouts({5000, 400});
  Route stall = Serve(body);
  stall.stallAfter = sent;
  server->Set("/stall", stall);
  const auto stalled = TempFile("stall.bin");
  EXPECT_EQ(Fetch("/stall", 200000, stalled.u16string()), -1);
  ExpectBoxes({kReadFailed});
  const std::string onDisk = ReadFile(stalled);
  EXPECT_LE(onDisk.size(), sent);
  EXPECT_EQ(onDisk, body.substr(0, onDisk.size()));
#endif
}

// A backend whose client cannot be opened.
class OfflineBackend final : public HttpBackend {
 public:
  std::unique_ptr<HttpClient> OpenClient() override { return nullptr; }
};

TEST_F(FetchTest, ClientCannotBeOpened) {
  OfflineBackend offline;
  std::uint8_t dest[16];
  EXPECT_EQ(
      FetchUrl({port, offline, nullptr, {}}, dest, sizeof dest, server->Url("/x").c_str(), {}), -1);
  ExpectBoxes({kOffline});
}

}  // namespace
}  // namespace vqr
