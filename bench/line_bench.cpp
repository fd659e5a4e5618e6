// The production line's cost: vqr03-cli --all over 8 simulated devices paced at 1 ms per
// report, against one device alone, with the demo's samples served on the loopback. Prints the
// time of both and their ratio, the CPU the line used per device as a share of one core, and
// the peak memory of one device's run against the images it holds plus 8 MiB.
//
//   line_bench [DEVICES] [PACE_US]     (defaults 8 and 1000)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/demo.h"

extern char** environ;

namespace {

struct Measured {
  double seconds = 0;
  double cpuSeconds = 0;         // user + system of the process and every process it waited for
  long peakKiB = 0;              // the largest resident set of any one of them (shared pages too)
  long peakPrivateKiB = 0;       // the most memory of its own any one process held
  long peakPrivateTotalKiB = 0;  // the most the process and its children held together
  int exitCode = -1;
};

// The memory `pid` holds alone (private clean and dirty pages), in KiB; 0 once it is gone.
long PrivateKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  long total = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
      total += std::atol(line.c_str() + 14);
  }
  return total;
}

// The processes `pid` started that still run.
std::vector<pid_t> Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

Measured Run(const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  std::vector<char*> argv;
  for (std::string& argument : all) argv.push_back(argument.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Measured measured;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) return measured;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  // Sampled every 20 ms while it runs: the private memory of the process and of its children.
  while (wait4(pid, &status, WNOHANG, &usage) == 0) {
    long total = PrivateKiB(pid);
    measured.peakPrivateKiB = std::max(measured.peakPrivateKiB, total);
    for (const pid_t child : Children(pid)) {
      const long own = PrivateKiB(child);
      measured.peakPrivateKiB = std::max(measured.peakPrivateKiB, own);
      total += own;
    }
    measured.peakPrivateTotalKiB = std::max(measured.peakPrivateTotalKiB, total);
    usleep(20000);
  }
  measured.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  measured.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  measured.peakKiB = usage.ru_maxrss;
  measured.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return measured;
}

}  // namespace

int main(int argc, char** argv) {
  const int devices = argc > 1 ? std::atoi(argv[1]) : 8;
  const std::string pace = argc > 2 ? argv[2] : "1000";
  const std::string cli = VQR_CLI_PATH;

  const vqr::demo::SampleContent content = vqr::demo::MakeSampleContent();
  std::unique_ptr<vqr::demo::ContentServer> server = vqr::demo::ServeFiles(content.files);
  if (!server) {
    std::fprintf(stderr, "cannot serve the samples on the loopback\n");
    return 1;
  }
  const std::string info =
      (std::filesystem::temp_directory_path() / ("line_bench_" + std::to_string(getpid())))
          .string();
  std::ofstream(info, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.infoPage.data()),
             static_cast<std::streamsize>(content.infoPage.size()));
  // The images one device's run downloads and holds: both fixed images and item 0.
  std::size_t images = 0;
  for (const char* name : {"BT3A22.bin", "MF3101.bin", "OP3301.bin"})
    images += content.files.at(std::string("Pool33x/") + name).size();

  const std::vector<std::string> common = {cli,          "--yes", "--server", server->Base(),
                                           "--sim-pace", pace};
  std::vector<std::string> one = common;
  one.insert(one.end(), {"--simulate", info});
  std::vector<std::string> line = common;
  line.push_back("--all");
  for (int i = 0; i < devices; ++i) line.insert(line.end(), {"--simulate", info});

  const Measured alone = Run(one);
  const Measured all = Run(line);
  std::filesystem::remove(info);
  if (alone.exitCode != 0 || all.exitCode != 0) {
    std::fprintf(stderr, "a run failed: alone %d, --all %d\n", alone.exitCode, all.exitCode);
    return 1;
  }
  const double cpuPerDevice = 100.0 * all.cpuSeconds / all.seconds / devices;
  const double boundMiB = static_cast<double>(images) / 1048576.0 + 8.0;
  std::printf("pace %s us per report, %d devices\n", pace.c_str(), devices);
  std::printf("one device alone     %8.3f s  (cpu %.3f s)\n", alone.seconds, alone.cpuSeconds);
  std::printf("--all, %d devices     %8.3f s  (cpu %.3f s)\n", devices, all.seconds,
              all.cpuSeconds);
  std::printf("time ratio           %8.3f    (bound 1.10)\n", all.seconds / alone.seconds);
  std::printf("cpu per device       %8.2f %% of a core  (bound 2 %%)\n", cpuPerDevice);
  const auto mib = [](long kib) { return static_cast<double>(kib) / 1024.0; };
  std::printf("memory bound per device: images %.2f MiB + 8 MiB = %.2f MiB\n",
              static_cast<double>(images) / 1048576.0, boundMiB);
  std::printf("peak private memory of one process   %8.2f MiB\n", mib(all.peakPrivateKiB));
  std::printf("peak private memory of the line, per device %8.2f MiB  (%.2f MiB for %d)\n",
              mib(all.peakPrivateTotalKiB) / devices, mib(all.peakPrivateTotalKiB), devices);
  std::printf("peak resident set of one process     %8.2f MiB  (shared library pages included)\n",
              mib(all.peakKiB));
  return 0;
}
