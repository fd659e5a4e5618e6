/*
 * Wraps the files library's bounded read, write-target check and whole-file replace as bool calls
 * that copy the result's message into *error only on failure. LoadDownload then shapes a read the
 * way the updater holds a download.
 */
#include "files.h"

#include <algorithm>

#include "files/bounded_read.h"
#include "files/write_file.h"

namespace vqr::pack {

bool ReadFile(const std::string& path, std::size_t limit, const char* what,
              std::vector<std::uint8_t>* data, std::string* error) {
  const files::ReadResult read = files::ReadBoundedFile(path, limit, what, data);
  if (!read.Ok()) *error = read.Message();
  return read.Ok();
}

bool CheckOutput(const std::string& path, std::string* error) {
  const files::WriteResult target = files::CheckWriteTarget(path);
  if (!target.Ok()) *error = target.Message();
  return target.Ok();
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& data, std::string* error) {
  const files::WriteResult written = files::ReplaceWholeFile(path, data);
  if (!written.Ok()) *error = written.Message();
  return written.Ok();
}

bool LoadDownload(const std::string& path, std::size_t limit, const char* what, Download* download,
                  std::string* error) {
  static_assert(kLargestImageFile <= 0x7FFFFFFEu, "a download count carries every size read");
  // The cap keeps every count read within int32, so the cast below cannot overflow.
  if (!ReadFile(path, std::min<std::size_t>(limit, 0x7FFFFFFEu), what, &download->buffer, error))
    return false;
  download->size = static_cast<std::int32_t>(download->buffer.size());
  // Size is taken before padding: a 10-byte file keeps size 10, while its buffer grows to
  // kPackageHeaderSize bytes with zero bytes added.
  download->buffer.resize(std::max<std::size_t>(download->buffer.size(), kPackageHeaderSize));
  return true;
}

}  // namespace vqr::pack
