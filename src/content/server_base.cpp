#include "content/server_base.h"

#include <filesystem>
#include <system_error>

#include "content/folder_backend.h"

namespace vqr {

namespace {

constexpr char kForms[] = "must be an absolute http or https URL, a file:// URL or a folder";

std::optional<std::string> Refuse(std::string* error, std::string reason) {
  if (error != nullptr) *error = std::move(reason);
  return std::nullopt;
}

// The refusal of `folder` when it is no folder that can be looked at.
std::optional<std::string> CheckFolder(const std::filesystem::path& folder, std::string_view text,
                                       std::string* error) {
  std::error_code failure;
  // The error_code form does not throw; a missing path sets failure too, so not_found is tested
  // first to give the plainer message.
  const std::filesystem::file_status status = std::filesystem::status(folder, failure);
  if (status.type() == std::filesystem::file_type::not_found)
    return Refuse(error, "no such folder: " + std::string(text));
  if (failure)
    return Refuse(error, "cannot look at " + std::string(text) + ": " + failure.message());
  if (status.type() != std::filesystem::file_type::directory)
    return Refuse(error, "not a folder: " + std::string(text));
  return std::string();
}

}  // namespace

std::optional<std::string> NormalizeServerBase(std::string_view text, std::string* error) {
  std::string base(text);
  if (base.empty()) return Refuse(error, kForms);
  const std::size_t scheme = base.rfind("https://", 0) == 0  ? 8
                             : base.rfind("http://", 0) == 0 ? 7
                                                             : 0;
  if (scheme != 0) {
    if (base.size() <= scheme || base[scheme] == '/') return Refuse(error, kForms);
  } else if (IsFolderUrl(base)) {
    std::filesystem::path folder;
    std::string reason;
    if (!FolderPathOfUrl(base, &folder, &reason))
      return Refuse(error, std::string(kForms) + " (" + reason + ")");
    if (!CheckFolder(folder, text, error)) return std::nullopt;
  } else if (base.find("://") != std::string::npos) {
    return Refuse(error, kForms);
  } else {
    // Built from a u8string so the bytes are read as UTF-8.
    const std::filesystem::path folder(std::u8string(base.begin(), base.end()));
    if (!CheckFolder(folder, text, error)) return std::nullopt;
    base = FolderUrl(folder);
  }
  if (base.back() != '/') base += '/';
  return base;
}

}  // namespace vqr
