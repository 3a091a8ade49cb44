// A run answers its node passes from one recorded scan of the listing; the
// per-node scan reads the whole listing for every node. Both must give the
// same console text, exit status and files, byte for byte: these tests run
// both on the same listings and compare.

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>

#include "driver/dialogue.h"
#include "e2e_harness.h"

namespace {

using namespace vandorak::e2e;

void expect_same_runs(std::string_view text, std::string_view input, const Prepare& prepare = {}) {
  const RunResult recorded = run_program(text, input, prepare, VANDORAK_BINARY);
  const RunResult per_node = run_program(text, input, prepare, PER_NODE_SCAN_BINARY);
  EXPECT_EQ(recorded.status, per_node.status);
  EXPECT_EQ(recorded.out, per_node.out);
  EXPECT_EQ(recorded.entries, per_node.entries);
  for (const auto& [name, content] : per_node.files) {
    const auto found = recorded.files.find(name);
    if (found == recorded.files.end()) continue;
    EXPECT_EQ(found->second, content) << name;
  }
}

std::string both_kinds(std::string_view frequency, std::string_view pairs) {
  return block(kAccTitle, frequency, pairs) + block(kDisTitle, frequency, pairs);
}

const std::string kThreePairs = pair("101", "7.720000E+02 1.5E+00 2.5E+00 3.5E+00 4.5E+00 5.5E+00") +
                                pair("102", "3.860000E+02 1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00") +
                                pair("103", "1.930000E+02 9.0E-01 8.0E-01 7.0E-01 6.0E-01 5.0E-01");

// A block title without the usual lines before it: its frequency line is
// whatever the window held.
std::string bare_block(const std::string& title, std::string_view pairs) {
  return title + "    (MAGNITUDE/PHASE)\n\n    POINT ID.   TYPE   T1\n\n" + std::string(pairs) + "   PAGE\n";
}

TEST(ScanPaths, FixturesGiveTheSameRunBothWays) {
  const std::string missing_one = pair("101", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00") +
                                  pair("103", "7.0E+00 8.0E+00 9.0E+00 1.0E+01 1.1E+01 1.2E+01");
  const std::string incomplete = pair("101", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00") +
                                 pair("102", "7.720000E+02   abc   3.0E+00 4.0E-01 5.0E-01 6.0E-01") +
                                 pair("103", "7.0E+00 8.0E+00 9.0E+00 1.0E+01 1.1E+01 1.2E+01");
  const std::string duplicated = pair("101", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00") +
                                 pair("101", "2.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00") +
                                 pair("103", "7.0E+00 8.0E+00 9.0E+00 1.0E+01 1.1E+01 1.2E+01");
  const std::string large_ids = pair("200001", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                                pair("102", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                                pair("300003", "1.930000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
  // Magnitudes kept as doubles rather than short decimals: too many digits,
  // a scale beyond 1e22, digits of 2^25 and more, and no decimal at all.
  const std::string unusual = pair("101", "3.85898212345678E+02 inf 0x1.8p3 -0.0E+00 1.0E+999 nan") +
                              pair("102", "1.2345678901234567E+00 2.0E-30 3.0E+25 4.0E+00 5.0E+00 33554432") +
                              pair("103", "33554431 1.0E-22 -1.0E+22 1.0E+00 1.0E+00 1.0E+00");
  const std::string short_line_block = "   FREQ 7.5\n\n" + bare_block(kAccTitle, kThreePairs);
  // The first acceleration block over three pages, each under the whole
  // header again; the later blocks are paged too.
  const std::string first_page = pair("101", "7.720000E+02 1.5E+00 2.5E+00 3.5E+00 4.5E+00 5.5E+00") +
                                 pair("102", "3.860000E+02 1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00");
  const std::string second_page = pair("103", "1.930000E+02 9.0E-01 8.0E-01 7.0E-01 6.0E-01 5.0E-01") +
                                  pair("104", "1.158000E+03 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
  const std::string third_page = pair("105", "1.544000E+03 2.0E+00 2.0E+00 2.0E+00 2.0E+00 2.0E+00");
  const std::string paged = both_kinds("1.0E+01", first_page) + both_kinds("1.0E+01", second_page) +
                            both_kinds("1.0E+01", third_page);
  const std::string three_pages =
      block(kAccTitle, "1.0E+01", first_page) + block(kAccTitle, "1.0E+01", second_page) +
      block(kAccTitle, "10.0", third_page) +
      block(kDisTitle, "1.0E+01", first_page + second_page) + block(kDisTitle, "1.0E+01", third_page) +
      block(kAccTitle, "2.0E+01", first_page + second_page + third_page) +
      both_kinds("3.0E+01", first_page + second_page) + both_kinds("3.0E+01", third_page);
  struct Case {
    const char* name;
    std::string listing;
  };
  const std::vector<Case> cases = {
      {"plain", listing({both_kinds("1.000000E+01", kThreePairs), both_kinds("2.000000E+01", kThreePairs), kSummary})},
      {"title on the first line", bare_block(kAccTitle, kThreePairs) + listing({both_kinds("1.0E+01", kThreePairs)})},
      {"title on the second line",
       "   FIRST LINE\n" + bare_block(kDisTitle, kThreePairs) + listing({both_kinds("1.0E+01", kThreePairs)})},
      {"short frequency line before any full one",
       short_line_block + listing({both_kinds("1.0E+01", kThreePairs), both_kinds("3.0E+01", kThreePairs)})},
      {"short frequency line after a full one",
       listing({both_kinds("1.0E+01", kThreePairs), short_line_block, kSummary})},
      {"below the threshold",
       listing({both_kinds("1.0E+01", kThreePairs), both_kinds("5.0E-04", kThreePairs),
                both_kinds("1.0E-03", kThreePairs), kSummary})},
      {"node missing from some blocks",
       listing({both_kinds("1.0E+01", kThreePairs), both_kinds("2.0E+01", missing_one),
                block(kDisTitle, "3.0E+01", missing_one)})},
      {"duplicate ids", listing({both_kinds("1.0E+01", duplicated), both_kinds("2.0E+01", kThreePairs), kSummary})},
      {"incomplete record", listing({both_kinds("1.0E+01", kThreePairs), both_kinds("2.0E+01", incomplete)})},
      {"ids above 100000",
       listing({both_kinds("1.0E+01", large_ids), both_kinds("5.0E-04", large_ids),
                both_kinds("2.0E+01", large_ids), kSummary})},
      {"blocks after the run summary",
       listing({both_kinds("1.0E+01", kThreePairs), kSummary, both_kinds("2.0E+01", kThreePairs)})},
      {"magnitudes that are no short decimals",
       listing({both_kinds("1.0E+01", unusual), both_kinds("2.0E+01", kThreePairs), both_kinds("3.0E+01", unusual)})},
      {"cut off inside a pair", listing({both_kinds("1.0E+01", kThreePairs)}) + kAccTitle + "\n\n\n\n 101 1 2.0"},
      {"first acceleration block over three pages", listing({three_pages, kSummary})},
      {"paged first block after a short frequency line", short_line_block + listing({three_pages, kSummary})},
      // A block of each kind per page: the displacement title ends the
      // first block after one page.
      {"pages of both kinds in turn", short_line_block + listing({paged, kSummary})},
      {"first block followed by an acceleration block at another frequency",
       short_line_block + listing({block(kAccTitle, "1.0E+01", first_page),
                                   block(kAccTitle, "2.0E+01", first_page + second_page), kSummary})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_same_runs(c.listing, "small.out\n1\n");
    expect_same_runs(c.listing, "small.out\n2\n");
    expect_same_runs(with_crlf(c.listing), "small.out\n1\n");
  }
}

TEST(ScanPaths, SampleListingAndAFailedWriteMidReplay) {
  const std::string sample = read_file(fs::path(VANDORAK_SOURCE_DIR) / "examples/sample.out");
  ASSERT_FALSE(sample.empty());
  expect_same_runs(sample, "small.out\n1\n");
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // The second node's pass is a replay; its files outgrow one stdio buffer,
  // so the write fails part-way through the pass.
  for (const char* name : {"106_acc.y", "113_dis2.rz"}) {
    SCOPED_TRACE(name);
    expect_same_runs(sample, "small.out\n1\n",
                     [name](const fs::path& work) { fs::create_symlink("/dev/full", work / name); });
  }
}

// Listings from the generator, damaged at random: lines dropped, repeated,
// cut, swapped, block titles moved, numbers garbled, the end cut off.
std::string damaged(const std::string& text, std::mt19937& random) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    const std::size_t stop = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, stop - start));
    start = stop;
  }
  const int edits = 1 + static_cast<int>(random() % 6);
  for (int e = 0; e < edits && !lines.empty(); ++e) {
    const std::size_t at = random() % lines.size();
    std::string& line = lines[at];
    switch (random() % 9) {
      case 0: lines.erase(lines.begin() + static_cast<long>(at)); break;
      case 1: lines.insert(lines.begin() + static_cast<long>(at), line); break;
      case 2: line = line.substr(0, random() % (line.size() + 1)); break;
      case 3: std::swap(line, lines[random() % lines.size()]); break;
      case 4: lines.insert(lines.begin() + static_cast<long>(at), random() % 2 != 0 ? kAccTitle : kDisTitle); break;
      case 5:
        if (!line.empty()) line[random() % line.size()] = "x.-+eE0 \r"[random() % 9];
        break;
      case 6: line.insert(0, std::string(150 + random() % 100, ' ')); break;  // a line read in pieces
      case 7: lines.resize(at + 1); break;
      case 8: lines.insert(lines.begin() + static_cast<long>(at), "   TOTAL WARNINGS\n"); break;
    }
  }
  std::string result;
  for (const std::string& line : lines) result += line;
  return result;
}

TEST(ScanPaths, DamagedGeneratedListingsGiveTheSameRunBothWays) {
  TempDir dir;
  const fs::path generated = dir.path() / "generated.out";
  for (unsigned seed = 1; seed <= 25; ++seed) {
    const std::string command = std::string(GEN_LISTING_BINARY) + " --nodes " + std::to_string(1 + seed % 4) +
                                " --freqs " + std::to_string(2 + seed % 5) + " --modes 2 --seed " +
                                std::to_string(seed) + " > '" + generated.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string text = read_file(generated);
    std::mt19937 random(seed);
    for (int copy = 0; copy < 8; ++copy) {
      const std::string listing = damaged(text, random);
      SCOPED_TRACE("seed " + std::to_string(seed) + " copy " + std::to_string(copy));
      expect_same_runs(listing, copy % 2 == 0 ? "small.out\n1\n" : "small.out\n2\n");
      if (::testing::Test::HasFailure()) {
        std::ofstream(dir.path() / "failing.out", std::ios::binary) << listing;
        return;
      }
    }
  }
}

// The node list is read back from its file at every pass, so an edit made
// during the run (here at the key wait of a large id's notice) changes the
// nodes of later passes, including to ids the recording does not hold.
const char* g_edited_list = nullptr;
void edit_node_list() {
  if (g_edited_list == nullptr) return;
  std::ofstream("sdfsd.txt", std::ios::binary) << g_edited_list;
  g_edited_list = nullptr;
}

// Counts the passes that read the listing rather than a recording.
struct ScanCounter : vandorak::RunObserver {
  int scans = 0;
  void node_pass_finished(vandorak::PointId, std::size_t bytes_scanned) override { scans += bytes_scanned > 0 ? 1 : 0; }
};

struct InProcessRun {
  int status;
  std::string out;
  std::map<std::string, std::string> files;
  int scans;  // passes that read the listing
};

InProcessRun run_in_process(const std::string& text, const char* edited_list, bool per_node_scan,
                            std::size_t recording_budget = 0, bool phases = false) {
  TempDir dir;
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  write_file("small.out", text);
  std::FILE* in = std::tmpfile();
  std::fputs("small.out\n1\n", in);
  std::rewind(in);
  std::FILE* out = std::tmpfile();
  g_edited_list = edited_list;
  const vandorak::Console console{out, edit_node_list};
  InProcessRun run;
  vandorak::RunOptions options;
  options.per_node_scan = per_node_scan;
  options.recording_budget = recording_budget;
  options.phases = phases;
  ScanCounter counter;
  options.observer = &counter;
  run.status = vandorak::run_dialogue(in, console, options);
  std::fflush(out);
  std::rewind(out);
  for (int c = std::getc(out); c != EOF; c = std::getc(out)) run.out.push_back(static_cast<char>(c));
  std::fclose(out);
  std::fclose(in);
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    run.files[entry.path().filename().string()] = read_file(entry.path());
  }
  run.scans = counter.scans;
  fs::current_path(previous);
  return run;
}

TEST(ScanPaths, NodeListEditedDuringTheRun) {
  const std::string pairs = pair("200001", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                            pair("102", "3.860000E+02 1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00") +
                            pair("103", "1.930000E+02 9.0E-01 8.0E-01 7.0E-01 6.0E-01 5.0E-01");
  const std::string more = pairs + pair("104", "1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
  const std::string text = listing({both_kinds("1.0E+01", pairs), both_kinds("2.0E+01", more), kSummary});
  // 104 stands in the blocks but past the three pairs a block is read as
  // holding, so no pass records it.
  for (const char* edited : {"\n 200001\n 103\n 102", "\n 200001\n 104\n 103", "\n 200001\n 999\n 200001"}) {
    SCOPED_TRACE(edited);
    const InProcessRun recorded = run_in_process(text, edited, false);
    const InProcessRun per_node = run_in_process(text, edited, true);
    EXPECT_EQ(recorded.status, per_node.status);
    EXPECT_EQ(recorded.out, per_node.out);
    EXPECT_EQ(recorded.files, per_node.files);
    EXPECT_NE(recorded.out.find("w  " + std::string(edited).substr(10, 3)), std::string::npos) << recorded.out;
  }
}

// A recording keeps a page in memory for each node it records (smaller
// pages for smaller budgets) and sends full pages to its temporary file.
// A budget too small for a page and its bookkeeping for every node serves
// them in groups, scanning again for the first node outside the group; one
// too small for a single page gives up and every pass scans. The sample's
// four nodes need 9.6 KB each; the unusual magnitudes of the other listing
// are kept as doubles.
TEST(ScanPaths, RecordingBudgetsThatHoldOnlySomeNodes) {
  const std::string sample = read_file(fs::path(VANDORAK_SOURCE_DIR) / "examples/sample.out");
  ASSERT_FALSE(sample.empty());
  const std::string unusual = pair("101", "3.85898212345678E+02 inf 0x1.8p3 -0.0E+00 1.0E+999 nan") +
                              pair("102", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00") +
                              pair("101", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00");
  std::string blocks;
  for (int f = 1; f <= 200; ++f) blocks += both_kinds(std::to_string(f) + ".0E+00", unusual);
  for (const std::string& text : {sample, listing({blocks, kSummary})}) {
    const InProcessRun per_node = run_in_process(text, nullptr, true);
    EXPECT_EQ(per_node.scans, 4 - (text == sample ? 0 : 1)) << "a pass per node";
    std::map<std::size_t, int> scans;
    for (const std::size_t budget : {100, 300, 600, 1100, 5000}) {
      SCOPED_TRACE("budget " + std::to_string(budget));
      const InProcessRun recorded = run_in_process(text, nullptr, false, budget);
      EXPECT_EQ(recorded.status, per_node.status);
      EXPECT_EQ(recorded.out, per_node.out);
      EXPECT_EQ(recorded.files, per_node.files);
      scans[budget] = recorded.scans;
    }
    if (text != sample) continue;
    EXPECT_EQ(scans[100], 4) << "no page fits";
    EXPECT_EQ(scans[5000], 1) << "every node recorded, most of it in the temporary file";
    EXPECT_TRUE(std::any_of(scans.begin(), scans.end(),
                            [](const auto& entry) { return entry.second == 2 || entry.second == 3; }))
        << "some budget serves the nodes in groups";
  }
}

// With phases the recording keeps each pair's phase line too: runs answered
// from it, whole or in groups or through its temporary file, give the
// per-node scan's phase files.
TEST(ScanPaths, RecordedPhasesGiveThePerNodeScansFiles) {
  const std::string sample = read_file(fs::path(VANDORAK_SOURCE_DIR) / "examples/sample.out");
  ASSERT_FALSE(sample.empty());
  const InProcessRun per_node = run_in_process(sample, nullptr, true, 0, true);
  ASSERT_EQ(per_node.status, 0);
  EXPECT_EQ(per_node.files.count("116_disph.rz"), 1u);
  for (const std::size_t budget : {std::size_t{600}, std::size_t{5000}, std::size_t{0}}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    const InProcessRun recorded = run_in_process(sample, nullptr, false, budget, true);
    EXPECT_EQ(recorded.out, per_node.out);
    EXPECT_EQ(recorded.files, per_node.files);
    EXPECT_LT(recorded.scans, 4);
  }
}

}  // namespace
