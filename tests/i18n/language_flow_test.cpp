// The workers in each language: the whole demo update and the main failures (the catalog
// cannot be downloaded, the updater or the catalog is out of date, no memory for an image, an
// image is bad, the read-back differs) show only texts of that language's column of the string
// table. On Windows the texts are loaded from the program's
// resources, the STRINGTABLE block of the language, as the window loads them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "demo/demo.h"
#include "device/chidcmd.h"
#include "formats/package.h"
#include "language_param.h"
#include "shown_texts.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "text/user_language.h"
#include "ui/shell/controller.h"
#include "ui/shell/device_notice.h"
#include "ui/shell/version_text.h"
#include "ui/shell/window_arguments.h"
#include "workflow/state.h"
#include "workflow/workers.h"
#include "workflow_fixture.h"

#if defined(_WIN32)
#include "ui/win32/main_window.h"
#include "ui/win32/win32_api.h"
#include "ui/win32/win32_port.h"
#endif

namespace vqr::text {
// For readable test names in failures.
void PrintTo(Language language, std::ostream* out) {
  *out << LanguageTag(language);
}
}  // namespace vqr::text

namespace vqr::testing {
namespace {

using text::Language;

// The recorder, with every string-table load made as the platform's window makes it.
class PlatformTablePort final : public ui::WindowPort {
 public:
  // Holds only a reference to the recorder and never owns it, so the recorder must outlive the
  // port. Every call except LoadString is passed straight through, so the tests read all shown
  // texts from the recorder alone.
  explicit PlatformTablePort(ui::RecordingPort& recorder) : m_recorder(recorder) {}
  void SetText(int control, const std::u16string& text) override {
    m_recorder.SetText(control, text);
  }
  void Enable(int control, bool enabled) override { m_recorder.Enable(control, enabled); }
  void AppendListItem(const std::u16string& text) override { m_recorder.AppendListItem(text); }
  void SelectListItem(int index) override { m_recorder.SelectListItem(index); }
  int ListSelection() override { return m_recorder.ListSelection(); }
  void ClearList() override { m_recorder.ClearList(); }
  void Batch(const std::function<void()>& work) override { m_recorder.Batch(work); }
  // The only call that does not simply forward. String-table loads are where the platform's window
  // differs, so this is the one place the port takes the window's own path instead of the
  // recorder's.
  std::u16string LoadString(int id) override {
#if defined(_WIN32)
    // GetModuleHandleW(nullptr) is the handle of the running test executable, so the text comes
    // from this program's own resources. This is the two-argument load, the form the window uses.
    return win32::LoadTableString(GetModuleHandleW(nullptr), id);
#else
    // Off Windows there are no resources, so the recorder answers as it would without this port.
    return m_recorder.LoadString(id);
#endif
  }
  void MessageBox(const std::u16string& text, const std::u16string& caption,
                  ui::MessageIcon icon) override {
    m_recorder.MessageBox(text, caption, icon);
  }
  void EndProcess(int code) override {
    m_recorder.EndProcess(code);
  }

 private:
  ui::RecordingPort& m_recorder;
};

// The world of the workers in one language: every shown text is judged against that
// language's column.
class LanguageFixture : public WorkflowTest {
 public:
  // The base SetUp runs first, so the context it prepares exists before its port is pointed at the
  // wrapper. From here on, every text the workers show goes through PlatformTablePort and is
  // recorded in `port`.
  void SetUp() override {
    WorkflowTest::SetUp();
    text::SetLanguage(TestLanguage());
    context.port = &m_platformPort;
  }
  void TearDown() override {
    // Restores the language that C, POSIX and unset locales give (see UserLanguage below), so
    // later tests do not inherit this test's language. It is reset before the base TearDown runs.
    text::SetLanguage(Language::kZhTw);
    WorkflowTest::TearDown();
  }

  // Each parameterised suite supplies the language from its own parameter: a plain Language in one
  // suite, the first half of a tuple in the other.
  virtual Language TestLanguage() const = 0;

