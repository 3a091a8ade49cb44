// OP2 and punch files run end to end: the curves every variant holds, the
// real files beside the repository against their truth and against the
// listing of the same run, and the answer to every file that holds no
// frequency response.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "curve_check.h"
#include "e2e_harness.h"
#include "f06_fixtures.h"
#include "results_writer.h"
#include "temp_dir.h"

namespace vandorak::e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kRealOutputs = fs::path(VANDORAK_SOURCE_DIR) / ".." / "shared" / "real-outputs";
const fs::path kRealListings = fs::path(VANDORAK_SOURCE_DIR) / ".." / "shared" / "real-listings";

struct BatchRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the batch form on input with arguments, in dir.
BatchRun run_batch(const fs::path& dir, const std::string& arguments, const fs::path& input) {
  const std::string command = "cd '" + dir.string() + "' && '" VANDORAK_BINARY "' " + arguments + " '" +
                              input.string() + "' > stdout.txt 2> stderr.txt < /dev/null";
  const int raw = std::system(command.c_str());
  BatchRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = read_file(dir / "stdout.txt");
  run.err = read_file(dir / "stderr.txt");
  return run;
}

gen::ResultsModel small_model() {
  gen::ResultsModel model;
  model.grid_points = {3, 17, 1001};
  model.scalar_points = {900};
  model.frequencies = {0.0f, 5.0f, 12.5f, 40.0f, 100.0f};
  model.subcases = {1, 2};
  model.kinds = {11, 10, 1};
  model.modes_hz = {8.5, 33.0, 71.25};
  return model;
}

// Every curve of a generated file is in the files a run writes: OP2 in
// every word size, byte order, header, sort and form, and punch files.
TEST(ResultsFiles, EveryVariantWritesTheCurvesTheFileHolds) {
  struct Variant {
    const char* name;
    bool punch;
    gen::Op2Options op2;
    gen::PunchOptions card;
  };
  std::vector<Variant> variants;
  for (const bool wide : {false, true}) {
    for (const bool big : {false, true}) {
      for (const bool sort2 : {false, true}) {
        gen::Op2Options options;
        options.words64 = wide;
        options.big_endian = big;
        options.sort2 = sort2;
        options.magnitude_phase = big;
        options.interleaved = wide;
        options.piece_words = sort2 ? 23 : 0;
        options.header = wide ? gen::Op2Options::Header::post1_versions
                              : (big ? gen::Op2Options::Header::post2 : gen::Op2Options::Header::post1);
        variants.push_back({"op2", false, options, {}});
      }
    }
  }
  for (const bool sort2 : {false, true}) {
    gen::PunchOptions card;
    card.sort2 = sort2;
    card.magnitude_phase = sort2;
    card.card_numbers = !sort2;
    card.crlf = sort2;
    variants.push_back({"punch", true, {}, card});
  }
  for (const Variant& variant : variants) {
    testing::TempDir dir;
    std::string file;
    std::string truth;
    const gen::Sink to_file = [&file](std::string_view bytes) { file.append(bytes); };
    const gen::Sink to_truth = [&truth](std::string_view bytes) { truth.append(bytes); };
    if (variant.punch) {
      gen::write_punch(small_model(), variant.card, to_file, to_truth);
    } else {
      gen::write_op2(small_model(), variant.op2, to_file, to_truth);
    }
    write_file(dir.path() / "run.res", file);
    write_file(dir.path() / "truth.csv", truth);
    const BatchRun run = run_batch(dir.path(), "--as-printed -q -o out", "run.res");
    const std::string name = std::string(variant.name) + " (variant " +
                             std::to_string(&variant - variants.data()) + ")";
    ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    EXPECT_EQ(run.err, "") << name;
    const testing::CurveCheck check = testing::check_curves(dir.path() / "truth.csv", dir.path() / "out", 1e-5);
    EXPECT_TRUE(check.faults.empty()) << name << ": " << check.faults.front();
    // 4 points x 3 kinds x 2 subcases; grid points 6 components, the scalar 1.
    EXPECT_EQ(check.curves, 2u * 3u * (3u * 6u + 1u)) << name;
    EXPECT_EQ(read_file(dir.path() / "out" / "sdfsd.txt"), "\n 3\n 17\n 1001\n 900") << name;
  }
}

TEST(ResultsFiles, TheShortReportNamesWhatWasReadFromAnOp2File) {
  testing::TempDir dir;
  gen::Op2Options options;
  write_file(dir.path() / "run.op2", gen::write_op2(small_model(), options));
  const BatchRun run = run_batch(dir.path(), "--divide-386 -o out", "run.op2");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" layout       OP2 results file\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" modes        3 natural frequencies: 8.5 33 71.25 Hz\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" subcases     2: 1 2 (their files in subcase_<id>/)\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(" points       4: 3 17 1001 900\n"), std::string::npos) << run.out;
}

