/*
 * Copies a remote update server's files for each named model into a local folder, checking each
 * file the way the updater would. ModelMirror downloads one model's catalog and then each image
 * its rows name, and for every file it also fetches the .minisig beside it. It gathers everything
 * into a list of Copy entries held in memory. Mirror writes a model's list only after Collect has
 * accepted the whole model, and it re-checks each relative path before joining it to DIR.
 */
#include "mirror.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string_view>

#include "content/fetch.h"
#include "content/server_base.h"
#include "files.h"
#include "files/write_file.h"
#include "formats/accept.h"
#include "formats/package.h"
#include "port/window_port.h"
#include "sign_commands.h"
#include "signature/minisign.h"
#include "signature/release.h"
#include "text/foreign_text.h"

namespace vqr::pack {

namespace {

// A model was refused, while other models still go on.
constexpr int kExitRefused = 1;
// A URL, a folder, a key or a write that cannot be used, or a path that leaves DIR.
constexpr int kExitUsage = 2;
// The room the updater gives an image beyond its row's size.
constexpr std::uint32_t kImageSlack = 128;

// One file to write: its path under DIR ("Door3/AB7C.Bin") and its bytes as served.
struct Copy {
  // Relative to DIR and to the server base alike, with '/' separators.
  std::string path;
  std::vector<std::uint8_t> bytes;
};

class ModelMirror {
 public:
  // A null key means signatures are copied when present and never verified; m_now is read once, so
  // every model is judged against the same clock.
  ModelMirror(const std::string& base, const sig::PublicKey* key)
      : m_base(base), m_key(key), m_now(static_cast<std::int64_t>(std::time(nullptr))) {}

  // Downloads and checks everything of `model`; false after a line on standard error.
  bool Collect(const std::string& model, std::vector<Copy>* copies) {
    std::string error;
    // The code is validated before it becomes part of any URL or path.
    if (!ValidModelCode(model, &error)) return Problem(model + ": " + error);
    const std::string catalogPath = "Door3/" + model + ".Bin";
    std::vector<std::uint8_t> catalogBytes;
    // The signature is checked before the catalog is parsed; a catalog's check also yields the
    // release every image must match.
    if (!Download(catalogPath, kLargestCatalogDownload, &catalogBytes)) return false;
    std::optional<std::uint64_t> release;
    if (!Signature(catalogPath, catalogBytes, nullptr, &release, copies)) return false;
    std::vector<std::uint8_t> plain = catalogBytes;
    // The buffer is zero-padded to at least 32 bytes while the true length is passed, so that a
    // shorter file still gives AcceptCatalog a buffer of that size.
    plain.resize(std::max<std::size_t>(plain.size(), 32));
    Catalog catalog;
    const Acceptance accepted = AcceptCatalog(
        plain.data(), static_cast<std::int32_t>(catalogBytes.size()), model, &catalog);
    if (!accepted.Accepted())
      return Problem(Url(catalogPath) + ": refused as the updater refuses it (" +
                     std::to_string(accepted.code) +
                     (accepted.detail.empty() ? "" : ": " + accepted.detail) + ")");
    copies->push_back({catalogPath, std::move(catalogBytes)});
    // The pool folder comes from the model's third character: for "AB7C" it is "Pool37x/".
    const std::string pool = "Pool3" + std::string(1, model[2]) + "x/";
    for (const CatalogEntry& row : catalog.entries) {
      // A row of size 0 names no image and is skipped.
      if (row.size == 0) continue;
      const std::string name(row.Name());
      // The size check comes before the download, so a catalog cannot make the buffer larger than
      // any image.
      if (row.size > kLargestImage)
        return Problem(Url(pool + name) + ": the catalog gives it " + std::to_string(row.size) +
                       " bytes, more than any image");
      std::vector<std::uint8_t> image;
      // The capacity follows the updater: a 1000-byte row downloads into a 1128-byte buffer.
      if (!Download(pool + name, row.size + kImageSlack, &image)) return false;
      // Passing &release as catalogRelease and null as release selects the image rules in
      // Signature.
      if (!Signature(pool + name, image, &release, nullptr, copies)) return false;
      std::vector<std::uint8_t> check = image;
      check.resize(std::max<std::size_t>(check.size(), 32));
      ImageHeader header;
      const Acceptance imageAccepted =
          AcceptImage(check.data(), static_cast<std::int32_t>(image.size()), name, &header);
      if (!imageAccepted.Accepted())
        return Problem(Url(pool + name) + ": refused as the updater refuses it (" +
                       std::to_string(imageAccepted.code) +
                       (imageAccepted.detail.empty() ? "" : ": " + imageAccepted.detail) + ")");
      copies->push_back({pool + name, std::move(image)});
    }
    return true;
  }