  // Every text shown so far: control texts and both halves of each message box. The image
  // list's lines are left out: their descriptions are the server's, not the program's.
  std::vector<std::u16string> Shown() const {
    // Collects shown texts in call order. A message box adds two entries, text and then caption;
    // list items are never collected.
    std::vector<std::u16string> shown;
    for (const ui::PortCall& call : port.Calls()) {
      if (call.kind == ui::PortCall::Kind::kSetText) shown.push_back(call.text);
      if (call.kind == ui::PortCall::Kind::kMessageBox) {
        shown.push_back(call.text);
        shown.push_back(call.caption);
      }
    }
    return shown;
  }

  // `atLeast` keeps the check from passing with nothing to judge: an empty recording would
  // otherwise meet every EXPECT in the loop. Each text must belong to the tested column, and no
  // other column's entry may appear inside it.
  void ExpectAllInLanguage(std::size_t atLeast) const {
    const std::vector<std::u16string> shown = Shown();
    EXPECT_GE(shown.size(), atLeast);
    for (const std::u16string& text : shown) {
      const ShownTextVerdict verdict = Judge(text, TestLanguage());
      EXPECT_TRUE(verdict.ownLanguage) << "not a text of the language: " << text::Utf16ToUtf8(text);
      EXPECT_EQ(verdict.foreignEntry, "") << "shown: " << text::Utf16ToUtf8(text);
    }
  }

  // The message boxes as "[caption] text".
  std::vector<std::string> Boxes() const {
    // Builds the same "[caption] text" shape that Box builds, so expected and recorded boxes
    // compare as plain strings, in order.
    std::vector<std::string> boxes;
    for (const ui::PortCall& call : port.MessageBoxes())
      boxes.push_back("[" + text::Utf16ToUtf8(call.caption) + "] " + text::Utf16ToUtf8(call.text));
    return boxes;
  }

  // Reads the tested language's column directly, not through any port, so expectations do not
  // depend on how the platform loads strings.
  std::string Entry(int id) const {
    return text::Utf16ToUtf8(text::StringTableEntry(id, TestLanguage()));
  }
  // Fills the entry's placeholders from `values`; for example, error 0302 is formatted here with
  // the single value -9.
  std::string Format(int id, std::initializer_list<text::FormatArg> values) const {
    return text::Utf16ToUtf8(text::FormatText(text::StringTableEntry(id, TestLanguage()), values));
  }
  std::string Box(int caption, const std::string& text) const {
    return "[" + Entry(caption) + "] " + text;
  }
  std::string Box(int caption, int text) const { return Box(caption, Entry(text)); }
  // Every runtime error box uses the runtime-error caption and a formatted entry as its text.
  std::string Error(int format, std::initializer_list<text::FormatArg> values) const {
    return Box(text::kStrRuntimeError, Format(format, values));
  }

 protected:
  // Initialised from the base's `port`. Base members are built before this one, so the reference
  // it keeps is already valid.
  PlatformTablePort m_platformPort{port};
};

class LanguageFlowTest : public LanguageFixture, public ::testing::WithParamInterface<Language> {
 public:
  Language TestLanguage() const override { return GetParam(); }
};

TEST_P(LanguageFlowTest, TheWholeDemoUpdate) {
  // The search counts in the device label until the demo's device is plugged in.
  ui::NoSearchTimer timer;
  ui::WindowController controller(m_platformPort, timer, context);
  // One tick before any device is plugged in. The label must then show the searching text with the
  // count 1.
  controller.Tick();
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kDeviceLabel)), Format(text::kStrSearching, {1}));

  demo::Demo demo;
  // A zero wait is passed to Start; the test stops at once if the demo cannot start.
  ASSERT_TRUE(demo.Start(std::chrono::milliseconds(0)));
  context.serverBase = demo.ServerBase();
  context.trustedKeys = demo.TrustedKeys();
  // Signatures are required and the demo's own keys are trusted, so the update passes only if
  // every signature the demo serves checks out.
  context.signaturesRequired = true;
  // Identification needs an open device, so this must succeed before the worker threads run.
  ASSERT_EQ(FindAndOpenDevice(), 1);
  // Both workers return 1 on success; the failure rows below expect 0 from the step that fails.
  ASSERT_EQ(IdentifyThread(&context), 1u);
  ASSERT_EQ(UpdateThread(&context), 1u);
  // A whole update shows at least 10 texts, and every one of them must be in the language.
  ExpectAllInLanguage(10);
  // A successful run shows exactly one box, the finished box, and no error box.
  EXPECT_EQ(Boxes(), std::vector<std::string>{Box(text::kStrFinishedCaption, text::kStrFinished)});
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kStartButton)), Entry(text::kStrFinishedButton));
}

