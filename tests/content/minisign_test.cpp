// Detached signatures: the crypto seam against published vectors, the minisign formats against
// vectors the `minisign` tool made (minisign_vectors.inc), verification's result for each way a
// signature can be wrong, and signing that matches minisign byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "minisign_vectors.inc"
#include "signature/crypto_backend.h"
#include "signature/minisign.h"

namespace vqr::sig {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits per byte; an odd trailing digit is ignored, so "0a1" gives the single byte
// 0x0a, and a non-hex pair throws from stoi.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return bytes;
}

template <std::size_t N>
std::array<std::uint8_t, N> ArrayFromHex(std::string_view hex) {
  const Bytes bytes = FromHex(hex);
  std::array<std::uint8_t, N> array{};
  // A length mismatch is recorded as a test failure, but the copy is bounded by both sizes, so
  // short input leaves trailing zero bytes and long input is cut.
  EXPECT_EQ(bytes.size(), N) << hex;
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), array.begin());
  return array;
}

Bytes AsBytes(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Built once from the vector include and shared by every test; the tamper cases copy it before
// changing a byte.
const Bytes& VectorData() {
  static const Bytes data(std::begin(vectors::kData), std::end(vectors::kData));
  return data;
}

// Splits on '\n' only, so CRLF text keeps '\r' at the end of each line. A final '\n' adds no empty
// line, but a second one does: "a\n" gives one line, "a\n\n" gives "a" and "", and empty text
// gives none.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    start = end == std::string_view::npos ? text.size() : end + 1;
  }
  return lines;
}

// Writes the ending after every line, the last included, so JoinLines(Lines(t)) gives back any t
// ending in '\n', and passing "\r\n" turns such a text into CRLF form.
std::string JoinLines(const std::vector<std::string>& lines, std::string_view ending = "\n") {
  std::string text;
  for (const std::string& line : lines) text += line + std::string(ending);
  return text;
}

// Replaces line `index` (0-based) of `text`.
std::string WithLine(std::string_view text, std::size_t index, const std::string& line) {
  // at throws for a line that does not exist; the result ends with '\n' whatever the input ended
  // with.
  std::vector<std::string> lines = Lines(text);
  lines.at(index) = line;
  return JoinLines(lines);
}

// Changes the base64 digit at `position` of line `index` to another digit.
std::string WithDigitChanged(std::string_view text, std::size_t index, std::size_t position) {
  std::vector<std::string> lines = Lines(text);
  char& digit = lines.at(index).at(position);
  // Every digit becomes a different one: 'A' turns to 'B' and all others to 'A', so the decoded
  // bytes always change.
  digit = digit == 'A' ? 'B' : 'A';
  return JoinLines(lines);
}

// A parse failure counts as a test failure but still returns the default object, so the test runs
// on and its later checks show the effect.
PublicKey ParsedPublicKey(std::string_view text) {
  PublicKey key;
  std::string error;
  EXPECT_TRUE(ParsePublicKey(text, &key, &error)) << error;
  return key;
}

SecretKey ParsedSecretKey(std::string_view text) {
  SecretKey key;
  std::string error;
  EXPECT_TRUE(ParseSecretKey(text, &key, &error)) << error;
  return key;
}

Signature ParsedSignature(std::string_view text) {
  Signature signature;
  std::string error;
  EXPECT_TRUE(ParseSignature(text, &signature, &error)) << error;
  return signature;
}

// ---------------------------------------------------------------------------------------------
// The crypto seam.

TEST(CryptoSeamTest, Blake2bDigests) {
  struct Case {
    std::string_view input;
    bool wide;  // 64-byte digest, else 32
    std::string_view digest;
  };
  const Case cases[] = {
      // RFC 7693 appendix A, and the same input with a 32-byte digest (not a prefix of it).
      {.input = "abc",
       .wide = true,
       .digest = "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d17d87c5392aab792dc"
                 "252d5de4"
                 "533cc9518d38aa8dbf1925ab92386edd4009923"},
      {.input = "abc",
       .wide = false,
       .digest = "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"},
      {.input = "",
       .wide = true,
       .digest = "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419d25e1031afee58531"
                 "3896444934"
                 "eb04b903a685b1448b755d56f701afe9be2ce"},
  };
  for (const Case& c : cases) {
    const Bytes input = AsBytes(c.input);
    // wide picks the 64-byte function, else the 32-byte one; ASSERT stops the test if the library
    // call itself fails.
    if (c.wide) {
      crypto::Blake2b512Digest digest{};
      ASSERT_TRUE(crypto::Blake2b512(input, &digest));
      EXPECT_EQ(Bytes(digest.begin(), digest.end()), FromHex(c.digest)) << "\"" << c.input << "\"";
    } else {
      crypto::Blake2b256Digest digest{};
      ASSERT_TRUE(crypto::Blake2b256(input, &digest));
      EXPECT_EQ(Bytes(digest.begin(), digest.end()), FromHex(c.digest)) << "\"" << c.input << "\"";
    }
  }
}

