/*
 * Turns a NumberedError into the four digits shown, the numbers listed under them, and the box
 * text in the window's language, built from the string table that the window port reads.
 */
#include "port/numbered_error.h"

#include "port/window_port.h"
#include "text/string_table.h"
#include "text/text_format.h"

namespace vqr::ui {

std::string NumberedError::CodeText() const {
  switch (code) {
    case ErrorCode::k0301:
      return "0301";
    case ErrorCode::k0302:
      return "0302";
    case ErrorCode::k0401:
      return "0401";
    case ErrorCode::k0402:
      return "0402";
    case ErrorCode::k0403:
      return "0403";
  }
  // Only an ErrorCode value outside the five enumerators reaches here.
  return "0000";
}

std::vector<std::int64_t> NumberedError::Numbers() const {
  if (code != ErrorCode::k0403) return {};
  return {downloaded, differing};
}

std::u16string NumberedErrorText(WindowPort& port, const NumberedError& error) {
  switch (error.code) {
    case ErrorCode::k0301:
      // 0301 has no detail of its own, so the generic error-code string is filled with its four
      // digits instead of a number.
      return text::FormatText(port.LoadString(text::kStrErrorCodeText), {u"0301"});
    case ErrorCode::k0302:
      return text::FormatText(port.LoadString(text::kStrError0302), {error.detail});
    case ErrorCode::k0401:
      return text::FormatText(port.LoadString(text::kStrError0401), {error.detail});
    case ErrorCode::k0402:
      return text::FormatText(port.LoadString(text::kStrError0402), {error.detail});
    case ErrorCode::k0403:
      // The 0403 string takes three arguments in this order: the catalog row, the bytes
      // downloaded, the bytes that differ.
      return text::FormatText(port.LoadString(text::kStrError0403),
                              {error.detail, error.downloaded, error.differing});
  }
  return {};
}

}  // namespace vqr::ui
