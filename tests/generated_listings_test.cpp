// Listings written by gen_listing in every layout it knows, read back by
// the program: every curve each listing holds, file by file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "curve_check.h"
#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;

TEST(GeneratedListings, EveryLayoutVariantGivesTheCurvesItHolds) {
  struct Case {
    const char* name;
    const char* options;
  };
  const Case cases[] = {
      {"classic", "--nodes 3 --freqs 20"},
      {"by frequency, magnitude/phase", "--layout sort1 --nodes 7 --freqs 15 --page-lines 20"},
      {"by frequency, real/imaginary, CR LF, three kinds",
       "--layout sort1 --form real-imag --crlf --kinds acc,vel,dis --nodes 5 --freqs 12 --scalar-points 2"},
      {"by point, subcases, scalar points, modal coordinates",
       "--layout sort2 --subcases 3 --scalar-points 2 --solution-set --nodes 4 --freqs 30 --page-lines 25"},
      {"by point, real/imaginary from 0 Hz, velocity only",
       "--layout sort2 --form real-imag --fmin 0 --kinds vel --nodes 3 --freqs 25"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const std::string d = dir.path().string();
    const std::string generate = "'" GEN_LISTING_BINARY "' " + std::string(c.options) + " --truth '" + d +
                                 "/truth.csv' > '" + d + "/run.out'";
    ASSERT_EQ(std::system(generate.c_str()), 0) << c.name;
    const std::string run = "'" VANDORAK_BINARY "' --as-printed -q -o '" + d + "/out' '" + d + "/run.out' 2> '" + d +
                            "/err'";
    ASSERT_EQ(std::system(run.c_str()), 0) << c.name;
    const testing::CurveCheck check = testing::check_curves(dir.path() / "truth.csv", dir.path() / "out", 0);
    EXPECT_TRUE(check.faults.empty()) << c.name << ": " << check.faults.front();
    EXPECT_GT(check.lines, 0u) << c.name;
  }
}

}  // namespace
}  // namespace vandorak
