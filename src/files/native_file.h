// The few file operations that differ between POSIX and Windows, for write_file.cpp:
// opening without following a link and without blocking, writing every byte, flushing to the
// disk, renaming over a file and an advisory lock. native_file_posix.cpp or
// native_file_win32.cpp, as CMake chooses. Every function that can fail gives an empty text
// on success, else the system's reason ("No space left on device").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vqr::files::native {

using Handle = std::intptr_t;  // a file descriptor, or a HANDLE
inline constexpr Handle kNoHandle = -1;

enum class Open {
  kCreateNew,         // create it, for writing; an existing name (a link too) is `exists`
  kCreateNewPrivate,  // the same, readable and writable by its owner only
  kAppend,            // append, creating it when absent
  kLock,              // read and write, creating it when absent: a lock file
};

struct Opened {
  Handle handle = kNoHandle;
  std::string error;        // why there is no handle
  bool exists = false;      // kCreateNew*: the name is taken
  bool notRegular = false;  // it is not a regular file (closed again; `error` says what it is)
  bool link = false;        // it is a symbolic link (never opened)
};

// Opens `path` as `how` says: never through a symbolic link at `path` itself, never blocking
// (a FIFO or a device gives an answer at once), and only a regular file (anything else is
// closed again before anything is written to it).
Opened OpenFile(const std::string& path, Open how);

// Whether `path` names a device without being a file of a folder (Windows: NUL, CON, COM1 and
// the other reserved names, which no folder lists); never on POSIX, where devices are nodes.
bool NamesDevice(const std::string& path);

std::string WriteAll(Handle handle, const void* data, std::size_t size);
// Flushes what was written to the disk.
std::string Sync(Handle handle);
std::string Close(Handle handle);
// Gives the file of `handle` the permission bits of the file `model` (the one it is to
// replace); nothing where files carry no such bits.
std::string CopyPermissions(Handle handle, const std::string& model);
// Renames `from` over `to`, which is a regular file or nothing, and flushes the folder's
// entry to the disk.
std::string Rename(const std::string& from, const std::string& to);
void Remove(const std::string& path);
// An exclusive advisory lock on the file, taken or refused at once (*busy: another process
// holds it). It ends with ReleaseLock, or with the process.
std::string TryLock(Handle handle, bool* busy);
// Removes the lock file `path`, whose lock `handle` holds, and closes the handle.
void ReleaseLock(Handle handle, const std::string& path);
// Whether `path` still names the file of `handle` (a lock file that its last holder removed
// does not).
bool IsFileAt(Handle handle, const std::string& path);

}  // namespace vqr::files::native
