// The language a program speaks when no --lang chooses one.
#pragma once

#include <cstdint>

#include "text/string_table.h"

namespace vqr::text {

// The user's language: on Windows the user's UI language (GetUserDefaultUILanguage), which
// Windows users set and which LC_ALL, LC_MESSAGES and LANG normally leave unset there; on
// other systems the locale that those variables name (LocaleLanguage).
Language UserLanguage();

// The language for a POSIX locale: the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty (null for one that is unset) names it. No locale, C and POSIX (with or without a
// codeset, C.UTF-8) keep the original Traditional Chinese texts; a locale of a language the
// program has (zh, ja, en) gets it as LanguageFromLocale says; a locale of any other language
// (de_DE.UTF-8, fr) gets English, which its speakers more likely read than Chinese.
Language LocaleLanguage(const char* lcAll, const char* lcMessages, const char* lang);

// The language for a Windows UI language (a LANGID): Chinese, Japanese and English as
// LanguageFromWindowsLangId says; the neutral and the invariant language (no language chosen)
// keep the original Traditional Chinese texts; any other language (German, 0x0407) gets English.
Language WindowsUiLanguage(std::uint16_t langId);

}  // namespace vqr::text
