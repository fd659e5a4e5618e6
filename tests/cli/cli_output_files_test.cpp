// The files the programs write, on a hostile file system: every option that names a file to
// write (vqr03-cli's --trace, --sim-flash and --sim-flash-out; vqr-pack's --out, keygen's keys
// and sign's .minisig) given a device node, a FIFO, a directory or a link, a link planted at
// the old temporary file's name, writes that fail, and two runs sharing one --sim-flash.
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cli_process.h"
#include "folder_snapshot.h"
#include "run_command.h"
#include "sample_images.h"

namespace {

namespace fs = std::filesystem;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using vqr::testing::CommandRun;
using vqr::testing::FolderSnapshot;
using vqr::testing::NodeOf;
using vqr::testing::ReadText;

using Snapshot = std::map<std::string, std::string>;

std::string CaseName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return std::string(info->test_suite_name()) + "." + info->name();
}

// A folder of the running case's own, empty; its path ends with a slash.
std::string FreshFolder(const std::string& name) {
  const std::string folder = ::testing::TempDir() + "cli_out_" + CaseName() + "_" + name + "/";
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// `line` with {dir} replaced by `folder` and {target} by `target`.
std::string Fill(std::string line, const std::string& folder, const std::string& target) {
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{dir}", folder},
                                   std::pair<std::string, std::string>{"{target}", target}}) {
    for (std::size_t at; (at = line.find(key)) != std::string::npos;)
      line.replace(at, key.size(), value);
  }
  return line;
}

// The files the commands read: raw sector data, a key pair, an information page.
struct Inputs {
  std::string folder = FreshFolder("inputs");
  std::string data = folder + "sectors.data";
  std::string secret = folder + "vendor.key";
  std::string pub = folder + "vendor.pub";
  std::string info = folder + "device.info";
  Inputs() {
    WriteText(data, std::string(64 * 1024, 'Z'));
    EXPECT_EQ(vqr::testing::RunCommand(std::string(VQR_PACK_PATH) + " keygen --secret " + secret +
                                       " --public " + pub)
                  .exitCode,
              0);
    std::string page(256, '\0');
    page[7] = 3;
    page.replace(12, 4, "AB7C");
    WriteText(info, page);
  }
};

// A command that writes one file, {target}; {dir} is the case's folder.
struct Writer {
  std::string name;
  std::string line;
  // The target's name in {dir} when the command derives it (sign writes FILE.minisig); empty
  // when {target} may be any path.
  std::string fixedTarget = {};
  // What else may refuse a target than its own refusal (a secret key is never written over
  // anything that exists).
  std::string alsoRefused = {};
};

std::vector<Writer> Writers(const Inputs& in) {
  const std::string cli = VQR_CLI_PATH;
  const std::string pack = VQR_PACK_PATH;
  return {
      {.name = "--sim-flash-out", .line = cli + " --demo --yes --sim-flash-out {target}"},
      {.name = "--sim-flash", .line = cli + " --demo --yes --sim-flash {target}"},
      {.name = "--trace", .line = cli + " --demo --yes --trace {target}"},
      {.name = "catalog --out",
       .line = pack + " catalog --model A1B2 --out {target} T0A1B215.bin:1:"},
      {.name = "image --out",
       .line = pack + " image --name T0A1B215.bin --first 0 --in " + in.data + " --out {target}"},
      {.name = "keygen --secret",
       .line = pack + " keygen --secret {target} --public {dir}fresh.pub",
       .fixedTarget = "",
       .alsoRefused = " already exists; a secret key is never overwritten"},
      {.name = "keygen --public",
       .line = pack + " keygen --secret {dir}fresh.key --public {target}"},
      {.name = "sign",
       .line = pack + " sign --secret " + in.secret + " {dir}payload.bin",
       .fixedTarget = "payload.bin.minisig"},
  };
}

// What a target's name can hold that no file may be written to. Device nodes are the test's
// own when it may make them (as root), so that no system node is at stake even for a program
// that replaces its target; otherwise the system's, which only root could replace.
struct Hostile {
  std::string name;
  std::string reason;
};
const Hostile kHostile[] = {
    {"/dev/null", "a character device, not a regular file"},
    {"/dev/full", "a character device, not a regular file"},
    {"a FIFO", "a FIFO, not a regular file"},
    {"a directory", "a directory, not a regular file"},
    {"a dangling link", "a symbolic link"},
    {"a link to a file", "a symbolic link"},
};

