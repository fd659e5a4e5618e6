// What a folder holds, entry by entry, for tests that check that nothing in it changed: each
// name with its kind and what it holds (a file's bytes, or its size and hash), points to (a
// link) or is (a node's mode, inode and device numbers). Nothing is followed and nothing but
// regular files is opened, so a FIFO in the folder never blocks it.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vqr::testing {

// A node that is not a regular file, as lstat sees it: its mode, inode and device numbers.
inline std::string NodeOf(const std::string& path) {
#ifndef _WIN32
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return "gone";
  return std::to_string(status.st_mode) + " " + std::to_string(status.st_ino) + " " +
         std::to_string(status.st_rdev);
#else
  return std::filesystem::exists(path) ? "there" : "gone";
#endif
}

inline std::map<std::string, std::string> FolderSnapshot(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const fs::path path = entry.path();
    std::string& seen = entries[path.filename().string()];
    switch (fs::symlink_status(path).type()) {
      case fs::file_type::regular: {
        std::ifstream in(path, std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        // Short files as they are, longer ones (a flash) by their size and a hash, so that a
        // failure stays readable.
        seen = bytes.size() <= 64 ? "file " + bytes
                                  : "file of " + std::to_string(bytes.size()) + " bytes, hash " +
                                        std::to_string(std::hash<std::string>()(bytes));
        break;
      }
      case fs::file_type::symlink:
        seen = "link " + fs::read_symlink(path).string();
        break;
      case fs::file_type::directory:
        seen = "directory of " + std::to_string(std::distance(fs::directory_iterator(path),
                                                              fs::directory_iterator()));
        break;
      default:
        seen = "node " + NodeOf(path.string());
    }
  }
  return entries;
}

}  // namespace vqr::testing
