// The writers of the files the programs make, directly: a whole file replaced or created new,
// a file appended to and the lock over a shared file, against targets that are no regular
// file, links, a link planted at a temporary file's name, and writes that fail.
#include "files/write_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "folder_snapshot.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using vqr::files::WriteProblem;
using vqr::files::WriteResult;
using vqr::testing::NodeOf;

class WriteFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = fs::temp_directory_path() /
            ("vqr_write_file_" +
             std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  void TearDown() override { fs::remove_all(m_dir); }

  std::string PathOf(const std::string& name) const { return (m_dir / name).string(); }
  std::string Write(const std::string& name, const std::string& text) const {
    std::ofstream(m_dir / name, std::ios::binary) << text;
    return PathOf(name);
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::map<std::string, std::string> Snapshot() const {
    return vqr::testing::FolderSnapshot(m_dir);
  }

  struct Target {
    std::string path;
    WriteProblem problem;
    std::string reason;
  };
  // What a name can hold that no file may be written to: a directory; on POSIX a FIFO, a
  // device node (one of this test's own when it may make one, so that no system node is ever
  // at stake), a dangling link and a link to a file; on Windows a device's reserved name.
  std::vector<Target> HostileTargets(const std::string& name) {
    std::vector<Target> targets;
    fs::create_directories(m_dir / (name + "_directory"));
    targets.push_back({PathOf(name + "_directory"), WriteProblem::kNotRegular,
                       "a directory, not a regular file"});
#ifndef _WIN32
    const std::string fifo = PathOf(name + "_fifo");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    targets.push_back({fifo, WriteProblem::kNotRegular, "a FIFO, not a regular file"});
    std::string device = "/dev/null";
    if (geteuid() == 0) {
      device = PathOf(name + "_null");
      EXPECT_EQ(mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    targets.push_back(
        {device, WriteProblem::kNotRegular, "a character device, not a regular file"});
    fs::create_symlink(m_dir / "nowhere", m_dir / (name + "_dangling"));
    targets.push_back({PathOf(name + "_dangling"), WriteProblem::kLink, "a symbolic link"});
    Write("victim", "the victim's own text");
    fs::create_symlink(m_dir / "victim", m_dir / (name + "_link"));
    targets.push_back({PathOf(name + "_link"), WriteProblem::kLink, "a symbolic link"});
#else
    // A reserved name is a device wherever it is given.
    targets.push_back({"NUL", WriteProblem::kNotRegular, "a device, not a regular file"});
#endif
    return targets;
  }

  fs::path m_dir;
};

TEST_F(WriteFileTest, AWholeFileReplacesTheOldOneAndLeavesNothingBeside) {
  const std::string path = Write("out.bin", std::string(5000, 'o'));
#ifndef _WIN32
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
#endif
  const WriteResult written = vqr::files::ReplaceWholeFile(path, std::string_view("new"));
  EXPECT_TRUE(written.Ok()) << written.Message();
  EXPECT_EQ(Snapshot(), (std::map<std::string, std::string>{{"out.bin", "file new"}}));
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0640u) << "the permissions of the file it replaced";
#endif
  const WriteResult created =
      vqr::files::ReplaceWholeFile(PathOf("fresh.bin"), std::string_view("fresh"));
  EXPECT_TRUE(created.Ok()) << created.Message();
  EXPECT_EQ(Read(PathOf("fresh.bin")), "fresh");
  EXPECT_EQ(Snapshot().size(), 2u);
}

// Every writer refuses each hostile target by name, before it writes, and leaves the folder
// (the FIFO, the node, the links and what they point to) exactly as it was.
TEST_F(WriteFileTest, NoWriterWritesWhereNoRegularFileIs) {
  const std::map<std::string, std::function<WriteResult(const std::string&)>> writers = {
      {"replace",
       [](const std::string& path) {
         return vqr::files::ReplaceWholeFile(path, std::string_view("new"));
       }},
      {"create",
       [](const std::string& path) { return vqr::files::CreateNewFile(path, "new", true); }},
      {"append",
       [](const std::string& path) {
         vqr::files::AppendFile file;
         return file.Open(path);
       }},
      {"check", [](const std::string& path) { return vqr::files::CheckWriteTarget(path); }},
  };
  for (const Target& target : HostileTargets("target")) {
    const std::map<std::string, std::string> before = Snapshot();
    const std::string node = NodeOf(target.path);
    for (const auto& [name, write] : writers) {
      SCOPED_TRACE(name + " " + target.path);
      const WriteResult result = write(target.path);
      EXPECT_EQ(result.problem, target.problem) << result.Message();
      EXPECT_EQ(result.Message().rfind(target.path + ": " + target.reason, 0), 0u)
          << result.Message();
      EXPECT_EQ(Snapshot(), before);
      EXPECT_EQ(NodeOf(target.path), node);
    }
  }
}

// The temporary file is made under a name no file has: a link planted where a temporary file
// would once have been named is left alone, and so is its target (where links cannot be
// made, a file of someone else's at that name).
TEST_F(WriteFileTest, WhatIsPlantedAtATemporaryNameIsLeftAlone) {
  Write("victim", "the victim's own text");
  const std::string path = Write("out.bin", "old");
#ifndef _WIN32
  fs::create_symlink(m_dir / "victim", m_dir / "out.bin.tmp");
  const std::string planted = "link " + (m_dir / "victim").string();
#else
  Write("out.bin.tmp", "someone else's");
  const std::string planted = "file someone else's";
#endif
  const WriteResult written = vqr::files::ReplaceWholeFile(path, std::string_view("new"));
  EXPECT_TRUE(written.Ok()) << written.Message();
  EXPECT_EQ(Snapshot(),
            (std::map<std::string, std::string>{{"out.bin", "file new"},
                                                {"out.bin.tmp", planted},
                                                {"victim", "file the victim's own text"}}));
}

TEST_F(WriteFileTest, ANewFileIsNeverAnExistingOne) {
  const std::string path = Write("secret.key", "old key");
  const WriteResult refused = vqr::files::CreateNewFile(path, "new key", true);
  EXPECT_EQ(refused.problem, WriteProblem::kExists);
  EXPECT_EQ(refused.Message(), path + ": already exists");
  EXPECT_EQ(Read(path), "old key");

  const std::string fresh = PathOf("fresh.key");
  const WriteResult created = vqr::files::CreateNewFile(fresh, "new key", true);
  EXPECT_TRUE(created.Ok()) << created.Message();
  EXPECT_EQ(Read(fresh), "new key");
#ifndef _WIN32
  struct stat status {};
  ASSERT_EQ(stat(fresh.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u) << "private to its owner";
#endif
}

// Appending keeps what the file held and puts each piece in the file at once, where a reader
// following the file sees it.
TEST_F(WriteFileTest, AppendingAddsToTheFileAtOnce) {
  const std::string path = Write("trace", "first\n");
  vqr::files::AppendFile file;
  ASSERT_TRUE(file.Open(path).Ok());
  EXPECT_TRUE(file.Append("second\n").Ok());
  EXPECT_EQ(Read(path), "first\nsecond\n");
  EXPECT_TRUE(file.Close().Ok());
}

// One holder at a time; the lock file goes with the lock, and a lock file's name that holds
// anything but a regular file is refused and left as it is.
TEST_F(WriteFileTest, TheLockHasOneHolderAtATime) {
  const std::string shared = PathOf("shared.flash");
  {
    vqr::files::FileLock first;
    vqr::files::FileLock second;
    const WriteResult taken = first.Acquire(shared);
    ASSERT_TRUE(taken.Ok()) << taken.Message();
    EXPECT_TRUE(fs::exists(shared + ".lock"));
    const WriteResult busy = second.Acquire(shared);
    EXPECT_EQ(busy.problem, WriteProblem::kBusy);
    EXPECT_EQ(busy.Message(), shared + ": in use by another process, which holds its lock file " +
                                  shared + ".lock");
    first.Release();
    EXPECT_FALSE(fs::exists(shared + ".lock"));
    EXPECT_TRUE(second.Acquire(shared).Ok());
  }
  EXPECT_TRUE(Snapshot().empty());

  for (const Target& target : HostileTargets("locked")) {
    if (target.path.rfind(m_dir.string(), 0) != 0) continue;  // a system node: not a lock's
    SCOPED_TRACE(target.path);
    const std::string file = target.path + ".flash";
    fs::rename(target.path, file + ".lock");
    const std::map<std::string, std::string> before = Snapshot();
    vqr::files::FileLock lock;
    const WriteResult refused = lock.Acquire(file);
    EXPECT_EQ(refused.problem, target.problem);
    EXPECT_EQ(refused.Message().rfind(file + ".lock: " + target.reason, 0), 0u)
        << refused.Message();
    EXPECT_EQ(Snapshot(), before);
  }
}

#ifndef _WIN32
// A write that fails (here past the largest file size the process may write, as a full disk
// fails it) is reported, and leaves the old file as it was and nothing new beside it.
class WriteFailureTest : public WriteFileTest {
 protected:
  void SetUp() override {
    WriteFileTest::SetUp();
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &m_limit), 0);
    m_signal = signal(SIGXFSZ, SIG_IGN);
    rlimit lower = m_limit;
    lower.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
  }
  void TearDown() override {
    setrlimit(RLIMIT_FSIZE, &m_limit);
    signal(SIGXFSZ, m_signal);
    WriteFileTest::TearDown();
  }

 private:
  rlimit m_limit{};
  void (*m_signal)(int) = nullptr;
};

TEST_F(WriteFailureTest, AFailedWriteIsReportedAndChangesNothing) {
  const std::string old = Write("out.bin", "old");
  const std::string big(5000, 'x');
  const WriteResult replaced = vqr::files::ReplaceWholeFile(old, big);
  EXPECT_EQ(replaced.problem, WriteProblem::kFailed);
  EXPECT_EQ(replaced.Message(), old + ": File too large");
  const WriteResult created = vqr::files::CreateNewFile(PathOf("new.key"), big, true);
  EXPECT_EQ(created.Message(), PathOf("new.key") + ": File too large");
  EXPECT_EQ(Snapshot(), (std::map<std::string, std::string>{{"out.bin", "file old"}}));

  vqr::files::AppendFile trace;
  ASSERT_TRUE(trace.Open(PathOf("trace")).Ok());
  EXPECT_TRUE(trace.Append(std::string(600, 'a')).Ok());
  const WriteResult appended = trace.Append(std::string(600, 'b'));
  EXPECT_EQ(appended.Message(), PathOf("trace") + ": File too large");
}
#endif

}  // namespace
