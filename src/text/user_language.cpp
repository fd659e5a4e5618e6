/*
 * Picks the program's language from the platform when --lang chooses none. LocaleLanguage and
 * WindowsUiLanguage defer to LanguageFromLocale and LanguageFromWindowsLangId for Chinese,
 * Japanese and English. They change only the answer for other languages, which get English instead
 * of zh-TW. UserLanguage chooses between them when compiled.
 */
#include "text/user_language.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace vqr::text {

namespace {

// Compares case-insensitively, so "ZH" and "zh" both match; "zho" does not.
bool IsChinese(std::string_view language) {
  return language.size() == 2 && std::tolower(static_cast<unsigned char>(language[0])) == 'z' &&
         std::tolower(static_cast<unsigned char>(language[1])) == 'h';
}

}  // namespace

Language LocaleLanguage(const char* lcAll, const char* lcMessages, const char* lang) {
  const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
  // The same first-set, non-empty choice LanguageFromLocale makes, repeated here to get the
  // locale's text.
  const std::string_view locale = set(lcAll)        ? lcAll
                                  : set(lcMessages) ? lcMessages
                                  : set(lang)       ? lang
                                                    : "";
  const Language mapped = LanguageFromLocale(lcAll, lcMessages, lang);
  // Only a zh-TW answer is ambiguous: it covers Chinese locales and unknown ones alike.
  if (mapped != Language::kZhTw) return mapped;  // en, ja, zh-CN
  // language[_territory][.codeset][@modifier]
  const std::string_view language = locale.substr(0, locale.find_first_of("_-.@"));
  if (language.empty() || language == "C" || language == "POSIX" || IsChinese(language))
    return Language::kZhTw;
  return Language::kEn;
}

Language WindowsUiLanguage(std::uint16_t langId) {
  constexpr std::uint16_t kNeutral = 0x00, kChinese = 0x04, kEnglish = 0x09, kJapanese = 0x11,
                          kInvariant = 0x7F;
  // The low 10 bits are the primary language: 0x0407 gives 0x07, German, so English; 0x0C04 gives
  // 0x04, Chinese.
  const std::uint16_t primary = langId & 0x3FF;
  if (primary == kNeutral || primary == kInvariant) return Language::kZhTw;
  if (primary == kChinese || primary == kEnglish || primary == kJapanese)
    return LanguageFromWindowsLangId(langId);
  return Language::kEn;
}

Language UserLanguage() {
#if defined(_WIN32)
  return WindowsUiLanguage(GetUserDefaultUILanguage());
#else
  return LocaleLanguage(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
#endif
}

}  // namespace vqr::text
