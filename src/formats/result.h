// Every result code the updater shows in its numbered errors ("錯誤碼: 0402 -12"), in one type:
// the package check's (-1 to -9, CheckPackage), the ones a catalog and an image add after a
// good check, and the workflow's own refusals. Each cause has a code of its own, which the
// numbered error shows the same in every language.
#pragma once

#include <cstdint>

namespace vqr {

enum ResultCode : std::int32_t {
  // CheckPackage's results, in the order in which the conditions are tested.
  kPackageGood = 0,
  kPackageNoBuffer = -1,
  kPackageDownloadFailed = -9,
  kPackageCatalogTooLarge = -6,
  kPackageModelDiffers = -7,
  kPackageMagicDiffers = -2,
  kPackageLengthDiffers = -3,
  kPackageXorDiffers = -4,
  kPackageSumDiffers = -5,
  // A catalog whose entry list breaks the format (the package check leaves -8 unused).
  kCatalogMalformed = -8,
  // The catalog's or an image's URL would exceed 99 characters.
  kUrlTooLong = -10,
  // An image whose header describes no image it holds: a tail page count above 16, a first
  // sector above the last, or a range that needs more data than the file has; or a catalog row
  // that claims a size no image can have.
  kImageMalformed = -11,
  // With trusted keys: the download's detached signature is missing, malformed, made by a key
  // that is not trusted, does not match the bytes received, or its trusted comment does not
  // bind the file to a release (no or another file:, no release:, a catalog without expires:).
  kSignatureRefused = -12,
  // The device's model code is no file name (ValidModelCode): it would go into the catalog's
  // URL as it stands, so nothing is requested.
  kModelNotServable = -13,
  // Two images of one run whose sector ranges overlap (the later would overwrite the earlier,
  // and both would still read back as written).
  kImagesOverlap = -14,
  // An image that would leave in the device's information page no page the updater accepts for
  // that device (from then on the device could no longer be identified or updated).
  kInfoPageLost = -15,
  // With trusted keys: an image signed for another release than its catalog's.
  kReleaseMixed = -16,
  // With trusted keys: the catalog's signature expired by the computer's clock.
  kCatalogExpired = -17,
};

// A short English meaning of every result code ("unknown code" for any other number), for
// tools, logs and the command line's JSON.
const char* ResultText(std::int32_t code);

}  // namespace vqr
