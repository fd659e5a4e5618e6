/*
 * Runs a downloaded catalog or image through its acceptance steps in a fixed order and turns the
 * first failure into an Acceptance. It then checks an accepted image against the rest of its
 * update run. CheckPackage unscrambles the caller's buffer in place, so every later step reads
 * plain bytes from that same buffer. AcceptInRun first uses PageAfterImage to predict what an
 * image leaves on the information page and passes that page to InfoPageAccepted. Only then does it
 * test for sector overlap with the images the run installs earlier.
 */
#include "formats/accept.h"
#include "protocol/info_page.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace vqr {

namespace {

Acceptance Refused(std::int32_t code, std::string detail = {}) {
  Acceptance result;
  result.verdict = Verdict::kRefused;
  result.code = code;
  result.detail = std::move(detail);
  return result;
}

}  // namespace

Acceptance AcceptCatalog(std::uint8_t* buffer, std::int32_t size, std::string_view model,
                         Catalog* catalog) {
  catalog->entries.clear();
  // From here on the buffer is unscrambled in place, whatever the result.
  const std::int32_t checked = CheckPackage(buffer, size, model, kModeCatalog);
  if (checked != kPackageGood) return Refused(checked);

  Acceptance result;
  // Read from the now plain buffer. A catalog for another generation is reported with its
  // generation and is not parsed.
  result.generation =
      ReadHeaderFields(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(size)))
          .generation;
  if (result.generation != kUpdaterGeneration) {
    result.verdict = Verdict::kOtherGeneration;
    return result;
  }
  if (size == 0) {
    result.verdict = Verdict::kEmpty;
    return result;
  }
  std::string error;
  if (!ParseCatalog(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(size)), catalog,
                    &error)) {
    // The generation is kept on a malformed catalog too, so the caller can show both.
    Acceptance refused = Refused(kCatalogMalformed, std::move(error));
    refused.generation = result.generation;
    return refused;
  }
  result.verdict = Verdict::kAccepted;
  return result;
}

Acceptance AcceptImage(std::uint8_t* buffer, std::int32_t size, std::string_view name,
                       ImageHeader* header) {
  // The image is checked against characters 2 to 5 of its catalog name, not against the device's
  // model code.
  const std::int32_t checked = CheckPackage(buffer, size, ImageModelCode(name), kModeImage);
  if (checked != kPackageGood) return Refused(checked);
  if (size == 0) {
    Acceptance result;
    result.verdict = Verdict::kEmpty;
    return result;
  }
  std::string error;
  if (!ParseImageHeader(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(size)),
                        header, &error))
    return Refused(kImageMalformed, std::move(error));
  Acceptance result;
  result.verdict = Verdict::kAccepted;
  return result;
}

bool InfoPageAccepted(std::span<const std::uint8_t, kPageSize> page, std::string_view model,
                      std::string* error) {
  // The checks run in this order: generation, then the form of the model code, then equality. Only
  // the first failing reason is reported.
  const InfoPage info = InfoPage::Parse(page);
  const std::string_view code = info.ModelBytes();
  std::string why;
  if (info.generation > kUpdaterGeneration) {
    why = "it asks for updater generation " + std::to_string(info.generation) +
          ", this updater is " + std::to_string(kUpdaterGeneration);
  } else if (!ValidModelCode(code, nullptr)) {
    why = "its model code is no file name";
  } else if (code != model) {
    why = "its model code " + std::string(code) + " is not the device's " + std::string(model);
  }
  if (why.empty()) return true;
  if (error != nullptr) *error = std::move(why);
  return false;
}

std::optional<std::array<std::uint8_t, kPageSize>> PageAfterImage(
    std::span<const std::uint8_t> plain, const ImageHeader& header, std::uint32_t page) {
  // Example with 16 pages per sector: first 2 and last 3 give pages 32 up to, but not including,
  // 64.
  const std::uint32_t firstPage = std::uint32_t{header.first} * kPagesPerSector;
  const std::uint32_t endPage = (std::uint32_t{header.last} + 1) * kPagesPerSector;
  if (page < firstPage || page >= endPage) return std::nullopt;
  std::array<std::uint8_t, kPageSize> bytes;
  bytes.fill(0xFF);
  // The image's data pages run on without a gap: the full sectors, then the tail pages.
  const std::uint64_t index = page - firstPage;
  // With 4 tail pages, that image holds 1 × 16 + 4 = 20 data pages. Page 40 (index 8) is copied
  // from byte 32 + 8 × 256 = 2080; page 55 (index 23) stays 0xFF.
  const std::uint64_t dataPages =
      std::uint64_t{header.FullSectors()} * kPagesPerSector + header.tailPages;
  if (index < dataPages) {
    const std::uint64_t at = kPackageHeaderSize + index * kPageSize;
    // A page the buffer does not hold in full also stays 0xFF.
    if (at + kPageSize <= plain.size()) std::memcpy(bytes.data(), plain.data() + at, kPageSize);
  }
  return bytes;
}

Acceptance AcceptInRun(std::span<const RunImage> earlier, const RunImage& image,
                       std::string_view model) {
  const auto range = [](const ImageHeader& header) {
    return "sectors " + std::to_string(header.first) + " to " + std::to_string(header.last);
  };
  // Only an image whose sectors cover kInfoPage yields a page; any other image skips this check.
  if (const auto page = PageAfterImage(image.plain, image.header, kInfoPage)) {
    std::string why;
    if (!InfoPageAccepted(*page, model, &why))
      return Refused(kInfoPageLost, "its " + range(image.header) +
                                        " include the information page " +
                                        std::to_string(kInfoPage) +
                                        ", and the page it leaves there is refused: " + why);
  }
  for (const RunImage& before : earlier) {
    // Sector ranges are inclusive. 3..5 and 5..9 overlap (max 5 <= min 5); 3..4 and 5..9 do not (5
    // > 4). The first overlapping earlier image is the one named.
    if (std::max(before.header.first, image.header.first) <=
        std::min(before.header.last, image.header.last))
      return Refused(kImagesOverlap, "its " + range(image.header) + " overlap the " +
                                         range(before.header) + " of " + std::string(before.name));
  }
  Acceptance result;
  result.verdict = Verdict::kAccepted;
  return result;
}

std::string_view ImageModelCode(std::string_view name) {
  // For "abCDEF" this gives "CDEF". A 4-character name gives 2 characters, and a name of 2 or
  // fewer characters gives an empty code.
  return name.size() > 2 ? name.substr(2, 4) : std::string_view();
}

}  // namespace vqr
