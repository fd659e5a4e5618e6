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
  void SetUp() override { server = test::StartLoopbackServer(); }
  void TearDown() override {
    server->Stop();
    for (const auto& file : files) std::filesystem::remove(file);
  }

  FetchContext Context() {
    return {port, PlatformHttpBackend(), nullptr,
            [this](const std::string& line) { lines.push_back(line); }, &timeouts};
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

  // Fetches `url` into a buffer of `capacity` bytes and measures how long that took.
  std::int32_t FetchTimed(const std::string& url, std::uint32_t capacity, long long* tookMs) {
    buffer.assign(capacity, kCanary);
    const auto start = std::chrono::steady_clock::now();
    const std::int32_t result = FetchUrl(Context(), buffer.data(), capacity, url.c_str(), {});
    *tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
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
  HttpTimeouts timeouts;  // the bounds every download of the test keeps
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
    {.name = "SeveralChunks",
     .route = Serve(RandomBody(kThreeChunks)),
     .capacity = kThreeChunks + 128,
     .expected = static_cast<std::int32_t>(kThreeChunks),
     .validPrefix = kThreeChunks,
     .boxes = {}},
    {.name = "ExactlyOneChunk",
     .route = Serve(RandomBody(kFetchChunkSize)),
     .capacity = 20000,
     .expected = kFetchChunkSize,
     .validPrefix = kFetchChunkSize,
     .boxes = {}},
    {.name = "EmptyBody",
     .route = Serve(""),
     .capacity = 16384,
     .expected = 0,
     .validPrefix = 0,
     .boxes = {}},
    {.name = "NotFoundBodyIsReturned",
     .route = Serve("<html><body>404 Not Found</body></html>", 404),
     .capacity = 16384,
     .expected = 39,
     .validPrefix = 39,
     .boxes = {}},
    {.name = "RedirectFollowed",
     .route = Redirect("/target"),
     .capacity = 16384,
     .expected = 5000,
     .validPrefix = 5000,
     .boxes = {}},
    {.name = "BodyFillsTheCapacity",
     .route = Serve(RandomBody(40000)),
     .capacity = 40000,
     .expected = 40000,
     .validPrefix = 40000,
     .boxes = {}},
    // The loop stops at the read that would overflow: everything before it fitted.
    {.name = "BodyLongerThanTheCapacity",
     .route = Serve(RandomBody(40001)),
     .capacity = 40000,
     .expected = -1,
     .validPrefix = 40000 - kFetchChunkSize,
     .boxes = {kTooLarge}},
    {.name = "BodyLongerThanASmallCapacity",
     .route = Serve(RandomBody(100)),
     .capacity = 50,
     .expected = -1,
     .validPrefix = 0,
     .boxes = {kTooLarge}},
    // On every platform the end of the connection is the end of the body, whatever length
    // was declared: the package check then finds the length wrong.
    {.name = "ConnectionClosedMidBody",
     .route = CutAfter(RandomBody(100000), 40000),
     .capacity = 200000,
     .expected = 40000,
     .validPrefix = 40000,
     .boxes = {}},
    {.name = "ConnectionClosedBeforeTheBody",
     .route = CutAfter(RandomBody(100000), 0),
     .capacity = 200000,
     .expected = 0,
     .validPrefix = 0,
     .boxes = {}},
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
      {.url = server->Url("/good"), .capacity = 100, .phrase = ""},
      {.url = missing, .capacity = 100, .phrase = missing + ": the server answered HTTP 404"},
      {.url = server->Url("/big"),
       .capacity = 100,
       .phrase = server->Url("/big") + ": the file is larger than the 100 bytes"},
      {.url = "http://vqr03-test.invalid/Door3/A1B2.Bin",
       .capacity = 100,
       .phrase = "http://vqr03-test.invalid/Door3/A1B2.Bin: the host name does not resolve"},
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
// Each silence ends after the receive timeout (400 ms), well before the connect timeout
// (10 s), the TLS handshake's included: the server takes the connection and the client's
// hello, and says nothing.
TEST_F(FetchTest, StalledServerIsBoundedByTheReceiveTimeout) {
  timeouts = {10000, 400};
  Route beforeHeaders;
  beforeHeaders.stallBeforeHeaders = true;
  server->Set("/headers", beforeHeaders);
  Route midBody = Serve(RandomBody(50000));
  midBody.stallAfter = 20000;
  server->Set("/body", midBody);
  auto silent = test::StartSocketLoopbackServer();
  silent->Set("/tls", beforeHeaders);
  std::string tls = silent->Url("/tls");
  tls.replace(0, 4, "https");

  struct Case {
    std::string url;
    Box box;
  };
  for (const Case& c : {Case{server->Url("/headers"), kNoServer},
                        Case{server->Url("/body"), kReadFailed}, Case{tls, kNoServer}}) {
    port.Reset();
    lines.clear();
    long long tookMs = 0;
    EXPECT_EQ(FetchTimed(c.url, 100000, &tookMs), -1) << c.url;
    EXPECT_LT(tookMs, 3000) << c.url;
    ExpectBoxes({c.box});
    ASSERT_EQ(lines.size(), 1u) << c.url;
    EXPECT_NE(lines[0].find("no data for 400 ms"), std::string::npos) << lines[0];
  }
  silent->Stop();
}
#endif

// Slow servers that keep sending a little: each is ended by the least rate, the least average
// or the total time, whichever its pace runs into first, with shortened bounds (the receive
// timeout, 400 ms, is never reached: something arrives every 100 ms). No size the caller can
// take stretches any of them. Prints the time each took.
struct SlowCase {
  const char* name;
  Route route;
  std::uint32_t capacity;
  std::int32_t expected;
  std::vector<Box> boxes;
  std::string cause;  // in the diagnostic line; empty: none
  long long atLeastMs;
  long long atMostMs;
  // WinINet under Wine ends it too: the body's rates and the total time are kept between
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

// Rate: at least 1,024 bytes a second. Average: at least 4,096 bytes a second once 1.5 s have
// passed. Total: 3 s.
constexpr HttpTimeouts kSlowBounds{5000, 400, 1024, 1000, 4096, 1500, 3000};
const std::string kSlowRate = "fewer than 1024 bytes in 1000 ms";
const std::string kSlowAverage = "fewer than 4096 bytes a second on average";
// A catalog row may name up to 256 MiB; 16 MiB shows the same without the memory.
constexpr std::uint32_t kLargeClaim = 16 << 20;

const SlowCase kSlowCases[] = {
    {.name = "BodyAByteAtATime",
     .route = Drip(test::Drip::kBody, RandomBody(5000)),
     .capacity = 100000,
     .expected = -1,
     .boxes = {kReadFailed},
     .cause = kSlowRate,
     .atLeastMs = 1000,
     .atMostMs = 2500,
     .underWine = true},
    {.name = "HeaderLineAfterHeaderLine",
     .route = Drip(test::Drip::kHeaders),
     .capacity = 100000,
     .expected = -1,
     .boxes = {kNoServer},
     .cause = kSlowRate,
     .atLeastMs = 1000,
     .atMostMs = 2500,
     .underWine = false},
    {.name = "ContinueAfterContinue",
     .route = Drip(test::Drip::kContinue),
     .capacity = 100000,
     .expected = -1,
     .boxes = {kNoServer},
     .cause = kSlowRate,
     .atLeastMs = 1000,
     .atMostMs = 2500,
     .underWine = false},
    // 2,000 bytes a second keeps the rate but not the average, whatever the size claimed.
    {.name = "SteadyButBelowTheAverage",
     .route = Drip(test::Drip::kBody, RandomBody(100000), 200),
     .capacity = 100000,
     .expected = -1,
     .boxes = {kReadFailed},
     .cause = kSlowAverage,
     .atLeastMs = 1500,
     .atMostMs = 2500,
     .underWine = true},
    {.name = "SteadyButBelowTheAverageWithALargeClaim",
     .route = Drip(test::Drip::kBody, RandomBody(100000), 200),
     .capacity = kLargeClaim,
     .expected = -1,
     .boxes = {kReadFailed},
     .cause = kSlowAverage,
     .atLeastMs = 1500,
     .atMostMs = 2500,
     .underWine = true},
    // 8,000 bytes a second keeps both, but 100,000 bytes would take 12.5 s.
    {.name = "FastEnoughButLongerThanTheTotal",
     .route = Drip(test::Drip::kBody, RandomBody(100000), 800),
     .capacity = kLargeClaim,
     .expected = -1,
     .boxes = {kReadFailed},
     .cause = "took longer than 3000 ms",
     .atLeastMs = 3000,
     .atMostMs = 4000,
     .underWine = true},
    // 6,000 bytes a second: past the average's first 1.5 s, and complete within the total.
    {.name = "SlowButAboveTheAverageArrives",
     .route = Drip(test::Drip::kBody, RandomBody(12000), 600),
     .capacity = kLargeClaim,
     .expected = 12000,
     .boxes = {},
     .cause = "",
     .atLeastMs = 1500,
     .atMostMs = 2900,
     .underWine = true},
    {.name = "FastEnoughBodyArrives",
     .route = Drip(test::Drip::kBody, RandomBody(20000), 4096, 10),
     .capacity = 20000,
     .expected = 20000,
     .boxes = {},
     .cause = "",
     .atLeastMs = 0,
     .atMostMs = 2000,
     .underWine = true},
};

class FetchSlowTest : public FetchTest, public ::testing::WithParamInterface<SlowCase> {};

TEST_P(FetchSlowTest, EndedByTheRateOrTheTotalTime) {
  const SlowCase& c = GetParam();
#ifdef _WIN32
  if (!c.underWine) GTEST_SKIP() << "Linux only: Wine's WinINet cannot bound the headers";
#endif
  timeouts = kSlowBounds;
  auto slow = test::StartSocketLoopbackServer();
  slow->Set("/slow", c.route);
  long long tookMs = 0;
  const std::int32_t result = FetchTimed(slow->Url("/slow"), c.capacity, &tookMs);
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

// Header data past its bound (256 KiB of status lines, headers and trailers, or one line
// longer than the client takes) is a response too large, told in the updater's own words,
// whether it comes before the body or after it; within the bound it is no failure.
struct HeaderCase {
  const char* name;
  Route route;
  std::int32_t expected;  // the body's size, or -1
  std::string cause;      // in the diagnostic line; empty: none
  // Under Wine, WinINet ends a chunked body at its last chunk without reading trailers, and
  // takes a response with a 4 MiB header line: those cases give the body there.
  bool sameUnderWine;
};

void PrintTo(const HeaderCase& c, std::ostream* out) {
  *out << c.name;
}

std::string HeaderLines(std::size_t bytes) {
  std::string lines;
  for (unsigned n = 0; lines.size() < bytes; ++n) {
    std::string line = "X-Filler-" + std::to_string(n) + ": ";
    line.resize(98, 'h');
    lines += line + "\r\n";
  }
  return lines;
}

Route WithHeaders(std::string lines, bool chunked = false, std::string trailers = {}) {
  Route route = Serve(RandomBody(1000));
  route.extraHeaders = std::move(lines);
  route.chunked = chunked;
  route.trailers = std::move(trailers);
  return route;
}

const std::string kTooManyHeaderBytes =
    "the server's headers are too large: more than 262144 bytes of headers";
const std::string kHeaderLineTooLong =
    "the server's headers are too large: a header or trailer line";

const HeaderCase kHeaderCases[] = {
    {.name = "EndlessTrailers",
     .route = Drip(test::Drip::kTrailers, RandomBody(1000), 16384, 10),
     .expected = -1,
     .cause = kTooManyHeaderBytes,
     .sameUnderWine = false},
    {.name = "HeadersPastTheBound",
     .route = WithHeaders(HeaderLines(300 * 1024)),
     .expected = -1,
     .cause = kTooManyHeaderBytes,
     .sameUnderWine = true},
    {.name = "TrailersPastTheBound",
     .route = WithHeaders({}, true, HeaderLines(300 * 1024)),
     .expected = -1,
     .cause = kTooManyHeaderBytes,
     .sameUnderWine = false},
    {.name = "OneHeaderLineOf4MiB",
     .route = WithHeaders("X-Big: " + std::string(4 << 20, 'b') + "\r\n"),
     .expected = -1,
     .cause = kHeaderLineTooLong,
     .sameUnderWine = false},
    {.name = "OneTrailerLineOf64KiB",
     .route = WithHeaders({}, true, "X-Big: " + std::string(64 << 10, 'b') + "\r\n"),
     .expected = -1,
     .cause = kHeaderLineTooLong,
     .sameUnderWine = false},
    {.name = "HeadersWithinTheBound",
     .route = WithHeaders(HeaderLines(200 * 1024)),
     .expected = 1000,
     .cause = "",
     .sameUnderWine = true},
    {.name = "TrailersWithinTheBound",
     .route = WithHeaders({}, true, HeaderLines(200 * 1024)),
     .expected = 1000,
     .cause = "",
     .sameUnderWine = true},
};

class FetchHeaderTest : public FetchTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(FetchHeaderTest, BoundedAndToldAsTooLarge) {
  HeaderCase c = GetParam();
#ifdef _WIN32
  if (!c.sameUnderWine) {
    c.expected = static_cast<std::int32_t>(c.route.body.size());
    c.cause.clear();
  }
#endif
  // Short bounds, so that a server the header bound does not stop is ended within 6 s.
  timeouts = {5000, 400, 1024, 5000, 4096, 5000, 6000};
  auto headers = test::StartSocketLoopbackServer();
  headers->Set("/h", c.route);
  long long tookMs = 0;
  const std::int32_t result = FetchTimed(headers->Url("/h"), 100000, &tookMs);
  headers->Stop();
  std::printf("  %-24s %5lld ms  %s\n", c.name, tookMs,
              lines.empty() ? "(no diagnostic)" : lines.back().c_str());
  EXPECT_EQ(result, c.expected);
  EXPECT_LT(tookMs, 4000) << "ended by a time bound, not by the header bound";
  if (c.cause.empty()) {
    ExpectBoxes({});
    EXPECT_EQ(Stored(result > 0 ? result : 0), c.route.body.substr(0, result > 0 ? result : 0));
  } else {
    ExpectBoxes({kTooLarge});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(c.cause), headers->Url("/h").size() + 2) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(HeaderData, FetchHeaderTest, ::testing::ValuesIn(kHeaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The least average at the default figures: nothing within the first 30 s, then 16 KiB a
// second since the connection (480 KiB at 30 s, 9,600 KiB at the 10 minutes of the total).
TEST(HttpLeastAverage, DefaultFigures) {
  const HttpTimeouts defaults;
  struct Case {
    std::uint64_t bytes;
    std::uint64_t elapsedMs;
    bool below;
  };
  for (const Case& c : {Case{.bytes = 0, .elapsedMs = 29999, .below = false},
                        Case{.bytes = 0, .elapsedMs = 30000, .below = true},
                        Case{.bytes = 480 * 1024, .elapsedMs = 30000, .below = false},
                        Case{.bytes = 480 * 1024 - 1, .elapsedMs = 30000, .below = true},
                        Case{.bytes = 9600 * 1024, .elapsedMs = 600000, .below = false},
                        Case{.bytes = 9600 * 1024 - 1, .elapsedMs = 600000, .below = true}})
    EXPECT_EQ(BelowLeastAverage(defaults, c.bytes, c.elapsedMs), c.below)
        << c.bytes << " bytes in " << c.elapsedMs << " ms";
  EXPECT_EQ(defaults.maxTotalMs, 600000u);
  // Nothing more arriving, the average runs out at the grace time or when the bytes stop
  // covering the time.
  EXPECT_EQ(LeastAverageDeadlineMs(defaults, 0), 30000u);
  EXPECT_EQ(LeastAverageDeadlineMs(defaults, 480 * 1024), 30001u);
  EXPECT_EQ(LeastAverageDeadlineMs(defaults, 960 * 1024), 60001u);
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
  timeouts = {5000, 400};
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
  std::unique_ptr<HttpClient> OpenClient(const HttpLimits&) override { return nullptr; }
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
