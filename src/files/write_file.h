// Writing the files the programs make, safely whatever the file system holds: the counterpart
// of bounded_read.h.
//
// A name on a command line can be anything: a device node (/dev/null, /dev/full), a FIFO
// that no one reads, a directory, a symbolic link to a file of someone else's, or a name
// where another process (or an attacker) keeps a file of its own. The rules:
//   - A file is written only where nothing is yet or where a regular file is. Anything else
//     is refused from its status (lstat), before it is opened, so no FIFO ever blocks an open
//     and no device is ever written to or replaced; a symbolic link is refused too: files are
//     written under their own name, never through a link.
//   - A whole file goes first to a new temporary file beside the target, NAME.XXXXXX.tmp:
//     created exclusively under a name no file has (never an existing file, never through a
//     link planted there), with the permissions of the file it replaces; it is flushed to the
//     disk, closed, and only then renamed over the target, which is looked at once more just
//     before. Whatever stops the process leaves the old file or the new one, never part of
//     one (a kill can leave the temporary file behind).
//   - Every write, the flush and the close are checked: a full disk is a failure that names
//     the file, and the temporary file is removed.
// A regular file swapped for something else between the last look and the rename is the one
// case left; the rename then replaces that name itself and never writes through it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "files/native_file.h"

namespace vqr::files {

enum class WriteProblem {
  kNone,
  kNotRegular,  // the target is a directory, a device, a FIFO, a socket
  kLink,        // the target is a symbolic link
  kExists,      // CreateNewFile: something has the name already
  kBusy,        // FileLock: another process holds the lock
  kFailed,      // the system refused or a write failed (permissions, a full disk, I/O)
};

struct WriteResult {
  WriteProblem problem = WriteProblem::kNone;
  std::string path;
  std::string reason;  // "a FIFO, not a regular file", "No space left on device", ...
  bool Ok() const { return problem == WriteProblem::kNone; }
  // "PATH: the reason", ready for a diagnostic line.
  std::string Message() const { return path + ": " + reason; }
};

// Whether a file may be written at `path` by the rules above: nothing there, or a regular
// file. For a refusal before any work is done; the writers below look again themselves.
WriteResult CheckWriteTarget(const std::string& path);

// Replaces `path` with `bytes` whole, through a temporary file and a rename.
WriteResult ReplaceWholeFile(const std::string& path, std::span<const std::uint8_t> bytes);
WriteResult ReplaceWholeFile(const std::string& path, std::string_view bytes);

// Creates `path`, which must not exist in any form (kExists otherwise), holding `bytes`;
// `ownerOnly`: readable and writable by its owner only from the moment it exists (a secret
// key; on Windows the folder's access rules apply). A failed write removes it again.
WriteResult CreateNewFile(const std::string& path, std::string_view bytes, bool ownerOnly);

// A file appended to as a program runs (a trace): a regular file or a new one, opened once,
// every write checked. Not for use by several threads at once.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile() { Close(); }
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens `path` for appending, creating it when absent (closing any file open before).
  WriteResult Open(const std::string& path);
  bool IsOpen() const { return m_handle != native::kNoHandle; }
  // Appends every byte of `bytes`, or fails.
  WriteResult Append(std::string_view bytes);
  // Closes the file; a failure of the close is reported (what was written may be lost).
  WriteResult Close();

 private:
  native::Handle m_handle = native::kNoHandle;
  std::string m_path;
};

// An advisory lock held by one process at a time over a file that several may be told to
// use (a simulated flash kept in a file): the lock file PATH.lock beside it, written by the
// same rules, held while the lock is and removed when it is released. A process that dies
// leaves its lock free (the system releases it), on POSIX with the empty file left behind.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock() { Release(); }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // Takes the lock of `path` at once, or refuses: kBusy when another process holds it, a
  // refusal of PATH.lock when that name holds anything but a regular file.
  WriteResult Acquire(const std::string& path);
  void Release();

 private:
  native::Handle m_handle = native::kNoHandle;
  std::string m_lockPath;
};

}  // namespace vqr::files
