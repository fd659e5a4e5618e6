// For tests of what the programs print of foreign text: whether printed text holds something
// that a terminal acts on or that splits or reorders lines.
#pragma once

#include <string>

#include "text/text_format.h"

namespace vqr::testing {

// A C0 control character other than the line feed that ends each printed line, DEL, a C1
// control character, a line or paragraph separator (U+2028, U+2029), a bidirectional control
// (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), or bytes that are not UTF-8.
inline bool HoldsUnsafeText(const std::string& printed) {
  const std::u16string units = text::Utf8ToUtf16(printed);
  if (text::Utf16ToUtf8(units) != printed) return true;
  for (const char16_t unit : units) {
    if ((unit < 0x20 && unit != u'\n') || (unit >= 0x7F && unit <= 0x9F)) return true;
    if (unit == 0x2028 || unit == 0x2029 || unit == 0x061C || unit == 0x200E || unit == 0x200F ||
        (unit >= 0x202A && unit <= 0x202E) || (unit >= 0x2066 && unit <= 0x2069))
      return true;
  }
  return false;
}

}  // namespace vqr::testing
