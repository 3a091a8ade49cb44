// One run at a time writes into a directory: a second run refuses at once,
// or waits when asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "driver/dialogue.h"
#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;

// Holds a directory's lock as another run would.
class Holder {
 public:
  // O_CLOEXEC keeps the descriptor, and with it the lock, out of the programs that std::system
  // starts. The EXPECT requires the lock to be free when taken, so no other run may already hold
  // it.
  explicit Holder(const fs::path& directory) : fd_(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_EQ(::flock(fd_, LOCK_EX | LOCK_NB), 0);
  }
  ~Holder() { release(); }
  // Closing the only descriptor drops the flock, which lets a waiting run go on. Setting fd_ to -1
  // makes a second call, such as the one from the destructor after the thread's call, do nothing.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

void generate(const fs::path& listing) {
  // Two nodes at ten frequencies give a listing large enough for a full run. Single quotes guard
  // paths that hold spaces.
  const std::string command = "'" GEN_LISTING_BINARY "' --nodes 2 --freqs 10 > '" + listing.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
}

TEST(DirectoryLock, ASecondRunInTheSameDirectoryRefusesAtOnceAndWritesNothing) {
  testing::TempDir dir;
  generate(dir.path() / "listing.out");
  // The lock is held on the same directory the program will write into, before the program starts.
  Holder holder(dir.path());
  const std::string d = dir.path().string();
  const std::string command = "cd '" + d + "' && printf 'listing.out\\n1\\n' | '" VANDORAK_BINARY "' > out.txt 2> err.txt";
  const int raw = std::system(command.c_str());
  // Exit status 1, the first line of standard error, and the two absent result files together show
  // that the run stopped before writing anything.
  EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1);
  std::ifstream err(dir.path() / "err.txt");
  std::string line;
  std::getline(err, line);
  EXPECT_EQ(line,
            "vandorak: another run is writing into the working directory (it holds the directory's lock); wait for "
            "it to end, or ask to wait for it (--wait)");
  EXPECT_FALSE(fs::exists(dir.path() / "sdfsd.txt"));
  EXPECT_FALSE(fs::exists(dir.path() / "101_acc.x"));
}

TEST(DirectoryLock, ARunAskedToWaitGoesOnWhenTheOtherEnds) {
  testing::TempDir dir;
  generate(dir.path() / "listing.out");
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  Holder holder(out);
  // The thread releases the lock after 200 ms. Without wait_for_directory the run would refuse at
  // once, so finishing with status 0 means it waited.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.release();
  });
  RunOptions options;
  options.listing = (dir.path() / "listing.out").string();
  options.unit_answer = 1;
  options.output_directory = out.string();
  options.wait_for_directory = true;
  std::FILE* sink = std::tmpfile();
  const int status = run_dialogue(stdin, Console{sink, nullptr}, options);
  std::fclose(sink);
  // The thread is joined before the checks, so holder is never used after the test returns.
  release.join();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(out / "101_acc.x"));
}

TEST(DirectoryLock, TheBatchFormWaitsWhenAsked) {
  testing::TempDir dir;
  generate(dir.path() / "listing.out");
  const fs::path out = dir.path() / "out";
  fs::create_directory(out);
  Holder holder(out);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    holder.release();
  });
  // The batch form takes the unit answer as a flag and the output directory from -o, so no
  // scripted input is needed.
  const std::string run = "'" VANDORAK_BINARY "' --divide-386 -q --wait -o '" + out.string() + "' '" +
                          (dir.path() / "listing.out").string() + "'";
  const int status = std::system(run.c_str());
  release.join();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(fs::exists(out / "101_acc.x"));
}

}  // namespace
}  // namespace vandorak
