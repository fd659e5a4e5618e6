/*
 * Turns a result code from result.h into a short English phrase for logs, tools and the command
 * line's JSON, reading nothing but its argument.
 */
#include "formats/result.h"

namespace vqr {

const char* ResultText(std::int32_t code) {
  // The switch takes a plain integer, so a number no ResultCode names, such as 1 or -18, falls to
  // the default. The limits 2048 and 99 are written into their texts by hand and do not follow
  // kCatalogSizeLimit or the URL limit if those change.
  switch (code) {
    case kPackageGood:
      return "accepted";
    case kPackageNoBuffer:
      return "no buffer";
    case kPackageDownloadFailed:
      return "download failed";
    case kPackageCatalogTooLarge:
      return "catalog larger than 2048 bytes";
    case kPackageModelDiffers:
      return "model code differs";
    case kPackageMagicDiffers:
      return "magic differs";
    case kPackageLengthDiffers:
      return "length differs";
    case kPackageXorDiffers:
      return "XOR check byte differs";
    case kPackageSumDiffers:
      return "sum check byte differs";
    case kCatalogMalformed:
      return "entry list breaks the format";
    case kImageMalformed:
      return "image header does not fit the image";
    case kImagesOverlap:
      return "image overlaps another image of the update";
    case kInfoPageLost:
      return "image would leave no valid information page";
    case kUrlTooLong:
      return "URL longer than 99 characters";
    case kSignatureRefused:
      return "signature refused";
    case kModelNotServable:
      return "model code is no file name";
    case kReleaseMixed:
      return "image of another release than its catalog";
    case kCatalogExpired:
      return "catalog expired";
    default:
      return "unknown code";
  }
}

}  // namespace vqr
