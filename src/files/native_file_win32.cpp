#include <windows.h>

#include <algorithm>
#include <climits>

#include "files/native_file.h"

namespace vqr::files::native {

namespace {

// Names on a command line are in the process's code page, as the C library takes them (UTF-8
// for the programs, whose manifests say so).
std::wstring Wide(const std::string& text) {
  const int units =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(units, 0)), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  return wide;
}

std::string Reason(DWORD code) {
  char* text = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<char*>(&text),
      0, nullptr);
  std::string reason = length > 0 && text != nullptr ? std::string(text, length)
                                                     : "system error " + std::to_string(code);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason;
}

HANDLE Native(Handle handle) {
  return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Opened OpenFile(const std::string& path, Open how) {
  // FILE_FLAG_OPEN_REPARSE_POINT: a link at `path` is opened itself, never followed, and
  // refused below; CREATE_NEW fails on any existing name, a link's too.
  DWORD access = GENERIC_WRITE;
  DWORD share = FILE_SHARE_READ;
  DWORD disposition = CREATE_NEW;
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
  switch (how) {
    case Open::kCreateNew:
    case Open::kCreateNewPrivate:  // a new file takes its folder's access rules
      break;
    case Open::kAppend:
      access = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE;
      disposition = OPEN_ALWAYS;
      break;
    case Open::kLock:
      // Removed by the system when the last handle closes, even when the process is killed.
      access = GENERIC_READ | GENERIC_WRITE | DELETE;
      share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
      disposition = OPEN_ALWAYS;
      flags |= FILE_FLAG_DELETE_ON_CLOSE;
      break;
  }
  Opened opened;
  const HANDLE file =
      CreateFileW(Wide(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    opened.error = Reason(code);
    opened.exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      opened.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      opened.notRegular = !opened.link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    return opened;
  }
  BY_HANDLE_FILE_INFORMATION information{};
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  const bool known = disk && GetFileInformationByHandle(file, &information);
  const DWORD attributes = known ? information.dwFileAttributes : 0;
  if (!known || (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    CloseHandle(file);
    opened.link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    opened.notRegular = !opened.link;
    opened.error = opened.link ? "a link" : "not a regular file";
    return opened;
  }
  opened.handle = reinterpret_cast<Handle>(file);
  return opened;
}

bool NamesDevice(const std::string& path) {
  // The system turns a reserved name into the device's own path, \\.\NAME.
  const std::wstring wide = Wide(path);
  const DWORD units = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (units == 0) return false;
  std::wstring full(units, L'\0');
  const DWORD written = GetFullPathNameW(wide.c_str(), units, full.data(), nullptr);
  full.resize(std::min<DWORD>(written, units));
  return full.rfind(L"\\\\.\\", 0) == 0;
}

std::string WriteAll(Handle handle, const void* data, std::size_t size) {
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(Native(handle), at, chunk, &written, nullptr)) return Reason(GetLastError());
    if (written == 0) return Reason(ERROR_DISK_FULL);
    at += written;
    size -= written;
  }
  return {};
}

std::string Sync(Handle handle) {
  return FlushFileBuffers(Native(handle)) ? std::string() : Reason(GetLastError());
}

std::string Close(Handle handle) {
  return CloseHandle(Native(handle)) ? std::string() : Reason(GetLastError());
}

std::string CopyPermissions(Handle, const std::string&) {
  return {};
}

std::string Rename(const std::string& from, const std::string& to) {
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? std::string()
             : Reason(GetLastError());
}

void Remove(const std::string& path) {
  DeleteFileW(Wide(path).c_str());
}

std::string TryLock(Handle handle, bool* busy) {
  OVERLAPPED at{};
  *busy = false;
  if (LockFileEx(Native(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return {};
  const DWORD code = GetLastError();
  *busy = code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING;
  return Reason(code);
}

void ReleaseLock(Handle handle, const std::string&) {
  // The file was opened to be removed when its last handle closes.
  CloseHandle(Native(handle));
}

bool IsFileAt(Handle, const std::string&) {
  // A lock file is removed only when no process holds it open.
  return true;
}

}  // namespace vqr::files::native
