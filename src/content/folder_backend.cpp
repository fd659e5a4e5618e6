#include "content/folder_backend.h"

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "files/bounded_read.h"

namespace vqr {

namespace {

constexpr std::string_view kScheme = "file://";
// The body of the answer to a missing file, as a server's error page.
constexpr std::string_view kNotFoundPage = "<html><body>404 Not Found</body></html>";

// Returns -1 for any character that is not a hexadecimal digit, which FolderPathOfUrl takes as a
// malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Refuse(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return false;
}

// One answer: the file's bytes (or the error page) and its status; or, for a file over the
// capacity, a body whose first read fails.
class FolderRequest final : public HttpRequest {
 public:
  FolderRequest(int status, std::vector<std::uint8_t> body, HttpFailure readFailure)
      : m_status(status), m_body(std::move(body)), m_readFailure(std::move(readFailure)) {}

  // The count is zeroed first, so a failed read reports no bytes; the failure is copied into
  // m_failure so that Failure() reports it only once a read has failed.
  bool Read(std::uint8_t* chunk, std::uint32_t capacity, std::uint32_t* count) override {
    *count = 0;
    if (m_readFailure.kind != HttpFailure::Kind::kNone) {
      m_failure = m_readFailure;
      return false;
    }
    // Hands out at most `capacity` bytes per call: a 40000-byte body read 0x4000 at a time gives
    // 16384, 16384 and 7232, then 0, which ends the body.
    const std::size_t left = m_body.size() - m_at;
    const std::size_t n = left < capacity ? left : capacity;
    if (n > 0) std::memcpy(chunk, m_body.data() + m_at, n);
    m_at += n;
    *count = static_cast<std::uint32_t>(n);
    return true;
  }
  int Status() const override { return m_status; }
  HttpFailure Failure() const override { return m_failure; }

 private:
  int m_status;
  std::vector<std::uint8_t> m_body;
  std::size_t m_at = 0;
  HttpFailure m_readFailure;  // kNone: the body reads whole
  HttpFailure m_failure;
};

class FolderClient final : public HttpClient {
 public:
  explicit FolderClient(const HttpLimits& limits) : m_limits(limits) {}

  std::unique_ptr<HttpRequest> OpenUrl(const char* url) override {
    std::filesystem::path path;
    std::string error;
    // A null or malformed URL gives no request; LastFailure then holds kOther with the reason.
    if (url == nullptr || !FolderPathOfUrl(url, &path, &error)) {
      m_lastFailure = {HttpFailure::Kind::kOther, url == nullptr ? "no URL" : error};
      return nullptr;
    }
    std::vector<std::uint8_t> body;
    const files::ReadResult read =
        files::ReadBoundedPath(path, m_limits.maxBodyBytes, "download", &body);
    // Cleared before the outcome is sorted, so a failure from an earlier URL does not linger after
    // a success.
    m_lastFailure = {};
    switch (read.problem) {
      case files::ReadProblem::kNone:
        return std::make_unique<FolderRequest>(200, std::move(body), HttpFailure{});
      case files::ReadProblem::kMissing:
        return std::make_unique<FolderRequest>(
            404, std::vector<std::uint8_t>(kNotFoundPage.begin(), kNotFoundPage.end()),
            HttpFailure{});
      // An oversize file still opens, with an empty body, so that the caller reports a file too
      // large rather than a connection problem.
      case files::ReadProblem::kTooLarge:
        return std::make_unique<FolderRequest>(
            200, std::vector<std::uint8_t>{},
            HttpFailure{HttpFailure::Kind::kBodyTooLarge, read.Message()});
      case files::ReadProblem::kNotRegular:
      case files::ReadProblem::kUnreadable:
      case files::ReadProblem::kChanged:
        break;
    }
    m_lastFailure = {HttpFailure::Kind::kUnreadable, read.Message()};
    return nullptr;
  }
  HttpFailure LastFailure() const override { return m_lastFailure; }

 private:
  HttpLimits m_limits;
  HttpFailure m_lastFailure;
};

class FolderBackend final : public HttpBackend {
 public:
  std::unique_ptr<HttpClient> OpenClient(const HttpLimits& limits) override {
    return std::make_unique<FolderClient>(limits);
  }
};

}  // namespace

bool IsFolderUrl(std::string_view url) {
  if (url.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kScheme[i]) return false;
  }
  return true;
}

bool FolderPathOfUrl(std::string_view url, std::filesystem::path* path, std::string* error) {
  if (!IsFolderUrl(url)) return Refuse(error, "not a file:// URL");
  const std::string_view rest = url.substr(kScheme.size());
  // The host is the text before the first slash, and the decoded path keeps that slash at its
  // front.
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return Refuse(error, "a file:// URL without a path");
  const std::string_view host = rest.substr(0, slash);
  std::string decoded;
  for (std::size_t i = slash; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // Requires two characters after the '%': "%41" decodes to 'A', while "%4" at the end is
      // refused.
      const int high = i + 2 < rest.size() ? HexValue(rest[i + 1]) : -1;
      const int low = high >= 0 ? HexValue(rest[i + 2]) : -1;
      if (low < 0) return Refuse(error, "a % not followed by two hexadecimal digits");
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    // These checks run after decoding, so "%00" and "%5C" are refused just like a raw NUL or
    // backslash.
    if (c == '\0') return Refuse(error, "a NUL in the path");
    if (c == '\\') return Refuse(error, "a backslash in the path");
    decoded += c;
  }
  // Every segment must name an entry of its folder: "." and ".." would leave the layout.
  for (std::size_t start = 0; start <= decoded.size();) {
    const std::size_t end = std::min(decoded.find('/', start), decoded.size());
    const std::string_view segment = std::string_view(decoded).substr(start, end - start);
    if (segment == "." || segment == "..")
      return Refuse(error, "a \".\" or \"..\" segment in the path");
    start = end + 1;
  }
  // file:///C:/dir is the drive's folder where paths have drive letters (Windows); elsewhere
  // "/C:/dir" stays a path from the root.
  std::string local = decoded;
  if (host.empty() || host == "localhost") {
    const std::filesystem::path drive(std::u8string(decoded.begin() + 1, decoded.end()));
    if (drive.has_root_name()) local = decoded.substr(1);
  } else {
    local = "//" + std::string(host) + decoded;  // a UNC path: \\host\share\...
  }
  *path = std::filesystem::path(std::u8string(local.begin(), local.end()));
  return true;
}

std::string FolderUrl(const std::filesystem::path& folder) {
  std::error_code ignored;
  // If absolute() fails, the path is left empty and the folder is used as given.
  std::filesystem::path absolute = std::filesystem::absolute(folder, ignored);
  if (absolute.empty()) absolute = folder;
  const std::u8string generic = absolute.generic_u8string();
  const std::string path(generic.begin(), generic.end());
  // "/home/x" and "//host/share" follow "file:" with their own slashes; "C:/x" gets one more.
  std::string url = path.rfind("//", 0) == 0  ? "file:"
                    : path.rfind('/', 0) == 0 ? "file://"
                                              : "file:///";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char c : path) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= '0' && byte <= '9') || (byte != 0 && std::strchr("-._~/:", byte) != nullptr)) {
      url += c;
    } else {
      url += '%';
      url += kHex[byte >> 4];
      url += kHex[byte & 0x0F];
    }
  }
  if (url.back() != '/') url += '/';
  return url;
}

HttpBackend& FolderHttpBackend() {
  // Built on the first call and shared by every later caller.
  static FolderBackend backend;
  return backend;
}

}  // namespace vqr
