/*
 * Converts between an image's header fields and its package. ParseImageHeader takes the fields
 * from an unscrambled image and checks that the data they describe is present. ImageHeaderForData
 * derives the fields for raw data. BuildImage checks the fields against the data before
 * BuildPackage writes and scrambles the package. Parse and build share ValidHeader, so both refuse
 * the same headers.
 */
#include "formats/image.h"

#include "formats/internal.h"
#include "formats/package.h"

namespace vqr {

using formats_internal::SetError;

namespace {

std::string Describe(const ImageHeader& header) {
  return "sectors " + std::to_string(header.first) + " to " + std::to_string(header.last) +
         " with " + std::to_string(header.tailPages) + " tail pages";
}

// The header's own limits, common to the parse and the build.
bool ValidHeader(const ImageHeader& header, std::string* error) {
  if (header.tailPages > kPagesPerSector) {
    SetError(error, "the tail page count " + std::to_string(header.tailPages) + " is above 16");
    return false;
  }
  if (header.first > header.last) {
    SetError(error, "the first sector " + std::to_string(header.first) + " lies above the last " +
                        std::to_string(header.last));
    return false;
  }
  return true;
}

}  // namespace

bool ParseImageHeader(std::span<const std::uint8_t> plain, ImageHeader* header,
                      std::string* error) {
  if (plain.size() < kPackageHeaderSize) {
    SetError(error, "shorter than the package header");
    return false;
  }
  const PackageHeaderFields fields = ReadHeaderFields(plain);
  // The fields are stored before validation, so *header holds them even when false is returned.
  header->tailPages = fields.tailPages;
  header->first = fields.firstSector;
  header->last = fields.lastSector;
  if (!ValidHeader(*header, error)) return false;
  const std::uint64_t held = plain.size() - kPackageHeaderSize;
  // held is counted in 64 bits, like DataSize. Extra bytes beyond DataSize are allowed and never
  // read.
  if (held < header->DataSize()) {
    SetError(error, Describe(*header) + " need " + std::to_string(header->DataSize()) +
                        " data bytes, the image holds " + std::to_string(held));
    return false;
  }
  return true;
}

bool ImageHeaderForData(std::uint16_t first, std::uint64_t dataSize, ImageHeader* header,
                        std::string* error) {
  if (dataSize == 0 || dataSize % kPageSize != 0) {
    SetError(error,
             "the data must be a nonzero multiple of 256 bytes, got " + std::to_string(dataSize));
    return false;
  }
  std::uint64_t full = dataSize / kSectorSize;
  std::uint64_t tail = (dataSize % kSectorSize) / kPageSize;
  // Example: 8192 bytes give full 2 and tail 0, which become full 1 and tail 16. So last = first +
  // 1, and DataSize is 4096 + 16 × 256 = 8192. 4608 bytes give full 1 and tail 2.
  if (tail == 0) {  // the last whole sector is the last sector, written in full
    full -= 1;
    tail = kPagesPerSector;
  }
  // Example: first 65535 with 4608 bytes would need sector 65536 as its last sector, so it is
  // refused.
  if (first + full > 0xFFFF) {
    SetError(error, "the data runs past sector 65535");
    return false;
  }
  header->first = first;
  header->last = static_cast<std::uint16_t>(first + full);
  header->tailPages = static_cast<std::uint8_t>(tail);
  return true;
}

std::vector<std::uint8_t> BuildImage(std::string_view model, const ImageHeader& header,
                                     std::span<const std::uint8_t> data, std::string* error) {
  if (!ValidModelCode(model, error) || !ValidHeader(header, error)) return {};
  // An exact match is required, so a built image carries nothing beyond its sectors.
  if (data.size() != header.DataSize()) {
    SetError(error, Describe(header) + " need " + std::to_string(header.DataSize()) +
                        " bytes of data, got " + std::to_string(data.size()));
    return {};
  }
  PackageHeaderFields fields;
  fields.tailPages = header.tailPages;
  fields.firstSector = header.first;
  fields.lastSector = header.last;
  return BuildPackage(model, kModeImage, fields, data, error);
}

}  // namespace vqr