// Makes `hostile` at `path`; the path of what stands for it (a system node, when the test may
// not make one).
std::string Make(const Hostile& hostile, const std::string& path, const std::string& folder) {
  if (hostile.name.rfind("/dev/", 0) == 0) {
    if (geteuid() != 0) return hostile.name;
    const dev_t numbers = hostile.name == "/dev/null" ? makedev(1, 3) : makedev(1, 7);
    EXPECT_EQ(mknod(path.c_str(), S_IFCHR | 0666, numbers), 0);
  } else if (hostile.name == "a FIFO") {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
  } else if (hostile.name == "a directory") {
    fs::create_directory(path);
  } else if (hostile.name == "a dangling link") {
    fs::create_symlink(folder + "nowhere", path);
  } else {
    WriteText(folder + "victim", "the victim's own text");
    fs::create_symlink(folder + "victim", path);
  }
  return path;
}

CommandRun RunFor20s(const std::string& command) {
  return vqr::testing::RunCommand("timeout 20 " + command + " 2>&1");
}

// Each writing option given each hostile target: exit 2 at once, a line that names the target
// and what it is, and nothing changed: the node, the FIFO, the directory, the links and what
// they point to are as they were, and no other file appeared (no temporary file, no lock
// file, no half of a key pair). `timeout` turns a hang (an open of a FIFO without a reader)
// into a failed case.
TEST(HostileOutputFiles, RefusedWithExitTwoAndNothingChanged) {
  const Inputs in;
  for (const Writer& writer : Writers(in)) {
    for (const Hostile& hostile : kHostile) {
      SCOPED_TRACE(writer.name + " given " + hostile.name);
      const std::string folder = FreshFolder("case");
      WriteText(folder + "payload.bin", "a package to sign");
      const std::string named =
          folder + (writer.fixedTarget.empty() ? "target" : writer.fixedTarget);
      const std::string target = Make(hostile, named, folder);
      // A name the command derives beside another file can only be a node the test made.
      if (target != named && !writer.fixedTarget.empty()) continue;
      const std::string command = Fill(writer.line, folder, target);
      const Snapshot before = FolderSnapshot(folder);
      const std::string node = NodeOf(target);
      const auto start = std::chrono::steady_clock::now();
      const CommandRun run = RunFor20s(command);
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << command;
      EXPECT_EQ(run.exitCode, 2) << command << "\n" << run.output;
      const std::string refusal = target + ": " + hostile.reason;
      EXPECT_THAT(
          run.output,
          AnyOf(HasSubstr(refusal),
                HasSubstr(writer.alsoRefused.empty() ? refusal : target + writer.alsoRefused)))
          << command;
      EXPECT_EQ(FolderSnapshot(folder), before) << command;
      EXPECT_EQ(NodeOf(target), node) << command;
      fs::remove_all(folder);  // the test's own device nodes go with it
    }
  }
}

// A link planted where the temporary file used to be named (FILE.tmp) is neither followed nor
// written: each command writes its file and leaves the link and its target alone.
TEST(HostileOutputFiles, ALinkAtTheOldTemporaryNameIsLeftAlone) {
  const Inputs in;
  for (const Writer& writer : Writers(in)) {
    SCOPED_TRACE(writer.name);
    const std::string folder = FreshFolder("case");
    WriteText(folder + "payload.bin", "a package to sign");
    WriteText(folder + "victim", "the victim's own text");
    const std::string target =
        folder + (writer.fixedTarget.empty() ? "target" : writer.fixedTarget);
    fs::create_symlink(folder + "victim", target + ".tmp");
    const std::string command = Fill(writer.line, folder, target);
    const CommandRun run = RunFor20s(command);
    EXPECT_EQ(run.exitCode, 0) << command << "\n" << run.output;
    EXPECT_EQ(fs::symlink_status(target).type(), fs::file_type::regular) << command;
    EXPECT_GT(fs::file_size(target), 0u);
    const Snapshot after = FolderSnapshot(folder);
    EXPECT_EQ(after.at("victim"), "file the victim's own text") << command;
    const std::string planted = fs::path(target).filename().string() + ".tmp";
    EXPECT_EQ(after.at(planted), "link " + folder + "victim");
    for (const auto& [name, what] : after) {
      const bool temporary = name.size() > 4 && name.substr(name.size() - 4) == ".tmp";
      EXPECT_FALSE(temporary && name != planted) << name << " left behind";
      EXPECT_EQ(name.find(".lock"), std::string::npos) << name << " left behind";
    }
  }
}