// The dialogue takes a results file as it takes a listing: its natural
// frequencies from LAMA, its points, its passes.
TEST(ResultsFiles, TheDialogueReadsAnOp2File) {
  gen::Op2Options options;
  gen::ResultsModel model = small_model();
  model.subcases = {1};
  model.kinds = {11};
  const RunResult run = run_program(gen::write_op2(model, options), "small.out\n1\n");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string expected =
      "\n open small.out \n\n natural freq (Hz) \n1      8.50 \n2     33.00 \n3     71.25 \n"
      "\n\n magnitude and phase \n\n\n nodes \n\n open sdfsd.txt \n"
      "\n C O M P L E X   A C C E L E R A T I O N   V E C T O R\n \n"
      "\n 3\n 17\n 1001\n 900\n\n 4 nodes detected \n\n"
      "\n\n Divide acceleration by 386?  1=yes 2=no ";
  EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
  EXPECT_EQ(run.files.count("3_acc.x"), 1u);
  EXPECT_EQ(run.files.count("900_acc2.x"), 1u);
  EXPECT_EQ(run.files.count("900_acc.y"), 0u);
}

// A results table met twice (design cycles) is kept apart, not merged.
TEST(ResultsFiles, ARepeatedTableGoesToItsOwnDirectory) {
  testing::TempDir dir;
  gen::ResultsModel model = small_model();
  model.subcases = {1};
  gen::Op2Options options;
  options.repeat_table = 2;
  write_file(dir.path() / "run.op2", gen::write_op2(model, options));
  const BatchRun run = run_batch(dir.path(), "--as-printed -q -o out", "run.op2");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string first = read_file(dir.path() / "out" / "subcase_1" / "3_acc.x");
  const std::string second = read_file(dir.path() / "out" / "subcase_1_table2" / "3_acc.x");
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_NE(first, second);
  // Four frequencies at or above 0.001 Hz each, not eight.
  EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 4);
}

TEST(RealOutputs, EveryCurveMatchesItsTruth) {
  if (!fs::is_directory(kRealOutputs / "truth")) GTEST_SKIP() << "no " << kRealOutputs;
  std::size_t files = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kRealOutputs / "truth")) {
    // truth/<extension>_<name>.csv holds the curves of <name>.<extension>.
    const std::string truth_name = entry.path().stem().string();
    const std::size_t cut = truth_name.find('_');
    ASSERT_NE(cut, std::string::npos) << truth_name;
    const std::string file = truth_name.substr(cut + 1) + "." + truth_name.substr(0, cut);
    testing::TempDir dir;
    const BatchRun run = run_batch(dir.path(), "--as-printed -q -o out", kRealOutputs / file);
    ASSERT_EQ(run.status, 0) << file << ": " << run.err;
    const testing::CurveCheck check = testing::check_curves(entry.path(), dir.path() / "out", 1e-5);
    EXPECT_TRUE(check.faults.empty()) << file << ": " << check.faults.front();
    EXPECT_GT(check.curves, 0u) << file;
    std::printf("%s: %zu curves, %zu lines\n", file.c_str(), check.curves, check.lines);
    ++files;
  }
  EXPECT_GE(files, 2u);
}

std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> numbers;
  std::istringstream in(text);
  double value = 0;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

// simple_example.op2 and simple_example.f06 are the same run: every file
// of the one is the file of the other, to the listing's print precision.
TEST(RealOutputs, SimpleExampleOp2AgreesWithItsListing) {
  const fs::path op2 = kRealOutputs / "simple_example.op2";
  const fs::path f06 = kRealListings / "simple_example.f06";
  if (!fs::exists(op2) || !fs::exists(f06)) GTEST_SKIP() << "no " << op2 << " or " << f06;
  testing::TempDir dir;
  ASSERT_EQ(run_batch(dir.path(), "--divide-386 -q -o from_op2", op2).status, 0);
  ASSERT_EQ(run_batch(dir.path(), "--divide-386 -q -o from_f06", f06).status, 0);
  std::size_t compared = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "from_f06")) {
    const fs::path twin = dir.path() / "from_op2" / entry.path().filename();
    ASSERT_TRUE(fs::exists(twin)) << twin;
    const std::string name = entry.path().filename().string();
    if (name == "sdfsd.txt") {
      EXPECT_EQ(read_file(entry.path()), read_file(twin));
      continue;
    }
    const std::vector<double> listing = numbers_of(read_file(entry.path()));
    const std::vector<double> results = numbers_of(read_file(twin));
    ASSERT_EQ(listing.size(), results.size()) << name;
    for (std::size_t i = 0; i < listing.size(); ++i) {
      // Seven digits printed, parts combined, six written: within 2 units of the sixth.
      EXPECT_LE(std::fabs(listing[i] - results[i]), 2e-5 * std::fabs(listing[i])) << name << " value " << i;
    }
    ++compared;
  }
  EXPECT_GE(compared, 100u);
}