// A main failure row: what goes wrong, the message boxes it shows and the start button's last
// caption, in the language under test.
struct FailureRow {
  const char* name;
  // Plugs the device in and publishes the content for the identification.
  std::function<void(LanguageFixture&)> arrange;
  // For a failure of the update: breaks what the update meets, once the identification has
  // passed. Null when the identification itself fails.
  std::function<void(LanguageFixture&)> breakUpdate;
  // Takes the fixture, so the expected boxes are built in the tested language's column.
  std::function<std::vector<std::string>(const LanguageFixture&)> boxes;
  std::function<std::string(const LanguageFixture&)> lastButton;  // "": never set
};

class LanguageFailureTest : public LanguageFixture,
                            public ::testing::WithParamInterface<std::tuple<Language, FailureRow>> {
 public:
  // The language is the first half of the tuple; the row is the second.
  Language TestLanguage() const override { return std::get<0>(GetParam()); }
};

TEST_P(LanguageFailureTest, ShowsOnlyTheLanguagesTexts) {
  const FailureRow& row = std::get<1>(GetParam());
  // Runs before either worker, so the device and catalog exist when identification starts.
  row.arrange(*this);
  if (row.breakUpdate) {
    // The break is made only after identification has passed, so the row's failure happens in the
    // update and not earlier.
    ASSERT_EQ(IdentifyThread(&context), 1u);
    // `breakUpdate` is called only when it is not null.
    row.breakUpdate(*this);
    EXPECT_EQ(UpdateThread(&context), 0u);
  } else {
    // Rows without a break expect identification itself to fail.
    EXPECT_EQ(IdentifyThread(&context), 0u);
  }
  const std::vector<std::string> boxes = row.boxes(*this);
  // Each expected box records two texts, its caption and its text, hence twice the box count.
  ExpectAllInLanguage(2 * boxes.size());
  EXPECT_EQ(Boxes(), boxes);
  // For rows whose failure comes before any button change, the row expects the empty string.
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kStartButton)), row.lastButton(*this));
  // None of these failures may end the process.
  EXPECT_EQ(port.ExitCode(), 0);
}

// Attaches a device with default info-page fields and publishes the standard images for the
// identification.
void AttachAndPublish(LanguageFixture& t) {
  t.Attach({});
  t.Publish(t.StandardImages(), {"", "", "Demo", "Other"});
}

// lastButton for rows where the start button is never given a caption.
std::string NeverSet(const LanguageFixture&) {
  return "";
}

// lastButton for rows that fail during download, after the button shows the downloading text.
std::string Downloading(const LanguageFixture& t) {
  return t.Entry(text::kStrDownloading);
}

