// Text that does not come from the program itself (catalog descriptions, a device's texts,
// server texts, file names, paths, the paths of requests) made safe to print, for vqr03-cli and
// vqr-pack alike.
//
// For a terminal (TerminalText), on every line: a backslash becomes \\, a line feed \n, a
// carriage return \r, a tab \t; any other C0 control character and DEL become \xHH, the byte in
// two lowercase hexadecimal digits; a byte that is not part of valid UTF-8 becomes \xHH (80 to
// ff). A C1 control character (U+0080 to U+009F) becomes \u{HHHH}, the code point in four.
// Everything else, all other Unicode text included, is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace vqr::text {

// `utf8` as a terminal may show it (see above). Never holds a control character.
std::string TerminalText(std::string_view utf8);

// `utf8` as a JSON string, quotes included: '"' and '\' escaped, the control characters (C0,
// DEL, C1) as \n, \r, \t, \b, \f or \u00HH, what is not valid UTF-8 as \ufffd. The result is
// valid UTF-8.
std::string JsonString(std::string_view utf8);

}  // namespace vqr::text
