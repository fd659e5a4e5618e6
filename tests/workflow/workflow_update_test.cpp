// The update run end to end: the images programmed and verified on a simulated device, the
// rows a selection installs, and every way a run can fail before or while it writes.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "text/text_format.h"
#include "workflow/program.h"
#include "workflow/workers.h"
#include "workflow_fixture.h"

namespace vqr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Builds the exact wire trace for programming one image: an open carrying the sector count, an
// erase and a write for each sector, then a read-back of each. Writes and reads are addressed in
// pages at 16 pages per sector, and the last sector writes only tailPages. For example, first=3,
// last=5 and tailPages=2 give "open 3", erase 3, write 48+16, erase 4, write 64+16, erase 5, write
// 80+2, then read 48+16, read 64+16, read 80+2.
std::vector<std::string> ExpectedProgramming(const ImageHeader& header) {
  std::vector<std::string> expected{"open " + std::to_string(header.last - header.first + 1)};
  // Every sector except the last is full. The last one is handled after the loop so that its
  // shorter tail can be used.
  for (std::uint32_t s = header.first; s < header.last; ++s) {
    expected.push_back("erase " + std::to_string(s));
    expected.push_back("write " + std::to_string(s * 16) + "+16");
  }
  expected.push_back("erase " + std::to_string(header.last));
  expected.push_back("write " + std::to_string(header.last * 16) + "+" +
                     std::to_string(header.tailPages));
  // Verification begins only after every sector of this image is written, in the same sector
  // order.
  for (std::uint32_t s = header.first; s < header.last; ++s)
    expected.push_back("read " + std::to_string(s * 16) + "+16");
  expected.push_back("read " + std::to_string(header.last * 16) + "+" +
                     std::to_string(header.tailPages));
  return expected;
}

// --- The update run ---

TEST_F(WorkflowTest, UpdatesBothFixedImagesAndTheSelectedOne) {
  Attach({});
  const auto images = StandardImages();
  // Rows 0 and 1 get empty names, so only rows 2 and 3 appear in the list the user picks from.
  // That is why index 1 means row 3.
  Publish(images, {"", "", "Demo", "Other"});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  port.UserSelects(1);  // row 3
  ASSERT_EQ(UpdateThread(&context), 1u);

  EXPECT_THAT(BoxesOf(port),
              ElementsAre(Box{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation}));
  // A successful run leaves the program open for the user; only failures set an exit code.
  EXPECT_FALSE(port.ExitCode().has_value());
  EXPECT_EQ(text::Utf16ToUtf8(port.Text(ui::kStartButton)), "- 更 新 完 成 -");
  EXPECT_EQ(port.Enabled(ui::kStartButton), false);
  EXPECT_EQ(port.Enabled(ui::kExitButton), true);
  EXPECT_EQ(port.Enabled(ui::kImageList), false);
  ExpectImageInFlash(*device, images[0]);
  ExpectImageInFlash(*device, images[1]);
  ExpectImageInFlash(*device, images[3]);
  // A page of 256 bytes all 0xFF is the erased state, so row 2's first page must be untouched.
  std::array<std::uint8_t, 256> erased;
  erased.fill(0xFF);
  EXPECT_EQ(device->Page(20 * 16), erased) << "row 2 was not selected";

  // The trace opens with one read that comes before any image. The images then follow in row order
  // 0, 1, 3, and a single close ends the run.
  std::vector<std::string> expected{"read 8175+1"};
  for (int row : {0, 1, 3}) {
    const auto programming = ExpectedProgramming(images[row].header);
    expected.insert(expected.end(), programming.begin(), programming.end());
  }
  expected.push_back("close");
  EXPECT_EQ(WireCommands(tracePath), expected);
  // The first request is the catalog. The image files follow in the same order they are
  // programmed.
  EXPECT_THAT(server.Requests(), ElementsAre("Door3/AB7C.Bin", "Pool37x/T0Q713.bin",
                                             "Pool37x/V0Q346.bin", "Pool37x/C0Q299.bin"));
  // Any command the simulated device refused would mean the trace above was not fully accepted.
  EXPECT_EQ(device->RejectedCommands(), 0u);
}

