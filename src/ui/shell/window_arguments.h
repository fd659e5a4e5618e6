// The window program's command line, the same for the Qt and the Win32 window: no argument,
// "--demo", "--version" alone, and beside the first two "--lang TAG" (or "--lang=TAG"), which
// overrides the language the environment names, and "--server URL" (or "--server=URL"), the
// update server's base URL in place of the built-in one (a mirror). Errors are in English, as
// every argument error of the programs is, and the same as vqr03-cli's for the same option.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/string_table.h"

namespace vqr::ui {

struct WindowArguments {
  enum class Mode { kWindow, kDemo, kVersion, kUsage };
  Mode mode = Mode::kWindow;
  std::optional<text::Language> language;  // from --lang
  std::optional<std::string> server;       // from --server
  // With kUsage: what is wrong with --lang or --server ("--lang: ..."), empty when it is
  // another argument.
  std::string error;
};

// `arguments` without the program name. `withVersion`: whether "--version" is one.
WindowArguments ParseWindowArguments(const std::vector<std::string_view>& arguments,
                                     bool withVersion);

// The usage line of the window program.
inline constexpr const char* kWindowUsage =
    "usage: vqr03 [--demo] [--lang zh-TW|en|ja|zh-CN] [--server URL] | --version";

// What is wrong with `tag` as a --lang value ("unknown language fr: use zh-TW, en, ja or
// zh-CN"); empty when it names a language.
std::string LanguageTagError(std::string_view tag);

}  // namespace vqr::ui
