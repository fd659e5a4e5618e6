// vqr03-cli.exe's production line under Wine: each device's run is a child process started
// with CreateProcessW, its output read through pipes, its exit code taken as its result.
// Three simulated devices, the second of which vanishes: the others complete, and every
// argument reaches the children whole (the information page's path holds a space).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "json_reader.h"
#include "ui/cli/child_process.h"

namespace {

using vqr::testing::Json;
using vqr::testing::JsonReader;

TEST(CliLineWin32, AllOnThreeDevicesKeepsAFaultWithItsDevice) {
  const vqr::demo::SampleContent content = vqr::demo::MakeSampleContent();
  const std::unique_ptr<vqr::demo::ContentServer> server = vqr::demo::ServeFiles(content.files);
  ASSERT_TRUE(server);
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "cli line with spaces";
  std::filesystem::create_directories(folder);
  const std::string info = (folder / "device info.bin").string();
  std::ofstream(info, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.infoPage.data()),
             static_cast<std::streamsize>(content.infoPage.size()));

  std::vector<std::string> arguments = {"--all",        "--yes",       "--json",     "--server",
                                        server->Base(), "--sim-fault", "vanish:40@2"};
  for (int i = 0; i < 3; ++i) arguments.insert(arguments.end(), {"--simulate", info});
  std::mutex lock;
  std::vector<std::string> out;
  std::string err;
  std::string error;
  auto child = vqr::cli::ChildProcess::Start(
      VQR_CLI_PATH, arguments,
      [&](vqr::cli::ChildStream stream, const std::string& line, bool ended) {
        std::lock_guard guard(lock);
        if (ended) return;
        if (stream == vqr::cli::ChildStream::kOut)
          out.push_back(line);
        else
          err += line + "\n";
      },
      &error);
  ASSERT_TRUE(child) << error;
  EXPECT_EQ(child->Wait(), 1) << err;

  std::map<std::string, std::string> outcomes;
  std::string last;
  for (const std::string& line : out) {
    const std::optional<Json> object = JsonReader::Parse(line);
    ASSERT_TRUE(object && object->IsObject()) << line;
    last = (*object)["event"].Str();
    if (last == "result") outcomes[(*object)["port"].Str()] = (*object)["outcome"].Str();
  }
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                          {"sim-1", "done"}, {"sim-2", "failed"}, {"sim-3", "done"}}))
      << err;
  EXPECT_EQ(last, "summary");
  EXPECT_NE(err.find("vqr03-cli: line: 2 done, 1 failed"), std::string::npos) << err;
}

}  // namespace
