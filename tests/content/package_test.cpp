// The package container: CheckPackage's codes and their order, the key indices, and the
// builders of catalogs and images as the inverse of their parsers.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "formats/catalog.h"
#include "formats/image.h"
#include "formats/package.h"
#include "text/text_format.h"

namespace vqr {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr const char* kModel = "A1B2";

// The same rngState always gives the same bytes, and Plain always seeds with 7. So two Plain calls
// of one size and field give byte-identical packages, which lets each case rebuild its expected
// buffer apart from the downloaded one.
Bytes RandomBytes(std::size_t n, unsigned rngState) {
  std::mt19937 rng(rngState);
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// A plain (unscrambled) package of `total` bytes whose model field holds `field`.
Bytes Plain(std::size_t total, std::string_view field = kModel) {
  std::string error;
  // The content is total minus the header, so the package comes to total bytes. Mode 0 with empty
  // header fields leaves it unscrambled.
  Bytes plain = BuildPackage(field, 0, {}, RandomBytes(total - kPackageHeaderSize, 7), &error);
  // A refused build comes back with another size, and the builder's error message is printed with
  // the failure.
  EXPECT_EQ(plain.size(), total) << error;
  return plain;
}

// Seals a (possibly tampered) plain package: check bytes (unless `keepChecks`), then the
// scrambling of `mode` with the key base of the expected model.
Bytes Seal(Bytes plain, std::int32_t mode, bool keepChecks = false) {
  // The check bytes are byte 8, the XOR, and byte 9, the 8-bit sum, taken over the unscrambled
  // bytes from offset 10 on, as CheckBytesTest counts them. So they are stored before scrambling.
  if (!keepChecks) StoreCheckBytes(plain);
  // Always the key of kModel, whatever the model field says, so a package that names another model
  // still unscrambles and fails only on its model field.
  ScramblePackage(plain, kModel, mode);
  return plain;
}

TEST(ScrambleKeyTest, HasSixtyFourDistinctBytes) {
  // The index tests below rely on it: a neighbouring key index never gives the same byte.
  const auto& key = ScrambleKey();
  EXPECT_EQ(std::set<std::uint8_t>(key.begin(), key.end()).size(), 64u);
}

TEST(ScrambleKeyTest, WorkedExampleOfTheKeyIndices) {
  // KeyBase gives the index of the first key byte; every case below is worked from 50.
  ASSERT_EQ(KeyBase(kModel), 50u);
  const auto& key = ScrambleKey();
  struct Case {
    std::size_t offset;
    std::size_t keyIndex;
  };
  // Each case fits index = (50 + 2·(offset/32) + offset%32) mod 64. For example, 31 gives 81 mod
  // 64 = 17, 32 starts block 1 at 52, and 2047 is block 63, position 31: 50 + 126 + 31 = 207, and
  // 207 mod 64 = 15.
  const Case cases[] = {{8, 58}, {9, 59}, {31, 17}, {32, 52}, {63, 19}, {2047, 15}};

  // A download of zeros: after the check's unscrambling every byte is its key byte.
  Bytes catalog(2048, 0);
  // Zeros cannot hold the model after unscrambling, so the check stops at the model, yet the
  // unscrambled bytes stay in the buffer for the loops below to read.
  EXPECT_EQ(CheckPackage(catalog.data(), 2048, kModel, kModeCatalog), kPackageModelDiffers);
  for (const Case& c : cases) EXPECT_EQ(catalog[c.offset], key[c.keyIndex]) << c.offset;
  // The 8 magic bytes lie outside the scrambling and are still zero.
  for (std::size_t k = 0; k < 8; ++k) EXPECT_EQ(catalog[k], 0) << "magic byte " << k;

  // Mode 32 is block 0 of mode 5 and stops at byte 31.
  Bytes image(4096, 0);
  // In image mode only the 32 header bytes are unscrambled; the content bytes stay zero as
  // downloaded.
  EXPECT_EQ(CheckPackage(image.data(), 4096, kModel, kModeImage), kPackageModelDiffers);
  for (const Case& c : cases)
    EXPECT_EQ(image[c.offset], c.offset < 32 ? key[c.keyIndex] : 0) << c.offset;
}

// One row of the parameterized check: the downloaded bytes, the size handed to CheckPackage, the
// code expected and the buffer expected after the call.
struct CheckCase {
  const char* name;
  std::int32_t mode;
  std::function<Bytes()> make;  // the downloaded bytes
  std::int32_t size;            // -2: the vector's size
  std::int32_t expected;
  // What the buffer holds afterwards: kept as downloaded, or equal to `plain()`.
  bool unchanged;
  // Builds the expected buffer when unchanged is false; it is nullptr in the rows that keep the
  // download.
  std::function<Bytes()> plain;
};

// A good plain package changed after its check bytes were stored, then scrambled.
Bytes Tampered(std::size_t total, const std::function<void(Bytes&)>& change,
               std::int32_t mode = kModeCatalog) {
  Bytes plain = Plain(total);
  // Stored before the change, so the check bytes describe the untouched package, and any change
  // the XOR or sum can see makes them wrong.
  StoreCheckBytes(plain);
  change(plain);
  // keepChecks stops Seal from recomputing the checks over the changed bytes, which would hide the
  // change.
  return Seal(plain, mode, /*keepChecks=*/true);
}

// What the check leaves in the buffer after unscrambling a Tampered package of the same size and
// change: the bytes as they were before sealing.
Bytes PlainTampered(std::size_t total, const std::function<void(Bytes&)>& change) {
  Bytes plain = Plain(total);
  StoreCheckBytes(plain);
  change(plain);
  return plain;
}

const auto kNoChange = [](Bytes&) {};
// Byte 3 lies in the 8-byte magic, and the check bytes start at offset 10, so only the magic
// comparison can fail.
const auto kBadMagic = [](Bytes& p) { p[3] = 'x'; };
// Both stored check bytes are now wrong, and the row expects kPackageXorDiffers, so the XOR is
// compared before the sum.
const auto kBadXorAndSum = [](Bytes& p) {
  p[8] ^= 0x01;
  p[9] ^= 0x80;
};
// Only the sum byte is wrong, so only the last comparison fails.
const auto kBadSum = [](Bytes& p) { p[9] ^= 0x01; };
// Two content bytes whose low bit is 0 both gain 1: the XOR cannot see it, the sum can.
const auto kXorBlindChange = [](Bytes& p) {
  p[40] &= 0xFE;
  p[41] &= 0xFE;
  // Stored after the clearing, so the checks match the cleared bytes. Setting the bit again in
  // both bytes flips bit 0 of the XOR twice and leaves it equal, while the sum grows by 2.
  StoreCheckBytes(p);
  p[40] |= 1;
  p[41] |= 1;
};

// A download with no magic, model or check bytes, shorter than the catalog limit.
Bytes ErrorPage() {
  const std::string html =
      "<html><head><title>404 Not Found</title></head><body>Not Found</body></html>";
  return Bytes(html.begin(), html.end());
}

Bytes OtherModelField(std::int32_t mode) {
  // Magic, length and check bytes right; the model field names another model.
  return Seal(Plain(600, "Q9Z9"), mode);
}

class CheckPackageTest : public ::testing::TestWithParam<CheckCase> {};

// Compares the code and then the whole buffer, because CheckPackage rewrites the buffer in place
// and each row fixes whether it may.
TEST_P(CheckPackageTest, ResultAndBuffer) {
  const CheckCase& c = GetParam();
  Bytes buffer = c.make();
  // Copied before the call, since the check may unscramble buffer.
  const Bytes downloaded = buffer;
  // kVectorSize stands for the buffer's real length. Other sizes, such as -1 or -2000, reach
  // CheckPackage as they are, while the buffer keeps its full length.
  const std::int32_t size = c.size == -2 ? static_cast<std::int32_t>(buffer.size()) : c.size;
  EXPECT_EQ(CheckPackage(buffer.data(), size, kModel, c.mode), c.expected);
  if (c.unchanged)
    EXPECT_EQ(buffer, downloaded);
  else
    EXPECT_EQ(buffer, c.plain());
}

// The sentinel for CheckCase::size; no row passes -2 itself, and -1 already means a failed
// download.
constexpr std::int32_t kVectorSize = -2;

// The rows pin part of the order: a failed download wins over the catalog limit, the model is
// compared before the magic, and the XOR before the sum. Rows refused for the download, the
// catalog limit, a negative size or an other mode keep the bytes as downloaded. Every other
// failure leaves them unscrambled.
const CheckCase kCheckCases[] = {
    {.name = "GoodCatalog",
     .mode = kModeCatalog,
     .make = [] { return Seal(Plain(600), kModeCatalog); },
     .size = kVectorSize,
     .expected = kPackageGood,
     .unchanged = false,
     .plain = [] { return PlainTampered(600, kNoChange); }},
    {.name = "GoodImage",
     .mode = kModeImage,
     .make = [] { return Seal(Plain(9000), kModeImage); },
     .size = kVectorSize,
     .expected = kPackageGood,
     .unchanged = false,
     .plain = [] { return PlainTampered(9000, kNoChange); }},
    {.name = "FailedDownloadCatalog",
     .mode = kModeCatalog,
     .make = [] { return Seal(Plain(600), kModeCatalog); },
     .size = -1,
     .expected = kPackageDownloadFailed,
     .unchanged = true,
     .plain = nullptr},
    {.name = "FailedDownloadImage",
     .mode = kModeImage,
     .make = [] { return Seal(Plain(600), kModeImage); },
     .size = -1,
     .expected = kPackageDownloadFailed,
     .unchanged = true,
     .plain = nullptr},
    {.name = "FailedDownloadWinsOverSizeLimit",
     .mode = kModeCatalog,
     .make = [] { return Bytes(4096, 0x55); },
     .size = -1,
     .expected = kPackageDownloadFailed,
     .unchanged = true,
     .plain = nullptr},
    {.name = "CatalogOf2048Bytes",
     .mode = kModeCatalog,
     .make = [] { return Seal(Plain(2048), kModeCatalog); },
     .size = kVectorSize,
     .expected = kPackageGood,
     .unchanged = false,
     .plain = [] { return PlainTampered(2048, kNoChange); }},
    {.name = "CatalogOf2049Bytes",
     .mode = kModeCatalog,
     .make = [] { return Seal(Plain(2049), kModeCatalog); },
     .size = kVectorSize,
     .expected = kPackageCatalogTooLarge,
     .unchanged = true,
     .plain = nullptr},
    {.name = "ImageHasNoSizeLimit",
     .mode = kModeImage,
     .make = [] { return Seal(Plain(70000), kModeImage); },
     .size = kVectorSize,
     .expected = kPackageGood,
     .unchanged = false,
     .plain = [] { return PlainTampered(70000, kNoChange); }},
    {.name = "ErrorPageFailsModelBeforeMagic",
     .mode = kModeCatalog,
     .make = ErrorPage,
     .size = kVectorSize,
     .expected = kPackageModelDiffers,
     .unchanged = false,
     .plain =
         [] {
           // The check unscrambles the page before it finds the model wrong.
           Bytes b = ErrorPage();
           // Scrambling once more gives the check's result, so in catalog mode scrambling and
           // unscrambling are the same operation.
           ScramblePackage(b, kModel, kModeCatalog);
           return b;
         }},
    {.name = "OtherModelCatalog",
     .mode = kModeCatalog,
     .make = [] { return OtherModelField(kModeCatalog); },
     .size = kVectorSize,
     .expected = kPackageModelDiffers,
     .unchanged = false,
     .plain = [] { return Plain(600, "Q9Z9"); }},
    {.name = "OtherModelImage",
     .mode = kModeImage,
     .make = [] { return OtherModelField(kModeImage); },
     .size = kVectorSize,
     .expected = kPackageModelDiffers,
     .unchanged = false,
     .plain = [] { return Plain(600, "Q9Z9"); }},
    {.name = "BadMagic",
     .mode = kModeCatalog,
     .make = [] { return Tampered(600, kBadMagic); },
     .size = kVectorSize,
     .expected = kPackageMagicDiffers,
     .unchanged = false,
     .plain = [] { return PlainTampered(600, kBadMagic); }},
    {.name = "ExtraBytesBehind",
     .mode = kModeCatalog,
     .make =
         [] {
           // Five zero bytes behind a good 600-byte catalog, passed with the vector's size of 605.
           Bytes b = Seal(Plain(600), kModeCatalog);
           b.resize(605, 0);
           return b;
         },
     .size = kVectorSize,
     .expected = kPackageLengthDiffers,
     .unchanged = false,
     .plain =
         [] {
           Bytes expected = Seal(Plain(600), kModeCatalog);
           expected.resize(605, 0);
           // The check unscrambles all 605 bytes before the length fails. Scrambling the sealed
           // bytes again restores the first 600, and the 5 zeros come out as their key bytes.
           ScramblePackage(expected, kModel, kModeCatalog);
           return expected;
         }},
    {.name = "CutShortImage",
     .mode = kModeImage,
     .make =
         [] {
           Bytes b = Seal(Plain(9000), kModeImage);
           // One content byte cut from a good image.
           b.resize(8999);
           return b;
         },
     .size = kVectorSize,
     .expected = kPackageLengthDiffers,
     .unchanged = false,
     .plain =
         [] {
           // Only the header was scrambled, so the expected buffer is the plain package cut the
           // same way.
           Bytes b = PlainTampered(9000, kNoChange);
           b.resize(8999);
           return b;
         }},
    {.name = "CutToHeaderCatalog",
     .mode = kModeCatalog,
     .make =
         [] {
           Bytes b = Seal(Plain(600), kModeCatalog);
           // Only the complete 32-byte header is left, so the check passes the short-size refusal
           // and unscrambles the header before the length fails.
           b.resize(32);
           return b;
         },
     .size = kVectorSize,
     .expected = kPackageLengthDiffers,
     .unchanged = false,
     .plain =
         [] {
           Bytes b = PlainTampered(600, kNoChange);
           b.resize(32);
           return b;
         }},
    {.name = "BadXorAndSum",
     .mode = kModeCatalog,
     .make = [] { return Tampered(600, kBadXorAndSum); },
     .size = kVectorSize,
     .expected = kPackageXorDiffers,
     .unchanged = false,
     .plain = [] { return PlainTampered(600, kBadXorAndSum); }},
    {.name = "BadSumOnly",
     .mode = kModeImage,
     .make = [] { return Tampered(600, kBadSum, kModeImage); },
     .size = kVectorSize,
     .expected = kPackageSumDiffers,
     .unchanged = false,
     .plain = [] { return PlainTampered(600, kBadSum); }},
    {.name = "ChangeTheXorCannotSee",
     .mode = kModeCatalog,
     .make = [] { return Tampered(600, kXorBlindChange); },
     .size = kVectorSize,
     .expected = kPackageSumDiffers,
     .unchanged = false,
     .plain = [] { return PlainTampered(600, kXorBlindChange); }},
    {.name = "OtherModeOnPlainPackage",
     .mode = 0,
     .make = [] { return PlainTampered(600, kNoChange); },
     .size = kVectorSize,
     .expected = kPackageGood,
     .unchanged = true,
     .plain = nullptr},
    {.name = "OtherModeDoesNotUnscramble",
     .mode = 7,
     .make = [] { return Seal(Plain(600), kModeCatalog); },
     .size = kVectorSize,
     .expected = kPackageModelDiffers,
     .unchanged = true,
     .plain = nullptr},
    {.name = "NegativeSizeImage",
     .mode = kModeImage,
     .make = [] { return Seal(Plain(600), kModeImage); },
     .size = -2000,
     .expected = kPackageLengthDiffers,
     .unchanged = true,
     .plain = nullptr},
    {.name = "NegativeSizeCatalog",
     .mode = kModeCatalog,
     .make = [] { return Seal(Plain(600), kModeCatalog); },
     .size = -2000,
     .expected = kPackageCatalogTooLarge,
     .unchanged = true,
     .plain = nullptr},
};

// Each row's name becomes its test's name, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Codes, CheckPackageTest, ::testing::ValuesIn(kCheckCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The null check comes first: even size -1, a failed download, gets kPackageNoBuffer.
TEST(CheckPackageShortTest, NoBuffer) {
  EXPECT_EQ(CheckPackage(nullptr, 600, kModel, kModeCatalog), kPackageNoBuffer);
  EXPECT_EQ(CheckPackage(nullptr, -1, kModel, kModeImage), kPackageNoBuffer);
}

TEST(CheckPackageShortTest, SizesBelowTheHeaderAreRefusedWithoutReadingPastThem) {
  // Each buffer is exactly `size` bytes long (the sanitizer build catches a read beyond it),
  // and is the start of a good package, so only the size can make it fail.
  const Bytes good = Seal(Plain(600), kModeCatalog);
  // Mode 0 is included, so the size rule holds even where nothing would be unscrambled.
  for (std::int32_t mode : {kModeCatalog, kModeImage, 0}) {
    // Sizes 0 to 31, each one below the 32-byte header.
    for (std::int32_t size = 0; size < 32; ++size) {
      auto buffer = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size) + 1);
      std::memcpy(buffer.get(), good.data(), static_cast<std::size_t>(size));
      // Size 0 is not -1, so it counts as a wrong length, not a failed download.
      EXPECT_EQ(CheckPackage(buffer.get(), size, kModel, mode), kPackageLengthDiffers)
          << "mode " << mode << " size " << size;
      // Nothing was unscrambled: the short buffer still holds the sealed bytes.
      EXPECT_EQ(std::memcmp(buffer.get(), good.data(), static_cast<std::size_t>(size)), 0)
          << "mode " << mode << " size " << size;
    }
  }
}

