// The folder reader: a backend of the HTTP seam that answers file:// URLs from a local folder
// laid out as the update server is (Door3/, Pool3?x/, the .minisig files beside), so that a
// bench without a network updates from a copy of the server (vqr-pack mirror makes one).
//
// FetchUrl hands it every file:// URL, on every platform; the network backends never see one.
// It answers as a server would, so that every check after the download (signatures, the
// package check, the size bounds) and every numbered error stays what a download gets:
//   * a file that is there and holds at most the download's capacity (HttpLimits::maxBodyBytes)
//     is a response 200 whose body is the file;
//   * a missing file (or folder on its path) is a response 404 whose body is a short error
//     page, like a server's;
//   * a file larger than the capacity is a response 200 whose first read fails as
//     kBodyTooLarge, which FetchUrl reports as an oversized download;
//   * a file that cannot be read is a failure to open the URL (kUnreadable), which FetchUrl
//     reports as a failed connection: anything but a regular file (a directory, a device, a
//     FIFO, a socket; refused from its status, so a FIFO is never opened), a file the system
//     refuses, a file that changed while it was read;
//   * a URL that is no file URL of a local path, or whose path holds a "." or ".." segment, a
//     backslash or a NUL, is refused (kOther) without looking at the disk.
// A file is read whole, within the capacity, when the request is opened (files/bounded_read.h);
// the reads then hand it over piece by piece and never block. The time bounds do not apply.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "content/http_backend.h"

namespace vqr {

// Whether `url` is a file:// URL (the scheme in any case), which the folder reader answers.
bool IsFolderUrl(std::string_view url);

// The local path a file:// URL names: file:///abs/path, file://localhost/abs/path, on Windows
// file:///C:/dir and file://host/share (a UNC path). Percent escapes are decoded as UTF-8 bytes.
// False, with the reason in *error, for a URL that is not one, holds an escape that is not two
// hexadecimal digits, or whose path holds a NUL, a backslash, or a "." or ".." segment.
bool FolderPathOfUrl(std::string_view url, std::filesystem::path* path, std::string* error);

// The file:// URL of the folder `folder` (made absolute), ending in "/": every byte of its
// UTF-8 path but letters, digits, "-._~/:" is percent-escaped.
std::string FolderUrl(const std::filesystem::path& folder);

// The folder reader. Valid for the whole process; stateless, so any thread may use it.
HttpBackend& FolderHttpBackend();

}  // namespace vqr
