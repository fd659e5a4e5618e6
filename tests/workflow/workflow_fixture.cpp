/*
 * Provides the shared machinery of the workflow tests: a global nothrow-new replacement that can
 * fail one allocation of a chosen size, builders for information pages and images, a wrapper over
 * the loopback server that keeps what it serves and optionally signs each file, and decoders that
 * turn the HID trace and the recorded port calls into values the tests compare. SetUp points the
 * worker context at the recording port, the platform HTTP backend, the loopback server and the
 * simulated HID backend, and starts a per-test trace file. Attach must come before Publish,
 * because Publish builds its paths and catalog from the model that Attach records.
 */
#include "workflow_fixture.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>

#include "content/http_backend.h"
#include "protocol/command.h"
#include "signature/release.h"
#include "text/text_format.h"

namespace {
// Size of the one nothrow allocation to fail; 0 means none is pending.
std::atomic<std::size_t> g_failSize{0};
}

// The workers allocate their buffers with nothrow new; a test can make one such allocation
// fail to reach the paths of a machine that is out of memory. The others are passed on to the
// ordinary allocation of the same form, so that every delete still matches its new.
namespace {
bool FailThisAllocation(std::size_t size) {
  std::size_t expected = size;
  // The compare-exchange clears the pending size as it matches, so only one allocation fails even
  // across threads. Example: after FailNextAllocationOf(4096), the first nothrow new of 4096 bytes
  // returns null and the next one succeeds. A zero-byte request never fails.
  return size != 0 && g_failSize.compare_exchange_strong(expected, 0);
}
}  // namespace

