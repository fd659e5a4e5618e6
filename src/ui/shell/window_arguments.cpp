/*
 * Parses the window program's arguments in one pass, matching each one as --demo, --version (only
 * when withVersion allows it), --lang or --server. The last two go through OptionValue, which
 * takes the value after "=" in the same argument or from the next argument. A repeated or unknown
 * argument, or a bad value, stops the scan with kUsage. --version is checked against the other
 * options only after the scan, so its position among them does not matter.
 */
#include "ui/shell/window_arguments.h"

#include "content/server_base.h"

namespace vqr::ui {

namespace {

// The value of option `name` when arguments[i] is "NAME VALUE" or "NAME=VALUE" (i then indexes
// the value's argument); none when arguments[i] is another argument. `missing` says whether
// "NAME" was the last argument, with no value after it.
std::optional<std::string_view> OptionValue(const std::vector<std::string_view>& arguments,
                                            std::size_t& i, std::string_view name, bool& missing) {
  const std::string_view argument = arguments[i];
  missing = false;
  // The "=" check keeps a longer argument that shares the prefix, such as "--language", from
  // matching "--lang".
  if (argument.size() > name.size() && argument.starts_with(name) && argument[name.size()] == '=')
    return argument.substr(name.size() + 1);
  if (argument != name) return std::nullopt;
  // Advancing i here makes the caller's loop skip the value, so "--lang en" uses up two arguments.
  if (i + 1 < arguments.size()) return arguments[++i];
  missing = true;
  // An empty value still makes the optional true, so the caller enters its branch and reads
  // `missing`; a bare trailing "--lang" then fails as an empty tag ("a language is needed: …").
  return std::string_view();
}

}  // namespace

std::string LanguageTagError(std::string_view tag) {
  if (text::ParseLanguageTag(tag)) return {};
  std::string choices;
  for (std::size_t i = 0; i < text::kLanguages.size(); ++i) {
    if (i > 0) choices += i + 1 == text::kLanguages.size() ? " or " : ", ";
    choices += text::LanguageTag(text::kLanguages[i]);
  }
  if (tag.empty()) return "a language is needed: " + choices;
  return "unknown language " + std::string(tag) + ": use " + choices;
}

WindowArguments ParseWindowArguments(const std::vector<std::string_view>& arguments,
                                     bool withVersion) {
  using Mode = WindowArguments::Mode;
  WindowArguments result;
  bool demo = false;
  bool version = false;
  bool language = false;
  const auto usage = [&result](std::string error = {}) {
    result.mode = Mode::kUsage;
    result.error = std::move(error);
    return result;
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    bool missing = false;
    if (argument == "--demo" && !demo) {
      demo = true;
    } else if (withVersion && argument == "--version" && !version) {
      version = true;
    } else if (const auto tag = OptionValue(arguments, i, "--lang", missing)) {
      if (language) return usage();
      language = true;
      const std::string error = LanguageTagError(*tag);
      if (!error.empty()) return usage("--lang: " + error);
      result.language = text::ParseLanguageTag(*tag);
    } else if (const auto url = OptionValue(arguments, i, "--server", missing)) {
      if (result.server) return usage();
      // The same texts as vqr03-cli's for its --server.
      if (missing) return usage("--server: 1 required URL missing");
      std::string error;
      const std::optional<std::string> base = NormalizeServerBase(*url, &error);
      if (!base) return usage("--server: " + error);
      result.server = *base;
    } else {
      return usage();
    }
  }
  if (version) {
    // --version must stand alone: together with --demo, --lang or --server it gives usage with no
    // error text.
    if (demo || language || result.server) return usage();
    result.mode = Mode::kVersion;
  } else if (demo) {
    result.mode = Mode::kDemo;
  }
  return result;
}

}  // namespace vqr::ui
