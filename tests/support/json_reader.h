// A strict JSON reader for what the tests and fuzz targets read of vqr03-cli's --json output.
// Standard library only.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vqr::testing {

// A JSON value, as far as the tests need one: strict parsing of RFC 8259 text (no trailing
// commas, no raw control characters in strings, valid UTF-8), objects keep their last value
// per key.
struct Json {
  // The alternative a JSON null holds; since it is the variant's first alternative, a
  // default-constructed Json is null until Value assigns it.
  struct Null {};
  using Object = std::map<std::string, Json>;
  using Array = std::vector<Json>;
  // Objects and arrays sit behind shared_ptr so that Json can hold maps and vectors of itself;
  // copying a Json then shares the same container rather than duplicating it.
  std::variant<Null, bool, double, std::string, std::shared_ptr<Object>, std::shared_ptr<Array>>
      value;

  bool IsObject() const { return std::holds_alternative<std::shared_ptr<Object>>(value); }
  // A non-object gives false here instead of throwing, so a test can ask before indexing.
  bool Has(const std::string& key) const { return IsObject() && Fields().count(key) != 0; }
  // std::get throws std::bad_variant_access when the value is not an object.
  const Object& Fields() const { return *std::get<std::shared_ptr<Object>>(value); }
  // Map::at throws std::out_of_range for an absent key, so a test should check Has first.
  const Json& operator[](const std::string& key) const { return Fields().at(key); }
  // A non-string yields the text "<not a string>" instead of throwing, so an EXPECT_EQ just fails
  // and shows it.
  std::string Str() const {
    const auto* text = std::get_if<std::string>(&value);
    return text != nullptr ? *text : std::string("<not a string>");
  }
  // A non-number yields -1e300, a value no comparison in the tests is likely to expect.
  double Num() const {
    const auto* number = std::get_if<double>(&value);
    return number != nullptr ? *number : -1e300;
  }
  std::optional<bool> Bool() const {
    const auto* flag = std::get_if<bool>(&value);
    return flag != nullptr ? std::optional<bool>(*flag) : std::nullopt;
  }
  // Throws std::bad_variant_access when the value is not an array, like Fields.
  const Array& Items() const { return *std::get<std::shared_ptr<Array>>(value); }
};

// Recursive descent over m_text with one cursor, m_at: each reading method either advances past
// what it accepts and returns true, or returns false, after which the whole parse is abandoned, so
// a cursor left mid-token never matters.
class JsonReader {
 public:
  // The value that is all of `text` (surrounding spaces allowed); nothing when it is not
  // exactly one valid JSON value.
  static std::optional<Json> Parse(const std::string& text) {
    JsonReader reader(text);
    Json value;
    // The top value is read at depth 0; any failure inside it ends the parse with nothing.
    if (!reader.Value(&value, 0)) return std::nullopt;
    reader.Space();
    // Anything but spaces after the value rejects the text: for "1 2", Value reads 1, Space stops
    // at '2', and m_at is not the size.
    if (reader.m_at != text.size()) return std::nullopt;
    return value;
  }

