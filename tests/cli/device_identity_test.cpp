// The identity fields of vqr03-cli's interface lines and objects, and --device's choice by
// path, serial number or port.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "ui/cli/device_identity.h"

namespace vqr::cli {
namespace {

using ::testing::HasSubstr;

// The fields as the platform gave them: the port escapes the whole line when it prints it, as
// a JSON string escapes them.
TEST(CliIdentity, FieldsCarryTheTextsAsGiven) {
  struct Case {
    std::u16string serial;
    std::u16string port;
    std::string fields;
    std::string json;
  };
  // The fields keep ESC, the newline and U+202E raw; escaping happens when the line is printed.
  // JSON escapes all three, and empty texts give "serial= port=" and empty JSON strings.
  const Case cases[] = {
      {.serial = u"SIM0001",
       .port = u"1-1.2",
       .fields = " serial=SIM0001 port=1-1.2",
       .json = R"({"serial":"SIM0001","port":"1-1.2"})"},
      {.serial = u"",
       .port = u"",
       .fields = " serial= port=",
       .json = R"({"serial":"","port":""})"},
      {.serial = u"X\x1b[2J\nY",
       .port = u"",
       .fields = " serial=X\x1b[2J\nY port=",
       .json = R"({"serial":"X\u001b[2J\nY","port":""})"},
      {.serial = u"\x202e"
                 u"cba",
       .port = u"",
       .fields = " serial=\u202e"
                 "cba port=",
       .json = R"({"serial":"\u202ecba","port":""})"},
      {.serial = u"序號",
       .port = u"PCIROOT(0)#USBROOT(0)-3",
       .fields = " serial=序號 port=PCIROOT(0)#USBROOT(0)-3",
       .json = R"({"serial":"序號","port":"PCIROOT(0)#USBROOT(0)-3"})"},
  };
  for (const Case& c : cases) {
    // The serial comes first and the port second.
    const hid::InterfaceIdentity identity{c.serial, c.port};
    EXPECT_EQ(IdentityFields(identity), c.fields);
    JsonObject object;
    AddIdentity(object, identity);
    EXPECT_EQ(object.Text(), c.json);
  }
}

// A plain value is compared with the whole path, so /dev/hidraw10 does not match /dev/hidraw1.
// "serial:" matches exactly, case included, either the raw serial or its escaped form ("SN 7\t" as
// a tab or as backslash-t). "port:" matches exactly. An identity with no serial or port matches
// neither prefix, even with an empty value.
TEST(CliIdentity, DeviceChoiceMatchesAsGivenOrAsShown) {
  const std::u16string path = u"/dev/hidraw1";
  const hid::InterfaceIdentity plain{u"SN 7\t", u"1-1.2"};
  const hid::InterfaceIdentity none{};
  struct Case {
    std::string device;
    const hid::InterfaceIdentity* identity;
    bool matches;
  };
  const Case cases[] = {
      {.device = "/dev/hidraw1", .identity = &none, .matches = true},
      {.device = "/dev/hidraw10", .identity = &none, .matches = false},
      {.device = "serial:SN 7\t", .identity = &plain, .matches = true},  // as the platform gives it
      {.device = "serial:SN 7\\t", .identity = &plain, .matches = true},  // as a line shows it
      {.device = "serial:SN 7", .identity = &plain, .matches = false},
      {.device = "serial:sn 7\t",
       .identity = &plain,
       .matches = false},  // serials are compared exactly
      {.device = "port:1-1.2", .identity = &plain, .matches = true},
      {.device = "port:1-1", .identity = &plain, .matches = false},
      {.device = "port:1-1.2", .identity = &none, .matches = false},
      {.device = "serial:", .identity = &none, .matches = false},  // no serial is not an empty one
      {.device = "port:", .identity = &none, .matches = false},
      {.device = "serial:/dev/hidraw1",
       .identity = &none,
       .matches = false},  // a serial is not a path
      {.device = "port:/dev/hidraw1", .identity = &none, .matches = false},
  };
  // The path is always /dev/hidraw1, so only the choice and the identity vary.
  for (const Case& c : cases)
    EXPECT_EQ(ChoiceMatches(ParseDeviceChoice(c.device), path, *c.identity), c.matches) << c.device;

  // An empty string means the choice is acceptable; a prefix with nothing after the colon gets a
  // message.
  EXPECT_EQ(DeviceChoiceError("/dev/hidraw1"), "");
  EXPECT_EQ(DeviceChoiceError("serial:X"), "");
  EXPECT_EQ(DeviceChoiceError("port:1-1"), "");
  EXPECT_THAT(DeviceChoiceError("serial:"), HasSubstr("serial number after the colon"));
  EXPECT_THAT(DeviceChoiceError("port:"), HasSubstr("port after the colon"));
}

TEST(CliIdentity, ASerialOfSeveralDevicesIsRefusedNamingTheirPorts) {
  // Builds entries named /dev/hidraw1, /dev/hidraw2 and so on. The digit comes from the size after
  // emplace_back, so the first entry gets 1; this works for up to nine entries.
  const auto found = [](std::vector<hid::InterfaceIdentity> identities) {
    std::vector<CHidIO::FoundInterface> interfaces;
    for (const hid::InterfaceIdentity& identity : identities) {
      CHidIO::FoundInterface& entry = interfaces.emplace_back();
      entry.path =
          u"/dev/hidraw" + std::u16string(1, static_cast<char16_t>(u'0' + interfaces.size()));
      entry.product = 0xF360;
      entry.identity = identity;
    }
    return interfaces;
  };
  const DeviceChoice serial = ParseDeviceChoice("serial:A1");
  // No match, or a single one, is not ambiguous and gives an empty string.
  EXPECT_EQ(AmbiguousChoice(serial, {}), "");
  EXPECT_EQ(AmbiguousChoice(serial, found({{u"A1", u"1-1"}})), "");
  // Two ports are joined with "and". With three, commas come first and "and" comes last, and an
  // empty port reads "an unknown port".
  EXPECT_EQ(AmbiguousChoice(serial, found({{u"A1", u"1-1"}, {u"A1", u"1-2.4"}})),
            "2 devices have the serial number A1, at ports 1-1 and 1-2.4: choose one with "
            "--device port:PORT");
  EXPECT_EQ(AmbiguousChoice(serial, found({{u"A1", u"1-1"}, {u"A1", u""}, {u"A1", u"3-2"}})),
            "3 devices have the serial number A1, at ports 1-1, an unknown port and 3-2: choose "
            "one with --device port:PORT");
  // The serial appears raw in the message, ESC included.
  EXPECT_EQ(AmbiguousChoice(ParseDeviceChoice("serial:\x1b[2J"),
                            found({{u"\x1b[2J", u"1-1"}, {u"\x1b[2J", u"1-2"}})),
            "2 devices have the serial number \x1b[2J, at ports 1-1 and 1-2: choose one with "
            "--device port:PORT");
  // Two devices on one port cannot be told apart by port, so the message points to --device PATH.
  EXPECT_EQ(AmbiguousChoice(ParseDeviceChoice("port:1-1"), found({{u"A", u"1-1"}, {u"B", u"1-1"}})),
            "2 devices are at port 1-1: choose one with --device PATH");
}

}  // namespace
}  // namespace vqr::cli
