// Whole updates from a local folder laid out as the server is, as a file:// URL and as a plain
// path, with signatures required: each fault of a file ends exactly as the same fault of a
// download from the loopback server (the same boxes, the same numbered errors), and a good
// folder updates the device.
#include <gmock/gmock.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "content/folder_backend.h"
#include "content/server_base.h"
#include "refusing_http_backend.h"
#include "text/text_format.h"
#include "workflow/workers.h"
#include "workflow_fixture.h"

namespace vqr::testing {
namespace {

namespace fs = std::filesystem;

struct Box {
  std::string text, caption;
  ui::MessageIcon icon;
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "[" << box.caption << "] " << box.text;
}

// How a run ended: what the identification and the update returned (the update only runs
// after a listing), and the boxes shown.
struct Outcome {
  std::uint32_t identified = 0;
  std::uint32_t updated = 0;
  std::vector<Box> boxes;
};

const std::string kCatalog = "Door3/AB7C.Bin";
const std::string kImage = "Pool37x/T0Q713.bin";

class FolderUpdateTest : public WorkflowTest {
 public:
  void SetUp() override {
    WorkflowTest::SetUp();
    std::string error;
    ASSERT_TRUE(sig::GenerateKeyPair(&vendor, &error)) << error;
    context.trustedKeys = {sig::PublicKeyOf(vendor)};
    context.signaturesRequired = true;
    context.clock = [] { return std::int64_t{1765000000}; };
    context.http = &network;
    // A short name: a URL of the layout must stay within the updater's 99 characters.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    folder = fs::path(::testing::TempDir()) /
             ("vqr_fu_" + std::to_string(std::hash<std::string>{}(std::string(test->name()) +
                                                                  test->test_suite_name()) %
                                         1000000));
    fs::remove_all(folder);
    Attach({});
    server.SignWith(&vendor);
    images = StandardImages();
    Publish(images, {});
    // The folder holds what the server serves, signatures beside.
    paths = {kCatalog};
    for (const TestImage& image : images) paths.push_back("Pool37x/" + image.name);
    for (std::size_t i = 0, n = paths.size(); i < n; ++i) paths.push_back(paths[i] + ".minisig");
    for (const std::string& path : paths) Put(path, server.File(path));
  }
  void TearDown() override {
    fs::remove_all(folder);
    WorkflowTest::TearDown();
  }

  void Put(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    const fs::path file = folder / path;
    fs::create_directories(file.parent_path());
    fs::remove_all(file);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }

