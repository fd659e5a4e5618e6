/*
 * Builds the --version text by appending the update server line and the trusted-key count to a
 * version line; ProgramVersionText fills each part from the build's version macros and the
 * workflow defaults and passes them to VersionText.
 */
#include "ui/shell/version_text.h"

#include "vqr_revision.h"
#include "vqr_version.h"
#include "workflow/context.h"

namespace vqr::ui {

std::string VersionText(std::string_view versionLine, std::string_view server, std::size_t keys,
                        bool signaturesRequired) {
  std::string text(versionLine);
  text += "\nupdate server: ";
  text += server;
  text += "\ntrusted keys: " + std::to_string(keys);
  // The signature note appears only with no usable key: 0 keys and signatures required give
  // "trusted keys: 0 (signatures are required; …)".
  if (keys == 0)
    text += signaturesRequired ? " (signatures are required; no built-in key is usable)"
                               : " (signatures are not required)";
  return text;
}

std::string ProgramVersionText(std::string_view name) {
  const std::string versionLine = std::string(name) + " " VQR_VERSION_TEXT VQR_REVISION_SUFFIX;
  return VersionText(versionLine, DefaultUpdateServerBase(), DefaultTrustedKeys().size(),
                     DefaultSignaturesRequired());
}

}  // namespace vqr::ui