 private:
  // Only the reference is kept, so `text` must outlive the reader; Parse's argument does.
  explicit JsonReader(const std::string& text) : m_text(text) {}
  // Only the four whitespace bytes JSON allows are skipped; a form feed or a non-breaking space is
  // not whitespace here.
  void Space() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                    m_text[m_at] == '\n' || m_text[m_at] == '\r'))
      ++m_at;
  }
  // Leading whitespace is skipped before the check, so separators may be surrounded by spaces.
  bool Eat(char c) {
    Space();
    if (m_at < m_text.size() && m_text[m_at] == c) {
      ++m_at;
      return true;
    }
    return false;
  }
  // No whitespace is skipped; compare returns nonzero when fewer than the word's bytes remain, so
  // "tru" at the end fails.
  bool Literal(const char* word) {
    const std::string w = word;
    if (m_text.compare(m_at, w.size(), w) != 0) return false;
    m_at += w.size();
    return true;
  }
  // Encodes a code point as UTF-8 in one to four bytes; for U+00E9, 0xE9 >> 6 = 3 gives lead 0xC3
  // and 0xE9 & 0x3F = 0x29 gives 0xA9.
  static void Append(std::string* out, std::uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | code >> 6));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | code >> 12));
      out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | code >> 18));
      out->push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  // Exactly four hex digits, either case; for "00e9" the code becomes 0xE9.
  bool Hex4(std::uint32_t* code) {
    if (m_text.size() - m_at < 4) return false;
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = m_text[m_at++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return false;
      *code = *code << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
  }
  // One raw UTF-8 sequence, checked.
  bool Utf8(std::string* out) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(m_text[i]); };
    // String only calls this with m_at inside the text, so the lead byte exists.
    const unsigned char lead = byte(m_at);
    // The sequence length comes from the lead byte's high bits; a stray continuation byte
    // (10xxxxxx) or a lead of 0xF8 and above gives 0 and is rejected.
    std::size_t length = lead < 0x80             ? 1
                         : (lead & 0xE0) == 0xC0 ? 2
                         : (lead & 0xF0) == 0xE0 ? 3
                         : (lead & 0xF8) == 0xF0 ? 4
                                                 : 0;
    if (length == 0 || m_text.size() - m_at < length) return false;
    // The lead's payload bits: 0x7F >> 2 = 0x1F for two bytes, 0x0F for three, 0x07 for four.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      // Every byte after the lead must have the form 10xxxxxx.
      if ((byte(m_at + i) & 0xC0) != 0x80) return false;
      code = code << 6 | (byte(m_at + i) & 0x3F);
    }
    // Smallest code point per length, so overlong forms fail: C0 80 decodes to 0, below 0x80.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // Code points past U+10FFFF and surrogate halves are not valid UTF-8.
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    // Valid bytes are copied unchanged, not re-encoded.
    out->append(m_text, m_at, length);
    m_at += length;
    return true;
  }
  // On success m_at is just past the closing quote and `out` holds the decoded text; Eat lets
  // whitespace precede the opening quote.
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    for (;;) {
      if (m_at >= m_text.size()) return false;
      const unsigned char c = static_cast<unsigned char>(m_text[m_at]);
      if (c == '"') {
        ++m_at;
        return true;
      }
      // A raw byte below 0x20 must be escaped in JSON, so it fails the string.
      if (c < 0x20) return false;
      if (c != '\\') {
        if (!Utf8(out)) return false;
        continue;
      }
      // A backslash as the last byte leaves no escape to read.
      if (++m_at >= m_text.size()) return false;
      const char escape = m_text[m_at++];
      switch (escape) {
        case '"':
        case '\\':
        case '/':
          out->push_back(escape);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          std::uint32_t code;
          if (!Hex4(&code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            std::uint32_t low;
            if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return false;
          }
          Append(out, code);
          break;
        }
        default:
          return false;
      }
    }
  }
  // Checks the JSON number grammar first, then converts the span: "-0", "0.5" and "1E+2" pass;
  // "+1", ".5", "1." and "1e" fail.
  bool Number(double* out) {
    const std::size_t start = m_at;
    if (m_at < m_text.size() && m_text[m_at] == '-') ++m_at;
    const std::size_t digits = m_at;
    while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
    // No integer digit, or a leading zero followed by more digits ("01"), fails; the index is read
    // only when a digit was found.
    if (m_at == digits || (m_text[digits] == '0' && m_at - digits > 1)) return false;
    if (m_at < m_text.size() && m_text[m_at] == '.') {
      const std::size_t fraction = ++m_at;
      while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
      if (m_at == fraction) return false;
    }
    if (m_at < m_text.size() && (m_text[m_at] == 'e' || m_text[m_at] == 'E')) {
      ++m_at;
      if (m_at < m_text.size() && (m_text[m_at] == '+' || m_text[m_at] == '-')) ++m_at;
      const std::size_t exponent = m_at;
      while (m_at < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
      if (m_at == exponent) return false;
    }
    *out = std::stod(m_text.substr(start, m_at - start));
    return true;
  }
  bool Value(Json* out, int depth) {
    // Any value more than 32 levels below the top fails, which bounds the recursion on deeply
    // nested input.
    if (depth > 32) return false;
    Space();
    // Empty input, or only whitespace, is no value.
    if (m_at >= m_text.size()) return false;
    const char c = m_text[m_at];
    if (c == '{') {
      ++m_at;
      auto object = std::make_shared<Json::Object>();
      if (!Eat('}')) {
        do {
          std::string key;
          Json value;
          // Keys must be strings; a repeated key keeps its last value since the assignment
          // overwrites.
          if (!String(&key) || !Eat(':') || !Value(&value, depth + 1)) return false;
          (*object)[key] = std::move(value);
        } while (Eat(','));
        // A trailing comma fails earlier, at String, which finds '}' where a key's quote should
        // be.
        if (!Eat('}')) return false;
      }
      out->value = object;
      return true;
    }
    if (c == '[') {
      ++m_at;
      auto array = std::make_shared<Json::Array>();
      if (!Eat(']')) {
        do {
          Json value;
          // A trailing comma fails here, since ']' begins no value.
          if (!Value(&value, depth + 1)) return false;
          array->push_back(std::move(value));
        } while (Eat(','));
        if (!Eat(']')) return false;
      }
      out->value = array;
      return true;
    }
    if (c == '"') {
      std::string text;
      if (!String(&text)) return false;
      out->value = std::move(text);
      return true;
    }
    // The comma operator stores the value and then returns true.
    if (Literal("true")) return out->value = true, true;
    if (Literal("false")) return out->value = false, true;
    if (Literal("null")) return out->value = Json::Null{}, true;
    // Everything else must be a number; the whitespace before it was skipped above, as Number
    // skips none.
    double number;
    if (!Number(&number)) return false;
    out->value = number;
    return true;
  }

  const std::string& m_text;
  // Index of the next unread byte; it never passes the text's size.
  std::size_t m_at = 0;
};

}  // namespace vqr::testing
