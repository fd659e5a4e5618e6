/*
 * Reads, writes and checks minisign-format keys and detached signatures, using the crypto library
 * for Ed25519 and BLAKE2b. Text is split by SplitLines, and each base64 line is decoded by
 * DecodeLine into a payload of exact size whose first two bytes select the algorithm. Verify finds
 * the trusted keys that carry the signature's key id and checks two signatures: one over the data,
 * or over its BLAKE2b-512 when prehashed, and one over that signature followed by the trusted
 * comment. Sign produces the two signatures in the same order.
 */
#include "signature/minisign.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace vqr::sig {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two-byte tags at the start of each decoded payload. Keys always carry "Ed". A signature carries
// "ED" when the data was hashed first and "Ed" when the data was signed directly.
constexpr std::string_view kAlgorithmEd = "Ed";  // keys, and legacy signatures
constexpr std::string_view kAlgorithmPrehashed = "ED";
// The tag of an unencrypted key is two zero bytes, so its length is given explicitly: a literal
// alone would end at the first NUL.
constexpr std::string_view kKdfNone{"\0\0", 2};
constexpr std::string_view kKdfScrypt = "Sc";
constexpr std::string_view kChecksumBlake2b = "B2";
constexpr std::string_view kSignatureComment = "signature from vqr-pack secret key";
constexpr std::string_view kSecretKeyComment = "vqr-pack secret key (not encrypted)";

// Byte layouts of the base64 payloads.
constexpr std::size_t kPublicKeyBytes = 2 + kKeyIdSize + crypto::kEd25519PublicKeySize;  // 42
// DecodeLine checks each payload for exactly these sizes, which is what lets CopyOut and
// AlgorithmOf read at fixed offsets.
constexpr std::size_t kSignatureBytes = 2 + kKeyIdSize + crypto::kEd25519SignatureSize;  // 74
constexpr std::size_t kSaltSize = 32;
// Secret key layout: three two-byte tags (algorithm, KDF, checksum), the 32-byte salt and two
// 8-byte KDF limits, then the key id, the secret, the public half and the BLAKE2b-256 checksum.
constexpr std::size_t kKeyIdOffset = 2 + 2 + 2 + kSaltSize + 8 + 8;                         // 54
constexpr std::size_t kSecretOffset = kKeyIdOffset + kKeyIdSize;                            // 62
constexpr std::size_t kPublicHalfOffset = kSecretOffset + crypto::kEd25519SecretSize;       // 94
constexpr std::size_t kChecksumOffset = kPublicHalfOffset + crypto::kEd25519PublicKeySize;  // 126
constexpr std::size_t kSecretKeyBytes = kChecksumOffset + crypto::kBlake2b256Size;          // 158

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string EncodeBase64(std::span<const std::uint8_t> bytes) {
  std::string text;
  // Every started group of three bytes becomes four characters, so the reserve is exact: 2 bytes
  // give (2 + 2) / 3 * 4 = 4 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kBase64Alphabet[(v >> shift) & 63]);
  }
  // When one byte remains it yields two characters and "==", and two bytes yield three characters
  // and "=". The missing low bytes count as zero, so the unused bits come out zero, as
  // DecodeBase64 requires.
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t v = bytes[i] << 16;
    if (rest == 2) v |= bytes[i + 1] << 8;
    text.push_back(kBase64Alphabet[(v >> 18) & 63]);
    text.push_back(kBase64Alphabet[(v >> 12) & 63]);
    text.push_back(rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=');
    text.push_back('=');
  }
  return text;
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Canonical base64 only: whole groups of four, '=' only as the padding of the last group, and
// the bits the padding leaves over all zero. One text, one byte string.
bool DecodeBase64(std::string_view text, Bytes* bytes) {
  if (text.empty() || text.size() % 4 != 0) return false;
  std::size_t padding = 0;
  // Padding is counted only at the end. A '=' anywhere else is read as a digit, and Base64Value
  // refuses it.
  if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  bytes->clear();
  bytes->reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Only the last group may be short: one '=' leaves 3 digits (2 bytes), two leave 2 digits (1
    // byte). In "A===" the third '=' is still among the digits and is refused.
    const std::size_t digits = last ? 4 - padding : 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      int d = 0;
      if (k < digits) {
        d = Base64Value(text[i + k]);
        if (d < 0) return false;
      }
      // Missing digits shift in as zero, so v always holds 24 bits and the same byte extraction
      // serves every group.
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // For example, "QQ==" gives v = 16 << 18 | 16 << 12, whose top byte is 65 ('A') and whose low
    // 16 bits are zero. "QR==" leaves 0x1000 there and is refused below.
    bytes->push_back(static_cast<std::uint8_t>(v >> 16));
    if (digits >= 3) bytes->push_back(static_cast<std::uint8_t>(v >> 8));
    if (digits == 4) bytes->push_back(static_cast<std::uint8_t>(v));
    // Unused bits of the last digit must be zero, or two texts would decode alike.
    if (digits == 2 && (v & 0xFFFF) != 0) return false;
    if (digits == 3 && (v & 0xFF) != 0) return false;
  }
  return true;
}

