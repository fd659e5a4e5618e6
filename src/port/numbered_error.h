// A numbered error as a value: where the workers raise it they build one, and the window port
// receives it beside the message box's text, so that a front end that reports errors as data
// (the command line's JSON) takes the code and the numbers from here and never parses a text
// back in the language shown.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vqr::ui {

class WindowPort;

// The five numbered errors, by the code the box shows.
enum class ErrorCode {
  k0301,  // no memory for the identification's buffer; no number
  k0302,  // the catalog was refused: `detail` is its result code
  k0401,  // no memory for an image: `detail` is its catalog row
  k0402,  // an image was refused: `detail` is its result code
  k0403,  // an image read back different: `detail` is its row, with the two numbers
};

struct NumberedError {
  ErrorCode code = ErrorCode::k0301;
  std::int32_t detail = 0;      // the result code (0302, 0402) or the catalog row (0401, 0403)
  std::int32_t downloaded = 0;  // 0403: the bytes downloaded
  std::int32_t differing = 0;   // 0403: the bytes that read back different

  // The four digits the box shows ("0402").
  std::string CodeText() const;
  // Whether a number follows the code (all but 0301).
  bool HasDetail() const { return code != ErrorCode::k0301; }
  // The numbers on the lines below the code: the bytes downloaded and differing for 0403,
  // none otherwise.
  std::vector<std::int64_t> Numbers() const;
  bool operator==(const NumberedError&) const = default;
};

// The box's text, from the string table `port` reads ("錯誤碼: 0402 -7" and its translations).
std::u16string NumberedErrorText(WindowPort& port, const NumberedError& error);

}  // namespace vqr::ui
