// Runs the built program on small listings with scripted answers and checks
// what it prints and the files it leaves behind.

#include "e2e_harness.h"

namespace {

using namespace vandorak::e2e;

// ---------------------------------------------------------------------------
// What the program prints

std::string banner() {
  // Everything the program prints before it reads the listing name. Every expected console text in
  // this file starts with it, including those of runs that fail at once.
  return "\n\n vandorak  ver 1.1   May 2, 2008"
         "\n\n The input file is the NE/Nastran output file where "
         "\n a force frequency function was applied to the FE model. "
         "\n i.e. The analysis type is SOL SEMFREQ."
         "\n\n The base input is assumed to be a constant amplitude frequency function. \n"
         "\n\n The program thus outputs transmissibility functions. \n"
         "\n\n Enter input filename \n";
}

// The expected texts of runs that stop on an error end with this prompt.
constexpr std::string_view kExitKey = "\n press any key to exit \n";
constexpr std::string_view kContinueKey = "\n press any key to continue \n";
// Each warning of the eigenvalue table is followed by kContinueKey in the expected texts; the run
// goes on after either warning.
constexpr std::string_view kNoEigenvalues = "\n\n Warning:  no eigenvalues found. \n";
constexpr std::string_view kOneEigenvalue = "\n\n Warning:  only one eigenvalue found. \n";
// The program prints this between the eigenvalue rows and the node list, even when the node search
// then finds nothing.
constexpr std::string_view kNodeHeadings = "\n\n magnitude and phase \n\n\n nodes \n\n open sdfsd.txt \n";
// The answer is read after the node list has been printed. NodePasses shows that only the answer 1
// divides translational acceleration.
constexpr std::string_view kUnitQuestion = "\n\n Divide acceleration by 386?  1=yes 2=no ";
constexpr std::string_view kEnd = "\n\n end \n";

// Up to the natural frequency heading.
std::string opening(std::string_view name = kListingName) {
  // name is echoed between "open " and a space, so a listing named small.out prints "\n open
  // small.out \n".
  return banner() + "\n open " + std::string(name) + " \n" + "\n natural freq (Hz) \n";
}

// The node list of the first acceleration block; title is its line as read.
std::string discovery(std::string_view title, const std::vector<long>& ids) {
  // Each id gets its own line after "\n ", and the count follows. For example, ids {101, 102} end
  // with "\n 101\n 102\n\n 2 nodes detected \n\n". An empty list prints "0 nodes detected".
  std::string text = std::string(kNodeHeadings) + "\n " + std::string(title) + " \n";
  for (long id : ids) text += "\n " + std::to_string(id);
  text += "\n\n " + std::to_string(ids.size()) + " nodes detected \n\n";
  return text;
}

// The 24 response file names of a node, in unit order.
std::vector<std::string> response_names(long id) {
  // Kind is the outer loop and axis the inner one, so index 0 is _acc.x, 6 is _acc2.x, 12 is
  // _dis.x and 18 is _dis2.x. EachFileCarriesItsOwnColumnAndKind pairs its values with the names
  // by this index.
  std::vector<std::string> names;
  for (const char* kind : {"_acc", "_acc2", "_dis", "_dis2"}) {
    for (const char* axis : {".x", ".y", ".z", ".rx", ".ry", ".rz"}) {
      names.push_back(std::to_string(id) + kind + axis);
    }
  }
  return names;
}

std::string node_pass_start(long im, long many, long id) {
  // im counts passes from zero and many is the node count, so the second pass of two nodes prints
  // "im=1  many=2" and "w  102 0  ". The file-failure tests use this start on its own, because
  // those passes stop before "core1".
  return "\n\n im=" + std::to_string(im) + "  many=" + std::to_string(many) + "\n" + "w  " +
         std::to_string(id) + " 0  \n" + "\n outputfiles \n" + "\n";
}

// One node pass; notices are whatever the scan prints between its start and
// the closing of the files.
std::string node_pass(long im, long many, long id, std::string_view notices = "") {
  // The notices sit between "core1" and "closefiles", and the 24 file names follow in
  // response_names order.
  std::string text = node_pass_start(im, many, id) + " core1 \n" + std::string(notices) + "\n closefiles\n";
  for (const std::string& name : response_names(id)) text += "\n    " + name + " ";
  return text;
}

// Two nodes, acceleration and displacement at 10 Hz and 20 Hz, written out
// in full as the reference layout.
const std::string kTwoNodes =
    "   JOB ECHO\n"
    "\n"
    "                    R E A L   E I G E N V A L U E S\n"
    "\n"
    "   MODE     EIGENVALUE       RADIANS          CYCLES       GENERALIZED    GENERALIZED\n"
    "  NUMBER                                                      MASS         STIFFNESS\n"
    "       1   3.947842E+03   6.283185E+01   1.000000E+01   1.000000E+00   3.947842E+03\n"
    "       2   1.579137E+04   1.256637E+02   2.000000E+01   1.000000E+00   1.579137E+04\n"
    "   MAX. ORTHOGONALITY ERROR = 1.1E-13\n"
    "\n"
    "   PAGE HEADER TEXT\n"
    "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =   1.000000E+01\n"
    "\n"
    "        C O M P L E X   A C C E L E R A T I O N   V E C T O R\n"
    "                                                          (MAGNITUDE/PHASE)\n"
    "\n"
    "      POINT ID.   TYPE          T1             T2             T3             R1             R2             R3\n"
    "\n"
    "       101       1   7.720000E+02   1.158000E+03   1.544000E+03   4.000000E-01   5.000000E-01   6.000000E-01\n"
    "                     10.0000   20.0000   30.0000   40.0000   50.0000   60.0000\n"
    "       102       1   3.860000E+01   7.720000E+01   1.158000E+02   1.000000E-01   2.000000E-01   3.000000E-01\n"
    "                     11.0000   21.0000   31.0000   41.0000   51.0000   61.0000\n"
    "   PAGE HEADER TEXT\n"
    "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =   1.000000E+01\n"
    "\n"
    "        C O M P L E X   D I S P L A C E M E N T   V E C T O R\n"
    "                                                          (MAGNITUDE/PHASE)\n"
    "\n"
    "      POINT ID.   TYPE          T1             T2             T3             R1             R2             R3\n"
    "\n"
    "       101       1   3.860000E+00   1.000000E-02   2.000000E-02   3.000000E-03   4.000000E-03   5.000000E-03\n"
    "                     10.0000   20.0000   30.0000   40.0000   50.0000   60.0000\n"
    "       102       1   7.720000E+00   1.000000E-01   2.000000E-01   3.000000E-02   4.000000E-02   5.000000E-02\n"
    "                     11.0000   21.0000   31.0000   41.0000   51.0000   61.0000\n"
    "   PAGE HEADER TEXT\n"
    "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =   2.000000E+01\n"
    "\n"
    "        C O M P L E X   A C C E L E R A T I O N   V E C T O R\n"
    "                                                          (MAGNITUDE/PHASE)\n"
    "\n"
    "      POINT ID.   TYPE          T1             T2             T3             R1             R2             R3\n"
    "\n"
    "       101       1   1.930000E+02   3.860000E+02   5.790000E+02   8.000000E-01   9.000000E-01   1.000000E+00\n"
    "                     12.0000   22.0000   32.0000   42.0000   52.0000   62.0000\n"
    "       102       1   3.860000E+03   3.860000E+02   3.860000E+02   2.000000E+00   3.000000E+00   4.000000E+00\n"
    "                     13.0000   23.0000   33.0000   43.0000   53.0000   63.0000\n"
    "   PAGE HEADER TEXT\n"
    "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =   2.000000E+01\n"
    "\n"
    "        C O M P L E X   D I S P L A C E M E N T   V E C T O R\n"
    "                                                          (MAGNITUDE/PHASE)\n"
    "\n"
    "      POINT ID.   TYPE          T1             T2             T3             R1             R2             R3\n"
    "\n"
    "       101       1   1.930000E+00   2.000000E-02   3.000000E-02   4.000000E-03   5.000000E-03   6.000000E-03\n"
    "                     12.0000   22.0000   32.0000   42.0000   52.0000   62.0000\n"
    "       102       1   3.860000E+00   2.000000E-01   3.000000E-01   4.000000E-02   5.000000E-02   6.000000E-02\n"
    "                     13.0000   23.0000   33.0000   43.0000   53.0000   63.0000\n"
    "   PAGE HEADER TEXT\n"
    "   TOTAL WARNINGS = 0\n";

// What a run on a listing with the two-row eigenvalue table prints up to its
// unit question, its nodes being ids.
std::string run_start(const std::vector<long>& ids) {
  // Every run that reaches its node passes prints this prefix. kEigenRows and kAccTitle must match
  // the table and block title of the listing used.
  return opening() + kEigenRows + discovery(kAccTitle, ids) + std::string(kUnitQuestion);
}

// What a run on kTwoNodes prints after its unit answer.
std::string two_node_passes() { return node_pass(0, 2, 101) + node_pass(1, 2, 102) + std::string(kEnd); }

std::string two_node_run() {
  // This also fits any listing whose first acceleration block lists 101 then 102, whatever its
  // values.
  return run_start({101, 102}) +
         two_node_passes();
}

std::set<std::string> names_of(const std::map<std::string, std::string>& files) {
  // The contents are dropped so that a test can compare just the set of files made.
  std::set<std::string> names;
  for (const auto& [name, text] : files) names.insert(name);
  return names;
}

std::set<std::string> expected_names(const std::vector<long>& ids) {
  // The set collapses a repeated id, so {101, 101} gives the same 25 names as {101}: sdfsd.txt
  // plus 24 response files.
  std::set<std::string> names{"sdfsd.txt"};
  for (long id : ids) {
    for (const std::string& name : response_names(id)) names.insert(name);
  }
  return names;
}

// ---------------------------------------------------------------------------
// Startup: the listing, the natural frequencies, the node list

struct UnopenableListing {
  // what labels the case in SCOPED_TRACE. An empty prepare leaves the work directory untouched
  // before the run.
  const char* what;
  const char* input;
  Prepare prepare;
};

TEST(Startup, ListingThatCannotBeOpenedStopsBeforeAnyFileIsMade) {
  // A missing file, a directory with the listing's name, and input that ends before any name all
  // take the same error path.
  const std::vector<UnopenableListing> cases = {
      {"missing", "small.out\n1\n", {}},
      {"directory", "small.out\n1\n", [](const fs::path& work) { fs::create_directory(work / "small.out"); }},
      {"no name at all", "", {}},
  };
  for (const UnopenableListing& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = run_in_directory(c.input, c.prepare);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, banner() + "Input file error \n" + std::string(kExitKey));
    // No response files and no sdfsd.txt are made: the listing check comes before any output file
    // is opened.
    EXPECT_TRUE(run.files.empty());
    // When prepare made a directory named small.out, that directory must be the only entry.
    // Otherwise the work directory must stay empty.
    if (c.prepare) {
      EXPECT_EQ(run.entries, std::set<std::string>{"small.out"});
    } else {
      EXPECT_TRUE(run.entries.empty());
    }
  }
}

