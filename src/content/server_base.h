// The update server's base as a user gives it (vqr03-cli --server, the windows' --server): one
// rule for every front end, so that each takes and refuses the same bases with the same words.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vqr {

// The base every URL of the server layout is appended to ("Door3/MODEL.Bin",
// "Pool3Cx/NAME"), from what the user gave:
//   * an absolute http:// or https:// URL with a host: as it is;
//   * a file:// URL (folder_backend.h) naming an existing folder: as it is;
//   * anything else without "://" is a folder path, absolute or relative to the current
//     folder, which must exist: its file:// URL (FolderUrl).
// A base without its trailing "/" gets one. Nothing, with the reason in *error, for anything
// else: another scheme, a URL without a host, a file:// URL that is malformed, a folder that
// does not exist or is not a folder.
std::optional<std::string> NormalizeServerBase(std::string_view text, std::string* error);

}  // namespace vqr
