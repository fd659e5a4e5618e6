// The folder reader behind FetchUrl (file:// URLs), and the one rule for a server base.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/fetch.h"
#include "content/folder_backend.h"
#include "content/server_base.h"
#include "recording_port.h"

namespace vqr {
namespace {

namespace fs = std::filesystem;
using ui::MessageIcon;

struct Box {
  std::u16string text;
  std::u16string caption;
  MessageIcon icon;
};
const Box kNoServer{u"無法鏈結伺服器!", u"網路問題", MessageIcon::kInformation};
const Box kTooLarge{u"檔案過大!", u"網路問題", MessageIcon::kInformation};

constexpr std::uint8_t kCanary = 0xA5;
constexpr std::size_t kGuard = 64;

std::string Pattern(std::size_t n) {
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
  return bytes;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of its own per test, removed afterwards.
class FolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("vqr_folder_") + test->test_suite_name() + "_" + test->name();
    for (char& c : name)
      if (c == '/') c = '_';
    root = fs::temp_directory_path() / name;
    fs::remove_all(root);
    fs::create_directories(root);
  }
  void TearDown() override { fs::remove_all(root); }

  // Fetches `url` into a buffer of `capacity` bytes followed by a guard that must survive.
  std::int32_t Fetch(const std::string& url, std::uint32_t capacity) {
    buffer.assign(capacity + kGuard, kCanary);
    // The context's backend is never asked: a file URL goes to the folder reader.
    const FetchContext context{port, FolderHttpBackend(), nullptr,
                               [this](const std::string& line) { lines.push_back(line); }};
    const std::int32_t result = FetchUrl(context, buffer.data(), capacity, url.c_str(), {});
    for (std::size_t i = capacity; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], kCanary) << "stored past the capacity at " << i;
    return result;
  }

  fs::path root;
  ui::RecordingPort port;
  std::vector<std::string> lines;
  std::vector<std::uint8_t> buffer;
};

// What the folder holds at Door3/A1B2.Bin, and what a download of it with `capacity` gives.
struct FileCase {
  const char* name;
  void (*arrange)(const fs::path& file);
  std::uint32_t capacity;
  std::int32_t expected;  // the result; -1 with the box below
  std::string body;       // what the buffer starts with
  std::vector<Box> boxes;
  std::string diagnostic;  // the start of the one diagnostic line after the URL; empty: none
};

const std::string kSmall = Pattern(3000);
const std::string kChunks = Pattern(3 * kFetchChunkSize + 1000);
const std::string kNotFoundPage = "<html><body>404 Not Found</body></html>";

const FileCase kFileCases[] = {
    {.name = "WholeFile",
     .arrange = [](const fs::path& f) { WriteFile(f, kSmall); },
     .capacity = 4000,
     .expected = 3000,
     .body = kSmall,
     .boxes = {},
     .diagnostic = ""},
    {.name = "SeveralChunks",
     .arrange = [](const fs::path& f) { WriteFile(f, kChunks); },
     .capacity = 200000,
     .expected = static_cast<std::int32_t>(kChunks.size()),
     .body = kChunks,
     .boxes = {},
     .diagnostic = ""},
    {.name = "EmptyFile",
     .arrange = [](const fs::path& f) { WriteFile(f, ""); },
     .capacity = 100,
     .expected = 0,
     .body = "",
     .boxes = {},
     .diagnostic = ""},
    {.name = "FillsTheCapacity",
     .arrange = [](const fs::path& f) { WriteFile(f, kSmall); },
     .capacity = 3000,
     .expected = 3000,
     .body = kSmall,
     .boxes = {},
     .diagnostic = ""},
    // A missing file reads like a server's 404: its error page is the body, for the package
    // check to refuse, and the line says the file is missing, not that the network is down.
    {.name = "MissingFile",
     .arrange = [](const fs::path&) {},
     .capacity = 100,
     .expected = 39,
     .body = kNotFoundPage,
     .boxes = {},
     .diagnostic = "no such file"},
    {.name = "MissingFolder",
     .arrange = [](const fs::path& f) { fs::remove_all(f.parent_path()); },
     .capacity = 100,
     .expected = 39,
     .body = kNotFoundPage,
     .boxes = {},
     .diagnostic = "no such file"},
    // Larger than the capacity: refused as an oversized download, nothing of it stored.
    {.name = "OneByteOverTheCapacity",
     .arrange = [](const fs::path& f) { WriteFile(f, kSmall); },
     .capacity = 2999,
     .expected = -1,
     .body = "",
     .boxes = {kTooLarge},
     .diagnostic = "the file is larger than the 2999 bytes it may have"},
    // Anything but a regular file cannot be read: a failed connection.
    {.name = "ADirectory",
     .arrange = [](const fs::path& f) { fs::create_directories(f); },
     .capacity = 100,
     .expected = -1,
     .body = "",
     .boxes = {kNoServer},
     .diagnostic = "the file cannot be read: "},
#ifndef _WIN32
    // A FIFO without a writer would block an open: it is refused from its status.
    {.name = "AFifo",
     .arrange =
         [](const fs::path& f) {
           fs::create_directories(f.parent_path());
           ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
         },
     .capacity = 100,
     .expected = -1,
     .body = "",
     .boxes = {kNoServer},
     .diagnostic = "the file cannot be read: "},
    // A device that never ends, through a link in the folder.
    {.name = "ALinkToADevice",
     .arrange =
         [](const fs::path& f) {
           fs::create_directories(f.parent_path());
           fs::create_symlink("/dev/zero", f);
         },
     .capacity = 100000,
     .expected = -1,
     .body = "",
     .boxes = {kNoServer},
     .diagnostic = "the file cannot be read: "},
#endif
};