struct Refusal {
  const char* name;
  std::string bytes;
  std::string error;  // the whole of standard error
};

std::string op2_of(gen::Op2Options::Content content, bool wide = false) {
  gen::Op2Options options;
  options.content = content;
  options.words64 = wide;
  return gen::write_op2(small_model(), options);
}

std::string f06_listing(const std::string& echo, const std::string& body) {
  using namespace f06_fixtures;
  return "1    GENERATED RUN                                   DECEMBER  13, 2026  NX NASTRAN      PAGE     1\n" +
         echo + body + kEndOfJob;
}

// Every file without a frequency response says what it is and what it
// lacks, in one line, exits 1 and leaves nothing in the output directory.
TEST(ResultsFiles, FilesWithoutAResponseAreRefusedWithTheirOwnReason) {
  using namespace f06_fixtures;
  const std::string modes = eigen_table(2, {12.5, 40.0, 95.0});
  const Refusal refusals[] = {
      {"empty", "", "vandorak: 'in.res' is empty: it holds no results to read\n"},
      {"pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n",
       "vandorak: 'in.res' is a binary file but no OP2 file (its first record is no Fortran record holding the key 2 "
       "or 3): it holds no results that vandorak reads\n"},
      {"random OP2", op2_of(gen::Op2Options::Content::random_only),
       "vandorak: OP2 file 'in.res' holds no frequency response: its tables hold only random results (PSD, RMS, "
       "cumulative RMS, crossings)\n"},
      {"static OP2 (64-bit)", op2_of(gen::Op2Options::Content::static_only, true),
       "vandorak: OP2 file 'in.res' holds no frequency response: its tables hold only static results\n"},
      {"modal OP2", op2_of(gen::Op2Options::Content::modal_only),
       "vandorak: OP2 file 'in.res' holds no frequency response: its tables hold only real modes (eigenvectors)\n"},
      {"matrices OP2", op2_of(gen::Op2Options::Content::matrices_only),
       "vandorak: OP2 file 'in.res' holds no frequency response: its tables hold only matrices\n"},
      {"punch of complex modes",
       "$TITLE   = MODES                                                               1\n"
       "$SUBTITLE=                                                                     2\n"
       "$LABEL   =                                                                     3\n"
       "$EIGENVECTOR                                                                   4\n"
       "$REAL-IMAGINARY OUTPUT                                                         5\n"
       "$SUBCASE ID =           1                                                      6\n"
       "$EIGENVALUE = (  0.0000000E+00,  1.0000000E+00) MODE =     1                   7\n"
       "         1       G      1.000000E+00      0.000000E+00      0.000000E+00       8\n"
       "-CONT-                  0.000000E+00      0.000000E+00      0.000000E+00       9\n"
       "-CONT-                  0.000000E+00      0.000000E+00      0.000000E+00      10\n"
       "-CONT-                  0.000000E+00      0.000000E+00      0.000000E+00      11\n",
       "vandorak: punch file 'in.res' holds no frequency response: its blocks hold only complex eigenvectors\n"},
      {"static listing", f06_listing("     SOL 101\n     CEND\n", ""),
       "vandorak: listing 'in.res' holds no frequency response: it is a static run (SOL 101)\n"},
      {"modes-only listing", f06_listing("     SOL 103\n     CEND\n", modes),
       "vandorak: listing 'in.res' holds no frequency response: it is a normal-modes run (SOL 103): its natural "
       "frequencies are listed above\n"},
      {"flutter listing", f06_listing("     SOL 145\n     CEND\n", ""),
       "vandorak: listing 'in.res' holds no frequency response: it is a flutter run (SOL 145)\n"},
      {"complex-modes listing", f06_listing("     SOL 107\n     CEND\n", ""),
       "vandorak: listing 'in.res' holds no frequency response: it is a complex-eigenvalue run (SOL 107)\n"},
      {"PLOT-only listing",
       f06_listing("     SOL 111\n     CEND\n"
                   "                                        C A S E    C O N T R O L    E C H O\n"
                   "                 COMMAND\n"
                   "                 COUNT\n"
                   "                  1      ACCELERATION(PLOT,PHASE) = ALL\n"
                   "                  2      BEGIN BULK\n",
                   modes),
       "vandorak: listing 'in.res' holds no frequency response: its case control asks for ACCELERATION with PLOT "
       "only: the results are in the run's OP2 file, which vandorak reads (PARAM,POST,-1)\n"},
      {"input deck",
       "SOL 111\r\nCEND\r\nACCE(PLOT,SORT1,PHASE) = 100\r\nBEGIN BULK\r\nPARAM,POST,-1\r\n"
       "GRID,1,,0.,0.,0.\r\nENDDATA\r\n",
       "vandorak: 'in.res' is a solver's input deck (case control and bulk data), not its results: its case control "
       "asks for ACCELERATION with PLOT only: the results are in the run's OP2 file, which vandorak reads "
       "(PARAM,POST,-1)\n"},
      {"input deck printing its results",
       "SOL 108\nCEND\nDISPLACEMENT(PHASE) = ALL\nBEGIN BULK\nGRID,1,,0.,0.,0.\nENDDATA\n",
       "vandorak: 'in.res' is a solver's input deck (case control and bulk data), not its results: vandorak reads "
       "the listing (.f06), OP2 or punch file the run writes\n"},
  };
  for (const Refusal& refusal : refusals) {
    testing::TempDir dir;
    write_file(dir.path() / "in.res", refusal.bytes);
    const BatchRun run = run_batch(dir.path(), "--divide-386 -o out", "in.res");
    EXPECT_EQ(run.status, 1) << refusal.name;
    EXPECT_EQ(run.err, refusal.error) << refusal.name;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << refusal.name << ": the run left its directory";
    // The dialogue leaves nothing either: no node list, no subcase directory.
    const RunResult dialogue = run_program(refusal.bytes, "small.out\n1\n");
    EXPECT_EQ(dialogue.status, 1) << refusal.name;
    EXPECT_TRUE(dialogue.entries.empty()) << refusal.name << ": " << *dialogue.entries.begin();
    EXPECT_EQ(std::count(dialogue.err.begin(), dialogue.err.end(), '\n'), 1) << refusal.name << dialogue.err;
  }
}

