// An interrupt at any moment of the node passes: every node's files that
// the run leaves are whole, but for the one node that the message on
// standard error names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Interrupted {
  int status = 0;
  std::string err;
};

// Runs the dialogue on listing.out in dir and interrupts it once its
// console has shown `after` bytes and a little more time has passed.
Interrupted run_and_interrupt(const fs::path& dir, std::size_t after, int extra_microseconds) {
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(VANDORAK_BINARY, VANDORAK_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  EXPECT_EQ(write(in[1], "listing.out\n1\n", 14), 14);
  close(in[1]);
  char buffer[4096];
  std::size_t seen = 0;
  while (seen < after) {
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen += static_cast<std::size_t>(n);
  }
  // Keep the console flowing while the moment comes.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  const auto moment = std::chrono::steady_clock::now() + std::chrono::microseconds(extra_microseconds);
  while (std::chrono::steady_clock::now() < moment) {
    if (read(out[0], buffer, sizeof buffer) == 0) break;
  }
  kill(pid, SIGINT);
  fcntl(out[0], F_SETFL, 0);
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  Interrupted result;
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) result.err.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  close(err[0]);
  waitpid(pid, &result.status, 0);
  return result;
}

TEST(InterruptedRun, EveryFileLeftIsWholeButThoseOfTheNodeNamed) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "listing.out";
  const std::string generate = "'" GEN_LISTING_BINARY "' --nodes 400 --freqs 30 > '" + listing.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const fs::path whole = dir.path() / "whole";
  fs::create_directory(whole);
  fs::copy_file(listing, whole / "listing.out");
  const std::string full = "cd '" + whole.string() + "' && printf 'listing.out\\n1\\n' | '" VANDORAK_BINARY
                           "' > /dev/null";
  ASSERT_EQ(std::system(full.c_str()), 0);

  std::mt19937 random(20261212);
  int named = 0;
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const fs::path work = dir.path() / ("run" + std::to_string(trial));
    fs::create_directory(work);
    fs::copy_file(listing, work / "listing.out");
    const Interrupted run = run_and_interrupt(work, 40000, static_cast<int>(random() % 3000));
    if (WIFEXITED(run.status)) continue;  // it ended first
    ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGINT) << run.status;
    std::string node;
    const std::string prefix = "interrupted while writing node ";
    if (!run.err.empty()) {
      ASSERT_EQ(run.err.rfind(prefix, 0), 0u) << run.err;
      node = run.err.substr(prefix.size(), run.err.size() - prefix.size() - 1);
      ++named;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (name == "listing.out" || name == "sdfsd.txt") continue;
      if (!node.empty() && name.rfind(node + "_", 0) == 0) continue;
      EXPECT_EQ(read_file(entry.path()), read_file(whole / name)) << name << " left incomplete, message: " << run.err;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(named, 0);
}

}  // namespace
}  // namespace vandorak
