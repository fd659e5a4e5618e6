/*
 * Builds packages with a 32-byte header, and checks and unscrambles downloaded ones. BuildPackage
 * fills in the header, stores the XOR and sum check bytes over byte 10 onward, then scrambles.
 * CheckPackage unscrambles the caller's buffer first, then tests model code, magic, length and the
 * two check bytes in that order. The check bytes are therefore always computed on plain bytes. The
 * scramble is an XOR with a 64-byte key at an offset derived from the model code, so one function
 * serves both directions.
 */
#include "formats/package.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "formats/internal.h"

namespace vqr {

using formats_internal::ReadBe16;
using formats_internal::ReadBe32;
using formats_internal::SetError;
using formats_internal::WriteBe16;
using formats_internal::WriteBe32;

namespace {

// The two check bytes over `n` bytes: their XOR and their sum modulo 256. Eight bytes at a
// time: the XOR of the words, and the bytes' sum in four 16-bit lanes, emptied every 128 words
// before a lane (at most 128 x 2 x 255 = 65280) could carry into the next.
struct CheckBytes {
  std::uint8_t x, s;
};
CheckBytes ComputeCheckBytes(const std::uint8_t* p, std::size_t n) {
  constexpr std::uint64_t kLow = 0x00FF00FF00FF00FFull;
  std::uint64_t x = 0;
  std::uint64_t sum = 0;
  std::size_t i = 0;
  while (n - i >= 8) {
    // Each round takes at most 128 words, which keeps every 16-bit lane below 65536.
    const std::size_t words = std::min<std::size_t>((n - i) / 8, 128);
    std::uint64_t lanes = 0;
    for (const std::size_t end = i + 8 * words; i < end; i += 8) {
      std::uint64_t w;
      // memcpy reads the word without needing alignment. Byte order does not matter, because XOR
      // and sum ignore where a byte sits in the word.
      std::memcpy(&w, p + i, 8);
      x ^= w;
      // kLow keeps bytes 0, 2, 4 and 6 in their lanes and the shifted word supplies bytes 1, 3, 5
      // and 7, so each word adds at most 2 × 255 to a lane.
      lanes += (w & kLow) + ((w >> 8) & kLow);
    }
    sum += (lanes & 0xFFFF) + ((lanes >> 16) & 0xFFFF) + ((lanes >> 32) & 0xFFFF) + (lanes >> 48);
  }
  for (; i < n; ++i) {
    x ^= p[i];
    sum += p[i];
  }
  // Folding the 64-bit XOR in halves leaves the XOR of its eight bytes in the low byte.
  x ^= x >> 32;
  x ^= x >> 16;
  x ^= x >> 8;
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(sum)};
}

// The key words. Released with the first server content; they must never change.
constexpr std::uint32_t kScrambleWords[16] = {
    0x57C6D29C, 0x5E27D043, 0x5FDEC2B8, 0xB43C0556, 0x99E74EAE, 0x690DF520, 0xAF4DC05C, 0xEB2F169B,
    0x01543408, 0xD4EEE53D, 0xFE36676B, 0xBBB0A077, 0x406A60AA, 0x93E60FB6, 0x6148F4FB, 0xF989383B,
};

std::array<std::uint8_t, 64> MakeKey() {
  std::array<std::uint8_t, 64> key{};
  for (std::size_t i = 0; i < 64; ++i)
    key[i] = static_cast<std::uint8_t>(kScrambleWords[i / 4] >> (8 * (i % 4)));
  return key;
}

std::uint8_t ModelChar(std::string_view model, std::size_t i) {
  // Positions past the end of a short model code count as zero bytes.
  return i < model.size() ? static_cast<std::uint8_t>(model[i]) : 0;
}

}  // namespace

bool ValidFileName(std::string_view name, std::string* error) {
  if (name.empty()) {
    SetError(error, "a file name needs at least one character");
    return false;
  }
  if (name[0] == '.') {
    SetError(error, "a file name may not begin with '.'");
    return false;
  }
  for (const char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) {
      char code[8];
      // The cast through unsigned char prints a high byte as two hex digits rather than as a
      // sign-extended value.
      std::snprintf(code, sizeof code, "0x%02X",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      SetError(error, std::string("a file name holds only ASCII letters, digits, '.', '_' and "
                                  "'-', not the byte ") +
                          code);
      return false;
    }
  }
  return true;
}

bool ValidModelCode(std::string_view model, std::string* error) {
  std::string why;
  if (model.size() != 4 || !ValidFileName(model, &why)) {
    SetError(error,
             "the model code must be four ASCII letters, digits, '.', '_' or '-' (not "
             "beginning with '.'), got '" +
                 std::string(model) + "'");
    return false;
  }
  return true;
}

const std::array<std::uint8_t, 64>& ScrambleKey() {
  // The key is built once, on first use, and shared by every later call.
  static const std::array<std::uint8_t, 64> key = MakeKey();
  return key;
}