class FolderFileTest : public FolderTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FolderFileTest, AnswersAsAServerWould) {
  const FileCase& c = GetParam();
  const fs::path file = root / "Door3" / "A1B2.Bin";
  fs::create_directories(file.parent_path());
  c.arrange(file);
  const std::string url = FolderUrl(root) + "Door3/A1B2.Bin";
  EXPECT_EQ(Fetch(url, c.capacity), c.expected);
  EXPECT_EQ(
      std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(c.body.size())),
      c.body);
  const auto boxes = port.MessageBoxes();
  ASSERT_EQ(boxes.size(), c.boxes.size());
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    EXPECT_EQ(boxes[i].text, c.boxes[i].text) << i;
    EXPECT_EQ(boxes[i].caption, c.boxes[i].caption) << i;
    EXPECT_EQ(boxes[i].icon, c.boxes[i].icon) << i;
  }
  if (c.diagnostic.empty()) {
    EXPECT_TRUE(lines.empty()) << lines.front();
  } else {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(url + ": " + c.diagnostic, 0), 0u) << lines[0];
  }
}

INSTANTIATE_TEST_SUITE_P(Files, FolderFileTest, ::testing::ValuesIn(kFileCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The context's backend is not asked for a file URL, and a file URL is answered whatever
// backend the caller passes.
class RefusingBackend final : public HttpBackend {
 public:
  std::unique_ptr<HttpClient> OpenClient(const HttpLimits&) override {
    ++opened;
    return nullptr;
  }
  int opened = 0;
};

TEST_F(FolderTest, FileUrlsNeverReachTheContextsBackend) {
  WriteFile(root / "Door3" / "A1B2.Bin", "abc");
  RefusingBackend network;
  std::uint8_t dest[16];
  const std::string url = FolderUrl(root) + "Door3/A1B2.Bin";
  EXPECT_EQ(FetchUrl({port, network, nullptr, {}}, dest, sizeof dest, url.c_str(), {}), 3);
  EXPECT_EQ(network.opened, 0);
  EXPECT_EQ(FetchUrl({port, network, nullptr, {}}, dest, sizeof dest, "http://127.0.0.1:1/", {}),
            -1);
  EXPECT_EQ(network.opened, 1);
}

// Names are percent-escaped in the URL and decoded back to the same file; a URL that would
// leave the folder, or holds what no path can, is refused before the disk is looked at.
TEST_F(FolderTest, UrlsAndPaths) {
  const fs::path odd = root / fs::path(u8"a b%c#ü");
  WriteFile(odd / "Door3" / "A1B2.Bin", "odd");
  WriteFile(root / "Door3" / "A1B2.Bin", "outside");
  const std::string base = FolderUrl(odd);
  EXPECT_EQ(base.find(' '), std::string::npos) << base;
  EXPECT_EQ(base.find('#'), std::string::npos) << base;
  EXPECT_EQ(base.back(), '/');
  EXPECT_EQ(Fetch(base + "Door3/A1B2.Bin", 100), 3);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 3), "odd");

  fs::path decoded;
  std::string error;
  ASSERT_TRUE(FolderPathOfUrl(base + "Door3/A1B2.Bin", &decoded, &error)) << error;
  EXPECT_TRUE(fs::equivalent(decoded, odd / "Door3" / "A1B2.Bin"));
  ASSERT_TRUE(FolderPathOfUrl("FILE://localhost" + base.substr(7) + "Door3", &decoded, &error))
      << error;
  EXPECT_TRUE(fs::equivalent(decoded, odd / "Door3"));

  for (const std::string& refused :
       {base + "../Door3/A1B2.Bin", base + "Door3/%2E%2E/%2e%2e/Door3/A1B2.Bin",
        base + "./Door3/A1B2.Bin", base + "Door3%2F..%2F..%2FDoor3/A1B2.Bin",
        base + "Door3\\A1B2.Bin", base + "Door3/A1B2.Bin%00", base + "Door3/A1B2.Bin%4",
        base + "Door3/A1B2.Bin%zz", std::string("file://"), std::string("http://host/")}) {
    port.Reset();
    lines.clear();
    EXPECT_FALSE(FolderPathOfUrl(refused, &decoded, &error)) << refused;
    if (!IsFolderUrl(refused)) continue;
    EXPECT_EQ(Fetch(refused, 100), -1) << refused;
    ASSERT_EQ(port.MessageBoxes().size(), 1u) << refused;
    EXPECT_EQ(port.MessageBoxes()[0].text, kNoServer.text) << refused;
  }
}

