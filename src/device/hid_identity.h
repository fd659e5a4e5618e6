// The checks and conversions behind an interface's identity (hid_backend.h,
// InterfaceIdentity): what the platform says of a USB device's serial number and port is
// foreign text, bounded and checked here before the program keeps it. Standard library only,
// so that the Windows conversions are tested on every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vqr::hid {

// The longest serial a USB device can give: a string descriptor holds at most 126 UTF-16
// units after its two header bytes.
inline constexpr std::size_t kMaxSerialUnits = 126;
// The longest port kept. A Linux port is far shorter (bus, at most 7 ports); a Windows port
// holds the location path of the controller (see PortFromLocationPaths).
inline constexpr std::size_t kMaxPortUnits = 200;

// A serial as the platform gave it, checked: cut at its first NUL (a C string's end), then
// empty when what is left is longer than kMaxSerialUnits or holds a surrogate half without
// its partner. Anything else is kept as it is; the front ends escape it when they print it.
std::u16string CheckedSerial(std::u16string_view raw);

// Linux: the port of a USB device from its name in sysfs, which is the bus number, '-' and
// the chain of port numbers from the root hub down, joined by '.' ("1-1.2"). Each number has
// 1 to 3 digits, the chain 1 to 7 ports (USB allows 5 hub tiers). Empty for any other name (a
// root hub, "usb1", or anything unexpected).
std::u16string LinuxPort(std::string_view sysname);

// Windows numbers no USB buses, so a Windows port names the controller's root hub by its
// location path, as Windows spells it, followed by '-' and the chain of port numbers as Linux
// writes them: "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)#USB(1)" becomes
// "PCIROOT(0)#PCI(1400)#USBROOT(0)-2.1". Takes the device's location paths (a list of
// strings, each ended by a NUL, the last followed by another NUL, as the registry stores
// them; a missing final NUL is tolerated) and converts the first path that holds a USBROOT
// element followed by 1 to 7 USB(N) elements (N from 1 to 255); an element after those
// (USBMI(0), an interface of a composite device) ends the chain. Empty when no path converts
// or the result is longer than kMaxPortUnits.
std::u16string PortFromLocationPaths(std::u16string_view paths);

// Windows, where a device has no location paths: its location information
// "Port_#0002.Hub_#0001" as "hub1-2", the hub as Windows numbers it and the port on that hub.
// Empty for any other text.
std::u16string PortFromLocationInformation(std::u16string_view information);

}  // namespace vqr::hid
