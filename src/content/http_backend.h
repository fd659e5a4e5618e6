// The HTTP backend seam: the platform operations under FetchUrl.
//
// FetchUrl keeps the chunk loop, the capacity bound, the local file and the message boxes
// once, for every platform. A backend provides one GET, read piece by piece, with:
//   * the user agent "Agent%ld" formatted with a millisecond counter (milliseconds since the
//     system started, printed as a signed 32-bit number);
//   * the extra request header "Accept: */*";
//   * no cached copy, neither from a local cache nor from a proxy, and nothing stored in a
//     local cache;
//   * redirects followed, but never from https to http;
//   * the system's proxy configuration;
//   * for https, the peer's certificate and host name verified against the system's trust
//     (never switched off). On Linux the PEM bundle named by the environment variable
//     VQR_CA_FILE is trusted in addition, for tests and private deployments.
// Backends: WinINet (Windows) and libcurl (everywhere else). Both are defined by the
// vqr_http_platform library; a program that calls FetchUrl links it. A file:// URL goes to
// neither: FetchUrl hands it to the folder reader (folder_backend.h), on every platform.
//
// Decisions this seam fixes for every backend:
//
// * Time bounds. A server must not hold the updater as long as it likes, neither by sending
//   nothing nor by sending a little at a time (a byte a second of body, a header line a
//   second, an interim "100 Continue" a second), nor by having a catalog name a large size.
//   No bound depends on anything the server or the catalog says. Every download is bounded
//   five ways:
//     - connectMs (60 s) for the TCP connection to be made;
//     - receiveMs (30 s) for any single wait for data from the server once the connection
//       stands: the TLS handshake, the response headers and each piece of the body;
//     - a least rate: fewer than rateBytes (1,024) bytes received in any of the consecutive
//       windows of rateWindowMs (30 s) that follow the connection fails the download;
//     - a least average: once rateGraceMs (30 s) have passed since the connection, a download
//       that has received fewer than minBytesPerSecond (16,384) bytes a second on average
//       since then fails. A catalog or a signature (far below the 480 KiB this asks for at
//       30 s) must thus have arrived within 30 s; an image may take longer only by arriving
//       at least that fast;
//     - a total time, maxTotalMs (10 minutes), from the start of the request to the end of
//       the body, whatever the size. At the least average this delivers 9,600 KiB.
//   Every byte from the server counts for the rates: status lines and headers (interim
//   responses' too), the body and the trailers.
//   libcurl: the connect timeout is libcurl's own; the others are kept by the backend's own
//   transfer loop, which sees every header and body byte. libcurl tells neither when the TCP
//   connection stands nor when data of the TLS handshake arrives; on Linux the socket's TCP state
//   (TCP_INFO) tells both, so the handshake's data count for the silence bound (not for the rates).
//   WinINet: the connect, send and receive timeouts are WinINet's options (set only when a test
//   changes them, since they are WinINet's own defaults); each read takes only what has arrived,
//   and a watchdog keeps the least average and the total time, both from the start of the request
//   (WinINet does not say when its connection stands): when either runs out it closes the client's
//   handles, which on Windows ends a blocked call (the headers' wait included), and each read
//   checks it; the window rate is checked between pieces. WinINet offers no hook to count header
//   bytes as they arrive, so there the window rate counts the body, and the least average the body
//   and the final response's headers once they are in. Wine ignores the receive timeout and does
//   not end a blocked InternetOpenUrlA or read when its handles are closed: under Wine a server
//   that drips its headers, or that goes silent within the body, still holds the request. The
//   bounds come with each client (HttpLimits, from FetchContext::timeouts); tests shorten them.
// * A stall while waiting for the response headers is a failure to open the URL; a stall
//   within the body is a failed read.
// * Header data is bounded: the status lines, header lines and trailers of a request (its
//   interim responses and redirects included) may hold kMaxHeaderBytes in all; past that, or
//   past the longest single line the client takes, the download fails as kHeadersTooLarge,
//   which FetchUrl reports as a file too large. On WinINet the final response's headers are
//   measured once they are in.
// * The response's status code and declared length are not examined: whatever body the
//   client hands back is the download. A body that ends before the length the server declared
//   (the connection closed early) ends there, on every platform: the bytes received are the
//   download, and the package check finds its length wrong.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace vqr {

// Why a request could not be opened or read, for a diagnostic line (the window shows only its
// message boxes). Each kind is a different cause, so a missing file, a dead network and a
// refused certificate never read alike.
struct HttpFailure {
  enum class Kind {
    kNone,
    kResolve,           // the host name does not resolve
    kConnect,           // no connection (refused, unreachable)
    kCertificate,       // the peer's certificate or host name was not accepted
    kTimeout,           // a time bound ran out
    kInsecureRedirect,  // a redirect from https to http, which is refused
    kHeadersTooLarge,   // the headers and trailers exceed kMaxHeaderBytes, or a line is too long
    kBodyTooLarge,      // the body exceeds the limits' maxBodyBytes (the folder reader's files)
    kUnreadable,        // a local file that cannot be read: not a regular file, refused, changing
    kOther,
  };
  Kind kind = Kind::kNone;
  // The platform's own words: libcurl's error text, WinINet's error number, or the folder
  // reader's refusal of a file ("PATH: a FIFO, not a regular file").
  std::string detail;
};

