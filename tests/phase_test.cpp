// --phase: frequency against phase in degrees beside every magnitude file,
// from listings of the solvers' family, OP2 files and punch files, read as
// magnitude and phase or computed from real and imaginary parts, and from
// the phase lines of listings of the first layout.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_harness.h"
#include "f06_fixtures.h"
#include "results_writer.h"

namespace vandorak::e2e {
namespace {

using namespace f06_fixtures;

const char* const kComponents[] = {"x", "y", "z", "rx", "ry", "rz"};

// Runs the batch form on input saved as run.res, with arguments before its name.
RunResult run_batch(const std::string& input, const std::string& arguments) {
  RunResult run = run_in_directory(
      "", [&](const fs::path& work) { write_file(work / "run.res", input); }, VANDORAK_BINARY,
      arguments + " run.res");
  run.files.erase("run.res");
  return run;
}

// The lines of a response file as (frequency, value).
std::vector<std::pair<double, double>> curve(const std::string& text) {
  std::vector<std::pair<double, double>> lines;
  std::istringstream in(text);
  double frequency = 0;
  double value = 0;
  while (in >> frequency >> value) lines.emplace_back(frequency, value);
  return lines;
}

// Degrees between two phases, the short way round.
double apart(double a, double b) {
  const double d = std::fmod(std::fabs(a - b), 360.0);
  return std::min(d, 360.0 - d);
}

// One frequency of one grid point (10 Hz, magnitude/phase) and one of
// real/imaginary parts (20 Hz), each component in another quadrant, with a
// scalar point: the phase files hold exactly these lines.
TEST(Phase, ListingRecordsGiveTheirPhasesInEveryQuadrant) {
  const std::string listing =
      eigen_table(1, {12.5, 40.0}) + frequency_header(2, 1, 10.0, kAcceleration) +
      point_record(1, 'G', {1, 2, 0, 4, 5, 6}, {10.0, 100.0, 45.0, 280.0, 359.9999, 0.0}) +
      point_record(5, 'S', {3}, {190.0}) + frequency_header(3, 1, 20.0, kAcceleration, true) +
      point_record(1, 'G', {1, -1, -1, 1, 0, 1}, {1, 1, -1, -1, 0, -1e-9}, false) +
      point_record(5, 'S', {-2}, {0}, false) + kEndOfJob;
  const RunResult run = run_batch(listing, "--as-printed --phase");
  ASSERT_EQ(run.status, 0) << run.err;
  struct Row {
    const char* file;
    const char* at_10_hz;
    const char* at_20_hz;
  };
  const Row rows[] = {
      {"1_accph.x", "1.00000e+001", "4.50000e+001"},   // given 10; (1, 1)
      {"1_accph.y", "1.00000e+002", "1.35000e+002"},   // given 100; (-1, 1)
      {"1_accph.z", "0.00000e+000", "2.25000e+002"},   // magnitude 0; (-1, -1)
      {"1_accph.rx", "2.80000e+002", "3.15000e+002"},  // given 280; (1, -1)
      {"1_accph.ry", "0.00000e+000", "0.00000e+000"},  // 359.9999 would print as 360; (0, 0)
      {"1_accph.rz", "0.00000e+000", "0.00000e+000"},  // given 0; (1, -1e-9): 359.99999994
      {"5_accph.x", "1.90000e+002", "1.80000e+002"},   // given 190; (-2, 0)
  };
  for (const Row& row : rows) {
    EXPECT_EQ(run.files.at(row.file), std::string("1.00000e+001 \t ") + row.at_10_hz + " \n" + "2.00000e+001 \t " +
                                          row.at_20_hz + " \n")
        << row.file;
  }
  // A scalar point has its x file only; the listing has no other kind.
  EXPECT_EQ(run.files.count("5_accph.y"), 0u);
  EXPECT_EQ(run.files.count("1_disph.x"), 0u);
  // The phase files count among the files written: 18 + 3.
  EXPECT_NE(run.out.find("21 response files"), std::string::npos) << run.out;

  // Without --phase: no phase file, and the same magnitude files.
  const RunResult plain = run_batch(listing, "--as-printed");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("14 response files"), std::string::npos) << plain.out;
  std::size_t magnitude_files = 0;
  for (const auto& [name, text] : run.files) {
    if (name.find("ph.") != std::string::npos) continue;
    const auto same = plain.files.find(name);
    ASSERT_NE(same, plain.files.end()) << name;
    EXPECT_EQ(same->second, text) << name;
    ++magnitude_files;
  }
  EXPECT_EQ(magnitude_files, plain.files.size());
}

// OP2 and punch files of hashed values (phases all round the circle), in
// both forms: every phase written is the model's, every line beside its
// magnitude line.
TEST(Phase, ResultsFilesGiveTheModelsPhases) {
  gen::ResultsModel model;
  model.grid_points = {3, 17};
  model.scalar_points = {900};
  model.frequencies = {0.0f, 5.0f, 12.5f, 40.0f, 100.0f};
  model.kinds = {11, 10, 1};
  struct Variant {
    const char* name;
    bool punch;
    bool magnitude_phase;
    bool wide;
  };
  const Variant variants[] = {
      {"OP2 real/imaginary", false, false, false}, {"OP2 magnitude/phase", false, true, false},
      {"OP2 64-bit magnitude/phase", false, true, true}, {"punch real/imaginary", true, false, false},
      {"punch magnitude/phase", true, true, false},
  };
  const int kinds[] = {11, 10, 1};
  const char* const kind_words[] = {"acc", "vel", "dis"};
  for (const Variant& variant : variants) {
    std::string file;
    if (variant.punch) {
      gen::PunchOptions options;
      options.magnitude_phase = variant.magnitude_phase;
      file = gen::write_punch(model, options);
    } else {
      gen::Op2Options options;
      options.magnitude_phase = variant.magnitude_phase;
      options.words64 = variant.wide;
      file = gen::write_op2(model, options);
    }
    const RunResult run = run_batch(file, "--as-printed --phase -q");
    ASSERT_EQ(run.status, 0) << variant.name << ": " << run.err;
    std::array<int, 4> quadrants{};
    for (const long long point : {3LL, 17LL, 900LL}) {
      const bool scalar = point == 900;
      for (std::size_t k = 0; k < 3; ++k) {
        for (int c = 0; c < 6; ++c) {
          const std::string stem = std::to_string(point) + "_" + kind_words[k];
          const std::string phase_name = stem + "ph." + kComponents[c];
          if (scalar && c > 0) {
            EXPECT_EQ(run.files.count(phase_name), 0u) << variant.name << " " << phase_name;
            continue;
          }
          ASSERT_EQ(run.files.count(phase_name), 1u) << variant.name << " " << phase_name;
          const auto phases = curve(run.files.at(phase_name));
          const auto magnitudes = curve(run.files.at(stem + "." + kComponents[c]));
          ASSERT_EQ(phases.size(), 4u) << variant.name << " " << phase_name;  // 0 Hz is below the threshold
          ASSERT_EQ(magnitudes.size(), phases.size()) << variant.name << " " << phase_name;
          for (std::size_t i = 0; i < phases.size(); ++i) {
            EXPECT_EQ(phases[i].first, magnitudes[i].first) << variant.name << " " << phase_name;
            const std::complex<double> value = gen::model_value(model, 1, kinds[k], point, i + 1, c);
            double expected = std::arg(value) * 180.0 / std::numbers::pi;
            if (expected < 0) expected += 360.0;
            const double got = phases[i].second;
            EXPECT_TRUE(got >= 0 && got < 360) << variant.name << " " << phase_name << ": " << got;
            EXPECT_LT(apart(got, expected), 1e-3) << variant.name << " " << phase_name << " line " << i;
            ++quadrants[static_cast<std::size_t>(expected / 90.0) % 4];
          }
        }
      }
    }
    for (int q = 0; q < 4; ++q) EXPECT_GT(quadrants[q], 0) << variant.name << ": no phase in quadrant " << q + 1;
  }
}

// A scalar point carries one value: its summary has its x curves only, and
// its table their columns, beside a grid point's six.
TEST(Phase, AScalarPointIsSummedUpByItsOneValue) {
  const std::string listing =
      eigen_table(1, {12.5, 40.0}) + frequency_header(2, 1, 10.0, kAcceleration) +
      point_record(1, 'G', {1, 2, 3, 4, 5, 6}, {10.0, 100.0, 45.0, 280.0, 359.0, 0.0}) +
      point_record(5, 'S', {3}, {190.0}) + frequency_header(3, 1, 20.0, kAcceleration) +
      point_record(1, 'G', {2, 3, 4, 5, 6, 7}, {1, 1, 1, 1, 1, 1}) + point_record(5, 'S', {2}, {0}) + kEndOfJob;
  const RunResult run = run_batch(listing, "--as-printed --summary --csv");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string components_of_5;
  std::istringstream summary(run.files.at("summary.csv"));
  int rows_of_1 = 0;
  for (std::string row; std::getline(summary, row);) {
    if (row.rfind("5,", 0) == 0) components_of_5 += row.substr(2, row.find(',', 6) - 2) + " ";
    if (row.rfind("1,", 0) == 0) ++rows_of_1;
  }
  EXPECT_EQ(components_of_5, "acc,x ");
  EXPECT_EQ(rows_of_1, 6);
  EXPECT_EQ(run.files.at("5.csv"), "frequency_hz,acc_x\n10,3\n20,2\n");
}

// A pair of the first layout with its own phase line.
std::string phased_pair(std::string_view id, std::string_view magnitudes, std::string_view phases) {
  return "       " + std::string(id) + "       1   " + std::string(magnitudes) + "\n" + "                 " +
         std::string(phases) + "\n";
}

// The first layout prints each record's phases under its magnitudes, from
// -180 to 180: the phase files hold them from 0 to under 360 (0 where the
// magnitude is 0), for both kinds; the magnitude files and the dialogue's
// text are those of a run without phases, the phase files' names added to
// each node's list.
TEST(Phase, FirstLayoutPhaseLinesInEveryQuadrant) {
  const std::string at_10 = phased_pair("101", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 0.0E+00 6.0E+00",
                                        "-0.0078   45.5000  -90.2500  180.0000   12.0000 -180.0000") +
                            phased_pair("102", "1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00",
                                        "  0.0000   -0.0000  359.9999 -179.9999   91.0000  270.0000");
  const std::string at_20 = phased_pair("101", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00",
                                        "  1.0000    2.0000    3.0000    4.0000    5.0000    6.0000") +
                            phased_pair("102", "1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00 1.0E+00",
                                        "-1.0000   -2.0000   -3.0000   -4.0000   -5.0000   -6.0000");
  const std::string text = listing({block(kAccTitle, "1.000000E+01", at_10), block(kDisTitle, "1.000000E+01", at_20),
                                    block(kAccTitle, "2.000000E+01", at_20), kSummary});
  const std::string line10 = "1.00000e+001 \t ";
  const std::string line20 = "2.00000e+001 \t ";
  const std::map<std::string, std::string> expected = {
      {"101_accph.x", line10 + "3.59992e+002 \n" + line20 + "1.00000e+000 \n"},
      {"101_accph.y", line10 + "4.55000e+001 \n" + line20 + "2.00000e+000 \n"},
      {"101_accph.z", line10 + "2.69750e+002 \n" + line20 + "3.00000e+000 \n"},
      {"101_accph.rx", line10 + "1.80000e+002 \n" + line20 + "4.00000e+000 \n"},
      {"101_accph.ry", line10 + "0.00000e+000 \n" + line20 + "5.00000e+000 \n"},
      {"101_accph.rz", line10 + "1.80000e+002 \n" + line20 + "6.00000e+000 \n"},
      {"102_accph.x", line10 + "0.00000e+000 \n" + line20 + "3.59000e+002 \n"},
      {"102_accph.y", line10 + "0.00000e+000 \n" + line20 + "3.58000e+002 \n"},
      {"102_accph.z", line10 + "0.00000e+000 \n" + line20 + "3.57000e+002 \n"},  // 359.9999 would print as 360
      {"102_accph.rx", line10 + "1.80000e+002 \n" + line20 + "3.56000e+002 \n"},
      {"102_accph.ry", line10 + "9.10000e+001 \n" + line20 + "3.55000e+002 \n"},
      {"102_accph.rz", line10 + "2.70000e+002 \n" + line20 + "3.54000e+002 \n"},
      {"101_disph.x", line10 + "1.00000e+000 \n"},
      {"102_disph.rz", line10 + "3.54000e+002 \n"},
  };
  const RunResult plain = run_batch(text, "--as-printed --trace");
  ASSERT_EQ(plain.status, 0) << plain.err;
  RunResult run = run_batch(text, "--as-printed --trace --phase");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, plain.err);
  for (const auto& [name, content] : expected) EXPECT_EQ(run.files[name], content) << name;
  std::string names_added = plain.out;
  for (const char* node : {"101", "102"}) {
    std::string names;
    for (const char* kind : {"acc", "dis"}) {
      for (const char* component : kComponents) {
        const std::string name = std::string(node) + "_" + kind + "ph." + component;
        EXPECT_EQ(run.files.erase(name), 1u) << name;
        names += "\n    " + name + " ";
      }
    }
    // Each node's list of names ends with its last displacement file.
    const std::string last = "\n    " + std::string(node) + "_dis2.rz ";
    const std::size_t at = names_added.find(last);
    ASSERT_NE(at, std::string::npos) << plain.out;
    names_added.insert(at + last.size(), names);
  }
  EXPECT_EQ(run.files, plain.files);
  EXPECT_EQ(run.out, names_added);
}

// A phase line cut short leaves that frequency out of the node's phase
// files, and the run says how many lines it left out.
TEST(Phase, FirstLayoutIncompletePhaseLine) {
  const std::string cut = "       101       1   1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00\n"
                          "                 10.0000   20.0000   30.0000\n";
  const std::string text =
      listing({block(kAccTitle, "1.000000E+01", pair("101", "1.0E+00 2.0E+00 3.0E+00 4.0E+00 5.0E+00 6.0E+00")),
               block(kAccTitle, "2.000000E+01", cut), kSummary});
  const RunResult run = run_batch(text, "--as-printed --phase -q");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.files.at("101_accph.y"), "1.00000e+001 \t 2.00000e+001 \n");
  EXPECT_EQ(run.files.at("101_acc.y"), "1.00000e+001 \t 2.00000e+000 \n2.00000e+001 \t 2.00000e+000 \n");
  EXPECT_NE(run.err.find("vandorak: warning: 1 response lines of listing 'run.res' have fewer than six phases: "
                         "their frequencies are left out of the phase files\n"),
            std::string::npos)
      << run.err;
}

}  // namespace
}  // namespace vandorak::e2e