TEST(Startup, UnreadableListingIsAnInputFileError) {
  const RunResult run = run_in_directory("small.out\n", [](const fs::path& work) {
    write_file(work / "small.out", kTwoNodes);
    fs::permissions(work / "small.out", fs::perms::none);
  });
  // A user who can read despite fs::perms::none gets a normal run, and the test has nothing to
  // check.
  if (run.status == 0) GTEST_SKIP() << "permissions do not stop this user from reading";
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, banner() + "Input file error \n" + std::string(kExitKey));
  EXPECT_EQ(run.entries, std::set<std::string>{"small.out"});
}

struct EigenvalueCase {
  const char* what;
  std::string table;
  std::string printed;  // the rows and any warning
};

TEST(Startup, NaturalFrequencyTablePrintsTheCyclesColumnOfEachRow) {
  // Each row prints its mode number and its CYCLES column with two decimals. For example,
  // 1.234567E+05 prints as 123456.70. The blank lines between rows print nothing.
  const std::vector<EigenvalueCase> cases = {
      {"three rows, blank lines between them",
       "                    R E A L   E I G E N V A L U E S\n"
       "\n"
       "   MODE     EIGENVALUE       RADIANS          CYCLES       GENERALIZED    GENERALIZED\n"
       "  NUMBER                                                      MASS         STIFFNESS\n"
       "       1   6.168503E+01   7.853982E+00   1.250000E+00   1.000000E+00   6.168503E+01\n"
       "\n"
       "       2   8.236875E+06   2.870000E+03   4.567800E+02   1.000000E+00   8.236875E+06\n"
       "\n"
       "      10   6.017000E+11   7.757000E+05   1.234567E+05   1.000000E+00   6.017000E+11\n"
       "   MAX. ORTHOGONALITY ERROR = 1.1E-13\n",
       "1      1.25 \n"
       "2    456.78 \n"
       "10  123456.70 \n"},
      {"one row",
       "                    R E A L   E I G E N V A L U E S\n"
       "\n"
       "   MODE     EIGENVALUE       RADIANS          CYCLES       GENERALIZED    GENERALIZED\n"
       "  NUMBER                                                      MASS         STIFFNESS\n"
       "       1   3.947842E+03   6.283185E+01   1.000000E+01   1.000000E+00   3.947842E+03\n"
       "   MAX. ORTHOGONALITY ERROR = 1.1E-13\n",
       "1     10.00 \n" + std::string(kOneEigenvalue) + std::string(kContinueKey)},
  };
  // One acceleration block lets the run get past the table to its node headings. Its content does
  // not matter here, because only the prefix is compared.
  const std::string blocks = block(kAccTitle, "1.000000E+01", pair("101", "1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00"));
  for (const EigenvalueCase& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run = run_program("   JOB ECHO\n" + c.table + blocks, "small.out\n1\n");
    EXPECT_EQ(run.status, 0);
    const std::string expected = opening() + c.printed + std::string(kNodeHeadings);
    // Only the text up to the node headings is checked. Everything after it depends on the block,
    // not on the table.
    EXPECT_EQ(run.out.substr(0, expected.size()), expected);
  }
}