// Decodes line `number` (1-based, for messages) into exactly `size` bytes.
bool DecodeLine(std::string_view line, int number, std::size_t size, Bytes* bytes,
                std::string* error) {
  if (!DecodeBase64(line, bytes)) {
    *error = "line " + std::to_string(number) + " is not valid base64";
    return false;
  }
  // Both errors name the line, so a user can tell which line of a key or signature file is
  // damaged.
  if (bytes->size() != size) {
    *error = "line " + std::to_string(number) + " holds " + std::to_string(bytes->size()) +
             " bytes instead of " + std::to_string(size);
    return false;
  }
  return true;
}

// Splits text into lines ending with LF or CR LF; the last line may lack an ending. Stops with
// false as soon as there would be more than `maxLines` lines.
bool SplitLines(std::string_view text, std::size_t maxLines, std::vector<std::string_view>* lines,
                std::string* error) {
  // Empty text gives no lines, and a final LF adds no empty line after it, so "a\n" and "a" each
  // give one line.
  lines->clear();
  std::size_t start = 0;
  while (start < text.size()) {
    // The check runs before another line is read, so a text of exactly maxLines lines passes and a
    // longer one fails at once.
    if (lines->size() == maxLines) {
      *error = "text follows line " + std::to_string(maxLines);
      return false;
    }
    const std::size_t newline = text.find('\n', start);
    const std::size_t end = newline == std::string_view::npos ? text.size() : newline;
    std::string_view line = text.substr(start, end - start);
    // Only a CR just before an LF is dropped. A CR at the very end of the text stays in the line,
    // where the comment check or the base64 check then refuses it.
    if (newline != std::string_view::npos && !line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    lines->push_back(line);
    start = newline == std::string_view::npos ? text.size() : newline + 1;
  }
  return true;
}

// A comment holding a NUL, CR or LF could not be written back as one line of the format.
bool IsCommentText(std::string_view text) {
  return text.find('\0') == std::string_view::npos && text.find('\r') == std::string_view::npos &&
         text.find('\n') == std::string_view::npos;
}

// Reads the untrusted comment line `number`.
bool ParseUntrustedComment(std::string_view line, int number, std::string* comment,
                           std::string* error) {
  if (!line.starts_with(kUntrustedPrefix)) {
    *error = "line " + std::to_string(number) + " does not start with \"untrusted comment: \"";
    return false;
  }
  // This limit covers the whole line, prefix included. The trusted comment's limit is measured
  // after its prefix.
  if (line.size() > kMaxCommentLineSize) {
    *error =
        "the untrusted comment is longer than " + std::to_string(kMaxCommentLineSize) + " bytes";
    return false;
  }
  if (!IsCommentText(line)) {
    *error = "the untrusted comment holds a NUL or carriage return";
    return false;
  }
  *comment = std::string(line.substr(kUntrustedPrefix.size()));
  return true;
}

template <std::size_t N>
void CopyOut(const Bytes& bytes, std::size_t offset, std::array<std::uint8_t, N>* out) {
  // The caller must make sure offset + N lies within `bytes`. Every caller reads a payload whose
  // exact size DecodeLine has confirmed.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out->begin());
}

std::string_view AlgorithmOf(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), 2};
}

std::string Printable(std::string_view algorithm) {
  std::string text;
  for (char c : algorithm) {
    // Printable ASCII passes through, and any other byte becomes \x with two lowercase hex digits,
    // so the two zero bytes of kKdfNone show as \x00\x00 in a message.
    if (c >= 0x20 && c < 0x7F) {
      text.push_back(c);
    } else {
      static const char kHex[] = "0123456789abcdef";
      text += "\\x";
      text.push_back(kHex[(static_cast<unsigned char>(c) >> 4) & 15]);
      text.push_back(kHex[static_cast<unsigned char>(c) & 15]);
    }
  }
  return text;
}

