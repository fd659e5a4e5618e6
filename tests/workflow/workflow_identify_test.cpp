// The identification end to end: the device's information page, the catalog and its rows,
// and what the window shows for each, over a simulated device and a loopback server.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "text/text_format.h"
#include "workflow/workers.h"
#include "workflow_fixture.h"

namespace vqr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// --- Identification ---

TEST_F(WorkflowTest, IdentifiesListsAndEnablesTheStartButton) {
  // The default page carries version {0x12, 3, 4, 5}, row-1 text "345", generation 3 and model
  // "AB7C".
  Attach({});
  Publish(StandardImages(), {"Fixed T", "Fixed V", "Demo", "Other"});
  EXPECT_EQ(IdentifyThread(&context), 1u);
  EXPECT_TRUE(BoxesOf(port).empty());
  // The expected text takes the low hex digit of version byte 0 (0x12 gives 2) and bytes 1 to 3 as
  // single digits, giving 2345.
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kDeviceLabel)), "版本 : [ 2345 ]");
  // Rows 0 and 1 are the fixed images and are not listed. Each line is built from the name's
  // characters after "C0Q" and the description in brackets.
  EXPECT_THAT(port.List(), ElementsAre(u" 3234  [ Demo ]", u" 3299  [ Other ]"));
  EXPECT_EQ(port.ListSelection(), 0);
  EXPECT_EQ(port.Enabled(ui::kImageList), true);
  EXPECT_EQ(port.Enabled(ui::kStartButton), true);
  // Identification downloads only the catalog; no image is fetched yet.
  EXPECT_THAT(server.Requests(), ElementsAre("Door3/AB7C.Bin"));
  // The workers share the state, so it is read under its lock.
  WorkflowState& state = State();
  std::lock_guard lock(state.lock);
  EXPECT_EQ(state.CatalogRowCount, 4);
  // The suffix is the model's third character followed by "x", the same folder Publish serves
  // images from.
  EXPECT_STREQ(state.ImagePoolSuffix, "7x");
  EXPECT_STREQ(state.device.ModelCode, "AB7C");
  // The row is not held by the device: the page's version byte 0x12 differs from the name's "13",
  // so its size stays.
  EXPECT_NE(state.CatalogTable[0].size, 0u);
  // The start button is enabled last, after the list.
  const auto calls = port.Calls();
  // The ordering is checked on the last recorded call, so any call after the enable fails the
  // test.
  EXPECT_EQ(calls.back().kind, ui::PortCall::Kind::kEnable);
  EXPECT_EQ(calls.back().control, ui::kStartButton);
}

TEST_F(WorkflowTest, DeviceLabelShowsBytesOfSixteenOrMoreAsZero) {
  InfoPageFields fields;
  // 0x2B shows as B, 0x0C as C, and 0x10, being 16 or more, shows as 0.
  fields.version = {0x2B, 0x0C, 0x10, 0x00};
  Attach(fields);
  Publish(StandardImages(), {});
  IdentifyThread(&context);
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kDeviceLabel)), "版本 : [ BC00 ]");
}

struct GateCase {
  std::uint8_t generation;
  const char* file;  // empty: passes
};
class UpdaterGateTest : public WorkflowTest, public ::testing::WithParamInterface<GateCase> {};

// Generations 0 to 3 pass. Anything above 3 names an updater file built from the generation as two
// uppercase hex digits: 0xA5 gives "VQRA5.exe".
TEST_P(UpdaterGateTest, RefusesADeviceThatNeedsANewerUpdater) {
  InfoPageFields fields;
  fields.generation = GetParam().generation;
  Attach(fields);
  Publish(StandardImages(), {});
  const std::uint32_t result = IdentifyThread(&context);
  if (std::string(GetParam().file).empty()) {
    EXPECT_EQ(result, 1u);
    EXPECT_TRUE(BoxesOf(port).empty());
    return;
  }
  EXPECT_EQ(result, 0u);
  EXPECT_THAT(BoxesOf(port),
              ElementsAre(Box{std::string("請下載最新版更新程式\n[ ") + GetParam().file + " ]",
                              "更新程式 過時", Icon::kInformation}));
  EXPECT_EQ(port.ExitCode(), 0);
  // The device label is never filled in, because the refusal comes right after the information
  // page is read.
  EXPECT_EQ(port.Text(ui::kDeviceLabel), u"") << "the label still shows the search";
  // The refusal comes before any download, so the server sees no request.
  EXPECT_TRUE(server.Requests().empty());
}

