// The identity of each device through the real hidapi backend and libudev over the emulated
// kernel: the serial number and the port of the USB device above each hidraw node, in the
// search and in vqr03-cli's listing, and the choice of a device by either.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli_process.h"
#include "demo/demo.h"
#include "device/chidio.h"
#include "device/hid_backend.h"
#include "emulated_hidraw.h"
#include "simulator/sim_bootloader.h"

namespace vqr {
namespace {

using testing::Finished;
using ::testing::HasSubstr;
using testing::Json;
using testing::JsonReader;

// Devices of the family on different ports with serials of their own, beside one of another
// vendor.
class HidrawIdentityTest : public ::testing::Test {
 protected:
  HidrawIdentityTest()
      : content(demo::MakeSampleContent()), first(content.infoPage), second(content.infoPage) {}

  Finished Cli(const std::vector<std::string>& arguments) {
    static int runs = 0;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    testing::CliProcess process(
        VQR_CLI_PATH, arguments, ::testing::TempDir(),
        std::string("hidraw_identity_") + info->name() + "_" + std::to_string(++runs));
    return process.Wait();
  }

  static std::vector<Json> Events(const std::string& out, const std::string& event) {
    std::vector<Json> found;
    for (const std::string& line : testing::SplitLines(out)) {
      const std::optional<Json> parsed = JsonReader::Parse(line);
      EXPECT_TRUE(parsed && parsed->IsObject()) << line;
      if (parsed && parsed->IsObject() && (*parsed)["event"].Str() == event)
        found.push_back(*parsed);
    }
    return found;
  }

  demo::SampleContent content;
  sim::SimBootloader first;
  sim::SimBootloader second;
  // After the devices, so destroyed before them (see hidraw_device_test.cpp).
  test::EmulatedHidraw kernel;
};

TEST_F(HidrawIdentityTest, EachDeviceHasTheSerialAndPortOfItsUsbDevice) {
  kernel.Plug(0x046D, 0xC52B, nullptr, {.serial = "OTHER", .port = "1-9"});
  const std::string a =
      kernel.Plug(0x0416, 0xF360, &first, {.serial = "VQR-A-0001", .port = "1-4.2"});
  const std::string b =
      kernel.Plug(0x0416, 0xF361, &second, {.serial = "B\x1b[2J 0002", .port = "3-1"});
  const std::string bare = kernel.Plug(0x0416, 0xF362, nullptr);  // no serial, port 1-4

  CHidIO io(hid::PlatformHidBackend());
  const std::vector<CHidIO::FoundInterface> found = io.MatchingInterfaces(false);
  std::map<std::string, hid::InterfaceIdentity> byNode;
  for (const CHidIO::FoundInterface& entry : found)
    byNode[std::string(entry.path.begin(), entry.path.end())] = entry.identity;
  ASSERT_EQ(byNode.size(), 3u);
  EXPECT_EQ(byNode[a], (hid::InterfaceIdentity{u"VQR-A-0001", u"1-4.2"}));
  EXPECT_EQ(byNode[b], (hid::InterfaceIdentity{u"B\x1b[2J 0002", u"3-1"}));
  EXPECT_EQ(byNode[bare], (hid::InterfaceIdentity{u"", u"1-4"}));

  const Finished listing = Cli({"--list-devices"});
  EXPECT_EQ(listing.exitCode, 0) << listing.err;
  EXPECT_THAT(listing.out, HasSubstr("interface: " + a +
                                     " product=f360 serial=VQR-A-0001 port=1-4.2 open=ok\n"));
  EXPECT_THAT(listing.out, HasSubstr("interface: " + b +
                                     " product=f361 serial=B\\x1b[2J 0002 port=3-1 open=ok\n"));
  EXPECT_THAT(listing.out,
              HasSubstr("interface: " + bare + " product=f362 serial= port=1-4 open="));

  const std::vector<Json> listed = Events(Cli({"--list-devices", "--json"}).out, "interface");
  ASSERT_EQ(listed.size(), 3u);
  std::map<std::string, std::pair<std::string, std::string>> jsonByNode;
  for (const Json& entry : listed)
    jsonByNode[entry["path"].Str()] = {entry["serial"].Str(), entry["port"].Str()};
  EXPECT_EQ(jsonByNode[a], std::make_pair(std::string("VQR-A-0001"), std::string("1-4.2")));
  EXPECT_EQ(jsonByNode[b], std::make_pair(std::string("B\x1b[2J 0002"), std::string("3-1")));
  EXPECT_EQ(jsonByNode[bare], std::make_pair(std::string(""), std::string("1-4")));

  // Chosen by serial (as the platform gives it or as the listing shows it) or by port: the
  // device event names the one identified.
  struct Choice {
    std::string device;
    std::string path;
  };
  const Choice choices[] = {
      {"serial:VQR-A-0001", a},     {"port:1-4.2", a}, {"serial:B\x1b[2J 0002", b},
      {"serial:B\\x1b[2J 0002", b}, {"port:3-1", b},
  };
  for (const Choice& choice : choices) {
    const Finished run = Cli(
        {"--device", choice.device, "--wait", "0", "--json", "--server", "http://127.0.0.1:9/"});
    const std::vector<Json> devices = Events(run.out, "device");
    ASSERT_EQ(devices.size(), 1u) << choice.device << "\n" << run.out << run.err;
    EXPECT_EQ(devices[0]["path"].Str(), choice.path) << choice.device;
    EXPECT_EQ(devices[0]["version"].Str(), "1002") << choice.device;
  }
  const Finished none = Cli({"--device", "port:1-4.3", "--wait", "0"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr("no device found"));
}

// A serial number that two devices give (a batch programmed alike) chooses neither: exit 2, and
// the refusal names both ports, so the user can choose by port.
TEST_F(HidrawIdentityTest, ASerialOfTwoDevicesIsRefusedNamingTheirPorts) {
  const std::string a = kernel.Plug(0x0416, 0xF360, &first, {.serial = "SAME", .port = "1-2"});
  const std::string b = kernel.Plug(0x0416, 0xF360, &second, {.serial = "SAME", .port = "2-1.3"});

  const Finished refused = Cli({"--device", "serial:SAME", "--wait", "0"});
  EXPECT_EQ(refused.exitCode, 2) << refused.out << refused.err;
  EXPECT_THAT(refused.err, HasSubstr("vqr03-cli: 2 devices have the serial number SAME, at ports "
                                     "1-2 and 2-1.3: choose one with --device port:PORT"));
  EXPECT_THAT(refused.err, HasSubstr("interface: " + a + " product=f360 serial=SAME port=1-2"));
  EXPECT_THAT(refused.err, HasSubstr("interface: " + b + " product=f360 serial=SAME port=2-1.3"));
  EXPECT_EQ(first.ReportsSeen() + second.ReportsSeen(), 0u) << "neither device was used";

  const Finished chosen =
      Cli({"--device", "port:2-1.3", "--wait", "0", "--json", "--server", "http://127.0.0.1:9/"});
  const std::vector<Json> devices = Events(chosen.out, "device");
  ASSERT_EQ(devices.size(), 1u) << chosen.out << chosen.err;
  EXPECT_EQ(devices[0]["path"].Str(), b);
  EXPECT_EQ(devices[0]["serial"].Str(), "SAME");
  EXPECT_EQ(devices[0]["port"].Str(), "2-1.3");
}

}  // namespace
}  // namespace vqr