// The bytes the global signature covers: the signature, then the trusted comment's text.
Bytes GlobalMessage(const crypto::Ed25519Signature& signature, std::string_view trustedComment) {
  // The format fixes this order: the 64-byte first signature, then the comment's bytes without the
  // prefix or a line end.
  Bytes message(signature.begin(), signature.end());
  message.insert(message.end(), trustedComment.begin(), trustedComment.end());
  return message;
}

// What the first signature covers: the data itself, or its BLAKE2b-512.
bool SignedMessage(std::span<const std::uint8_t> data, Algorithm algorithm,
                   std::span<const std::uint8_t>* message, crypto::Blake2b512Digest* digest) {
  // For a legacy signature the message is the caller's data itself. For a prehashed one it points
  // into *digest, which must outlive the returned span.
  if (algorithm == Algorithm::kLegacy) {
    *message = data;
    return true;
  }
  if (!crypto::Blake2b512(data, digest)) return false;
  *message = *digest;
  return true;
}

bool SecretKeyChecksum(const SecretKey& key, crypto::Blake2b256Digest* checksum) {
  // The checksum covers the algorithm tag, key id, secret and public half in stored order, but not
  // the KDF tags, the salt or the KDF limits.
  Bytes input(kAlgorithmEd.begin(), kAlgorithmEd.end());
  input.insert(input.end(), key.keyId.begin(), key.keyId.end());
  input.insert(input.end(), key.secret.begin(), key.secret.end());
  input.insert(input.end(), key.publicKey.begin(), key.publicKey.end());
  return crypto::Blake2b256(input, checksum);
}

}  // namespace

std::string KeyIdText(const KeyId& keyId) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  // The bytes are printed last to first in uppercase hex: a key id stored as 01 02 … 08 reads
  // 0807060504030201.
  for (std::size_t i = keyId.size(); i-- > 0;) {
    text.push_back(kHex[keyId[i] >> 4]);
    text.push_back(kHex[keyId[i] & 15]);
  }
  return text;
}

bool ParsePublicKey(std::string_view text, PublicKey* key, std::string* error) {
  if (text.size() > kMaxKeyTextSize) {
    *error = "the public key text is longer than " + std::to_string(kMaxKeyTextSize) + " bytes";
    return false;
  }
  std::vector<std::string_view> lines;
  // A public key is one base64 line, optionally preceded by an untrusted comment. The comment is
  // checked for form but not kept, and a third line is refused by SplitLines.
  if (!SplitLines(text, 2, &lines, error)) return false;
  if (lines.empty()) {
    *error = "the public key is empty";
    return false;
  }
  std::string comment;
  if (lines.size() == 2 && !ParseUntrustedComment(lines[0], 1, &comment, error)) return false;
  // This catches a comment that stands alone, before it reaches the base64 decoder and fails there
  // with a less helpful message.
  if (lines.size() == 1 && lines[0].starts_with(kUntrustedPrefix)) {
    *error = "the base64 line is missing after the comment";
    return false;
  }
  // The base64 line is always the last, so its number in messages is the line count, 1 or 2.
  const int number = static_cast<int>(lines.size());
  Bytes bytes;
  if (!DecodeLine(lines.back(), number, kPublicKeyBytes, &bytes, error)) return false;
  if (AlgorithmOf(bytes) != kAlgorithmEd) {
    *error = "unknown key algorithm \"" + Printable(AlgorithmOf(bytes)) + "\"";
    return false;
  }
  PublicKey parsed;
  CopyOut(bytes, 2, &parsed.keyId);
  CopyOut(bytes, 2 + kKeyIdSize, &parsed.key);
  if (!crypto::Ed25519PublicKeyIsUsable(parsed.key)) {
    *error =
        "not a usable Ed25519 public key (not a point of the curve, of small order, or not "
        "in canonical form)";
    return false;
  }
  *key = parsed;
  return true;
}

std::string FormatPublicKeyLine(const PublicKey& key) {
  Bytes bytes(kAlgorithmEd.begin(), kAlgorithmEd.end());
  bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
  bytes.insert(bytes.end(), key.key.begin(), key.key.end());
  return EncodeBase64(bytes);
}

std::string FormatPublicKeyFile(const PublicKey& key) {
  return std::string(kUntrustedPrefix) + "minisign public key " + KeyIdText(key.keyId) + "\n" +
         FormatPublicKeyLine(key) + "\n";
}

