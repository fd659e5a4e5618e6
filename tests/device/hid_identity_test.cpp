// An interface's identity: the checks and conversions of what the platforms say of a USB
// device's serial number and port, and the identity the search hands on.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "device/chidio.h"
#include "device/hid_identity.h"
#include "device/hid_simulated.h"
#include "simulator/sim_bootloader.h"

namespace vqr::hid {
namespace {

TEST(HidIdentity, SerialsAreCutAtTheirEndAndRefusedWhenMalformed) {
  struct Case {
    std::u16string raw;
    std::u16string kept;
  };
  const std::u16string longest(kMaxSerialUnits, u'7');
  const Case cases[] = {
      {u"0123ABC", u"0123ABC"},
      {u"", u""},
      {std::u16string(u"AB\0CD", 5), u"AB"},  // a C string ends at its NUL
      {longest, longest},
      {longest + u"7", u""},  // longer than any string descriptor
      {longest + std::u16string(u"\0", 1) + u"garbage", longest},
      {u"X\x1b[2J", u"X\x1b[2J"},  // kept, escaped when printed
      {u"\xD83D\xDE00", u"\xD83D\xDE00"},
      {u"A\xD83D", u""},   // a high half at the end
      {u"A\xDE00Z", u""},  // a low half alone
      {u"A\xD83D"
       u"B",
       u""},  // a high half before another unit
  };
  for (const Case& c : cases) EXPECT_EQ(CheckedSerial(c.raw), c.kept) << c.raw.size() << " units";
}

TEST(HidIdentity, LinuxPortsAreTheUsbDevicesSysfsName) {
  struct Case {
    const char* sysname;
    std::u16string port;
  };
  const Case cases[] = {
      {"1-1", u"1-1"},
      {"1-1.2", u"1-1.2"},
      {"3-10.4.1", u"3-10.4.1"},
      {"2-1.2.3.4.5.6.7", u"2-1.2.3.4.5.6.7"},
      {"2-1.2.3.4.5.6.7.1", u""},  // more ports than hubs can chain
      {"usb1", u""},               // a root hub
      {"1-1:1.0", u""},            // an interface, not a device
      {"1-", u""},
      {"-1", u""},
      {"1-1.", u""},
      {"1-1..2", u""},
      {"1-01", u""},
      {"1-256", u""},
      {"1000-1", u""},
      {"1-1\n", u""},
      {"1-1 ", u""},
      {"1-\xd9\xa1", u""},  // an Arabic-Indic digit one
      {"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(LinuxPort(c.sysname), c.port) << c.sysname;
}

TEST(HidIdentity, WindowsLocationsBecomeTheRootHubAndThePortChain) {
  using namespace std::string_literals;
  struct Case {
    std::u16string paths;
    std::u16string port;
  };
  const Case cases[] = {
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)\0\0"s, u"PCIROOT(0)#PCI(1400)#USBROOT(0)-2"},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)\0ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#"
       u"ACPI(RHUB)#ACPI(HS02)#USB(1)\0\0"s,
       u"PCIROOT(0)#PCI(1400)#USBROOT(0)-2.1"},
      // The first path without a root hub, the second with one.
      {u"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS02)\0"
       u"PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)#USB(3)#USB(4)\0\0"s,
       u"PCIROOT(0)#PCI(1C00)#PCI(0000)#USBROOT(0)-3.4"},
      // An interface of a composite device ends the chain.
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)#USBMI(0)\0\0"s,
       u"PCIROOT(0)#PCI(1400)#USBROOT(0)-2.1"},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"s, u"PCIROOT(0)#PCI(1400)#USBROOT(0)-2"},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USB(3)#USB(4)#USB(5)#USB(6)#USB(7)\0\0"s,
       u"PCIROOT(0)#PCI(1400)#USBROOT(0)-1.2.3.4.5.6.7"},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USB(3)#USB(4)#USB(5)#USB(6)#USB(7)#"
       u"USB(1)\0\0"s,
       u""},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)\0\0"s, u""},  // the root hub itself
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(0)\0\0"s, u""},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(256)\0\0"s, u""},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(02)\0\0"s, u""},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB()\0\0"s, u""},
      {u"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(x)\0\0"s, u""},
      {u"PCI ROOT(0)#USBROOT(0)#USB(1)\0\0"s, u""},
      {u"PCIROOT(0)\x1b[2J#USBROOT(0)#USB(1)\0\0"s, u""},
      {u"\0\0"s, u""},
      {u""s, u""},
      {u"PCIROOT(0)#PCI(" + std::u16string(kMaxPortUnits, u'1') + u")#USBROOT(0)#USB(1)", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(PortFromLocationPaths(c.paths), c.port) << c.paths.size();
}