const FailureRow kFailureRows[] = {
    {.name = "CatalogCannotBeDownloaded",
     .arrange =
         [](LanguageFixture& t) {
           AttachAndPublish(t);
           // No server listens on port 1, so the catalog download cannot connect. The expected
           // boxes are network problem, error 0302 with -9, then the network analysis box.
           t.context.serverBase = "http://127.0.0.1:1/";  // nobody listens
         },
     .breakUpdate = nullptr,
     .boxes =
         [](const LanguageFixture& t) {
           return std::vector<std::string>{
               t.Box(text::kStrNetworkProblem, text::kStrCannotConnect),
               t.Error(text::kStrError0302, {-9}),
               t.Box(text::kStrAnalysis, text::kStrCheckNetwork),
           };
         },
     .lastButton = NeverSet},
    // Page byte 7 above the updater's generation names the updater to download.
    {.name = "OutdatedUpdater",
     .arrange =
         [](LanguageFixture& t) {
           InfoPageFields fields;
           // The generation 0xA5 reaches the message as its two hex digits, 'A' and '5'.
           fields.generation = 0xA5;
           t.Attach(fields);
           // Published with default catalog fields, so the only fault is the updater's generation.
           t.Publish(t.StandardImages(), {});
         },
     .breakUpdate = nullptr,
     .boxes =
         [](const LanguageFixture& t) {
           return std::vector<std::string>{t.Box(text::kStrUpdaterOutdatedCaption,
                                                 t.Format(text::kStrOutdatedUpdater, {'A', '5'}))};
         },
     .lastButton = NeverSet},
    // Catalog byte 10 below the updater's generation: another server may have newer data.
    {.name = "OlderCatalog",
     .arrange =
         [](LanguageFixture& t) {
           t.Attach({});
           // Unlike the other rows, passes a third argument, the catalog value that falls below
           // the updater's generation.
           t.Publish(t.StandardImages(), {}, 2);
         },
     .breakUpdate = nullptr,
     .boxes =
         [](const LanguageFixture& t) {
           return std::vector<std::string>{
               t.Box(text::kStrDataOutdatedCaption, text::kStrTryOtherServer)};
         },
     .lastButton = NeverSet},
    // No memory for the second image: error 0401 with its row.
    {.name = "NoMemoryForAnImage",
     .arrange = AttachAndPublish,
     .breakUpdate =
         [](LanguageFixture&) {
           // State is shared with the workers, so the next failing allocation is armed under its
           // lock.
           std::lock_guard lock(State().lock);
           // Arms a failed allocation whose size depends on row 1's catalog size. The expected
           // 0401 box carries that row, 1.
           FailNextAllocationOf(State().CatalogTable[1].size + 128);
         },
     .boxes =
         [](const LanguageFixture& t) {
           return std::vector<std::string>{t.Error(text::kStrError0401, {1})};
         },
     .lastButton = Downloading},
    // The package check refuses a damaged image: error 0402 with its code, the check bytes'.
    {.name = "ABadImage",
     .arrange = AttachAndPublish,
     .breakUpdate =
         [](LanguageFixture& t) {
           // The image is read and replaced under the Pool37x folder of the test server.
           const std::string path = "Pool37x/" + t.StandardImages()[0].name;
           std::vector<std::uint8_t> damaged = t.server.File(path);
           // Byte 100 must exist before it is flipped; the assert stops the setup when the image
           // is shorter.
           ASSERT_GT(damaged.size(), 100u);
           // XOR with 0x20 flips one bit, so the length stays the same and only the package's
           // check finds the damage.
           damaged[100] ^= 0x20;
           t.server.Replace(path, damaged);
         },
     .boxes =
         [](const LanguageFixture& t) {
           // The box's single value is kPackageXorDiffers, the code the package check reports.
           return std::vector<std::string>{t.Error(text::kStrError0402, {kPackageXorDiffers})};
         },
     .lastButton = Downloading},
    // The read-back of the one sector differs: error 0403 with the row, the bytes and the
    // mismatches, after the progress of that sector to the end of its read-back.
    {.name = "AReadBackMismatch",
     .arrange =
         [](LanguageFixture& t) {
           t.Attach({});
           // Publishes a single image, so the whole update works on one sector and row 0.
           t.Publish({MakeImage("T0Q713.bin", 7, 7, 3)}, {});
         },
     .breakUpdate = [](LanguageFixture& t) { t.device->FlipBitsOnRead(7 * 16, 0, 5, 0x01); },
     .boxes =
         [](const LanguageFixture& t) {
           // Row 0 with 800 bytes and 5 mismatches; the 5 matches the count passed to
           // FlipBitsOnRead.
           return std::vector<std::string>{t.Error(text::kStrError0403, {0, 800, 5})};
         },
     .lastButton = [](const LanguageFixture& t) { return t.Format(text::kStrVerified, {'T'}); }},
};

