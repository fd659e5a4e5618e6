/*
 * Parses --device's value into a path, serial or port choice, reports a bare "serial:" or "port:",
 * and matches interfaces against that choice. A path is compared as it stands; a serial or port is
 * compared only after the backend probes the interface as one of the family and reads its
 * identity. Every match accepts either the raw UTF-8 text or its TerminalText form. The file also
 * formats identity for lines and JSON, and words the refusal when several interfaces match.
 */
#include "ui/cli/device_identity.h"

#include "text/text_format.h"

namespace vqr::cli {

namespace {

constexpr std::string_view kSerialPrefix = "serial:";
constexpr std::string_view kPortPrefix = "port:";

// Whether `given` names `value`, as the platform gives it or as a line shows it (escaped).
bool Names(const std::string& given, const std::u16string& value) {
  const std::string utf8 = text::Utf16ToUtf8(value);
  // A value that needs escaping can be typed either way, as the platform gives it or as an
  // interface line printed it.
  return utf8 == given || TerminalText(utf8) == given;
}

}  // namespace

DeviceChoice ParseDeviceChoice(const std::string& text) {
  // rfind(prefix, 0) == 0 tests only position 0, so "serial:" alone yields kSerial with an empty
  // value, which DeviceChoiceError reports; any other text, such as "Serial:x", is a path.
  if (text.rfind(kSerialPrefix, 0) == 0)
    return {DeviceChoice::By::kSerial, text.substr(kSerialPrefix.size())};
  if (text.rfind(kPortPrefix, 0) == 0)
    return {DeviceChoice::By::kPort, text.substr(kPortPrefix.size())};
  return {DeviceChoice::By::kPath, text};
}

std::string DeviceChoiceError(const std::string& text) {
  const DeviceChoice choice = ParseDeviceChoice(text);
  if (choice.by == DeviceChoice::By::kSerial && choice.value.empty())
    return "serial: needs the serial number after the colon";
  if (choice.by == DeviceChoice::By::kPort && choice.value.empty())
    return "port: needs the port after the colon";
  return {};
}

bool ChoiceMatches(const DeviceChoice& choice, const std::u16string& path,
                   const hid::InterfaceIdentity& identity) {
  switch (choice.by) {
    case DeviceChoice::By::kPath: {
      const std::string utf8 = text::Utf16ToUtf8(path);
      return utf8 == choice.value || TerminalText(utf8) == choice.value;
    }
    case DeviceChoice::By::kSerial:
      // An interface whose platform gives no serial or port is never chosen by one.
      return !identity.serial.empty() && Names(choice.value, identity.serial);
    case DeviceChoice::By::kPort:
      return !identity.port.empty() && Names(choice.value, identity.port);
  }
  return false;
}

CHidIO::PathFilter ChoiceFilter(hid::HidBackend& backend, const DeviceChoice& choice) {
  // The backend is captured by reference and must outlive the filter; the choice is copied.
  return [&backend, choice](const std::u16string& path) {
    if (choice.by == DeviceChoice::By::kPath) return ChoiceMatches(choice, path, {});
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    // Interfaces that fail the probe or are outside the family are dropped before their identity
    // is read.
    if (!backend.Probe(path, &vendor, &product) || !MatchesDevice(vendor, product)) return false;
    return ChoiceMatches(choice, path, backend.Identity(path));
  };
}

std::string IdentityFields(const hid::InterfaceIdentity& identity) {
  return " serial=" + text::Utf16ToUtf8(identity.serial) +
         " port=" + text::Utf16ToUtf8(identity.port);
}

void AddIdentity(JsonObject& object, const hid::InterfaceIdentity& identity) {
  object.Str("serial", text::Utf16ToUtf8(identity.serial))
      .Str("port", text::Utf16ToUtf8(identity.port));
}

std::string AmbiguousChoice(const DeviceChoice& choice,
                            const std::vector<CHidIO::FoundInterface>& found) {
  if (found.size() < 2) return {};
  std::string ports;
  for (std::size_t i = 0; i < found.size(); ++i) {
    // For three ports this yields "A, B and C"; for two, "A and B".
    ports += i == 0 ? "" : i + 1 == found.size() ? " and " : ", ";
    const std::string port = text::Utf16ToUtf8(found[i].identity.port);
    ports += port.empty() ? "an unknown port" : port;
  }
  const std::string count = std::to_string(found.size());
  // Every found interface shares this port, so only a path can tell them apart.
  if (choice.by == DeviceChoice::By::kPort)
    return count + " devices are at port " + choice.value + ": choose one with --device PATH";
  return count + " devices have the serial number " + choice.value + ", at ports " + ports +
         ": choose one with --device port:PORT";
}

}  // namespace vqr::cli
