// vqr03-cli as a process: its lines, its exit codes and its files.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "formats/image.h"
#include "formats/package.h"
#include "run_command.h"
#include "sample_images.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Result of one run: exitCode stays -1 when popen fails or the child does not exit normally (for
// example, killed by a signal), so it can never pass as 0, 1 or 2. lines holds stdout split at
// each '\n', with the newline removed.
struct CliRun {
  int exitCode = -1;
  std::vector<std::string> lines;
  // Compares whole lines exactly, not substrings; checks that need a substring use gmock's
  // HasSubstr on lines instead.
  bool Has(const std::string& line) const {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// Runs the built binary through the shell with stderr sent to /dev/null, so only stdout lines
// reach the checks. The arguments are pasted in after one space.
CliRun RunCli(const std::string& arguments) {
  const std::string command = std::string(VQR_CLI_PATH) + " " + arguments + " 2>/dev/null";
  CliRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::string output;
  std::array<char, 4096> buffer;
  // Reads until fread returns 0 at end of file before pclose. pclose waits for the child, and a
  // child blocked writing to a full pipe would never finish if the output were not drained first.
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  const int status = pclose(pipe);
  // pclose returns a wait status. Only a normal exit yields its code; a death by signal becomes
  // -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream in(output);
  // getline drops each '\n', and a last line without one is still kept; so "a\nb" gives two lines.
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

// Appends the name directly, since gtest's TempDir ends in a separator. Equal names from different
// tests share one file.
std::string TempPath(const std::string& name) {
  return ::testing::TempDir() + name;
}

// A file that cannot be opened gives an empty vector, because the iterator starts at end of
// stream.
std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// trunc makes a shorter write replace older, longer content completely.
void WriteAll(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

using vqr::testing::InFlash;
using vqr::testing::SampleImage;

// A full simulated update with --yes must exit 0 and leave a flash file that contains each of the
// three sample images.
TEST(Cli, DemoRunsTheWholeUpdateAndWritesTheFlash) {
  const std::string flashPath = TempPath("demo.flash");
  const CliRun run = RunCli("--demo --yes --sim-flash-out " + flashPath);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.lines.front(), "device: 尋 找 中.....   0");
  EXPECT_TRUE(run.Has("device: 版本 : [ 1002 ]"));
  EXPECT_TRUE(run.Has("list:  2301  [ 繁體中文介面 ]"));
  // The line break inside the message appears as the two characters backslash and n, because
  // terminal lines escape line feeds.
  EXPECT_TRUE(run.Has("message [更新完成]: OK\\n拔線＋離開程式\\nGoodbye."));
  EXPECT_EQ(run.lines.back(), "button: - 更 新 完 成 -");
  const auto flash = ReadAll(flashPath);
  // 8192 * 256 = 2,097,152 bytes; ASSERT stops the test before InFlash scans a buffer of the wrong
  // size.
  ASSERT_EQ(flash.size(), 8192u * 256u);
  EXPECT_TRUE(InFlash(flash, SampleImage("BT3A22.bin")));
  EXPECT_TRUE(InFlash(flash, SampleImage("MF3101.bin")));
  EXPECT_TRUE(InFlash(flash, SampleImage("OP3301.bin")));
}

TEST(Cli, ListStopsAfterTheListing) {
  // All three sets list and stop: with --list, with no action flag at all, and even when --yes is
  // added to --list.
  for (const char* arguments : {"--demo --list", "--demo", "--demo --list --yes"}) {
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.exitCode, 0) << arguments;
    EXPECT_TRUE(run.Has("list:  2303  [ 日本語インターフェース ]")) << arguments;
    // rfind with start 0 can match only at position 0, so this is a starts-with check; no line may
    // begin with "button:".
    for (const std::string& line : run.lines)
      EXPECT_EQ(line.rfind("button:", 0), std::string::npos);
  }
}

// First --no-image, then --image 1, on the same output path, so the second read sees the flash of
// the second run.
TEST(Cli, ChoosesTheOptionalImage) {
  const std::string flashPath = TempPath("choice.flash");
  CliRun run = RunCli("--demo --yes --no-image --sim-flash-out " + flashPath);
  EXPECT_EQ(run.exitCode, 0);
  // With no optional image, the "Verify C" step must not appear at all, while "Verify V" still
  // completes.
  EXPECT_THAT(run.lines, Not(Contains(HasSubstr("button: Verify C"))));
  EXPECT_THAT(run.lines, Contains("button: Verify V Complete!"));
  auto flash = ReadAll(flashPath);
  // Offset 16 * 4096 = 65536 must still read 0xFF after a run that wrote no optional image.
  EXPECT_EQ(flash[16 * 4096], 0xFF) << "no optional image written";

  run = RunCli("--demo --yes --image 1 --sim-flash-out " + flashPath);
  EXPECT_EQ(run.exitCode, 0);
  flash = ReadAll(flashPath);
  EXPECT_TRUE(InFlash(flash, SampleImage("OP3302.bin")));
}

// Every argument set must exit 2: conflicting image options, unusable --server values, --simulate
// files that are missing or only 10 bytes long, an image index out of range, negative or
// non-finite waits, an unknown flag, and --sim-fault specs that are malformed or out of range,
// including a count of zero, negative, with trailing text or of thirteen digits.
TEST(Cli, BadArgumentsExitWithTwo) {
  const std::string shortInfo = TempPath("short.info");
  WriteAll(shortInfo, std::vector<std::uint8_t>(10, 0));
  for (const std::string& arguments : {std::string("--image 1 --no-image"),
                                       std::string("--server ftp://host/"),
                                       std::string("--server http:///"),
                                       std::string("--server /nonexistent/folder"),
                                       std::string("--sim-flash-out x.bin"),
                                       std::string("--simulate /nonexistent/info"),
                                       "--simulate " + shortInfo,
                                       std::string("--demo --yes --image 7"),
                                       std::string("--wait -1"),
                                       std::string("--wait nan"),
                                       std::string("--wait inf"),
                                       std::string("--bogus"),
                                       std::string("--sim-fault fail:1"),
                                       std::string("--demo --sim-fault drop:1"),
                                       std::string("--demo --sim-fault fail"),
                                       std::string("--demo --sim-fault fail:0"),
                                       std::string("--demo --sim-fault vanish:-1"),
                                       std::string("--demo --sim-fault silent:1x"),
                                       std::string("--demo --sim-fault flip:8192"),
                                       std::string("--demo --sim-fault fail:1234567890123")}) {
    // stderr is discarded, so only the exit code is checked here.
    EXPECT_EQ(RunCli(arguments).exitCode, 2) << arguments;
  }
}

// Builds a 256-byte info page with byte 7 set to 3 and bytes 12 to 15 set to "AB7C". It points the
// server at port 1 on loopback, so the connection fails. The run must exit 1 and print exactly the
// five lines below, in order.
TEST(Cli, FailuresTheWindowWouldReportExitWithOne) {
  const std::string info = TempPath("device.info");
  std::vector<std::uint8_t> page(256, 0);
  page[7] = 3;
  for (int i = 0; i < 4; ++i) page[12 + i] = static_cast<std::uint8_t>("AB7C"[i]);
  WriteAll(info, page);
  const std::string trace = TempPath("cli.trace");
  // Removes any trace left by an earlier run, so the first line read comes from this run;
  // std::remove ignores a missing file.
  std::remove(trace.c_str());
  const CliRun run =
      RunCli("--simulate " + info + " --server http://127.0.0.1:1/ --yes --trace " + trace);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.lines,
              testing::ElementsAre("device: 尋 找 中.....   0", "device: 版本 : [ 0000 ]",
                                   "message [網路問題]: 無法鏈結伺服器!",
                                   "message [執行時錯誤]: 錯誤碼: 0302 -9",
                                   "message [錯誤分析]: 請檢查網路連線後重試"));
  std::ifstream traced(trace);
  std::string first;
  std::getline(traced, first);
  // Checks the first 42 characters, which is "OUT " followed by 38 hex digits, so the rest of the
  // line can vary.
  EXPECT_EQ(first.substr(0, 42), "OUT 00d20eef1f00000100000069e3be938c040000");

  // Only byte 7 changes, from 3 to 4. The same page with --list now exits 1 with the
  // outdated-updater message instead.
  page[7] = 4;
  WriteAll(info, page);
  const CliRun outdated = RunCli("--simulate " + info + " --list");
  EXPECT_EQ(outdated.exitCode, 1);
  EXPECT_TRUE(outdated.Has("message [更新程式 過時]: 請下載最新版更新程式\\n[ VQR04.exe ]"));
}

// Without --simulate or --demo and with a zero wait, only the search line is printed, and the run
// exits 1.
TEST(Cli, NoDeviceWithinTheWaitExitsWithOne) {
  const CliRun run = RunCli("--wait 0");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.lines, std::vector<std::string>{"device: 尋 找 中.....   0"});
}

