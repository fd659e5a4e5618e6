// Text that does not come from the program itself (catalog descriptions, a device's texts,
// server texts, file names, paths, the paths of requests) made safe to print, for vqr03-cli and
// vqr-pack alike.
//
// For a terminal (TerminalText), on every line: a backslash becomes \\, a line feed \n, a
// carriage return \r, a tab \t; any other C0 control character and DEL become \xHH, the byte in
// two lowercase hexadecimal digits; a byte that is not part of valid UTF-8 becomes \xHH (80 to
// ff). A C1 control character (U+0080 to U+009F), the line and paragraph separators (U+2028,
// U+2029) and the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) become \u{HHHH}, the code point in four. A separator ends a line for readers that
// split lines as Python and JavaScript do, so a text holding one could forge a line of the
// program's; a bidirectional control reorders what follows it on the line as shown, so a text
// could show something other than what it holds. Everything else, all other Unicode text
// included, is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace vqr::text {

// `utf8` as a terminal may show it (see above). Never holds a control character, a separator
// or a bidirectional control.
std::string TerminalText(std::string_view utf8);

// `utf8` as a JSON string, quotes included: '"' and '\' escaped, the control characters (C0,
// DEL, C1) as \n, \r, \t, \b, \f or \u00HH, the separators and bidirectional controls as \uHHHH
// (JSON allows them raw, JavaScript's line splitting does not), what is not valid UTF-8 as
// \ufffd. The result is valid UTF-8.
std::string JsonString(std::string_view utf8);

}  // namespace vqr::text