TEST(CryptoSeamTest, Ed25519KnownKeysAndSignatures) {
  struct Case {
    const char* name;
    std::string_view secret;
    std::string_view publicKey;
    std::string_view message;
    std::string_view signature;
  };
  const Case cases[] = {
      {.name = "RFC 8032 test 1 (empty message)",
       .secret = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f",
       .publicKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
       .message = "",
       .signature = "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33b"
                    "acc61e39701"
                    "cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      // A secret whose leading bytes are zero: a library that reads it as a number must not drop
      // them.
      {.name = "secret with leading zero bytes",
       .secret = "000dbf3b8df8e4abf2c9604b2f52517c120817b7c5c7079772558fc783e3142f",
       .publicKey = "bf85ec8783e66387a38026054c47a64c66d19abe3eaed7868c86764a8d3c67d8",
       .message = "a secret with leading zero bytes",
       // Made with OpenSSL (openssl pkeyutl -sign -rawin), not with the code under test.
       .signature = "d1fb354822c9ca97952f0d417e5f2d04e70267a1dd99a7830aab5bc10b25980b2d72066c52787f"
                    "6d927ca293"
                    "bbdde27f6090f44f84d5aca957ee8a7836104f0d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ArrayFromHex also checks that each hex string has exactly the size its array needs.
    const auto secret = ArrayFromHex<32>(c.secret);
    const auto expectedKey = ArrayFromHex<32>(c.publicKey);
    const auto expectedSignature = ArrayFromHex<64>(c.signature);
    const Bytes message = AsBytes(c.message);

    crypto::Ed25519PublicKey publicKey{};
    // The public key is derived from the secret alone, then used together with the secret for
    // signing; both results must match the published values.
    ASSERT_TRUE(crypto::Ed25519PublicKeyOf(secret, &publicKey));
    EXPECT_EQ(publicKey, expectedKey);
    crypto::Ed25519Signature signature{};
    ASSERT_TRUE(crypto::Ed25519Sign(secret, publicKey, message, &signature));
    EXPECT_EQ(signature, expectedSignature);

    // Verification runs on the expected values rather than on what was just produced, so verifying
    // is checked independently of signing.
    EXPECT_TRUE(crypto::Ed25519Verify(expectedKey, message, expectedSignature));
    // One extra zero byte changes the message; the empty message becomes a single zero byte.
    Bytes longer = message;
    longer.push_back(0);
    EXPECT_FALSE(crypto::Ed25519Verify(expectedKey, longer, expectedSignature));
    // Bytes 0 and 31 are the ends of the signature's first 32-byte half, 32 and 63 the ends of the
    // second; flipping the low bit of any of them must make verification fail.
    for (std::size_t byte : {0u, 31u, 32u, 63u}) {
      auto bad = expectedSignature;
      bad[byte] ^= 0x01;
      EXPECT_FALSE(crypto::Ed25519Verify(expectedKey, message, bad)) << "signature byte " << byte;
    }
    auto otherKey = expectedKey;
    // A key differing in one bit must not verify the signature either.
    otherKey[0] ^= 0x01;
    EXPECT_FALSE(crypto::Ed25519Verify(otherKey, message, expectedSignature));
  }
}

TEST(CryptoSeamTest, KeysThatCannotVerifyAreRefusedWithoutAborting) {
  struct Case {
    const char* name;
    std::string_view key;
    bool usable;
  };
  const Case cases[] = {
      {.name = "RFC 8032 test 1",
       .key = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
       .usable = true},
      {.name = "on the curve",
       .key = "38b4e652e44da7f2370d9e260e27136550a4a3a6d07f5c0c332f8b1209c28f74",
       .usable = true},
      {.name = "on the curve, zero bytes in y",
       .key = "0900000000000000000000000000000000000000000000000001000000000000",
       .usable = true},
      {.name = "off the curve",
       .key = "2b902f8911e81818f8c99d5d5d9831957504d90e945de2e8f54ee781739dbd4d",
       .usable = false},
      {.name = "off the curve too",
       .key = "d85099095aa300165a67036f9b540d6b8f0be21124179c3dd9f73817b35b4463",
       .usable = false},
      {.name = "y = p (non-canonical 0)",
       .key = "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       .usable = false},
      {.name = "y = p + 1 (non-canonical 1)",
       .key = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       .usable = false},
      {.name = "order 1",
       .key = "0100000000000000000000000000000000000000000000000000000000000000",
       .usable = false},
      {.name = "order 2",
       .key = "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
       .usable = false},
      {.name = "order 4",
       .key = "0000000000000000000000000000000000000000000000000000000000000080",
       .usable = false},
      {.name = "order 8",
       .key = "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
       .usable = false},
      {.name = "order 8, other sign",
       .key = "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
       .usable = false},
      // On the curve, but libgcrypt 1.10 aborts the process on a y this small.
      {.name = "y = 3",
       .key = "0300000000000000000000000000000000000000000000000000000000000000",
       .usable = false},
      {.name = "y below 2^192",
       .key = "0300000000000000000000000000000000000000000000800000000000000000",
       .usable = false},
  };
  // The RFC 8032 test 1 signature over the empty message; only that case's key could make it good,
  // and usable keys are not tried with it here.
  const auto signature = ArrayFromHex<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701"
      "cf9b46bd25bf5f0595bbe24655141438e7a100b");
  // For every key the usability check must give the table's answer, and a refused key must also
  // make Verify return false rather than end the process.
  for (const Case& c : cases) {
    const auto key = ArrayFromHex<32>(c.key);
    EXPECT_EQ(crypto::Ed25519PublicKeyIsUsable(key), c.usable) << c.name;
    if (!c.usable) {
      EXPECT_FALSE(crypto::Ed25519Verify(key, {}, signature)) << c.name;
    }
  }
}

TEST(CryptoSeamTest, RefusesSignaturesLibsodiumRefuses) {
  // RFC 8032 test 1 with S + L in place of S (the same point arithmetic), and with an R of
  // small order.
  const auto key =
      ArrayFromHex<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const auto unreduced = ArrayFromHex<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
      "4c8c7872aa064e049dbb3013fbf29380d25bf5f0595bbe24655141438e7a101b");
  // Only a check that S lies below L can refuse this one.
  EXPECT_FALSE(crypto::Ed25519Verify(key, {}, unreduced));
  auto smallR = unreduced;
  // The first 32 bytes hold R; they become 01 followed by 31 zero bytes.
  std::fill_n(smallR.begin(), 32, 0);
  smallR[0] = 1;
  EXPECT_FALSE(crypto::Ed25519Verify(key, {}, smallR));
}

// Two generated pairs must differ, the secret must derive the generated public key, and a
// signature must verify only under its own key.
TEST(CryptoSeamTest, GeneratedKeysAreFreshAndSign) {
  crypto::Ed25519Secret secretA{}, secretB{};
  crypto::Ed25519PublicKey keyA{}, keyB{};
  ASSERT_TRUE(crypto::Ed25519GenerateKey(&secretA, &keyA));
  ASSERT_TRUE(crypto::Ed25519GenerateKey(&secretB, &keyB));
  EXPECT_NE(secretA, secretB);
  EXPECT_NE(keyA, keyB);
  crypto::Ed25519PublicKey derived{};
  ASSERT_TRUE(crypto::Ed25519PublicKeyOf(secretA, &derived));
  EXPECT_EQ(derived, keyA);
  const Bytes message = AsBytes("generated");
  crypto::Ed25519Signature signature{};
  ASSERT_TRUE(crypto::Ed25519Sign(secretA, keyA, message, &signature));
  EXPECT_TRUE(crypto::Ed25519Verify(keyA, message, signature));
  EXPECT_FALSE(crypto::Ed25519Verify(keyB, message, signature));
}

// ---------------------------------------------------------------------------------------------
// Public keys.

TEST(PublicKeyTest, ReadsEveryFormAndWritesMinisignsFile) {
  // Index 1, counted from 0, is the base64 key line without its comment.
  const std::string line = Lines(vectors::kPublicKeyFile)[1];
  // Each form must parse to the same key: the full file, the bare line with no ending, an LF or a
  // CRLF, the whole file in CRLF, and a different untrusted comment, which is not part of the key.
  const std::string forms[] = {
      std::string(vectors::kPublicKeyFile),
      line,
      line + "\n",
      line + "\r\n",
      JoinLines(Lines(vectors::kPublicKeyFile), "\r\n"),
      "untrusted comment: renamed by hand\n" + line,
  };
  // The reference is parsed from the file itself; any form that parses differently fails against
  // it.
  const PublicKey expected = ParsedPublicKey(vectors::kPublicKeyFile);
  // KeyIdText shows the 8-byte id as 16 uppercase hex digits with keyId[7] first, as the
  // TamperedKeyId case shows: flipping keyId[7] turns the leading 18 into 19.
  EXPECT_EQ(KeyIdText(expected.keyId), "1822DA2C97BDC1E8");
  for (const std::string& form : forms) EXPECT_EQ(ParsedPublicKey(form), expected) << form;
  // Formatting must reproduce minisign's file byte for byte, and the bare line alone.
  EXPECT_EQ(FormatPublicKeyFile(expected), vectors::kPublicKeyFile);
  EXPECT_EQ(FormatPublicKeyLine(expected), line);
}

TEST(PublicKeyTest, RefusesBadKeys) {
  const std::string file(vectors::kPublicKeyFile);
  const std::string line = Lines(file)[1];
  struct Case {
    const char* name;
    std::string text;
    std::string_view error;
  };
  // The key line holds 42 bytes: 2 algorithm bytes, the 8-byte key id and the 32-byte key.
  // Removing 4 base64 digits removes 3 bytes, hence 39; adding "AAAA" adds 3, hence 45. One blank
  // line after the key is refused here, though a signature may end with one. FormatPublicKeyLine
  // writes keys the parser refuses, so the last two cases reach the usability check behind a
  // well-formed line.
  const Case cases[] = {
      {.name = "empty", .text = "", .error = "empty"},
      {.name = "comment only", .text = Lines(file)[0] + "\n", .error = "missing after the comment"},
      {.name = "no comment prefix",
       .text = "comment: x\n" + line + "\n",
       .error = "untrusted comment"},
      {.name = "third line", .text = file + "x\n", .error = "text follows line 2"},
      {.name = "blank line after the key", .text = file + "\n", .error = "text follows line 2"},
      {.name = "garbled base64",
       .text = line.substr(0, 10) + "*" + line.substr(11),
       .error = "not valid base64"},
      {.name = "space in the line", .text = line + " ", .error = "not valid base64"},
      {.name = "a group short",
       .text = line.substr(0, line.size() - 4),
       .error = "holds 39 bytes instead of 42"},
      {.name = "a group too many", .text = line + "AAAA", .error = "holds 45 bytes instead of 42"},
      // "RU" instead of "RW" turns the algorithm "Ed" into "ED", which no key has.
      {.name = "signature algorithm",
       .text = "RU" + line.substr(2),
       .error = "unknown key algorithm \"ED\""},
      {.name = "over-long",
       .text = std::string(kMaxKeyTextSize + 1, 'A'),
       .error = "longer than 2048 bytes"},
      {.name = "key of small order",
       .text = FormatPublicKeyLine(PublicKey{{1, 2, 3, 4, 5, 6, 7, 8}, {1}}),
       .error = "not a usable Ed25519 public key"},
      {.name = "key off the curve",
       .text = FormatPublicKeyLine(PublicKey{
           {},
           ArrayFromHex<32>("2b902f8911e81818f8c99d5d5d9831957504d90e945de2e8f54ee781739dbd4d")}),
       .error = "not a usable Ed25519 public key"},
  };
  // Each text must be refused with an error containing the expected phrase, and the key must come
  // back unchanged; keyId[0] is preset to 0x5A so that a partial write would show.
  for (const Case& c : cases) {
    PublicKey key;
    key.keyId[0] = 0x5A;
    const PublicKey before = key;
    std::string error;
    EXPECT_FALSE(ParsePublicKey(c.text, &key, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(key, before) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Verification: one table over every cause.

struct Keys {
  // Both are parsed from minisign's public key files; ours and other are filled in by TestKeys.
  PublicKey minisign = ParsedPublicKey(vectors::kPublicKeyFile);
  PublicKey unlocked = ParsedPublicKey(vectors::kUnlockedPublicKeyFile);
  SecretKey ours;
  SecretKey other;
};

const Keys& TestKeys() {
  // Generated once per process and shared by every test that uses them, so their bytes differ from
  // run to run and no test compares them with fixed values.
  static const Keys keys = [] {
    Keys k;
    std::string error;
    EXPECT_TRUE(GenerateKeyPair(&k.ours, &error)) << error;
    EXPECT_TRUE(GenerateKeyPair(&k.other, &error)) << error;
    return k;
  }();
  return keys;
}

// The default comment "ours" is the trusted comment the good cases expect back.
std::string SignedByUs(const Bytes& data, bool prehashed, std::string_view comment = "ours") {
  std::string text;
  std::string error;
  EXPECT_TRUE(Sign(data, TestKeys().ours, comment, &text, &error, prehashed)) << error;
  return text;
}

// The minisign prehashed vector after `change` was applied to its parsed form.
std::string Tampered(const std::function<void(Signature&)>& change) {
  // Parse, change, format: the change reaches the encoded lines while everything else stays well
  // formed, and FormatSignature writes even fields that Verify then refuses, such as a NUL in the
  // trusted comment.
  Signature signature = ParsedSignature(vectors::kPrehashedSignature);
  change(signature);
  return FormatSignature(signature);
}

// The signature, data and trusted keys are functions, so each case builds them when it runs rather
// than while the static table is set up; by default the data is the vector file and the trusted
// keys are minisign's and ours.
struct VerifyCase {
  const char* name;
  std::function<std::string()> signature;
  VerifyResult expected;
  std::string_view commentOrDetail = {};  // the trusted comment when good, else in the detail
  std::function<Bytes()> data = VectorData;
  std::function<std::vector<PublicKey>()> trusted = [] {
    return std::vector<PublicKey>{TestKeys().minisign, PublicKeyOf(TestKeys().ours)};
  };
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo(const VerifyCase& c, std::ostream* out) {
  *out << c.name;
}

class VerifyTest : public testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyTest, Result) {
  const VerifyCase& c = GetParam();
  // The case's functions run only now, so the first call to TestKeys, and the EXPECTs inside it,
  // happen within a test.
  const std::vector<PublicKey> trusted = c.trusted();
  const Verification verification = Verify(c.data(), c.signature(), trusted);
  EXPECT_EQ(verification.result, c.expected)
      << VerifyResultText(verification.result) << ": " << verification.detail;
  if (c.expected == VerifyResult::kGood) {
    EXPECT_EQ(verification.trustedComment, c.commentOrDetail);
  } else {
    // A failed verification must hand back no trusted comment at all.
    EXPECT_TRUE(verification.trustedComment.empty());
    // An empty commentOrDetail matches any detail, since find of an empty string returns 0.
    EXPECT_NE(verification.detail.find(c.commentOrDetail), std::string::npos)
        << verification.detail;
  }
}

// Turns a string_view into the std::string the signature functions return.
std::string Text(std::string_view text) {
  return std::string(text);
}

const VerifyCase kVerifyCases[] = {
    // Good signatures, both forms, from both tools.
    {.name = "MinisignPrehashed",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kPrehashedComment},
    {.name = "MinisignLegacy",
     .signature = [] { return Text(vectors::kLegacySignature); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kLegacyComment},
    {.name = "MinisignEmptyFile",
     .signature = [] { return Text(vectors::kEmptyDataSignature); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kEmptyComment,
     .data = [] { return Bytes{}; }},
    {.name = "MinisignSecondTrustedKey",
     .signature = [] { return Text(vectors::kUnlockedSignature); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kUnlockedComment,
     .data = VectorData,
     .trusted =
         [] {
           // The signature is by the second key, so the verifier must look past the first trusted
           // key.
           return std::vector<PublicKey>{TestKeys().minisign, TestKeys().unlocked};
         }},
    {.name = "OursPrehashed",
     .signature = [] { return SignedByUs(VectorData(), true); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = "ours"},
    {.name = "OursLegacy",
     .signature = [] { return SignedByUs(VectorData(), false); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = "ours"},
    {.name = "OursEmptyFile",
     .signature = [] { return SignedByUs({}, true); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = "ours",
     .data = [] { return Bytes{}; }},
    {.name = "CrLfLineEndings",
     .signature = [] { return JoinLines(Lines(vectors::kPrehashedSignature), "\r\n"); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kPrehashedComment},
    {.name = "NoFinalLineEnding",
     .signature =
         [] {
           // Drops the final '\n'; a signature without it still verifies.
           std::string text(vectors::kPrehashedSignature);
           text.pop_back();
           return text;
         },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kPrehashedComment},
    {.name = "UntrustedCommentIsNotSigned",
     .signature =
         [] { return WithLine(vectors::kPrehashedSignature, 0, "untrusted comment: anything"); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kPrehashedComment},

    // The file is not what was signed.
    {.name = "TamperedFilePrehashed",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kBadSignature,
     .commentOrDetail = "",
     .data =
         [] {
           Bytes data = VectorData();
           // Flips the top bit of byte 500, so the vector file must be longer than 500 bytes.
           data[500] ^= 0x80;
           return data;
         }},
    {.name = "TamperedFileLegacy",
     .signature = [] { return Text(vectors::kLegacySignature); },
     .expected = VerifyResult::kBadSignature,
     .commentOrDetail = "",
     .data =
         [] {
           Bytes data = VectorData();
           // Here the last byte changes, so the whole file must be covered, not just a prefix.
           data.back() ^= 0x01;
           return data;
         }},
    {.name = "FileWithAByteMore",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kBadSignature,
     .commentOrDetail = "",
     .data =
         [] {
           Bytes data = VectorData();
           data.push_back(0);
           return data;
         }},
    {.name = "EmptyFileForAFullSignature",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kBadSignature,
     .commentOrDetail = "",
     .data = [] { return Bytes{}; }},
    {.name = "OursTamperedFile",
     .signature = [] { return SignedByUs(AsBytes("original"), true); },
     .expected = VerifyResult::kBadSignature,
     .commentOrDetail = "",
     .data = [] { return AsBytes("0riginal"); }},

    // The signature is not what the key made.
    {.name = "TamperedSignature",
     .signature = [] { return Tampered([](Signature& s) { s.signature[40] ^= 0x04; }); },
     .expected = VerifyResult::kBadSignature},
    {.name = "PrehashedReadAsLegacy",
     .signature = [] { return Tampered([](Signature& s) { s.algorithm = Algorithm::kLegacy; }); },
     .expected = VerifyResult::kBadSignature},
    {.name = "LegacyReadAsPrehashed",
     .signature =
         [] {
           // The legacy signature relabelled as prehashed: the same bytes checked against the
           // other form of hashing must fail as a bad signature, not as a malformed one.
           Signature s = ParsedSignature(vectors::kLegacySignature);
           s.algorithm = Algorithm::kPrehashed;
           return FormatSignature(s);
         },
     .expected = VerifyResult::kBadSignature},
    {.name = "TamperedKeyId",
     .signature = [] { return Tampered([](Signature& s) { s.keyId[7] ^= 0x01; }); },
     .expected = VerifyResult::kUnknownKey,
     .commentOrDetail = "key id 1922DA2C97BDC1E8"},

    // Keys.
    {.name = "WrongKey",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kUnknownKey,
     .commentOrDetail = "key id 1822DA2C97BDC1E8",
     .data = VectorData,
     .trusted = [] { return std::vector<PublicKey>{PublicKeyOf(TestKeys().other)}; }},
    {.name = "WrongKeyWithTheSameKeyId",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kBadSignature,
     .commentOrDetail = "",
     .data = VectorData,
     .trusted =
         [] {
           // Same key id as minisign's key but another public key: the key is chosen by id, so
           // this reports a bad signature, not an unknown key.
           return std::vector<PublicKey>{
               PublicKey{TestKeys().minisign.keyId, TestKeys().other.publicKey}};
         }},
    {.name = "RightKeyAfterAnImpostorWithItsKeyId",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kPrehashedComment,
     .data = VectorData,
     .trusted =
         [] {
           // The impostor comes first; the verifier must go on to the next key with the same id
           // and report the signature good.
           return std::vector<PublicKey>{
               PublicKey{TestKeys().minisign.keyId, TestKeys().other.publicKey},
               TestKeys().minisign};
         }},
    {.name = "NoTrustedKeys",
     .signature = [] { return Text(vectors::kPrehashedSignature); },
     .expected = VerifyResult::kUnknownKey,
     .commentOrDetail = "",
     .data = VectorData,
     .trusted = [] { return std::vector<PublicKey>{}; }},

    // The trusted comment is not what the key signed.
    {.name = "TamperedTrustedComment",
     .signature = [] { return Tampered([](Signature& s) { s.trustedComment.back() = 'H'; }); },
     .expected = VerifyResult::kBadTrustedComment},
    {.name = "TrustedCommentExtended",
     .signature = [] { return Tampered([](Signature& s) { s.trustedComment += "\tversion:9"; }); },
     .expected = VerifyResult::kBadTrustedComment},
    {.name = "TamperedGlobalSignature",
     .signature = [] { return Tampered([](Signature& s) { s.globalSignature[0] ^= 0x10; }); },
     .expected = VerifyResult::kBadTrustedComment},
    {.name = "GlobalSignatureOfAnotherSignature",
     .signature =
         [] {
           // Minisign's legacy vector was made with the same secret key, so this global signature
           // is genuine for the key yet covers another signature and comment, and must still fail.
           return Tampered([](Signature& s) {
             s.globalSignature = ParsedSignature(vectors::kLegacySignature).globalSignature;
           });
         },
     .expected = VerifyResult::kBadTrustedComment},

    // No signature, or not a signature.
    {.name = "Missing",
     .signature = [] { return std::string(); },
     .expected = VerifyResult::kMissingSignature},
    {.name = "OnlyALineEnding",
     .signature = [] { return std::string("\n"); },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "1 lines instead of 4"},
    {.name = "ThreeLines",
     .signature =
         [] {
           // Without the global signature line only three lines remain.
           auto lines = Lines(vectors::kPrehashedSignature);
           lines.pop_back();
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "3 lines instead of 4"},
    {.name = "FifthLine",
     .signature = [] { return Text(vectors::kPrehashedSignature) + "x\n"; },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "text follows line 4"},
    // One empty line after the fourth, as `minisign -V` takes it; nothing more.
    {.name = "EmptyLineAfterTheFourth",
     .signature = [] { return Text(vectors::kPrehashedSignature) + "\n"; },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kPrehashedComment},
    {.name = "EmptyCrLfLineAfterTheFourth",
     .signature = [] { return JoinLines(Lines(vectors::kPrehashedSignature), "\r\n") + "\r\n"; },
     .expected = VerifyResult::kGood,
     .commentOrDetail = vectors::kPrehashedComment},
    {.name = "TwoEmptyLinesAfterTheFourth",
     .signature = [] { return Text(vectors::kPrehashedSignature) + "\n\n"; },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "text follows line 4"},
    {.name = "EmptyLineThenText",
     .signature = [] { return Text(vectors::kPrehashedSignature) + "\nx"; },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "text follows line 4"},
    {.name = "SpaceAfterTheFourth",
     .signature = [] { return Text(vectors::kPrehashedSignature) + " \n"; },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "text follows line 4"},
    {.name = "CarriageReturnAloneAfterTheFourth",
     .signature = [] { return Text(vectors::kPrehashedSignature) + "\r"; },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "text follows line 4"},

    {.name = "NoUntrustedPrefix",
     .signature =
         [] { return WithLine(vectors::kPrehashedSignature, 0, "signature from minisign"); },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 1 does not start"},
    {.name = "NoTrustedPrefix",
     .signature = [] { return WithLine(vectors::kPrehashedSignature, 2, "timestamp:1700000000"); },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 3 does not start"},
    {.name = "LinesSwapped",
     .signature =
         [] {
           // Swapping indexes 1 and 3 puts the 64-byte global signature where 74 bytes are
           // expected: 2 algorithm bytes, the 8-byte key id and the 64-byte signature.
           auto lines = Lines(vectors::kPrehashedSignature);
           std::swap(lines[1], lines[3]);
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 2 holds 64 bytes instead of 74"},
    {.name = "GarbledSignatureLine",
     .signature =
         [] {
           auto lines = Lines(vectors::kPrehashedSignature);
           // '%' lies outside the base64 alphabet.
           lines[1][20] = '%';
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 2 is not valid base64"},
    {.name = "GarbledGlobalLine",
     .signature =
         [] {
           auto lines = Lines(vectors::kPrehashedSignature);
           // A space inside a base64 line is refused, not skipped.
           lines[3].insert(10, " ");
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 4 is not valid base64"},
    {.name = "PaddingMissing",
     .signature =
         [] {
           auto lines = Lines(vectors::kPrehashedSignature);
           // 64 bytes take 21 full groups plus one group holding a single byte, written as two
           // digits and "==", so cutting two characters removes exactly the padding.
           lines[3].resize(lines[3].size() - 2);
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 4 is not valid base64"},
    // The digit before '=' carries two unused bits; setting one gives the same bytes in a
    // second spelling, which canonical base64 refuses.
    {.name = "NonCanonicalBase64",
     .signature =
         [] {
           auto lines = Lines(vectors::kPrehashedSignature);
           char& digit = lines[1][lines[1].size() - 2];
           const std::string alphabet =
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
           digit = alphabet[alphabet.find(digit) | 1];
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 2 is not valid base64"},
    {.name = "SignatureLineAGroupShort",
     .signature =
         [] {
           auto lines = Lines(vectors::kPrehashedSignature);
           // Four digits are three bytes, so 74 drops to 71.
           lines[1].erase(0, 4);
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "line 2 holds 71 bytes instead of 74"},
    // "AA" for the first two digits makes the algorithm bytes 00 04.
    {.name = "UnknownAlgorithm",
     .signature =
         [] {
           auto lines = Lines(vectors::kPrehashedSignature);
           // The expected detail shows unprintable algorithm bytes as \x escapes.
           lines[1].replace(0, 2, "AA");
           return JoinLines(lines);
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "unknown signature algorithm \"\\x00\\x04\""},
    {.name = "NulInTrustedComment",
     .signature = [] { return Tampered([](Signature& s) { s.trustedComment[3] = '\0'; }); },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "NUL"},
    {.name = "CarriageReturnInUntrustedComment",
     .signature = [] { return Tampered([](Signature& s) { s.untrustedComment = "a\rb"; }); },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "carriage return"},
    {.name = "TrustedCommentTooLong",
     .signature =
         [] { return Tampered([](Signature& s) { s.trustedComment = std::string(8174, 'c'); }); },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "longer than 8173"},
    {.name = "UntrustedCommentTooLong",
     .signature =
         [] { return Tampered([](Signature& s) { s.untrustedComment = std::string(1006, 'u'); }); },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "longer than 1024"},
    {.name = "TextTooLong",
     .signature =
         [] {
           return Text(vectors::kPrehashedSignature) + std::string(kMaxSignatureTextSize, 'x');
         },
     .expected = VerifyResult::kMalformedSignature,
     .commentOrDetail = "longer than 10240"},
};

// Names each instance after its case; the names are distinct and made only of letters and digits,
// as gtest requires.
INSTANTIATE_TEST_SUITE_P(Cases, VerifyTest, testing::ValuesIn(kVerifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(VerifyTest, EveryTruncationIsRefused) {
  const std::string text(vectors::kPrehashedSignature);
  const std::vector<PublicKey> trusted{ParsedPublicKey(vectors::kPublicKeyFile)};
  // Sizes run from 1 to two short of the whole: the empty text is a missing signature and the text
  // lacking only its final '\n' is good, so both are left out, and every other prefix must be
  // malformed.
  for (std::size_t size = 1; size + 1 < text.size(); ++size) {
    const Verification v = Verify(VectorData(), text.substr(0, size), trusted);
    EXPECT_EQ(v.result, VerifyResult::kMalformedSignature) << size << ": " << v.detail;
  }
}

TEST(VerifyTest, LongestCommentsStillVerify) {
  std::string text;
  std::string error;
  // Comments of exactly the maximum length must pass, so both limits are inclusive; the untrusted
  // line is filled to kMaxCommentLineSize including its prefix, and CRLF endings go on top, so the
  // '\r' counts toward neither limit.
  const std::string comment(kMaxTrustedCommentSize, 't');
  ASSERT_TRUE(Sign(VectorData(), TestKeys().ours, comment, &text, &error)) << error;
  text = WithLine(text, 0,
                  std::string(kUntrustedPrefix) +
                      std::string(kMaxCommentLineSize - kUntrustedPrefix.size(), 'u'));
  const std::vector<PublicKey> trusted{PublicKeyOf(TestKeys().ours)};
  const Verification v = Verify(VectorData(), JoinLines(Lines(text), "\r\n"), trusted);
  EXPECT_EQ(v.result, VerifyResult::kGood) << v.detail;
  EXPECT_EQ(v.trustedComment, comment);
}

TEST(VerifyTest, EveryResultHasItsOwnText) {
  const VerifyResult results[] = {
      VerifyResult::kGood,       VerifyResult::kMissingSignature, VerifyResult::kMalformedSignature,
      VerifyResult::kUnknownKey, VerifyResult::kBadSignature,     VerifyResult::kBadTrustedComment};
  std::set<std::string> texts;
  // Six results must give six different texts, none of them the fallback "unknown result".
  for (VerifyResult result : results) texts.insert(VerifyResultText(result));
  EXPECT_EQ(texts.size(), std::size(results));
  EXPECT_EQ(texts.count("unknown result"), 0u);
}

// ---------------------------------------------------------------------------------------------
// Signing: identical to minisign's output for the same key, data and trusted comment.

TEST(SignTest, MatchesMinisignByteForByte) {
  // Each case pairs one of minisign's key files with the signature minisign made from it for the
  // given comment, hashing mode and data.
  struct Case {
    const char* name;
    std::string_view secretKey;
    std::string_view minisig;
    std::string_view comment;
    bool prehashed;
    Bytes data;
  };
  const Case cases[] = {
      {.name = "prehashed",
       .secretKey = vectors::kSecretKeyFile,
       .minisig = vectors::kPrehashedSignature,
       .comment = vectors::kPrehashedComment,
       .prehashed = true,
       .data = VectorData()},
      {.name = "legacy",
       .secretKey = vectors::kSecretKeyFile,
       .minisig = vectors::kLegacySignature,
       .comment = vectors::kLegacyComment,
       .prehashed = false,
       .data = VectorData()},
      {.name = "empty file",
       .secretKey = vectors::kSecretKeyFile,
       .minisig = vectors::kEmptyDataSignature,
       .comment = vectors::kEmptyComment,
       .prehashed = true,
       .data = {}},
      {.name = "key whose password was removed",
       .secretKey = vectors::kUnlockedSecretKeyFile,
       .minisig = vectors::kUnlockedSignature,
       .comment = vectors::kUnlockedComment,
       .prehashed = true,
       .data = VectorData()},
  };
  for (const Case& c : cases) {
    const SecretKey key = ParsedSecretKey(c.secretKey);
    std::string text;
    std::string error;
    ASSERT_TRUE(Sign(c.data, key, c.comment, &text, &error, c.prehashed)) << c.name << error;
    // Ed25519 is deterministic: all but the untrusted comment must be minisign's bytes.
    auto expected = Lines(c.minisig);
    // Sign writes its own fixed untrusted comment, so minisign's is replaced before comparing.
    expected[0] = "untrusted comment: signature from vqr-pack secret key";
    EXPECT_EQ(text, JoinLines(expected)) << c.name;
  }
}

TEST(SignTest, RefusesTrustedCommentsMinisignCannotCarry) {
  struct Case {
    const char* name;
    std::string comment;
  };
  // A line feed or carriage return would split the trusted comment line, and the last case exceeds
  // kMaxTrustedCommentSize by one.
  const Case cases[] = {
      {"line feed", "version 1\nversion 2"},
      {"carriage return", "a\rb"},
      {"NUL", std::string("a\0b", 3)},
      {"too long", std::string(kMaxTrustedCommentSize + 1, 'c')},
  };
  for (const Case& c : cases) {
    // A refused comment must leave the output as it was and give a reason.
    std::string text = "unchanged";
    std::string error;
    EXPECT_FALSE(Sign(VectorData(), TestKeys().ours, c.comment, &text, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(text, "unchanged") << c.name;
  }
}

TEST(SignTest, DefaultTrustedCommentIsMinisigns) {
  EXPECT_EQ(DefaultTrustedComment(1700000000, "data.bin", true), vectors::kPrehashedComment);
  // Fields are tab-separated and a space in the file name is kept as is; the prehashed form is
  // checked against minisign's own comment.
  EXPECT_EQ(DefaultTrustedComment(5, "a b.bin", false), "timestamp:5\tfile:a b.bin");
}

// ---------------------------------------------------------------------------------------------
// Secret keys.

TEST(SecretKeyTest, ReadsMinisignsUnencryptedKeys) {
  // minisign -G -W leaves the checksum zero; minisign -C -W keeps a real one and the kdf fields.
  EXPECT_EQ(PublicKeyOf(ParsedSecretKey(vectors::kSecretKeyFile)),
            ParsedPublicKey(vectors::kPublicKeyFile));
  // Each secret key file must yield the public key held in its matching public file.
  EXPECT_EQ(PublicKeyOf(ParsedSecretKey(vectors::kUnlockedSecretKeyFile)),
            ParsedPublicKey(vectors::kUnlockedPublicKeyFile));
}

TEST(SecretKeyTest, WritesWhatItReads) {
  const SecretKey key = TestKeys().ours;
  // Formats a generated key and reads it back; all three fields must survive.
  const std::string text = FormatSecretKey(key);
  const SecretKey read = ParsedSecretKey(text);
  EXPECT_EQ(read.keyId, key.keyId);
  EXPECT_EQ(read.secret, key.secret);
  EXPECT_EQ(read.publicKey, key.publicKey);
  // Layout: 158 bytes in 212 digits; "Ed", no kdf, "B2" checksum.
  const std::string line = Lines(text)[1];
  // 158 bytes are 52 groups of three plus two bytes over, so 53 groups of four digits, 212 in all,
  // the last ending in '='.
  EXPECT_EQ(line.size(), 212u);
  // Eight digits are exactly six bytes, the three two-byte header fields.
  EXPECT_EQ(line.substr(0, 8), "RWQAAEIy");
  // The checksum is filled in (minisign's own unencrypted keys leave it zero).
  EXPECT_NE(line.substr(168, 43), std::string(43, 'A'));
}

TEST(SecretKeyTest, RefusesBadKeys) {
  const std::string ours = FormatSecretKey(TestKeys().ours);
  // Overwrites the first digits of the base64 line, leaving the rest and the comment line alone.
  const auto withPrefix = [](std::string_view text, const std::string& digits) {
    auto lines = Lines(text);
    lines[1].replace(0, digits.size(), digits);
    return JoinLines(lines);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string_view error;
  };
  // Digit d starts in byte 6d / 8, rounded down: digit 200 lies in byte 150, digit 136 in byte 102
  // and digit 90 in byte 67. In the "garbled" case, dropping the first digit leaves 211, not a
  // whole number of four-digit groups.
  const Case cases[] = {
      {.name = "encrypted",
       .text = std::string(vectors::kEncryptedSecretKeyFile),
       .error = "encrypted with a password"},
      // Digits 0-7 are the bytes "Ed", kdf, checksum algorithm.
      {.name = "unknown kdf",
       .text = withPrefix(ours, "RWRYWUIy"),
       .error = "unknown key derivation \"XY\""},
      {.name = "unknown checksum",
       .text = withPrefix(ours, "RWQAAEMy"),
       .error = "unknown checksum algorithm \"C2\""},
      {.name = "unknown algorithm",
       .text = withPrefix(ours, "RUQAAEIy"),
       .error = "unknown key algorithm \"ED\""},
      // Digit 200 lies in the checksum (bytes 126-157).
      {.name = "damaged checksum",
       .text = WithDigitChanged(ours, 1, 200),
       .error = "checksum does not match"},
      // Digit 136 lies in the public half (bytes 94-125); the key's own checksum catches it.
      {.name = "damaged public half",
       .text = WithDigitChanged(ours, 1, 136),
       .error = "checksum does not match"},
      // minisign's zero checksum leaves the check of the public half against the secret.
      {.name = "damaged public half, no checksum",
       .text = WithDigitChanged(vectors::kSecretKeyFile, 1, 136),
       .error = "public half does not belong"},
      {.name = "damaged secret, no checksum",
       .text = WithDigitChanged(vectors::kSecretKeyFile, 1, 90),
       .error = "public half does not belong"},
      {.name = "public key file",
       .text = std::string(vectors::kPublicKeyFile),
       .error = "holds 42 bytes instead of 158"},
      {.name = "base64 line only", .text = Lines(ours)[1], .error = "1 lines instead of 2"},
      {.name = "no comment prefix",
       .text = WithLine(ours, 0, "secret key"),
       .error = "untrusted comment"},
      {.name = "garbled",
       .text = WithLine(ours, 1, Lines(ours)[1].substr(1)),
       .error = "not valid base64"},
      {.name = "third line", .text = ours + "\n", .error = "text follows line 2"},
  };
  for (const Case& c : cases) {
    SecretKey key;
    std::string error;
    // Only the parse result and the error phrase are checked here, not the key left behind.
    EXPECT_FALSE(ParseSecretKey(c.text, &key, &error)) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace vqr::sig
