/*
 * Checks and builds the release fields of minisign trusted comments. A trusted comment is a
 * tab-separated list of key:value fields, and TrustedField extracts one of them.
 * CheckFileAndRelease is shared by the catalog and image checks: it requires exactly one file
 * field equal to the expected name and exactly one decimal release field. The catalog check then
 * requires an expiry later than now. The image check requires the same release as its catalog.
 * UtcText formats times for the error details.
 */
#include "signature/release.h"

#include <chrono>
#include <cstdio>

namespace vqr::sig {

namespace {

// A decimal number of digits alone (no sign, no space) no larger than `largest`.
std::optional<std::uint64_t> Decimal(std::string_view text, std::uint64_t largest) {
  // Twenty digits is the most a uint64 can need. This length cap refuses long inputs before the
  // loop; leading zeros are still accepted, so "007" reads as 7.
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Refuses a digit if value * 10 + digit would exceed `largest`, without overflowing. With
    // largest 100: value 10 and digit 0 gives 10 > 10 false, so 100 is accepted; value 10 and
    // digit 1 gives 10 > 9, so 101 is refused.
    if (value > (largest - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// The file: and release: rules every signed file of a release meets.
ReleaseCheck CheckFileAndRelease(std::string_view comment, std::string_view fileName) {
  ReleaseCheck check;
  bool repeated = false;
  // TrustedField gives nullopt both when the field is absent and when it is repeated; `repeated`
  // tells the two apart for the message.
  const std::optional<std::string_view> file = TrustedField(comment, "file", &repeated);
  if (!file) {
    check.problem = ReleaseProblem::kNoFile;
    check.detail = repeated ? "the trusted comment names more than one file"
                            : "the trusted comment names no file (file:NAME)";
    return check;
  }
  if (*file != fileName) {
    check.problem = ReleaseProblem::kOtherFile;
    check.detail = "the signature was made for the file " + std::string(*file);
    return check;
  }
  // TrustedField resets `repeated` to false, so the value left over from the file lookup does not
  // carry into this one.
  const std::optional<std::string_view> releaseText = TrustedField(comment, "release", &repeated);
  const std::optional<std::uint64_t> release =
      releaseText ? Decimal(*releaseText, kMaxRelease) : std::nullopt;
  if (!release) {
    check.problem = ReleaseProblem::kNoRelease;
    // A present but unparsable value takes precedence, then repetition, then absence.
    check.detail = releaseText
                       ? "the trusted comment's release:" + std::string(*releaseText) +
                             " is no release number (0 to " + std::to_string(kMaxRelease) + ")"
                   : repeated ? "the trusted comment names more than one release"
                              : "the trusted comment names no release (release:N)";
    return check;
  }
  check.release = *release;
  return check;
}

}  // namespace

std::optional<std::string_view> TrustedField(std::string_view comment, std::string_view key,
                                             bool* repeated) {
  if (repeated != nullptr) *repeated = false;
  std::optional<std::string_view> found;
  // The `<=` lets a comment with no tabs, or one ending in a tab, still yield its last field,
  // which may be empty. Each step moves `at` past the tab, so the loop ends once `at` passes the
  // end.
  for (std::size_t at = 0; at <= comment.size();) {
    std::size_t end = comment.find('\t', at);
    if (end == std::string_view::npos) end = comment.size();
    const std::string_view field = comment.substr(at, end - at);
    // The key must be followed by ':', so key "file" does not match "files:x" or the bare flag
    // "hashed". "file:" matches with an empty value.
    if (field.size() > key.size() && field.substr(0, key.size()) == key &&
        field[key.size()] == ':') {
      if (found) {
        if (repeated != nullptr) *repeated = true;
        return std::nullopt;
      }
      found = field.substr(key.size() + 1);
    }
    at = end + 1;
  }
  return found;
}

std::string ReleaseTrustedComment(std::int64_t timestamp, std::string_view fileName,
                                  std::uint64_t release, std::optional<std::int64_t> expires,
                                  bool prehashed) {
  // Fields are written in a fixed order: timestamp, file, release, then the optional expires and
  // hashed.
  std::string comment = "timestamp:" + std::to_string(timestamp) +
                        "\tfile:" + std::string(fileName) + "\trelease:" + std::to_string(release);
  if (expires) comment += "\texpires:" + std::to_string(*expires);
  if (prehashed) comment += "\thashed";
  return comment;
}

ReleaseCheck CheckCatalogRelease(std::string_view comment, std::string_view fileName,
                                 std::int64_t now) {
  ReleaseCheck check = CheckFileAndRelease(comment, fileName);
  if (!check.Ok()) return check;
  bool repeated = false;
  const std::optional<std::string_view> expiresText = TrustedField(comment, "expires", &repeated);
  const std::optional<std::uint64_t> expires =
      expiresText ? Decimal(*expiresText, static_cast<std::uint64_t>(kMaxExpiry)) : std::nullopt;
  if (!expires) {
    check.problem = ReleaseProblem::kNoExpiry;
    check.detail = expiresText ? "the trusted comment's expires:" + std::string(*expiresText) +
                                     " is no time (seconds since 1970, before the year 10000)"
                   : repeated ? "the trusted comment names more than one expiry"
                              : "the catalog's trusted comment gives no expiry (expires:T)";
    return check;
  }
  check.expires = static_cast<std::int64_t>(*expires);
  // An expiry equal to `now` already counts as expired.
  if (check.expires <= now) {
    check.problem = ReleaseProblem::kExpired;
    check.detail = "the catalog expired at " + UtcText(check.expires) +
                   "; this computer's clock says " + UtcText(now);
  }
  return check;
}

ReleaseCheck CheckImageRelease(std::string_view comment, std::string_view fileName,
                               std::uint64_t catalogRelease) {
  ReleaseCheck check = CheckFileAndRelease(comment, fileName);
  // The image check runs only when the file and release rules passed, so an earlier problem is
  // returned unchanged.
  if (check.Ok() && check.release != catalogRelease) {
    check.problem = ReleaseProblem::kOtherRelease;
    check.detail = "the image is of release " + std::to_string(check.release) +
                   ", its catalog of release " + std::to_string(catalogRelease);
  }
  return check;
}

std::string UtcText(std::int64_t seconds) {
  using namespace std::chrono;
  constexpr std::int64_t kFirst = -62167219200;  // 0000-01-01 00:00:00 UTC
  // Times outside year 0 up to kMaxExpiry are shown as raw seconds, e.g. "-99999999999 s".
  if (seconds < kFirst || seconds > kMaxExpiry) return std::to_string(seconds) + " s";
  const sys_seconds time{std::chrono::seconds(seconds)};
  // floor rounds negative times down to the previous day, so the time of day stays non-negative:
  // -1 gives 1969-12-31 23:59:59 UTC.
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d:%02d UTC", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                int(clock.minutes().count()), int(clock.seconds().count()));
  return text;
}

}  // namespace vqr::sig