std::uint32_t KeyBase(std::string_view model) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < 4; ++i) sum += ModelChar(model, i);
  // Example: "ABCD" sums to 65 + 66 + 67 + 68 = 266, and 3 × 266 = 798, which is 30 mod 64.
  return (3 * sum) % 64;
}

void ScramblePackage(std::span<std::uint8_t> package, std::string_view model, std::int32_t mode) {
  const std::array<std::uint8_t, 64>& key = ScrambleKey();
  const std::uint32_t c = KeyBase(model);
  std::size_t end = 0;
  // Any other mode leaves end at 0 and the package unchanged. Mode 32 stops after the header, so
  // image data is never touched.
  if (mode == kModeCatalog)
    end = package.size();
  else if (mode == kModeImage)
    end = package.size() < kPackageHeaderSize ? package.size() : kPackageHeaderSize;
  // Block n of 32 bytes starts at key index c + 2n; mode 32 is block 0 alone.
  for (std::size_t k = 8; k < end; ++k) package[k] ^= key[(c + 2 * (k / 32) + (k % 32)) % 64];
}

std::int32_t CheckPackage(std::uint8_t* buffer, std::int32_t size, std::string_view model,
                          std::int32_t mode) {
  if (buffer == nullptr) return kPackageNoBuffer;
  if (size == -1) return kPackageDownloadFailed;
  const std::uint32_t length = static_cast<std::uint32_t>(size);
  // A negative size other than -1 becomes a length above the limit here. In the other modes, the
  // signed comparison below catches it.
  if (mode == kModeCatalog && length > kCatalogSizeLimit) return kPackageCatalogTooLarge;
  // Too short to hold the header (or impossibly long): nothing is read or changed.
  if (size < static_cast<std::int32_t>(kPackageHeaderSize)) return kPackageLengthDiffers;

  const std::span<std::uint8_t> package(buffer, length);
  // From here on the caller's buffer is unscrambled, even when a later check fails.
  ScramblePackage(package, model, mode);

  for (std::size_t i = 0; i < 4; ++i)
    if (package[16 + i] != ModelChar(model, i)) return kPackageModelDiffers;
  if (std::memcmp(package.data(), kPackageMagic, sizeof kPackageMagic) != 0)
    return kPackageMagicDiffers;
  // The stored length covers the header too and must equal the download's byte count.
  if (ReadBe32(&package[20]) != length) return kPackageLengthDiffers;

  // Bytes 8 and 9 hold the check bytes themselves, so the range starts at byte 10.
  const CheckBytes check = ComputeCheckBytes(package.data() + 10, length - 10);
  if (check.x != package[8]) return kPackageXorDiffers;
  if (check.s != package[9]) return kPackageSumDiffers;
  return kPackageGood;
}

PackageHeaderFields ReadHeaderFields(std::span<const std::uint8_t> plain) {
  PackageHeaderFields fields;
  // For input shorter than the header, every field keeps its default.
  if (plain.size() < kPackageHeaderSize) return fields;
  fields.generation = plain[10];
  fields.tailPages = plain[27];
  fields.firstSector = ReadBe16(&plain[28]);
  fields.lastSector = ReadBe16(&plain[30]);
  return fields;
}

void StoreCheckBytes(std::span<std::uint8_t> package) {
  const CheckBytes check = ComputeCheckBytes(package.data() + 10, package.size() - 10);
  package[8] = check.x;
  package[9] = check.s;
}

std::vector<std::uint8_t> BuildPackage(std::string_view model, std::int32_t mode,
                                       const PackageHeaderFields& header,
                                       std::span<const std::uint8_t> content, std::string* error) {
  if (!ValidModelCode(model, error)) return {};
  // The length must also stay below 2^31 so that FetchUrl's signed count can carry it.
  if (content.size() > 0x7FFFFFFFu - kPackageHeaderSize) {
    SetError(error, "the content is too large for a package");
    return {};
  }
  // The vector is zero-filled, so header bytes not written below stay zero.
  std::vector<std::uint8_t> package(kPackageHeaderSize + content.size());
  std::memcpy(package.data(), kPackageMagic, sizeof kPackageMagic);
  package[10] = header.generation;
  // ValidModelCode has already required exactly four characters, so four bytes are there to copy.
  std::memcpy(&package[16], model.data(), 4);
  WriteBe32(&package[20], static_cast<std::uint32_t>(package.size()));
  package[27] = header.tailPages;
  WriteBe16(&package[28], header.firstSector);
  WriteBe16(&package[30], header.lastSector);
  if (!content.empty()) std::memcpy(&package[kPackageHeaderSize], content.data(), content.size());
  // The check bytes are computed on the plain package before scrambling, matching the order in
  // which CheckPackage verifies them.
  StoreCheckBytes(package);
  ScramblePackage(package, model, mode);
  return package;
}

}  // namespace vqr
