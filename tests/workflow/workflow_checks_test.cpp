// The checks across the images of one run before anything is written: ranges that share a
// sector and images that would leave no information page the updater accepts.
#include <gmock/gmock.h>

#include <optional>
#include <string>
#include <vector>

#include "workflow/workers.h"
#include "workflow_fixture.h"

namespace vqr::testing {
namespace {

using ::testing::ElementsAre;

// --- Checks across the images of one run ---

const Box kDone{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation};

// Runs the update of `images` with the optional item `selection` on the attached device. When
// it is refused, the device saw nothing after the information page's read, the box is
// `refusal` and one diagnostic line holds `why`.
void ExpectRefusedOrDone(WorkflowTest& t, const std::vector<TestImage>& images, int selection,
                         bool accepted, const std::string& refusal, const std::string& why) {
  t.Publish(images, {});
  ASSERT_EQ(IdentifyThread(&t.context), 1u);
  t.port.UserSelects(selection);
  const std::vector<std::uint8_t> flashBefore = t.device->Flash();
  std::vector<std::string> lines;
  t.context.diagnose = [&lines](const std::string& line) { lines.push_back(line); };
  UpdateThread(&t.context);
  if (accepted) {
    EXPECT_THAT(BoxesOf(t.port), ElementsAre(kDone));
    for (std::size_t i = 0; i < images.size(); ++i)
      if (i < 2 || static_cast<int>(i) == selection + 2) ExpectImageInFlash(*t.device, images[i]);
    return;
  }
  EXPECT_THAT(BoxesOf(t.port), ElementsAre(Error(refusal)));
  EXPECT_EQ(WireCommands(t.tracePath), std::vector<std::string>{"read 8175+1"});
  EXPECT_TRUE(t.device->Flash() == flashBefore) << "the flash changed";
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(why), std::string::npos) << lines[0];
}

// Two images of one run may not share a sector: the later would overwrite the earlier, and
// both would still read back as written. Ranges that only touch are fine, and so is an
// overlap with an optional image the run does not install.
struct OverlapCase {
  const char* name;
  std::vector<TestImage> images;
  int selection;
  bool accepted;
};
class OverlapTest : public WorkflowTest, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(OverlapTest, ImagesOfOneRunMayNotShareASector) {
  Attach({});
  ExpectRefusedOrDone(*this, GetParam().images, GetParam().selection, GetParam().accepted,
                      "錯誤碼: 0402 -14", "overlap");
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, OverlapTest,
    ::testing::Values(
        OverlapCase{.name = "FixedImagesShareTheirEdge",
                    .images = {MakeImage("T0Q713.bin", 3, 5, 2), MakeImage("V0Q346.bin", 5, 6, 1)},
                    .selection = -1,
                    .accepted = false},
        OverlapCase{
            .name = "OptionalImageInsideTheFirst",
            .images = {MakeImage("T0Q713.bin", 3, 9, 2), MakeImage("V0Q346.bin", 10, 10, 16),
                       MakeImage("C0Q234.bin", 4, 4, 1)},
            .selection = 0,
            .accepted = false},
        OverlapCase{.name = "OneSectorEach",
                    .images = {MakeImage("T0Q713.bin", 7, 7, 1), MakeImage("V0Q346.bin", 7, 7, 16)},
                    .selection = -1,
                    .accepted = false},
        OverlapCase{.name = "RangesThatOnlyTouch",
                    .images = {MakeImage("T0Q713.bin", 3, 5, 2), MakeImage("V0Q346.bin", 6, 6, 1)},
                    .selection = -1,
                    .accepted = true},
        OverlapCase{
            .name = "WithTheOptionalImageNotSelected",
            .images = {MakeImage("T0Q713.bin", 3, 5, 2), MakeImage("V0Q346.bin", 10, 10, 16),
                       MakeImage("C0Q234.bin", 20, 21, 0), MakeImage("C0Q299.bin", 21, 22, 1)},
            .selection = 0,
            .accepted = true}),
    [](const auto& info) { return std::string(info.param.name); });

// An image may rewrite the information page (page 8175, the last page of sector 510) only with
// a page the updater goes on with for this device: its model code and an updater generation of
// at most 3. A page left erased, or one that names another model or a newer updater, would
// leave the device unusable to the updater.
struct InfoPageCase {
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
    const std::size_t at = (std::size_t{kInfoPage} - c.first * 16u) * 256;
    ASSERT_LE(at + 256, image.data.size());
    std::copy(bytes.begin(), bytes.end(), image.data.begin() + at);
    std::string error;
    image.package = BuildImage("Q713", image.header, image.data, &error);
    ASSERT_FALSE(image.package.empty()) << error;
  }
  ExpectRefusedOrDone(*this, {image}, -1, c.accepted, "錯誤碼: 0402 -15", "information page 8175");
}

InfoPageFields NewerVersions(std::uint8_t generation = 3, const std::string& model = "AB7C") {
  InfoPageFields fields;  // new versions of both fixed images, as a vendor records them
  fields.version = {0x13, 0x00, 0x00, 0x00};
  fields.row1 = "346";
  fields.generation = generation;
  fields.model = model;
  return fields;
}

INSTANTIATE_TEST_SUITE_P(Pages, InfoPageImageTest,
                         ::testing::Values(InfoPageCase{.name = "NewPageInTheTail",
                                                        .first = 510,
                                                        .last = 510,
                                                        .tailPages = 16,
                                                        .page = NewerVersions(),
                                                        .accepted = true},
                                           InfoPageCase{.name = "NewPageInAFullSector",
                                                        .first = 510,
                                                        .last = 511,
                                                        .tailPages = 1,
                                                        .page = NewerVersions(),
                                                        .accepted = true},
                                           InfoPageCase{.name = "NewPageAfterAFullSector",
                                                        .first = 509,
                                                        .last = 510,
                                                        .tailPages = 16,
                                                        .page = NewerVersions(),
                                                        .accepted = true},
                                           InfoPageCase{.name = "PageOfGenerationZero",
                                                        .first = 510,
                                                        .last = 510,
                                                        .tailPages = 16,
                                                        .page = NewerVersions(0),
                                                        .accepted = true},
                                           InfoPageCase{.name = "PageAskingForGeneration4",
                                                        .first = 510,
                                                        .last = 510,
                                                        .tailPages = 16,
                                                        .page = NewerVersions(4),
                                                        .accepted = false},
                                           InfoPageCase{.name = "PageOfAnotherModel",
                                                        .first = 510,
                                                        .last = 510,
                                                        .tailPages = 16,
                                                        .page = NewerVersions(3, "AB7D"),
                                                        .accepted = false},
                                           InfoPageCase{.name = "ImageDataWherePageBelongs",
                                                        .first = 509,
                                                        .last = 510,
                                                        .tailPages = 16,
                                                        .page = std::nullopt,
                                                        .accepted = false},
                                           InfoPageCase{.name = "PageErasedBeyondTheTail",
                                                        .first = 510,
                                                        .last = 510,
                                                        .tailPages = 15,
                                                        .page = std::nullopt,
                                                        .accepted = false},
                                           InfoPageCase{.name = "PageErasedInALastSectorOfNoPages",
                                                        .first = 509,
                                                        .last = 510,
                                                        .tailPages = 0,
                                                        .page = std::nullopt,
                                                        .accepted = false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqr::testing
