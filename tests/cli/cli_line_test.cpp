// vqr03-cli as a production line (--watch, --all) over simulated devices: each device in a
// run of its own, results and tallies per device, devices that arrive and leave during the
// line, a fault on one device that leaves the others alone, and the up-to-date outcome.
#include <gmock/gmock.h>
#include <signal.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "cli_run_support.h"
#include "sample_images.h"
#include "ui/cli/child_process.h"

namespace {

using ::testing::HasSubstr;
using vqr::testing::CliProcess;
using vqr::testing::Events;
using vqr::testing::Finished;
using vqr::testing::InFlash;
using vqr::testing::Json;
using vqr::testing::JsonLines;
using vqr::testing::kPlainDescriptions;
using vqr::testing::Launch;
using vqr::testing::ReadBytes;
using vqr::testing::ServedSamples;
using vqr::testing::TempPath;

std::vector<std::string> Joined(std::vector<std::string> arguments,
                                const std::vector<std::string>& more) {
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// A child's stream as lines: line ends split over reads, CRLF, a last line without its end,
// and a line longer than the bound cut into pieces of the bound.
TEST(ChildLines, SplitsWhatTheStreamHolds) {
  const std::size_t bound = vqr::cli::ChildProcess::kMaxLineBytes;
  struct Case {
    std::vector<std::string> reads;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {.reads = {"one\ntw", "o\r\n", "three"}, .lines = {"one", "two", "three"}},
      {.reads = {"\n\n"}, .lines = {"", ""}},
      {.reads = {}, .lines = {}},
      {.reads = {std::string(bound + 3, 'x') + "\n"}, .lines = {std::string(bound, 'x'), "xxx"}},
  };
  for (const Case& c : cases) {
    std::size_t next = 0;  // the read, and how far into it
    std::size_t at = 0;
    std::vector<std::string> lines;
    int ends = 0;
    vqr::cli::ReadLines(
        [&](char* buffer, std::size_t size) -> std::ptrdiff_t {
          if (next == c.reads.size()) return 0;
          const std::string& read = c.reads[next];
          const std::size_t count = std::min(size, read.size() - at);
          std::copy_n(read.begin() + static_cast<std::ptrdiff_t>(at), count, buffer);
          at += count;
          if (at == read.size()) ++next, at = 0;
          return static_cast<std::ptrdiff_t>(count);
        },
        vqr::cli::ChildStream::kOut,
        [&](vqr::cli::ChildStream, const std::string& line, bool ended) {
          if (ended)
            ++ends;
          else
            lines.push_back(line);
        });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(ends, 1);
  }
}

// Three simulated devices at once, the second of which vanishes in the middle of its update:
// the other two complete with their flash exact, and the line ends with 1.
TEST(CliLine, AllUpdatesEachDeviceAloneAndAFaultStaysWithItsDevice) {
  ServedSamples served(kPlainDescriptions, {}, "all");
  std::vector<std::string> arguments = {"--all",       "--yes",       "--json",     "--server",
                                        served.Base(), "--sim-fault", "vanish:40@2"};
  std::vector<std::string> flash;
  for (int i = 1; i <= 3; ++i) {
    flash.push_back(TempPath("flash" + std::to_string(i)));
    arguments = Joined(arguments, {"--simulate", served.Info(), "--sim-flash-out", flash.back()});
  }
  const Finished run = Launch(arguments);
  EXPECT_EQ(run.exitCode, 1) << run.err;

  const std::vector<Json> objects = JsonLines(run.out);
  for (const Json& object : objects)
    EXPECT_TRUE(object.Has("unit") || object["event"].Str() == "summary") << run.out;
  const std::vector<Json> results = Events(objects, "result");
  ASSERT_EQ(results.size(), 3u) << run.out;
  std::map<std::string, std::string> outcomes;
  for (const Json& result : results) outcomes[result["port"].Str()] = result["outcome"].Str();
  EXPECT_EQ(outcomes, (std::map<std::string, std::string>{
                          {"sim-1", "done"}, {"sim-2", "failed"}, {"sim-3", "done"}}));
  for (const Json& result : results) EXPECT_EQ(result["model"].Str(), "DM3A") << run.out;
  const std::vector<Json> summary = Events(objects, "summary");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0]["done"].Num(), 2);
  EXPECT_EQ(summary[0]["failed"].Num(), 1);
  EXPECT_EQ(objects.back()["event"].Str(), "summary");
  EXPECT_THAT(run.err, HasSubstr("vqr03-cli: line: 2 done, 1 failed"));