bool ParseSignature(std::string_view text, Signature* signature, std::string* error) {
  if (text.size() > kMaxSignatureTextSize) {
    *error =
        "the signature text is longer than " + std::to_string(kMaxSignatureTextSize) + " bytes";
    return false;
  }
  // One empty line may follow the fourth (an editor's or a shell's final newline), as the
  // standard tool takes it; anything else there is refused.
  std::vector<std::string_view> lines;
  // Up to five lines are split, and a fifth passes only when it is empty, as after a doubled final
  // LF. SplitLines' own message is replaced, so every overlong text reports the same error.
  if (!SplitLines(text, 5, &lines, error) || (lines.size() == 5 && !lines[4].empty())) {
    *error = "text follows line 4";
    return false;
  }
  if (lines.size() == 5) lines.pop_back();
  if (lines.size() != 4) {
    *error = "the signature has " + std::to_string(lines.size()) + " lines instead of 4";
    return false;
  }
  Signature parsed;
  if (!ParseUntrustedComment(lines[0], 1, &parsed.untrustedComment, error)) return false;

  Bytes bytes;
  if (!DecodeLine(lines[1], 2, kSignatureBytes, &bytes, error)) return false;
  const std::string_view algorithm = AlgorithmOf(bytes);
  // The tag decides how Verify rebuilds the signed message: "ED" means the BLAKE2b-512 of the
  // data, and "Ed" the data itself.
  if (algorithm == kAlgorithmPrehashed) {
    parsed.algorithm = Algorithm::kPrehashed;
  } else if (algorithm == kAlgorithmEd) {
    parsed.algorithm = Algorithm::kLegacy;
  } else {
    *error = "unknown signature algorithm \"" + Printable(algorithm) + "\"";
    return false;
  }
  CopyOut(bytes, 2, &parsed.keyId);
  CopyOut(bytes, 2 + kKeyIdSize, &parsed.signature);

  if (!lines[2].starts_with(kTrustedPrefix)) {
    *error = "line 3 does not start with \"trusted comment: \"";
    return false;
  }
  // The length and character checks apply to the comment after its prefix, the same checks Sign
  // makes before it signs.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  if (trusted.size() > kMaxTrustedCommentSize) {
    *error =
        "the trusted comment is longer than " + std::to_string(kMaxTrustedCommentSize) + " bytes";
    return false;
  }
  if (!IsCommentText(trusted)) {
    *error = "the trusted comment holds a NUL or carriage return";
    return false;
  }
  parsed.trustedComment = std::string(trusted);

  // `bytes` is reused here. The fourth line holds the bare 64-byte global signature, with no tag
  // and no key id.
  if (!DecodeLine(lines[3], 4, crypto::kEd25519SignatureSize, &bytes, error)) return false;
  CopyOut(bytes, 0, &parsed.globalSignature);
  *signature = std::move(parsed);
  return true;
}

std::string FormatSignature(const Signature& signature) {
  const std::string_view algorithm =
      signature.algorithm == Algorithm::kPrehashed ? kAlgorithmPrehashed : kAlgorithmEd;
  Bytes bytes(algorithm.begin(), algorithm.end());
  bytes.insert(bytes.end(), signature.keyId.begin(), signature.keyId.end());
  bytes.insert(bytes.end(), signature.signature.begin(), signature.signature.end());
  return std::string(kUntrustedPrefix) + signature.untrustedComment + "\n" + EncodeBase64(bytes) +
         "\n" + std::string(kTrustedPrefix) + signature.trustedComment + "\n" +
         EncodeBase64(signature.globalSignature) + "\n";
}

const char* VerifyResultText(VerifyResult result) {
  switch (result) {
    case VerifyResult::kGood:
      return "good signature";
    case VerifyResult::kMissingSignature:
      return "no signature";
    case VerifyResult::kMalformedSignature:
      return "the signature file is malformed";
    case VerifyResult::kUnknownKey:
      return "the signature is from a key that is not trusted";
    case VerifyResult::kBadSignature:
      return "the signature does not match the file";
    case VerifyResult::kBadTrustedComment:
      return "the signature of the trusted comment does not match";
  }
  return "unknown result";
}

