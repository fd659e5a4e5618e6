// The words for a kind of file that is not a regular file, for the refusals of the readers
// and the writers of files named on a command line.
#pragma once

#include <filesystem>

namespace vqr::files {

// "a directory", "a character device", "a FIFO", ...
const char* KindOf(std::filesystem::file_type type);

}  // namespace vqr::files