  for (const std::size_t i : {0u, 2u}) {
    const std::vector<std::uint8_t> written = ReadBytes(flash[i]);
    for (const char* image : {"BT3A22.bin", "MF3101.bin", "OP3301.bin"})
      EXPECT_TRUE(InFlash(written, image)) << "device " << i + 1 << " " << image;
  }
  EXPECT_FALSE(InFlash(ReadBytes(flash[1]), "OP3301.bin"));
}

// The same line as text: every line names its device, each device ends with one line.
TEST(CliLine, TextLinesNameTheirDevice) {
  ServedSamples served(kPlainDescriptions, {}, "text");
  const Finished run =
      Launch({"--all", "--yes", "--server", served.Base(), "--simulate", served.Info(),
              "--simulate", served.Info(), "--sim-fault", "vanish:40@1"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  for (const std::string& line : run.OutLines()) {
    const bool relayed = line.rfind("[#", 0) == 0;
    const bool result = line.rfind("#", 0) == 0 && line.find(": ") != std::string::npos;
    EXPECT_TRUE(relayed || result) << line;
  }
  const std::vector<std::string> lines = run.OutLines();
  const auto has = [&lines](const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  };
  EXPECT_TRUE(has("#1 sim-1: failed (exit 1)") || has("#2 sim-1: failed (exit 1)")) << run.out;
  EXPECT_TRUE(has("#1 sim-2: done") || has("#2 sim-2: done")) << run.out;
}

// --watch: devices arrive one after another and leave when their run has ended; a device left
// plugged in is not taken twice. The line ends after --count devices with 0.
TEST(CliLine, WatchTakesEachNewDeviceOnce) {
  ServedSamples served(kPlainDescriptions, {}, "watch");
  struct Case {
    std::vector<std::string> plugAt;  // per device, in ms
    std::vector<std::string> more;
    std::string count;
    std::vector<std::string> order;  // the devices' ports in the order of their results
  };
  const Case cases[] = {
      // Each leaves at once after its run; the third arrives while the second runs.
      {.plugAt = {"0", "300", "450"},
       .more = {"--sim-unplug-after", "0"},
       .count = "3",
       .order = {"sim-1", "sim-2", "sim-3"}},
      // The first stays plugged in: the line waits for the second instead of taking it again.
      {.plugAt = {"0", "600"}, .more = {}, .count = "2", .order = {"sim-1", "sim-2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--watch",     "--yes",      "--json",
                                          "--count",     c.count,      "--server",
                                          served.Base(), "--sim-pace", "100"};
    for (const std::string& at : c.plugAt)
      arguments = Joined(arguments, {"--simulate", served.Info(), "--sim-plug-at", at});
    const Finished run = Launch(Joined(arguments, c.more));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> order;
    for (const Json& result : Events(JsonLines(run.out), "result")) {
      order.push_back(result["port"].Str());
      EXPECT_EQ(result["outcome"].Str(), "done");
    }
    EXPECT_EQ(order, c.order) << run.out;
    EXPECT_THAT(run.err, HasSubstr("vqr03-cli: line: " + c.count + " done, 0 failed"));
  }
}

// A signal ends the line: with no device, at once with 0; during an update, the device's run
// holds it until its image is written and no further device is taken.
TEST(CliLine, ASignalEndsTheLine) {
  ServedSamples served(kPlainDescriptions, {}, "signal");
  {
    CliProcess idle(VQR_CLI_PATH,
                    {"--watch", "--json", "--simulate", served.Info(), "--sim-plug-at", "600000",
                     "--server", served.Base()},
                    ::testing::TempDir(), "cli_line_idle");
    ASSERT_TRUE(vqr::testing::WaitFor(
        [&idle] { return idle.ErrSoFar().find("line: waiting") != std::string::npos; }));
    idle.Signal(SIGINT);
    const Finished run = idle.Wait();
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_THAT(run.err, HasSubstr("line: stopping"));
    const std::vector<Json> objects = JsonLines(run.out);
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back()["event"].Str(), "summary");
    EXPECT_EQ(objects.back()["done"].Num(), 0);
  }
  {
    CliProcess busy(VQR_CLI_PATH,
                    {"--watch", "--yes", "--json", "--server", served.Base(), "--sim-pace", "2000",
                     "--simulate", served.Info(), "--simulate", served.Info()},
                    ::testing::TempDir(), "cli_line_busy");
    // Once the first device's image is being written, one signal.
    ASSERT_TRUE(vqr::testing::WaitFor([&busy] {
      return busy.OutSoFar().find("\"phase\":\"write\"") != std::string::npos;
    })) << busy.OutSoFar();
    busy.Signal(SIGINT);
    const Finished run = busy.Wait();
    EXPECT_EQ(run.exitCode, 1) << run.err;
    const std::vector<Json> results = Events(JsonLines(run.out), "result");
    ASSERT_EQ(results.size(), 1u) << run.out;
    EXPECT_EQ(results[0]["outcome"].Str(), "interrupted");
    EXPECT_THAT(run.err, HasSubstr("stops once this image is written"));
  }
}

// A device that already holds both fixed images, with no optional image chosen: up to date,
// exit code 4, alone and in a line (where it counts as a success).
TEST(CliLine, UpToDateIsItsOwnOutcome) {
  ServedSamples served(kPlainDescriptions, {}, "current");
  served.SetInfoByte(0, 0x22);  // holds BT3A22.bin
  served.SetInfoByte(6, '1');   // holds MF3101.bin
  const Finished alone =
      Launch({"--simulate", served.Info(), "--server", served.Base(), "-y", "--no-image"});
  EXPECT_EQ(alone.exitCode, 4) << alone.err;
  EXPECT_THAT(alone.out, HasSubstr("up to date: "));
  const Finished json = Launch(
      {"--simulate", served.Info(), "--server", served.Base(), "--yes", "--no-image", "--json"});
  EXPECT_EQ(json.exitCode, 4);
  const std::vector<Json> results = Events(JsonLines(json.out), "result");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["outcome"].Str(), "up-to-date");
  // With an optional image chosen the update writes it: done, 0.
  EXPECT_EQ(Launch({"--simulate", served.Info(), "--server", served.Base(), "--yes"}).exitCode, 0);
  const Finished line = Launch({"--all", "--yes", "--no-image", "--json", "--simulate",
                                served.Info(), "--server", served.Base()});
  EXPECT_EQ(line.exitCode, 0) << line.err;
  EXPECT_EQ(Events(JsonLines(line.out), "result").at(0)["outcome"].Str(), "up-to-date");
}

// What the line refuses before it starts: exit 2, and the reason.
TEST(CliLine, RefusedCombinations) {
  ServedSamples served(kPlainDescriptions, {}, "refused");
  const std::string info = served.Info();
  struct Case {
    std::vector<std::string> arguments;
    std::string reason;
  };
  const Case cases[] = {
      {{"--count", "2", "--simulate", info}, "--count requires --watch"},
      {{"--all", "--demo"}, "--demo is for one run"},
      {{"--watch", "--simulate", info, "--trace", TempPath("trace")}, "--trace is for one run"},
      {{"--all", "--list-devices"}, "--list-devices is for one run"},
      {{"--simulate", info, "--sim-plug-at", "5"}, "need --watch or --all"},
      {{"--all", "--simulate", info, "--simulate", info, "--sim-fault", "vanish:4@3"},
       "there are 2 simulated device(s)"},
      {{"--all", "--simulate", info, "--simulate", info, "--sim-fault", "vanish:4"},
       "add @N to choose one"},
      {{"--all", "--simulate", info, "--simulate", info, "--sim-flash-out", TempPath("one")},
       "once for each simulated device"},
      {{"--all", "--simulate", info, "--simulate", info, "--sim-plug-at", "5"},
       "--sim-plug-at is given once for each"},
  };
  for (const Case& c : cases) {
    const Finished run = Launch(c.arguments);
    EXPECT_EQ(run.exitCode, 2) << c.reason;
    EXPECT_THAT(run.err, HasSubstr(c.reason));
  }
}

}  // namespace
