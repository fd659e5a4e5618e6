// Feeds server strings (a catalog description, a device text, a path) to vqr03-cli's two ways
// of printing foreign text. Checks:
//  - TerminalText gives valid UTF-8 with no C0 control character, DEL, C1 control character,
//    line or paragraph separator (U+2028, U+2029) or bidirectional control in it, and its
//    escapes read back to exactly the input: two different texts never print alike, so no
//    text can pass for a line the program wrote;
//  - JsonString gives one JSON string (quotes, no raw control character, separator or
//    bidirectional control, only JSON's escapes) in valid UTF-8 that a JSON reader decodes to
//    the input when the input is valid UTF-8, and otherwise to valid UTF-8 with U+FFFD where
//    the input was not.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "json_reader.h"
#include "terminal_line.h"
#include "ui/cli/cli_port.h"
#include "utf8_model.h"

namespace {

// What a JSON reader makes of `text`, which must be one JSON string and nothing else.
std::optional<std::string> ReadJson(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  const std::optional<vqr::testing::Json> value = vqr::testing::JsonReader::Parse(text);
  if (!value) return std::nullopt;
  const auto* string = std::get_if<std::string>(&value->value);
  if (string == nullptr) return std::nullopt;
  return *string;
}

// A control character, a line or paragraph separator, or a bidirectional control (Unicode's
// Bidi_Control: U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069).
bool HoldsControl(const std::u32string& points) {
  for (const char32_t code : points) {
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) return true;
    if (code == 0x2028 || code == 0x2029) return true;
    if (code == 0x061C || code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
        (code >= 0x2066 && code <= 0x2069))
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::u32string> input = fuzz::DecodeUtf8(bytes);

  const std::string line = vqr::cli::TerminalText(bytes);
  const std::optional<std::u32string> shown = fuzz::DecodeUtf8(line);
  if (!shown || HoldsControl(*shown)) __builtin_trap();
  const std::optional<std::string> back = vqr::testing::ReadTerminalLine(line);
  if (!back || *back != bytes) __builtin_trap();

  const std::string json = vqr::cli::JsonString(bytes);
  const std::optional<std::u32string> jsonPoints = fuzz::DecodeUtf8(json);
  if (!jsonPoints || HoldsControl(*jsonPoints)) __builtin_trap();
  const std::optional<std::string> decoded = ReadJson(json);
  if (!decoded) __builtin_trap();
  if (input) {
    if (*decoded != bytes) __builtin_trap();
  } else if (!fuzz::DecodeUtf8(*decoded) || decoded->find("\xEF\xBF\xBD") == std::string::npos) {
    __builtin_trap();
  }
  return 0;
}
