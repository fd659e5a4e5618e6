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

#include "terminal_line.h"
#include "text/text_format.h"
#include "ui/cli/cli_port.h"
#include "utf8_model.h"

namespace {

// A code point below U+10000, not a surrogate half, in UTF-8 (the conversion text_fuzz checks).
std::string Utf8Of(char32_t code) {
  return vqr::text::Utf16ToUtf8(std::u16string(1, static_cast<char16_t>(code)));
}

// What a JSON reader makes of `text`, which must be one JSON string and nothing else.
std::optional<std::string> ReadJson(const std::string& text) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"') return std::nullopt;  // JSON allows neither unescaped
    if (c != '\\') {
      out.push_back(text[i]);
      continue;
    }
    if (++i + 1 >= text.size()) return std::nullopt;
    if (const std::optional<char> shared = vqr::testing::SharedEscape(text[i])) {
      out.push_back(*shared);
      continue;
    }
    switch (text[i]) {
      case '"':
      case '/':
        out.push_back(text[i]);
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'u': {
        const std::optional<char32_t> code = vqr::testing::HexDigits(text, i + 1, 4);
        // JsonString escapes control characters and U+FFFD only: never a surrogate half.
        if (!code || (*code >= 0xD800 && *code < 0xE000)) return std::nullopt;
        out += Utf8Of(*code);
        i += 4;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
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
