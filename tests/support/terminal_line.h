// Reads back what vqr03-cli prints of foreign text on a terminal line (cli::TerminalText): the
// escapes undone, so that a test or a fuzz target can compare it with the text that was
// printed. Standard library only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vqr::testing {

// The value of `count` hexadecimal digits at text[at]; nothing when they are not all there.
inline std::optional<char32_t> HexDigits(std::string_view text, std::size_t at, std::size_t count) {
  if (at > text.size() || count > text.size() - at) return std::nullopt;
  char32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = text[at + i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// The byte of the escapes a terminal line and a JSON string share (\\, \n, \r, \t); nothing for
// any other.
inline std::optional<char> SharedEscape(char c) {
  switch (c) {
    case '\\':
      return '\\';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return std::nullopt;
  }
}

// The bytes a terminal line stands for: \\, \n, \r, \t, \xHH (a byte) and \u{HHHH} (a code
// point below U+10000 that is not a surrogate half, in UTF-8). Nothing when it holds any other
// escape or a backslash at its end.
inline std::optional<std::string> ReadTerminalLine(std::string_view printed) {
  std::string out;
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] != '\\') {
      out.push_back(printed[i]);
      continue;
    }
    if (++i == printed.size()) return std::nullopt;
    if (const std::optional<char> shared = SharedEscape(printed[i])) {
      out.push_back(*shared);
      continue;
    }
    switch (printed[i]) {
      case 'x': {
        const std::optional<char32_t> byte = HexDigits(printed, i + 1, 2);
        if (!byte) return std::nullopt;
        out.push_back(static_cast<char>(*byte));
        i += 2;
        break;
      }
      case 'u': {
        if (i + 6 >= printed.size() || printed[i + 1] != '{' || printed[i + 6] != '}')
          return std::nullopt;
        const std::optional<char32_t> code = HexDigits(printed, i + 2, 4);
        if (!code || (*code >= 0xD800 && *code < 0xE000)) return std::nullopt;
        if (*code < 0x80) {
          out.push_back(static_cast<char>(*code));
        } else if (*code < 0x800) {
          out.push_back(static_cast<char>(0xC0 | *code >> 6));
          out.push_back(static_cast<char>(0x80 | (*code & 0x3F)));
        } else {
          out.push_back(static_cast<char>(0xE0 | *code >> 12));
          out.push_back(static_cast<char>(0x80 | (*code >> 6 & 0x3F)));
          out.push_back(static_cast<char>(0x80 | (*code & 0x3F)));
        }
        i += 6;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return out;
}

}  // namespace vqr::testing
