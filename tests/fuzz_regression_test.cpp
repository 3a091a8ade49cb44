// Replays the fuzz targets' seed corpus and every input they were found to
// fail on through the same checks, without libFuzzer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

namespace fs = std::filesystem;

using Check = std::string (*)(const std::uint8_t*, std::size_t);

std::vector<fs::path> files_under(const std::vector<fs::path>& directories) {
  std::vector<fs::path> files;
  for (const fs::path& directory : directories) {
    if (!fs::is_directory(directory)) continue;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay_all(const char* kind, Check check) {
  const fs::path source = VANDORAK_SOURCE_DIR;
  const std::vector<fs::path> files =
      files_under({source / "fuzz/corpus" / kind, source / "tests/fuzz_regressions" / kind});
  ASSERT_FALSE(files.empty()) << "no inputs for the " << kind << " checks under " << source;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(check(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), "") << file;
  }
}

TEST(FuzzRegressions, ReaderScansAgreeOnEverySavedListing) { replay_all("reader", vandorak::fuzz::check_reader); }

TEST(FuzzRegressions, RecordReadsAgreeWithFscanfOnEverySavedText) {
  replay_all("record", vandorak::fuzz::check_record);
}

// Runs of record pairs much like a listing's, long enough to be read a
// whole pair at a time, with now and then a field of another form, other
// white space or text where a number should be.
TEST(FuzzRegressions, RecordReadsAgreeWithFscanfOnGeneratedPairs) {
  std::mt19937 random(20261212);
  auto pick = [&random](std::initializer_list<const char*> choices) {
    return std::string(choices.begin()[random() % choices.size()]);
  };
  auto number = [&random](const char* format, double scale) {
    char text[64];
    std::snprintf(text, sizeof text, format, (static_cast<double>(random()) / 4294967296.0 - 0.25) * scale);
    return std::string(text);
  };
  auto blank = [&](bool odd) {
    if (odd && random() % 8 == 0) return pick({"\n", "\t", "\r\n", "\v", "\f", " \n   "});
    return std::string(1 + random() % 12, ' ');
  };
  for (int trial = 0; trial < 300; ++trial) {
    std::string text;
    const bool odd = trial % 3 != 0;  // a third of the texts are only plain pairs
    const int pairs = 10 + static_cast<int>(random() % 30);
    for (int pair = 0; pair < pairs; ++pair) {
      std::vector<std::string> fields;
      fields.push_back(odd && random() % 20 == 0 ? pick({"-7", "+12", "007", "99999999999", "2147483648", "x1"})
                                                 : std::to_string(100 + random() % 50));
      fields.push_back("1");
      for (int k = 0; k < 6; ++k) fields.push_back(number("%.6E", 1000.0));
      for (int k = 0; k < 6; ++k) fields.push_back(number("%.4f", 720.0));
      if (odd && random() % 4 == 0) {
        fields[2 + random() % 12] = pick({"1.5E", "1.5E+", "+.5", "5.", "1e5", "-0.0", "inf", "nan", "0x1p3", "1,5",
                                           "abc", "1.2.3", "12345678901234567890.5", "1e400", ".", "-", "1e5x"});
      }
      for (const std::string& field : fields) text += blank(odd) + field;
      text += "\n";
      if (odd && random() % 10 == 0) text += "1    PAGE 3\n";
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    EXPECT_EQ(vandorak::fuzz::check_record(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), "");
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
