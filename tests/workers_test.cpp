// Writing the response files in the background (-j 2 and more) against
// writing them in the passes (-j 1): the same console text, standard error,
// status and files, byte for byte, for every family and layout; an
// interrupt leaves every file whole or absent and names the points it
// stopped; a file that cannot be made or written stops the run at its
// point, with none of that point's files left half written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue_child.h"
#include "e2e_harness.h"
#include "temp_dir.h"

namespace vandorak::e2e {
namespace {

// Runs the batch form with arguments on input, linked into the run's
// directory under its own name.
RunResult run_on(const fs::path& input, const std::string& arguments, const Prepare& prepare = {}) {
  RunResult run = run_in_directory(
      "",
      [&](const fs::path& work) {
        fs::create_symlink(input, work / input.filename());
        if (prepare) prepare(work);
      },
      VANDORAK_BINARY, arguments + " '" + input.filename().string() + "'");
  run.entries.erase(input.filename().string());
  return run;
}

void expect_same(const RunResult& one, const RunResult& other) {
  EXPECT_EQ(one.status, other.status);
  EXPECT_EQ(one.out, other.out);
  EXPECT_EQ(one.err, other.err);
  EXPECT_EQ(one.entries, other.entries);
  EXPECT_EQ(one.files.size(), other.files.size());
  for (const auto& [name, content] : one.files) {
    const auto found = other.files.find(name);
    ASSERT_NE(found, other.files.end()) << name;
    EXPECT_EQ(found->second, content) << name;
  }
}

struct Generated {
  const char* name;
  std::string command;  // writes the input to the path that follows it
};

// Inputs of every family: the examples, the real runs beside the sources
// when they are there, and generated ones (subcases, three kinds, scalar
// points, real and imaginary parts, a point whose lines go out in several
// parts, listings read in two parts).
std::vector<fs::path> inputs(const fs::path& folder) {
  std::vector<fs::path> paths;
  for (const char* name : {"examples/sample.out", "examples/sample_sort1.f06", "examples/sample.op2"}) {
    paths.push_back(fs::path(VANDORAK_SOURCE_DIR) / name);
  }
  for (const char* shared : {"../shared/real-listings", "../shared/real-outputs"}) {
    const fs::path directory = fs::path(VANDORAK_SOURCE_DIR) / shared;
    if (!fs::is_directory(directory)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".out" || extension == ".f06" || extension == ".op2" || extension == ".pch") {
        paths.push_back(entry.path());
      }
    }
  }
  const std::string listing = "'" GEN_LISTING_BINARY "' ";
  const std::string results = "'" GEN_RESULTS_BINARY "' ";
  const Generated generated[] = {
      {"classic.out", listing + "--nodes 30 --freqs 120 --seed 3 >"},
      {"long_point.out", listing + "--nodes 2 --freqs 12000 --seed 4 >"},
      {"sort1.f06", listing + "--layout sort1 --nodes 20 --freqs 80 --subcases 2 --kinds acc,vel,dis "
                              "--scalar-points 2 --seed 5 >"},
      {"sort2.f06", listing + "--layout sort2 --nodes 20 --freqs 80 --form real-imag --seed 6 >"},
      // Listings large enough to be read in two parts at once.
      {"sort1_large.f06", listing + "--layout sort1 --nodes 30 --freqs 300 --seed 7 >"},
      {"sort2_large.f06", listing + "--layout sort2 --nodes 30 --freqs 300 --form real-imag --seed 8 >"},
      {"run.op2", results + "op2 --points 30 --freqs 150 -o"},
      {"run.pch", results + "punch --points 30 --freqs 150 --mag-phase -o"},
  };
  for (const Generated& g : generated) {
    const fs::path path = folder / g.name;
    EXPECT_EQ(std::system((g.command + " '" + path.string() + "' 2> /dev/null").c_str()), 0) << g.name;
    paths.push_back(path);
  }
  return paths;
}

TEST(Workers, EveryInputGivesTheSameRunWithOneWorkerOrMore) {
  testing::TempDir folder;
  for (const fs::path& input : inputs(folder.path())) {
    for (const char* arguments : {"--as-printed --trace", "--divide-386 --trace --phase"}) {
      SCOPED_TRACE(input.filename().string() + " " + arguments);
      const RunResult one = run_on(input, std::string(arguments) + " -j 1");
      for (const char* workers : {" -j 2", " -j 3"}) {
        SCOPED_TRACE(workers);
        expect_same(one, run_on(input, arguments + std::string(workers)));
      }
    }
  }
}

// The drawing processes are forked while the run has one thread: a process
// forked beside the writing threads may inherit a lock that one of them
// holds, and wait for it for ever. Watched with strace, for both kinds of
// run; skipped where strace is missing or may not trace (the leak checker
// of a sanitized build cannot work under it, and is turned off).
TEST(Workers, DrawingProcessesAreForkedBeforeTheWritingThreadsStart) {
  if (std::system("strace -f -o /dev/null true > /dev/null 2>&1") != 0) GTEST_SKIP() << "strace cannot trace here";
  for (const char* name : {"examples/sample.out", "examples/sample_sort1.f06", "examples/sample.op2"}) {
    SCOPED_TRACE(name);
    testing::TempDir folder;
    const fs::path trace = folder.path() / "trace.txt";
    const std::string command = "cd '" + folder.path().string() +
                                "' && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq"
                                " -e trace=clone,clone3,fork,vfork -o '" +
                                trace.string() + "' '" VANDORAK_BINARY "' --divide-386 --plot -j 2 -o out '" +
                                (fs::path(VANDORAK_SOURCE_DIR) / name).string() + "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // Lines are "<pid> <call>(...) = <new id>", or a call split into
    // "<unfinished ...>" and "<... resumed>" lines, or "<pid> +++ exited".
    std::istringstream lines(read_file(trace));
    std::string line;
    long run = 0;
    std::set<long> threads;  // the run's threads alive
    std::map<long, std::string> unfinished;
    int processes = 0;
    int thread_starts = 0;
    while (std::getline(lines, line)) {
      const long pid = std::strtol(line.c_str(), nullptr, 10);
      if (run == 0) run = pid;
      if (line.find("+++ exited") != std::string::npos || line.find("+++ killed") != std::string::npos) {
        threads.erase(pid);
        continue;
      }
      if (pid != run) continue;
      if (line.find("<unfinished ...>") != std::string::npos) {
        unfinished[pid] = line;
        continue;
      }
      if (line.find("resumed>") != std::string::npos) line = unfinished[pid] + line;
      const std::size_t equals = line.rfind("= ");
      if (equals == std::string::npos) continue;
      const long made = std::strtol(line.c_str() + equals + 2, nullptr, 10);
      if (made <= 0) continue;
      if (line.find("CLONE_THREAD") != std::string::npos) {
        threads.insert(made);
        ++thread_starts;
      } else {
        EXPECT_TRUE(threads.empty()) << "forked beside a running thread: " << line;
        ++processes;
      }
    }
    EXPECT_GE(processes, 1);  // drawing processes there are
    EXPECT_GE(thread_starts, 1);
  }
}

// A name of a point's files taken by a directory: both ways stop at that
// point with the same text and reason; in the background none of the
// point's files is left (in the passes, those made before it are left empty).
TEST(Workers, AFileThatCannotBeMadeStopsTheRunAtItsPoint) {
  struct Case {
    const char* input;
    const char* in_the_way;
    const char* point;
  };
  const Case cases[] = {
      {"examples/sample.out", "113_acc.z", "113_"},
      {"examples/sample.op2", "3_dis2.y", "3_"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const fs::path input = fs::path(VANDORAK_SOURCE_DIR) / c.input;
    const auto block = [&c](const fs::path& work) { fs::create_directory(work / c.in_the_way); };
    const RunResult one = run_on(input, "--as-printed --trace -j 1", block);
    const RunResult two = run_on(input, "--as-printed --trace -j 2", block);
    EXPECT_EQ(one.status, 1);
    EXPECT_EQ(two.status, 1);
    EXPECT_EQ(one.out, two.out);
    EXPECT_EQ(one.err, two.err);
    EXPECT_NE(two.err.find(std::string("cannot create '") + c.in_the_way + "'"), std::string::npos) << two.err;
    // The same files but the point's, byte for byte.
    std::map<std::string, std::string> others = one.files;
    std::erase_if(others, [&c](const auto& file) { return file.first.rfind(c.point, 0) == 0; });
    std::string names_one, names_two;
    for (const auto& file : others) names_one += file.first + " ";
    for (const auto& file : two.files) names_two += file.first + " ";
    EXPECT_EQ(names_two, names_one);
    EXPECT_TRUE(two.files == others);
  }
}

// The listing under the name of a file to write is never emptied.
TEST(Workers, TheListingIsNeverWritten) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "106_dis.x";
  fs::copy_file(fs::path(VANDORAK_SOURCE_DIR) / "examples/sample.out", listing);
  const std::string text = read_file(listing);
  const std::string command = "cd '" + dir.path().string() + "' && '" VANDORAK_BINARY
                              "' -q --as-printed -j 2 106_dis.x 2> err.txt";
  EXPECT_NE(std::system(command.c_str()), 0);
  EXPECT_EQ(read_file(listing), text);
  EXPECT_NE(read_file(dir.path() / "err.txt").find("cannot create '106_dis.x' (file 31): it is the listing being read"),
            std::string::npos)
      << read_file(dir.path() / "err.txt");
  EXPECT_FALSE(fs::exists(dir.path() / "106_acc.x"));
}

// An output disk that fills up: the run stops with the reason in one line,
// at the point whose file could not be written. The points before it keep
// all their files, whole (the same as with room); that point and the ones
// after it keep none. Which point meets the full disk depends on how the
// two writers' work interleaves, so the files left are checked against the
// point named, whichever it is.
TEST(Workers, AFullDiskLeavesNoHalfFile) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "listing.out";
  const std::string generate = "'" GEN_LISTING_BINARY "' --nodes 40 --freqs 400 > '" + listing.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const auto run = [&](const fs::path& out) {
    const std::string command = "'" VANDORAK_BINARY "' -q --as-printed -j 2 -o '" + out.string() + "' '" +
                                listing.string() + "' 2> '" + out.string() + ".err'";
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  };
  ASSERT_EQ(run(dir.path() / "free"), 0);
  const fs::path disk = dir.path() / "disk";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{disk};
  for (int trial = 0; trial < 5; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const fs::path out = disk / ("out" + std::to_string(trial));
    EXPECT_EQ(run(out), 1);
    const std::string err = read_file(fs::path(out.string() + ".err"));
    const std::string lead = "vandorak: cannot write '" + out.string() + "/";
    ASSERT_EQ(err.rfind(lead, 0), 0u) << err;
    EXPECT_NE(err.find("No space left on device\n"), std::string::npos) << err;
    const long failed = std::stol(err.substr(lead.size()));  // the point whose file failed
    // The generated listing gives its points in ascending order.
    std::set<std::string> expected;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "free")) {
      const std::string name = entry.path().filename().string();
      if (name != "sdfsd.txt" && std::stol(name) < failed) expected.insert(name);
    }
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
      const std::string name = entry.path().filename().string();
      if (name == "sdfsd.txt" || name.rfind(".vandorak", 0) == 0) continue;
      EXPECT_EQ(read_file(entry.path()), read_file(dir.path() / "free" / name)) << name << " left half written";
      left.insert(name);
    }
    EXPECT_TRUE(left == expected) << left.size() << " files left, " << expected.size()
                                  << " expected: those of the points before " << failed;
    fs::remove_all(out);  // room for the next trial
  }
}

