#include "f06/survey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "f06/reader.h"
#include "f06_fixtures.h"
#include "test_support.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;
using namespace f06_fixtures;
using testing::TextListing;

// The listing's lines, each without its '\n' (a '\r' stays), fed in order.
f06::ListingSurvey surveyed(std::string_view text) {
  f06::ListingSurvey survey;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    survey.line(text.substr(0, end));
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return survey;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// An MSC/NX listing's start: the executive control echo with the given
// statements, then the case control echo (numbered) up to BEGIN BULK.
std::string msc_start(std::initializer_list<const char*> executive, std::initializer_list<const char*> case_control) {
  std::string text = page_header(1) + "0        N A S T R A N    E X E C U T I V E    C O N T R O L    E C H O\n\n";
  for (const char* line : executive) text += std::string("     ") + line + "\n";
  text += "     CEND\n" + page_header(2) +
          "0                                        C A S E    C O N T R O L    E C H O\n"
          "                 COMMAND\n                 COUNT\n";
  int count = 0;
  char number[32];
  for (const char* line : case_control) {
    std::snprintf(number, sizeof number, "%19d      ", ++count);
    text += number + std::string(line) + "\n";
  }
  std::snprintf(number, sizeof number, "%19d      ", ++count);
  return text + number + "BEGIN BULK\n";
}

std::string sol(const char* solution, std::initializer_list<const char*> case_control) {
  return msc_start({"ID BRACKET", solution, "TIME 60"}, case_control);
}

// A page holding one title.
std::string page_with(int page, const char* title) { return page_top(page, 1) + " \n" + title + "\n"; }

const char* const kStaticDisplacement = "                                             D I S P L A C E M E N T   V E C T O R";
const char* const kComplexSummary = "                              C O M P L E X   E I G E N V A L U E   S U M M A R Y";
const char* const kFlutterSummary = "                                  FLUTTER  SUMMARY";
const char* const kNoBlock = "it prints no complex displacement, velocity or acceleration block";

TEST(ListingSurvey, TheRunsKindOrItsRequestsSayWhyNoResponseIsPrinted) {
  struct Case {
    const char* name;
    std::string text;
    const char* reason;
  };
  const Case cases[] = {
      {"static", sol("SOL 101", {"DISPLACEMENT = ALL"}) + page_with(3, kStaticDisplacement) + kEndOfJob,
       "it is a static run (SOL 101)"},
      {"static by name", sol("SOL SESTATIC", {"DISP = ALL"}) + kEndOfJob, "it is a static run (SOL SESTATIC)"},
      {"normal modes with their table",
       sol("SOL 103", {"METHOD = 1", "DISPLACEMENT(PLOT) = ALL"}) + eigen_table(3, {12.5, 30.0}) + kEndOfJob,
       "it is a normal-modes run (SOL 103): its natural frequencies are listed above"},
      {"normal modes cut before its table", sol("SOL 103", {"METHOD = 1"}), "it is a normal-modes run (SOL 103)"},
      {"flutter", sol("SOL 145", {"METHOD = 1", "FMETHOD = 10"}) + page_with(3, kFlutterSummary) + kEndOfJob,
       "it is a flutter run (SOL 145)"},
      {"complex modes", sol("SOL 107", {"CMETHOD = 2"}) + page_with(3, kComplexSummary),
       "it is a complex-eigenvalue run (SOL 107)"},
      {"modal complex modes by name", sol("SOL SEMCEIG", {"CMETHOD = 2"}),
       "it is a complex-eigenvalue run (SOL SEMCEIG)"},
      {"SOL with a comment", sol("SOL 112 $ MODAL TRANSIENT", {}), "it is a transient-response run (SOL 112)"},
      {"plot only",
       sol("SOL 111", {"$ OUTPUT", "ACCELERATION(PLOT,PHASE) = ALL", "DISP(PLOT) = 5", "SPCFORCE = ALL"}) +
           eigen_table(3, {12.5}) + kEndOfJob,
       "its case control asks for ACCELERATION and DISPLACEMENT with PLOT only: the results are in the run's OP2 "
       "file, which vandorak reads (PARAM,POST,-1)"},
      {"punch only, in a subcase", sol("SOL SEDFREQ", {"SUBCASE 1", "  ACCE(PUNCH)=ALL"}) + kEndOfJob,
       "its case control asks for ACCELERATION with PUNCH only: the results are in the run's punch file (.pch), "
       "which vandorak reads"},
      {"plot and punch, in lower case", sol("SOL 108", {"velo(phase, plot) = all", "disp(punch) = all"}),
       "its case control asks for DISPLACEMENT and VELOCITY with PLOT and PUNCH only: the results are in the run's "
       "OP2 file (PARAM,POST,-1) and its punch file (.pch), which vandorak reads"},
      {"one request printed", sol("SOL 111", {"DISP(PLOT) = ALL", "VELOCITY = 7"}) + kEndOfJob, kNoBlock},
      {"PRINT beside PLOT", sol("SOL 111", {"VECTOR(PLOT,PRINT,SORT1,REAL) = ALL"}), kNoBlock},
      {"no request: NONE, comments, other words",
       sol("SOL 111", {"$ DISP(PLOT) = ALL", "ACCE(PLOT) = NONE", "SDISP(PLOT) = ALL", "XYPLOT DISP / 6(T3)"}) +
           kEndOfJob,
       "its case control asks for no displacement, velocity or acceleration output"},
      {"a fatal message",
       sol("SOL 111", {"DISP = ALL"}) + page_top(3, 0) + " *** USER POTENTIALLY FATAL MESSAGE  45,\n" +
           "0*** USER FATAL MESSAGE 9050 (SEKRRS)\n" +
           "     RUN TERMINATED DUE TO EXCESSIVE PIVOT RATIOS IN MATRIX KLL.\n" +
           " *** SYSTEM FATAL MESSAGE 3001 (IFP)\n" + kEndOfJob,
       "the run stopped on USER FATAL MESSAGE 9050 before printing any complex displacement, velocity or "
       "acceleration block"},
      {"SOL 200: its requests decide", sol("SOL 200", {"ANALYSIS = MFREQ", "DISP(PLOT) = ALL"}),
       "its case control asks for DISPLACEMENT with PLOT only: the results are in the run's OP2 file, which "
       "vandorak reads (PARAM,POST,-1)"},
      // NASTRAN-95: APP and SOL with a series number; its echo unnumbered here.
      {"NASTRAN-95 normal modes",
       page_header(1) + "     APP    DISPLACEMENT\n     SOL    3,0\n     CEND\n" + page_header(2) +
           "0                                        C A S E    C O N T R O L   D E C K   E C H O\n"
           "     METHOD = 1\n     DISP = ALL\n     BEGIN BULK\n" + eigen_table(3, {4.5}),
       "it is a normal-modes run (SOL 3): its natural frequencies are listed above"},
      {"NASTRAN-95 flutter", page_header(1) + "     APP   AERO\n     SOL   10,0\n     CEND\n",
       "it is a flutter run (APP AERO, SOL 10)"},
      {"NASTRAN-95 aeroelastic response", page_header(1) + "     APP   AERO\n     SOL   11,0\n     CEND\n", kNoBlock},
      // Cut listings without their echo: the titles that only one kind of run prints.
      {"a complex-eigenvalue summary", page_with(7, kComplexSummary), "it is a complex-eigenvalue run"},
      {"a flutter summary", page_with(7, kFlutterSummary), "it is a flutter run"},
      {"a static displacement vector", page_with(7, kStaticDisplacement), "it is a static run"},
      {"a transient displacement vector",
       page_top(7, 1) + "      TIME =   1.000000E-02\n" + kStaticDisplacement + "\n", kNoBlock},
      {"modes and a static vector: buckling, say", eigen_table(7, {1.0}) + page_with(8, kStaticDisplacement),
       kNoBlock},
      {"nothing to go by", page_header(1) + kEndOfJob, kNoBlock},
  };
  for (const Case& c : cases) {
    const f06::ListingSurvey survey = surveyed(c.text);
    EXPECT_TRUE(survey.solvers_family()) << c.name;
    EXPECT_EQ(survey.no_response_reason(), c.reason) << c.name;
  }
}

TEST(ListingSurvey, EachMarkOfTheSolversFamilyClaimsAListingAlone) {
  struct Case {
    const char* name;
    std::string text;
    bool claimed;
  };
  const Case cases[] = {
      {"page header", "1    BRACKET        DECEMBER  12, 2026  NX NASTRAN   PAGE    12\r\n", true},
      {"end of job", "\n                                        * * * END OF JOB * * *\n", true},
      {"eigenvalue heading after its title",
       "                  R E A L   E I G E N V A L U E S\n"
       "   MODE    EXTRACTION      EIGENVALUE            RADIANS             CYCLES\n",
       true},
      {"NASTRAN-95 eigenvalue heading after a blank line",
       "                  R E A L   E I G E N V A L U E S\n\n"
       "   MODE    EXTRACTION       EIGENVALUE            RADIAN              CYCLIC\n",
       true},
      {"subcase line", "0    BASE DRIVE                                            SUBCASE 2\n", true},
      {"a '1' without PAGE", "1\n", false},
      {"END OF JOB plainly", "   END OF JOB\n", false},
      {"a heading far from its title",
       "                  R E A L   E I G E N V A L U E S\n\n\n\n"
       "   MODE    EXTRACTION      EIGENVALUE            RADIANS             CYCLES\n",
       false},
      {"a subcase line without carriage control", "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =  5.0E+00\n", false},
  };
  for (const Case& c : cases) EXPECT_EQ(surveyed(c.text).solvers_family(), c.claimed) << c.name;
}

TEST(ListingSurvey, ListingsOfTheFirstLayoutAreNeverClaimed) {
  const std::string two_modes =
      "   JOB ECHO\n\n"
      "                    R E A L   E I G E N V A L U E S\n\n"
      "   MODE     EIGENVALUE       RADIANS          CYCLES       GENERALIZED    GENERALIZED\n"
      "  NUMBER                                                      MASS         STIFFNESS\n"
      "       1   3.947842E+03   6.283185E+01   1.000000E+01   1.000000E+00   3.947842E+03\n"
      "   MAX. ORTHOGONALITY ERROR = 1.1E-13\n\n"
      "   PAGE HEADER TEXT\n"
      "   TOTAL WARNINGS = 0\n";
  EXPECT_FALSE(surveyed(two_modes).solvers_family());

  // The sample with its complex blocks cut away: its echo, its eigenvalue
  // table and its run summary.
  const std::string sample = read_text(fs::path(VANDORAK_SOURCE_DIR) / "examples" / "sample.out");
  const std::size_t first_block = sample.find("C O M P L E X");
  const std::size_t summary = sample.find("R U N   S U M M A R Y");
  ASSERT_NE(first_block, std::string::npos);
  ASSERT_NE(summary, std::string::npos);
  const std::size_t head_end = sample.rfind('\n', sample.rfind("PAGE", first_block)) + 1;
  const std::size_t tail_start = sample.rfind('\n', sample.rfind("PAGE", summary)) + 1;
  const std::string cut = sample.substr(0, head_end) + sample.substr(tail_start);
  ASSERT_NE(cut.find("R E A L   E I G E N V A L U E S"), std::string::npos);
  ASSERT_EQ(cut.find("C O M P L E X"), std::string::npos);
  const f06::ListingSurvey survey = surveyed(cut);
  EXPECT_FALSE(survey.solvers_family());
  EXPECT_FALSE(surveyed(sample).solvers_family());
}

// A deck has BEGIN BULK and ENDDATA in column 1; a listing echoes them
// indented, or under a page header.
TEST(ListingSurvey, AnInputDeckIsToldFromTheListingThatEchoesIt) {
  const std::string deck = "SOL 111\nCEND\nDISP(PLOT) = ALL\nBEGIN BULK\nGRID,1,,0.,0.,0.\nENDDATA\n";
  EXPECT_NE(surveyed(deck).input_deck_reason(), "");
  EXPECT_EQ(surveyed("1    RUN                          PAGE     1\n" + deck).input_deck_reason(), "");
  EXPECT_EQ(surveyed("     SOL 111\n     CEND\n     BEGIN BULK\n     ENDDATA\n").input_deck_reason(), "");
  EXPECT_EQ(surveyed("SOL 111\nCEND\nBEGIN BULK\nGRID,1\n").input_deck_reason(), "") << "no ENDDATA";
  EXPECT_EQ(surveyed(read_text(fs::path(VANDORAK_SOURCE_DIR) / "examples" / "sample.out")).input_deck_reason(), "");
}

TEST(ListingSurvey, RealListingsAreClaimedAndNoRunKindIsMadeUp) {
  const fs::path folder = fs::path(VANDORAK_SOURCE_DIR) / ".." / "shared" / "real-listings";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no " << folder;
  std::size_t listings = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".f06" && extension != ".out") continue;
    const f06::ListingSurvey survey = surveyed(read_text(entry.path()));
    EXPECT_TRUE(survey.solvers_family()) << entry.path();
    // Frequency-response runs that print their responses: no other reason fits.
    EXPECT_EQ(survey.no_response_reason(), kNoBlock) << entry.path();
    EXPECT_EQ(survey.input_deck_reason(), "") << entry.path();
    ++listings;
  }
  EXPECT_GE(listings, 4u);
}