TEST(PackageLayoutTest, MagicPlainHeaderScrambledImageContentAsDownloaded) {
  // Two whole 4096-byte sectors plus 3 pages of 256 in the last one, matching the header of first
  // 3, last 5 and 3 tail pages.
  const Bytes data = RandomBytes(2 * 4096 + 3 * 256, 11);
  std::string error;
  const Bytes image = BuildImage(kModel, {3, 5, 3}, data, &error);
  ASSERT_FALSE(image.empty()) << error;
  // Generation 3 and one entry with a name, a size of 5000 and a one-character description.
  const Bytes catalog = BuildCatalog(kModel, {3, {{"T0A1B201.bin", 5000, u"x"}}}, &error);
  ASSERT_FALSE(catalog.empty()) << error;

  for (const Bytes* package : {&image, &catalog}) {
    // The magic stays readable in both kinds of package.
    EXPECT_EQ(std::memcmp(package->data(), "ZNVeloce", 8), 0);
    // With a key of nonzero bytes, every scrambled byte differs from its plain value.
    EXPECT_NE(std::memcmp(&(*package)[16], kModel, 4), 0);
  }
  // The image content is plain on the wire, and the check leaves it as it was.
  ASSERT_EQ(image.size(), 32 + data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin() + 32));
  // A copy, so the wire bytes in image remain for the comparison after the check.
  Bytes checked = image;
  ASSERT_EQ(
      CheckPackage(checked.data(), static_cast<std::int32_t>(checked.size()), kModel, kModeImage),
      kPackageGood);
  EXPECT_TRUE(std::equal(image.begin() + 32, image.end(), checked.begin() + 32));
  ImageHeader header;
  // After the check the header is plain, so the parser reads back the values it was built with.
  ASSERT_TRUE(ParseImageHeader(checked, &header));
  EXPECT_EQ(header.first, 3);
  EXPECT_EQ(header.last, 5);
  EXPECT_EQ(header.tailPages, 3);
  // The catalog's content is scrambled: its first entry's name is not readable on the wire.
  EXPECT_NE(std::memcmp(&catalog[32], "T0A1B2", 6), 0);
}

