// Acceptance on real solver listings, when the folder of them sits beside
// the repository: every curve each listing holds, file by file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "curve_check.h"
#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;

// The listings sit in shared/real-listings beside the source tree, and the curves each should hold
// are kept under its truth folder.
const fs::path kRealListings = fs::path(VANDORAK_SOURCE_DIR) / ".." / "shared" / "real-listings";

TEST(RealListings, EveryCurveMatchesWhatTheListingHolds) {
  // Without the folder the test is skipped, not failed, so the suite still runs where the listings
  // are absent.
  if (!fs::is_directory(kRealListings / "truth")) GTEST_SKIP() << "no " << kRealListings;
  std::size_t listings = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kRealListings / "truth")) {
    const std::string truth_name = entry.path().filename().string();
    // Each truth file is named after its listing plus four characters; dropping them gives the
    // listing's name in the folder above.
    const std::string listing = truth_name.substr(0, truth_name.size() - 4);  // less ".csv"
    testing::TempDir dir;
    const fs::path out = dir.path() / "out";
    // Every path is wrapped in single quotes for the shell, and the tool's standard error goes to
    // a file in the temporary directory so it stays out of the test output.
    const std::string command = "'" VANDORAK_BINARY "' --as-printed -q -o '" + out.string() + "' '" +
                                (kRealListings / listing).string() + "' 2> '" + (dir.path() / "err").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << listing;
    const testing::CurveCheck check = testing::check_curves(entry.path(), out, 1e-5);
    // The streamed message is only evaluated when the expectation fails, so front() is reached
    // only when faults holds at least one entry.
    EXPECT_TRUE(check.faults.empty()) << listing << ": " << check.faults.front();
    EXPECT_GT(check.curves, 0u) << listing;
    std::printf("%s: %zu curves, %zu lines\n", listing.c_str(), check.curves, check.lines);
    ++listings;
  }
  // At least four listings must have been checked, so a nearly empty truth folder cannot pass
  // unnoticed.
  EXPECT_GE(listings, 4u);
}

// The listing the issue named: three subcases, points 6 and 11.
TEST(RealListings, ThreeSubcasesOfTheBeamGoToTheirDirectories) {
  const fs::path listing = kRealListings / "d11011a.out";
  if (!fs::exists(listing)) GTEST_SKIP() << "no " << listing;
  testing::TempDir dir;
  const fs::path out = dir.path() / "out";
  const std::string command =
      "'" VANDORAK_BINARY "' --as-printed -q -o '" + out.string() + "' '" + listing.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  // Each of the three subcase directories must hold the same four curve files, for points 6 and
  // 11.
  for (const char* subcase : {"subcase_1", "subcase_2", "subcase_3"}) {
    for (const char* file : {"6_acc.z", "11_acc2.ry", "6_dis.x", "11_dis2.rz"}) {
      EXPECT_TRUE(fs::exists(out / subcase / file)) << subcase << "/" << file;
    }
  }
  // The listing has three subcases, so no fourth directory may appear.
  EXPECT_FALSE(fs::exists(out / "subcase_4"));
}

}  // namespace
}  // namespace vandorak
