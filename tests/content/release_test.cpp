// The release fields of a trusted comment: how a field is found, the rules a catalog's and an
// image's signature meet, and the times the refusal shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "signature/release.h"

namespace vqr::sig {
namespace {

// A fixed "now" handed to CheckCatalogRelease, so the expiry cases never depend on the machine's
// clock; the "expiring this second" case sets the expiry to exactly this value and expects
// kExpired, so an expiry equal to now already counts as past.
constexpr std::int64_t kNow = 1765000000;  // 2025-12-06 05:46:40 UTC

// A trusted comment is a tab-separated list of key:value fields; each case gives the comment, the
// key looked up, the value expected (nullopt when no single field matches) and whether the key was
// seen more than once.
TEST(TrustedFieldTest, FindsOneFieldByItsWholeKey) {
  struct Case {
    const char* comment;
    const char* key;
    std::optional<std::string_view> value;
    bool repeated;
  };
  // The cases pin the rules: the key must match the whole text before the colon, the colon is the
  // only separator, an empty value is an empty view and not nullopt, and a key that appears twice
  // gives nullopt with `repeated` set, even when both values are equal.
  const Case cases[] = {
      {.comment = "timestamp:1\tfile:a.bin\thashed",
       .key = "file",
       .value = "a.bin",
       .repeated = false},
      {.comment = "file:a.bin", .key = "file", .value = "a.bin", .repeated = false},
      {.comment = "timestamp:1\thashed", .key = "file", .value = std::nullopt, .repeated = false},
      {.comment = "filename:a.bin",
       .key = "file",
       .value = std::nullopt,
       .repeated = false},  // a longer key is another field
      {.comment = "file a.bin", .key = "file", .value = std::nullopt, .repeated = false},
      {.comment = "file:", .key = "file", .value = "", .repeated = false},
      {.comment = "file:a:b",
       .key = "file",
       .value = "a:b",
       .repeated = false},  // the value is everything after the first colon
      {.comment = "file:a.bin\tfile:b.bin", .key = "file", .value = std::nullopt, .repeated = true},
      {.comment = "release:7\trelease:7",
       .key = "release",
       .value = std::nullopt,
       .repeated = true},
      {.comment = "", .key = "file", .value = std::nullopt, .repeated = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    // Seeded with the opposite of the expected flag, so the check below passes only if
    // TrustedField writes `repeated` itself, on a miss as well as on a hit.
    bool repeated = !c.repeated;
    EXPECT_EQ(TrustedField(c.comment, c.key, &repeated), c.value);
    EXPECT_EQ(repeated, c.repeated);
  }
}

// Shared by both rules tests; `detail` is matched as a substring of the refusal's sentence, and
// its default "" matches any sentence because find("") returns 0.
struct RuleCase {
  const char* name;
  std::string comment;
  ReleaseProblem problem;
  const char* detail = "";  // what the refusal's sentence says, in part
};

// The expected problems fix the order of the checks: a comment without release or expiry reports
// kNoRelease, and a 21-digit release is refused even though its value is 7, so the digit count is
// bounded before the number is read; a release must be unsigned, non-empty and fit 32 bits, and
// the expiry must be present, a time no later than kMaxExpiry, and after now.
TEST(ReleaseRulesTest, ACatalogNamesItselfItsReleaseAndAnExpiryStillAhead) {
  const RuleCase cases[] = {
      {.name = "as vqr-pack signs",
       .comment = ReleaseTrustedComment(1, "AB7C.Bin", 7, kNow + 1, true),
       .problem = ReleaseProblem::kNone},
      {.name = "as minisign -t writes",
       .comment = "timestamp:1\tfile:AB7C.Bin\trelease:7\texpires:1798761600",
       .problem = ReleaseProblem::kNone},
      {.name = "minisign's default comment",
       .comment = "timestamp:1\tfile:AB7C.Bin\thashed",
       .problem = ReleaseProblem::kNoRelease,
       .detail = "names no release"},
      {.name = "no file",
       .comment = "release:7\texpires:1798761600",
       .problem = ReleaseProblem::kNoFile,
       .detail = "names no file"},
      {.name = "two files",
       .comment = "file:AB7C.Bin\tfile:AB7C.Bin\trelease:7\texpires:1798761600",
       .problem = ReleaseProblem::kNoFile,
       .detail = "more than one file"},
      {.name = "another file",
       .comment = "file:AB7D.Bin\trelease:7\texpires:1798761600",
       .problem = ReleaseProblem::kOtherFile,
       .detail = "made for the file AB7D.Bin"},
      {.name = "a release that is no number",
       .comment = "file:AB7C.Bin\trelease:7a\texpires:1798761600",
       .problem = ReleaseProblem::kNoRelease,
       .detail = "release:7a is no release number"},
      {.name = "a signed release",
       .comment = "file:AB7C.Bin\trelease:-1\texpires:1798761600",
       .problem = ReleaseProblem::kNoRelease},
      {.name = "an empty release",
       .comment = "file:AB7C.Bin\trelease:\texpires:1798761600",
       .problem = ReleaseProblem::kNoRelease},
      {.name = "a release past 32 bits",
       .comment = "file:AB7C.Bin\trelease:4294967296\texpires:1798761600",
       .problem = ReleaseProblem::kNoRelease},
      {.name = "a release of 21 digits",
       .comment = "file:AB7C.Bin\trelease:000000000000000000007",
       .problem = ReleaseProblem::kNoRelease},
      {.name = "two releases",
       .comment = "file:AB7C.Bin\trelease:7\trelease:8\texpires:1798761600",
       .problem = ReleaseProblem::kNoRelease,
       .detail = "more than one release"},
      {.name = "no expiry",
       .comment = "file:AB7C.Bin\trelease:7",
       .problem = ReleaseProblem::kNoExpiry,
       .detail = "gives no expiry"},
      {.name = "an expiry that is no time",
       .comment = "file:AB7C.Bin\trelease:7\texpires:tomorrow",
       .problem = ReleaseProblem::kNoExpiry,
       .detail = "expires:tomorrow is no time"},
      {.name = "an expiry past the year 9999",
       .comment = "file:AB7C.Bin\trelease:7\texpires:253402300800",
       .problem = ReleaseProblem::kNoExpiry},
      {.name = "two expiries",
       .comment = "file:AB7C.Bin\trelease:7\texpires:1798761600\texpires:1798761600",
       .problem = ReleaseProblem::kNoExpiry,
       .detail = "more than one expiry"},
      {.name = "expired",
       .comment = "file:AB7C.Bin\trelease:7\texpires:1700000000",
       .problem = ReleaseProblem::kExpired,
       .detail = "expired at 2023-11-14 22:13:20 UTC; this computer's clock says 2025-12-06 "
                 "05:46:40 UTC"},
      {.name = "expiring this second",
       .comment = "file:AB7C.Bin\trelease:7\texpires:" + std::to_string(kNow),
       .problem = ReleaseProblem::kExpired},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ReleaseCheck check = CheckCatalogRelease(c.comment, "AB7C.Bin", kNow);
    EXPECT_EQ(check.problem, c.problem) << check.detail;
    // Every case's expected fragment must occur in the detail; cases without one pass here through
    // the empty default.
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
    // The detail is empty exactly when there is no problem, so every refusal carries a sentence
    // and an accepted check carries none.
    EXPECT_EQ(check.detail.empty(), c.problem == ReleaseProblem::kNone) << check.detail;
    if (check.Ok()) {
      // Both accepted cases name release 7, so the parsed number must come back as 7.
      EXPECT_EQ(check.release, 7u);
    }
  }
}

// An image's comment must name the image's own file, compared case-sensitively, and a release
// equal in value to its catalog's; "007" passes against 7, and an expires field, even one long
// past, is not looked at.
TEST(ReleaseRulesTest, AnImageNamesItselfAndItsCatalogsRelease) {
  const RuleCase cases[] = {
      {.name = "as vqr-pack signs",
       .comment = ReleaseTrustedComment(1, "T0AB12.bin", 7, std::nullopt, false),
       .problem = ReleaseProblem::kNone},
      {.name = "with an expiry, which is not looked at",
       .comment = "file:T0AB12.bin\trelease:7\texpires:1",
       .problem = ReleaseProblem::kNone},
      {.name = "leading zeros",
       .comment = "file:T0AB12.bin\trelease:007",
       .problem = ReleaseProblem::kNone},
      {.name = "the next release",
       .comment = "file:T0AB12.bin\trelease:8",
       .problem = ReleaseProblem::kOtherRelease,
       .detail = "of release 8, its catalog of release 7"},
      {.name = "no release",
       .comment = "timestamp:1\tfile:T0AB12.bin",
       .problem = ReleaseProblem::kNoRelease},
      {.name = "another image",
       .comment = "file:V0AB12.bin\trelease:7",
       .problem = ReleaseProblem::kOtherFile},
      {.name = "a name that differs in case",
       .comment = "file:t0ab12.bin\trelease:7",
       .problem = ReleaseProblem::kOtherFile},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is checked against a catalog of release 7, which is why release:8 gives
    // kOtherRelease.
    const ReleaseCheck check = CheckImageRelease(c.comment, "T0AB12.bin", 7);
    EXPECT_EQ(check.problem, c.problem) << check.detail;
    EXPECT_NE(check.detail.find(c.detail), std::string::npos) << check.detail;
  }
}

// Fields come out as timestamp, file, release, then expires only when an expiry is given, then
// hashed only when the last argument is true.
TEST(ReleaseRulesTest, TheCommentVqrPackWritesKeepsMinisignsFields) {
  EXPECT_EQ(ReleaseTrustedComment(1700000000, "AB7C.Bin", 7, 1798761600, true),
            "timestamp:1700000000\tfile:AB7C.Bin\trelease:7\texpires:1798761600\thashed");
  EXPECT_EQ(ReleaseTrustedComment(5, "a.bin", 0, std::nullopt, false),
            "timestamp:5\tfile:a.bin\trelease:0");
}

// Times from year 0000 to kMaxExpiry, including negative ones before 1970 and a leap day, print as
// calendar times; one second outside that range on either side prints the raw count followed by "
// s".
TEST(UtcTextTest, ShowsCalendarTimesInUtc) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01 00:00:00 UTC"},
      {-1, "1969-12-31 23:59:59 UTC"},
      {951782400, "2000-02-29 00:00:00 UTC"},
      {1798761600, "2027-01-01 00:00:00 UTC"},
      {kMaxExpiry, "9999-12-31 23:59:59 UTC"},
      {kMaxExpiry + 1, "253402300800 s"},
      {-62167219200, "0000-01-01 00:00:00 UTC"},
      {-62167219201, "-62167219201 s"},
  };
  for (const auto& [seconds, text] : cases) EXPECT_EQ(UtcText(seconds), text) << seconds;
}

}  // namespace
}  // namespace vqr::sig
