// Signed catalogs and images end to end: which signatures let content reach the device, what
// the command line is told of a refused one, and the demo's own signed samples.
#include <gmock/gmock.h>

#include <string>
#include <vector>

#include "demo/demo.h"
#include "signature/release.h"
#include "text/text_format.h"
#include "workflow/workers.h"
#include "workflow_fixture.h"

namespace vqr::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// --- Signed catalogs and images ---

// With trusted keys every download comes with its detached signature, checked over the bytes
// received before anything else; a refused signature ends the run before the device is
// touched.
class SignedContentTest : public WorkflowTest {
 public:
  void SetUp() override {
    WorkflowTest::SetUp();
    std::string error;
    ASSERT_TRUE(sig::GenerateKeyPair(&vendor, &error)) << error;
    ASSERT_TRUE(sig::GenerateKeyPair(&stranger, &error)) << error;
    context.trustedKeys = {sig::PublicKeyOf(vendor)};
    context.signaturesRequired = true;
    context.clock = [] { return std::int64_t{1765000000}; };  // 2025-12-06 05:46:40 UTC
  }
  // Signs the file at `path` again, with `comment` as its trusted comment.
  void Resign(const std::string& path, const std::string& comment) {
    std::string text;
    std::string error;
    ASSERT_TRUE(sig::Sign(server.File(path), vendor, comment, &text, &error)) << error;
    server.Replace(path + ".minisig", std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // The device was never erased or written: the only commands are the page read.
  bool DeviceUntouched() const {
    for (const std::string& command : WireCommands(tracePath))
      if (command != "read 8175+1") return false;
    return true;
  }

  sig::SecretKey vendor;
  sig::SecretKey stranger;
};

struct SignatureCase {
  const char* name;
  // Publishes the standard catalog and images in its own way.
  std::function<void(SignedContentTest&)> publish;
  std::vector<Box> boxes;  // empty: the update completes
};

class SignatureCaseTest : public SignedContentTest,
                          public ::testing::WithParamInterface<SignatureCase> {};

TEST_P(SignatureCaseTest, OnlyContentSignedByATrustedKeyReachesTheDevice) {
  Attach({});
  GetParam().publish(*this);
  const std::uint32_t identified = IdentifyThread(&context);
  if (identified == 1) UpdateThread(&context);
  if (GetParam().boxes.empty()) {
    EXPECT_THAT(BoxesOf(port),
                ElementsAre(Box{"OK\n拔線＋離開程式\nGoodbye.", "更新完成", Icon::kInformation}));
    return;
  }
  EXPECT_THAT(BoxesOf(port), ElementsAreArray(GetParam().boxes));
  EXPECT_TRUE(DeviceUntouched());
}

const std::string kImagePath = "Pool37x/T0Q713.bin";

INSTANTIATE_TEST_SUITE_P(
    Signatures, SignatureCaseTest,
    ::testing::Values(
        SignatureCase{"SignedByTheVendor",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                      },
                      {}},
        SignatureCase{"LegacySignatures",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor, false);
                        t.Publish(t.StandardImages(), {});
                      },
                      {}},
        SignatureCase{"NoSignatures",
                      [](SignedContentTest& t) { t.Publish(t.StandardImages(), {}); },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"CatalogSignedByAnUntrustedKey",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.stranger);
                        t.Publish(t.StandardImages(), {});
                      },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"TamperedImage",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        std::vector<std::uint8_t> image = t.server.File(kImagePath);
                        image[200] ^= 0x01;  // a byte of sector data, after signing
                        t.server.Replace(kImagePath, image);
                      },
                      {Error("錯誤碼: 0402 -12")}},
        // The second fixed image changed after signing: the first, already
        // downloaded and good, is not written either.
        SignatureCase{"TamperedSecondImage",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        const std::string path = "Pool37x/V0Q346.bin";
                        std::vector<std::uint8_t> image = t.server.File(path);
                        image[200] ^= 0x01;
                        t.server.Replace(path, image);
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"SignatureOfTheLastImageMissing",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        t.server.Remove("Pool37x/C0Q234.bin.minisig");
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"TamperedSignature",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        std::vector<std::uint8_t> text = t.server.File(kImagePath + ".minisig");
                        text[text.size() / 3] ^= 0x01;
                        t.server.Replace(kImagePath + ".minisig", text);
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"AnotherSignedImageInItsPlace",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        // Row 1's image and its signature, served as row 0's: both
                        // are the vendor's, but the signature says which file it was
                        // made for.
                        t.server.Replace(kImagePath, t.server.File("Pool37x/V0Q346.bin"));
                        t.server.Replace(kImagePath + ".minisig",
                                         t.server.File("Pool37x/V0Q346.bin.minisig"));
                      },
                      {Error("錯誤碼: 0402 -12")}},
        // The release rules: every file names itself and its release, and the
        // catalog an expiry still ahead.
        SignatureCase{"AnImageOfTheNextRelease",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        t.Resign("Pool37x/C0Q234.bin", "file:C0Q234.bin\trelease:8");
                      },
                      {Error("錯誤碼: 0402 -16")}},
        SignatureCase{"AnImageSignedForNoRelease",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        t.Resign(kImagePath,
                                 sig::DefaultTrustedComment(1700000000, "T0Q713.bin", true));
                      },
                      {Error("錯誤碼: 0402 -12")}},
        SignatureCase{"ACatalogSignedForNoFile",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        t.Resign("Door3/AB7C.Bin", "release:7\texpires:4102444800");
                      },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"ACatalogWithoutExpiry",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.Publish(t.StandardImages(), {});
                        t.Resign("Door3/AB7C.Bin", "file:AB7C.Bin\trelease:7");
                      },
                      {Error("錯誤碼: 0302 -12"), kAdvice}},
        SignatureCase{"AnExpiredCatalog",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.server.SignRelease(kSignedRelease, 1765000000);
                        t.Publish(t.StandardImages(), {});
                      },
                      {Error("錯誤碼: 0302 -17"), Box{"更新目錄已於 2025-12-06 05:46:40 UTC 到期\n"
                                                      "本機時鐘: 2025-12-06 05:46:40 UTC\n"
                                                      "請確認電腦的日期與時間，或通知廠商",
                                                      "錯誤分析", Icon::kInformation}}},
        SignatureCase{"ACatalogExpiringAfterTheClock",
                      [](SignedContentTest& t) {
                        t.server.SignWith(&t.vendor);
                        t.server.SignRelease(kSignedRelease, 1765000001);
                        t.Publish(t.StandardImages(), {});
                      },
                      {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SignedContentTest, TheCommandLineLearnsWhyASignatureWasRefused) {
  struct Case {
    const char* name;
    std::function<void(SignedContentTest&)> spoil;
    std::vector<std::string> lines;  // after the server's base URL
  };
  const std::vector<Case> cases{
      {"an image changed after signing",
       [](SignedContentTest& t) {
         std::vector<std::uint8_t> image = t.server.File(kImagePath);
         image[200] ^= 0x01;
         t.server.Replace(kImagePath, image);
       },
       {kImagePath +
        ": signature refused: " + sig::VerifyResultText(sig::VerifyResult::kBadSignature)}},
      // The download says why it failed; the refusal does not call a missing file malformed.
      {"an image without its signature",
       [](SignedContentTest& t) { t.server.Remove(kImagePath + ".minisig"); },
       {kImagePath + ".minisig: the server answered HTTP 404",
        kImagePath + ": signature refused: no signature could be downloaded from "}},
  };
  Attach({});
  server.SignWith(&vendor);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    port.Reset();
    Publish(StandardImages(), {});
    c.spoil(*this);
    std::vector<std::string> lines;
    context.diagnose = [&lines](const std::string& line) { lines.push_back(line); };
    ASSERT_EQ(IdentifyThread(&context), 1u);
    EXPECT_EQ(UpdateThread(&context), 0u);
    ASSERT_EQ(lines.size(), c.lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(lines[i].rfind(server.Base() + c.lines[i], 0), 0u) << lines[i];
  }
}

// The demo signs its sample content with a key of its own and trusts only that key: untouched,
// the whole update runs; with one sample changed after signing, the run stops before the
// device is told of any image.
TEST_F(WorkflowTest, TheDemoSignsItsContentAndRefusesATamperedSample) {
  for (const bool tamper : {false, true}) {
    SCOPED_TRACE(tamper ? "tampered" : "as signed");
    port.Reset();
    demo::Demo demo;
    ASSERT_FALSE(demo.TrustedKeys().empty());
    ASSERT_TRUE(demo.Files().count("Pool33x/BT3A22.bin.minisig"));
    if (tamper) demo.Files()["Pool33x/BT3A22.bin"][100] ^= 0x80;
    ASSERT_TRUE(demo.Start(std::chrono::milliseconds(0)));
    context.serverBase = demo.ServerBase();
    context.trustedKeys = demo.TrustedKeys();
    context.signaturesRequired = true;
    ASSERT_EQ(FindAndOpenDevice(), 1);
    ASSERT_EQ(IdentifyThread(&context), 1u);
    if (!tamper) {
      EXPECT_EQ(UpdateThread(&context), 1u);
      EXPECT_FALSE(demo.Device().TestCommands().empty());
      continue;
    }
    EXPECT_EQ(UpdateThread(&context), 0u);
    EXPECT_THAT(BoxesOf(port), ElementsAre(Error("錯誤碼: 0402 -12")));
    EXPECT_TRUE(demo.Device().TestCommands().empty()) << "no image was announced to the device";
  }
}

}  // namespace
}  // namespace vqr::testing