// Points whose every record lies below 0.001 Hz give files of no line:
// that is no result, in any family.
TEST(ResultsFiles, NoCurveLineAtOrAbove0001HzIsNoSuccess) {
  using namespace f06_fixtures;
  gen::ResultsModel model = small_model();
  model.frequencies = {0.0f};
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"OP2 at 0 Hz", gen::write_op2(model, {}),
       "vandorak: OP2 file 'in.res' holds no response at or above 0.001 Hz: its 4 points have no curve to write\n"},
      {"listing cut after its 0 Hz block",
       eigen_table(1, {12.5}) + frequency_header(2, 1, 0.0, kAcceleration) +
           point_record(7, 'G', {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}),
       "vandorak: warning: listing 'in.res', the listing may be cut after line 18: it ends without the solver's "
       "end-of-job line\n"
       "vandorak: listing 'in.res' holds no response at or above 0.001 Hz: its 1 point has no curve to write\n"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    write_file(dir.path() / "in.res", c.bytes);
    const BatchRun run = run_batch(dir.path(), "--divide-386 -o out", "in.res");
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.err, c.error) << c.name;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.name;
  }
}

// A modes-only listing lists its natural frequencies before it is refused.
TEST(ResultsFiles, AModesOnlyListingListsItsNaturalFrequenciesFirst) {
  using namespace f06_fixtures;
  const RunResult run =
      run_program(f06_listing("     SOL 103\n     CEND\n", eigen_table(2, {12.5, 40.0, 95.0})), "small.out\n1\n");
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.out.find("\n natural freq (Hz) \n1     12.50 \n2     40.00 \n3     95.00 \n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("no eigenvalues found"), std::string::npos) << run.out;
}

// The real files without a frequency response: a static 64-bit run, a
// big-endian file of matrices, a punch file of complex modes.
TEST(RealOutputs, FilesWithoutAResponseSayWhatTheyHold) {
  const struct {
    const char* file;
    const char* error;
  } cases[] = {
      {"op2test64.op2", "holds no frequency response: its tables hold only model data (geometry, properties) and "
                        "static results\n"},
      {"single_be.op2", "holds no frequency response: its tables hold only matrices"},
      {"fsi.pch", "holds no frequency response: its blocks hold only complex eigenvectors\n"},
  };
  for (const auto& c : cases) {
    const fs::path file = kRealOutputs / c.file;
    if (!fs::exists(file)) GTEST_SKIP() << "no " << file;
    testing::TempDir dir;
    const BatchRun run = run_batch(dir.path(), "--divide-386 -o out", file);
    EXPECT_EQ(run.status, 1) << c.file;
    EXPECT_NE(run.err.find(c.error), std::string::npos) << c.file << ": " << run.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out")) << c.file;
  }
}

}  // namespace
}  // namespace vandorak::e2e