// The limit on the size of the files a process writes (bash's ulimit -f, in KiB) makes every
// write past it fail, as a full disk does; SIGXFSZ is ignored so that the write returns the
// error instead of ending the process.
std::string Limited(int kibibytes, const std::string& command) {
  return "bash -c 'ulimit -f " + std::to_string(kibibytes) + " && trap \"\" XFSZ && exec \"$0\" " +
         "\"$@\"' " + command;
}

// A write that fails is never silent: the run says which file and why, ends with 2 unless it
// already ends worse (a failure on the device: 1), and leaves the file it would have replaced
// as it was, with nothing beside it.
TEST(FailedWrites, EndWithTwoAndLeaveTheOldFile) {
  const Inputs in;
  const std::string cli = VQR_CLI_PATH;
  const std::string pack = VQR_PACK_PATH;
  struct Case {
    std::string name;
    int kibibytes;
    std::string line;  // {dir}: the case's folder
    bool old;          // whether the folder holds an old file "target" before
    int exitCode;
    std::string error;  // {dir} as in `line`
  };
  const Case cases[] = {
      {.name = "--trace in an update",
       .kibibytes = 100,
       .line = cli + " --demo --yes --json --trace {dir}target",
       .old = false,
       .exitCode = 2,
       .error = "vqr03-cli: cannot write the trace file {dir}target: File too large; the trace is "
                "incomplete after "},
      {.name = "--trace in a failed run",
       .kibibytes = 0,
       .line = cli + " --simulate " + in.info +
               " --server http://127.0.0.1:1/ --yes --trace {dir}target",
       .old = false,
       .exitCode = 1,
       .error = "vqr03-cli: cannot write the trace file {dir}target: File too large; the trace is "
                "incomplete after "},
      {.name = "--sim-flash-out",
       .kibibytes = 100,
       .line = cli + " --demo --yes --sim-flash-out {dir}target",
       .old = true,
       .exitCode = 2,
       .error = "vqr03-cli: cannot write {dir}target: File too large"},
      {.name = "--sim-flash",
       .kibibytes = 100,
       .line = cli + " --demo --yes --sim-flash {dir}target",
       .old = false,
       .exitCode = 2,
       .error = "vqr03-cli: cannot write the simulated flash to {dir}target: File too large"},
      {.name = "image --out",
       .kibibytes = 10,
       .line = pack + " image --name T0A1B215.bin --first 0 --in " + in.data + " --out {dir}target",
       .old = true,
       .exitCode = 2,
       .error = "vqr-pack: cannot write {dir}target: File too large"},
      {.name = "catalog --out",
       .kibibytes = 0,
       .line = pack + " catalog --model A1B2 --out {dir}target T0A1B215.bin:1:",
       .old = true,
       .exitCode = 2,
       .error = "vqr-pack: cannot write {dir}target: File too large"},
      {.name = "keygen",
       .kibibytes = 0,
       .line = pack + " keygen --secret {dir}new.key --public {dir}new.pub",
       .old = false,
       .exitCode = 2,
       .error = "vqr-pack: cannot write {dir}new.key: File too large"},
      {.name = "sign",
       .kibibytes = 0,
       .line = pack + " sign --secret " + in.secret + " {dir}target",
       .old = true,
       .exitCode = 2,
       .error = "vqr-pack: cannot write {dir}target.minisig: File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = FreshFolder("case");
    if (c.old) WriteText(folder + "target", "the old file");
    const Snapshot before = FolderSnapshot(folder);
    const CommandRun run = RunFor20s(Limited(c.kibibytes, Fill(c.line, folder, "")));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.output;
    EXPECT_THAT(run.output, HasSubstr(Fill(c.error, folder, ""))) << run.output;
    if (c.line.find("--json") != std::string::npos) {
      EXPECT_THAT(run.output, HasSubstr(R"({"event":"result","exit":2,"outcome":"usage"})"));
    }
    if (c.line.find("--trace") != std::string::npos) {
      // The trace holds the whole lines it names, one report each, and at most a part of the
      // next.
      const std::string error = Fill(c.error, folder, "");
      const std::size_t at = run.output.find(error);
      ASSERT_NE(at, std::string::npos);
      const std::string count = run.output.substr(at + error.size());
      const std::string traced = ReadText(folder + "target");
      const std::vector<std::string> lines = vqr::testing::SplitLines(traced);
      const std::size_t whole = lines.size() - (traced.empty() || traced.back() == '\n' ? 0 : 1);
      EXPECT_EQ(count.substr(0, count.find('\n')), std::to_string(whole) + " lines");
      for (std::size_t i = 0; i < whole; ++i)
        EXPECT_THAT(lines[i], ::testing::MatchesRegex("(OUT|IN) [0-9a-f]{130}|# .*")) << i;
      continue;
    }
    EXPECT_EQ(FolderSnapshot(folder), before);
  }
}

// Two runs given one --sim-flash: while the first holds it, the second is refused at once and
// says why; the first completes, and its flash is whole. After it, the second runs and
// completes on the flash the first left.
TEST(SharedSimFlash, ASecondRunIsRefusedWhileTheFirstHoldsTheFile) {
  const std::string folder = FreshFolder("shared");
  const std::string kept = folder + "kept.flash";
  const std::string trace = folder + "first.trace";
  vqr::testing::CliProcess first(
      VQR_CLI_PATH,
      {"--demo", "--yes", "--sim-pace", "1000", "--sim-flash", kept, "--trace", trace},
      ::testing::TempDir(), "cli_out_" + CaseName() + "_first");
  vqr::testing::TraceWatcher watcher(trace);
  ASSERT_TRUE(vqr::testing::WaitFor([&] { return watcher.Count("OUT 00710e") >= 1; }));
  const auto start = std::chrono::steady_clock::now();
  const CommandRun second =
      RunFor20s(std::string(VQR_CLI_PATH) + " --demo --yes --sim-flash " + kept);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(second.exitCode, 2) << second.output;
  EXPECT_THAT(second.output, HasSubstr("vqr03-cli: --sim-flash " + kept +
                                       ": in use by another process, which holds its lock file " +
                                       kept + ".lock"));
  const vqr::testing::Finished finished = first.Wait();
  EXPECT_EQ(finished.exitCode, 0) << finished.err;
  const std::string text = ReadText(kept);
  const std::vector<std::uint8_t> flash(text.begin(), text.end());
  for (const char* image : {"BT3A22.bin", "MF3101.bin", "OP3301.bin"})
    EXPECT_TRUE(vqr::testing::InFlash(flash, image)) << image;
  EXPECT_EQ(FolderSnapshot(folder).size(), 2u) << "the flash and the trace, no lock, no temporary";

  const std::string out = folder + "after.flash";
  const CommandRun after =
      RunFor20s(std::string(VQR_CLI_PATH) + " --demo --yes --image 1 --sim-flash " + kept +
                " --sim-flash-out " + out);
  EXPECT_EQ(after.exitCode, 0) << after.output;
  EXPECT_EQ(ReadText(kept), ReadText(out));
  const std::string again = ReadText(kept);
  const std::vector<std::uint8_t> both(again.begin(), again.end());
  EXPECT_TRUE(vqr::testing::InFlash(both, "OP3302.bin"));
  EXPECT_TRUE(vqr::testing::InFlash(both, "MF3101.bin"));
}

// A catalog row carries a name of at most 31 characters: vqr-pack builds no image under a
// longer name, whether --name gives it or the --out file's name does, and writes nothing.
TEST(VqrPackImageNames, NoImageUnderANameNoCatalogRowHolds) {
  const Inputs in;
  const std::string folder = FreshFolder("names");
  const std::string pack = std::string(VQR_PACK_PATH) + " image --first 0 --in " + in.data;
  const std::string longest = "T0A1B215" + std::string(19, 'x') + ".bin";  // 31 characters
  const std::string longer = "T0A1B215" + std::string(20, 'x') + ".bin";
  EXPECT_EQ(RunFor20s(pack + " --name " + longest + " --out " + folder + "a.bin").exitCode, 0);
  EXPECT_EQ(RunFor20s(pack + " --out " + folder + longest).exitCode, 0);
  const Snapshot before = FolderSnapshot(folder);
  const CommandRun named = RunFor20s(pack + " --name " + longer + " --out " + folder + "b.bin");
  EXPECT_EQ(named.exitCode, 2);
  EXPECT_THAT(named.output, HasSubstr("vqr-pack: --name '" + longer +
                                      "' has 32 characters, more than the 31 of a name in a "
                                      "catalog row"));
  const CommandRun fromOut = RunFor20s(pack + " --out " + folder + longer);
  EXPECT_EQ(fromOut.exitCode, 2);
  EXPECT_THAT(fromOut.output, HasSubstr("give a shorter --name"));
  EXPECT_EQ(FolderSnapshot(folder), before);
}

}  // namespace
