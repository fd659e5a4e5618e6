// The workers end to end: a simulated device, a real loopback server with packages made by the
// builder, and the recording port.
#include <gmock/gmock.h>

#include <fstream>
#include <optional>
#include <sstream>

#include <algorithm>

#include "demo/demo.h"
#include "signature/release.h"
#include "text/string_table.h"
#include "text/text_format.h"
#include "ui/shell/controller.h"
#include "ui/shell/device_notice.h"
#include "workflow/program.h"
#include "workflow/workers.h"
#include "workflow_fixture.h"

namespace vqr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Icon = ui::MessageIcon;

// One message box as the tests compare it. The defaulted equality lets gmock matchers such as
// ElementsAre compare whole boxes, with text, caption and icon all having to match.
struct Box {
  std::string text, caption;
  Icon icon;
  bool operator==(const Box&) const = default;
};
// Prints a box in gmock failure messages as "[caption] text" and a suffix for the icon. Any icon
// other than kError prints as "(information)".
std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "[" << box.caption << "] " << box.text
             << (box.icon == Icon::kError ? " (error)" : " (information)");
}
// Converts each recorded message box from UTF-16 to UTF-8, keeping the order in which the port saw
// them, so expectations can be written as UTF-8 literals.
std::vector<Box> BoxesOf(const ui::RecordingPort& port) {
  std::vector<Box> boxes;
  for (const ui::PortCall& call : port.MessageBoxes())
    boxes.push_back({text::Utf16ToUtf8(call.text), text::Utf16ToUtf8(call.caption), call.icon});
  return boxes;
}

// The boxes of a download whose connection closes before the declared length. On every
// platform the body ends there as if it were complete: the package check then refuses the
// short file with -3.
std::vector<Box> DroppedConnection(const std::string& error, std::vector<Box> after) {
  // The short body always comes first as the given error with " -3". The caller's boxes then
  // follow in their own order; for example, the catalog case passes kAdvice and the image case
  // passes nothing.
  std::vector<Box> boxes{Box{error + " -3", "執行時錯誤", Icon::kError}};
  boxes.insert(boxes.end(), after.begin(), after.end());
  return boxes;
}

// The information box that follows every catalog download failure in these tests. Image download
// failures show only their error box.
const Box kAdvice{"請檢查網路連線後重試", "錯誤分析", Icon::kInformation};
// Builds an error box under the runtime-error caption, the form every numbered error takes here.
Box Error(const std::string& text) {
  return {text, "執行時錯誤", Icon::kError};
}

// The device commands on the wire, decoded from the trace: "read P+N", "write P+N",
// "erase S", "open N" and "close".
std::vector<std::string> WireCommands(const std::string& tracePath) {
  // Reads the trace one line per report. Lines starting with "IN " are reports from the device and
  // are skipped; every other line is a report sent to it.
  std::ifstream in(tracePath);
  std::vector<std::string> commands;
  // A write command is followed by its data reports, which are not command packets. They are
  // counted down and skipped here, so they are never parsed as commands.
  std::uint32_t dataReportsLeft = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("IN ", 0) == 0) continue;
    if (dataReportsLeft > 0) {
      --dataReportsLeft;
      continue;
    }
    std::uint8_t packet[18];
    // The hex of each sent report starts at column 6. Each byte takes two hex digits, so byte i is
    // read at 6 + 2i, and 18 bytes make one command packet for CommandPacket::Parse.
    for (int i = 0; i < 18; ++i) packet[i] = std::stoi(line.substr(4 + 2 + 2 * i, 2), nullptr, 16);
    const CommandPacket decoded = CommandPacket::Parse(packet);
    std::ostringstream text;
    switch (decoded.code) {
      case kCmdRead:
        text << "read " << decoded.arg1 << "+" << decoded.arg2;
        break;
      case kCmdWrite:
        text << "write " << decoded.arg1 << "+" << decoded.arg2;
        // Each written page travels as four data reports. For example, "write 48+16" makes the
        // next 64 sent lines data, and none of them appears in the result.
        dataReportsLeft = decoded.arg2 * 4;
        break;
      case kCmdErase:
        text << "erase " << decoded.arg1;
        break;
      case kCmdTest:
        // A test command with both arguments equal to the closing word is the close. One whose
        // first argument is the opening word is an open, with its second argument printed as the
        // count. Anything else prints as "test".
        if (decoded.arg1 == kClosingWord && decoded.arg2 == kClosingWord)
          text << "close";
        else if (decoded.arg1 == kOpeningWord)
          text << "open " << decoded.arg2;
        else
          text << "test";
        break;
      default:
        text << "unknown";
    }
    // Unknown codes still push an entry, so a comparison with an expected list fails visibly
    // instead of dropping the command.
    commands.push_back(text.str());
  }
  return commands;
}

// Lists the commands one image produces, in wire order. First an open with its sector count, then
// erase and write for each sector, then read-back of the same pages. For example, first 3, last 5
// and 2 tail pages give "open 3", "erase 3", "write 48+16", "erase 4", "write 64+16", "erase 5",
// "write 80+2", then "read 48+16", "read 64+16" and "read 80+2".
std::vector<std::string> ExpectedProgramming(const ImageHeader& header) {
  std::vector<std::string> expected{"open " + std::to_string(header.last - header.first + 1)};
  // Full sectors cover first to last - 1 at 16 pages each, starting at page s * 16. The last
  // sector is handled apart because it holds only tailPages pages.
  for (std::uint32_t s = header.first; s < header.last; ++s) {
    expected.push_back("erase " + std::to_string(s));
    expected.push_back("write " + std::to_string(s * 16) + "+16");
  }
  expected.push_back("erase " + std::to_string(header.last));
  expected.push_back("write " + std::to_string(header.last * 16) + "+" +
                     std::to_string(header.tailPages));
  for (std::uint32_t s = header.first; s < header.last; ++s)
    expected.push_back("read " + std::to_string(s * 16) + "+16");
  expected.push_back("read " + std::to_string(header.last * 16) + "+" +
                     std::to_string(header.tailPages));
  return expected;
}

// The flash holds the image at its sectors, with the rest of its last sector erased.
void ExpectImageInFlash(const sim::SimBootloader& device, const TestImage& image) {
  // Sectors are 4096 bytes here, so the image's data starts at byte first * 4096 of the flash
  // copy.
  const auto flash = device.Flash();
  const std::size_t start = std::size_t{image.header.first} * 4096;
  ASSERT_TRUE(std::equal(image.data.begin(), image.data.end(), flash.begin() + start))
      << image.name;
  // end is the byte just past the image's last sector. Every byte from the end of the data up to
  // it must be 0xFF, so a short last sector leaves the rest erased and not stale.
  const std::size_t end = (std::size_t{image.header.last} + 1) * 4096;
  for (std::size_t at = start + image.data.size(); at < end; ++at)
    ASSERT_EQ(flash[at], 0xFF) << image.name << " at " << at;
}

// --- Identification ---

TEST_F(WorkflowTest, IdentifiesListsAndEnablesTheStartButton) {
  // Attach with default information-page fields, then a catalog with four rows whose descriptions
  // are the given strings.
  Attach({});
  Publish(StandardImages(), {"Fixed T", "Fixed V", "Demo", "Other"});
  // IdentifyThread returns 1 when identification succeeds and 0 when it ends with a refusal or an
  // error, as the failure tests below show.
  EXPECT_EQ(IdentifyThread(&context), 1u);
  EXPECT_TRUE(BoxesOf(port).empty());
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kDeviceLabel)), "版本 : [ 2345 ]");
  // Only rows 2 and 3 are listed. Rows 0 and 1 are the fixed images, which the run installs
  // without a list item.
  EXPECT_THAT(port.List(), ElementsAre(u" 3234  [ Demo ]", u" 3299  [ Other ]"));
  EXPECT_EQ(port.ListSelection(), 0);
  EXPECT_EQ(port.Enabled(ui::kImageList), true);
  EXPECT_EQ(port.Enabled(ui::kStartButton), true);
  // Identification requests only the catalog. The images are requested by the update run.
  EXPECT_THAT(server.Requests(), ElementsAre("Door3/AB7C.Bin"));
  WorkflowState& state = State();
  std::lock_guard lock(state.lock);
  EXPECT_EQ(state.CatalogRowCount, 4);
  // The pool suffix "7x" is what later image requests use, as in "Pool37x/T0Q713.bin".
  EXPECT_STREQ(state.ImagePoolSuffix, "7x");
  EXPECT_STREQ(state.device.ModelCode, "AB7C");
  // Row 0 keeps a nonzero size, so the default device is not taken to hold the first fixed image.
  EXPECT_NE(state.CatalogTable[0].size, 0u);
  // The start button is enabled last, after the list.
  const auto calls = port.Calls();
  // The port records calls in order, so the last call shows that nothing came after enabling the
  // start button.
  EXPECT_EQ(calls.back().kind, ui::PortCall::Kind::kEnable);
  EXPECT_EQ(calls.back().control, ui::kStartButton);
}

