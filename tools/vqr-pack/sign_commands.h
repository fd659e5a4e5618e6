// vqr-pack's signature commands: detached minisign-format signatures next to the packages.
//
//   vqr-pack keygen --secret FILE --public FILE
//       makes a key pair: the secret key unencrypted in minisign's layout (never over an
//       existing file, readable by its owner only), the public key as a minisign .pub file.
//   vqr-pack sign --secret FILE [--release N [--expires DAYS] | --trusted-comment TEXT]
//                 [--legacy] FILE...
//       writes FILE.minisig for each FILE (a FILE.minisig given is skipped): prehashed ("ED")
//       unless --legacy ("Ed"). With --release the trusted comment binds the file to its name
//       and the release, and with --expires to an expiry DAYS from now, as the updater requires
//       of a release (signature/release.h): "timestamp:S<TAB>file:NAME<TAB>release:N
//       [<TAB>expires:T][<TAB>hashed]". Without, it is minisign's default
//       "timestamp:SECONDS<TAB>file:NAME[<TAB>hashed]", which an updater with trusted keys
//       refuses (a warning says so).
//   vqr-pack verify --public KEY FILE...   (main.cpp; VerifySignatures below)
//       checks FILE against FILE.minisig; KEY is a .pub file or a public key's base64 line.
//       Prints one line per file. A missing FILE.minisig is a failed verification.
//
// Exit codes: 0 success (for verify: every file verified), 1 a verification that failed, a key
// or trusted comment refused, 2 bad arguments, an existing secret key, a public key that cannot
// be read or used, or a file that cannot be read or written (this wins over 1).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "signature/minisign.h"

namespace vqr::pack {

// Checks each file against FILE.minisig under the public key `publicKey` (a .pub file or a
// base64 key line); one line per file; returns the exit code. A file in `verified` (by its path
// as given) has been verified under that key already: its line says that verification's
// verdict, and the file is not read or verified again.
int VerifySignatures(const std::string& publicKey, const std::vector<std::string>& files,
                     const std::map<std::string, sig::Verification>& verified = {});

// Reads KEY (a .pub file, or the base64 line when no such file exists) into *key: 0, or the
// exit code after a line on standard error saying why it cannot be used.
int ReadPublicKey(const std::string& publicKey, sig::PublicKey* key);

// What keygen and sign are given (main.cpp reads the command line into it).
struct SignOptions {
  std::string secret;
  std::string publicKey;
  std::string trustedComment;
  bool trustedCommentGiven = false;
  std::optional<std::uint64_t> release;
  std::optional<std::int64_t> expiresDays;
  bool legacy = false;
  std::vector<std::string> files;
};

// keygen and sign; each returns its exit code.
int Keygen(const SignOptions& options);
int SignFiles(const SignOptions& options);

}  // namespace vqr::pack
