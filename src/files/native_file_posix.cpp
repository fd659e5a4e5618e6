#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "files/native_file.h"

namespace vqr::files::native {

namespace {

std::string Reason(int code) {
  return std::generic_category().message(code);
}

int Descriptor(Handle handle) {
  return static_cast<int>(handle);
}

}  // namespace

Opened OpenFile(const std::string& path, Open how) {
  // O_NOFOLLOW: a link at `path` fails (ELOOP) rather than being followed; O_NONBLOCK: a FIFO
  // without a reader fails (ENXIO) and one with a reader opens at once, to be refused below.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
  mode_t mode = 0666;
  switch (how) {
    case Open::kCreateNewPrivate:
      mode = 0600;
      [[fallthrough]];
    case Open::kCreateNew:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
    case Open::kAppend:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case Open::kLock:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  Opened opened;
  int fd = -1;
  do {
    fd = ::open(path.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    const int code = errno;
    opened.error = Reason(code);
    struct stat status {};
    const bool looked = ::lstat(path.c_str(), &status) == 0;
    opened.exists = code == EEXIST;
    opened.link = looked && S_ISLNK(status.st_mode);
    opened.notRegular = looked && !opened.link && !S_ISREG(status.st_mode);
    return opened;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    opened.notRegular = true;
    opened.error = "not a regular file";
    return opened;
  }
  // A regular file never blocks; the flag goes so that nothing later depends on it.
  const int current = ::fcntl(fd, F_GETFL);
  if (current != -1) ::fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
  opened.handle = fd;
  return opened;
}

bool NamesDevice(const std::string&) {
  return false;
}

std::string WriteAll(Handle handle, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(Descriptor(handle), at, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return Reason(errno);
    }
    if (written == 0) return Reason(ENOSPC);
    at += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::string Sync(Handle handle) {
  return ::fsync(Descriptor(handle)) == 0 ? std::string() : Reason(errno);
}

std::string Close(Handle handle) {
  // After EINTR the descriptor is closed all the same (Linux): not a failure.
  return ::close(Descriptor(handle)) == 0 || errno == EINTR ? std::string() : Reason(errno);
}

std::string CopyPermissions(Handle handle, const std::string& model) {
  struct stat status {};
  if (::lstat(model.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return {};
  return ::fchmod(Descriptor(handle), status.st_mode & 07777) == 0 ? std::string() : Reason(errno);
}

std::string Rename(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Reason(errno);
  // The new entry reaches the disk with the folder; a file system that cannot flush a folder
  // (EINVAL) has done what it can.
  std::filesystem::path folder = std::filesystem::path(to).parent_path();
  if (folder.empty()) folder = ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
  return {};
}

void Remove(const std::string& path) {
  ::unlink(path.c_str());
}

std::string TryLock(Handle handle, bool* busy) {
  *busy = false;
  int result = 0;
  do {
    result = ::flock(Descriptor(handle), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return {};
  *busy = errno == EWOULDBLOCK;
  return Reason(errno);
}

void ReleaseLock(Handle handle, const std::string& path) {
  // Removed while it is held: a process that opened it meanwhile finds, once it holds the
  // lock, that the name is no longer its file (IsFileAt), and opens it anew.
  if (IsFileAt(handle, path)) Remove(path);
  Close(handle);
}

bool IsFileAt(Handle handle, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  return ::fstat(Descriptor(handle), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace vqr::files::native
