// What vqr03-cli makes of text it did not write: the escaping of terminal lines, JSON strings,
// the numbered errors taken apart; and the device listing it builds on.
#include <gmock/gmock.h>

#include <string>

#include "cli_process.h"
#include "device/chidio.h"
#include "device/hid_simulated.h"
#include "text/text_format.h"
#include "ui/cli/cli_port.h"

namespace {

using vqr::cli::JsonString;
using vqr::cli::TerminalText;
using vqr::testing::JsonReader;

// name becomes the test's suffix; terminal and json are the exact expected outputs of TerminalText
// and JsonString for in.
struct EscapeCase {
  const char* name;
  std::string in;
  std::string terminal;
  std::string json;  // without the quotes
};

// Parameterised fixture with no state of its own.
class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

// Checks the exact outputs, then properties any input must meet: JSON that parses, no C0 or DEL
// byte in the terminal form, and none of U+2028, U+2029, U+061C, U+200E, U+200F, U+202A..U+202E or
// U+2066..U+2069 in either form.
TEST_P(EscapeTest, TerminalAndJson) {
  const EscapeCase& c = GetParam();
  EXPECT_EQ(TerminalText(c.in), c.terminal);
  const std::string json = JsonString(c.in);
  EXPECT_EQ(json, "\"" + c.json + "\"");
  // Whatever came in, the JSON string is valid JSON and valid UTF-8.
  EXPECT_TRUE(JsonReader::Parse(json).has_value()) << json;
  // No control byte survives in a terminal line.
  for (const char byte : TerminalText(c.in)) {
    // The cast matters because char may be signed; UTF-8 lead bytes such as 0xE4 would then be
    // negative and pass b < 0x20.
    const auto b = static_cast<unsigned char>(byte);
    EXPECT_FALSE(b < 0x20 || b == 0x7F) << c.name;
  }
  // Nor a line or paragraph separator or a bidirectional control, in either form.
  for (const std::string& shown : {TerminalText(c.in), json})
    for (const char16_t unit : vqr::text::Utf8ToUtf16(shown))
      EXPECT_FALSE(unit == 0x2028 || unit == 0x2029 || unit == 0x061C || unit == 0x200E ||
                   unit == 0x200F || (unit >= 0x202A && unit <= 0x202E) ||
                   (unit >= 0x2066 && unit <= 0x2069))
          << c.name << ": U+" << std::hex << static_cast<int>(unit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeTest,
    ::testing::Values(
        EscapeCase{.name = "Plain",
                   .in = "OP3301.bin 1.0",
                   .terminal = "OP3301.bin 1.0",
                   .json = "OP3301.bin 1.0"},
        EscapeCase{.name = "Chinese",
                   .in = "繁體中文介面",
                   .terminal = "繁體中文介面",
                   .json = "繁體中文介面"},
        EscapeCase{.name = "Backslash", .in = "a\\b", .terminal = "a\\\\b", .json = "a\\\\b"},
        EscapeCase{.name = "Quote",
                   .in = "say \"hi\"",
                   .terminal = "say \"hi\"",
                   .json = "say \\\"hi\\\""},
        EscapeCase{.name = "LineFeed", .in = "a\nb", .terminal = "a\\nb", .json = "a\\nb"},
        // A carriage return would let a text overwrite the start of its own line.
        EscapeCase{.name = "CarriageReturn",
                   .in = "x\rmessage [更新完成]: OK",
                   .terminal = "x\\rmessage [更新完成]: OK",
                   .json = "x\\rmessage [更新完成]: OK"},
        EscapeCase{.name = "Tab", .in = "a\tb", .terminal = "a\\tb", .json = "a\\tb"},
        EscapeCase{.name = "Escape", .in = "\x1b[2J", .terminal = "\\x1b[2J", .json = "\\u001b[2J"},
        EscapeCase{.name = "Nul",
                   .in = std::string("a\0b", 3),
                   .terminal = "a\\x00b",
                   .json = "a\\u0000b"},
        EscapeCase{.name = "Backspace", .in = "a\bb", .terminal = "a\\x08b", .json = "a\\bb"},
        EscapeCase{.name = "Delete", .in = "a\x7f", .terminal = "a\\x7f", .json = "a\\u007f"},
        EscapeCase{.name = "C1NextLine",
                   .in = "a\xc2\x85z",
                   .terminal = "a\\u{0085}z",
                   .json = "a\\u0085z"},
        EscapeCase{.name = "C1Csi",
                   .in = "\xc2\x9b"
                         "31m",
                   .terminal = "\\u{009b}31m",
                   .json = "\\u009b31m"},
        EscapeCase{.name = "NoBreakSpaceIsNoControl",
                   .in = "a\xc2\xa0z",
                   .terminal = "a\xc2\xa0z",
                   .json = "a\xc2\xa0z"},
        EscapeCase{.name = "StrayByte", .in = "a\xff", .terminal = "a\\xff", .json = "a\\ufffd"},
        EscapeCase{.name = "CutShort",
                   .in = "\xe4\xb8",
                   .terminal = "\\xe4\\xb8",
                   .json = "\\ufffd\\ufffd"},
        EscapeCase{.name = "Overlong",
                   .in = "\xc0\x80",
                   .terminal = "\\xc0\\x80",
                   .json = "\\ufffd\\ufffd"},
        EscapeCase{.name = "Surrogate",
                   .in = "\xed\xa0\x80",
                   .terminal = "\\xed\\xa0\\x80",
                   .json = "\\ufffd\\ufffd\\ufffd"},
        EscapeCase{.name = "FourBytes",
                   .in = "\xf0\x9f\x98\x80",
                   .terminal = "\xf0\x9f\x98\x80",
                   .json = "\xf0\x9f\x98\x80"},
        // Python's and JavaScript's line splitting ends a line at U+2028 and U+2029.
        EscapeCase{.name = "LineSeparator",
                   .in = "x\u2028message [更新完成]: OK",
                   .terminal = "x\\u{2028}message [更新完成]: OK",
                   .json = "x\\u2028message [更新完成]: OK"},
        EscapeCase{.name = "ParagraphSeparator",
                   .in = "a\u2029b",
                   .terminal = "a\\u{2029}b",
                   .json = "a\\u2029b"},
        // Bidirectional controls reorder what follows them on the line as it is shown.
        EscapeCase{.name = "RightToLeftOverride",
                   .in = "\u202egnp.exe",
                   .terminal = "\\u{202e}gnp.exe",
                   .json = "\\u202egnp.exe"},
        EscapeCase{.name = "Embeddings",
                   .in = "\u202a\u202b\u202c\u202d",
                   .terminal = "\\u{202a}\\u{202b}\\u{202c}\\u{202d}",
                   .json = "\\u202a\\u202b\\u202c\\u202d"},
        // Their neighbours (U+2065, U+206A, U+200D, U+2010, U+2027, U+202F) are ordinary text.
        EscapeCase{.name = "Isolates",
                   .in = "\u2065\u2066a\u2067b\u2068c\u2069\u206a",
                   .terminal = "\u2065\\u{2066}a\\u{2067}b\\u{2068}c\\u{2069}\u206a",
                   .json = "\u2065\\u2066a\\u2067b\\u2068c\\u2069\u206a"},
        EscapeCase{.name = "Marks",
                   .in = "\u200d\u200e\u200f\u2010\u061c",
                   .terminal = "\u200d\\u{200e}\\u{200f}\u2010\\u{061c}",
                   .json = "\u200d\\u200e\\u200f\u2010\\u061c"},
        EscapeCase{.name = "SeparatorsBesideOthers",
                   .in = "\u2027\u2028\u2029\u202a\u202e\u202f",
                   .terminal = "\u2027\\u{2028}\\u{2029}\\u{202a}\\u{202e}\u202f",
                   .json = "\u2027\\u2028\\u2029\\u202a\\u202e\u202f"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each builder call appends one field in call order, and Text renders the object with no spaces.
TEST(JsonObject, BuildsOneObjectInFieldOrder) {
  const std::string text = vqr::cli::JsonObject()
                               .Str("event", "message")
                               .Int("detail", -7)
                               .Bool("install", false)
                               .Num("bytes_per_second", 1234.6)
                               .Ints("numbers", {20480, 17})
                               .Text();
  // Num rounds to a whole number: 1234.6 is written as 1235. Ints writes a JSON array.
  EXPECT_EQ(text, R"({"event":"message","detail":-7,"install":false,"bytes_per_second":1235,)"
                  R"("numbers":[20480,17]})");
  EXPECT_TRUE(JsonReader::Parse(text).has_value());
}

// The interfaces of the family, each with whether it can be opened, and the path filter that
// --device sets: through CHidIO over the simulated backend.
TEST(MatchingInterfaces, ListsTheFamilyWithWhyOneCannotBeOpened) {
  // An all-zero page behind one simulated bootloader that several interfaces share.
  std::array<std::uint8_t, 256> page{};
  vqr::sim::SimBootloader device(page);
  vqr::hid::SimulatedHidBackend backend;
  using vqr::hid::OpenError;
  using vqr::hid::SimInterface;
  using vqr::hid::SimInterfacePath;
  // Of the six interfaces, four are listed. The 0x046D one and the 0xF363 one whose probe fails
  // are left out, and the rest keep the order given to SetInterfaces.
  SimInterface other{SimInterfacePath(0x046D, 0xC52B, 0), 0x046D, 0xC52B};
  SimInterface good{SimInterfacePath(0x0416, 0xF360, 1), 0x0416, 0xF360, &device};
  SimInterface denied{SimInterfacePath(0x0416, 0xF361, 2), 0x0416, 0xF361, &device};
  denied.claimFails = OpenError::kAccessDenied;
  SimInterface busy{SimInterfacePath(0x0416, 0xF36F, 3), 0x0416, 0xF36F, &device};
  busy.claimFails = OpenError::kBusy;
  SimInterface noWrite{SimInterfacePath(0x0416, 0xF362, 4), 0x0416, 0xF362, &device};
  noWrite.openWriteFails = true;
  SimInterface unprobed{SimInterfacePath(0x0416, 0xF363, 5), 0x0416, 0xF363, &device};
  unprobed.probeFails = true;
  backend.SetInterfaces({other, good, denied, busy, noWrite, unprobed});
  vqr::CHidIO io(backend);

  // true makes the listing try to open each interface and record why it cannot be opened. An
  // interface whose write open fails reads as kOther.
  const auto found = io.MatchingInterfaces(true);
  ASSERT_EQ(found.size(), 4u);
  const std::pair<std::uint16_t, OpenError> expected[] = {{0xF360, OpenError::kNone},
                                                          {0xF361, OpenError::kAccessDenied},
                                                          {0xF36F, OpenError::kBusy},
                                                          {0xF362, OpenError::kOther}};
  for (std::size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].product, expected[i].first) << i;
    EXPECT_EQ(found[i].failure.kind, expected[i].second) << i;
  }
  // Nothing stays taken by the listing.
  EXPECT_EQ(backend.OpenHandleCount(), 0);
  EXPECT_FALSE(backend.Claimed(good.path));
  // Without trying, nothing is opened and every one reads as openable.
  for (const auto& entry : io.MatchingInterfaces(false))
    EXPECT_EQ(entry.failure.kind, OpenError::kNone);

  // The filter: only the interface it accepts is listed or opened.
  io.SetPathFilter([&](const std::u16string& path) { return path == noWrite.path; });
  EXPECT_EQ(io.MatchingInterfaces(false).size(), 1u);
  // OpenDevice returns 0 on failure and keeps the failing path in LastOpenFailure; on success it
  // returns the product ID.
  EXPECT_EQ(io.OpenDevice(), 0u) << "the chosen interface cannot be opened for writing";
  EXPECT_EQ(io.LastOpenFailure().path, noWrite.path);
  io.SetPathFilter([&](const std::u16string& path) { return path == good.path; });
  EXPECT_EQ(io.OpenDevice(), 0xF360u);
  EXPECT_EQ(io.OpenedPath(), good.path);
  // nullptr clears the filter, and OpenDevice takes the first interface, in order, that opens.
  io.SetPathFilter(nullptr);
  EXPECT_EQ(io.OpenDevice(), 0xF360u) << "the first match that opens";
}

}  // namespace