TEST(Startup, ListingWithoutEigenvalueTableWarnsAndFindsNoNodes) {
  // The table search reads the whole listing, and the node search goes on
  // from there, so the blocks are never seen.
  const std::string text = "   JOB ECHO\n" + block(kAccTitle, "1.000000E+01", pair("101", "1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")) + kSummary;
  const RunResult run = run_program(text, "small.out\n1\n");
  // With no nodes the run answers the unit question, prints "many = 0" and fails. sdfsd.txt has
  // already been created, and it stays empty.
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, opening() + std::string(kNoEigenvalues) + std::string(kContinueKey) +
                         std::string(kNodeHeadings) + std::string(kUnitQuestion) + "\n many = 0 \n");
  EXPECT_EQ(run.files, (std::map<std::string, std::string>{{"sdfsd.txt", ""}}));
}

TEST(Startup, FirstAccelerationBlockWithoutRecordsIsAnError) {
  // The node list comes only from the first acceleration block. Node 101 in the second block is
  // never listed, and the run stops with zero nodes.
  const std::string text = listing({block(kAccTitle, "1.000000E+01", ""),
                                    block(kAccTitle, "2.000000E+01", pair("101", "1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00"))});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 1);
  // The exit prompt here has two leading spaces, unlike kExitKey, so it is written out in full.
  EXPECT_EQ(run.out, opening() + kEigenRows + discovery(kAccTitle, {}) + "\n  Error:  zero nodes detected \n" +
                         "\n  press any key to exit \n");
  EXPECT_EQ(run.files, (std::map<std::string, std::string>{{"sdfsd.txt", ""}}));
}

