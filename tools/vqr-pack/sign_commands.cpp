#include "sign_commands.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "files.h"
#include "files/bounded_read.h"
#include "files/write_file.h"
#include "signature/minisign.h"
#include "signature/release.h"
#include "text/foreign_text.h"

namespace vqr::pack {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

enum class Read { kOk, kMissing, kFailed };

// Reads `path` whole when it is a regular file of at most `limit` bytes: keys and signatures
// within their parsers' caps, signed files within the largest package. kFailed prints why.
// A missing file is kMissing, said nothing of, where it `mayBeMissing` (a key given as its
// text, a file without a signature); elsewhere it fails like any other.
Read ReadFile(const std::string& path, std::string* data, std::size_t limit, const char* what,
              bool mayBeMissing = false) {
  const files::ReadResult read = files::ReadBoundedFile(path, limit, what, data);
  if (read.problem == files::ReadProblem::kMissing && mayBeMissing) return Read::kMissing;
  if (!read.Ok()) {
    std::cerr << "vqr-pack: " << read.Message() << "\n";
    return Read::kFailed;
  }
  return Read::kOk;
}

std::span<const std::uint8_t> BytesOf(const std::string& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()};
}

// Every line names files and carries trusted comments, which are foreign text: escaped, so that
// nothing in them can move the cursor or forge a line.
int Fail(const std::string& message, int code) {
  std::cerr << "vqr-pack: " << text::TerminalText(message) << "\n";
  return code;
}

void Say(const std::string& line) {
  std::cout << text::TerminalText(line) << "\n";
}

// The line of a file's signature check; a failed one makes *code kExitFailed unless it holds an
// error already.
void SayVerification(const std::string& path, const sig::Verification& verification, int* code) {
  if (verification.result == sig::VerifyResult::kGood) {
    Say(path + ": good signature, trusted comment: " + verification.trustedComment);
    return;
  }
  Say(path + ": FAILED: " + sig::VerifyResultText(verification.result) +
      (verification.detail.empty() ? "" : " (" + verification.detail + ")"));
  if (*code == 0) *code = kExitFailed;
}

}  // namespace

int Keygen(const SignOptions& options) {
  std::error_code error;
  const bool exists = std::filesystem::exists(options.secret, error);
  if (error) return Fail("cannot look for " + options.secret + ": " + error.message(), kExitUsage);
  if (exists)
    return Fail(options.secret + " already exists; a secret key is never overwritten", kExitUsage);
  // The public key's file is judged before the secret key is made.
  if (const files::WriteResult target = files::CheckWriteTarget(options.publicKey); !target.Ok())
    return Fail("--public " + target.Message(), kExitUsage);
  sig::SecretKey key;
  std::string message;
  if (!sig::GenerateKeyPair(&key, &message)) return Fail(message, kExitFailed);

  // Created, never an existing file opened, and private to its owner from the start.
  if (const files::WriteResult created =
          files::CreateNewFile(options.secret, sig::FormatSecretKey(key), true);
      !created.Ok())
    return Fail("cannot write " + created.Message(), kExitUsage);
  const sig::PublicKey publicKey = sig::PublicKeyOf(key);
  if (const files::WriteResult written =
          files::ReplaceWholeFile(options.publicKey, sig::FormatPublicKeyFile(publicKey));
      !written.Ok())
    return Fail("cannot write " + written.Message() + " (the secret key " + options.secret +
                    " was written)",
                kExitUsage);
  Say(options.secret + ": secret key " + sig::KeyIdText(key.keyId) +
      " (not encrypted: keep it private)");
  Say(options.publicKey + ": public key " + sig::FormatPublicKeyLine(publicKey));
  return 0;
}