INSTANTIATE_TEST_SUITE_P(Generations, UpdaterGateTest,
                         ::testing::Values(GateCase{0, ""}, GateCase{3, ""},
                                           GateCase{4, "VQR04.exe"}, GateCase{0xA5, "VQRA5.exe"},
                                           GateCase{0xFF, "VQRFF.exe"}));

TEST_F(WorkflowTest, NoMemoryForTheCatalogIsError0301) {
  Attach({});
  // Fails only the catalog buffer's nothrow allocation, through the override in the fixture.
  FailNextAllocationOf(kCatalogBufferSize);
  EXPECT_EQ(IdentifyThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0301")));
  EXPECT_EQ(port.ExitCode(), 0);
}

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
  // arrange runs after a valid catalog is published, so each case breaks or replaces it.
  GetParam().arrange(*this, server);
  EXPECT_EQ(IdentifyThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAreArray(GetParam().boxes));
  EXPECT_EQ(port.ExitCode(), 0);
  // The label was set from the information page before the catalog failed, so it stays.
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kDeviceLabel)), "版本 : [ 2345 ]");
  EXPECT_TRUE(port.List().empty());
  // has_value() being false means the start button received no enable call at all.
  EXPECT_FALSE(port.Enabled(ui::kStartButton).has_value());
}

