// A listing changed while a run reads it stops the run, in both scan
// paths: the change is made while the dialogue waits at its unit question,
// after discovery and before the first node's pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs binary in dir with the listing's name typed, waits for the unit
// question, calls change, then answers it.
Outcome run_changing(const char* binary, const fs::path& dir, const std::function<void()>& change) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(binary, binary, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  const std::string name = "listing.out\n";
  EXPECT_EQ(write(in[1], name.data(), name.size()), static_cast<ssize_t>(name.size()));
  Outcome outcome;
  auto read_some = [&](int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) into.append(buffer, static_cast<std::size_t>(n));
    return n > 0;
  };
  while (outcome.out.find("1=yes 2=no ") == std::string::npos && read_some(out[0], outcome.out)) {
  }
  change();
  EXPECT_EQ(write(in[1], "1\n", 2), 2);
  close(in[1]);
  while (read_some(out[0], outcome.out)) {
  }
  while (read_some(err[0], outcome.err)) {
  }
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

TEST(ListingChangedUnderTheRun, StopsTheRunInBothScanPaths) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
  };
  const Change changes[] = {
      {"appended to", [](const fs::path& listing) { std::ofstream(listing, std::ios::app) << "   MORE TEXT\n"; }},
      {"truncated", [](const fs::path& listing) { fs::resize_file(listing, fs::file_size(listing) / 2); }},
      {"replaced under its name",
       [](const fs::path& listing) {
         fs::copy_file(listing, listing.string() + ".new");
         fs::rename(listing.string() + ".new", listing);
       }},
  };
  for (const char* binary : {VANDORAK_BINARY, PER_NODE_SCAN_BINARY}) {
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(binary) + ": " + change.what);
      testing::TempDir dir;
      const fs::path listing = dir.path() / "listing.out";
      const std::string generate = "'" GEN_LISTING_BINARY "' --nodes 3 --freqs 20 > '" + listing.string() + "'";
      ASSERT_EQ(std::system(generate.c_str()), 0);
      const Outcome outcome = run_changing(binary, dir.path(), [&] { change.apply(listing); });
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.err,
                "vandorak: listing 'listing.out' changed while the run read it (its size, time or file is not "
                "what it was): its results would mix two listings\n");
      EXPECT_NE(outcome.out.find("Input file error \n"), std::string::npos);
      EXPECT_EQ(outcome.out.find(" end "), std::string::npos);
    }
  }
}

TEST(ListingChangedUnderTheRun, AnUnchangedListingRunsToItsEnd) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "listing.out";
  const std::string generate = "'" GEN_LISTING_BINARY "' --nodes 3 --freqs 20 > '" + listing.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const Outcome outcome = run_changing(VANDORAK_BINARY, dir.path(), [] {});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("\n\n end \n"), std::string::npos);
}

}  // namespace
}  // namespace vandorak