// Hostile input files for every program that reads files named on its command line: each is
// refused with exit 2 and a line naming the file and the reason, before it is read (a FIFO
// without a writer would block an open, /dev/zero never ends, the sparse file would take 3 GB
// of memory). `timeout` turns a hang into a failed case instead of a stuck test.
TEST(HostileInputFiles, RefusedWithExitTwoBeforeBeingRead) {
  const std::string dir = TempPath("hostile_dir");
  std::filesystem::create_directories(dir);
  const std::string fifo = TempPath("hostile_fifo");
  std::filesystem::remove(fifo);
  // mkfifo fails if the path already exists, hence the remove just above; 0600 gives owner read
  // and write.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = TempPath("hostile_sparse");
  { std::ofstream(sparse, std::ios::binary | std::ios::trunc); }
  // resize_file extends the file without writing any data, to 3 << 30 = 3221225472 bytes. That is
  // the number the expected reason quotes.
  std::filesystem::resize_file(sparse, 3ull << 30);
  const std::string missing = TempPath("hostile_missing");
  // Removed so that it is surely absent for the "no such file" case.
  std::filesystem::remove(missing);

  // The reason, as the bounded reader gives it after the path or as the command line parser
  // gives it before the path (vqr03-cli's --simulate takes an existing file only).
  struct Input {
    std::string path;
    std::string reason;
    // Empty when the parser lets the path through and only the bounded reader refuses it.
    std::string parserReason;
  };
  // /dev/zero, the FIFO and the sparse file are refused only by the reader. The directory and the
  // missing file may instead be refused by the parser, which puts its reason before the path.
  const Input inputs[] = {
      {.path = dir,
       .reason = "a directory, not a regular file",
       .parserReason = "File is actually a directory"},
      {.path = "/dev/zero", .reason = "a character device, not a regular file", .parserReason = ""},
      {.path = fifo, .reason = "a FIFO, not a regular file", .parserReason = ""},
      {.path = sparse, .reason = "3221225472 bytes, more than the ", .parserReason = ""},
      {.path = missing, .reason = "no such file", .parserReason = "File does not exist"},
  };
  // Output path for the image and catalog commands; the first verify template also reads it.
  const std::string out = TempPath("hostile_out.bin");
  const std::string pack = VQR_PACK_PATH;
  const std::string cli = VQR_CLI_PATH;
  // Files the commands read beside the hostile one: a regular file, a key pair, a folder.
  const std::string plain = TempPath("hostile_plain");
  // 300 bytes of 0x5A: a readable companion file where a command needs a second input.
  WriteAll(plain, std::vector<std::uint8_t>(300, 0x5A));
  const std::string secret = TempPath("hostile.key");
  const std::string pub = TempPath("hostile.pub");
  std::filesystem::remove(secret);
  std::filesystem::remove(pub);
  // keygen must succeed here, because the verify templates need the public key it writes.
  ASSERT_EQ(
      vqr::testing::RunCommand(pack + " keygen --secret " + secret + " --public " + pub).exitCode,
      0);
  // An empty folder for the two serve commands to serve.
  const std::string empty = TempPath("hostile_empty");
  std::filesystem::create_directories(empty);
  // What a missing file is to a command: refused as missing, taken for the key's own text
  // (which is then refused as a key), or a flash that does not exist yet.
  enum class Missing { kRefused, kKeyText, kNewFlash };
  // One command template; a missing file is refused unless stated otherwise.
  struct Command {
    std::string line;  // {} stands for the file
    Missing missing = Missing::kRefused;
  };
  // Twelve templates, nine for vqr-pack and three for vqr03-cli; each holds exactly one {}.
  const Command commands[] = {
      {pack + " check --kind image --name T0A1B215.bin {}"},
      {pack + " check --kind catalog --model A1B2 {}"},
      {pack + " image --name T0A1B215.bin --first 0 --in {} --out " + out},
      {pack + " catalog --model A1B2 --out " + out + " @{}"},
      {pack + " verify --public {} " + out, Missing::kKeyText},
      {pack + " verify --public " + pub + " {} " + plain},
      {pack + " sign --secret {} " + plain},
      {pack + " serve " + empty + " --port 0 --tls-cert {} --tls-key " + plain},
      {pack + " serve " + empty + " --port 0 --tls-cert " + plain + " --tls-key {}"},
      {cli + " --wait 0 --simulate {}"},
      {cli + " --wait 0 --trust {}", Missing::kKeyText},
      {cli + " --demo --list --sim-flash {}", Missing::kNewFlash},
  };
  // 5 inputs times 12 templates gives 60 runs.
  for (const Input& input : inputs) {
    for (const Command& command : commands) {
      std::string line = command.line;
      // Replaces the single {} with the hostile path.
      line.replace(line.find("{}"), 2, input.path);
      const auto start = std::chrono::steady_clock::now();
      // timeout kills a run after 20 s, and its exit code then fails the check below. 2>&1 merges
      // stderr, so reasons written there reach run.output.
      const vqr::testing::CommandRun run = vqr::testing::RunCommand("timeout 20 " + line + " 2>&1");
      const auto took = std::chrono::steady_clock::now() - start;
      // A missing file taken as key text is refused later as a key (still exit 2), and one taken
      // as a new flash is created (exit 0). In both cases the missing-file reason is not expected,
      // so its check is skipped.
      const bool missingTaken = input.path == missing && command.missing != Missing::kRefused;
      EXPECT_EQ(run.exitCode, missingTaken && command.missing == Missing::kNewFlash ? 0 : 2)
          << line << "\n"
          << run.output;
      // The 10 s bound catches a run that starts reading /dev/zero or the 3 GB file, even if it
      // ends before timeout kills it.
      EXPECT_LT(took, std::chrono::seconds(10)) << line;
      if (!missingTaken) {
        // Accepts the reader's "path: reason" or the parser's "reason: path". When parserReason is
        // empty, both alternatives are the reader form.
        EXPECT_THAT(run.output,
                    testing::AnyOf(HasSubstr(input.path + ": " + input.reason),
                                   HasSubstr(input.parserReason.empty()
                                                 ? input.path + ": " + input.reason
                                                 : input.parserReason + ": " + input.path)))
            << line;
      }
    }
  }
  // Every sign run got a hostile secret key, so no signature file may appear beside plain.
  EXPECT_FALSE(std::filesystem::exists(plain + ".minisig")) << "nothing was signed";

  // An update tree whose catalog is each of them: a problem of the tree (exit 1) that names the
  // file and the reason.
  const std::string tree = TempPath("hostile_tree");
  // Clears any earlier tree, since create_symlink throws if the link already exists.
  std::filesystem::remove_all(tree);
  std::filesystem::create_directories(tree + "/Door3");
  const std::string catalog = tree + "/Door3/A1B2.Bin";
  for (const Input& input : inputs) {
    // The catalog becomes a symlink to each hostile input; for the missing file, the link dangles.
    std::filesystem::create_symlink(input.path, catalog);
    const vqr::testing::CommandRun run =
        vqr::testing::RunCommand("timeout 20 " + pack + " verify " + tree + " 2>&1");
    // Here the failure is a problem of the tree, so the exit is 1, not 2. The message gives the
    // relative name, then "cannot be read:", then the full path and the reason.
    EXPECT_EQ(run.exitCode, 1) << input.path << "\n" << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("Door3/A1B2.Bin: cannot be read: " + catalog + ": " + input.reason));
    // Removes the link so the next create_symlink can succeed.
    std::filesystem::remove(catalog);
  }
  std::filesystem::remove(fifo);
  std::filesystem::remove(sparse);
  // remove deletes only an empty directory, which dir still is.
  std::filesystem::remove(dir);
}