std::vector<std::uint8_t> CatalogFile(const std::string& model, std::uint8_t generation,
                                      std::vector<CatalogEntry> entries) {
  std::string error;
  // The builder's error text is dropped; a refused build returns an empty vector.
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
                         // A catalog for another model, served at this model's path, is refused
                         // with the same -7 as the not-found page.
                         s.Put("Door3/AB7C.Bin", CatalogFile("ZZ7C", 3, {{"T0Q713.bin", 1, u""}}));
                       },
                       {Error("錯誤碼: 0302 -7"), kAdvice}},
        CatalogFailure{"Damaged",
                       [](WorkflowTest&, LoopbackServer& s) {
                         auto bytes = CatalogFile("AB7C", 3, {{"T0Q713.bin", 1, u"x"}});
                         // Flipping one bit inside the built catalog makes it fail as damaged (-4)
                         // rather than as malformed.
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
                         // The 80-character path makes the catalog URL too long, which gives -10
                         // before any connection is tried.
                         t.context.serverBase = "http://127.0.0.1/" + std::string(80, 'd') + "/";
                       },
                       {Error("錯誤碼: 0302 -10"), kAdvice}},
        CatalogFailure{"OlderGeneration",
                       [](WorkflowTest&, LoopbackServer& s) {
                         // A catalog generation below the updater's 3 is stale. It gets its own
                         // box, without the download advice.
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
              // A catalog newer than the updater names the updater file from its generation: 0x10
              // gives "VQR10.exe".
              s.Put("Door3/AB7C.Bin", CatalogFile("AB7C", 0x10, {}));
            },
            {Box{"請下載最新版更新程式\n[ VQR10.exe ]", "更新程式 過時", Icon::kInformation}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A catalog whose entry list breaks the format is refused as error 0302 with -8.
TEST_F(WorkflowTest, RefusesACatalogThatBreaksTheFormat) {
  Attach({});
  // A hand-made catalog: one entry whose description never ends within the file.
  std::vector<std::uint8_t> content;
  for (const char c : std::string("T0Q713.bin")) content.push_back(static_cast<std::uint8_t>(c));
  content.insert(content.end(), {0, 0, 0, 1, 0, 'A', 0, 'B', 0});
  std::string error;
  // The list is wrapped as a catalog package directly rather than through BuildCatalog.
  server.Put("Door3/AB7C.Bin",
             BuildPackage("AB7C", kModeCatalog, {.generation = 3}, content, &error));
  EXPECT_EQ(IdentifyThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0302 -8"), kAdvice));
  EXPECT_TRUE(port.List().empty());
}

// The device holds row 0 when characters 4-5 of its name, read as hex, equal version byte 0. It
// holds row 1 when characters 3-5 equal the page's row-1 text.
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
  Publish(
      {MakeImage(c.row0, 1, 1, 1), MakeImage(c.row1, 2, 2, 1), MakeImage("C0Q234.bin", 3, 3, 1)},
      {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  WorkflowState& state = State();
  std::lock_guard lock(state.lock);
  // A row the device holds shows as size 0 in the table.
  EXPECT_EQ(state.CatalogTable[0].size == 0, c.row0Cleared);
  EXPECT_EQ(state.CatalogTable[1].size == 0, c.row1Cleared);
  EXPECT_NE(state.CatalogTable[2].size, 0u) << "optional rows are never cleared";
}

// Row 0's hex reading ignores case: "1a" and "1A" both match 0x1A. Row 1 compares text exactly:
// "1a0" does not match "1A0". In "AG5" the non-hex 'G' counts as 0, so "G5" reads as 0x05.
INSTANTIATE_TEST_SUITE_P(Versions, FixedImagesHeldTest,
                         ::testing::Values(HeldCase{.name = "BothHeld",
                                                    .row0 = "T0Q712.bin",
                                                    .row1 = "V0Q345.bin",
                                                    .version = {0x12, 3, 4, 5},
                                                    .pageRow1 = "345",
                                                    .row0Cleared = true,
                                                    .row1Cleared = true},
                                           HeldCase{.name = "LowercaseHex",
                                                    .row0 = "T0Q71a.bin",
                                                    .row1 = "V0Q123.bin",
                                                    .version = {0x1A, 0, 0, 0},
                                                    .pageRow1 = "123",
                                                    .row0Cleared = true,
                                                    .row1Cleared = true},
                                           HeldCase{.name = "UppercaseHex",
                                                    .row0 = "T0Q71A.bin",
                                                    .row1 = "V0Q124.bin",
                                                    .version = {0x1A, 0, 0, 0},
                                                    .pageRow1 = "123",
                                                    .row0Cleared = true,
                                                    .row1Cleared = false},
                                           HeldCase{.name = "OtherVersion",
                                                    .row0 = "T0Q71B.bin",
                                                    .row1 = "V0Q1a0.bin",
                                                    .version = {0x1A, 0, 0, 0},
                                                    .pageRow1 = "1A0",
                                                    .row0Cleared = false,
                                                    .row1Cleared = false},
                                           HeldCase{.name = "NonHexCountsAsZero",
                                                    .row0 = "T0QAG5.bin",
                                                    .row1 = "V0Q999.bin",
                                                    .version = {0x05, 0, 0, 0},
                                                    .pageRow1 = "998",
                                                    .row0Cleared = true,
                                                    .row1Cleared = false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowTest, EightRowsListSixLinesInCatalogOrder) {
  Attach({});
  // Two fixed rows and six optional ones: only the six optional rows are listed.
  std::vector<TestImage> images{MakeImage("T0Q713.bin", 1, 1, 1), MakeImage("V0Q346.bin", 2, 2, 1)};
  const char* names[] = {"C0Qz09", "C0Qa01", "C0Q555", "C0Q100", "C0Q000", "C0Q777"};
  for (int k = 0; k < 6; ++k) images.push_back(MakeImage(names[k], 3 + k, 3 + k, 1));
  Publish(images, {"", "", "Z", "A", "M", "B", std::string(36, 'w'), ""});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  // Lines follow catalog order, not sorted order.
  EXPECT_THAT(port.List(),
              ElementsAre(u" 3z09  [ Z ]", u" 3a01  [ A ]", u" 3555  [ M ]", u" 3100  [ B ]",
                          u" 3000  [ " + std::u16string(36, u'w') + u" ]", u" 3777  [  ]"));
  // " 3000  [ " is 9 units, plus 36 'w' and " ]" makes 47, leaving the buffer's 48th unit for the
  // terminator.
  EXPECT_EQ(port.List()[4].size(), 47u) << "fills the 48-unit line buffer to its last unit";
  EXPECT_EQ(port.ListSelection(), 0);
}

TEST_F(WorkflowTest, EmptyCatalogEnablesAnEmptyList) {
  Attach({});
  Publish({}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  EXPECT_TRUE(port.List().empty());
  // With no rows, nothing is selected, yet the list and the start button are still enabled.
  EXPECT_EQ(port.ListSelection(), -1);
  EXPECT_EQ(port.Enabled(ui::kImageList), true);
  EXPECT_EQ(port.Enabled(ui::kStartButton), true);
  std::lock_guard lock(State().lock);
  EXPECT_EQ(State().CatalogRowCount, 0);
}

}  // namespace
}  // namespace vqr::testing