TEST_F(WorkflowTest, DeviceLabelShowsBytesOfSixteenOrMoreAsZero) {
  InfoPageFields fields;
  // The label expected below is "BC00": 0x0C shows as C, and both 0x10 and 0x00 show as 0.
  fields.version = {0x2B, 0x0C, 0x10, 0x00};
  Attach(fields);
  Publish(StandardImages(), {});
  IdentifyThread(&context);
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kDeviceLabel)), "版本 : [ BC00 ]");
}

// One generation written into the information page. An empty file means identification passes;
// otherwise the case names the updater the refusal box must point to.
struct GateCase {
  std::uint8_t generation;
  const char* file;  // empty: passes
};
class UpdaterGateTest : public WorkflowTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(UpdaterGateTest, RefusesADeviceThatNeedsANewerUpdater) {
  InfoPageFields fields;
  fields.generation = GetParam().generation;
  Attach(fields);
  Publish(StandardImages(), {});
  const std::uint32_t result = IdentifyThread(&context);
  // Generations 0 and 3 pass. 4, 0xA5 and 0xFF are refused with a file name made from the
  // generation in two uppercase hex digits, for example 0xA5 gives "VQRA5.exe".
  if (std::string(GetParam().file).empty()) {
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(BoxesOf(port).empty());
    return;
  }
  EXPECT_EQ(result, 0u);
  EXPECT_THAT(BoxesOf(port),
              ElementsAre(Box{std::string("請下載最新版更新程式\n[ ") + GetParam().file + " ]",
                              "更新程式 過時", Icon::kInformation}));
  // The refusal asks the port to exit with code 0.
  EXPECT_EQ(port.ExitCode(), 0);
  EXPECT_EQ(port.Text(ui::kDeviceLabel), u"") << "the label still shows the search";
  // The generation is checked before any download, so the server sees no request.
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, UpdaterGateTest,
                         ::testing::Values(GateCase{0, ""}, GateCase{3, ""},
                                           GateCase{4, "VQR04.exe"}, GateCase{0xA5, "VQRA5.exe"},
                                           GateCase{0xFF, "VQRFF.exe"}));

TEST_F(WorkflowTest, NoMemoryForTheCatalogIsError0301) {
  Attach({});
  // Makes the next allocation of the catalog buffer's size fail. Identification then reports 0301
  // without a download and without the advice box.
  FailNextAllocationOf(kCatalogBufferSize);
  EXPECT_EQ(IdentifyThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0301")));
  EXPECT_EQ(port.ExitCode(), 0);
}

// One way the catalog fetch fails. arrange spoils the server or the context after Publish, and
// boxes are the message boxes expected, in order.
struct CatalogFailure {
  const char* name;
  std::function<void(WorkflowTest&, LoopbackServer&)> arrange;
  std::vector<Box> boxes;
};

class CatalogFailureTest : public WorkflowTest,
                           public ::testing::WithParamInterface<CatalogFailure> {};

TEST_P(CatalogFailureTest, ShowsItsBoxesInOrderAndEnds) {
  Attach({});
  Publish(StandardImages(), {"a", "b", "c"});
  // arrange runs after Publish so it can replace, remove or cut the catalog just published, or
  // redirect the context.
  GetParam().arrange(*this, server);
  EXPECT_EQ(IdentifyThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAreArray(GetParam().boxes));
  EXPECT_EQ(port.ExitCode(), 0);
  // The label is set from the information page before the catalog is fetched, so it still shows
  // the version after every catalog failure.
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kDeviceLabel)), "版本 : [ 2345 ]");
  EXPECT_TRUE(port.List().empty());
  // has_value() false: the start button was neither enabled nor disabled through the port.
  EXPECT_FALSE(port.Enabled(ui::kStartButton).has_value());
}

