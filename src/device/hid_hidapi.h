// What the hidapi backend tells of a failed open.
#pragma once

#include <string>

namespace vqr::hid {

// The detail of an open that hid_open_path refused: hidapi's own text (hid_error(NULL), converted)
// when it has one, else the platform's text for `code` (an errno value; 0 when there is none).
// hidapi answers "Success" when it holds no text, and its text is one for the whole process, which
// another thread's hidapi call may have cleared meanwhile; that answer counts as no text.
std::u16string OpenFailureText(std::u16string hidapiText, int code);

}  // namespace vqr::hid
