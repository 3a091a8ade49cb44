// The recording's temporary file never costs a run its result: when that
// file cannot grow (its disk full: here a file-size limit that the response
// files stay under), the run falls back and writes the same files.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "e2e_harness.h"
#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;

using e2e::read_file;

// Runs the batch form on listing into out; a limit above 0 caps the size
// of every file the run writes.
int run_batch(const fs::path& listing, const fs::path& out, rlim_t limit) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (limit > 0) {
      const rlimit cap{limit, limit};
      // Past the limit a write fails (EFBIG) instead of killing the run.
      if (setrlimit(RLIMIT_FSIZE, &cap) != 0 || std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR) _exit(126);
    }
    execl(VANDORAK_BINARY, VANDORAK_BINARY, "--as-printed", "-q", "-o", out.c_str(), listing.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FullDisk, ATemporaryFileThatCannotGrowLeavesTheRunAndItsFilesAsTheyWere) {
  struct Case {
    const char* what;
    const char* options;
  };
  // Listings whose records are several times the recordings' memory
  // budgets, with response files of about 12 KB.
  const Case cases[] = {
      {"first layout", "--nodes 300 --freqs 400"},
      {"by frequency", "--layout sort1 --nodes 300 --freqs 400"},
      {"by point", "--layout sort2 --nodes 300 --freqs 400"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path listing = dir.path() / "listing.out";
    const std::string generate = "'" GEN_LISTING_BINARY "' " + std::string(c.options) + " > '" + listing.string() + "'";
    ASSERT_EQ(std::system(generate.c_str()), 0);
    ASSERT_EQ(run_batch(listing, dir.path() / "free", 0), 0);
    ASSERT_EQ(run_batch(listing, dir.path() / "capped", 256 * 1024), 0);
    std::size_t compared = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir.path() / "free")) {
      if (!entry.is_regular_file()) continue;
      const fs::path relative = fs::relative(entry.path(), dir.path() / "free");
      ASSERT_LT(fs::file_size(entry.path()), 256u * 1024u) << relative;
      EXPECT_EQ(read_file(dir.path() / "capped" / relative), read_file(entry.path())) << relative;
      ++compared;
    }
    EXPECT_GT(compared, 300u * 24u);
  }
}

// An output disk that holds the run's files with 2% to spare: the
// recording's file goes elsewhere, so the run succeeds. Needs a tmpfs,
// which only root can mount.
TEST(FullDisk, AnOutputDiskThatHoldsTheFilesIsEnough) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "listing.out";
  const std::string generate = "'" GEN_LISTING_BINARY "' --nodes 100 --freqs 1000 > '" + listing.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  ASSERT_EQ(run_batch(listing, dir.path() / "free", 0), 0);
  std::uintmax_t needed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "free")) {
    needed += (fs::file_size(entry.path()) + 4095) / 4096 * 4096;
  }
  const fs::path disk = dir.path() / "disk";
  fs::create_directory(disk);
  const std::string options = "size=" + std::to_string(needed + needed / 50);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  EXPECT_EQ(run_batch(listing, disk / "out", 0), 0);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "free")) {
    EXPECT_EQ(read_file(disk / "out" / entry.path().filename()), read_file(entry.path())) << entry.path().filename();
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace vandorak