// A short English phrase for a failure kind ("certificate not accepted").
const char* HttpFailureText(HttpFailure::Kind kind);

// The most header data one request may receive: 256 KiB, below libcurl's own bound on a
// response's headers (300 KiB), which does not count trailers.
inline constexpr std::uint64_t kMaxHeaderBytes = 256 * 1024;

inline constexpr std::uint32_t kDefaultConnectTimeoutMs = 60000;
inline constexpr std::uint32_t kDefaultReceiveTimeoutMs = 30000;

struct HttpTimeouts {
  std::uint32_t connectMs = kDefaultConnectTimeoutMs;
  std::uint32_t receiveMs = kDefaultReceiveTimeoutMs;
  std::uint32_t rateBytes = 1024;
  std::uint32_t rateWindowMs = 30000;
  std::uint32_t minBytesPerSecond = 16384;
  std::uint32_t rateGraceMs = 30000;
  std::uint32_t maxTotalMs = 600000;
};

// Whether `bytes` received over the `elapsedMs` since the least average's clock started fall
// short of it: never within the grace time, afterwards below minBytesPerSecond on average.
inline bool BelowLeastAverage(const HttpTimeouts& timeouts, std::uint64_t bytes,
                              std::uint64_t elapsedMs) {
  return elapsedMs >= timeouts.rateGraceMs &&
         bytes * 1000 < std::uint64_t{timeouts.minBytesPerSecond} * elapsedMs;
}

// The elapsed time at which `bytes` fall short of the least average if nothing more arrives.
inline std::uint64_t LeastAverageDeadlineMs(const HttpTimeouts& timeouts, std::uint64_t bytes) {
  if (timeouts.minBytesPerSecond == 0) return std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t covered = bytes * 1000 / timeouts.minBytesPerSecond + 1;
  return covered > timeouts.rateGraceMs ? covered : timeouts.rateGraceMs;
}

// The diagnostic detail of a download that fell short of the least average.
std::string LeastAverageText(const HttpTimeouts& timeouts, std::uint64_t elapsedMs);

// What FetchUrl hands a client when it opens it, for every request made under it: the time
// bounds above and the most body bytes the download may have (the caller's capacity). The
// network backends keep the time bounds and leave the body's bound to FetchUrl's chunk loop;
// the folder reader (folder_backend.h) reads no file larger than the body's bound.
struct HttpLimits {
  HttpTimeouts timeouts;
  std::uint32_t maxBodyBytes = 0x7FFFFFFE;
};

// One GET request whose response headers have arrived. Used by one thread at a time: the one
// that opened it (FetchUrl's caller, a worker thread). Destroying it releases the request (and
// its connection); it never blocks beyond closing that connection.
class HttpRequest {
 public:
  virtual ~HttpRequest() = default;

  // Reads up to `capacity` further body bytes into `chunk` (capacity > 0). Blocks until at
  // least one byte has arrived, the body has ended, or the read failed; a wait for data is
  // bounded by the time bounds above. Returns true with *count > 0 for data, true with
  // *count == 0 when the body has ended (complete, or the server closed the connection
  // before its declared length), and false when the read failed (the connection broke, a
  // bound ran out, the trailers were too large, the body exceeds the limits' maxBodyBytes),
  // with Failure() saying why. Never stores more than `capacity` bytes.
  virtual bool Read(std::uint8_t* chunk, std::uint32_t capacity, std::uint32_t* count) = 0;

  // The final response's HTTP status code (200, 404, ...), 0 when unknown. Does not block.
  virtual int Status() const = 0;
  // Why the last Read failed (kNone before any failure). Does not block.
  virtual HttpFailure Failure() const = 0;
};

// A client opened with the user agent and the limits. Used by one thread at a time, the one
// that opened it. Destroying it releases the client; every request made under it must have
// been destroyed first.
class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Issues a GET of `url` (an absolute URL of the backend's scheme) and blocks until the
  // response headers have arrived (bounded by the time bounds above, which cover the request's
  // reads too). Returns null when the URL cannot be opened: a malformed URL, a name that does
  // not resolve, a refused connection, a bound that ran out, headers too large, a file that
  // cannot be read. Any response counts as opened, whatever its status. FetchUrl makes one
  // request per client; the WinINet backend refuses a second (kOther), since its total time
  // and least average are kept per client.
  virtual std::unique_ptr<HttpRequest> OpenUrl(const char* url) = 0;

  // Why the last OpenUrl gave null. Does not block.
  virtual HttpFailure LastFailure() const = 0;
};

// The contract of a backend: it only opens clients, and keeps no state between them, so one
// instance serves every thread at once.
class HttpBackend {
 public:
  virtual ~HttpBackend() = default;

  // Opens a client with the user agent formatted now, whose requests keep to `limits`. Called
  // on any thread, by several at once. Does not block apart from the platform's first
  // initialisation. Null when the platform's client cannot be opened.
  virtual std::unique_ptr<HttpClient> OpenClient(const HttpLimits& limits) = 0;
};

// The platform's backend, defined by vqr_http_platform (WinINet or libcurl). Valid for the
// whole process.
HttpBackend& PlatformHttpBackend();

}  // namespace vqr