// A page of the eigenvalue table as MSC and NX print it, its rows numbered
// from first_mode, at Hz 1, 2, 3... by mode.
std::string eigen_page(int page, int first_mode, int rows, const char* augmentation = nullptr) {
  std::string text = page_top(page, 0) + " \n                                              R E A L   E I G E N V A L U E S\n";
  if (augmentation != nullptr) {
    text += std::string("                                         (") + augmentation + " AUGMENTATION OF RESIDUAL VECTORS)\n";
  }
  text += "   MODE    EXTRACTION      EIGENVALUE            RADIANS             CYCLES            GENERALIZED"
          "         GENERALIZED\n"
          "    NO.       ORDER                                                                       MASS"
          "              STIFFNESS\n";
  for (int mode = first_mode; mode < first_mode + rows; ++mode) {
    const double radians = 2 * 3.141592653589793 * mode;
    char row[200];
    std::snprintf(row, sizeof row, "%9d%10d        %13.6E       %13.6E       %13.6E       %13.6E       %13.6E\n", mode,
                  mode, radians * radians, radians, static_cast<double>(mode), 1.0, radians * radians);
    text += row;
  }
  return text;
}

// A modes-only listing's table: its CYCLES heading at once after the title,
// no MAX line, continued over a page break, and ended where it ends.
TEST(ListingSurvey, AModernEigenvalueTableIsReadToItsEnd) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> hz;
  };
  const std::string continued = eigen_page(3, 1, 2) + eigen_page(4, 3, 1);
  const std::string eigenvector =
      page_top(5, 1) + "      EIGENVALUE =  3.947842E+01\n"
                       "          CYCLES =  1.000000E+00         R E A L   E I G E N V E C T O R   N O .          1\n"
                       " \n      POINT ID.   TYPE          T1             T2             T3             R1\n" +
      point_record(1, 'G', {1, 0, 0, 0, 0, 0}, {}) + kEndOfJob;
  const Case cases[] = {
      {"a modes run", sol("SOL 103", {"METHOD = 1"}) + continued + eigenvector, {1.0, 2.0, 3.0}},
      {"ended by a blank line, numbers after it", continued + "\n" + "  4  4  1.0 2.0 3.0 4.0 5.0\n", {1.0, 2.0, 3.0}},
      {"ended by a message", continued + " *** USER INFORMATION MESSAGE 5458 (REIG)\n" + eigen_page(5, 1, 4),
       {1.0, 2.0, 3.0}},
      {"before residual vectors, over a page break",
       eigen_page(3, 1, 2, "BEFORE") + eigen_page(4, 3, 1, "BEFORE") + "\n" + eigen_page(5, 1, 4, "AFTER"),
       {1.0, 2.0, 3.0}},
      // The table after residual vectors on the very next page is another table.
      {"the table after residual vectors on the next page",
       eigen_page(3, 1, 3, "BEFORE") + eigen_page(4, 1, 4, "AFTER"), {1.0, 2.0, 3.0}},
  };
  for (const Case& c : cases) {
    TextListing listing(c.text, 300);
    const std::vector<f06::NaturalFrequency> rows = f06::read_natural_frequencies(listing);
    ASSERT_EQ(rows.size(), c.hz.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_NEAR(rows[i].hz, c.hz[i], 1e-4) << c.name << " row " << i;
      EXPECT_EQ(rows[i].mode, std::to_string(i + 1)) << c.name << " row " << i;
    }
  }
}

}  // namespace
}  // namespace vandorak
