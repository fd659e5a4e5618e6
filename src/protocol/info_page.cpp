/*
 * Converts the 256-byte information page to named fields and back. `bytes` keeps the bytes no
 * field names, so reading a page and rebuilding it changes only the fields that were edited.
 */
#include "protocol/info_page.h"

#include <algorithm>
#include <cstring>

namespace vqr {

InfoPage InfoPage::Parse(std::span<const std::uint8_t, kPageSize> page) {
  InfoPage info;
  std::copy(page.begin(), page.end(), info.bytes.begin());
  info.row0Version = page[kRow0VersionAt];
  std::copy_n(&page[kDigitsAt], info.digits.size(), info.digits.begin());
  std::memcpy(info.row1Version.data(), &page[kRow1VersionAt], info.row1Version.size());
  info.generation = page[kGenerationAt];
  std::memcpy(info.model.data(), &page[kModelAt], info.model.size());
  return info;
}

std::array<std::uint8_t, kPageSize> InfoPage::Build() const {
  std::array<std::uint8_t, kPageSize> page = bytes;
  page[kRow0VersionAt] = row0Version;
  std::copy(digits.begin(), digits.end(), &page[kDigitsAt]);
  std::memcpy(&page[kRow1VersionAt], row1Version.data(), row1Version.size());
  page[kGenerationAt] = generation;
  std::memcpy(&page[kModelAt], model.data(), model.size());
  return page;
}

std::string_view InfoPage::ModelCode() const {
  // A code with no zero byte yields all four characters, and a zero first byte yields an empty
  // view. The view points into `model`, so it lives only as long as this InfoPage.
  const auto end = std::find(model.begin(), model.end(), '\0');
  return {model.data(), static_cast<std::size_t>(end - model.begin())};
}

}  // namespace vqr
