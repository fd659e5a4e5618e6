/*
 * Encodes and decodes the 18-byte command header little-endian: Make derives the checksum from the
 * encoded fields, Bytes lays the fields out for a report, and Parse reads them back unchecked for
 * the caller to compare.
 */
#include "protocol/command.h"

namespace vqr {

namespace {

void PutLe16(std::uint8_t* at, std::uint16_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}
void PutLe32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
std::uint32_t GetLe32(const std::uint8_t* at) {
  return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
         std::uint32_t{at[3]} << 24;
}

}  // namespace

CommandPacket CommandPacket::Make(std::uint16_t code, std::uint32_t arg1, std::uint32_t arg2) {
  CommandPacket packet;
  packet.code = code;
  packet.arg1 = arg1;
  packet.arg2 = arg2;
  // The checksum field sits at bytes 14 to 17, outside the summed range, so encoding with it still
  // zero is enough. Make(kCmdTest, 0, 0) sums 0x5B, 0x0E, eight zeros and the magic's 0x69, 0xE3,
  // 0xBE, 0x93, giving 774.
  packet.checksum = Checksum(packet.Bytes().data());
  return packet;
}

std::uint32_t CommandPacket::Checksum(const std::uint8_t* bytes) {
  std::uint32_t sum = 0;
  // The sum is at most 14 × 255 = 3570, so the 32-bit total never wraps.
  for (int i = 0; i < 14; ++i) sum += bytes[i];
  return sum;
}

std::array<std::uint8_t, CommandPacket::kSize> CommandPacket::Bytes() const {
  std::array<std::uint8_t, kSize> bytes{};
  PutLe16(&bytes[0], code);
  PutLe32(&bytes[2], arg1);
  PutLe32(&bytes[6], arg2);
  PutLe32(&bytes[10], magic);
  PutLe32(&bytes[14], checksum);
  return bytes;
}

CommandPacket CommandPacket::Parse(const std::uint8_t* bytes) {
  CommandPacket packet;
  packet.code = static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
  packet.arg1 = GetLe32(&bytes[2]);
  packet.arg2 = GetLe32(&bytes[6]);
  packet.magic = GetLe32(&bytes[10]);
  packet.checksum = GetLe32(&bytes[14]);
  return packet;
}

}  // namespace vqr