  // What the folder holds at `path`.
  std::vector<std::uint8_t> Held(const std::string& path) const {
    std::ifstream in(folder / path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Identifies the device and, when it lists, runs the update, from `base`.
  Outcome Run(const std::string& base) {
    port.Reset();
    context.serverBase = base;
    Outcome outcome;
    outcome.identified = IdentifyThread(&context);
    if (outcome.identified == 1) outcome.updated = UpdateThread(&context);
    for (const ui::PortCall& call : port.MessageBoxes())
      outcome.boxes.push_back(
          {text::Utf16ToUtf8(call.text), text::Utf16ToUtf8(call.caption), call.icon});
    return outcome;
  }

  // The folder as a file:// URL and as a path, both through the rule every front end uses.
  std::vector<std::string> FolderBases() {
    std::vector<std::string> bases;
    for (const std::string& given : {FolderUrl(folder), folder.string()}) {
      std::string error;
      const std::optional<std::string> base = NormalizeServerBase(given, &error);
      EXPECT_TRUE(base.has_value()) << given << ": " << error;
      if (base) bases.push_back(*base);
    }
    return bases;
  }

  sig::SecretKey vendor;
  test::RefusingHttpBackend network;
  fs::path folder;
  std::vector<TestImage> images;
  std::vector<std::string> paths;
};

TEST_F(FolderUpdateTest, GoodFolderUpdatesTheDevice) {
  for (const std::string& base : FolderBases()) {
    const Outcome outcome = Run(base);
    EXPECT_EQ(outcome.identified, 1u) << base;
    EXPECT_EQ(outcome.updated, 1u) << base;
    ASSERT_EQ(outcome.boxes.size(), 1u) << base;
    EXPECT_EQ(outcome.boxes[0].icon, ui::MessageIcon::kInformation) << base;
  }
  // Nothing went to the server.
  EXPECT_TRUE(server.Requests().empty());
}

// One fault, on the server and in the folder.
struct FileFault {
  const char* name;
  std::function<void(FolderUpdateTest&)> onServer;
  std::function<void(FolderUpdateTest&)> inFolder;
};

std::vector<std::uint8_t> Tampered(std::vector<std::uint8_t> bytes, std::size_t at) {
  bytes[at] ^= 0x01;
  return bytes;
}

std::vector<FileFault> Faults() {
  std::vector<FileFault> faults = {
      {"ImageMissing", [](FolderUpdateTest& t) { t.server.Remove(kImage); },
       [](FolderUpdateTest& t) { fs::remove(t.folder / kImage); }},
      {"ImageTruncated",
       [](FolderUpdateTest& t) {
         std::vector<std::uint8_t> half = t.Held(kImage);
         half.resize(half.size() / 2);
         t.server.Replace(kImage, half);
       },
       [](FolderUpdateTest& t) {
         std::vector<std::uint8_t> half = t.Held(kImage);
         half.resize(half.size() / 2);
         t.Put(kImage, half);
       }},
      {"ImageOversized",
       [](FolderUpdateTest& t) {
         std::vector<std::uint8_t> big = t.server.File(kImage);
         big.resize(big.size() + 4096, 0x5A);
         t.server.Replace(kImage, big);
       },
       [](FolderUpdateTest& t) {
         std::vector<std::uint8_t> big = t.Held(kImage);
         big.resize(big.size() + 4096, 0x5A);
         t.Put(kImage, big);
       }},
      {"ImageChangedAfterSigning",
       [](FolderUpdateTest& t) { t.server.Replace(kImage, Tampered(t.server.File(kImage), 200)); },
       [](FolderUpdateTest& t) { t.Put(kImage, Tampered(t.Held(kImage), 200)); }},
      {"WrongSignature",
       [](FolderUpdateTest& t) {
         const std::string path = kImage + ".minisig";
         const std::vector<std::uint8_t> text = t.server.File(path);
         t.server.Replace(path, Tampered(text, text.size() / 3));
       },
       [](FolderUpdateTest& t) {
         const std::string path = kImage + ".minisig";
         const std::vector<std::uint8_t> text = t.Held(path);
         t.Put(path, Tampered(text, text.size() / 3));
       }},
      {"SignatureMissing", [](FolderUpdateTest& t) { t.server.Remove(kImage + ".minisig"); },
       [](FolderUpdateTest& t) { fs::remove(t.folder / (kImage + ".minisig")); }},
      // Not a regular file: read like a failed connection.
      {"ImageIsAFolder", [](FolderUpdateTest& t) { t.network.Refuse(kImage); },
       [](FolderUpdateTest& t) {
         fs::remove(t.folder / kImage);
         fs::create_directories(t.folder / kImage / "inside");
       }},
      {"CatalogMissing", [](FolderUpdateTest& t) { t.server.Remove(kCatalog); },
       [](FolderUpdateTest& t) { fs::remove(t.folder / kCatalog); }},
      {"CatalogSignatureMissing",
       [](FolderUpdateTest& t) { t.server.Remove(kCatalog + ".minisig"); },
       [](FolderUpdateTest& t) { fs::remove(t.folder / (kCatalog + ".minisig")); }},
      {"CatalogIsAFolder", [](FolderUpdateTest& t) { t.network.Refuse(kCatalog); },
       [](FolderUpdateTest& t) {
         fs::remove(t.folder / kCatalog);
         fs::create_directories(t.folder / kCatalog);
       }},
  };
#ifndef _WIN32
  // A FIFO is refused from its status, never opened: the run cannot block on it.
  faults.push_back({"ImageIsAFifo", [](FolderUpdateTest& t) { t.network.Refuse(kImage); },
                    [](FolderUpdateTest& t) {
                      fs::remove(t.folder / kImage);
                      ASSERT_EQ(mkfifo((t.folder / kImage).c_str(), 0600), 0);
                    }});
#endif
  return faults;
}

class FolderFaultTest : public FolderUpdateTest, public ::testing::WithParamInterface<FileFault> {};

TEST_P(FolderFaultTest, EndsAsTheSameFaultOfADownload) {
  const FileFault& fault = GetParam();
  const std::vector<std::uint8_t> flashBefore = device->Flash();
  fault.onServer(*this);
  const Outcome downloaded = Run(server.Base());
  // The fault ends the run before the device is written, with at least one box.
  EXPECT_EQ(downloaded.updated, 0u);
  ASSERT_FALSE(downloaded.boxes.empty());
  fault.inFolder(*this);
  for (const std::string& base : FolderBases()) {
    const Outcome read = Run(base);
    EXPECT_EQ(read.identified, downloaded.identified) << base;
    EXPECT_EQ(read.updated, downloaded.updated) << base;
    EXPECT_THAT(read.boxes, ::testing::ElementsAreArray(downloaded.boxes)) << base;
  }
  EXPECT_TRUE(device->Flash() == flashBefore) << "the flash changed";
}

INSTANTIATE_TEST_SUITE_P(Faults, FolderFaultTest, ::testing::ValuesIn(Faults()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vqr::testing
