// The device's information page: flash page kInfoPage, 256 bytes, as the updater reads it.
//   offset  size  field
//    0      1     row 0's version; its low nibble is the device version's first digit
//    1      3     the device version's other three digits, one value each (0 to 15 shown as
//                 a hexadecimal digit; anything above shows as 0)
//    4      3     row 1's version: three 8-bit characters, compared with characters 3 to 5 of
//                 row 1's file name
//    7      1     the updater generation the device asks for
//   12      4     the model code: 8-bit characters, ending at the first zero; its third
//                 character names the image pool ("Pool3" + it + "x")
// Every other byte is the device's own: Parse keeps them and Build writes them back.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/flash_geometry.h"

namespace vqr {

struct InfoPage {
  static constexpr std::size_t kRow0VersionAt = 0;
  static constexpr std::size_t kDigitsAt = 1;
  static constexpr std::size_t kRow1VersionAt = 4;
  static constexpr std::size_t kGenerationAt = 7;
  static constexpr std::size_t kModelAt = 12;

  std::uint8_t row0Version = 0;
  std::array<std::uint8_t, 3> digits{};
  std::array<char, 3> row1Version{};
  std::uint8_t generation = 0;
  std::array<char, 4> model{};
  // The page as read (zero for a page built from the fields alone): the bytes no field names.
  std::array<std::uint8_t, kPageSize> bytes{};

  static InfoPage Parse(std::span<const std::uint8_t, kPageSize> page);
  // The 256 bytes: `bytes` with every field written over it.
  std::array<std::uint8_t, kPageSize> Build() const;

  // The model code up to its first zero (at most four characters).
  std::string_view ModelCode() const;
  // The four bytes of the model code as they stand, zeros included.
  std::string_view ModelBytes() const { return {model.data(), model.size()}; }
  // The letter of the image pool: the model code's third character.
  char PoolLetter() const { return model[2]; }
};

}  // namespace vqr