// vqr-pack builds nothing under a name or a model code that cannot go into a URL as it
// stands: exit 1 with the reason, and no output file.
TEST(VqrPackNames, NoPackageUnderANameNoUrlCarries) {
  const std::string data = TempPath("names.data");
  // 4096 bytes of 0x5A as the image data; only the name makes the run fail.
  WriteAll(data, std::vector<std::uint8_t>(4096, 0x5A));
  const std::string out = TempPath("names_out.bin");
  const std::string pack = VQR_PACK_PATH;
  struct Refusal {
    std::string arguments;
    std::string reason;
  };
  // Refused names: an image name with "../", a model code with "../", and a catalog entry name
  // containing "/".
  const Refusal refusals[] = {
      {"image --name ../x --first 0 --in " + data,
       "the name '../x' cannot be an image's file name"},
      {"catalog --model ../A T0A1B215.bin:1:", "got '../A'"},
      {"catalog --model A1B2 a/b:1:", "entry 1 ('a/b'): a file name holds only"},
  };
  for (const Refusal& refusal : refusals) {
    // Removes the output first, so the exists check below shows that this run produced nothing.
    std::filesystem::remove(out);
    const vqr::testing::CommandRun run =
        vqr::testing::RunCommand(pack + " " + refusal.arguments + " --out " + out + " 2>&1");
    EXPECT_EQ(run.exitCode, 1) << refusal.arguments << "\n" << run.output;
    EXPECT_THAT(run.output, HasSubstr(refusal.reason)) << refusal.arguments;
    EXPECT_FALSE(std::filesystem::exists(out)) << refusal.arguments;
  }
}

}  // namespace