 private:
  std::string Url(const std::string& path) const { return m_base + path; }

  static bool Problem(const std::string& line) {
    std::fprintf(stderr, "vqr-pack: %s\n", text::TerminalText(line).c_str());
    return false;
  }

  // Downloads `path` into *bytes within `capacity`; `missing` is set when the server answered
  // with an error status (the body is then its error page, not the file).
  bool Fetch(const std::string& path, std::uint32_t capacity, std::vector<std::uint8_t>* bytes,
             bool* failed, std::vector<std::string>* lines) {
    // The buffer is allocated to its full capacity up front and shrunk to what arrived.
    bytes->assign(capacity, 0);
    const std::string url = Url(path);
    const FetchContext context{ui::NullPort(), PlatformHttpBackend(), nullptr,
                               [lines](const std::string& line) { lines->push_back(line); }};
    const std::int32_t received = FetchUrl(context, bytes->data(), capacity, url.c_str(), u"");
    *failed = received < 0 || !lines->empty();
    bytes->resize(received < 0 ? 0 : static_cast<std::size_t>(received));
    return received >= 0;
  }

  bool Download(const std::string& path, std::uint32_t capacity, std::vector<std::uint8_t>* bytes) {
    bool failed = false;
    std::vector<std::string> lines;
    Fetch(path, capacity, bytes, &failed, &lines);
    if (!failed) return true;
    // Problem always returns false, so each line is printed and the last call's false is what gets
    // returned.
    for (const std::string& line : lines) Problem(line);
    return Problem("cannot download " + Url(path));
  }

  // The signature of `path`: with a key, downloaded, verified and its release rules applied
  // (a catalog's when `catalogRelease` is null: *release gets the catalog's release), and
  // copied; without, copied when the server has one.
  bool Signature(const std::string& path, const std::vector<std::uint8_t>& data,
                 const std::optional<std::uint64_t>* catalogRelease,
                 std::optional<std::uint64_t>* release, std::vector<Copy>* copies) {
    const std::string signaturePath = path + ".minisig";
    std::vector<std::uint8_t> text;
    // Without a key, a missing or failed signature is not an error; only a cleanly fetched one is
    // copied.
    if (m_key == nullptr) {
      bool failed = false;
      std::vector<std::string> lines;
      Fetch(signaturePath, static_cast<std::uint32_t>(sig::kMaxSignatureTextSize), &text, &failed,
            &lines);
      if (!failed) copies->push_back({signaturePath, std::move(text)});
      return true;
    }
    if (!Download(signaturePath, static_cast<std::uint32_t>(sig::kMaxSignatureTextSize), &text))
      return false;
    const sig::PublicKey keys[] = {*m_key};
    const sig::Verification verification = sig::Verify(
        data, std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), keys);
    if (verification.result != sig::VerifyResult::kGood)
      return Problem(Url(path) +
                     ": signature refused: " + sig::VerifyResultText(verification.result) +
                     (verification.detail.empty() ? "" : " (" + verification.detail + ")"));
    // The file name after the last '/', such as "AB7C.Bin" for "Door3/AB7C.Bin"; with no '/', npos
    // + 1 wraps to 0 and the whole path is used.
    const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
    sig::ReleaseCheck check;
    if (catalogRelease == nullptr) {
      check = sig::CheckCatalogRelease(verification.trustedComment, name, m_now);
      // *release is set only when the catalog's check passes, and the failure path below returns
      // before it is used.
      if (check.Ok()) *release = check.release;
    } else if (!catalogRelease->has_value()) {
      return Problem(Url(path) + ": signature refused: the catalog named no release");
    } else {
      check = sig::CheckImageRelease(verification.trustedComment, name, **catalogRelease);
    }
    if (!check.Ok()) return Problem(Url(path) + ": signature refused: " + check.detail);
    // The signature is pushed before its file, so it is also written first.
    copies->push_back({signaturePath, std::move(text)});
    return true;
  }

