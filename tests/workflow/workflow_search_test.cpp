// The search as the window drives it: a device unplugged at any step of an identification,
// a device that is plugged in but cannot be opened, and the notices that say why.
#include <gmock/gmock.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "text/string_table.h"
#include "text/text_format.h"
#include "ui/shell/controller.h"
#include "ui/shell/device_notice.h"
#include "workflow/workers.h"
#include "workflow_fixture.h"

namespace vqr::testing {
namespace {

using ::testing::ElementsAre;

// The window's side of an identification: the controller that the front ends drive, with the
// workers run on the test's thread one after the other, and a hook at each step of the
// identification.
class SearchAndUnplugTest : public WorkflowTest {
 protected:
  void SetUp() override {
    WorkflowTest::SetUp();
    controller = std::make_unique<ui::WindowController>(port, timer, context);
    controller->SetWorkerStarter([this](WorkerEntry entry) {
      entry(&controller->WorkerThreads().Context());
      return true;
    });
  }
  void TearDown() override {
    controller.reset();
    WorkflowTest::TearDown();
  }
  void OnStep(std::function<void(IdentifyStep)> hook) {
    controller->WorkerThreads().Context().onStep = std::move(hook);
  }
  // True when sector `first` on holds exactly the image's data.
  bool Holds(const TestImage& image) const {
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
  OnStep([&](IdentifyStep step) {
    if (step != GetParam() || unplugged) return;
    unplugged = true;
    controller->OnInterfaceRemoved(kDeviceVendor);
  });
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
  controller->OnInterfaceRemoved(0x0417);  // another vendor's interface: nothing happens
  EXPECT_EQ(port.List().size(), 2u);
  controller->OnInterfaceRemoved(kDeviceVendor);
  EXPECT_TRUE(port.List().empty());
  EXPECT_EQ(port.Enabled(ui::kImageList), std::optional<bool>(false));
  EXPECT_EQ(port.Text(ui::kStartButton), u"開 始 更 新");
  EXPECT_EQ(controller->SearchCount(), 0);
}

// --- A device that is plugged in but cannot be opened ---

class UnopenableDeviceTest : public SearchAndUnplugTest {
 protected:
  void SetUp() override {
    SearchAndUnplugTest::SetUp();
    controller->SetNoticeHandler([this](const std::u16string& text) { notices.push_back(text); });
    device = std::make_unique<sim::SimBootloader>(MakeInfoPage({}));
  }
  // Plugs the device in as an interface whose claim fails for `reason` (kNone: it opens).
  std::u16string PlugFailing(hid::OpenError reason, int instance = 0) {
    hid::SimInterface failing{hid::SimInterfacePath(0x0416, 0xF360, 30 + instance), 0x0416, 0xF360,
                              device.get()};
    failing.claimFails = reason;
    backend.SetInterfaces({failing});
    return failing.path;
  }
  void Unplug() { backend.SetInterfaces({}); }
  std::u16string Searching(int count) {
    return text::FormatText(text::StringTableEntry(text::kStrSearching), {count});
  }

  std::vector<std::u16string> notices;
};

TEST_F(UnopenableDeviceTest, IsNotFoundAndTheUserIsToldOncePerArrival) {
  const std::u16string path = PlugFailing(hid::OpenError::kAccessDenied);
  for (int tick = 1; tick <= 3; ++tick) {
    controller->Tick();
    EXPECT_FALSE(controller->DevicePresent());
    EXPECT_EQ(port.Text(ui::kDeviceLabel), Searching(tick)) << "the label goes on counting";
  }
  EXPECT_TRUE(port.MessageBoxes().empty()) << "no identification, no numbered error";
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], ui::DeviceNoticeText({hid::OpenError::kAccessDenied, 0, {}, path}));

  // Unplugged for a tick and plugged in again: a new arrival, told again.
  Unplug();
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
  controller->OnInterfaceRemoved(0x0417);  // another vendor's interface
  controller->Tick();
  EXPECT_EQ(notices.size(), 1u);
  controller->OnInterfaceRemoved(kDeviceVendor);
  EXPECT_EQ(controller->SearchCount(), 2) << "searching goes on as it was";
  controller->Tick();
  EXPECT_EQ(notices.size(), 2u);
}

TEST(DeviceNotices, EveryKindHasAWholeTextInBothLanguagesForEachPlatform) {
  using hid::OpenError;
  for (const ui::NoticePlatform platform :
       {ui::NoticePlatform::kLinux, ui::NoticePlatform::kWindows})
    for (const OpenError kind :
         {OpenError::kAccessDenied, OpenError::kBusy, OpenError::kGone, OpenError::kOther}) {
      const ui::DeviceNoticeEntry& entry = ui::FindDeviceNotice(kind, platform);
      EXPECT_EQ(entry.kind, kind);
      EXPECT_EQ(entry.platform, platform);
      EXPECT_EQ(entry.english.back(), u'.');
      EXPECT_EQ(entry.chinese.back(), u'。');
      EXPECT_TRUE(std::none_of(entry.english.begin(), entry.english.end(), [](char16_t c) {
        return c > 0x7E;
      })) << "English text in the English half";
      EXPECT_TRUE(std::any_of(entry.chinese.begin(), entry.chinese.end(),
                              [](char16_t c) { return c >= 0x4E00 && c <= 0x9FFF; }));
    }
}

TEST(DeviceNotices, NameTheCauseAndWhatToDo) {
  using hid::OpenError;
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
  EXPECT_EQ(linuxDenied, english + u"\n\n" + chinese + u"\n\n[/dev/hidraw3] 13: Permission denied");

  for (const ui::NoticePlatform platform :
       {ui::NoticePlatform::kLinux, ui::NoticePlatform::kWindows}) {
    const std::u16string busy = ui::DeviceNoticeText({OpenError::kBusy, 11, {}, u"p"}, platform);
    EXPECT_NE(busy.find(u"another program is using it"), std::u16string::npos);
    EXPECT_NE(busy.find(u"另一個程式正在使用它"), std::u16string::npos);
    EXPECT_EQ(busy.substr(busy.size() - 6), u"[p] 11");
  }
  const std::u16string windowsDenied =
      ui::DeviceNoticeText({OpenError::kAccessDenied, 5, {}, u"p"}, ui::NoticePlatform::kWindows);
  EXPECT_EQ(windowsDenied.find(u"udev"), std::u16string::npos);
  EXPECT_NE(windowsDenied.find(u"Windows denied access"), std::u16string::npos);
  EXPECT_TRUE(ui::DeviceNoticeText({}).empty());
}

}  // namespace
}  // namespace vqr::testing