// An interrupt at any moment: every file left is whole, and each point
// whose files were being written is named.
TEST(Workers, AnInterruptLeavesEveryFileWholeOrAbsent) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "listing.out";
  const std::string generate = "'" GEN_LISTING_BINARY "' --nodes 300 --freqs 60 > '" + listing.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const fs::path whole = dir.path() / "whole";
  fs::create_directory(whole);
  const std::string full = "cd '" + whole.string() + "' && '" VANDORAK_BINARY "' -q --as-printed -j 1 '" +
                           listing.string() + "'";
  ASSERT_EQ(std::system(full.c_str()), 0);

  std::mt19937 random(20261213);
  int named = 0;
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const fs::path work = dir.path() / ("run" + std::to_string(trial));
    fs::create_directory(work);
    testing::DialogueChild child(VANDORAK_BINARY, work,
                                 {"--as-printed", "--trace", "-j", "2", listing.string()});
    child.close_input();
    std::string shown;
    while (shown.size() < 20000 && child.read_output(shown)) {
    }
    fcntl(child.output(), F_SETFL, O_NONBLOCK);
    const auto moment = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 4000);
    while (std::chrono::steady_clock::now() < moment) {
      char bytes[4096];
      if (read(child.output(), bytes, sizeof bytes) == 0) break;
    }
    kill(child.pid(), SIGINT);
    fcntl(child.output(), F_SETFL, 0);
    std::string err;
    child.drain(shown, err);
    const int status = child.wait();
    if (WIFEXITED(status)) continue;  // it ended first
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t end = err.find('\n', at);
      ASSERT_NE(end, std::string::npos) << err;
      EXPECT_EQ(err.compare(at, 31, "interrupted while writing node "), 0) << err;
      at = end + 1;
      ++named;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(work)) {
      const std::string name = entry.path().filename().string();
      if (name == "sdfsd.txt") continue;
      EXPECT_EQ(read_file(entry.path()), read_file(whole / name)) << name << " left half written: " << err;
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(named, 0);
}

}  // namespace
}  // namespace vandorak::e2e