// An entry as a vendor writes it: the name, the size and the description in UTF-8.
CatalogEntry Entry(const std::string& name, std::uint32_t size, const std::string& description) {
  CatalogEntry entry;
  // SetName accepts "" and "a b", or the FormatLimits rows would fail here; those names are
  // refused only by BuildCatalog.
  EXPECT_TRUE(entry.SetName(name)) << name;
  entry.size = size;
  // Descriptions are held as UTF-16, and the catalog limits count its units.
  entry.description = text::Utf8ToUtf16(description);
  return entry;
}

TEST(CatalogTest, RoundTripThroughTheCheck) {
  // These cover three-byte UTF-8 characters, an empty description, sizes 0 and 2^32 − 1, and a
  // character outside the basic plane.
  const std::vector<CatalogEntry> entries = {
      Entry("T0A1B215.bin", 100000, "主程式"),
      Entry("V1A1B2123.bin", 0, ""),
      Entry("C2A1B2234.bin", 4294967295u, "Demo: 示範 😀"),
  };
  std::string error;
  Bytes bytes = BuildCatalog(kModel, {3, entries}, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  // The builder's output is scrambled; the check turns it plain, so the bytes and the parser below
  // see the plain layout.
  ASSERT_EQ(
      CheckPackage(bytes.data(), static_cast<std::int32_t>(bytes.size()), kModel, kModeCatalog),
      kPackageGood);
  // Byte 10 holds the generation. In the entry checked next, 100000 = 0x000186A0 gives the size
  // bytes 00 01 86 A0.
  EXPECT_EQ(bytes[10], 3);
  // The first entry's size field sits right after its name's zero byte, big-endian.
  EXPECT_EQ(std::memcmp(&bytes[32], "T0A1B215.bin\0\x00\x01\x86\xA0", 17), 0);

  Catalog catalog;
  ASSERT_TRUE(ParseCatalog(bytes, &catalog, &error)) << error;
  EXPECT_EQ(catalog.generation, 3);
  ASSERT_EQ(catalog.entries.size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(catalog.entries[i].Name(), entries[i].Name());
    EXPECT_EQ(catalog.entries[i].size, entries[i].size);
    EXPECT_EQ(catalog.entries[i].description, entries[i].description);
  }
  EXPECT_EQ(bytes.back(), 0);  // the list's end
}

TEST(CatalogTest, EmptyCatalogAndOtherGeneration) {
  std::string error;
  // A model other than kModel works the same way. No entries gives the 32-byte header plus the one
  // zero byte that ends the list: 33 bytes.
  Bytes catalog = BuildCatalog("AB7C", {2, {}}, &error);
  ASSERT_EQ(catalog.size(), 33u) << error;
  ASSERT_EQ(CheckPackage(catalog.data(), 33, "AB7C", kModeCatalog), kPackageGood);
  EXPECT_EQ(catalog[10], 2);
  EXPECT_EQ(catalog[32], 0);
}

TEST(CatalogTest, FormatLimits) {
  // Description limits count UTF-16 units, not characters: 195 for each of the first two entries,
  // 36 for the third.
  const std::string d36(36, 'd');
  const std::string d195(195, 'd');
  const std::string emoji = "😀";  // two UTF-16 units
  struct Case {
    const char* name;
    std::vector<CatalogEntry> entries;
    bool ok;
  };
  auto many = [&](std::size_t n) {
    std::vector<CatalogEntry> v;
    for (std::size_t i = 0; i < n; ++i)
      v.push_back(Entry(std::string(1, static_cast<char>('A' + i)).append("2A1B2"), 1, "x"));
    return v;
  };
  // Eight entries is the most. In the emoji row, 35 'd' plus one emoji of two units make 37 units,
  // one over the third entry's limit.
  const Case cases[] = {
      {"name of 31", {Entry(std::string(31, 'n'), 1, "")}, true},
      {"empty name", {Entry("", 1, "")}, false},
      {"name with space", {Entry("a b", 1, "")}, false},
      {"8 entries", many(8), true},
      {"9 entries", many(9), false},
      {"195 units in the first two", {Entry("a", 1, d195), Entry("b", 1, d195)}, true},
      {"196 units", {Entry("a", 1, d195 + "d")}, false},
      {"36 units in the third", {Entry("a", 1, ""), Entry("b", 1, ""), Entry("c", 1, d36)}, true},
      {"37 units in the third",
       {Entry("a", 1, ""), Entry("b", 1, ""), Entry("c", 1, d36 + "d")},
       false},
      {"35 characters but 37 units",
       {Entry("a", 1, ""), Entry("b", 1, ""), Entry("c", 1, d36.substr(1) + emoji)},
       false},
      {"embedded U+0000", {Entry("a", 1, std::string("x\0y", 3))}, false},
  };
  for (const Case& c : cases) {
    std::string error;
    const Bytes catalog = BuildCatalog(kModel, {3, c.entries}, &error);
    // A success shows twice, as a non-empty catalog and an empty error; a refusal gives an empty
    // catalog with a message.
    EXPECT_EQ(!catalog.empty(), c.ok) << c.name;
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
  }
  // A name of 32 characters has no place in an entry at all.
  CatalogEntry entry;
  // SetName itself refuses 32 characters and an embedded zero, and neither failed call stores
  // anything in the entry.
  EXPECT_FALSE(entry.SetName(std::string(32, 'n')));
  EXPECT_FALSE(entry.SetName(std::string("a\0b", 3)));
  EXPECT_EQ(entry.Name(), "");
  std::string error;
  // The model must be exactly 4 characters; 3 and 5 are both refused.
  EXPECT_TRUE(BuildCatalog("A1B", {3, {}}, &error).empty());
  EXPECT_TRUE(BuildCatalog("A1B23", {3, {}}, &error).empty());
}

TEST(CatalogTest, ParseRefusesAListThatRunsPastTheEnd) {
  std::string error;
  Bytes catalog = BuildCatalog(kModel, {3, {Entry("T0A1B215.bin", 7, "abc")}}, &error);
  // ParseCatalog reads the plain layout, so the check must unscramble first.
  ASSERT_EQ(
      CheckPackage(catalog.data(), static_cast<std::int32_t>(catalog.size()), kModel, kModeCatalog),
      kPackageGood);
  Catalog parsed;
  // Every cut inside the entry list, including one that drops only the final zero byte.
  for (std::size_t size = 33; size < catalog.size(); ++size) {
    // From 33 bytes, the header and one name byte, up to one byte short of the whole catalog.
    const Bytes cut(catalog.begin(), catalog.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ParseCatalog(cut, &parsed, &error)) << size;
  }
  // The uncut catalog still parses, so the refusals come from the cuts alone.
  EXPECT_TRUE(ParseCatalog(catalog, &parsed, &error)) << error;
}

// Catalogs written byte by byte, independently of the builder (which refuses to make most of
// them): the parser takes each limit's last good value and refuses the first bad one.
struct RawEntry {
  std::string name;
  std::uint32_t size;
  std::u16string description;
};
// Only byte 10, the generation, is set in the header. The ok rows show the parser accepts a header
// without magic, model or check bytes.
Bytes RawCatalog(const std::vector<RawEntry>& entries, bool ended = true) {
  Bytes plain(32, 0);
  plain[10] = 3;
  for (const RawEntry& entry : entries) {
    plain.insert(plain.end(), entry.name.begin(), entry.name.end());
    // The name, its zero byte, then the size big-endian, so size 1 becomes 00 00 00 01.
    plain.insert(plain.end(), {0, static_cast<std::uint8_t>(entry.size >> 24),
                               static_cast<std::uint8_t>(entry.size >> 16),
                               static_cast<std::uint8_t>(entry.size >> 8),
                               static_cast<std::uint8_t>(entry.size)});
    // Each description unit is written low byte first.
    for (char16_t unit : entry.description)
      plain.insert(plain.end(),
                   {static_cast<std::uint8_t>(unit), static_cast<std::uint8_t>(unit >> 8)});
    // Two zero bytes end a description.
    plain.insert(plain.end(), {0, 0});
  }
  // One zero byte, where the next name would start, ends the list; ended=false leaves it off.
  if (ended) plain.push_back(0);
  return plain;
}

TEST(CatalogTest, ParserLimitsOnHandWrittenCatalogs) {
  const std::u16string d36(36, u'd');
  const std::u16string d195(195, u'd');
  auto rows = [](std::size_t n) {
    std::vector<RawEntry> v;
    // Names C0Q100 up to C0Q108, so no two are alike.
    for (std::size_t i = 0; i < n; ++i) v.push_back({"C0Q" + std::to_string(100 + i), 1, u"x"});
    return v;
  };
  struct Case {
    const char* name;
    Bytes plain;
    bool ok;
    std::size_t entries;  // read when ok
  };
  Bytes truncatedSize = RawCatalog({{"T0Q713.bin", 1, u""}}, false);
  // "T0Q713.bin" is 10 bytes, so 32 + 10 + 1 + 3 = 46 bytes.
  truncatedSize.resize(32 + 11 + 3);  // the name, its zero byte and 3 of the 4 size bytes
  // A header with no list at all, not even the ending zero.
  Bytes headerOnly(32, 0);
  const Case cases[] = {
      {"no entries", RawCatalog({}), true, 0},
      {"name of 31", RawCatalog({{std::string(31, 'n'), 1, u""}}), true, 1},
      {"name of 32", RawCatalog({{std::string(32, 'n'), 1, u""}}), false, 0},
      {"8 entries", RawCatalog(rows(8)), true, 8},
      {"9 entries", RawCatalog(rows(9)), false, 0},
      {"195 units in the second", RawCatalog({{"a", 1, u""}, {"b", 1, d195}}), true, 2},
      {"196 units in the second", RawCatalog({{"a", 1, u""}, {"b", 1, d195 + u"d"}}), false, 0},
      {"36 units in the third", RawCatalog({{"a", 1, u""}, {"b", 1, u""}, {"c", 1, d36}}), true, 3},
      {"37 units in the third", RawCatalog({{"a", 1, u""}, {"b", 1, u""}, {"c", 1, d36 + u"d"}}),
       false, 0},
      {"no end of the list", RawCatalog({{"a", 1, u"x"}}, false), false, 0},
      {"size cut short", truncatedSize, false, 0},
      {"header only", headerOnly, false, 0},
      {"shorter than the header", Bytes(20, 0), false, 0},
  };
  for (const Case& c : cases) {
    Catalog catalog;
    std::string error;
    EXPECT_EQ(ParseCatalog(c.plain, &catalog, &error), c.ok) << c.name;
    // As with the builder, success means no error text and a refusal must give one.
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
    if (c.ok) {
      EXPECT_EQ(catalog.entries.size(), c.entries) << c.name;
    }
  }
}

TEST(CatalogTest, ParseEntryText) {
  CatalogEntry entry;
  std::string error;
  // The text splits at its first two colons; the rest, colons included, is the description.
  ASSERT_TRUE(ParseCatalogEntryText("T0A1B215.bin:100000:Main: 主程式", &entry, &error));
  EXPECT_EQ(entry.Name(), "T0A1B215.bin");
  EXPECT_EQ(entry.size, 100000u);
  EXPECT_EQ(entry.description, u"Main: 主程式");
  // The largest 32-bit size, with an empty description after the second colon.
  ASSERT_TRUE(ParseCatalogEntryText("a:4294967295:", &entry, &error));
  EXPECT_EQ(entry.size, 4294967295u);
  EXPECT_EQ(entry.description, u"");
  // Each refusal says what is wrong with the text.
  const std::pair<std::string, std::string> bad[] = {
      {"a:1", "NAME:SIZE:DESCRIPTION"},
      {"a", "NAME:SIZE:DESCRIPTION"},
      {"a:4294967296:x", "below 2^32"},
      {"a::x", "below 2^32"},
      {"a:-1:x", "below 2^32"},
      {"a:1x:y", "below 2^32"},
      {std::string(32, 'n') + ":1:", "more than 31 characters"},
      {std::string("a\0b:1:", 6), "holds a zero byte"},
  };
  // The error text, not just the result, must say what is wrong.
  for (const auto& [text, why] : bad) {
    error.clear();
    EXPECT_FALSE(ParseCatalogEntryText(text, &entry, &error)) << text;
    EXPECT_NE(error.find(why), std::string::npos) << error;
  }
}

// The data covers (last − first) whole sectors of 4096 plus tail pages of 256. For example, 8192 +
// 512 from sector 3 gives last 5 and tail 2, while a length that ends on a sector boundary fills
// its last sector with 16 tail pages.
TEST(ImageTest, HeaderFromTheDataLength) {
  struct Case {
    std::uint16_t first;
    std::uint64_t size;
    bool ok;
    std::uint16_t last = 0;  // read when ok
    std::uint8_t tail = 0;
  };
  // 0 bytes and lengths not a multiple of 256 are refused. With first 65535 only one sector fits,
  // so 4096 + 256 would need a sector 65536.
  const Case cases[] = {
      {.first = 3, .size = 256, .ok = true, .last = 3, .tail = 1},
      {.first = 3, .size = 4096, .ok = true, .last = 3, .tail = 16},
      {.first = 3, .size = 8192, .ok = true, .last = 4, .tail = 16},
      {.first = 3, .size = 8192 + 512, .ok = true, .last = 5, .tail = 2},
      {.first = 0, .size = 4096 * 3, .ok = true, .last = 2, .tail = 16},
      {.first = 3, .size = 0, .ok = false},
      {.first = 3, .size = 300, .ok = false},
      {.first = 65535, .size = 4096, .ok = true, .last = 65535, .tail = 16},
      {.first = 65535, .size = 4096 + 256, .ok = false},
  };
  for (const Case& c : cases) {
    ImageHeader header;
    std::string error;
    ASSERT_EQ(ImageHeaderForData(c.first, c.size, &header, &error), c.ok)
        << c.first << " " << c.size;
    if (!c.ok) continue;
    EXPECT_EQ(header.first, c.first);
    EXPECT_EQ(header.last, c.last) << c.size;
    EXPECT_EQ(header.tailPages, c.tail) << c.size;
    // DataSize maps the header back to the length, closing the round trip.
    EXPECT_EQ(header.DataSize(), c.size);
  }
}

TEST(ImageTest, BuilderRefusesHeadersThatDoNotMatchTheData) {
  std::string error;
  // 17 tail pages are refused even though the data matches them.
  EXPECT_TRUE(BuildImage(kModel, {3, 3, 17}, Bytes(17 * 256), &error).empty());
  // First above last.
  EXPECT_TRUE(BuildImage(kModel, {5, 3, 1}, Bytes(256), &error).empty());
  // 4096 bytes do not fill sectors 3 to 4 with one tail page, which needs 4096 + 256.
  EXPECT_TRUE(BuildImage(kModel, {3, 4, 1}, Bytes(4096), &error).empty());
  // Only the 3-character model is wrong here; the next line passes with kModel.
  EXPECT_TRUE(BuildImage("A1B", {3, 4, 1}, Bytes(4096 + 256), &error).empty());
  EXPECT_FALSE(BuildImage(kModel, {3, 4, 1}, Bytes(4096 + 256), &error).empty());
  // A single sector with no tail page: an erased sector, no data.
  Bytes empty = BuildImage(kModel, {9, 9, 0}, {}, &error);
  // The builder accepts {9, 9, 0} with no data, though ImageHeaderForData refuses 0 bytes; the
  // package is the bare header.
  ASSERT_EQ(empty.size(), 32u) << error;
  EXPECT_EQ(CheckPackage(empty.data(), 32, kModel, kModeImage), kPackageGood);
}

// The header parser on plain images: each limit's last good value and first bad one.
TEST(ImageTest, ParserLimits) {
  // A plain header: tail pages at byte 27, the first sector at 28–29 and the last at 30–31,
  // big-endian.
  auto plain = [](std::uint8_t tail, std::uint16_t first, std::uint16_t last, std::size_t data) {
    Bytes bytes(32 + data, 0);
    bytes[27] = tail;
    bytes[28] = static_cast<std::uint8_t>(first >> 8);
    bytes[29] = static_cast<std::uint8_t>(first);
    bytes[30] = static_cast<std::uint8_t>(last >> 8);
    bytes[31] = static_cast<std::uint8_t>(last);
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes image;
    bool ok;
  };
  // plain(1, 3, 5, …) needs (5 − 3)·4096 + 1·256 = 8448 bytes of data. One byte fewer is refused;
  // more is allowed.
  const Case cases[] = {
      {"exactly the data", plain(1, 3, 5, 2 * 4096 + 256), true},
      {"one byte short", plain(1, 3, 5, 2 * 4096 + 255), false},
      {"more than the data", plain(1, 3, 5, 2 * 4096 + 257), true},
      {"16 tail pages", plain(16, 7, 7, 4096), true},
      {"17 tail pages", plain(17, 7, 7, 17 * 256), false},
      {"first above the last", plain(0, 8, 7, 0), false},
      {"one sector, no tail", plain(0, 7, 7, 0), true},
      {"sector 65535", plain(16, 65535, 65535, 4096), true},
      {"shorter than the header", Bytes(31, 0), false},
  };
  for (const Case& c : cases) {
    ImageHeader header;
    std::string error;
    EXPECT_EQ(ParseImageHeader(c.image, &header, &error), c.ok) << c.name;
    EXPECT_EQ(error.empty(), c.ok) << c.name << ": " << error;
  }
}

// The check bytes are computed a word at a time; a byte-by-byte count over the unscrambled
// package must agree at every length, across the boundaries of words and of the lane blocks.
TEST(CheckBytesTest, AgreeWithAByteByByteCountAtEveryLength) {
  // A fixed seed, so every run checks the same contents.
  std::uint32_t state = 12345;
  // Every size up to 80, then steps of 37, so short tails and long packages both occur.
  for (std::size_t contentSize = 0; contentSize < 2200;
       contentSize += (contentSize < 80 ? 1 : 37)) {
    std::vector<std::uint8_t> content(contentSize);
    for (std::uint8_t& byte : content) {
      state = state * 1664525u + 1013904223u;
      // The shift binds tighter than |, so every byte has its top bit set and lies from 128 to
      // 255.
      byte = static_cast<std::uint8_t>(state >> 23 | 0x80);  // large bytes fill the lanes fast
    }
    std::string error;
    // Built in image mode with default header fields. The check must unscramble it and agree with
    // the stored check bytes before the count below runs.
    std::vector<std::uint8_t> package =
        BuildPackage("A1B2", kModeImage, PackageHeaderFields{}, content, &error);
    ASSERT_EQ(
        CheckPackage(package.data(), static_cast<std::int32_t>(package.size()), "A1B2", kModeImage),
        kPackageGood)
        << contentSize;
    std::uint8_t x = 0;
    std::uint8_t sum = 0;
    // The reference count covers every byte from offset 10, header bytes included, and the uint8_t
    // cast keeps the sum modulo 256.
    for (std::size_t k = 10; k < package.size(); ++k) {
      x ^= package[k];
      sum = static_cast<std::uint8_t>(sum + package[k]);
    }
    // Byte 8 must hold the XOR and byte 9 the sum.
    EXPECT_EQ(package[8], x) << contentSize;
    EXPECT_EQ(package[9], sum) << contentSize;
  }
}

}  // namespace
}  // namespace vqr
