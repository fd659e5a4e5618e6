// What the tests that run vqr03-cli share: per-case file names, launching the program, its
// JSON lines, and the demo's samples served on the loopback for a simulated device.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_process.h"
#include "demo/demo.h"
#include "formats/catalog.h"

namespace vqr::testing {

// Files of the running test case: ctest runs the cases side by side, so each names its own.
inline std::string CaseName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? std::string("none")
                         : std::string(info->test_suite_name()) + "." + info->name();
}

inline std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + "cli_run_" + CaseName() + "_" + name;
}

inline Finished Launch(const std::vector<std::string>& arguments) {
  static int launches = 0;
  CliProcess process(VQR_CLI_PATH, arguments, ::testing::TempDir(),
                     "cli_run_" + CaseName() + "_" + std::to_string(++launches));
  return process.Wait();
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  const std::string text = ReadText(path);
  return {text.begin(), text.end()};
}

inline bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Every line of `out` as a JSON object; a failure names the first line that is none.
inline std::vector<Json> JsonLines(const std::string& out) {
  std::vector<Json> objects;
  for (const std::string& line : vqr::testing::SplitLines(out)) {
    const std::optional<Json> parsed = JsonReader::Parse(line);
    EXPECT_TRUE(parsed && parsed->IsObject() && parsed->Has("event")) << "not an event: " << line;
    if (parsed && parsed->IsObject() && parsed->Has("event")) objects.push_back(*parsed);
  }
  return objects;
}

inline std::vector<Json> Events(const std::vector<Json>& objects, const std::string& event) {
  std::vector<Json> found;
  for (const Json& object : objects)
    if (object["event"].Str() == event) found.push_back(object);
  return found;
}

// The demo's sample files served unsigned on the loopback, the catalog rebuilt with the given
// descriptions, and a simulated device's information page to go with them.
class ServedSamples {
 public:
  ServedSamples(const std::vector<std::u16string>& descriptions,
                const std::vector<std::string>& withheld, const std::string& name) {
    vqr::demo::SampleContent content = vqr::demo::MakeSampleContent();
    const char* names[] = {"BT3A22.bin", "MF3101.bin", "OP3301.bin", "OP3302.bin", "OP3303.bin"};
    std::string model;
    for (const auto& [path, bytes] : content.files)
      if (path.rfind("Door3/", 0) == 0) model = path.substr(6, 4);
    vqr::Catalog catalog;
    for (std::size_t i = 0; i < std::size(names); ++i) {
      vqr::CatalogEntry& entry = catalog.entries.emplace_back();
      entry.SetName(names[i]);
      entry.size = static_cast<std::uint32_t>(
          content.files.at("Pool33x/" + std::string(entry.Name())).size());
      entry.description = descriptions.at(i);
    }
    std::string error;
    content.files["Door3/" + model + ".Bin"] = vqr::BuildCatalog(model, catalog, &error);
    EXPECT_EQ(error, "");
    for (const std::string& path : withheld) content.files.erase(path);
    m_server = vqr::demo::ServeFiles(content.files);
    m_page = content.infoPage;
    m_infoPath = TempPath(name + ".info");
    SaveInfo();
  }
  std::string Base() const { return m_server ? m_server->Base() : "http://127.0.0.1:1/"; }
  const std::string& Info() const { return m_infoPath; }
  void SetInfoByte(std::size_t at, std::uint8_t value) {
    m_page[at] = value;
    SaveInfo();
  }

 private:
  void SaveInfo() { WriteBytes(m_infoPath, {m_page.begin(), m_page.end()}); }
  std::unique_ptr<vqr::demo::ContentServer> m_server;
  std::array<std::uint8_t, 256> m_page{};
  std::string m_infoPath;
};

inline const std::vector<std::u16string> kPlainDescriptions = {
    u"開機程式", u"主程式", u"繁體中文介面", u"English interface", u"日本語"};

}  // namespace vqr::testing