Verification Verify(std::span<const std::uint8_t> data, std::string_view signatureText,
                    std::span<const PublicKey> trustedKeys) {
  Verification verification;
  // Empty text counts as no signature at all, not as a malformed one.
  if (signatureText.empty()) {
    verification.result = VerifyResult::kMissingSignature;
    return verification;
  }
  Signature signature;
  if (!ParseSignature(signatureText, &signature, &verification.detail)) {
    verification.result = VerifyResult::kMalformedSignature;
    return verification;
  }
  verification.detail.clear();

  // `known` records whether any trusted key shares the signature's key id. It separates
  // kUnknownKey from kBadSignature and keeps the data's hash from being computed more than once.
  bool known = false;
  std::span<const std::uint8_t> message;
  crypto::Blake2b512Digest digest;
  const Bytes global = GlobalMessage(signature.signature, signature.trustedComment);
  for (const PublicKey& key : trustedKeys) {
    if (key.keyId != signature.keyId) continue;
    if (!known) {
      known = true;
      if (!SignedMessage(data, signature.algorithm, &message, &digest)) {
        verification.result = VerifyResult::kBadSignature;
        verification.detail = "the data's hash could not be computed";
        return verification;
      }
    }
    // Several trusted keys may share one key id, so a key that does not verify the data is skipped
    // and the next one with the same id is tried.
    if (!crypto::Ed25519Verify(key.key, message, signature.signature)) continue;
    // Once the data verifies under a key, only that key's comment signature counts, and a mismatch
    // is returned without trying further keys.
    if (!crypto::Ed25519Verify(key.key, global, signature.globalSignature)) {
      verification.result = VerifyResult::kBadTrustedComment;
      return verification;
    }
    verification.result = VerifyResult::kGood;
    verification.trustedComment = std::move(signature.trustedComment);
    return verification;
  }
  if (!known) {
    verification.result = VerifyResult::kUnknownKey;
    verification.detail = "key id " + KeyIdText(signature.keyId);
    return verification;
  }
  // Reached when keys with the id exist but none of them verifies the data.
  verification.result = VerifyResult::kBadSignature;
  return verification;
}

bool ParseSecretKey(std::string_view text, SecretKey* key, std::string* error) {
  if (text.size() > kMaxKeyTextSize) {
    *error = "the secret key text is longer than " + std::to_string(kMaxKeyTextSize) + " bytes";
    return false;
  }
  std::vector<std::string_view> lines;
  if (!SplitLines(text, 2, &lines, error)) return false;
  if (lines.size() != 2) {
    *error = "the secret key has " + std::to_string(lines.size()) + " lines instead of 2";
    return false;
  }
  std::string comment;
  if (!ParseUntrustedComment(lines[0], 1, &comment, error)) return false;
  Bytes bytes;
  if (!DecodeLine(lines[1], 2, kSecretKeyBytes, &bytes, error)) return false;

  const auto field = [&](std::size_t offset) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + offset, 2);
  };
  if (field(0) != kAlgorithmEd) {
    *error = "unknown key algorithm \"" + Printable(field(0)) + "\"";
    return false;
  }
  // A password-protected key is recognised by its KDF tag and refused with advice on making or
  // converting an unencrypted key.
  if (field(2) == kKdfScrypt) {
    *error =
        "the secret key is encrypted with a password; use an unencrypted key (minisign -G -W "
        "makes one, minisign -C -W removes the password)";
    return false;
  }
  if (field(2) != kKdfNone) {
    *error = "unknown key derivation \"" + Printable(field(2)) + "\"";
    return false;
  }
  if (field(4) != kChecksumBlake2b) {
    *error = "unknown checksum algorithm \"" + Printable(field(4)) + "\"";
    return false;
  }
  SecretKey parsed;
  CopyOut(bytes, kKeyIdOffset, &parsed.keyId);
  CopyOut(bytes, kSecretOffset, &parsed.secret);
  CopyOut(bytes, kPublicHalfOffset, &parsed.publicKey);
  crypto::Blake2b256Digest stored;
  CopyOut(bytes, kChecksumOffset, &stored);

  crypto::Blake2b256Digest checksum;
  crypto::Ed25519PublicKey derived;
  if (!SecretKeyChecksum(parsed, &checksum) ||
      !crypto::Ed25519PublicKeyOf(parsed.secret, &derived)) {
    *error = "the crypto library failed";
    return false;
  }
  // A stored checksum of all zeros counts as absent and is not compared, matching the zeros
  // FormatSecretKey writes when the checksum cannot be computed. The public-half check below
  // applies either way.
  const bool unset = std::all_of(stored.begin(), stored.end(), [](auto b) { return b == 0; });
  if (stored != checksum && !unset) {
    *error = "the secret key's checksum does not match: the key is damaged";
    return false;
  }
  // Deriving the public key from the secret detects a damaged key even when the checksum was
  // absent.
  if (derived != parsed.publicKey) {
    *error = "the secret key's public half does not belong to its secret: the key is damaged";
    return false;
  }
  *key = parsed;
  return true;
}

