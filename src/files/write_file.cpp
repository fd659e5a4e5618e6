#include "files/write_file.h"

#include <filesystem>
#include <random>
#include <system_error>

#include "files/file_kind.h"

namespace vqr::files {

namespace {

WriteResult Refuse(WriteProblem problem, const std::string& path, std::string reason) {
  return {problem, path, std::move(reason)};
}

// What `path` holds for a file to be written there: nothing (*exists false) or a regular file
// (*exists true), else the refusal. Judged from its own status: a link is not followed and
// nothing is opened.
WriteResult Judge(const std::string& path, bool* exists) {
  *exists = false;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(path, error);
  switch (status.type()) {
    case std::filesystem::file_type::not_found:
      if (native::NamesDevice(path))
        return Refuse(WriteProblem::kNotRegular, path, "a device, not a regular file");
      return {};
    case std::filesystem::file_type::regular:
      *exists = true;
      return {};
    case std::filesystem::file_type::symlink:
      return Refuse(WriteProblem::kLink, path,
                    "a symbolic link: files are written under their own name, never through a "
                    "link");
    case std::filesystem::file_type::none:
      return Refuse(WriteProblem::kFailed, path, "cannot be looked at: " + error.message());
    default:
      return Refuse(WriteProblem::kNotRegular, path,
                    std::string(KindOf(status.type())) + ", not a regular file");
  }
}

// The refusal of a file that an open found to be no regular file (or a link), in the words
// of Judge when it still sees it so.
WriteResult OpenRefusal(const std::string& path, const native::Opened& opened,
                        const std::string& failure) {
  bool exists = false;
  WriteResult judged = Judge(path, &exists);
  if (!judged.Ok()) return judged;
  if (opened.link) return Refuse(WriteProblem::kLink, path, "a symbolic link");
  if (opened.notRegular) return Refuse(WriteProblem::kNotRegular, path, "not a regular file");
  return Refuse(WriteProblem::kFailed, path, failure + opened.error);
}

// NAME.XXXXXX.tmp beside `path`, six letters and digits drawn afresh for every name.
std::string TemporaryName(const std::string& path) {
  static constexpr char kCharacters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::uniform_int_distribution<int> pick(0, 35);
  std::string name = path + ".";
  for (int i = 0; i < 6; ++i) name.push_back(kCharacters[pick(random)]);
  return name + ".tmp";
}

// Writes `bytes` to the new file `handle` (the file `path`), flushes it to the disk and closes
// it; the reason of the first failure, or nothing.
std::string Fill(native::Handle handle, std::string_view bytes) {
  std::string error = native::WriteAll(handle, bytes.data(), bytes.size());
  if (error.empty()) error = native::Sync(handle);
  const std::string closed = native::Close(handle);
  return error.empty() ? closed : error;
}

}  // namespace

WriteResult CheckWriteTarget(const std::string& path) {
  bool exists = false;
  return Judge(path, &exists);
}

WriteResult ReplaceWholeFile(const std::string& path, std::string_view bytes) {
  bool exists = false;
  if (WriteResult judged = Judge(path, &exists); !judged.Ok()) return judged;
  // A name that is taken (by a file or a link someone planted) is never opened: another is
  // drawn.
  native::Opened opened;
  std::string temporary;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = TemporaryName(path);
    opened = native::OpenFile(temporary, native::Open::kCreateNew);
    if (!opened.exists) break;
  }
  if (opened.handle == native::kNoHandle)
    return Refuse(
        WriteProblem::kFailed, path,
        "no temporary file can be made beside it (" + temporary + ": " + opened.error + ")");
  std::string error = exists ? native::CopyPermissions(opened.handle, path) : std::string();
  if (!error.empty()) {
    native::Close(opened.handle);
  } else {
    error = Fill(opened.handle, bytes);
  }
  if (!error.empty()) {
    native::Remove(temporary);
    return Refuse(WriteProblem::kFailed, path, error);
  }
  // Looked at again just before the rename, which would replace whatever is there now.
  if (WriteResult judged = Judge(path, &exists); !judged.Ok()) {
    native::Remove(temporary);
    return judged;
  }
  error = native::Rename(temporary, path);
  if (!error.empty()) {
    native::Remove(temporary);
    return Refuse(WriteProblem::kFailed, path, "cannot be replaced: " + error);
  }
  return {};
}

