/*
 * Escapes text from outside the program for a terminal (TerminalText) or as a JSON string
 * (JsonString). Both walk the input one code point at a time with DecodeUtf8. A byte that starts
 * no valid sequence is escaped alone and the walk moves on by one byte, so a bad byte never
 * swallows the valid text after it. Each valid code point is either copied as its own bytes or
 * replaced by an escape built from kHex by AppendByteEscape or AppendHex4. Nothing is shared
 * between calls.
 */
#include "text/foreign_text.h"

namespace vqr::text {

namespace {

// Indexed by a 4-bit value, so each escape's digits are lowercase.
constexpr char kHex[] = "0123456789abcdef";

// The code point of the UTF-8 sequence at text[at] and its length in bytes; length 0 when the
// byte there starts no valid sequence (stray continuation byte, cut short, overlong form,
// surrogate half, above U+10FFFF).
struct Decoded {
  char32_t code = 0;
  std::size_t length = 0;
};
Decoded DecodeUtf8(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // ASCII is its own code point and one byte long.
  if (lead < 0x80) return {lead, 1};
  std::size_t length;
  char32_t code;
  char32_t least;
  // The lead byte fixes the length, its payload bits, and the least code point that needs that
  // length. A smaller result is an overlong form: C0 80 decodes to 0, which is below 0x80, so it
  // is refused.
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    return {};
  }
  // Callers keep at below text.size(), so this cannot underflow. A sequence cut off by the end of
  // the text is refused here.
  if (text.size() - at < length) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return {};
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Leads F5 to F7 pass the 0xF8 mask but decode above 0x10FFFF. F4 90 80 80 gives 0x110000 and is
  // refused too.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
  return {code, length};
}

// Covers C0 (below 0x20), DEL (0x7F) and C1 (0x80 to 0x9F).
bool IsControl(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

// The code points printed only as an escape besides the control characters: the line and
// paragraph separators, and the bidirectional controls (Unicode's Bidi_Control).
bool IsLineOrBidiControl(char32_t code) {
  return code == 0x2028 || code == 0x2029 || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void AppendByteEscape(std::string* out, unsigned char byte) {
  out->append("\\x");
  out->push_back(kHex[byte >> 4]);
  out->push_back(kHex[byte & 0x0F]);
}

// Always writes exactly four digits. Every code point passed here is a control, separator or
// bidirectional control, all below U+10000.
void AppendHex4(std::string* out, char32_t code) {
  for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(code >> shift) & 0x0F]);
}

}  // namespace

std::string TerminalText(std::string_view utf8) {
  std::string out;
  // Only a lower bound: each escape grows the output past the input size.
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded decoded = DecodeUtf8(utf8, at);
    if (decoded.length == 0) {
      AppendByteEscape(&out, static_cast<unsigned char>(utf8[at]));
      ++at;
      continue;
    }
    const char32_t code = decoded.code;
    // Backslash comes first, so every backslash in the output either starts an escape or is one of
    // a doubled pair.
    if (code == '\\') {
      out.append("\\\\");
    } else if (code == '\n') {
      out.append("\\n");
    } else if (code == '\r') {
      out.append("\\r");
    } else if (code == '\t') {
      out.append("\\t");
    } else if (code < 0x20 || code == 0x7F) {
      AppendByteEscape(&out, static_cast<unsigned char>(code));
    } else if (IsControl(code) || IsLineOrBidiControl(code)) {
      out.append("\\u{");
      AppendHex4(&out, code);
      out.push_back('}');
    } else {
      // The original bytes are copied, already known to be valid UTF-8.
      out.append(utf8.substr(at, decoded.length));
    }
    at += decoded.length;
  }
  return out;
}

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded decoded = DecodeUtf8(utf8, at);
    if (decoded.length == 0) {
      out.append("\\ufffd");
      ++at;
      continue;
    }
    const char32_t code = decoded.code;
    switch (code) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        if (IsControl(code) || IsLineOrBidiControl(code)) {
          out.append("\\u");
          AppendHex4(&out, code);
        } else {
          out.append(utf8.substr(at, decoded.length));
        }
    }
    at += decoded.length;
  }
  out.push_back('"');
  return out;
}

}  // namespace vqr::text