std::string FormatSecretKey(const SecretKey& key) {
  Bytes bytes;
  bytes.reserve(kSecretKeyBytes);
  bytes.insert(bytes.end(), kAlgorithmEd.begin(), kAlgorithmEd.end());
  bytes.insert(bytes.end(), kKdfNone.begin(), kKdfNone.end());
  bytes.insert(bytes.end(), kChecksumBlake2b.begin(), kChecksumBlake2b.end());
  // Zero-fills bytes 6 to 53: the 32-byte salt and the two 8-byte KDF limits.
  bytes.resize(kKeyIdOffset, 0);  // salt and kdf limits: unused without a password
  bytes.insert(bytes.end(), key.keyId.begin(), key.keyId.end());
  bytes.insert(bytes.end(), key.secret.begin(), key.secret.end());
  bytes.insert(bytes.end(), key.publicKey.begin(), key.publicKey.end());
  crypto::Blake2b256Digest checksum{};
  SecretKeyChecksum(key, &checksum);  // a failure leaves zeros, which minisign 0.11 writes too
  bytes.insert(bytes.end(), checksum.begin(), checksum.end());
  std::string text = std::string(kUntrustedPrefix) + std::string(kSecretKeyComment) + "\n" +
                     EncodeBase64(bytes) + "\n";
  // Only the working copy of the bytes is overwritten before return. The returned text still
  // carries the secret in base64.
  std::fill(bytes.begin(), bytes.end(), 0);
  return text;
}

bool GenerateKeyPair(SecretKey* key, std::string* error) {
  SecretKey made;
  // The key id comes from the system's random source, independent of the key. *key is written only
  // after both calls succeed.
  if (!crypto::SystemRandom(made.keyId) ||
      !crypto::Ed25519GenerateKey(&made.secret, &made.publicKey)) {
    *error = "the crypto library could not make a key";
    return false;
  }
  *key = made;
  return true;
}

PublicKey PublicKeyOf(const SecretKey& key) {
  return PublicKey{key.keyId, key.publicKey};
}

std::string DefaultTrustedComment(std::int64_t timestamp, std::string_view fileName,
                                  bool prehashed) {
  // Fields are separated by tabs: timestamp 42 and file T0A1B215.bin give
  // "timestamp:42\tfile:T0A1B215.bin", and "\thashed" is appended for a prehashed signature.
  return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(fileName) +
         (prehashed ? "\thashed" : "");
}

bool Sign(std::span<const std::uint8_t> data, const SecretKey& key, std::string_view trustedComment,
          std::string* text, std::string* error, bool prehashed) {
  // Both checks match those ParseSignature applies to a trusted comment, so no comment is signed
  // that could not be read back.
  if (!IsCommentText(trustedComment)) {
    *error = "the trusted comment cannot hold a line break, carriage return or NUL";
    return false;
  }
  if (trustedComment.size() > kMaxTrustedCommentSize) {
    *error =
        "the trusted comment is longer than " + std::to_string(kMaxTrustedCommentSize) + " bytes";
    return false;
  }
  Signature signature;
  signature.algorithm = prehashed ? Algorithm::kPrehashed : Algorithm::kLegacy;
  signature.keyId = key.keyId;
  signature.untrustedComment = std::string(kSignatureComment);
  signature.trustedComment = std::string(trustedComment);
  std::span<const std::uint8_t> message;
  crypto::Blake2b512Digest digest;
  // The second signature covers the first one just made, which fixes the order of the two
  // Ed25519Sign calls. A failure at any step leaves *text untouched.
  if (!SignedMessage(data, signature.algorithm, &message, &digest) ||
      !crypto::Ed25519Sign(key.secret, key.publicKey, message, &signature.signature) ||
      !crypto::Ed25519Sign(key.secret, key.publicKey,
                           GlobalMessage(signature.signature, trustedComment),
                           &signature.globalSignature)) {
    *error = "the crypto library could not sign";
    return false;
  }
  *text = FormatSignature(signature);
  return true;
}

}  // namespace vqr::sig