int SignFiles(const SignOptions& options) {
  std::string text;
  const Read read = ReadFile(options.secret, &text, sig::kMaxKeyTextSize, "key");
  if (read != Read::kOk) return Fail("cannot read " + options.secret, kExitUsage);
  sig::SecretKey key;
  std::string error;
  if (!sig::ParseSecretKey(text, &key, &error))
    return Fail(options.secret + ": " + error, kExitFailed);

  if (options.trustedCommentGiven && (options.release || options.expiresDays))
    return Fail("--trusted-comment is the whole comment: give --release and --expires in it",
                kExitUsage);
  if (options.expiresDays && !options.release)
    return Fail("--expires belongs to a release: give --release too", kExitUsage);
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  std::optional<std::int64_t> expires;
  if (options.expiresDays) expires = now + *options.expiresDays * 86400;
  if (!options.release && !options.trustedCommentGiven)
    std::cerr << "vqr-pack: no --release: an updater with trusted keys refuses these signatures "
                 "(it takes only files signed with file:, release: and, for a catalog, "
                 "expires:)\n";

  int code = 0;
  for (const std::string& path : options.files) {
    if (path.size() >= 8 && path.compare(path.size() - 8, 8, ".minisig") == 0) {
      Say(path + ": skipped, a signature is not signed");
      continue;
    }
    std::string data;
    if (ReadFile(path, &data, kLargestImageFile, "package") != Read::kOk) {
      code = Fail("cannot read " + path, kExitUsage);
      continue;
    }
    const std::string name = std::filesystem::path(path).filename().string();
    const std::string comment =
        options.trustedCommentGiven ? options.trustedComment
        : options.release
            ? sig::ReleaseTrustedComment(now, name, *options.release, expires, !options.legacy)
            : sig::DefaultTrustedComment(now, name, !options.legacy);
    std::string signature;
    if (!sig::Sign(BytesOf(data), key, comment, &signature, &error, !options.legacy)) {
      if (code == 0) code = kExitFailed;
      Fail(path + ": " + error, kExitFailed);
      continue;
    }
    const std::string out = path + ".minisig";
    if (const files::WriteResult written = files::ReplaceWholeFile(out, signature); !written.Ok()) {
      code = Fail("cannot write " + written.Message(), kExitUsage);
      continue;
    }
    Say(out + ": signed with key " + sig::KeyIdText(key.keyId) +
        (options.legacy ? " (legacy)" : "") + ", trusted comment: " + comment);
  }
  return code;
}

int ReadPublicKey(const std::string& publicKey, sig::PublicKey* key) {
  // KEY names a file when one exists, and is a base64 key line otherwise.
  std::string text;
  switch (ReadFile(publicKey, &text, sig::kMaxKeyTextSize, "key", true)) {
    case Read::kOk:
      break;
    case Read::kMissing:
      text = publicKey;
      break;
    case Read::kFailed:
      return Fail("cannot read " + publicKey, kExitUsage);
  }
  std::string error;
  if (!sig::ParsePublicKey(text, key, &error))
    return Fail("public key " + publicKey + ": " + error, kExitUsage);
  return 0;
}

int VerifySignatures(const std::string& publicKey, const std::vector<std::string>& files,
                     const std::map<std::string, sig::Verification>& verified) {
  SignOptions options;
  options.publicKey = publicKey;
  options.files = files;
  if (options.files.empty()) return Fail("no file to verify", kExitUsage);
  sig::PublicKey key;
  if (const int code = ReadPublicKey(options.publicKey, &key); code != 0) return code;
  const sig::PublicKey trusted[] = {key};

  int code = 0;
  for (const std::string& path : options.files) {
    if (const auto known = verified.find(path); known != verified.end()) {
      SayVerification(path, known->second, &code);
      continue;
    }
    std::string data;
    std::string signature;
    if (ReadFile(path, &data, kLargestImageFile, "package") != Read::kOk) {
      Say(path + ": cannot read the file");
      code = kExitUsage;
      continue;
    }
    // A missing .minisig verifies as "no signature"; one that is there but unreadable is an
    // input error.
    if (ReadFile(path + ".minisig", &signature, sig::kMaxSignatureTextSize, "signature", true) ==
        Read::kFailed) {
      Say(path + ": cannot read " + path + ".minisig");
      code = kExitUsage;
      continue;
    }
    SayVerification(path, sig::Verify(BytesOf(data), signature, trusted), &code);
  }
  return code;
}

}  // namespace vqr::pack
