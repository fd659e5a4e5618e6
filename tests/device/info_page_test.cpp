// The information page's fields by name: where each lies in the 256 bytes, and that parsing
// and building keep every byte no field names.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "protocol/info_page.h"

namespace vqr {
namespace {

// Byte i holds i*7+1 cut to a byte, so neighbours differ and a misplaced byte shows: byte 37 holds
// 260, kept as 4.
std::array<std::uint8_t, kPageSize> Numbered() {
  std::array<std::uint8_t, kPageSize> page;
  for (std::size_t i = 0; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return page;
}

TEST(InfoPageTest, FieldsLieWhereTheDeviceKeepsThem) {
  std::array<std::uint8_t, kPageSize> page{};
  // Byte 0 is row0Version, 1 to 3 the digits, 4 to 6 row1Version, 7 the generation and 12 to 15
  // the model; the 9s lie in no field checked here.
  const std::uint8_t head[16] = {0x21, 0, 0, 2, '1', '0', '0', 3, 9, 9, 9, 9, 'D', 'M', '3', 'A'};
  std::copy(std::begin(head), std::end(head), page.begin());
  const InfoPage info = InfoPage::Parse(page);
  EXPECT_EQ(info.row0Version, 0x21);
  EXPECT_EQ(info.digits, (std::array<std::uint8_t, 3>{0, 0, 2}));
  EXPECT_EQ(info.row1Version, (std::array<char, 3>{'1', '0', '0'}));
  EXPECT_EQ(info.generation, 3);
  EXPECT_EQ(info.ModelCode(), "DM3A");
  EXPECT_EQ(info.PoolLetter(), '3');
}

TEST(InfoPageTest, AModelCodeEndsAtItsFirstZero) {
  std::array<std::uint8_t, kPageSize> page{};
  const std::uint8_t model[4] = {'A', 'B', 0, 'C'};
  // ModelBytes keeps all four bytes, while ModelCode stops at the zero.
  std::copy(std::begin(model), std::end(model), page.begin() + InfoPage::kModelAt);
  const InfoPage info = InfoPage::Parse(page);
  EXPECT_EQ(info.ModelCode(), "AB");
  EXPECT_EQ(info.ModelBytes(), std::string_view("AB\0C", 4));
}

TEST(InfoPageTest, BuildWritesTheFieldsOverTheBytesItWasParsedFrom) {
  const std::array<std::uint8_t, kPageSize> original = Numbered();
  // An untouched page comes back byte for byte.
  EXPECT_EQ(InfoPage::Parse(original).Build(), original);

  InfoPage info = InfoPage::Parse(original);
  info.generation = 4;
  info.model = {'X', 'Y', 'Z', 'W'};
  const std::array<std::uint8_t, kPageSize> built = info.Build();
  // Only the changed generation and model bytes may differ; Build starts from the parsed bytes,
  // not from a blank page.
  for (std::size_t i = 0; i < built.size(); ++i) {
    if (i == InfoPage::kGenerationAt || (i >= InfoPage::kModelAt && i < InfoPage::kModelAt + 4))
      continue;
    EXPECT_EQ(built[i], original[i]) << "byte " << i;
  }
  // Byte 7 is where the generation lies.
  EXPECT_EQ(built[7], 4);
  EXPECT_EQ(InfoPage::Parse(built).ModelCode(), "XYZW");
}

}  // namespace
}  // namespace vqr