// Every front end takes a server base by this one rule.
TEST_F(FolderTest, ServerBases) {
  fs::create_directories(root / "mirror");
  WriteFile(root / "a-file", "x");
  const std::string mirror = FolderUrl(root / "mirror");
  struct Case {
    std::string given;
    std::optional<std::string> base;  // nothing: refused
    std::string error;                // the start of the refusal
  };
  const std::string forms = "must be an absolute http or https URL, a file:// URL or a folder";
  const std::vector<Case> cases = {
      {.given = "http://host/updates/", .base = "http://host/updates/", .error = ""},
      {.given = "http://host/updates", .base = "http://host/updates/", .error = ""},
      {.given = "https://host", .base = "https://host/", .error = ""},
      {.given = "http://127.0.0.1:8080/", .base = "http://127.0.0.1:8080/", .error = ""},
      {.given = mirror, .base = mirror, .error = ""},
      {.given = mirror.substr(0, mirror.size() - 1), .base = mirror, .error = ""},
      {.given = (root / "mirror").string(), .base = mirror, .error = ""},
      {.given = (root / "mirror").string() + "/", .base = mirror, .error = ""},
      {.given = "", .base = std::nullopt, .error = forms},
      {.given = "http://", .base = std::nullopt, .error = forms},
      {.given = "http:///path/", .base = std::nullopt, .error = forms},
      {.given = "ftp://host/", .base = std::nullopt, .error = forms},
      {.given = "file://", .base = std::nullopt, .error = forms},
      {.given = mirror + "../mirror/", .base = std::nullopt, .error = forms},
      {.given = FolderUrl(root / "absent"), .base = std::nullopt, .error = "no such folder: "},
      {.given = (root / "absent").string(), .base = std::nullopt, .error = "no such folder: "},
      {.given = (root / "a-file").string(), .base = std::nullopt, .error = "not a folder: "},
  };
  for (const Case& c : cases) {
    std::string error;
    const std::optional<std::string> base = NormalizeServerBase(c.given, &error);
    EXPECT_EQ(base, c.base) << c.given;
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.given << ": " << error;
    if (!c.base) {
      EXPECT_FALSE(error.empty()) << c.given;
    }
  }
  // A relative folder is the current folder's.
  const fs::path saved = fs::current_path();
  fs::current_path(root);
  std::string error;
  EXPECT_EQ(NormalizeServerBase("mirror", &error), mirror) << error;
  fs::current_path(saved);
}

}  // namespace
}  // namespace vqr
