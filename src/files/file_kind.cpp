/*
 * Gives the words for a kind of file that is not regular, which the refusals of readers and
 * writers put before ", not a regular file".
 */
#include "files/file_kind.h"

namespace vqr::files {

const char* KindOf(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory:
      return "a directory";
    case std::filesystem::file_type::character:
      return "a character device";
    case std::filesystem::file_type::block:
      return "a block device";
    case std::filesystem::file_type::fifo:
      return "a FIFO";
    case std::filesystem::file_type::socket:
      return "a socket";
    // Any other type, such as unknown, gets these generic words, so a null pointer is never
    // returned.
    default:
      return "not a regular file";
  }
}

}  // namespace vqr::files
