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

#include "dialogue_child.h"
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
  testing::DialogueChild child(binary, dir);
  EXPECT_TRUE(child.type("listing.out\n"));
  Outcome outcome;
  while (outcome.out.find("1=yes 2=no ") == std::string::npos && child.read_output(outcome.out)) {
  }
  change();
  EXPECT_TRUE(child.type("1\n"));
  child.close_input();
  child.drain(outcome.out, outcome.err);
  const int status = child.wait();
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
