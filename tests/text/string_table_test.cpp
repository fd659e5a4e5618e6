// The string table in every language: the translations keep the originals' conversions, fit
// the load buffer, keep numbers, codes and file names; the language the environment names.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "text/string_table.h"
#include "text/text_format.h"

namespace vqr::text {
namespace {

// The language's tag as a std::string, for failure messages.
std::string Tag(Language language) {
  return std::string(LanguageTag(language));
}

// `accepted` says whether the translation's conversions match the original's; `name` names the
// test instance.
struct SpecifierCase {
  const char* name;
  std::u16string_view original;
  std::u16string_view translation;
  bool accepted;
};

class SpecifierTest : public ::testing::TestWithParam<SpecifierCase> {};

// A rejected translation makes AcceptTranslation fall back to the original text.
TEST_P(SpecifierTest, ATranslationPlacesTheSameValuesInTheSameOrder) {
  const SpecifierCase& c = GetParam();
  EXPECT_EQ(SameSpecifiers(c.original, c.translation), c.accepted);
  EXPECT_EQ(AcceptTranslation(c.original, c.translation), c.accepted ? c.translation : c.original);
}

// Width, order, count and %S against %s all matter; "%%" is no conversion, while an unknown letter
// or a "%" cut short at the end counts as one.
INSTANTIATE_TEST_SUITE_P(Table, SpecifierTest,
                         ::testing::Values(SpecifierCase{.name = "SameInOtherWords",
                                                         .original = u"錯誤碼: 0402 %2d",
                                                         .translation = u"Error code: 0402 %2d",
                                                         .accepted = true},
                                           SpecifierCase{.name = "NoneAtAll",
                                                         .original = u"錯誤分析",
                                                         .translation = u"Troubleshooting",
                                                         .accepted = true},
                                           SpecifierCase{.name = "PercentSignsAreNoConversion",
                                                         .original = u"%d%%",
                                                         .translation = u"%% %d",
                                                         .accepted = true},
                                           SpecifierCase{.name = "LongFormStaysLong",
                                                         .original = u"%ld",
                                                         .translation = u"%ld",
                                                         .accepted = true},
                                           SpecifierCase{.name = "OtherWidth",
                                                         .original = u"[ %5d ]",
                                                         .translation = u"[ %4d ]",
                                                         .accepted = false},
                                           SpecifierCase{.name = "WidthDropped",
                                                         .original = u"尋 找 中..... %3d",
                                                         .translation = u"Searching %d",
                                                         .accepted = false},
                                           SpecifierCase{.name = "OrderSwapped",
                                                         .original = u"%c - %5d -",
                                                         .translation = u"%5d - %c",
                                                         .accepted = false},
                                           SpecifierCase{.name = "OneMissing",
                                                         .original = u"0403+%2d\n%8d\n%8d",
                                                         .translation = u"0403+%2d\n%8d",
                                                         .accepted = false},
                                           SpecifierCase{.name = "OneAdded",
                                                         .original = u"版本 : [ %S ]",
                                                         .translation = u"Version %S %s",
                                                         .accepted = false},
                                           SpecifierCase{.name = "NarrowForWide",
                                                         .original = u" %S  [ %s ]",
                                                         .translation = u" %s  [ %s ]",
                                                         .accepted = false},
                                           SpecifierCase{.name = "UnknownConversionCounts",
                                                         .original = u"OK",
                                                         .translation = u"OK %x",
                                                         .accepted = false},
                                           SpecifierCase{.name = "CutShortAtTheEnd",
                                                         .original = u"100",
                                                         .translation = u"100 %3",
                                                         .accepted = false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringTable, EveryTranslationKeepsTheOriginalsConversions) {
  for (const TableEntry& entry : StringTable())
    for (Language language : kLanguages) {
      // The enum's value is the column; column 0 is the original.
      const std::u16string_view text = entry.text[static_cast<std::size_t>(language)];
      EXPECT_TRUE(SameSpecifiers(entry.text[0], text))
          << "entry " << entry.id << " in " << Tag(language) << ": " << Utf16ToUtf8(text);
      // TableText must return exactly the table's text for every id and language.
      EXPECT_EQ(TableText(entry.id, language), text);
    }
}

// Digits stay as they are in every language: error codes, versions, the generation letters'
// file name, the udev rule's path. Every run of ASCII digits, in order.
std::vector<std::u16string> DigitRuns(std::u16string_view text) {
  // Runs in order, so "0403+%2d\n%8d\n%8d" gives 0403, 2, 8, 8.
  std::vector<std::u16string> runs;
  std::u16string run;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      run.push_back(c);
    } else if (!run.empty()) {
      runs.push_back(run);
      run.clear();
    }
  }
  // A run that reaches the end of the text.
  if (!run.empty()) runs.push_back(run);
  return runs;
}

// A translation may not drop, add or change a digit run, nor drop or add one of the names below.
TEST(StringTable, NumbersCodesAndFileNamesAreTheSameInEveryLanguage) {
  const std::u16string_view kNames[] = {
      u"VQR03", u"VQR1",   u".exe", u"vqr03-cli", u"/usr/lib/udev/rules.d/70-vqr03.rules",
      u"udev",  u"Windows"};
  for (const TableEntry& entry : StringTable())
    for (Language language : kLanguages) {
      const std::u16string_view text = entry.text[static_cast<std::size_t>(language)];
      SCOPED_TRACE("entry " + std::to_string(entry.id) + " in " + Tag(language));
      EXPECT_EQ(DigitRuns(text), DigitRuns(entry.text[0]));
      for (std::u16string_view name : kNames)
        EXPECT_EQ(text.find(name) != text.npos, entry.text[0].find(name) != text.npos)
            << Utf16ToUtf8(name);
    }
}

TEST(StringTable, EntriesReadThroughALoadBufferFitItInEveryLanguage) {
  std::set<int> ids;
  for (const TableEntry& entry : StringTable()) {
    // insert reports false for an id already seen, so each id may appear once.
    EXPECT_TRUE(ids.insert(entry.id).second) << "entry " << entry.id << " twice";
    for (Language language : kLanguages) {
      const std::u16string_view text = entry.text[static_cast<std::size_t>(language)];
      EXPECT_FALSE(text.empty()) << entry.id << " " << Tag(language);
      // Entries from kFirstWholeEntry on are read whole, so only those below it must stay within
      // 99 units and come back unchanged through StringTableEntry.
      if (entry.id < kFirstWholeEntry) {
        EXPECT_LE(text.size(), 99u) << entry.id << " " << Tag(language);
        EXPECT_EQ(StringTableEntry(entry.id, language), text);
      }
    }
  }
}

TEST(StringTable, OriginalsAreTheTraditionalChineseTexts) {
  struct Original {
    int id;
    std::u16string_view text;
  };
  const Original originals[] = {
      {kStrStart, u"開 始 更 新"},
      {kStrSearching, u"尋 找 中..... %3d"},
      {kStrWindowTitle, u" VQR03   [%2d.%2d ]"},
      {kStrError0403, u"錯誤碼: 0403+%2d\n%8d\n%8d"},
      {kStrOutdatedUpdater, u"請下載最新版更新程式\n[ VQR%c%c.exe ]"},
      {kStrFinished, u"OK\n拔線＋離開程式\nGoodbye."},
      {kStrFinishedButton, u"- 更 新 完 成 -"},
      {kStrVerifying, u"Verify %c - %5d -"},
      {kStrNotConnected, u"未連線!請先上網!"},
  };
  for (const Original& original : originals)
    EXPECT_EQ(TableText(original.id, Language::kZhTw), original.text) << original.id;
}

TEST(StringTable, TheProgramsLanguageChoosesTheColumnAndAnAbsentEntryIsEmpty) {
  // The language is process-wide, so this fails when an earlier test left it changed; the test
  // sets it back at its end.
  ASSERT_EQ(CurrentLanguage(), Language::kZhTw) << "the original language until one is set";
  EXPECT_EQ(StringTableEntry(kStrExit), u"離  開");
  SetLanguage(Language::kJa);
  EXPECT_EQ(StringTableEntry(kStrExit), u"終了");
  SetLanguage(Language::kEn);
  EXPECT_EQ(StringTableEntry(kStrExit), u"Exit");
  // An id not in the table gives empty text through either call.
  EXPECT_TRUE(StringTableEntry(999).empty());
  SetLanguage(Language::kZhTw);
  EXPECT_TRUE(TableText(999, Language::kZhCn).empty());
  // The device notices are read whole, beyond any load buffer.
  EXPECT_GT(TableText(kStrNoticeLinuxDenied, Language::kEn).size(), 99u);
  // Through StringTableEntry the same notice is cut to exactly 99 units.
  EXPECT_EQ(StringTableEntry(kStrNoticeLinuxDenied, Language::kEn).size(), 99u);
}

struct LocaleCase {
  // nullptr stands for an unset variable, "" for one set empty.
  const char* lcAll;
  const char* lcMessages;
  const char* lang;
  Language expected;
};

// LC_ALL, then LC_MESSAGES, then LANG: the first non-empty one decides, even when it names a
// locale with no translation; C, POSIX, unknown codes, bare "zh" and codes that merely begin like
// "ja" or "en" give the original language, and zh_CN and zh_SG give simplified Chinese.
TEST(LanguageFromLocale, FirstSetVariableNamesTheLanguage) {
  using L = Language;
  const LocaleCase cases[] = {
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = nullptr, .expected = L::kZhTw},
      {.lcAll = "", .lcMessages = "", .lang = "", .expected = L::kZhTw},
      {.lcAll = "C",
       .lcMessages = nullptr,
       .lang = "ja_JP.UTF-8",
       .expected = L::kZhTw},  // LC_ALL wins, and C has no translation
      {.lcAll = "POSIX", .lcMessages = nullptr, .lang = nullptr, .expected = L::kZhTw},
      {.lcAll = "C.UTF-8", .lcMessages = nullptr, .lang = nullptr, .expected = L::kZhTw},
      {.lcAll = "",
       .lcMessages = "ja_JP.UTF-8",
       .lang = "en_US.UTF-8",
       .expected = L::kJa},  // an empty LC_ALL is unset
      {.lcAll = nullptr, .lcMessages = "", .lang = "en_GB.UTF-8", .expected = L::kEn},
      {.lcAll = "en_US.UTF-8",
       .lcMessages = "ja_JP.UTF-8",
       .lang = "zh_CN.UTF-8",
       .expected = L::kEn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "en", .expected = L::kEn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "ja", .expected = L::kJa},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "ja_JP.eucJP", .expected = L::kJa},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh_TW.UTF-8", .expected = L::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh_HK.Big5-HKSCS", .expected = L::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh_MO", .expected = L::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh_CN.GB18030", .expected = L::kZhCn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh_SG.UTF-8", .expected = L::kZhCn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh_CN", .expected = L::kZhCn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh", .expected = L::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "de_DE.UTF-8", .expected = L::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "eo", .expected = L::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "sr_RS@latin", .expected = L::kZhTw},
      {.lcAll = nullptr,
       .lcMessages = nullptr,
       .lang = "jam_JM",
       .expected = L::kZhTw},  // a language code that only begins like "ja"
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "eng", .expected = L::kZhTw},
  };
  for (const LocaleCase& c : cases)
    EXPECT_EQ(LanguageFromLocale(c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");
}

TEST(LanguageFromWindowsLangId, UiLanguagesMapToTheTranslations) {
  struct Case {
    std::uint16_t langId;
    Language expected;
  };
  const Case cases[] = {
      {0x0404, Language::kZhTw},  // Chinese (Taiwan)
      {0x0C04, Language::kZhTw},  // Chinese (Hong Kong)
      {0x1404, Language::kZhTw},  // Chinese (Macao)
      {0x0804, Language::kZhCn},  // Chinese (PRC)
      {0x1004, Language::kZhCn},  // Chinese (Singapore)
      {0x0004, Language::kZhCn},  // Chinese (Simplified), neutral: zh-Hans
      {0x7804, Language::kZhCn},  // Chinese, neutral: zh
      {0x7C04, Language::kZhTw},  // Chinese (Traditional), neutral: zh-Hant
      {0x0411, Language::kJa},   {0x0409, Language::kEn},
      {0x0809, Language::kEn},   {0x0407, Language::kZhTw},  // German: no translation
      {0x0000, Language::kZhTw},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LanguageFromWindowsLangId(c.langId), c.expected) << std::hex << c.langId;
  // WindowsLangId and LanguageFromWindowsLangId must round-trip for every language.
  for (Language language : kLanguages)
    EXPECT_EQ(LanguageFromWindowsLangId(WindowsLangId(language)), language) << Tag(language);
}

TEST(ParseLanguageTag, AcceptsExactlyTheFourTags) {
  // Each language's own tag parses back to it.
  for (Language language : kLanguages) EXPECT_EQ(ParseLanguageTag(LanguageTag(language)), language);
  // Only the exact tags parse: an empty or bare code, another separator or case, a region added or
  // a leading space all give nothing.
  for (const char* wrong : {"", "zh", "zh_TW", "zh-tw", "EN", "en-US", "jp", "zh-HK", " en"})
    EXPECT_FALSE(ParseLanguageTag(wrong).has_value()) << wrong;
}

}  // namespace
}  // namespace vqr::text