TEST_F(WorkflowTest, ProgressTextsFollowEachSector) {
  Attach({});
  // One image spanning sectors 3 to 5 with a 2-page tail. The caption list below must match
  // exactly, so an extra or missing progress update fails the test.
  Publish({MakeImage("T0Q713.bin", 3, 5, 2)}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  ASSERT_EQ(UpdateThread(&context), 1u);
  std::vector<std::string> captions;
  for (const auto& caption : Captions()) captions.push_back(text::Utf16ToUtf8(caption));
  EXPECT_THAT(captions, ElementsAre("下載更新檔中...", "[     3 ]", "T -     2 -", "T -     1 -",
                                    "Verify T -     2 -", "Verify T -     1 -",
                                    "Verify T Complete!", "- 更 新 完 成 -"));
}

// One row-selection scenario. It holds the list index the user picks (-1 for none), whether the
// device reports rows 0 and 1 as already present, and the image files and progress letters the run
// must produce.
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
    // These info-page values make the device report that rows 0 and 1 are already installed, so
    // those rows are expected to be skipped.
    fields.version[0] = 0x13;
    fields.row1 = "346";
  }
  Attach(fields);
  Publish(StandardImages(), {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  port.UserSelects(c.selection);
  std::vector<char> letters;
  // Consecutive repeats are collapsed, so each installed image adds one letter however many
  // progress updates it sends.
  context.progress = [&](const ProgramProgress& p) {
    if (letters.empty() || letters.back() != p.letter) letters.push_back(p.letter);
  };
  ASSERT_EQ(UpdateThread(&context), 1u);
  std::vector<std::string> requested = server.Requests();
  requested.erase(requested.begin());  // the catalog
  EXPECT_EQ(requested, c.requested);
  EXPECT_EQ(letters, c.letters);
  // Even when every row is skipped and nothing is requested, the run still ends with a close.
  EXPECT_EQ(WireCommands(tracePath).back(), "close");
}

INSTANTIATE_TEST_SUITE_P(Rows, RowSelectionTest,
                         ::testing::Values(SelectionCase{.name = "NothingSelected",
                                                         .selection = -1,
                                                         .holdsFixed = false,
                                                         .requested = {"Pool37x/T0Q713.bin",
                                                                       "Pool37x/V0Q346.bin"},
                                                         .letters = {'T', 'V'}},
                                           SelectionCase{.name = "FixedHeldFirstItem",
                                                         .selection = 0,
                                                         .holdsFixed = true,
                                                         .requested = {"Pool37x/C0Q234.bin"},
                                                         .letters = {'C'}},
                                           SelectionCase{.name = "AllSkipped",
                                                         .selection = -1,
                                                         .holdsFixed = true,
                                                         .requested = {},
                                                         .letters = {}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkflowTest, TwoRowCatalogInstallsBothWhateverTheSelection) {
  Attach({});
  Publish({MakeImage("T0Q713.bin", 1, 1, 1), MakeImage("V0Q346.bin", 2, 2, 1)}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  // With only two catalog rows there is nothing to choose, so the list stays empty and the
  // selection of 3 is ignored.
  EXPECT_TRUE(port.List().empty());
  port.UserSelects(3);
  ASSERT_EQ(UpdateThread(&context), 1u);
  // The three requests are the catalog plus both images.
  EXPECT_EQ(server.Requests().size(), 3u);
}

TEST_F(WorkflowTest, ZeroSizedRowIsSkippedAndEmptyCatalogStillCloses) {
  Attach({});
  Publish({}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  ASSERT_EQ(UpdateThread(&context), 1u);
  EXPECT_EQ(server.Requests().size(), 1u);
  // With no rows, the run does only the leading read and the close, and shows one box.
  EXPECT_EQ(WireCommands(tracePath), (std::vector<std::string>{"read 8175+1", "close"}));
  EXPECT_EQ(BoxesOf(port).size(), 1u);
}

// One way a run can fail. arrange alters the server, the device or the fixture after
// identification and before the update. boxes and lastCaption give what the user must end up
// seeing.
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
  GetParam().arrange(*this, server, *device);
  // Taken before the run so that failures caught before programming can be shown to leave the
  // flash byte-for-byte unchanged.
  const std::vector<std::uint8_t> flashBefore = device->Flash();
  EXPECT_EQ(UpdateThread(&context), 0u);
  EXPECT_THAT(BoxesOf(port), ElementsAreArray(GetParam().boxes));
  // Every failure sets exit code 0, unlike a successful run, which sets none.
  EXPECT_EQ(port.ExitCode(), 0);
  EXPECT_EQ(text::Utf16ToUtf8(Captions().back()), GetParam().lastCaption);
  for (const auto& caption : Captions()) EXPECT_NE(text::Utf16ToUtf8(caption), "- 更 新 完 成 -");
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
                     // The allocation for row 1 is its catalog size plus 128, so failing exactly
                     // that size makes the second download run out of memory.
                     FailNextAllocationOf(State().CatalogTable[1].size + 128);
                   },
                   {Error("錯誤碼: 0401+ 1")},
                   "下載更新檔中..."},
        // A size no image header can describe (and whose + 128 would wrap): a malformed
        // image, not a lack of memory.
        RunFailure{"SizeBeyondAnyImage",
                   [](WorkflowTest&, LoopbackServer&, sim::SimBootloader&) {
                     std::lock_guard lock(State().lock);
                     State().CatalogTable[0].size = 0xFFFFFFF0u;
                   },
                   {Error("錯誤碼: 0402 -11")},
                   "下載更新檔中..."},
        RunFailure{"ImageUrlTooLong",
                   [](WorkflowTest& t, LoopbackServer&, sim::SimBootloader&) {
                     // The base alone is 88 characters, which pushes the full image URL past what
                     // the run accepts.
                     t.context.serverBase = "http://127.0.0.1/" + std::string(70, 'd') + "/";
                   },
                   {Error("錯誤碼: 0402 -10")},
                   "下載更新檔中..."},
        RunFailure{"WrongLength",
                   [](WorkflowTest& t, LoopbackServer& s, sim::SimBootloader&) {
                     auto image = t.StandardImages()[0].package;
                     // One trailing byte makes the package length differ from what it declares.
                     image.push_back(0);
                     s.Put("Pool37x/T0Q713.bin", image);
                   },
                   {Error("錯誤碼: 0402 -3")},
                   "下載更新檔中..."},
        RunFailure{"ImageOfAnotherModel",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // A package built with a different name is treated as belonging to another
                     // model.
                     s.Put("Pool37x/T0Q713.bin", MakeImage("T0ZZZZ", 3, 5, 2).package);
                   },
                   {Error("錯誤碼: 0402 -7")},
                   "下載更新檔中..."},
        RunFailure{"DownloadFails",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // Cutting the response to 100 bytes drops the connection partway through the
                     // second image.
                     s.Truncate("Pool37x/V0Q346.bin", 100);
                   },
                   DroppedConnection("錯誤碼: 0402", {}), "下載更新檔中..."},
        RunFailure{"RangeBeyondTheData",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // A package whose range asks for more sectors than it carries.
                     const TestImage small = MakeImage("T0Q713.bin", 3, 3, 1);
                     std::string error;
                     // The header claims sectors 3 to 9 but carries data for only one sector.
                     const PackageHeaderFields header{
                         .tailPages = 1, .firstSector = 3, .lastSector = 9};
                     s.Put("Pool37x/T0Q713.bin",
                           BuildPackage("Q713", kModeImage, header, small.data, &error));
                   },
                   {Error("錯誤碼: 0402 -11")},
                   "下載更新檔中..."},
        RunFailure{"FlippedBits",
                   [](WorkflowTest&, LoopbackServer&, sim::SimBootloader& d) {
                     // Bits flip only on read-back, so programming succeeds and verification
                     // reports the mismatch. That makes this the only case that reaches the
                     // device, so its flash is not compared.
                     d.FlipBitsOnRead(20 * 16 + 5, 7, 5, 0x80);  // row 2, a full sector
                   },
                   {Error("錯誤碼: 0403+ 2\n    4128\n       5")},
                   "Verify C Complete!",
                   true},
        // Failures of the last image the run installs, found before the first is written.
        RunFailure{"LastImageMissing",
                   [](WorkflowTest&, LoopbackServer& s, sim::SimBootloader&) {
                     // Removing row 2's file, the last one the run installs, must still fail
                     // before anything is written.
                     s.Remove("Pool37x/C0Q234.bin");
                   },
                   {Error("錯誤碼: 0402 -7")},
                   "下載更新檔中..."},
        RunFailure{"LastImageCutShort",
                   [](WorkflowTest& t, LoopbackServer& s, sim::SimBootloader&) {
                     auto image = t.StandardImages()[2].package;
                     // Dropping the last 256 bytes leaves the package shorter than it declares.
                     image.resize(image.size() - 256);
                     s.Put("Pool37x/C0Q234.bin", image);
                   },
                   {Error("錯誤碼: 0402 -3")},
                   "下載更新檔中..."},
        RunFailure{"NoMemoryAtTheLastRow",
                   [](WorkflowTest&, LoopbackServer&, sim::SimBootloader&) {
                     // A size of its own: rows 1 and 2 have images of the same length.
                     std::lock_guard lock(State().lock);
                     // Row 2's size is changed so that the failed allocation cannot match row 1
                     // instead.
                     State().CatalogTable[2].size = 5000;
                     FailNextAllocationOf(5000 + 128);
                   },
                   {Error("錯誤碼: 0401+ 2")},
                   "下載更新檔中..."}),
    [](const auto& info) { return std::string(info.param.name); });

