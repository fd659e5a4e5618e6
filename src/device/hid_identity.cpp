/*
 * Checks and converts the text a platform gives about a USB device before the program keeps it. A
 * serial is cut at its first NUL, bounded in length and checked for surrogate halves without a
 * partner. A Linux sysfs name is checked against the bus-and-chain form and kept unchanged. A
 * Windows location path is split on '#', and its first USBROOT element plus the USB(N) elements
 * after it are rewritten as a controller prefix, '-' and a dotted chain. Windows location
 * information is parsed from a fixed-width form. IsPortNumber and Split supply the shared number
 * rule and the separator splitting.
 */
#include "device/hid_identity.h"

#include <vector>

namespace vqr::hid {

namespace {

// Takes char32_t so that both char16_t units and wider characters can be passed without narrowing.
bool IsDigit(char32_t c) {
  return c >= u'0' && c <= u'9';
}

// A decimal number of 1 to 3 digits from 1 to 255 without a leading zero, as its digits.
bool IsPortNumber(std::u16string_view digits) {
  // At most three digits keeps value at or below 999, so it cannot overflow. "256" fails only at
  // the final bound, and "007" fails on its leading zero.
  if (digits.empty() || digits.size() > 3 || digits[0] == u'0') return false;
  unsigned value = 0;
  for (const char16_t c : digits) {
    if (!IsDigit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - u'0');
  }
  return value <= 255;
}

// Always yields at least one part. Empty text gives one empty part, and neighbouring or trailing
// separators give empty parts ("1..2" gives "1", "", "2"), which IsPortNumber then rejects.
std::vector<std::u16string_view> Split(std::u16string_view text, char16_t separator) {
  std::vector<std::u16string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::u16string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// "NAME(ARGUMENT)": the argument when `element` is one of `name`.
bool ElementArgument(std::u16string_view element, std::u16string_view name,
                     std::u16string_view* argument) {
  // The '(' right after the name is required, so "USBROOT(0)" does not match the name "USB".
  // "USB()" matches with an empty argument, which IsPortNumber rejects later.
  if (element.size() < name.size() + 2 || element.substr(0, name.size()) != name ||
      element[name.size()] != u'(' || element.back() != u')')
    return false;
  *argument = element.substr(name.size() + 1, element.size() - name.size() - 2);
  return true;
}

// Printable ASCII without the space: what a location path's elements are made of.
bool IsPathText(std::u16string_view text) {
  for (const char16_t c : text)
    if (c <= u' ' || c > u'~') return false;
  // Empty text counts as no path text.
  return !text.empty();
}

// Only the first USBROOT element is used: once one is found, the loop always returns.
// "ACPI(_SB_)#USBROOT(1)#USB(3)#USBMI(0)" gives the chain "3", stopped by USBMI, and the result
// "ACPI(_SB_)#USBROOT(1)-3".
std::u16string ConvertLocationPath(std::u16string_view path) {
  const std::vector<std::u16string_view> elements = Split(path, u'#');
  for (std::size_t root = 0; root < elements.size(); ++root) {
    std::u16string_view argument;
    if (!ElementArgument(elements[root], u"USBROOT", &argument)) continue;
    std::u16string chain;
    std::size_t ports = 0;
    for (std::size_t i = root + 1; i < elements.size(); ++i) {
      if (!ElementArgument(elements[i], u"USB", &argument)) break;
      // A bad number or an eighth port rejects the whole path rather than ending the chain, so the
      // caller moves on to the next path.
      if (!IsPortNumber(argument) || ++ports > 7) return {};
      if (!chain.empty()) chain += u'.';
      chain += argument;
    }
    if (ports == 0) return {};
    // The elements are views into path, so the pointer difference finds where the USBROOT element
    // ends; the prefix keeps the original '#' separators.
    const std::u16string_view controller = path.substr(
        0, static_cast<std::size_t>(elements[root].data() - path.data()) + elements[root].size());
    if (!IsPathText(controller)) return {};
    std::u16string port(controller);
    port += u'-';
    port += chain;
    return port.size() <= kMaxPortUnits ? port : std::u16string();
  }
  return {};
}

}  // namespace

// A valid surrogate pair skips its low half through ++i. A high half at the end, or one followed
// by anything but a low half, empties the result. u"AB\0CD" gives "AB".
std::u16string CheckedSerial(std::u16string_view raw) {
  const std::u16string_view serial = raw.substr(0, raw.find(u'\0'));
  if (serial.size() > kMaxSerialUnits) return {};
  for (std::size_t i = 0; i < serial.size(); ++i) {
    const char16_t unit = serial[i];
    if (unit >= 0xDC00 && unit <= 0xDFFF) return {};  // a low half without its high half
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 >= serial.size() || serial[i + 1] < 0xDC00 || serial[i + 1] > 0xDFFF) return {};
      ++i;
    }
  }
  return std::u16string(serial);
}

// Non-ASCII bytes are refused first, so widening each byte to one char16_t copies the text
// exactly. "usb1" has no dash and gives empty. "1-1.2:1.0" fails because "2:1" is not a port
// number.
std::u16string LinuxPort(std::string_view sysname) {
  for (const char c : sysname)
    if (static_cast<unsigned char>(c) >= 0x80) return {};
  const std::u16string name(sysname.begin(), sysname.end());
  const std::size_t dash = name.find(u'-');
  if (dash == std::u16string::npos) return {};
  const std::u16string_view bus = std::u16string_view(name).substr(0, dash);
  if (!IsPortNumber(bus)) return {};
  const std::vector<std::u16string_view> ports =
      Split(std::u16string_view(name).substr(dash + 1), u'.');
  if (ports.size() > 7) return {};
  for (const std::u16string_view port : ports)
    if (!IsPortNumber(port)) return {};
  return name;
}

// The first path that converts wins. An empty path is the list's double NUL, and npos covers a
// list with no final NUL.
std::u16string PortFromLocationPaths(std::u16string_view paths) {
  while (!paths.empty()) {
    const std::size_t end = paths.find(u'\0');
    const std::u16string_view path = paths.substr(0, end);
    if (path.empty()) break;  // the list's closing NUL
    if (std::u16string port = ConvertLocationPath(path); !port.empty()) return port;
    if (end == std::u16string_view::npos) break;
    paths.remove_prefix(end + 1);
  }
  return {};
}

std::u16string PortFromLocationInformation(std::u16string_view information) {
  constexpr std::u16string_view kPort = u"Port_#";
  constexpr std::u16string_view kHub = u".Hub_#";
  // Both numbers are exactly four characters wide: "Port_#0002.Hub_#0001" has 6+4+6+4 = 20 units.
  if (information.size() != kPort.size() + 4 + kHub.size() + 4 ||
      information.substr(0, kPort.size()) != kPort ||
      information.substr(kPort.size() + 4, kHub.size()) != kHub)
    return {};
  const auto number = [](std::u16string_view digits) {
    unsigned value = 0;
    for (const char16_t c : digits) {
      // A non-digit makes the number 0, which is then refused just like a zero port or hub.
      if (!IsDigit(c)) return 0u;
      value = value * 10 + static_cast<unsigned>(c - u'0');
    }
    return value;
  };
  const unsigned port = number(information.substr(kPort.size(), 4));
  const unsigned hub = number(information.substr(kPort.size() + 4 + kHub.size(), 4));
  if (port == 0 || hub == 0) return {};
  // to_string drops the leading zeros: port 0002 on hub 0001 gives "hub1-2".
  const std::string text = "hub" + std::to_string(hub) + "-" + std::to_string(port);
  return std::u16string(text.begin(), text.end());
}

}  // namespace vqr::hid