// Replaces the global nothrow form only; the throwing forms stay the library's own. Passing
// through the throwing form and catching bad_alloc keeps the nothrow contract of returning null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisAllocation(size)) return nullptr;
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (FailThisAllocation(size)) return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace vqr::testing {

// TearDown stores 0 so that a failure a test did not use up cannot hit the next test.
void FailNextAllocationOf(std::size_t bytes) {
  g_failSize.store(bytes);
}

// Layout written: bytes 0-3 version, 4-6 the row-1 text, 7 generation, 12-15 the model code. Every
// other byte, including 8-11, stays 0x5A. row1 needs at least three characters and model at least
// four.
std::array<std::uint8_t, 256> MakeInfoPage(const InfoPageFields& fields) {
  std::array<std::uint8_t, 256> page{};
  page.fill(0x5A);
  for (int i = 0; i < 4; ++i) page[i] = fields.version[i];
  for (int i = 0; i < 3; ++i) page[4 + i] = static_cast<std::uint8_t>(fields.row1[i]);
  page[7] = fields.generation;
  for (int i = 0; i < 4; ++i) page[12 + i] = static_cast<std::uint8_t>(fields.model[i]);
  return page;
}

TestImage MakeImage(const std::string& name, std::uint16_t first, std::uint16_t last,
                    std::uint8_t tailPages) {
  TestImage image;
  image.name = name;
  image.header = {first, last, tailPages};
  // The data size comes from the header, so the first, last and tailPages values decide how much
  // data there is.
  image.data.resize(image.header.DataSize());
  std::uint32_t state = 0x9E3779B9u ^ static_cast<std::uint32_t>(std::hash<std::string>{}(name));
  for (std::uint8_t& byte : image.data) {
    // A linear congruential step modulo 2^32, through uint32 wraparound. Only the top byte is kept
    // because the low bits of such a generator repeat quickly. The seed comes from the name's
    // hash, so one name yields the same bytes within a run.
    state = state * 1664525u + 1013904223u;
    byte = static_cast<std::uint8_t>(state >> 24);
  }
  std::string error;
  // The model code is characters 2 to 5 of the name, so "T0Q713.bin" packages as "Q713". The name
  // needs at least two characters or substr throws. EXPECT is used rather than ASSERT because
  // gtest's ASSERT macros only work in functions that return void.
  image.package = BuildImage(std::string_view(name).substr(2, 4), image.header, image.data, &error);
  EXPECT_FALSE(image.package.empty()) << error;
  return image;
}

void LoopbackServer::Put(const std::string& path, std::vector<std::uint8_t> body) {
  m_files[path] = std::string(body.begin(), body.end());
  m_server->Set("/" + path, test::Serve(m_files[path]));
  if (m_signer) {
    std::string signature;
    std::string error;
    // The signed name is what follows the last '/'. Example: "Pool37x/T0Q713.bin" signs as
    // "T0Q713.bin". Without a '/', rfind gives npos and npos + 1 wraps to 0, so the whole path is
    // used.
    const std::string name = path.substr(path.rfind('/') + 1);
    // On failure the ASSERT leaves Put early, and no signature is served.
    ASSERT_TRUE(
        sig::Sign(body, *m_signer,
                  sig::ReleaseTrustedComment(1700000000, name, m_release, m_expires, m_prehashed),
                  &signature, &error, m_prehashed))
        << error;
    m_files[path + ".minisig"] = signature;
    m_server->Set("/" + path + ".minisig", test::Serve(m_files[path + ".minisig"]));
  }
}

// Affects later Puts only; signatures already served stay.
void LoopbackServer::SignWith(const sig::SecretKey* key, bool prehashed) {
  m_signer = key;
  m_prehashed = prehashed;
}

void LoopbackServer::SignRelease(std::uint64_t release, std::int64_t expires) {
  m_release = release;
  m_expires = expires;
}

// An unknown path and an empty file both give an empty vector.
std::vector<std::uint8_t> LoopbackServer::File(const std::string& path) const {
  const auto found = m_files.find(path);
  if (found == m_files.end()) return {};
  return std::vector<std::uint8_t>(found->second.begin(), found->second.end());
}

// The path's .minisig entry is left as it was, so an earlier signature is still served and no
// longer matches.
void LoopbackServer::Replace(const std::string& path, const std::vector<std::uint8_t>& body) {
  m_files[path] = std::string(body.begin(), body.end());
  m_server->Set("/" + path, test::Serve(m_files[path]));
}

// Only the file itself is dropped: a signature Put beside it stays served.
void LoopbackServer::Remove(const std::string& path) {
  m_files.erase(path);
  m_server->Set("/" + path, test::Serve("<html><body>404 Not Found</body></html>", 404));
}

// m_files keeps the full body, so File still returns all of it. A path never Put gets an empty
// entry through operator[].
void LoopbackServer::Truncate(const std::string& path, std::size_t bytes) {
  m_server->Set("/" + path, test::CutAfter(m_files[path], bytes));
}

std::vector<std::string> LoopbackServer::Requests() const {
  std::vector<std::string> paths;
  // Drops the leading '/' so that the paths compare with those given to Put.
  for (const test::SeenRequest& seen : m_server->Seen()) paths.push_back(seen.path.substr(1));
  return paths;
}

void WorkflowTest::SetUp() {
  context.port = &port;
  context.http = &PlatformHttpBackend();
  context.serverBase = server.Base();
  context.shared = &shared;
  g_hidCmd.IO().UseBackend(backend);
  // One file per test: the tests of this program may run in parallel processes.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name();
  // Parameterized suites carry a '/' in their names, as in "Ranges/OverlapTest". Replacing it
  // keeps the trace file directly in TempDir.
  for (char& c : name)
    if (c == '/') c = '_';
  tracePath = ::testing::TempDir() + name + ".trace";
  // Removes a trace left by an earlier run, so WireCommands sees only this test's traffic.
  std::remove(tracePath.c_str());
  g_hidCmd.IO().StartTrace(tracePath);
}

void WorkflowTest::TearDown() {
  // The trace stops before the backend is swapped, so the swap is not recorded. The device owned
  // by the fixture is then no longer reachable through g_hidCmd.
  g_hidCmd.IO().StopTrace();
  g_hidCmd.IO().UseBackend(hid::NoDeviceHidBackend());
  FailNextAllocationOf(0);
}

void WorkflowTest::Attach(const InfoPageFields& fields) {
  info = fields;
  model = fields.model;
  // flashPages is read here, so a test must set it before Attach.
  device = std::make_unique<sim::SimBootloader>(MakeInfoPage(fields), flashPages);
  backend.Plug(device.get());
  ASSERT_EQ(FindAndOpenDevice(), 1);
}

void WorkflowTest::Publish(const std::vector<TestImage>& images,
                           const std::vector<std::string>& descriptions, std::uint8_t generation) {
  Catalog catalog;
  catalog.generation = generation;
  for (std::size_t i = 0; i < images.size(); ++i) {
    CatalogEntry& entry = catalog.entries.emplace_back();
    ASSERT_TRUE(entry.SetName(images[i].name));
    entry.size = static_cast<std::uint32_t>(images[i].package.size());
    if (i < descriptions.size()) entry.description = text::Utf8ToUtf16(descriptions[i]);
    // The pool folder takes the third character of the model: "AB7C" serves images under
    // "Pool37x/". Descriptions shorter than the image list leave the later rows with empty
    // descriptions.
    server.Put("Pool3" + std::string(1, model[2]) + "x/" + images[i].name, images[i].package);
  }
  std::string error;
  // The catalog is built for `model` and served at "Door3/<model>.Bin", the path identification
  // asks for.
  auto bytes = BuildCatalog(model, catalog, &error);
  ASSERT_FALSE(bytes.empty()) << error;
  server.Put("Door3/" + model + ".Bin", bytes);
}

std::vector<TestImage> WorkflowTest::StandardImages() {
  // Row 0 "T0Q712": version 0x12 at characters 4-5. Row 1 "V0Q345": version text "345".
  return {MakeImage("T0Q713.bin", 3, 5, 2), MakeImage("V0Q346.bin", 10, 10, 16),
          MakeImage("C0Q234.bin", 20, 21, 0), MakeImage("C0Q299.bin", 30, 30, 1)};
}

std::vector<std::u16string> WorkflowTest::Captions() const {
  std::vector<std::u16string> captions;
  for (const ui::PortCall& call : port.Calls())
    if (call.kind == ui::PortCall::Kind::kSetText && call.control == ui::kStartButton)
      captions.push_back(call.text);
  return captions;
}

std::ostream& operator<<(std::ostream& out, const Box& box) {
  return out << "[" << box.caption << "] " << box.text
             << (box.icon == Icon::kError ? " (error)" : " (information)");
}

std::vector<Box> BoxesOf(const ui::RecordingPort& port) {
  std::vector<Box> boxes;
  // Keeps the port's order; text and caption are converted from UTF-16.
  for (const ui::PortCall& call : port.MessageBoxes())
    boxes.push_back({text::Utf16ToUtf8(call.text), text::Utf16ToUtf8(call.caption), call.icon});
  return boxes;
}

std::vector<Box> DroppedConnection(const std::string& error, std::vector<Box> after) {
  // The -3 box comes first, followed by `after` in the given order.
  std::vector<Box> boxes{Box{error + " -3", "執行時錯誤", Icon::kError}};
  boxes.insert(boxes.end(), after.begin(), after.end());
  return boxes;
}

Box Error(const std::string& text) {
  return {text, "執行時錯誤", Icon::kError};
}

std::vector<std::string> WireCommands(const std::string& tracePath) {
  std::ifstream in(tracePath);
  std::vector<std::string> commands;
  std::uint32_t dataReportsLeft = 0;
  // A missing trace file gives an empty list.
  for (std::string line; std::getline(in, line);) {
    // Lines starting "IN " are the device's replies; only outgoing commands are decoded.
    if (line.rfind("IN ", 0) == 0) continue;
    if (dataReportsLeft > 0) {
      --dataReportsLeft;
      continue;
    }
    std::uint8_t packet[18];
    // A command line holds 18 bytes as hex pairs starting at character 6. A malformed line makes
    // stoi throw.
    for (int i = 0; i < 18; ++i) packet[i] = std::stoi(line.substr(4 + 2 + 2 * i, 2), nullptr, 16);
    const CommandPacket decoded = CommandPacket::Parse(packet);
    std::ostringstream text;
    switch (decoded.code) {
      case kCmdRead:
        text << "read " << decoded.arg1 << "+" << decoded.arg2;
        break;
      case kCmdWrite:
        text << "write " << decoded.arg1 << "+" << decoded.arg2;
        // Each written page is followed by four data reports, which are skipped rather than
        // decoded. Example: "write 100+2" skips the next 8 outgoing lines.
        dataReportsLeft = decoded.arg2 * 4;
        break;
      case kCmdErase:
        text << "erase " << decoded.arg1;
        break;
      case kCmdTest:
        // The test command doubles as open and close: both arguments equal to kClosingWord mean
        // close, and a first argument equal to kOpeningWord means open.
        if (decoded.arg1 == kClosingWord && decoded.arg2 == kClosingWord)
          text << "close";
        else if (decoded.arg1 == kOpeningWord)
          text << "open " << decoded.arg2;
        else
          text << "test";
        break;
      default:
        text << "unknown";
    }
    commands.push_back(text.str());
  }
  return commands;
}

void ExpectImageInFlash(const sim::SimBootloader& device, const TestImage& image) {
  const auto flash = device.Flash();
  // Sectors are 4096 bytes. Example: sectors 3 to 5 are checked from byte 12288 through byte
  // 24575.
  const std::size_t start = std::size_t{image.header.first} * 4096;
  ASSERT_TRUE(std::equal(image.data.begin(), image.data.end(), flash.begin() + start))
      << image.name;
  const std::size_t end = (std::size_t{image.header.last} + 1) * 4096;
  // Whatever of the last sector the data does not fill must read erased (0xFF).
  for (std::size_t at = start + image.data.size(); at < end; ++at)
    ASSERT_EQ(flash[at], 0xFF) << image.name << " at " << at;
}

}  // namespace vqr::testing