// A busy-device notice leads with English and adds the tested language's text only when that
// language is not English.
TEST_P(LanguageFlowTest, DeviceNoticesAreInEnglishAndTheLanguage) {
  const std::u16string notice =
      ui::DeviceNoticeText({hid::OpenError::kBusy, 16, u"Device or resource busy", u"/dev/hidraw1"},
                           ui::NoticePlatform::kLinux);
  const std::u16string english(text::TableText(text::kStrNoticeBusy, Language::kEn));
  const std::u16string own(text::TableText(text::kStrNoticeBusy, GetParam()));
  // The details follow the texts as "[node] code: system message".
  const std::u16string details = u"[/dev/hidraw1] 16: Device or resource busy";
  // For English the text appears once, not twice.
  EXPECT_EQ(notice, GetParam() == Language::kEn ? english + u"\n\n" + details
                                                : english + u"\n\n" + own + u"\n\n" + details);
  // No other language's busy text may appear; English and the tested language are skipped, because
  // they are expected.
  for (Language other : text::kLanguages) {
    if (other == GetParam() || other == Language::kEn) continue;
    EXPECT_EQ(notice.find(text::TableText(text::kStrNoticeBusy, other)), std::u16string::npos)
        << text::LanguageTag(other);
  }
}

// Without --lang: a locale of a language the program has gets it; one of any other language
// gets English; C, POSIX and no locale keep the original Traditional Chinese.
TEST(UserLanguage, LocalesWithoutATranslationGetEnglish) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    Language expected;
  };
  const Case cases[] = {
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = nullptr, .expected = Language::kZhTw},
      {.lcAll = "", .lcMessages = "", .lang = "", .expected = Language::kZhTw},
      {.lcAll = "C", .lcMessages = nullptr, .lang = nullptr, .expected = Language::kZhTw},
      {.lcAll = "POSIX", .lcMessages = nullptr, .lang = nullptr, .expected = Language::kZhTw},
      {.lcAll = "C.UTF-8",
       .lcMessages = nullptr,
       .lang = "de_DE.UTF-8",
       .expected = Language::kZhTw},  // LC_ALL wins
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh_TW.UTF-8", .expected = Language::kZhTw},
      {.lcAll = nullptr,
       .lcMessages = nullptr,
       .lang = "zh_HK.Big5-HKSCS",
       .expected = Language::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zh", .expected = Language::kZhTw},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "ZH_tw", .expected = Language::kZhTw},
      {.lcAll = nullptr,
       .lcMessages = nullptr,
       .lang = "zh_CN.GB18030",
       .expected = Language::kZhCn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "ja_JP.UTF-8", .expected = Language::kJa},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "en_GB.UTF-8", .expected = Language::kEn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "de_DE.UTF-8", .expected = Language::kEn},
      {.lcAll = nullptr,
       .lcMessages = "fr_FR.UTF-8",
       .lang = "ja_JP.UTF-8",
       .expected = Language::kEn},  // LC_MESSAGES before LANG
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "sr_RS@latin", .expected = Language::kEn},
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "eo", .expected = Language::kEn},
      {.lcAll = nullptr,
       .lcMessages = nullptr,
       .lang = "jam_JM",
       .expected = Language::kEn},  // begins like "ja", is not Japanese
      {.lcAll = nullptr, .lcMessages = nullptr, .lang = "zho", .expected = Language::kEn},
      {.lcAll = nullptr,
       .lcMessages = nullptr,
       .lang = "c",
       .expected = Language::kEn},  // not the C locale
  };
  // Locale variables are checked in order: LC_ALL first, then LC_MESSAGES, then LANG. Empty
  // strings count as unset. C and POSIX, including C.UTF-8, keep Traditional Chinese, while
  // lowercase "c" is an ordinary unknown name and gets English. Matching is case-insensitive
  // ("ZH_tw"), zh_HK maps to Traditional Chinese, and a prefix such as "jam" or "zho" does not
  // count as "ja" or "zh".
  for (const Case& c : cases)
    EXPECT_EQ(text::LocaleLanguage(c.lcAll, c.lcMessages, c.lang), c.expected)
        << (c.lcAll ? c.lcAll : "-") << " " << (c.lcMessages ? c.lcMessages : "-") << " "
        << (c.lang ? c.lang : "-");

  struct WindowsCase {
    std::uint16_t langId;
    Language expected;
  };
  // Windows language IDs map to the same languages. The neutral and invariant IDs keep Traditional
  // Chinese, like C; any other language with no column gets English.
  const WindowsCase windowsCases[] = {
      {0x0404, Language::kZhTw}, {0x0C04, Language::kZhTw},  // Taiwan, Hong Kong
      {0x7C04, Language::kZhTw}, {0x0804, Language::kZhCn},  // zh-Hant, PRC
      {0x0411, Language::kJa},   {0x0409, Language::kEn},    // Japanese, English (US)
      {0x0407, Language::kEn},   {0x040C, Language::kEn},    // German, French
      {0x0000, Language::kZhTw}, {0x007F, Language::kZhTw},  // neutral, invariant
  };
  // Printed in hex so a failure shows the ID as it is written in the table.
  for (const WindowsCase& c : windowsCases)
    EXPECT_EQ(text::WindowsUiLanguage(c.langId), c.expected) << std::hex << c.langId;
}