TEST(Startup, NodesComeFromTheFirstAccelerationBlockAfterTheEigenvalueTable) {
  // A block ahead of the table is not searched for nodes, but each node
  // pass reads the listing from its first line.
  const std::string early = block(kAccTitle, "5.000000E+00", pair("999", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00"));
  const std::string later = block(kAccTitle, "1.000000E+01", pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")) +
                            block(kAccTitle, "2.000000E+01", pair("999", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00"));
  const std::string text = "   JOB ECHO\n" + early + kEigenTable + later + kSummary;
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, run_start({101}) +
                         node_pass(0, 1, 101) + std::string(kEnd));
  // 999 is never listed, so it gets no files even though it has records at 5 Hz and 20 Hz.
  EXPECT_EQ(run.files.at("sdfsd.txt"), "\n 101");
  // Only the 10 Hz block holds 101: 772 / 386 = 2. The 5 Hz block ahead of the table is read
  // during the pass, but holds no record of 101.
  EXPECT_EQ(run.files.at("101_acc.x"), "1.00000e+001 \t 2.00000e+000 \n");
  EXPECT_EQ(names_of(run.files), expected_names({101}));
}

TEST(Startup, ListingNameAndUnitAnswerOnOneLine) {
  // The name and the answer are read as separate words, so one line works the same as two.
  const RunResult run = run_program(kTwoNodes, "small.out 1\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, two_node_run());
  EXPECT_EQ(run.files.at("101_acc.x"), "1.00000e+001 \t 2.00000e+000 \n"
                                       "2.00000e+001 \t 5.00000e-001 \n");
}

// ---------------------------------------------------------------------------
// Node passes and response files

TEST(NodePasses, TwoNodeRunPrintsItsTraceAndWritesEveryFile) {
  const RunResult run = run_program(kTwoNodes, "small.out\n1\n");
  // Two nodes give two passes and 49 files: sdfsd.txt plus 24 per node.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, two_node_run());
  EXPECT_EQ(names_of(run.files), expected_names({101, 102}));

  // sdfsd.txt holds each listed id after "\n ", in node order, with no final newline.
  EXPECT_EQ(run.files.at("sdfsd.txt"), "\n 101\n 102");
  // Worked values: 101_acc.x is 772 / 386 = 2 at 10 Hz and 193 / 386 = 0.5 at 20 Hz, and its
  // square file holds 4 and 0.25. For 102, 38.6 / 386 = 0.1 and 3860 / 386 = 10. 102_dis2.x is
  // 7.72 squared, 59.5984, and 3.86 squared, 14.8996. 101_acc2.rz is 0.6 squared, 0.36, and 1.0
  // squared.
  const std::map<std::string, std::string> expected = {
      // Translational accelerations are divided by 386, the squares follow.
      {"101_acc.x", "1.00000e+001 \t 2.00000e+000 \n"
                    "2.00000e+001 \t 5.00000e-001 \n"},
      {"101_acc2.x", "1.00000e+001 \t 4.00000e+000 \n"
                     "2.00000e+001 \t 2.50000e-001 \n"},
      {"102_acc.x", "1.00000e+001 \t 1.00000e-001 \n"
                    "2.00000e+001 \t 1.00000e+001 \n"},
      {"102_acc2.x", "1.00000e+001 \t 1.00000e-002 \n"
                     "2.00000e+001 \t 1.00000e+002 \n"},
      // Rotations are never divided.
      {"101_acc.rx", "1.00000e+001 \t 4.00000e-001 \n"
                     "2.00000e+001 \t 8.00000e-001 \n"},
      {"101_acc2.rz", "1.00000e+001 \t 3.60000e-001 \n"
                      "2.00000e+001 \t 1.00000e+000 \n"},
      // Displacements are never divided.
      {"101_dis.x", "1.00000e+001 \t 3.86000e+000 \n"
                    "2.00000e+001 \t 1.93000e+000 \n"},
      {"102_dis2.x", "1.00000e+001 \t 5.95984e+001 \n"
                     "2.00000e+001 \t 1.48996e+001 \n"},
      {"102_dis.rz", "1.00000e+001 \t 5.00000e-002 \n"
                     "2.00000e+001 \t 6.00000e-002 \n"},
  };
  for (const auto& [name, text] : expected) EXPECT_EQ(run.files.at(name), text) << name;
}

TEST(NodePasses, EachFileCarriesItsOwnColumnAndKind) {
  // Acceleration and displacement at the same frequency, every value distinct.
  const std::string text = listing({
      block(kAccTitle, "1.000000E+01", pair("101", "7.720000E+02   1.158000E+03   1.544000E+03   5.000000E-01   2.500000E-01   1.250000E-01")),
      block(kDisTitle, "1.000000E+01", pair("101", "1.500000E+00   2.500000E+00   3.500000E+00   4.500000E+00   5.500000E+00   6.500000E+00")),
      kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // Grouped by kind: acceleration is 772 / 386 = 2, 3 and 4, then rotations 0.5, 0.25 and 0.125
  // undivided. The second row squares the first. Displacement is 1.5 to 6.5 undivided. The fourth
  // row squares the third, for example 6.5 squared is 42.25.
  const std::vector<std::string> values = {
      "2.00000e+000", "3.00000e+000", "4.00000e+000", "5.00000e-001", "2.50000e-001", "1.25000e-001",
      "4.00000e+000", "9.00000e+000", "1.60000e+001", "2.50000e-001", "6.25000e-002", "1.56250e-002",
      "1.50000e+000", "2.50000e+000", "3.50000e+000", "4.50000e+000", "5.50000e+000", "6.50000e+000",
      "2.25000e+000", "6.25000e+000", "1.22500e+001", "2.02500e+001", "3.02500e+001", "4.22500e+001",
  };
  const std::vector<std::string> names = response_names(101);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(run.files.at(names[i]), "1.00000e+001 \t " + values[i] + " \n") << names[i];
  }
  EXPECT_EQ(names_of(run.files), expected_names({101}));
}

TEST(NodePasses, OnlyTheAnswerOneDividesTranslationalAcceleration) {
  struct Answer {
    const char* input;
    bool divides;
  };
  // Answers of 2, 0, a word, a negative number, or no answer at all leave accelerations undivided.
  // The run still succeeds and prints the same trace.
  const std::vector<Answer> answers = {
      {"small.out\n1\n", true},   {"small.out\n2\n", false},   {"small.out\n0\n", false},
      {"small.out\nyes\n", false}, {"small.out\n-1\n", false}, {"small.out\n", false},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.input);
    const RunResult run = run_program(kTwoNodes, a.input);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, two_node_run());
    // Undivided, 101_acc.x keeps 772 and 193, and 101_acc2.y keeps 1158 squared = 1340964 and 386
    // squared = 148996. Divided, these become 3 squared = 9 and 1 squared = 1.
    EXPECT_EQ(run.files.at("101_acc.x"), a.divides ? "1.00000e+001 \t 2.00000e+000 \n2.00000e+001 \t 5.00000e-001 \n"
                                                   : "1.00000e+001 \t 7.72000e+002 \n2.00000e+001 \t 1.93000e+002 \n");
    EXPECT_EQ(run.files.at("101_acc2.y"), a.divides ? "1.00000e+001 \t 9.00000e+000 \n2.00000e+001 \t 1.00000e+000 \n"
                                                    : "1.00000e+001 \t 1.34096e+006 \n2.00000e+001 \t 1.48996e+005 \n");
    // Rotation and displacement files come out the same under every answer.
    EXPECT_EQ(run.files.at("101_acc.ry"), "1.00000e+001 \t 5.00000e-001 \n2.00000e+001 \t 9.00000e-001 \n");
    EXPECT_EQ(run.files.at("101_dis.x"), "1.00000e+001 \t 3.86000e+000 \n2.00000e+001 \t 1.93000e+000 \n");
  }
}

TEST(NodePasses, BlocksBelowOneMillihertzAreSkipped) {
  const std::string values = "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00";
  // Kept here are 1.0E-03 (kept at exactly the limit) and 2.5E-03. Skipped are 5E-04, 9.999E-04,
  // zero and a negative frequency.
  const std::string text = listing({
      block(kAccTitle, "5.000000E-04", pair("101", values)),
      block(kAccTitle, "1.000000E-03", pair("101", values)),
      block(kDisTitle, "9.999000E-04", pair("101", values)),
      block(kAccTitle, "0.000000E+00", pair("101", values)),
      block(kAccTitle, "-1.000000E+01", pair("101", values)),
      block(kDisTitle, "2.500000E-03", pair("101", values)),
      kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // Only the 1 mHz acceleration block is written: 772 / 386 = 2. The displacement line keeps 772
  // undivided at 2.5 mHz.
  EXPECT_EQ(run.files.at("101_acc.x"), "1.00000e-003 \t 2.00000e+000 \n");
  EXPECT_EQ(run.files.at("101_dis.x"), "2.50000e-003 \t 7.72000e+002 \n");
}

TEST(NodePasses, FrequencyIsHeldInSinglePrecisionAndValuesInDouble) {
  // Each of these prints differently at six digits once rounded to float:
  // 1000.005 gives 1.00001e+003 as a float and 1.00000e+003 as a double,
  // 1.000045 gives 1.00004e+000 as a float and 1.00005e+000 as a double.
  const std::string text = listing({
      block(kAccTitle, "1.000005E+03", pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")),
      block(kDisTitle, "1.000045E+00", pair("101", "1.000005E+03 1.0E+00 1.0E+00 1.000045E+00 1.0E+00 1.0E+00")),
      kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // 1000.005 Hz becomes 1.00001e+003 as a float, while the displacement value 1000.005, held as a
  // double, prints 1.00000e+003. In 101_dis.rx the frequency 1.000045 gives 1.00004 and the value
  // gives 1.00005.
  EXPECT_EQ(run.files.at("101_acc.x"), "1.00001e+003 \t 2.00000e+000 \n");
  EXPECT_EQ(run.files.at("101_dis.x"), "1.00004e+000 \t 1.00000e+003 \n");
  EXPECT_EQ(run.files.at("101_dis.rx"), "1.00004e+000 \t 1.00005e+000 \n");
}

TEST(NodePasses, RunSummaryEndsEveryPass) {
  // Either summary line ends the pass, so the blocks after it are never read.
  for (const std::string summary : {"   TOTAL WARNINGS = 0\n", "   TOTAL FATAL ERRORS = 0\n"}) {
    SCOPED_TRACE(summary);
    const std::string text = listing({
        block(kAccTitle, "1.000000E+01", pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                                             pair("102", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")),
        summary,
        block(kAccTitle, "2.000000E+01", pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                                             pair("102", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")),
        block(kDisTitle, "2.000000E+01", pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                                             pair("102", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00"))});
    const RunResult run = run_program(text, "small.out\n1\n");
    EXPECT_EQ(run.status, 0);
    // Only the 10 Hz block comes before the summary: 772 / 386 = 2 and 386 / 386 = 1. The 20 Hz
    // displacement files are created but stay empty.
    EXPECT_EQ(run.files.at("101_acc.x"), "1.00000e+001 \t 2.00000e+000 \n");
    EXPECT_EQ(run.files.at("102_acc.x"), "1.00000e+001 \t 1.00000e+000 \n");
    EXPECT_EQ(run.files.at("101_dis.x"), "");
    EXPECT_EQ(run.files.at("102_dis.x"), "");
  }
}

TEST(NodePasses, NodeMissingFromABlockGetsNoLineFromIt) {
  const std::string both = pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                           pair("102", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
  const std::string text = listing({
      block(kAccTitle, "1.000000E+01", both),
      block(kDisTitle, "1.000000E+01", pair("101", "1.100000E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")),
      block(kAccTitle, "2.000000E+01", both),
      block(kDisTitle, "2.000000E+01", pair("102", "2.200000E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")),
      block(kAccTitle, "3.000000E+01", both),
      block(kDisTitle, "3.000000E+01", both),
      kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, run_start({101, 102}) +
                         two_node_passes());
  // Each node still writes a line for every block that holds its record.
  EXPECT_EQ(run.files.at("101_acc.x"), "1.00000e+001 \t 2.00000e+000 \n"
                                       "2.00000e+001 \t 2.00000e+000 \n"
                                       "3.00000e+001 \t 2.00000e+000 \n");
  EXPECT_EQ(run.files.at("102_acc.x"), "1.00000e+001 \t 1.00000e+000 \n"
                                       "2.00000e+001 \t 1.00000e+000 \n"
                                       "3.00000e+001 \t 1.00000e+000 \n");
  // 101 is missing from the 20 Hz displacement block and 102 from the 10 Hz one, so each gets two
  // displacement lines instead of three.
  EXPECT_EQ(run.files.at("101_dis.x"), "1.00000e+001 \t 1.10000e+000 \n"
                                       "3.00000e+001 \t 7.72000e+002 \n");
  EXPECT_EQ(run.files.at("102_dis.x"), "2.00000e+001 \t 2.20000e+000 \n"
                                       "3.00000e+001 \t 3.86000e+002 \n");
}

TEST(NodePasses, RepeatedNodeIdGivesTwoPassesOverTheSameFiles) {
  const std::string twice = pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                            pair("101", "1.544000E+03 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
  const std::string text = listing({block(kAccTitle, "1.000000E+01", twice),
                                    block(kAccTitle, "2.000000E+01", twice), kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // discovery lists 101 twice, so many is 2 and both passes are for 101.
  EXPECT_EQ(run.out, run_start({101, 101}) +
                         node_pass(0, 2, 101) + node_pass(1, 2, 101) + std::string(kEnd));
  EXPECT_EQ(names_of(run.files), expected_names({101}));
  // The set of names shows one id, while sdfsd.txt shows both listings of it.
  EXPECT_EQ(run.files.at("sdfsd.txt"), "\n 101\n 101");
  // Both records of the id are the node's; the second pass empties the
  // files again before writing the same lines.
  EXPECT_EQ(run.files.at("101_acc.x"), "1.00000e+001 \t 2.00000e+000 \n"
                                       "1.00000e+001 \t 4.00000e+000 \n"
                                       "2.00000e+001 \t 2.00000e+000 \n"
                                       "2.00000e+001 \t 4.00000e+000 \n");
}

TEST(NodePasses, NegativeNodeIdNamesItsFilesWithTheSign) {
  const std::string text = listing({block(kAccTitle, "1.000000E+01", pair("-5", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00")),
                                    kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // The sign is part of the printed id, of the pass trace, and of every file name.
  EXPECT_EQ(run.out, run_start({-5}) +
                         node_pass(0, 1, -5) + std::string(kEnd));
  EXPECT_EQ(names_of(run.files), expected_names({-5}));
  EXPECT_TRUE(run.files.contains("-5_acc.x"));
  EXPECT_EQ(run.files.at("-5_acc.x"), "1.00000e+001 \t 2.00000e+000 \n");
  EXPECT_EQ(run.files.at("sdfsd.txt"), "\n -5");
}

TEST(NodePasses, IdAboveOneHundredThousandIsFlaggedBeforeEachBlock) {
  const std::string both = pair("100000", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                           pair("100001", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
  const std::string text = listing({block(kAccTitle, "1.000000E+01", both), block(kDisTitle, "1.000000E+01", both),
                                    block(kAccTitle, "5.000000E-04", both), kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // 100001 is the only id flagged. The notice comes once per block of its pass, three times in
  // all, even for the 5E-04 block that then writes nothing.
  const std::string notice = "\n error: interest = 100001 \n";
  EXPECT_EQ(run.out, run_start({100000, 100001}) +
                         node_pass(0, 2, 100000) + node_pass(1, 2, 100001, notice + notice + notice) +
                         std::string(kEnd));
  // The flagged node is still written: 386 / 386 = 1 for acceleration and 386 undivided for
  // displacement. 100000 gets no notice, and 772 / 386 = 2.
  EXPECT_EQ(run.files.at("100001_acc.x"), "1.00000e+001 \t 1.00000e+000 \n");
  EXPECT_EQ(run.files.at("100001_dis.x"), "1.00000e+001 \t 3.86000e+002 \n");
  EXPECT_EQ(run.files.at("100000_acc.x"), "1.00000e+001 \t 2.00000e+000 \n");
}

TEST(NodePasses, IncompleteRecordOfTheNodeIsSkippedWithAWarning) {
  const std::string complete = pair("101", "7.720000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                               pair("102", "3.860000E+02 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
  // The word abc in place of T2 leaves 102's 20 Hz record incomplete. 101's record in the same
  // block is complete.
  const std::string cut_short = pair("101", "1.544000E+03 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00") +
                                pair("102", "7.720000E+02   abc   3.000000E+00   4.000000E-01   5.000000E-01   6.000000E-01");
  const std::string text = listing({block(kAccTitle, "1.000000E+01", complete),
                                    block(kAccTitle, "2.000000E+01", cut_short),
                                    block(kAccTitle, "3.000000E+01", complete), kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, run_start({101, 102}) +
                         node_pass(0, 2, 101) +
                         node_pass(1, 2, 102, "\n warning: incomplete record of node 102 skipped \n") +
                         std::string(kEnd));
  // 101 keeps its 20 Hz line, where 1544 / 386 = 4.
  EXPECT_EQ(run.files.at("101_acc.x"), "1.00000e+001 \t 2.00000e+000 \n"
                                       "2.00000e+001 \t 4.00000e+000 \n"
                                       "3.00000e+001 \t 2.00000e+000 \n");
  // 102 loses its whole 20 Hz line in every file, not just in the T2 file.
  EXPECT_EQ(run.files.at("102_acc.x"), "1.00000e+001 \t 1.00000e+000 \n"
                                       "3.00000e+001 \t 1.00000e+000 \n");
  EXPECT_EQ(run.files.at("102_acc.rz"), "1.00000e+001 \t 1.00000e+000 \n"
                                        "3.00000e+001 \t 1.00000e+000 \n");
}

TEST(NodePasses, CrLfListingGivesTheSameRun) {
  const RunResult lf = run_program(kTwoNodes, "small.out\n1\n");
  const RunResult crlf = run_program(with_crlf(kTwoNodes), "small.out\n1\n");
  EXPECT_EQ(crlf.status, lf.status);
  EXPECT_EQ(crlf.files, lf.files);
  // The echoed block title is the line as read, carriage return included;
  // everything else on the console is the same.
  std::string expected = lf.out;
  // kAccTitle without its last character, followed by a carriage return and a newline, is how the
  // echoed title reads from a CR LF listing. Only the first match in the output is replaced, which
  // is the echo in the node list.
  const std::string title = kAccTitle.substr(0, kAccTitle.size() - 1);
  expected.replace(expected.find(kAccTitle), kAccTitle.size(), title + "\r\n");
  EXPECT_EQ(crlf.out, expected);
}

// ---------------------------------------------------------------------------
// The first acceleration block printed over several pages
//
// A page break repeats the block's whole header: page header, the subcase
// line with the same frequency, the blank line, the title and the four
// lines under it. block() ends each page with the page header text.

// One record pair whose T1 is t1, the other magnitudes 1.
std::string pair_t1(long id, std::string_view t1) {
  // T1 carries the value under test. The other five magnitudes are 1, so rotations print 1.
  return pair(std::to_string(id), std::string(t1) + " 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00");
}

// The node list of a first acceleration block over pages, each page's title
// echoed before its ids.
std::string discovery_over_pages(const std::vector<std::vector<long>>& pages) {
  // The headings come once, the title once per page, and the count covers all pages, for example 2
  // + 2 + 1 = 5.
  std::string text(kNodeHeadings);
  std::size_t count = 0;
  for (const std::vector<long>& ids : pages) {
    text += "\n " + kAccTitle + " \n";
    for (long id : ids) text += "\n " + std::to_string(id);
    count += ids.size();
  }
  return text + "\n\n " + std::to_string(count) + " nodes detected \n\n";
}

TEST(PagedBlocks, FirstBlockOverThreePagesListsEveryNode) {
  // Every later block is read page by page as well: a page's reading stops
  // at the page header, and the next page is a block of its own.
  const std::string text = listing({
      block(kAccTitle, "1.000000E+01", pair_t1(101, "7.720000E+02") + pair_t1(102, "1.158000E+03")),
      block(kAccTitle, "1.000000E+01", pair_t1(103, "1.544000E+03") + pair_t1(104, "1.930000E+03")),
      block(kAccTitle, "1.000000E+01", pair_t1(105, "2.316000E+03")),
      block(kDisTitle, "1.000000E+01", pair_t1(101, "1.1E+00") + pair_t1(102, "1.2E+00") + pair_t1(103, "1.3E+00")),
      block(kDisTitle, "1.000000E+01", pair_t1(104, "1.4E+00") + pair_t1(105, "1.5E+00")),
      block(kAccTitle, "2.000000E+01", pair_t1(101, "3.860000E+02") + pair_t1(102, "3.860000E+03")),
      block(kAccTitle, "2.000000E+01",
            pair_t1(103, "7.720000E+03") + pair_t1(104, "1.158000E+04") + pair_t1(105, "1.544000E+04")),
      block(kDisTitle, "2.000000E+01", pair_t1(101, "2.1E+00") + pair_t1(102, "2.2E+00") + pair_t1(103, "2.3E+00") +
                                           pair_t1(104, "2.4E+00") + pair_t1(105, "2.5E+00")),
      kSummary});
  const RunResult run = run_program(text, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // Each of the five ids gets a pass in listing order, with im running from 0 to 4.
  std::string passes;
  for (long im = 0; im < 5; ++im) passes += node_pass(im, 5, 101 + im);
  EXPECT_EQ(run.out, opening() + kEigenRows + discovery_over_pages({{101, 102}, {103, 104}, {105}}) +
                         std::string(kUnitQuestion) + passes + std::string(kEnd));
  EXPECT_EQ(run.files.at("sdfsd.txt"), "\n 101\n 102\n 103\n 104\n 105");
  EXPECT_EQ(names_of(run.files), expected_names({101, 102, 103, 104, 105}));
  // At 20 Hz the acceleration values divide by 386 to 1, 10, 20, 30 and 40. 104 at 10 Hz is 1930 /
  // 386 = 5, so its square file holds 25 and then 900.
  const std::map<std::string, std::string> expected = {
      {"101_acc.x", "1.00000e+001 \t 2.00000e+000 \n2.00000e+001 \t 1.00000e+000 \n"},
      {"102_acc.x", "1.00000e+001 \t 3.00000e+000 \n2.00000e+001 \t 1.00000e+001 \n"},
      {"103_acc.x", "1.00000e+001 \t 4.00000e+000 \n2.00000e+001 \t 2.00000e+001 \n"},
      {"104_acc.x", "1.00000e+001 \t 5.00000e+000 \n2.00000e+001 \t 3.00000e+001 \n"},
      {"105_acc.x", "1.00000e+001 \t 6.00000e+000 \n2.00000e+001 \t 4.00000e+001 \n"},
      {"104_acc2.x", "1.00000e+001 \t 2.50000e+001 \n2.00000e+001 \t 9.00000e+002 \n"},
      {"103_dis.x", "1.00000e+001 \t 1.30000e+000 \n2.00000e+001 \t 2.30000e+000 \n"},
      {"104_dis.x", "1.00000e+001 \t 1.40000e+000 \n2.00000e+001 \t 2.40000e+000 \n"},
      {"105_dis.rz", "1.00000e+001 \t 1.00000e+000 \n2.00000e+001 \t 1.00000e+000 \n"},
  };
  for (const auto& [name, content] : expected) EXPECT_EQ(run.files.at(name), content) << name;
}

TEST(PagedBlocks, FirstBlockWithoutAFurtherPageRunsAsBefore) {
  // A block ahead of the eigenvalue table, under a frequency line of two
  // words, takes its frequency from the token holder that discovery leaves
  // (the first block's 10 Hz): what discovery read past its block must not
  // show there, nor anywhere else.
  const std::string ahead = "   FREQ 7.5\n\n" + kAccTitle + "  (MAGNITUDE/PHASE)\n\n  POINT ID.\n\n" +
                            pair_t1(101, "3.860000E+03") + pair_t1(102, "1.930000E+03") + "   PAGE HEADER TEXT\n";
  const std::string first = pair_t1(101, "7.720000E+02") + pair_t1(102, "1.158000E+03");
  const std::string later = pair_t1(101, "1.544000E+03") + pair_t1(102, "1.930000E+03");
  const std::string six_words = "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =\n\n" + kAccTitle +
                                "  (MAGNITUDE/PHASE)\n\n  POINT ID.\n\n" + later + "   PAGE HEADER TEXT\n";
  struct Case {
    const char* what;
    std::string after;  // what follows the first block
    const char* acc_x;  // 101_acc.x after the ahead block's and the first block's lines
  };
  // The acc_x entries show which later acceleration blocks are read. The displacement case reads
  // one 10 Hz acceleration block. The case with another frequency reads both the 20 Hz and the 10
  // Hz blocks. The cases that end the listing or hit the summary read none.
  const std::vector<Case> cases = {
      {"a displacement block at the same frequency",
       block(kDisTitle, "1.000000E+01", later) + block(kAccTitle, "1.000000E+01", later) + kSummary,
       "1.00000e+001 \t 4.00000e+000 \n"},
      {"an acceleration block at another frequency",
       block(kAccTitle, "2.000000E+01", later) + block(kAccTitle, "1.000000E+01", later) + kSummary,
       "2.00000e+001 \t 4.00000e+000 \n1.00000e+001 \t 4.00000e+000 \n"},
      // Holder 7 still holds 10 Hz: the block is read at 10 Hz, yet it is
      // no page of the first block.
      {"an acceleration block under a frequency line of six words",
       six_words + block(kAccTitle, "1.000000E+01", later) + kSummary,
       "1.00000e+001 \t 4.00000e+000 \n1.00000e+001 \t 4.00000e+000 \n"},
      {"the end of the listing", "", ""},
      {"the run summary", kSummary + block(kAccTitle, "1.000000E+01", later), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RunResult run =
        run_program(ahead + listing({block(kAccTitle, "1.000000E+01", first) + c.after}), "small.out\n1\n");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, run_start({101, 102}) + two_node_passes());
    EXPECT_EQ(run.files.at("sdfsd.txt"), "\n 101\n 102");
    EXPECT_EQ(names_of(run.files), expected_names({101, 102}));
    // Every case starts with 3860 / 386 = 10 from the ahead block, read at 10 Hz, and then 772 /
    // 386 = 2 from the first block. In the later blocks, 1544 / 386 = 4.
    EXPECT_EQ(run.files.at("101_acc.x"),
              "1.00000e+001 \t 1.00000e+001 \n1.00000e+001 \t 2.00000e+000 \n" + std::string(c.acc_x));
  }
}

// ---------------------------------------------------------------------------
// Response file failures

TEST(ResponseFiles, FileThatCannotBeCreatedStopsTheRun) {
  struct Blocked {
    const char* name;  // a directory of this name is made first
    int unit;
    long pass;         // the pass that stops
  };
  // The unit is the number the program prints for that file. The last case blocks a file of node
  // 102, so the pass for 101 finishes first.
  const std::vector<Blocked> cases = {
      {"101_acc.x", 1, 0}, {"101_acc2.rz", 12, 0}, {"101_dis.x", 31, 0}, {"102_dis2.rz", 42, 1}};
  for (const Blocked& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = run_program(kTwoNodes, "small.out\n1\n",
                                      [&](const fs::path& work) { fs::create_directory(work / c.name); });
    EXPECT_EQ(run.status, 1);
    std::string expected = run_start({101, 102});
    if (c.pass == 1) expected += node_pass(0, 2, 101);
    // A failing pass stops after "outputfiles", before "core1", with the unit's error and the exit
    // prompt. Nothing more is printed.
    expected += node_pass_start(c.pass, 2, 101 + c.pass) + "file " + std::to_string(c.unit) + " error \n" +
                std::string(kExitKey);
    EXPECT_EQ(run.out, expected);
  }
}

TEST(ResponseFiles, FailedWriteStopsTheRun) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::pair<const char*, int>> cases = {{"101_acc.x", 1}, {"101_dis2.rz", 42}};
  for (const auto& [name, unit] : cases) {
    SCOPED_TRACE(name);
    // Writes through a link to /dev/full fail as if the disk were full, so opening the file
    // succeeds and the write is what fails.
    const RunResult run = run_program(kTwoNodes, "small.out\n1\n", [name = name](const fs::path& work) {
      fs::create_symlink("/dev/full", work / name);
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("file " + std::to_string(unit) + " error \n"), std::string::npos) << run.out;
    // The run never reaches its end text.
    EXPECT_EQ(run.out.find(kEnd), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// The sample listing shipped with the program

TEST(SampleListing, FilesMatchTheCheckedInResults) {
  const fs::path source = VANDORAK_SOURCE_DIR;
  const std::string sample = read_file(source / "examples/sample.out");
  ASSERT_FALSE(sample.empty()) << "examples/sample.out is missing";
  const RunResult run = run_program(sample, "small.out\n1\n");
  EXPECT_EQ(run.status, 0);
  // The five modes of the sample print from its eigenvalue table before the node search.
  const std::string head = opening() +
                           "1     14.39 \n"
                           "2     25.19 \n"
                           "3     64.40 \n"
                           "4    153.17 \n"
                           "5    408.69 \n" +
                           std::string(kNodeHeadings);
  EXPECT_EQ(run.out.substr(0, head.size()), head);
  EXPECT_TRUE(run.out.ends_with(kEnd));
  // The sample has four nodes, so 97 files are expected.
  EXPECT_EQ(names_of(run.files), expected_names({101, 106, 113, 116}));

  const fs::path expected_dir = source / "tests/expected/sample";
  ASSERT_TRUE(fs::is_directory(expected_dir)) << expected_dir;
  std::vector<std::string> compared;
  // Every file under the expected directory must exist in the run and match its contents exactly.
  // Run files that have no expected counterpart are checked only by name, by the set check above.
  for (const fs::directory_entry& entry : fs::directory_iterator(expected_dir)) {
    const std::string name = entry.path().filename().string();
    compared.push_back(name);
    ASSERT_TRUE(run.files.contains(name)) << name;
    EXPECT_EQ(run.files.at(name), read_file(entry.path())) << name;
  }
  // An empty expected directory would let the loop pass without comparing anything.
  EXPECT_FALSE(compared.empty()) << "nothing under tests/expected/sample";
}

}  // namespace