WriteResult ReplaceWholeFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  return ReplaceWholeFile(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

WriteResult CreateNewFile(const std::string& path, std::string_view bytes, bool ownerOnly) {
  bool exists = false;
  if (WriteResult judged = Judge(path, &exists); !judged.Ok()) return judged;
  if (exists) return Refuse(WriteProblem::kExists, path, "already exists");
  const native::Opened opened = native::OpenFile(
      path, ownerOnly ? native::Open::kCreateNewPrivate : native::Open::kCreateNew);
  if (opened.exists) return Refuse(WriteProblem::kExists, path, "already exists");
  if (opened.handle == native::kNoHandle) return OpenRefusal(path, opened, "cannot be created: ");
  const std::string error = Fill(opened.handle, bytes);
  if (!error.empty()) {
    native::Remove(path);
    return Refuse(WriteProblem::kFailed, path, error);
  }
  return {};
}

WriteResult AppendFile::Open(const std::string& path) {
  Close();
  bool exists = false;
  if (WriteResult judged = Judge(path, &exists); !judged.Ok()) return judged;
  const native::Opened opened = native::OpenFile(path, native::Open::kAppend);
  if (opened.handle == native::kNoHandle) return OpenRefusal(path, opened, "cannot be opened: ");
  m_handle = opened.handle;
  m_path = path;
  return {};
}

WriteResult AppendFile::Append(std::string_view bytes) {
  if (!IsOpen()) return Refuse(WriteProblem::kFailed, m_path, "not open");
  const std::string error = native::WriteAll(m_handle, bytes.data(), bytes.size());
  if (!error.empty()) return Refuse(WriteProblem::kFailed, m_path, error);
  return {};
}

WriteResult AppendFile::Close() {
  if (!IsOpen()) return {};
  const std::string error = native::Close(m_handle);
  m_handle = native::kNoHandle;
  if (!error.empty()) return Refuse(WriteProblem::kFailed, m_path, error);
  return {};
}

WriteResult FileLock::Acquire(const std::string& path) {
  Release();
  const std::string lockPath = path + ".lock";
  // A lock file its holder removes while this process opens it is no lock: the name is
  // opened anew (a few times at most, which only a crowd of processes could exhaust).
  for (int attempt = 0; attempt < 10; ++attempt) {
    bool exists = false;
    if (WriteResult judged = Judge(lockPath, &exists); !judged.Ok()) return judged;
    const native::Opened opened = native::OpenFile(lockPath, native::Open::kLock);
    if (opened.handle == native::kNoHandle)
      return OpenRefusal(lockPath, opened, "cannot be opened: ");
    bool busy = false;
    const std::string error = native::TryLock(opened.handle, &busy);
    if (!error.empty()) {
      native::Close(opened.handle);
      if (busy)
        return Refuse(WriteProblem::kBusy, path,
                      "in use by another process, which holds its lock file " + lockPath);
      return Refuse(WriteProblem::kFailed, lockPath, "cannot be locked: " + error);
    }
    if (native::IsFileAt(opened.handle, lockPath)) {
      m_handle = opened.handle;
      m_lockPath = lockPath;
      return {};
    }
    native::Close(opened.handle);
  }
  return Refuse(WriteProblem::kBusy, path, "its lock file " + lockPath + " keeps changing");
}

void FileLock::Release() {
  if (m_handle == native::kNoHandle) return;
  native::ReleaseLock(m_handle, m_lockPath);
  m_handle = native::kNoHandle;
}

}  // namespace vqr::files
