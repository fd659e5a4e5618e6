// How vqr03-cli shows and chooses devices by their identity (hid_backend.h, InterfaceIdentity):
// the serial number and port fields of the interface lines and objects, and --device's
// serial:S and port:P.
//
// The texts here are raw: the port escapes every line it prints (TerminalText), so a serial
// shows on an interface line as every foreign text does. --device takes a serial or a port as
// the platform gives it or as the line shows it, escaped.
#pragma once

#include <string>
#include <vector>

#include "device/chidio.h"
#include "ui/cli/cli_port.h"

namespace vqr::cli {

// --device's value: an interface path, or "serial:S", or "port:P".
struct DeviceChoice {
  enum class By { kPath, kSerial, kPort };
  By by = By::kPath;
  std::string value;  // the path, serial or port, as given
};
DeviceChoice ParseDeviceChoice(const std::string& text);
// What is wrong with --device's value ("serial:" or "port:" with nothing after it), or empty.
std::string DeviceChoiceError(const std::string& text);

// Whether the interface at `path` with `identity` is the one chosen.
bool ChoiceMatches(const DeviceChoice& choice, const std::u16string& path,
                   const hid::InterfaceIdentity& identity);

// The search's filter for `choice` over `backend`: a path is compared as it stands; a serial
// or a port is looked up only for the interfaces of the family.
CHidIO::PathFilter ChoiceFilter(hid::HidBackend& backend, const DeviceChoice& choice);

// " serial=S port=P" for an interface line, unescaped (each empty when the platform tells
// nothing).
std::string IdentityFields(const hid::InterfaceIdentity& identity);
// The fields "serial" and "port" of a JSON object ("" when the platform tells nothing).
void AddIdentity(JsonObject& object, const hid::InterfaceIdentity& identity);

// The refusal of a serial or a port that more than one of `found` (the interfaces that match
// `choice`) has, unescaped: it names their ports. Empty when `found` holds fewer than two.
std::string AmbiguousChoice(const DeviceChoice& choice,
                            const std::vector<CHidIO::FoundInterface>& found);

}  // namespace vqr::cli
