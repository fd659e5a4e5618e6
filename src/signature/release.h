// The release a signature binds its file to: the fields of a signature's trusted comment that
// tie each catalog and image to its name, to one release of the vendor's tree, and a catalog to
// a time after which it is no longer offered.
//
// A trusted comment is tab-separated `key:value` fields, as minisign writes its own
// `timestamp:` and `file:`. A vendor's release signs:
//   every file        file:NAME     the name the updater asks for (the last part of its URL)
//                     release:N     the release number, decimal
//   a catalog also    expires:T     seconds since 1970-01-01 UTC after which it is refused
// e.g. "timestamp:1765000000\tfile:T0AB12.bin\trelease:7\texpires:1798761600\thashed", which the
// standard tool writes with `minisign -S -t "file:T0AB12.bin<TAB>release:7<TAB>expires:..."`.
//
// What this protects: a signed file served in place of another (file:), files of two releases
// mixed in one run (release:), a catalog frozen on a server past its expiry (expires:). What it
// does not: an older release replayed whole before its catalog expires.
//
// Every function here is pure and safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vqr::sig {

// The largest release number and expiry a signature may carry. An expiry past the end of the
// year 9999 is refused as malformed, so that every accepted one has a calendar date to show.
inline constexpr std::uint64_t kMaxRelease = 4294967295u;
inline constexpr std::int64_t kMaxExpiry = 253402300799;  // 9999-12-31 23:59:59 UTC

// The value of the field `key` ("file", "release", "expires") in a trusted comment: nullopt
// when no field has that key. A key that appears twice is ambiguous: *repeated is set then (when
// given) and nullopt returned.
std::optional<std::string_view> TrustedField(std::string_view comment, std::string_view key,
                                             bool* repeated = nullptr);

// The trusted comment vqr-pack signs a release with: minisign's default fields (timestamp and
// file, "hashed" last for a prehashed signature) with release and, when given, expires.
std::string ReleaseTrustedComment(std::int64_t timestamp, std::string_view fileName,
                                  std::uint64_t release, std::optional<std::int64_t> expires,
                                  bool prehashed);

// What the release rules found in a verified trusted comment.
enum class ReleaseProblem {
  kNone,
  kNoFile,        // no file: field (or two of them)
  kOtherFile,     // file: names another file than the one asked for
  kNoRelease,     // no release: field, two of them, or one that is not a decimal number
  kOtherRelease,  // an image's release: is not its catalog's
  kNoExpiry,      // a catalog without expires:, two of them, or one that is not a time
  kExpired,       // a catalog whose expires: is not after the computer's clock
};

struct ReleaseCheck {
  ReleaseProblem problem = ReleaseProblem::kNone;
  std::uint64_t release = 0;  // the signature's release, once read
  std::int64_t expires = 0;   // a catalog's expiry, once read
  std::string detail;         // one English sentence saying what is wrong; empty when nothing is

  bool Ok() const { return problem == ReleaseProblem::kNone; }
};

// The rules for a catalog's signature: file: is `fileName`, release: is a number, expires: is a
// time after `now` (seconds since 1970-01-01 UTC, the computer's clock).
ReleaseCheck CheckCatalogRelease(std::string_view comment, std::string_view fileName,
                                 std::int64_t now);

// The rules for an image's signature: file: is `fileName` and release: is `catalogRelease`.
// An expires: field on an image is not looked at.
ReleaseCheck CheckImageRelease(std::string_view comment, std::string_view fileName,
                               std::uint64_t catalogRelease);

// A time as "YYYY-MM-DD hh:mm:ss UTC", for the years 0 to 9999 (seconds since 1970-01-01 UTC,
// negative before it); outside them the number of seconds.
std::string UtcText(std::int64_t seconds);

}  // namespace vqr::sig
