// The bootloader's command set on the wire: the command codes, the words of the opening and
// closing commands, and CommandPacket, the 18-byte command header each command report carries
// in bytes 1 to 18 (byte 0 is the report ID; the rest of the report is kCommandFill).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vqr {

// The data bytes of one report: a command report's header and fill, or 64 bytes of a page.
inline constexpr std::uint32_t kReportPayload = 64;

// Command codes and the words of the opening and closing commands.
inline constexpr std::uint16_t kCmdTest = 0x0E5B;
inline constexpr std::uint16_t kCmdErase = 0x0E71;
inline constexpr std::uint16_t kCmdWrite = 0x0EC3;
inline constexpr std::uint16_t kCmdRead = 0x0ED2;
inline constexpr std::uint32_t kPacketMagic = 0x93BEE369;
inline constexpr std::uint32_t kOpeningWord = 0x5EA1C0D3;
inline constexpr std::uint32_t kClosingWord = 0x2B7F4E96;
inline constexpr std::uint8_t kCommandFill = 0xCC;

// The 18-byte little-endian command header: code, two arguments, magic and the byte sum of
// the first 14 bytes.
//   offset  size  field
//    0      2     code
//    2      4     arg1
//    6      4     arg2
//   10      4     magic (kPacketMagic)
//   14      4     checksum: the sum of bytes 0 to 13
struct CommandPacket {
  static constexpr std::size_t kSize = 18;

  std::uint16_t code = 0;
  std::uint32_t arg1 = 0;
  std::uint32_t arg2 = 0;
  std::uint32_t magic = kPacketMagic;
  std::uint32_t checksum = 0;

  // A packet with the magic set and the checksum computed.
  static CommandPacket Make(std::uint16_t code, std::uint32_t arg1, std::uint32_t arg2);
  std::array<std::uint8_t, kSize> Bytes() const;
  // Decodes 18 bytes as they stand, without checking them.
  static CommandPacket Parse(const std::uint8_t* bytes);
  // The sum of bytes 0 to 13 of the encoded packet.
  static std::uint32_t Checksum(const std::uint8_t* bytes);
};

}  // namespace vqr