// Builds a catalog package for the given model and generation. The error text is discarded; the
// builder returns an empty vector when it refuses, which the bad-name test relies on.
std::vector<std::uint8_t> CatalogFile(const std::string& model, std::uint8_t generation,
                                      std::vector<CatalogEntry> entries) {
  std::string error;
  return BuildCatalog(model, {generation, std::move(entries)}, &error);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CatalogFailureTest,
    ::testing::Values(
        CatalogFailure{"EmptyBody",
                       [](WorkflowTest&, LoopbackServer& s) { s.Put("Door3/AB7C.Bin", {}); },
                       {Error("錯誤碼: 0302 -3"), kAdvice}},
        CatalogFailure{"NotFoundPage",
                       [](WorkflowTest&, LoopbackServer& s) { s.Remove("Door3/AB7C.Bin"); },
                       {Error("錯誤碼: 0302 -7"), kAdvice}},
        CatalogFailure{"OtherModel",
                       [](WorkflowTest&, LoopbackServer& s) {
                         // A catalog built for another model is refused with the same -7 as a
                         // missing page, so the model inside the file is checked as well as its
                         // path.
                         s.Put("Door3/AB7C.Bin", CatalogFile("ZZ7C", 3, {{"T0Q713.bin", 1, u""}}));
                       },
                       {Error("錯誤碼: 0302 -7"), kAdvice}},
        CatalogFailure{"Damaged",
                       [](WorkflowTest&, LoopbackServer& s) {
                         auto bytes = CatalogFile("AB7C", 3, {{"T0Q713.bin", 1, u"x"}});
                         // Flipping one bit of byte 40 of a valid package is refused as damaged,
                         // with -4 and not -8.
                         bytes[40] ^= 0x20;
                         s.Put("Door3/AB7C.Bin", bytes);
                       },
                       {Error("錯誤碼: 0302 -4"), kAdvice}},
        CatalogFailure{"ConnectionDropped",
                       [](WorkflowTest&, LoopbackServer& s) { s.Truncate("Door3/AB7C.Bin", 40); },
                       DroppedConnection("錯誤碼: 0302", {kAdvice})},
        CatalogFailure{
            "NobodyListening",
            [](WorkflowTest& t, LoopbackServer&) { t.context.serverBase = "http://127.0.0.1:1/"; },
            {Box{"無法鏈結伺服器!", "網路問題", Icon::kInformation}, Error("錯誤碼: 0302 -9"),
             kAdvice}},
        CatalogFailure{"UrlTooLong",
                       [](WorkflowTest& t, LoopbackServer&) {
                         // With 80 extra characters in the base, the catalog URL is too long and
                         // is refused with -10 before any connection is made.
                         t.context.serverBase = "http://127.0.0.1/" + std::string(80, 'd') + "/";
                       },
                       {Error("錯誤碼: 0302 -10"), kAdvice}},
        CatalogFailure{"OlderGeneration",
                       [](WorkflowTest&, LoopbackServer& s) {
                         // A catalog generation below 3 is refused as out of date without an error
                         // box. Unlike a page generation of 0, catalog generation 0 counts as old.
                         s.Put("Door3/AB7C.Bin", CatalogFile("AB7C", 2, {}));
                       },
                       {Box{"換個伺服器試試", "下載資料 過時", Icon::kInformation}}},
        CatalogFailure{"GenerationZero",
                       [](WorkflowTest&, LoopbackServer& s) {
                         s.Put("Door3/AB7C.Bin", CatalogFile("AB7C", 0, {}));
                       },
                       {Box{"換個伺服器試試", "下載資料 過時", Icon::kInformation}}},
        CatalogFailure{
            "NewerGeneration",
            [](WorkflowTest&, LoopbackServer& s) {
              // A catalog generation above the updater's asks for a newer updater. The file name
              // comes from the catalog's generation, 0x10 giving "VQR10.exe".
              s.Put("Door3/AB7C.Bin", CatalogFile("AB7C", 0x10, {}));
            },
            {Box{"請下載最新版更新程式\n[ VQR10.exe ]", "更新程式 過時", Icon::kInformation}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A catalog whose entry list breaks the format is refused as error 0302 with -8.
TEST_F(WorkflowTest, RefusesACatalogThatBreaksTheFormat) {
  Attach({});
  // A hand-made catalog: one entry whose description never ends within the file.
  std::vector<std::uint8_t> content;
  // The row name is copied byte by byte, and the bytes after it are inserted as they stand.
  for (const char c : std::string("T0Q713.bin")) content.push_back(static_cast<std::uint8_t>(c));
  content.insert(content.end(), {0, 0, 0, 1, 0, 'A', 0, 'B', 0});
  std::string error;
  // Wrapping the hand-made entries in a valid package with generation 3 leaves the entry list as
  // the only thing wrong, so the code is -8 and not -4 or -7.
  server.Put("Door3/AB7C.Bin",
             BuildPackage("AB7C", kModeCatalog, {.generation = 3}, content, &error));
  EXPECT_EQ(IdentifyThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0302 -8"), kAdvice));
  EXPECT_TRUE(port.List().empty());
}

// Names go into URLs as they stand: a catalog row whose name holds anything but ASCII letters,
// digits, '.', '_' and '-' (or begins with '.') makes the catalog malformed (0302 -8) before
// any image is requested, and a device whose model code does (0302 -13) has nothing
// requested at all. Each case is one class of character that would change the request.
struct BadName {
  // The label names the test instance; name is the string under test.
  const char* label;
  std::string name;
};
// Each name here is refused by both the catalog reader and the builder.
const BadName kBadNames[] = {
    {"PathTraversal", "T0AB7C/../../../etc/passwd"},
    {"Slash", "Pool37x/T0Q713.bin"},
    {"Backslash", "..\\T0Q713.bin"},
    {"Query", "T0Q713.bin?x=1"},
    {"Fragment", "T0Q713.bin#x"},
    {"PercentEscape", "T0Q713%00.bin"},
    {"Space", "T0Q713 .bin"},
    {"CarriageReturnLineFeed", "T0Q713.bin\r\nX-A: b"},
    {"Tab", "T0Q713\t.bin"},
    {"NonAscii", "T0Q713\xE9.bin"},
    {"LeadingDot", ".T0Q713.bin"},
    {"DotDot", ".."},
};

class BadRowNameTest : public WorkflowTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(BadRowNameTest, CatalogRefusedAndTheNameNeverRequested) {
  Attach({});
  // A hand-made catalog, since the builder refuses such names: the bad name as row 0 (a fixed
  // image the device does not hold) and a good optional row after it.
  std::vector<std::uint8_t> content;
  // Appends one row: the name's bytes, then the same seven fixed bytes for every row here.
  const auto row = [&content](const std::string& name) {
    content.insert(content.end(), name.begin(), name.end());
    content.insert(content.end(), {0, 0, 0, 0x10, 0, 0, 0});
  };
  row(GetParam().name);
  row("T0Q713.bin");
  // A final zero after the two rows ends the entry list.
  content.push_back(0);
  std::string error;
  server.Put("Door3/AB7C.Bin",
             BuildPackage("AB7C", kModeCatalog, {.generation = 3}, content, &error));
  Catalog built;
  built.entries.resize(1);
  // SetName accepts the name, so the refusal asserted next comes from BuildCatalog itself.
  ASSERT_TRUE(built.entries[0].SetName(GetParam().name));
  built.entries[0].size = 16;
  EXPECT_TRUE(BuildCatalog("AB7C", built, &error).empty()) << "the builder refuses it too";

  // Had the catalog been listed, the start button would fetch row 0 under its name.
  if (IdentifyThread(&context) == 1u) UpdateThread(&context);
  EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0302 -8"), kAdvice));
  EXPECT_TRUE(port.List().empty());
  // Only the catalog was requested, so no bad name ever reached a URL.
  EXPECT_THAT(server.Requests(), ElementsAre("Door3/AB7C.Bin"));
}

INSTANTIATE_TEST_SUITE_P(NameClasses, BadRowNameTest, ::testing::ValuesIn(kBadNames),
                         [](const auto& info) { return std::string(info.param.label); });

// Each model code holds one character the request path could not carry as it stands. The last one
// has an embedded zero byte, made with the length-taking string constructor.
const BadName kBadModels[] = {
    {"Slash", "A/7C"},      {"Query", "A?7C"},
    {"Fragment", "A#7C"},   {"Percent", "A%7C"},
    {"Space", "A 7C"},      {"CarriageReturnLineFeed", "A\r\n7"},
    {"LeadingDot", ".B7C"}, {"ZeroByte", std::string("AB\0C", 4)},
};

class BadModelCodeTest : public WorkflowTest, public ::testing::WithParamInterface<BadName> {};

TEST_P(BadModelCodeTest, RefusedAndNothingRequested) {
  InfoPageFields fields;
  fields.model = GetParam().name;
  Attach(fields);
  EXPECT_EQ(IdentifyThread(&context), 0u);
  // A bad model code fails with -13 before the catalog's own URL is built, so the server sees no
  // request at all.
  EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0302 -13"), kAdvice));
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(CharacterClasses, BadModelCodeTest, ::testing::ValuesIn(kBadModels),
                         [](const auto& info) { return std::string(info.param.label); });

// version is the first information-page field, and pageRow1 the page's text for row 1. The two
// flags say whether rows 0 and 1 end up with size 0.
struct HeldCase {
  const char* name;
  std::string row0, row1;  // names of rows 0 and 1
  std::array<std::uint8_t, 4> version;
  std::string pageRow1;
  bool row0Cleared, row1Cleared;
};
class FixedImagesHeldTest : public WorkflowTest, public ::testing::WithParamInterface<HeldCase> {};

TEST_P(FixedImagesHeldTest, ClearsTheSizesOfImagesTheDeviceHolds) {
  const HeldCase& c = GetParam();
  InfoPageFields fields;
  fields.version = c.version;
  fields.row1 = c.pageRow1;
  Attach(fields);
  // Three images on separate sectors. Rows 0 and 1 take their names from the case, and row 2 is an
  // optional image.
  Publish(
      {MakeImage(c.row0, 1, 1, 1), MakeImage(c.row1, 2, 2, 1), MakeImage("C0Q234.bin", 3, 3, 1)},
      {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  WorkflowState& state = State();
  std::lock_guard lock(state.lock);
  // Identification marks a fixed row the device already holds by setting its size to 0.
  EXPECT_EQ(state.CatalogTable[0].size == 0, c.row0Cleared);
  EXPECT_EQ(state.CatalogTable[1].size == 0, c.row1Cleared);
  EXPECT_NE(state.CatalogTable[2].size, 0u) << "optional rows are never cleared";
}

// Going by these rows, row 0's two characters before ".bin" match the first version byte as hex in
// either case, and a non-hex digit counts as 0, so "G5" matches 0x05. Row 1's three characters
// must equal the page's text exactly, so "1a0" does not match "1A0".
INSTANTIATE_TEST_SUITE_P(
    Versions, FixedImagesHeldTest,
    ::testing::Values(
        HeldCase{"BothHeld", "T0Q712.bin", "V0Q345.bin", {0x12, 3, 4, 5}, "345", true, true},
        HeldCase{"LowercaseHex", "T0Q71a.bin", "V0Q123.bin", {0x1A, 0, 0, 0}, "123", true, true},
        HeldCase{"UppercaseHex", "T0Q71A.bin", "V0Q124.bin", {0x1A, 0, 0, 0}, "123", true, false},
        HeldCase{"OtherVersion", "T0Q71B.bin", "V0Q1a0.bin", {0x1A, 0, 0, 0}, "1A0", false, false},
        HeldCase{
            "NonHexCountsAsZero", "T0QAG5.bin", "V0Q999.bin", {0x05, 0, 0, 0}, "998", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowTest, EightRowsListSixLinesInCatalogOrder) {
  Attach({});
  std::vector<TestImage> images{MakeImage("T0Q713.bin", 1, 1, 1), MakeImage("V0Q346.bin", 2, 2, 1)};
  // Optional row names are neither sorted nor required to end in ".bin". The list keeps catalog
  // order: z09, a01, 555, 100, 000, 777.
  const char* names[] = {"C0Qz09", "C0Qa01", "C0Q555", "C0Q100", "C0Q000", "C0Q777"};
  for (int k = 0; k < 6; ++k) images.push_back(MakeImage(names[k], 3 + k, 3 + k, 1));
  // Eight descriptions for eight rows; the first two belong to the fixed rows, which are not
  // listed.
  Publish(images, {"", "", "Z", "A", "M", "B", std::string(36, 'w'), ""});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  EXPECT_THAT(port.List(),
              ElementsAre(u" 3z09  [ Z ]", u" 3a01  [ A ]", u" 3555  [ M ]", u" 3100  [ B ]",
                          u" 3000  [ " + std::u16string(36, u'w') + u" ]", u" 3777  [  ]"));
  // " 3000  [ " is 9 units, plus 36 'w' and " ]" gives 47 units. With a terminator, that is the
  // 48-unit buffer in full.
  EXPECT_EQ(port.List()[4].size(), 47u) << "fills the 48-unit line buffer to its last unit";
  EXPECT_EQ(port.ListSelection(), 0);
}

TEST_F(WorkflowTest, EmptyCatalogEnablesAnEmptyList) {
  Attach({});
  // An empty catalog still identifies successfully. The list stays empty and nothing is selected,
  // so the selection is -1.
  Publish({}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  EXPECT_TRUE(port.List().empty());
  EXPECT_EQ(port.ListSelection(), -1);
  EXPECT_EQ(port.Enabled(ui::kImageList), true);
  EXPECT_EQ(port.Enabled(ui::kStartButton), true);
  std::lock_guard lock(State().lock);
  EXPECT_EQ(State().CatalogRowCount, 0);
}

// The window's side of an identification: the controller that the front ends drive, with the
// workers run on the test's thread one after the other, and a hook at each step of the
// identification.
class SearchAndUnplugTest : public WorkflowTest {
 protected:
  // The controller is built over the fixture's port, a timer that never searches on its own, and
  // the context. Each worker it starts runs at once on the test thread with the controller's
  // worker context, so a Tick runs a whole identification.
  void SetUp() override {
    WorkflowTest::SetUp();
    controller = std::make_unique<ui::WindowController>(port, timer, context);
    controller->SetWorkerStarter([this](WorkerEntry entry) {
      entry(&controller->WorkerThreads().Context());
      return true;
    });
  }
  // The controller is destroyed first, while the fixture members it was built over still exist.
  void TearDown() override {
    controller.reset();
    WorkflowTest::TearDown();
  }
  // The hook is called at each IdentifyStep of the controller's identification, on the test
  // thread.
  void OnStep(std::function<void(IdentifyStep)> hook) {
    controller->WorkerThreads().Context().onStep = std::move(hook);
  }
  // True when sector `first` on holds exactly the image's data.
  bool Holds(const TestImage& image) const {
    // The flash is checked in bounds before comparing, so an image placed past the end gives false
    // and does not read beyond it.
    const std::vector<std::uint8_t> flash = device->Flash();
    const std::size_t at = std::size_t{image.header.first} * kSectorSize;
    return at + image.data.size() <= flash.size() &&
           std::equal(image.data.begin(), image.data.end(), flash.begin() + at);
  }

  ui::NoSearchTimer timer;
  std::unique_ptr<ui::WindowController> controller;
};

class UnplugAtStepTest : public SearchAndUnplugTest,
                         public ::testing::WithParamInterface<IdentifyStep> {};

// The device goes away at one step of an identification and comes back. Whatever the step,
// the list then stands for the second identification's catalog alone, and the item the user
// picks is the image installed.
TEST_P(UnplugAtStepTest, TheListAlwaysStandsForTheCatalogOfTheDevicePresent) {
  Attach({});
  const std::vector<TestImage> images = StandardImages();
  Publish(images, {"", "", "Demo", "Other"});
  bool unplugged = false;
  // The unplug fires once, at the step under test. The flag keeps the second identification from
  // being unplugged again at the same step.
  OnStep([&](IdentifyStep step) {
    if (step != GetParam() || unplugged) return;
    unplugged = true;
    controller->OnInterfaceRemoved(kDeviceVendor);
  });
  // The first tick finds the device and starts the identification, which the hook cuts short.
  controller->Tick();
  ASSERT_TRUE(unplugged);
  EXPECT_FALSE(controller->DevicePresent());
  EXPECT_TRUE(port.List().empty()) << "the list the unplug emptied stays empty";
  EXPECT_EQ(port.Enabled(ui::kStartButton), std::optional<bool>(false));
  EXPECT_TRUE(port.MessageBoxes().empty());

  // The device is found again on the next tick and identified anew.
  controller->Tick();
  ASSERT_TRUE(controller->DevicePresent());
  ASSERT_EQ(port.List().size(), 2u) << "item i stands for row i + 2";
  EXPECT_EQ(port.Enabled(ui::kStartButton), std::optional<bool>(true));
  // Item 1 maps to row 3, because list items start at row 2.
  port.SelectListItem(1);  // row 3, "C0Q299.bin"
  controller->OnStart();
  EXPECT_THAT(BoxesOf(port),
              ElementsAre(Box{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation}));
  EXPECT_TRUE(Holds(images[0]));
  EXPECT_TRUE(Holds(images[1]));
  EXPECT_FALSE(Holds(images[2]));
  EXPECT_TRUE(Holds(images[3])) << "the chosen image was installed";
}

std::string StepName(const ::testing::TestParamInfo<IdentifyStep>& info) {
  // Indexed by the enum's value, so the order must match IdentifyStep's enumerators. kDone is
  // named but never instantiated.
  constexpr const char* kNames[] = {"Started", "InfoPageRead", "CatalogChecked", "Listing", "Done"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Steps, UnplugAtStepTest,
                         ::testing::Values(IdentifyStep::kStarted, IdentifyStep::kInfoPageRead,
                                           IdentifyStep::kCatalogChecked, IdentifyStep::kListing),
                         StepName);

TEST_F(SearchAndUnplugTest, AnUnplugAfterTheListingEmptiesTheListItFilled) {
  Attach({});
  Publish(StandardImages(), {"", "", "Demo", "Other"});
  controller->Tick();
  ASSERT_EQ(port.List().size(), 2u);
  // A removal from a vendor other than kDeviceVendor leaves the list and the buttons as they are.
  controller->OnInterfaceRemoved(0x0417);  // another vendor's interface: nothing happens
  EXPECT_EQ(port.List().size(), 2u);
  controller->OnInterfaceRemoved(kDeviceVendor);
  EXPECT_TRUE(port.List().empty());
  EXPECT_EQ(port.Enabled(ui::kImageList), std::optional<bool>(false));
  // An unplug puts the start button's text back and resets the search count to 0.
  EXPECT_EQ(port.Text(ui::kStartButton), u"開 始 更 新");
  EXPECT_EQ(controller->SearchCount(), 0);
}

// --- A device that is plugged in but cannot be opened ---

class UnopenableDeviceTest : public SearchAndUnplugTest {
 protected:
  void SetUp() override {
    SearchAndUnplugTest::SetUp();
    // Records each notice the controller raises. An empty text means the earlier notice no longer
    // holds.
    controller->SetNoticeHandler([this](const std::u16string& text) { notices.push_back(text); });
    // The device is built here, not through Attach, so it is reachable only through the failing
    // interface PlugFailing creates.
    device = std::make_unique<sim::SimBootloader>(MakeInfoPage({}));
  }
  // Plugs the device in as an interface whose claim fails for `reason` (kNone: it opens).
  std::u16string PlugFailing(hid::OpenError reason, int instance = 0) {
    // The interface path is built from the two ids and instance 30 + instance. It is returned so
    // expected notices can be built with the same path.
    hid::SimInterface failing{hid::SimInterfacePath(0x0416, 0xF360, 30 + instance), 0x0416, 0xF360,
                              device.get()};
    // The interface is listed, but claiming it fails with this reason; kNone lets it open.
    failing.claimFails = reason;
    backend.SetInterfaces({failing});
    return failing.path;
  }
  void Unplug() { backend.SetInterfaces({}); }
  // The label text while searching, with count filled into the string table's searching entry.
  std::u16string Searching(int count) {
    return text::FormatText(text::StringTableEntry(text::kStrSearching), {count});
  }

  std::vector<std::u16string> notices;
};

TEST_F(UnopenableDeviceTest, IsNotFoundAndTheUserIsToldOncePerArrival) {
  const std::u16string path = PlugFailing(hid::OpenError::kAccessDenied);
  // Each tick finds the interface but cannot open it. The label keeps counting searches, 1 to 3,
  // as if nothing was there.
  for (int tick = 1; tick <= 3; ++tick) {
    controller->Tick();
    EXPECT_FALSE(controller->DevicePresent());
    EXPECT_EQ(port.Text(ui::kDeviceLabel), Searching(tick)) << "the label goes on counting";
  }
  EXPECT_TRUE(port.MessageBoxes().empty()) << "no identification, no numbered error";
  // Three failed ticks give only one notice, since the same arrival failing the same way is told
  // once.
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], ui::DeviceNoticeText({hid::OpenError::kAccessDenied, 0, {}, path}));

  // Unplugged for a tick and plugged in again: a new arrival, told again.
  Unplug();
  // A tick with no interface ends the arrival, so the next failure counts as new and is told
  // again.
  controller->Tick();
  PlugFailing(hid::OpenError::kAccessDenied);
  controller->Tick();
  controller->Tick();
  EXPECT_EQ(notices.size(), 2u);

  // The same interface failing another way is told too.
  PlugFailing(hid::OpenError::kBusy);
  controller->Tick();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[2], ui::DeviceNoticeText({hid::OpenError::kBusy, 0, {}, path}));

  // Opened at last: the notice is stale, and the identification starts.
  PlugFailing(hid::OpenError::kNone);
  Publish(StandardImages(), {"", "", "Demo", "Other"});
  // With kNone the device opens. The controller sends an empty notice to clear the stale one, then
  // identifies.
  controller->Tick();
  EXPECT_TRUE(controller->DevicePresent());
  ASSERT_EQ(notices.size(), 4u);
  EXPECT_TRUE(notices[3].empty());
  EXPECT_EQ(port.List().size(), 2u);
}

// Unplugged and plugged in again within one tick: the removal notice ends the arrival.
TEST_F(UnopenableDeviceTest, ARemovalWhileSearchingEndsTheArrival) {
  PlugFailing(hid::OpenError::kBusy);
  controller->Tick();
  // A removal from another vendor is ignored, so the next tick does not notify again.
  controller->OnInterfaceRemoved(0x0417);  // another vendor's interface
  controller->Tick();
  EXPECT_EQ(notices.size(), 1u);
  // The device vendor's removal ends the arrival while the interface is still listed and searching
  // goes on. The next tick's failure is told again.
  controller->OnInterfaceRemoved(kDeviceVendor);
  EXPECT_EQ(controller->SearchCount(), 2) << "searching goes on as it was";
  controller->Tick();
  EXPECT_EQ(notices.size(), 2u);
}

TEST(DeviceNotices, EveryKindHasAWholeTextInBothLanguagesForEachPlatform) {
  using hid::OpenError;
  // Two platforms times four kinds: each of the 8 entries must exist and be labelled with the kind
  // and platform asked for.
  for (const ui::NoticePlatform platform :
       {ui::NoticePlatform::kLinux, ui::NoticePlatform::kWindows})
    for (const OpenError kind :
         {OpenError::kAccessDenied, OpenError::kBusy, OpenError::kGone, OpenError::kOther}) {
      const ui::DeviceNoticeEntry& entry = ui::FindDeviceNotice(kind, platform);
      EXPECT_EQ(entry.kind, kind);
      EXPECT_EQ(entry.platform, platform);
      EXPECT_EQ(entry.english.back(), u'.');
      EXPECT_EQ(entry.chinese.back(), u'。');
      // The English half holds only code units up to 0x7E, so no Chinese text slips into it.
      EXPECT_TRUE(std::none_of(entry.english.begin(), entry.english.end(), [](char16_t c) {
        return c > 0x7E;
      })) << "English text in the English half";
      // The Chinese half holds at least one CJK unified ideograph from the 0x4E00 to 0x9FFF block.
      EXPECT_TRUE(std::any_of(entry.chinese.begin(), entry.chinese.end(),
                              [](char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }));
    }
}

TEST(DeviceNotices, NameTheCauseAndWhatToDo) {
  using hid::OpenError;
  // The rule path the Linux access-denied notice must name in both languages.
  const std::u16string rule = u"/usr/lib/udev/rules.d/70-vqr03.rules";
  const std::u16string linuxDenied =
      ui::DeviceNoticeText({OpenError::kAccessDenied, 13, u"Permission denied", u"/dev/hidraw3"},
                           ui::NoticePlatform::kLinux);
  EXPECT_NE(linuxDenied.find(u"udev rule " + rule), std::u16string::npos);
  EXPECT_NE(linuxDenied.find(u"udev 規則 " + rule), std::u16string::npos);
  EXPECT_NE(linuxDenied.find(u"group"), std::u16string::npos);
  const std::u16string english(
      ui::FindDeviceNotice(OpenError::kAccessDenied, ui::NoticePlatform::kLinux).english);
  const std::u16string chinese(
      ui::FindDeviceNotice(OpenError::kAccessDenied, ui::NoticePlatform::kLinux).chinese);
  // The whole text is English, a blank line, Chinese, a blank line, then "[path] code: message".
  // For example: "[/dev/hidraw3] 13: Permission denied".
  EXPECT_EQ(linuxDenied, english + u"\n\n" + chinese + u"\n\n[/dev/hidraw3] 13: Permission denied");

  for (const ui::NoticePlatform platform :
       {ui::NoticePlatform::kLinux, ui::NoticePlatform::kWindows}) {
    const std::u16string busy = ui::DeviceNoticeText({OpenError::kBusy, 11, {}, u"p"}, platform);
    EXPECT_NE(busy.find(u"another program is using it"), std::u16string::npos);
    EXPECT_NE(busy.find(u"另一個程式正在使用它"), std::u16string::npos);
    // With no message, the tail drops the colon: "[p] 11" is exactly the last 6 units.
    EXPECT_EQ(busy.substr(busy.size() - 6), u"[p] 11");
  }
  const std::u16string windowsDenied =
      ui::DeviceNoticeText({OpenError::kAccessDenied, 5, {}, u"p"}, ui::NoticePlatform::kWindows);
  // The Windows access-denied text names no udev rule; that advice is for Linux only.
  EXPECT_EQ(windowsDenied.find(u"udev"), std::u16string::npos);
  EXPECT_NE(windowsDenied.find(u"Windows denied access"), std::u16string::npos);
  // A default notice, with no error kind, gives an empty text, the form used to clear a notice.
  EXPECT_TRUE(ui::DeviceNoticeText({}).empty());
}

// --- The update run ---

TEST_F(WorkflowTest, UpdatesBothFixedImagesAndTheSelectedOne) {
  Attach({});
  const auto images = StandardImages();
  Publish(images, {"", "", "Demo", "Other"});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  // Item 1 selects row 3, "C0Q299.bin"; row 2 is skipped.
  port.UserSelects(1);  // row 3
  ASSERT_EQ(UpdateThread(&context), 1u);

  EXPECT_THAT(BoxesOf(port),
              ElementsAre(Box{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation}));
  // A successful run asks for no exit. The user leaves with the exit button, which is enabled.
  EXPECT_FALSE(port.ExitCode().has_value());
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kStartButton)), "- 更 新 完 成 -");
  EXPECT_EQ(port.Enabled(ui::kStartButton), false);
  EXPECT_EQ(port.Enabled(ui::kExitButton), true);
  EXPECT_EQ(port.Enabled(ui::kImageList), false);
  ExpectImageInFlash(*device, images[0]);
  ExpectImageInFlash(*device, images[1]);
  ExpectImageInFlash(*device, images[3]);
  // A page of all 0xFF, the erased state, to compare against page 320, the first page of sector
  // 20.
  std::array<std::uint8_t, 256> erased;
  erased.fill(0xFF);
  EXPECT_EQ(device->Page(20 * 16), erased) << "row 2 was not selected";

  // The run reads the information page (page 8175, one page) once. It then programs rows 0, 1 and
  // 3 in that order and sends one close at the end.
  std::vector<std::string> expected{"read 8175+1"};
  for (int row : {0, 1, 3}) {
    const auto programming = ExpectedProgramming(images[row].header);
    expected.insert(expected.end(), programming.begin(), programming.end());
  }
  expected.push_back("close");
  EXPECT_EQ(WireCommands(tracePath), expected);
  // Images are requested from "Pool3" plus the suffix kept during identification, in the order
  // they are installed.
  EXPECT_THAT(server.Requests(), ElementsAre("Door3/AB7C.Bin", "Pool37x/T0Q713.bin",
                                             "Pool37x/V0Q346.bin", "Pool37x/C0Q299.bin"));
  // The simulated device refused none of the commands sent.
  EXPECT_EQ(device->RejectedCommands(), 0u);
}

TEST_F(WorkflowTest, ProgressTextsFollowEachSector) {
  Attach({});
  // One image over sectors 3 to 5, with 2 pages in its last sector.
  Publish({MakeImage("T0Q713.bin", 3, 5, 2)}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  ASSERT_EQ(UpdateThread(&context), 1u);
  std::vector<std::string> captions;
  for (const auto& caption : Captions()) captions.push_back(text::Utf16ToUtf8(caption));
  // The captions start with the download and then "[     3 ]". The writes count down with the
  // letter of the image's name ("T"), then the verification counts down the same way, then "Verify
  // T Complete!", and last the done text.
  EXPECT_THAT(captions, ElementsAre("下載更新檔中...", "[     3 ]", "T -     2 -", "T -     1 -",
                                    "Verify T -     2 -", "Verify T -     1 -",
                                    "Verify T Complete!", "- 更 新 完 成 -"));
}

// One selection, and whether the device already holds both fixed images. The images expected to be
// requested (without the catalog) and the progress letters expected in order.
struct SelectionCase {
  const char* name;
  int selection;
  bool holdsFixed;  // the device already holds rows 0 and 1
  std::vector<std::string> requested;
  std::vector<char> letters;
};
class RowSelectionTest : public WorkflowTest,
                         public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(RowSelectionTest, InstallsTheRowsThatApply) {
  const SelectionCase& c = GetParam();
  InfoPageFields fields;
  if (c.holdsFixed) {
    // 0x13 matches T0Q713's "13" and "346" matches V0Q346, so both fixed rows are cleared during
    // identification.
    fields.version[0] = 0x13;
    fields.row1 = "346";
  }
  Attach(fields);
  Publish(StandardImages(), {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  port.UserSelects(c.selection);
  std::vector<char> letters;
  // Records a letter only when it changes, giving one entry per image programmed.
  context.progress = [&](const ProgramProgress& p) {
    if (letters.empty() || letters.back() != p.letter) letters.push_back(p.letter);
  };
  ASSERT_EQ(UpdateThread(&context), 1u);
  std::vector<std::string> requested = server.Requests();
  requested.erase(requested.begin());  // the catalog
  EXPECT_EQ(requested, c.requested);
  EXPECT_EQ(letters, c.letters);
  // The device is closed even when every row was skipped and nothing was programmed.
  EXPECT_EQ(WireCommands(tracePath).back(), "close");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RowSelectionTest,
    ::testing::Values(
        SelectionCase{
            "NothingSelected", -1, false, {"Pool37x/T0Q713.bin", "Pool37x/V0Q346.bin"}, {'T', 'V'}},
        SelectionCase{"FixedHeldFirstItem", 0, true, {"Pool37x/C0Q234.bin"}, {'C'}},
        SelectionCase{"AllSkipped", -1, true, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// With only the two fixed rows nothing is listed. Selection 3 has no row behind it, and the run
// still installs both fixed images: 3 requests, the catalog and two images.
TEST_F(WorkflowTest, TwoRowCatalogInstallsBothWhateverTheSelection) {
  Attach({});
  Publish({MakeImage("T0Q713.bin", 1, 1, 1), MakeImage("V0Q346.bin", 2, 2, 1)}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  EXPECT_TRUE(port.List().empty());
  port.UserSelects(3);
  ASSERT_EQ(UpdateThread(&context), 1u);
  EXPECT_EQ(server.Requests().size(), 3u);
}

// An empty catalog downloads nothing more. The device sees only the page read and the close, and
// the one box is the done box.
TEST_F(WorkflowTest, ZeroSizedRowIsSkippedAndEmptyCatalogStillCloses) {
  Attach({});
  Publish({}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  ASSERT_EQ(UpdateThread(&context), 1u);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(WireCommands(tracePath), (std::vector<std::string>{"read 8175+1", "close"}));
  EXPECT_EQ(BoxesOf(port).size(), 1u);
}

// One way the update run fails after a good identification. arrange spoils the state, the server
// or the device; the boxes and the last progress caption are what it must end with.
struct RunFailure {
  const char* name;
  std::function<void(WorkflowTest&, LoopbackServer&, sim::SimBootloader&)> arrange;
  std::vector<Box> boxes;
  const char* lastCaption;
  bool programs = false;  // the failure is found by programming; otherwise before it
};
class RunFailureTest : public WorkflowTest, public ::testing::WithParamInterface<RunFailure> {};

TEST_P(RunFailureTest, ShowsItsErrorAndEndsWithoutClosing) {
  Attach({});
  Publish(StandardImages(), {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  // arrange runs after identification, so it changes the sizes and files the run reads, not the
  // catalog.
  GetParam().arrange(*this, server, *device);
  const std::vector<std::uint8_t> flashBefore = device->Flash();
  EXPECT_EQ(UpdateThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAreArray(GetParam().boxes));
  EXPECT_EQ(port.ExitCode(), 0);
  EXPECT_EQ(text::Utf16ToUtf8(Captions().back()), GetParam().lastCaption);
  for (const auto& caption : Captions()) EXPECT_NE(text::Utf16ToUtf8(caption), "- 更 新 完 成 -");
  // A failed run never sends the close command, whatever point it failed at.
  for (const auto& command : WireCommands(tracePath)) EXPECT_NE(command, "close");
  if (!GetParam().programs) {
    // Every image is downloaded and checked before the device is told of the first.
    EXPECT_EQ(WireCommands(tracePath), std::vector<std::string>{"read 8175+1"});
    EXPECT_TRUE(device->Flash() == flashBefore) << "the flash changed";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RunFailureTest,
    ::testing::Values(
        RunFailure{"NoMemoryAtRow1",
                   [](WorkflowTest&, LoopbackServer&, sim::SimBootloader&) {
                     std::lock_guard lock(State().lock);
                     // The run allocates each row's size plus 128 bytes. Failing that size once
                     // makes row 1's download fail with "0401+ 1", the row number after the plus.
                     FailNextAllocationOf(State().CatalogTable[1].size + 128);
                   },
                   {Error("錯誤碼: 0401+ 1")},
                   "下載更新檔中..."},
        // A size no image header can describe (and whose + 128 would wrap): a malformed
        // image, not a lack of memory.
        RunFailure{"SizeBeyondAnyImage",
                   [](WorkflowTest&, LoopbackServer&, sim::SimBootloader&) {
                     std::lock_guard lock(State().lock);
                     // 0xFFFFFFF0 + 128 would wrap in 32 bits to 0x70, which is 112 bytes. The row
                     // must be refused as malformed (-11) and not be allocated that small.
                     State().CatalogTable[0].size = 0xFFFFFFF0u;
                   },
                   {Error("錯誤碼: 0402 -11")},
                   "下載更新檔中..."},
        RunFailure{"ImageUrlTooLong",
                   [](WorkflowTest& t, LoopbackServer&, sim::SimBootloader&) {
                     // 70 extra characters are enough here: the image URL, with its pool path and
                     // name, exceeds the limit while the catalog's is never fetched again.
                     t.context.serverBase = "http://127.0.0.1/" + std::string(70, 'd') + "/";
                   },
                   {Error("錯誤碼: 0402 -10")},
                   "下載更新檔中..."},
        RunFailure{"WrongLength",
                   [](WorkflowTest& t, LoopbackServer& s, sim::SimBootloader&) {
                     auto image = t.StandardImages()[0].package;
                     // One extra byte past the package's declared contents is refused with -3, the
                     // same as a short body.
                     image.push_back(0);
                     s.Put("Pool37x/T0Q713.bin", image);
                   },
                   {Error("錯誤碼: 0402 -3")},
                   "下載更新檔中..."},
        RunFailure{"ImageOfAnotherModel",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // A valid package built for another model, served under row 0's name, is
                     // refused with -7.
                     s.Put("Pool37x/T0Q713.bin", MakeImage("T0ZZZZ", 3, 5, 2).package);
                   },
                   {Error("錯誤碼: 0402 -7")},
                   "下載更新檔中..."},
        RunFailure{"DownloadFails",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // Row 1's image breaks off after 100 bytes, so row 0, already downloaded, is
                     // not written either.
                     s.Truncate("Pool37x/V0Q346.bin", 100);
                   },
                   DroppedConnection("錯誤碼: 0402", {}), "下載更新檔中..."},
        RunFailure{"RangeBeyondTheData",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // A package whose range asks for more sectors than it carries.
                     const TestImage small = MakeImage("T0Q713.bin", 3, 3, 1);
                     std::string error;
                     // The header claims sectors 3 to 9 with one tail page, while the data fills
                     // only the one sector of the small image.
                     const PackageHeaderFields header{
                         .tailPages = 1, .firstSector = 3, .lastSector = 9};
                     s.Put("Pool37x/T0Q713.bin",
                           BuildPackage("Q713", kModeImage, header, small.data, &error));
                   },
                   {Error("錯誤碼: 0402 -11")},
                   "下載更新檔中..."},
        RunFailure{"FlippedBits",
                   [](WorkflowTest&, LoopbackServer&, sim::SimBootloader& d) {
                     // The corruption shows only when the device is read back. Programming runs
                     // through row 2's verification captions before the mismatch box, which names
                     // row 2.
                     d.FlipBitsOnRead(20 * 16 + 5, 7, 5, 0x80);  // row 2, a full sector
                   },
                   {Error("錯誤碼: 0403+ 2\n    4128\n       5")},
                   "Verify C Complete!",
                   true},
        // Failures of the last image the run installs, found before the first is written.
        RunFailure{"LastImageMissing",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // The last image to install is missing, and this is found while downloading,
                     // before row 0 is written.
                     s.Remove("Pool37x/C0Q234.bin");
                   },
                   {Error("錯誤碼: 0402 -7")},
                   "下載更新檔中..."},
        RunFailure{"LastImageCutShort",
                   [](WorkflowTest& t, LoopbackServer& s, sim::SimBootloader&) {
                     auto image = t.StandardImages()[2].package;
                     // Cutting 256 bytes from the end makes the body shorter than declared, which
                     // gives -3.
                     image.resize(image.size() - 256);
                     s.Put("Pool37x/C0Q234.bin", image);
                   },
                   {Error("錯誤碼: 0402 -3")},
                   "下載更新檔中..."},
        RunFailure{"NoMemoryAtTheLastRow",
                   [](WorkflowTest&, LoopbackServer&, sim::SimBootloader&) {
                     // A size of its own: rows 1 and 2 have images of the same length.
                     std::lock_guard lock(State().lock);
                     // A size of its own, so the failed allocation of 5000 + 128 bytes hits row 2
                     // alone and the error names row 2.
                     State().CatalogTable[2].size = 5000;
                     FailNextAllocationOf(5000 + 128);
                   },
                   {Error("錯誤碼: 0401+ 2")},
                   "下載更新檔中..."}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Checks across the images of one run ---

const Box kDone{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation};

// Runs the update of `images` with the optional item `selection` on the attached device. When
// it is refused, the device saw nothing after the information page's read, the box is
// `refusal` and one diagnostic line holds `why`.
void ExpectRefusedOrDone(WorkflowTest& t, const std::vector<TestImage>& images, int selection,
                         bool accepted, const std::string& refusal, const std::string& why) {
  // The catalog is published after Attach, so the caller chooses the device's page first.
  t.Publish(images, {});
  ASSERT_EQ(IdentifyThread(&t.context), 1u);
  t.port.UserSelects(selection);
  const std::vector<std::uint8_t> flashBefore = t.device->Flash();
  std::vector<std::string> lines;
  // Collects the run's diagnostic lines. A refusal must give exactly one, containing why.
  t.context.diagnose = [&lines](const std::string& line) { lines.push_back(line); };
  UpdateThread(&t.context);
  if (accepted) {
    EXPECT_THAT(BoxesOf(t.port), ElementsAre(kDone));
    for (std::size_t i = 0; i < images.size(); ++i)
      if (i < 2 || static_cast<int>(i) == selection + 2) ExpectImageInFlash(*t.device, images[i]);
    return;
  }
  EXPECT_THAT(BoxesOf(t.port), ElementsAre(Error(refusal)));
  // A refusal comes before anything is written, so the only command is the information-page read
  // and the flash is unchanged.
  EXPECT_EQ(WireCommands(t.tracePath), std::vector<std::string>{"read 8175+1"});
  EXPECT_TRUE(t.device->Flash() == flashBefore) << "the flash changed";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0];
}

// Two images of one run may not share a sector: the later would overwrite the earlier, and
// both would still read back as written. Ranges that only touch are fine, and so is an
// overlap with an optional image the run does not install.
struct OverlapCase {
  // The images, the list item chosen (-1 for none) and whether the run completes.
  const char* name;
  std::vector<TestImage> images;
  int selection;
  bool accepted;
};
class OverlapTest : public WorkflowTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlapTest, ImagesOfOneRunMayNotShareASector) {
  Attach({});
  // An overlap is refused with -14, and its diagnostic line contains "overlap".
  ExpectRefusedOrDone(*this, GetParam().images, GetParam().selection, GetParam().accepted,
                      "錯誤碼: 0402 -14", "overlap");
}

// Sectors 3–5 and 5–6 share sector 5, while 3–5 and 6–6 only touch. In the last case item 0
// installs row 2 (20–21); row 3 (21–22) overlaps it but is not installed, so the run completes.
INSTANTIATE_TEST_SUITE_P(
    Ranges, OverlapTest,
    ::testing::Values(
        OverlapCase{"FixedImagesShareTheirEdge",
                    {MakeImage("T0Q713.bin", 3, 5, 2), MakeImage("V0Q346.bin", 5, 6, 1)},
                    -1,
                    false},
        OverlapCase{"OptionalImageInsideTheFirst",
                    {MakeImage("T0Q713.bin", 3, 9, 2), MakeImage("V0Q346.bin", 10, 10, 16),
                     MakeImage("C0Q234.bin", 4, 4, 1)},
                    0,
                    false},
        OverlapCase{"OneSectorEach",
                    {MakeImage("T0Q713.bin", 7, 7, 1), MakeImage("V0Q346.bin", 7, 7, 16)},
                    -1,
                    false},
        OverlapCase{"RangesThatOnlyTouch",
                    {MakeImage("T0Q713.bin", 3, 5, 2), MakeImage("V0Q346.bin", 6, 6, 1)},
                    -1,
                    true},
        OverlapCase{"WithTheOptionalImageNotSelected",
                    {MakeImage("T0Q713.bin", 3, 5, 2), MakeImage("V0Q346.bin", 10, 10, 16),
                     MakeImage("C0Q234.bin", 20, 21, 0), MakeImage("C0Q299.bin", 21, 22, 1)},
                    0,
                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// An image may rewrite the information page (page 8175, the last page of sector 510) only with
// a page the updater goes on with for this device: its model code and an updater generation of
// at most 3. A page left erased, or one that names another model or a newer updater, would
// leave the device unusable to the updater.
struct InfoPageCase {
  // An image's sector range, its tail pages, the page to place at 8175, and whether the run
  // completes.
  const char* name;
  std::uint16_t first, last;
  std::uint8_t tailPages;
  std::optional<InfoPageFields> page;  // the image's bytes for page 8175 (none: its pattern)
  bool accepted;
};
class InfoPageImageTest : public WorkflowTest,
                          public ::testing::WithParamInterface<InfoPageCase> {};

TEST_P(InfoPageImageTest, MustLeaveAPageTheUpdaterAccepts) {
  const InfoPageCase& c = GetParam();
  Attach({});
  TestImage image = MakeImage("T0Q713.bin", c.first, c.last, c.tailPages);
  if (c.page) {
    const auto bytes = MakeInfoPage(*c.page);
    // The page's byte offset within the image's data. For first 510, (8175 − 8160) × 256 = 3840;
    // for first 509, (8175 − 8144) × 256 = 7936.
    const std::size_t at = (std::size_t{kInfoPage} - c.first * 16u) * 256;
    // The page must lie within the data the image carries; the cases without a page are not
    // patched.
    ASSERT_LE(at + 256, image.data.size());
    std::copy(bytes.begin(), bytes.end(), image.data.begin() + at);
    std::string error;
    // The package is rebuilt around the patched data, so the page is the only change.
    image.package = BuildImage("Q713", image.header, image.data, &error);
    ASSERT_FALSE(image.package.empty()) << error;
  }
  // A refusal is -15, and its diagnostic line names information page 8175.
  ExpectRefusedOrDone(*this, {image}, -1, c.accepted, "錯誤碼: 0402 -15", "information page 8175");
}

// Version byte 0x13 and row-1 text "346" match the standard T0Q713 and V0Q346 images. Only the
// generation and the model vary between cases.
InfoPageFields NewerVersions(std::uint8_t generation = 3, const std::string& model = "AB7C") {
  InfoPageFields fields;  // new versions of both fixed images, as a vendor records them
  fields.version = {0x13, 0x00, 0x00, 0x00};
  fields.row1 = "346";
  fields.generation = generation;
  fields.model = model;
  return fields;
}

// With one sector at 510, 16 tail pages reach page 8175 and 15 stop at 8174, leaving it erased. A
// last sector of 0 pages leaves it erased too. The data pattern at page 8175 is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Pages, InfoPageImageTest,
    ::testing::Values(
        InfoPageCase{"NewPageInTheTail", 510, 510, 16, NewerVersions(), true},
        InfoPageCase{"NewPageInAFullSector", 510, 511, 1, NewerVersions(), true},
        InfoPageCase{"NewPageAfterAFullSector", 509, 510, 16, NewerVersions(), true},
        InfoPageCase{"PageOfGenerationZero", 510, 510, 16, NewerVersions(0), true},
        InfoPageCase{"PageAskingForGeneration4", 510, 510, 16, NewerVersions(4), false},
        InfoPageCase{"PageOfAnotherModel", 510, 510, 16, NewerVersions(3, "AB7D"), false},
        InfoPageCase{"ImageDataWherePageBelongs", 509, 510, 16, std::nullopt, false},
        InfoPageCase{"PageErasedBeyondTheTail", 510, 510, 15, std::nullopt, false},
        InfoPageCase{"PageErasedInALastSectorOfNoPages", 509, 510, 0, std::nullopt, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The flash size is the device's: an image high in a larger flash installs, and a catalog row
// far larger than its image (a buffer of 3,000,000 bytes) is simply tried.
TEST_F(WorkflowTest, InstallsImagesBeyondTwoMiBAndLargeRows) {
  // 16384 pages of 256 bytes make the 4 MiB flash.
  flashPages = 16384;  // a 4 MiB flash
  Attach({});
  // Sector 599 starts at byte 599 × 4096 = 2,453,504, past the first 2 MiB (2,097,152 bytes).
  const TestImage high = MakeImage("T0Q713.bin", 599, 600, 4);
  Publish({high}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  {
    std::lock_guard lock(State().lock);
    // The row's size now far exceeds the image, so the run allocates 3,000,000 + 128 bytes and
    // still installs the image it downloads.
    State().CatalogTable[0].size = 3000000;
  }
  ASSERT_EQ(UpdateThread(&context), 1u);
  EXPECT_THAT(BoxesOf(port),
              ElementsAre(Box{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation}));
  const std::vector<std::uint8_t> flash = device->Flash();
  EXPECT_TRUE(std::equal(high.data.begin(), high.data.end(),
                         flash.begin() + std::size_t{599} * kSectorSize));
}

TEST_F(WorkflowTest, ReadBackThatNeverArrivesIsAMismatchNotASuccess) {
  Attach({});
  Publish({MakeImage("T0Q713.bin", 7, 7, 3)}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  // Transfers wait at most 20 ms. With reads never answered, the read-back times out, so
  // verification sees no data.
  backend.SetTransferBound(std::chrono::milliseconds(20));
  device->NeverAnswerReads(true);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(UpdateThread(&context), 0u);
  ::testing::internal::GetCapturedStdout();
  // One sector with 3 pages, written then never read back: all 768 bytes are unproven.
  EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0403+ 0\n     800\n     768")));
}

TEST_F(WorkflowTest, SecondPressWhileRunningIsIgnored) {
  Attach({});
  Publish({MakeImage("T0Q713.bin", 1, 2, 16)}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  // Pacing slows the device so the first run is still busy when the second call is made.
  device->SetPacing(std::chrono::microseconds(200), std::chrono::microseconds(0));
  std::thread first([this] { UpdateThread(&context); });
  while (!shared.updateRunning.load()) std::this_thread::yield();
  // A second call while updateRunning is set returns 0 at once, without touching the device.
  EXPECT_EQ(UpdateThread(&context), 0u);
  first.join();
  // Only one run sent its opening and closing commands.
  EXPECT_EQ(device->TestCommands().size(), 2u) << "one opening and one closing command";
}

// --- Signed catalogs and images ---

// With trusted keys every download comes with its detached signature, checked over the bytes
// received before anything else; a refused signature ends the run before the device is
// touched.
class SignedContentTest : public WorkflowTest {
 public:
  // Two key pairs are generated; only vendor's public key is trusted, and every download must
  // carry a signature.
  void SetUp() override {
    WorkflowTest::SetUp();
    std::string error;
    ASSERT_TRUE(sig::GenerateKeyPair(&vendor, &error)) << error;
    ASSERT_TRUE(sig::GenerateKeyPair(&stranger, &error)) << error;
    context.trustedKeys = {sig::PublicKeyOf(vendor)};
    context.signaturesRequired = true;
    // The clock is fixed, so expiry checks compare against 1765000000 seconds.
    context.clock = [] { return std::int64_t{1765000000}; };  // 2025-12-06 05:46:40 UTC
  }
  // Signs the file at `path` again, with `comment` as its trusted comment.
  void Resign(const std::string& path, const std::string& comment) {
    std::string text;
    std::string error;
    // Signs the file as the server now holds it, with the vendor key and the new comment. The
    // result replaces the ".minisig" file next to it.
    ASSERT_TRUE(sig::Sign(server.File(path), vendor, comment, &text, &error)) << error;
    server.Replace(path + ".minisig", std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // The device was never erased or written: the only commands are the page read.
  bool DeviceUntouched() const {
    // Any command other than the information-page read means the device was erased or written.
    for (const std::string& command : WireCommands(tracePath))
      if (command != "read 8175+1") return false;
    return true;
  }

  sig::SecretKey vendor;
  sig::SecretKey stranger;
};

struct SignatureCase {
  const char* name;
  // Publishes the standard catalog and images in its own way.
  std::function<void(SignedContentTest&)> publish;
  // Empty means the update completes with the done box.
  std::vector<Box> boxes;  // empty: the update completes
};

class SignatureCaseTest : public SignedContentTest,
                          public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureCaseTest, OnlyContentSignedByATrustedKeyReachesTheDevice) {
  Attach({});
  GetParam().publish(*this);
  // The update runs only after a good identification. Catalog refusals end the case there, with
  // the advice box.
  const std::uint32_t identified = IdentifyThread(&context);
  if (identified == 1) UpdateThread(&context);
  if (GetParam().boxes.empty()) {
    EXPECT_THAT(BoxesOf(port),
                ElementsAre(Box{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation}));
    return;
  }
  EXPECT_THAT(BoxesOf(port), ElementsAreArray(GetParam().boxes));
  EXPECT_TRUE(DeviceUntouched());
}

// Row 0's image, the file most cases spoil.
const std::string kImagePath = "Pool37x/T0Q713.bin";

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignatureCaseTest,
    ::testing::Values(
        SignatureCase{"SignedByTheVendor",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                      },
                      {}},
        SignatureCase{"LegacySignatures",
                      [](SignedContentTest& t) {
                        // The second argument false makes the server serve signatures of the older
                        // form, which are still accepted.
                        t.server.SignWith(&t.vendor, false);
                        t.Publish(t.StandardImages(), {});
                      },
                      {}},
        SignatureCase{"NoSignatures",
                      [](SignedContentTest& t) { t.Publish(t.StandardImages(), {}); },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"CatalogSignedByAnUntrustedKey",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.stranger);
                        t.Publish(t.StandardImages(), {});
                      },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"TamperedImage",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        std::vector<std::uint8_t> image = t.server.File(kImagePath);
                        // A byte changed after signing: the signature no longer matches the bytes
                        // received.
                        image[200] ^= 0x01;  // a byte of sector data, after signing
                        t.server.Replace(kImagePath, image);
                      },
                      {Error("錯誤碼: 0402 -12")}},
        // The second fixed image changed after signing: the first, already
        // downloaded and good, is not written either.
        SignatureCase{"TamperedSecondImage",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        const std::string path = "Pool37x/V0Q346.bin";
                        std::vector<std::uint8_t> image = t.server.File(path);
                        image[200] ^= 0x01;
                        t.server.Replace(path, image);
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"SignatureOfTheLastImageMissing",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        t.server.Remove("Pool37x/C0Q234.bin.minisig");
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"TamperedSignature",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        std::vector<std::uint8_t> text = t.server.File(kImagePath + ".minisig");
                        // A byte changed inside the signature file, a third of the way into its
                        // text.
                        text[text.size() / 3] ^= 0x01;
                        t.server.Replace(kImagePath + ".minisig", text);
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"AnotherSignedImageInItsPlace",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        // Row 1's image and its signature, served as row 0's: both
                        // are the vendor's, but the signature says which file it was
                        // made for.
                        t.server.Replace(kImagePath, t.server.File("Pool37x/V0Q346.bin"));
                        // Both files are the vendor's, yet the pair is refused because the
                        // signature's comment names V0Q346.bin.
                        t.server.Replace(kImagePath + ".minisig",
                                         t.server.File("Pool37x/V0Q346.bin.minisig"));
                      },
                      {Error("錯誤碼: 0402 -12")}},
        // The release rules: every file names itself and its release, and the
        // catalog an expiry still ahead.
        SignatureCase{"AnImageOfTheNextRelease",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        // A signature naming release 8 for this image is refused with -16, apart
                        // from the -12 of a bad signature.
                        t.Resign("Pool37x/C0Q234.bin", "file:C0Q234.bin\trelease:8");
                      },
                      {Error("錯誤碼: 0402 -16")}},
        SignatureCase{"AnImageSignedForNoRelease",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        // A comment from DefaultTrustedComment with this last argument names no
                        // release, and is refused with -12.
                        t.Resign(kImagePath,
                                 sig::DefaultTrustedComment(1700000000, "T0Q713.bin", true));
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"ACatalogSignedForNoFile",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        // A catalog comment with a release and an expiry but no file name is
                        // refused.
                        t.Resign("Door3/AB7C.Bin", "release:7\texpires:4102444800");
                      },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"ACatalogWithoutExpiry",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        // A catalog comment with a file and a release but no expiry is refused.
                        t.Resign("Door3/AB7C.Bin", "file:AB7C.Bin\trelease:7");
                      },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"AnExpiredCatalog",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        // An expiry equal to the clock counts as expired (-17). The next case, one
                        // second later at 1765000001, completes.
                        t.server.SignRelease(kSignedRelease, 1765000000);
                        t.Publish(t.StandardImages(), {});
                      },
                      {Error("錯誤碼: 0302 -17"), Box{"更新目錄已於 2025-12-06 05:46:40 UTC 到期\n"
                                                      "本機時鐘: 2025-12-06 05:46:40 UTC\n"
                                                      "請確認電腦的日期與時間，或通知廠商",
                                                      "錯誤分析", Icon::kInformation}}},
        SignatureCase{"ACatalogExpiringAfterTheClock",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.server.SignRelease(kSignedRelease, 1765000001);
                        t.Publish(t.StandardImages(), {});
                      },
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedContentTest, TheCommandLineLearnsWhyASignatureWasRefused) {
  // One way to spoil the served files, and the diagnostic lines expected, each starting with the
  // server's base URL.
  struct Case {
    const char* name;
    std::function<void(SignedContentTest&)> spoil;
    std::vector<std::string> lines;  // after the server's base URL
  };
  const std::vector<Case> cases{
      {"an image changed after signing",
       [](SignedContentTest& t) {
         std::vector<std::uint8_t> image = t.server.File(kImagePath);
         image[200] ^= 0x01;
         t.server.Replace(kImagePath, image);
       },
       {kImagePath +
        ": signature refused: " + sig::VerifyResultText(sig::VerifyResult::kBadSignature)}},
      // The download says why it failed; the refusal does not call a missing file malformed.
      {"an image without its signature",
       [](SignedContentTest& t) { t.server.Remove(kImagePath + ".minisig"); },
       {kImagePath + ".minisig: the server answered HTTP 404",
        kImagePath + ": signature refused: no signature could be downloaded from "}},
  };
  Attach({});
  server.SignWith(&vendor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The port is reset and the files republished for each case, so one case's spoiled file does
    // not carry into the next.
    port.Reset();
    Publish(StandardImages(), {});
    c.spoil(*this);
    std::vector<std::string> lines;
    context.diagnose = [&lines](const std::string& line) { lines.push_back(line); };
    ASSERT_EQ(IdentifyThread(&context), 1u);
    EXPECT_EQ(UpdateThread(&context), 0u);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(server.Base() + c.lines[i], 0), 0u) << lines[i];
  }
}

// The demo signs its sample content with a key of its own and trusts only that key: untouched,
// the whole update runs; with one sample changed after signing, the run stops before the
// device is told of any image.
TEST_F(WorkflowTest, TheDemoSignsItsContentAndRefusesATamperedSample) {
  for (const bool tamper : {false, true}) {
    SCOPED_TRACE(tamper ? "tampered" : "as signed");
    port.Reset();
    demo::Demo demo;
    // The demo must trust at least one key and serve a signature for the sample it changes below.
    ASSERT_FALSE(demo.TrustedKeys().empty());
    ASSERT_TRUE(demo.Files().count("Pool33x/BT3A22.bin.minisig"));
    // Changes one byte of a sample after it was signed, so its signature fails when downloaded.
    if (tamper) demo.Files()["Pool33x/BT3A22.bin"][100] ^= 0x80;
    ASSERT_TRUE(demo.Start(std::chrono::milliseconds(0)));
    context.serverBase = demo.ServerBase();
    context.trustedKeys = demo.TrustedKeys();
    context.signaturesRequired = true;
    // FindAndOpenDevice finds the demo's device, not one attached by the fixture.
    ASSERT_EQ(FindAndOpenDevice(), 1);
    ASSERT_EQ(IdentifyThread(&context), 1u);
    if (!tamper) {
      EXPECT_EQ(UpdateThread(&context), 1u);
      // Untouched, the update reached the demo's device, so test commands were sent.
      EXPECT_FALSE(demo.Device().TestCommands().empty());
      continue;
    }
    EXPECT_EQ(UpdateThread(&context), 0u);
    EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0402 -12")));
    EXPECT_TRUE(demo.Device().TestCommands().empty()) << "no image was announced to the device";
  }
}

}  // namespace
}  // namespace vqr::testing