TEST(HidIdentity, WindowsLocationInformationNamesTheHubAndItsPort) {
  struct Case {
    std::u16string information;
    std::u16string port;
  };
  const Case cases[] = {
      {u"Port_#0002.Hub_#0001", u"hub1-2"},
      {u"Port_#0012.Hub_#0010", u"hub10-12"},
      {u"Port_#0000.Hub_#0001", u""},
      {u"Port_#0002.Hub_#0000", u""},
      {u"Port_#002.Hub_#0001", u""},
      {u"Port_#00x2.Hub_#0001", u""},
      {u"Port_#0002.Hub_#0001 ", u""},
      {u"0000.0014.0000.002.000.000.000.000.000", u""},
      {u"", u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PortFromLocationInformation(c.information), c.port) << c.information.size();
}

// The search hands on the identity of each interface it lists and of the one it opens; the
// simulated devices are numbered as they are plugged in.
TEST(HidIdentity, TheSearchHandsOnEachInterfacesIdentity) {
  const std::array<std::uint8_t, 256> page{};
  SimulatedHidBackend backend;
  sim::SimBootloader first(page);
  sim::SimBootloader second(page);
  const std::u16string firstPath = backend.Plug(&first);
  const std::u16string secondPath = backend.Plug(&second, 0xF361);
  std::vector<SimInterface> interfaces = backend.Interfaces();
  interfaces.back().serial = std::u16string(u"SN-2\0tail", 9);
  interfaces.back().port = u"1-4.2";
  backend.SetInterfaces(interfaces);

  CHidIO io(backend);
  const std::vector<CHidIO::FoundInterface> found = io.MatchingInterfaces(false);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].path, firstPath);
  EXPECT_EQ(found[0].identity, (InterfaceIdentity{u"SIM0001", u"sim-1"}));
  EXPECT_EQ(found[1].path, secondPath);
  EXPECT_EQ(found[1].identity, (InterfaceIdentity{u"SN-2", u"1-4.2"})) << "checked as a platform's";

  EXPECT_EQ(io.OpenedIdentity(), InterfaceIdentity{});
  io.SetPathFilter([&](const std::u16string& path) { return path == secondPath; });
  ASSERT_EQ(io.OpenDevice(), 0xF361u);
  EXPECT_EQ(io.OpenedIdentity(), (InterfaceIdentity{u"SN-2", u"1-4.2"}));
  io.SetPathFilter({});
  backend.Unplug(secondPath);
  backend.Unplug(firstPath);
  EXPECT_EQ(io.OpenDevice(), 0u);
  EXPECT_EQ(io.OpenedIdentity(), InterfaceIdentity{}) << "nothing opened, nothing identified";

  sim::SimBootloader third(page);
  backend.Plug(&third);
  ASSERT_EQ(io.OpenDevice(), 0xF360u);
  EXPECT_EQ(io.OpenedIdentity(), (InterfaceIdentity{u"SIM0003", u"sim-3"}))
      << "a device plugged in later gets a number of its own";
}

}  // namespace
}  // namespace vqr::hid