// The flash size is the device's: an image high in a larger flash installs, and a catalog row
// far larger than its image (a buffer of 3,000,000 bytes) is simply tried.
TEST_F(WorkflowTest, InstallsImagesBeyondTwoMiBAndLargeRows) {
  // At 256-byte pages, 16384 pages is 4,194,304 bytes.
  flashPages = 16384;  // a 4 MiB flash
  Attach({});
  // Sector 599 starts at 599 × 16 × 256 = 2,453,504 bytes, beyond 2 MiB, so addressing must follow
  // the device's flash size.
  const TestImage high = MakeImage("T0Q713.bin", 599, 600, 4);
  Publish({high}, {});
  ASSERT_EQ(IdentifyThread(&context), 1u);
  {
    std::lock_guard lock(State().lock);
    // A row size far larger than the image only enlarges the buffer; the run must still succeed.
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
  // A 20 ms bound makes each unanswered read give up quickly instead of stalling the test.
  backend.SetTransferBound(std::chrono::milliseconds(20));
  // The device accepts the writes but never returns read data. The run must report a verify
  // failure instead of treating the missing data as a match.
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
  // Slowing the device keeps the first run busy long enough for the second call to arrive while it
  // is still running.
  device->SetPacing(std::chrono::microseconds(200), std::chrono::microseconds(0));
  // The first run is started on its own thread, and the loop below spins until it marks itself
  // running. Only then is the second call made.
  std::thread first([this] { UpdateThread(&context); });
  while (!shared.updateRunning.load()) std::this_thread::yield();
  // The overlapping call must return 0 at once, without sending any command of its own.
  EXPECT_EQ(UpdateThread(&context), 0u);
  first.join();
  // Only the first run's commands reach the device, so the second press added nothing to the
  // count.
  EXPECT_EQ(device->TestCommands().size(), 2u) << "one opening and one closing command";
}

}  // namespace
}  // namespace vqr::testing