TEST(WindowArguments, LangChoosesTheLanguageBesideTheOtherArguments) {
  using Mode = ui::WindowArguments::Mode;
  struct Case {
    std::vector<std::string_view> arguments;
    Mode mode;
    std::optional<Language> language;
    std::string error;
  };
  // A repeated option, --version with any other option, an unknown option or a bad --lang gives
  // kUsage. Only the --lang errors carry a message; the other usage cases expect an empty error.
  // Tags use a hyphen, so "zh_TW" is refused.
  const Case cases[] = {
      {.arguments = {}, .mode = Mode::kWindow, .language = std::nullopt, .error = ""},
      {.arguments = {"--demo"}, .mode = Mode::kDemo, .language = std::nullopt, .error = ""},
      {.arguments = {"--version"}, .mode = Mode::kVersion, .language = std::nullopt, .error = ""},
      {.arguments = {"--lang", "ja"},
       .mode = Mode::kWindow,
       .language = Language::kJa,
       .error = ""},
      {.arguments = {"--lang=zh-CN"},
       .mode = Mode::kWindow,
       .language = Language::kZhCn,
       .error = ""},
      {.arguments = {"--demo", "--lang", "en"},
       .mode = Mode::kDemo,
       .language = Language::kEn,
       .error = ""},
      {.arguments = {"--lang", "zh-TW", "--demo"},
       .mode = Mode::kDemo,
       .language = Language::kZhTw,
       .error = ""},
      {.arguments = {"--lang", "fr"},
       .mode = Mode::kUsage,
       .language = std::nullopt,
       .error = "--lang: unknown language fr: use zh-TW, en, ja or zh-CN"},
      {.arguments = {"--lang=zh_TW"},
       .mode = Mode::kUsage,
       .language = std::nullopt,
       .error = "--lang: unknown language zh_TW: use zh-TW, en, ja or zh-CN"},
      {.arguments = {"--lang"},
       .mode = Mode::kUsage,
       .language = std::nullopt,
       .error = "--lang: a language is needed: zh-TW, en, ja or zh-CN"},
      {.arguments = {"--lang", "en", "--lang", "ja"},
       .mode = Mode::kUsage,
       .language = std::nullopt,
       .error = ""},
      {.arguments = {"--demo", "--demo"},
       .mode = Mode::kUsage,
       .language = std::nullopt,
       .error = ""},
      {.arguments = {"--version", "--lang", "en"},
       .mode = Mode::kUsage,
       .language = std::nullopt,
       .error = ""},
      {.arguments = {"--demo", "--version"},
       .mode = Mode::kUsage,
       .language = std::nullopt,
       .error = ""},
      {.arguments = {"--bogus"}, .mode = Mode::kUsage, .language = std::nullopt, .error = ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (std::string_view argument : c.arguments) joined += std::string(argument) + " ";
    // true means this program accepts --version; the check after the loop shows that false refuses
    // it.
    const ui::WindowArguments parsed = ui::ParseWindowArguments(c.arguments, true);
    EXPECT_EQ(parsed.mode, c.mode) << joined;
    // A usage result's language is not judged; only its mode and error are.
    if (c.mode != Mode::kUsage) {
      EXPECT_EQ(parsed.language, c.language) << joined;
    }
    EXPECT_EQ(parsed.error, c.error) << joined;
  }
  EXPECT_EQ(ui::ParseWindowArguments({"--version"}, false).mode, Mode::kUsage)
      << "the Windows program has no --version";
}

TEST(WindowArguments, ServerPointsTheWindowAtAnotherUpdateServer) {
  using Mode = ui::WindowArguments::Mode;
  struct Case {
    std::vector<std::string_view> arguments;
    Mode mode;
    std::optional<std::string> server;
    std::string error;
  };
  // The message shared by every value that is neither a usable URL nor a plain folder name.
  const std::string wrong =
      "--server: must be an absolute http or https URL, a file:// URL or a folder";
  // A URL without a trailing slash gets one, and a URL with no host is refused. A value that is
  // not a URL is taken as a folder, even "--demo" after --server; a missing folder gives its own
  // error. A bare --server reports the missing URL, and a repeated --server gives kUsage.
  const Case cases[] = {
      {.arguments = {}, .mode = Mode::kWindow, .server = std::nullopt, .error = ""},
      {.arguments = {"--server", "https://mirror.example/vqr/"},
       .mode = Mode::kWindow,
       .server = "https://mirror.example/vqr/",
       .error = ""},
      {.arguments = {"--server=http://10.0.0.2:8303/"},
       .mode = Mode::kWindow,
       .server = "http://10.0.0.2:8303/",
       .error = ""},
      {.arguments = {"--demo", "--server", "http://127.0.0.1:9/"},
       .mode = Mode::kDemo,
       .server = "http://127.0.0.1:9/",
       .error = ""},
      {.arguments = {"--server", "http://m/", "--lang", "ja"},
       .mode = Mode::kWindow,
       .server = "http://m/",
       .error = ""},
      {.arguments = {"--server", "ftp://mirror/"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = wrong},
      {.arguments = {"--server", "http://mirror"},
       .mode = Mode::kWindow,
       .server = "http://mirror/",
       .error = ""},
      {.arguments = {"--server", "http:///path/"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = wrong},
      {.arguments = {"--server", "http://"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = wrong},
      {.arguments = {"--server", "no-such-mirror/"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = "--server: no such folder: no-such-mirror/"},
      {.arguments = {"--server="}, .mode = Mode::kUsage, .server = std::nullopt, .error = wrong},
      {.arguments = {"--server", "--demo"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = "--server: no such folder: --demo"},
      {.arguments = {"--server"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = "--server: 1 required URL missing"},
      {.arguments = {"--server", "http://a/", "--server", "http://b/"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = ""},
      {.arguments = {"--version", "--server", "http://a/"},
       .mode = Mode::kUsage,
       .server = std::nullopt,
       .error = ""},
      {.arguments = {"--serverx"}, .mode = Mode::kUsage, .server = std::nullopt, .error = ""},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (std::string_view argument : c.arguments) joined += std::string(argument) + " ";
    const ui::WindowArguments parsed = ui::ParseWindowArguments(c.arguments, true);
    EXPECT_EQ(parsed.mode, c.mode) << joined;
    if (c.mode != Mode::kUsage) {
      // The server is judged only when parsing succeeded.
      EXPECT_EQ(parsed.server, c.server) << joined;
    }
    EXPECT_EQ(parsed.error, c.error) << joined;
  }
}

TEST(VersionText, SaysTheVersionTheServerAndTheKeys) {
  struct Case {
    std::size_t keys;
    bool required;
    const char* keysLine;
  };
  // The keys line depends on both the count and whether signatures are required. Zero keys get a
  // note in either case, and one or more keys give the bare count.
  const Case cases[] = {
      {.keys = 0, .required = false, .keysLine = "trusted keys: 0 (signatures are not required)"},
      {.keys = 0,
       .required = true,
       .keysLine = "trusted keys: 0 (signatures are required; no built-in key is usable)"},
      {.keys = 1, .required = true, .keysLine = "trusted keys: 1"},
      {.keys = 3, .required = true, .keysLine = "trusted keys: 3"},
  };
  // Three lines: version, server, keys. The last line has no trailing newline.
  for (const Case& c : cases)
    EXPECT_EQ(
        ui::VersionText("vqr03 3.1 (g482782e)", "https://updates.example/vqr/", c.keys, c.required),
        std::string("vqr03 3.1 (g482782e)\nupdate server: https://updates.example/vqr/\n") +
            c.keysLine);
}

#if defined(_WIN32)
// The resources' STRINGTABLE blocks are the table's columns, read as the window reads them.
TEST(WindowsResources, EachLanguagesBlockHoldsItsColumn) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  // Compares each entry in each language, loaded through the three-argument LoadTableString, with
  // the table column that every other test uses.
  for (const text::TableEntry& entry : text::StringTable())
    for (Language language : text::kLanguages)
      EXPECT_EQ(text::Utf16ToUtf8(win32::LoadTableString(instance, entry.id, language)),
                text::Utf16ToUtf8(text::StringTableEntry(entry.id, language)))
          << entry.id << " " << text::LanguageTag(language);
  // An ID that is in no block loads as an empty string and raises no error.
  EXPECT_TRUE(win32::LoadTableString(instance, 999, Language::kJa).empty());
  EXPECT_TRUE(win32::LoadTableString(instance, 131, Language::kEn).empty())
      << "an absent entry of a block that exists";
}

TEST(WindowsCommandLine, SplitsAsWindowsDoesAndTakesLang) {
  using Mode = ui::WindowArguments::Mode;
  EXPECT_EQ(win32::ParseCommandLine(L"vqr03.exe").mode, Mode::kWindow);
  // The quoted program path is one token and is skipped as the program name. Quotes around an
  // argument are removed, so "ja" is read as ja.
  const ui::WindowArguments quoted =
      win32::ParseCommandLine(L"\"C:\\Program Files\\vqr03\\vqr03.exe\" --lang \"ja\" --demo");
  EXPECT_EQ(quoted.mode, Mode::kDemo);
  EXPECT_EQ(quoted.language, Language::kJa);
  EXPECT_EQ(win32::ParseCommandLine(L"vqr03.exe --lang=en").language, Language::kEn);
  EXPECT_EQ(win32::ParseCommandLine(L"vqr03.exe --lang xx").mode, Mode::kUsage);
  EXPECT_EQ(win32::ParseCommandLine(L"vqr03.exe --version").mode, Mode::kVersion);
  // The same rule as the portable parser: --version cannot be combined with other options.
  EXPECT_EQ(win32::ParseCommandLine(L"vqr03.exe --version --demo").mode, Mode::kUsage);
  const ui::WindowArguments mirror =
      win32::ParseCommandLine(L"vqr03.exe --server \"https://mirror.example/vqr/\"");
  EXPECT_EQ(mirror.mode, Mode::kWindow);
  EXPECT_EQ(mirror.server, "https://mirror.example/vqr/");
  // Only --demo decides: a --lang alone is not a demo command line.
  EXPECT_TRUE(win32::IsDemoCommandLine(L"vqr03.exe --demo --lang zh-CN"));
  EXPECT_FALSE(win32::IsDemoCommandLine(L"vqr03.exe --lang zh-CN"));
}
#endif

// Every language runs the whole demo update and the notice test.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, LanguageFlowTest, ::testing::ValuesIn(text::kLanguages),
                         vqr::testing::LanguageParamName());
// Every language is combined with every failure row, giving one test per pair.
INSTANTIATE_TEST_SUITE_P(EveryLanguage, LanguageFailureTest,
                         ::testing::Combine(::testing::ValuesIn(text::kLanguages),
                                            ::testing::ValuesIn(kFailureRows)),
                         vqr::testing::LanguageCaseName());

}  // namespace
}  // namespace vqr::testing