  std::string m_base;
  const sig::PublicKey* m_key;
  std::int64_t m_now;
};

// Whether `relative` stays inside the folder it is joined to: relative, without "." or ".."
// segments or backslashes.
bool StaysInside(const std::string& relative) {
  // A leading '/', a backslash or a ':' (such as a drive letter) could escape DIR or mean
  // something else on some systems.
  if (relative.empty() || relative.front() == '/' || relative.find('\\') != std::string::npos ||
      relative.find(':') != std::string::npos)
    return false;
  // An empty element comes from a trailing '/', as in "Door3/".
  for (const auto& part : std::filesystem::path(relative))
    if (part == "." || part == ".." || part.empty()) return false;
  return true;
}

}  // namespace

int Mirror(const MirrorOptions& options) {
  std::string error;
  // The base is normalized once, and every download URL is that base with a relative path
  // appended.
  const std::optional<std::string> base = NormalizeServerBase(options.url, &error);
  if (!base) {
    std::fprintf(stderr, "vqr-pack: mirror: %s: %s\n", text::TerminalText(options.url).c_str(),
                 text::TerminalText(error).c_str());
    return kExitUsage;
  }
  std::error_code failure;
  // Errors from create_directories are ignored; only the is_directory check below decides.
  std::filesystem::create_directories(options.dir, failure);
  if (!std::filesystem::is_directory(options.dir, failure)) {
    std::fprintf(stderr, "vqr-pack: mirror: %s is not a folder that can be written\n",
                 text::TerminalText(options.dir).c_str());
    return kExitUsage;
  }
  std::optional<sig::PublicKey> key;
  if (!options.publicKey.empty()) {
    key.emplace();
    // ReadPublicKey has already printed why, and its exit code is passed through unchanged.
    if (const int code = ReadPublicKey(options.publicKey, &*key); code != 0) return code;
  }
  ModelMirror mirror(*base, key ? &*key : nullptr);
  int result = 0;
  for (const std::string& model : options.models) {
    std::vector<Copy> copies;
    // A refused model writes nothing and sets exit code 1, and the remaining models are still
    // tried.
    if (!mirror.Collect(model, &copies)) {
      std::fprintf(stderr, "vqr-pack: %s: not copied\n", text::TerminalText(model).c_str());
      result = kExitRefused;
      continue;
    }
    for (const Copy& copy : copies) {
      // A path leaving DIR stops the whole run with code 2; files of models already written stay.
      if (!StaysInside(copy.path)) {
        std::fprintf(stderr, "vqr-pack: %s: refused: the name leaves %s\n",
                     text::TerminalText(copy.path).c_str(),
                     text::TerminalText(options.dir).c_str());
        return kExitUsage;
      }
      const std::filesystem::path target = std::filesystem::path(options.dir) / copy.path;
      // A failure here is left for ReplaceWholeFile to report when it cannot write.
      std::filesystem::create_directories(target.parent_path(), failure);
      const files::WriteResult written = files::ReplaceWholeFile(target.string(), copy.bytes);
      if (!written.Ok()) {
        std::fprintf(stderr, "vqr-pack: cannot write %s\n",
                     text::TerminalText(written.Message()).c_str());
        return kExitUsage;
      }
      std::printf("%s (%zu bytes)\n", copy.path.c_str(), copy.bytes.size());
    }
  }
  // 0 only when every model was copied.
  return result;
}

}  // namespace vqr::pack
