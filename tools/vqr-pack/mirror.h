// `vqr-pack mirror URL DIR --model M...`: copies what the update server holds for the models
// named into DIR, in the server's layout, so that a bench without a network updates from the
// folder (vqr03-cli --server DIR).
//
// URL is a server base as vqr03-cli's --server takes it (http, https, a file:// URL or a folder).
// The server's layout has no index: nothing says which catalogs exist, so every model to copy
// is named with --model. For each model, in order:
//   - its catalog, Door3/M.Bin, is downloaded as the updater downloads it and must pass the
//     updater's acceptance for that model (AcceptCatalog);
//   - every row with a size other than 0 names an image of the model's pool folder
//     (Pool3 + the model's third character + x), downloaded into a buffer of its size + 128
//     bytes, as the updater does, which must pass AcceptImage under its name;
//   - the signature beside each file (FILE.minisig): with --public KEY it must verify under
//     KEY and meet the updater's release rules (signature/release.h: the catalog's names its
//     file, a release and an expiry ahead of this computer's clock, each image's its file and
//     the catalog's release); without, it is copied when the server has one (a file without is
//     copied all the same).
// Only when all of a model's files pass are they written, each whole, through a temporary file
// and a rename (files/write_file.h): a model refused leaves DIR as it was (its older copy, if
// any, stays). Paths are built only from model codes and image names the acceptance allows
// (letters, digits, ".", "_", "-", not beginning with "."), and are checked once more to stay
// inside DIR. One line per file copied on standard output, one per problem on standard error.
// Exit codes: 0 every model copied; 1 a model refused (a download that failed, a file the
// updater refuses, a signature that fails); 2 bad arguments, a URL or DIR that cannot be used, or
// a file that cannot be written.
#pragma once

#include <string>
#include <vector>

namespace vqr::pack {

struct MirrorOptions {
  std::string url;
  std::string dir;
  std::vector<std::string> models;
  std::string publicKey;  // empty: signatures copied, not checked
};

int Mirror(const MirrorOptions& options);

}  // namespace vqr::pack
