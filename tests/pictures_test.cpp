// Which pictures a run draws and where the page shows them: a subcase whose points have one
// frequency gets one picture per kind of magnitude against point instead of a picture per point,
// and --envelope --psd draws the envelopes of the response PSDs beside the other envelopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/batch_reports.h"
#include "e2e_harness.h"
#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;
using e2e::read_file;

// The pictures under out, by their path relative to it.
std::set<std::string> pictures_under(const fs::path& out) {
  // A set keeps the names sorted and without duplicates, so the comparison with each case's
  // expected pictures does not depend on the order in which the directory is walked.
  std::set<std::string> found;
  // The walk is recursive so that pictures in subcase directories are found too, named with their
  // directory, as in "subcase_1/one_frequency_acc.png".
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(out)) {
    const std::string extension = entry.path().extension().string();
    // Only these three extensions count; report.html and any tables written beside the pictures
    // are skipped.
    if (extension == ".png" || extension == ".svg" || extension == ".pdf") {
      // generic_string separates directories with '/', so the expected names match on every
      // platform.
      found.insert(fs::relative(entry.path(), out).generic_string());
    }
  }
  return found;
}

// A line of a point: its kind and frequency (every component 1 + the point's id / 100, rz 0).
struct Line {
  ResponseKind kind;
  // Frequencies are floats, so a case that expects 133.3 Hz lists static_cast<double>(133.3f) and
  // not the double 133.3.
  float hz;
};
struct Point {
  PointId id;
  std::vector<Line> lines;
};
struct Subcase {
  int id;
  // For a named subcase, run_reports creates this directory under out and announces it with
  // subcase_started; for an empty one neither happens and pictures land directly in out.
  std::string directory;  // empty: the run has one subcase
  std::vector<Point> points;
};

// The calls a run of these subcases makes to its reports.
void run_reports(const fs::path& out, const std::vector<Subcase>& subcases, cli::BatchReports& reports) {
  // The total covers the points of every subcase, and pass keeps counting across subcases: three
  // subcases of two points give a total of 6 and indices 0 to 5.
  std::size_t passes = 0;
  for (const Subcase& subcase : subcases) passes += subcase.points.size();
  std::size_t pass = 0;
  for (const Subcase& subcase : subcases) {
    if (!subcase.directory.empty()) {
      // The directory exists before subcase_started is called, so the reports can write into it
      // straight away.
      fs::create_directories(out / subcase.directory);
      reports.subcase_started(subcase.id, subcase.directory);
    }
    for (const Point& point : subcase.points) {
      reports.node_pass_started(point.id, pass++, passes);
      // A point with no lines still gets its started and finished calls, as in the case of a point
      // in no block.
      for (const Line& line : point.lines) {
        // Point 11 gives 1.11, so its six values are 1.11, 2.22, 3.33, 0.111, 0.0555 and 0.
        const double value = 1.0 + static_cast<double>(point.id) / 100.0;
        const double values[6] = {value, 2 * value, 3 * value, value / 10, value / 20, 0.0};
        reports.response_line(line.kind, line.hz, values);
      }
      reports.node_pass_finished(point.id, 0);
    }
  }
}

// Small PNG pictures keep the drawing cheap, and report is set so that report.html is written for
// the test to read.
cli::ReportOptions small_picture_options(const fs::path& out) {
  cli::ReportOptions options;
  options.directory = out;
  options.listing_name = "run.out";
  options.plot = report::PlotFormat::png;
  options.plot_size = {320, 240};
  options.drawing_processes = 0;
  options.report = true;
  return options;
}

constexpr ResponseKind kAcc = ResponseKind::acceleration;
constexpr ResponseKind kVel = ResponseKind::velocity;
constexpr ResponseKind kDis = ResponseKind::displacement;

TEST(OneFrequency, ASubcaseOfOneFrequencyGetsAPictureAKindOfMagnitudeAgainstPoint) {
  struct Case {
    const char* name;
    std::vector<Subcase> subcases;
    std::set<std::string> pictures;
    // The frequency of each subcase that got pictures by point, in subcase order; it stays empty
    // when every point got its own pictures.
    std::vector<double> one_frequency_hz;
  };
  // The cases show that a single point with a second frequency, or two kinds at different
  // frequencies, sends every point back to per-point pictures. A point with no lines does not stop
  // the others from sharing one frequency.
  const std::vector<Case> cases = {
      {"three points at 133.3 Hz, accelerations and displacements",
       {{1, "", {{11, {{kAcc, 133.3f}, {kDis, 133.3f}}}, {12, {{kAcc, 133.3f}, {kDis, 133.3f}}},
                 {13, {{kAcc, 133.3f}, {kDis, 133.3f}}}}}},
       {"one_frequency_acc.png", "one_frequency_dis.png"},
       {static_cast<double>(133.3f)}},
      {"one point, velocities only",
       {{1, "", {{7, {{kVel, 50.0f}}}}}},
       {"one_frequency_vel.png"},
       {50.0}},
      {"a later point with two frequencies: every point its own pictures",
       {{1, "", {{11, {{kAcc, 10.0f}}}, {12, {{kAcc, 10.0f}}}, {13, {{kAcc, 10.0f}, {kAcc, 20.0f}}}, {14, {{kAcc, 10.0f}}}}}},
       {"11_acc.png", "12_acc.png", "13_acc.png", "14_acc.png"},
       {}},
      {"points at different frequencies: their own pictures",
       {{1, "", {{11, {{kAcc, 10.0f}}}, {12, {{kAcc, 20.0f}}}}}},
       {"11_acc.png", "12_acc.png"},
       {}},
      {"one kind at another frequency than the other",
       {{1, "", {{11, {{kAcc, 10.0f}, {kDis, 20.0f}}}}}},
       {"11_acc.png", "11_dis.png"},
       {}},
      {"a point in no block among points of one frequency",
       {{1, "", {{11, {{kAcc, 10.0f}}}, {12, {}}, {13, {{kAcc, 10.0f}}}}}},
       {"one_frequency_acc.png"},
       {10.0}},
      {"subcases apart: one of one frequency, one of many",
       {{1, "subcase_1", {{11, {{kAcc, 10.0f}}}, {12, {{kAcc, 10.0f}}}}},
        {2, "subcase_2", {{11, {{kAcc, 10.0f}, {kAcc, 20.0f}}}, {12, {{kAcc, 10.0f}, {kAcc, 20.0f}}}}},
        {3, "subcase_3", {{11, {{kAcc, 30.0f}}}, {12, {{kAcc, 30.0f}}}}}},
       {"subcase_1/one_frequency_acc.png", "subcase_2/11_acc.png", "subcase_2/12_acc.png",
        "subcase_3/one_frequency_acc.png"},
       {10.0, 30.0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    // Each case gets a fresh temporary directory and a fresh reports object, so no picture carries
    // over from one case to the next.
    cli::BatchReports reports(small_picture_options(out));
    run_reports(out, c.subcases, reports);
    std::string closing;
    // finish must succeed before the pictures on disk and the written() counts are checked; the
    // closing text is not used here.
    ASSERT_TRUE(reports.finish(closing));
    EXPECT_EQ(pictures_under(out), c.pictures);
    // The count of pictures written must equal the number found on disk, so no picture is counted
    // without being drawn.
    EXPECT_EQ(reports.written().pictures, c.pictures.size());
    EXPECT_EQ(reports.written().one_frequency_hz, c.one_frequency_hz);
    // The page shows every picture drawn, and those of one frequency under their own heading.
    const std::string page = read_file(out / "report.html");
    for (const std::string& picture : c.pictures) {
      EXPECT_NE(page.find("<img src=\"" + picture + "\""), std::string::npos) << picture;
      if (picture.find("one_frequency_") == std::string::npos) continue;
      // Only the first by-point heading is searched for; each one-frequency picture must come
      // after it.
      const std::size_t heading = page.find("<section class=\"by-point\"><h3 id=\"by-point");
      ASSERT_NE(heading, std::string::npos);
      EXPECT_LT(heading, page.find("<img src=\"" + picture + "\""));
    }
    // The per-node section appears exactly when at least one picture is a per-point picture.
    EXPECT_EQ(page.find("<section class=\"node\">") != std::string::npos,
              std::any_of(c.pictures.begin(), c.pictures.end(),
                          [](const std::string& p) { return p.find("one_frequency_") == std::string::npos; }));
  }
}

// The drawn picture holds the points in the order they came, each named where the names fit.
TEST(OneFrequency, ThePictureHoldsThePointsInTheirOrder) {
  // Only the first kind's slot holds points, and a single job results, named for acceleration.
  std::array<std::vector<report::PointValues>, 3> kinds;
  for (const PointId id : {1001, 17, 560, 3}) {
    report::PointValues point;
    point.id = id;
    // z is exactly 0, so it is named "z: zero" rather than drawn. rx at 1e-12 is below the 1e-6
    // passed to one_frequency_plot_jobs, so it is named "rx: noise". x and y become the two
    // curves.
    point.magnitude = {1.0, 2.0, 0.0, 1e-12, 0.5, 0.25};
    kinds[0].push_back(point);
  }
  std::vector<report::PlotJob> jobs;
  report::PlotLabels labels;
  labels.listing_name = "run.out";
  labels.accelerations_in_g = true;
  report::one_frequency_plot_jobs("out", 133.3, kinds, labels, 1e-6, report::PlotFormat::svg, jobs);
  ASSERT_EQ(jobs.size(), 1u);
  const report::Picture& picture = jobs[0].picture;
  EXPECT_EQ(jobs[0].path, fs::path("out/one_frequency_acc.svg"));
  EXPECT_EQ(picture.points, (std::vector<std::string>{"1001", "17", "560", "3"}));
  // Four points sit at x = 0 to 3, so the axis runs half a step beyond each end: -0.5 to 3.5.
  EXPECT_DOUBLE_EQ(picture.x_low, -0.5);
  EXPECT_DOUBLE_EQ(picture.x_high, 3.5);
  EXPECT_NE(picture.title.find("acceleration at 133.3 Hz, by point"), std::string::npos) << picture.title;
  ASSERT_EQ(picture.panels.size(), 2u);
  // x and y drawn, z zero and named; rx noise beside ry and rz.
  ASSERT_EQ(picture.panels[0].curves.size(), 2u);
  EXPECT_EQ(picture.panels[0].curves[0].x, (std::vector<double>{0, 1, 2, 3}));
  EXPECT_EQ(picture.panels[0].legend_words, (std::vector<std::string>{"z: zero"}));
  EXPECT_EQ(picture.panels[1].legend_words, (std::vector<std::string>{"rx: noise"}));
  EXPECT_NE(picture.panels[0].y_label.find("(g)"), std::string::npos);
  // Names that fit are all shown; on a short axis some are left off, none touching.
  const std::vector<std::string> names = {"1001", "17", "560", "3"};
  // With four short names on an axis of 200, every name is shown.
  EXPECT_EQ(report::named_points(names, 200, 4), (std::vector<bool>{true, true, true, true}));
  const std::vector<std::string> many(300, "123456");
  const std::vector<bool> named = report::named_points(many, 300, 4);
  const auto count = static_cast<std::size_t>(std::count(named.begin(), named.end(), true));
  EXPECT_GT(count, 5u);
  EXPECT_LT(count, 30u);
  // The start sits far below zero, so the first name shown is checked only against the axis start
  // at 0.
  double last_end = -1e300;
  for (std::size_t i = 0; i < many.size(); ++i) {
    if (!named[i]) continue;
    // The loop recomputes where named_points centres point i: (i + 0.5) times the axis length over
    // the number of points. Here both are 300, so point 0 is centred at 0.5.
    const double at = (static_cast<double>(i) + 0.5) * 300.0 / 300.0;
    const double half = report::text_width(many[i]) * 4 / 2;
    // Each name shown must begin at or after 0 and at or after the end of the previous name shown,
    // so no two names overlap.
    EXPECT_GE(at - half, std::max(0.0, last_end)) << i;
    last_end = at + half;
  }
}

// A real run of one frequency: the three pictures and no other, on the page, and said in the short
// report.
TEST(OneFrequency, ARunOfOneFrequencyWritesThePicturesOfMagnitudeAgainstPoint) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "one.f06";
  const std::string generate = "'" GEN_LISTING_BINARY "' --layout sort1 --nodes 12 --grid 133.3,133.4,1 "
                               "--kinds acc,vel,dis > '" + listing.string() + "'";
  // The generated listing has 12 nodes and three kinds; the assertions below expect a single
  // frequency, 133.3 Hz.
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const fs::path out = dir.path() / "out", told = dir.path() / "told";
  // The console output, with stderr merged in, goes to the file told. It is checked below and
  // printed if the run fails.
  const std::string run = "'" VANDORAK_BINARY "' --divide-386 --plot --plot-size 400x300 --report -o '" + out.string() +
                          "' '" + listing.string() + "' > '" + told.string() + "' 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << read_file(told);
  EXPECT_EQ(pictures_under(out),
            (std::set<std::string>{"one_frequency_acc.png", "one_frequency_vel.png", "one_frequency_dis.png"}));
  const std::string console = read_file(told);
  // Three pictures in all: one per kind, and none per node.
  EXPECT_NE(console.find(", 3 png pictures, "), std::string::npos) << console;
  EXPECT_NE(console.find("\n pictures     one frequency (133.3 Hz): pictures of magnitude against point, one per "
                         "kind, instead of one per point\n"),
            std::string::npos)
      << console;
  const std::string page = read_file(out / "report.html");
  EXPECT_NE(page.find("<a href=\"#by-point\">133.3 Hz, by point</a>"), std::string::npos);
  EXPECT_NE(page.find("<h3 id=\"by-point\">Magnitude against point at 133.3 Hz</h3>"), std::string::npos);
  for (const char* kind : {"acc", "vel", "dis"}) {
    EXPECT_NE(page.find(std::string("<img src=\"one_frequency_") + kind + ".png\""), std::string::npos) << kind;
  }
  // With no per-point picture drawn, the page has no node section.
  EXPECT_EQ(page.find("<section class=\"node\">"), std::string::npos);
}

// --envelope --psd --plot: the envelopes of the response PSDs are drawn beside the other envelopes, on
// log-log axes, and shown with their tables in the page's Envelopes section; without --psd they are not.
TEST(EnvelopePictures, TheResponsePsdsEnvelopesAreDrawnAndOnThePage) {
  testing::TempDir dir;
  const fs::path out = dir.path() / "out", told = dir.path() / "told";
  // Both the PSD and the listing are example files in the source tree.
  const std::string run = "'" VANDORAK_BINARY "' --divide-386 --envelope --plot --plot-size 400x300 --report --psd '" +
                          std::string(VANDORAK_SOURCE_DIR) + "/examples/workmanship.psd' -o '" + out.string() + "' '" +
                          VANDORAK_SOURCE_DIR + "/examples/sample.out' > '" + told.string() + "' 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << read_file(told);
  // 4 points' acceleration, displacement and PSD pictures, and 4 envelopes.
  EXPECT_NE(read_file(told).find(" 16 png pictures, "), std::string::npos) << read_file(told);
  const std::string page = read_file(out / "report.html");
  const std::size_t section = page.find("<section id=\"envelopes\">");
  ASSERT_NE(section, std::string::npos);
  for (const char* name : {"envelope_psd", "envelope_dpsd"}) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(out / (std::string(name) + ".png"));
    // Checking the size and the 8-byte PNG signature confirms that a real PNG was written, not
    // just a file with that name.
    ASSERT_GT(bytes.size(), 24u);
    EXPECT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // The searches start at the Envelopes section, so both the picture and its table link must
    // appear inside it.
    EXPECT_NE(page.find("<img src=\"" + std::string(name) + ".png\"", section), std::string::npos);
    EXPECT_NE(page.find("<a href=\"" + std::string(name) + ".csv\">", section), std::string::npos);
  }
  std::vector<report::PlotJob> jobs;
  report::KindSeries acceleration;
  acceleration.frequency = {20, 100, 500};
  // Each component's third value is NaN, so its curve keeps only two points, as the check on
  // curves[0] shows.
  for (std::vector<double>& values : acceleration.magnitude) values = {0.01, 0.2, std::nan("")};
  const report::PsdSeries input{"input", {20, 2000}, {0.01, 0.01}, 1.0};
  report::PlotLabels labels;
  labels.listing_name = "run.out";
  // The second kind's series is empty, and only one job comes out. The 7 is the point count that
  // appears in the title.
  report::envelope_psd_plot_jobs("out", {acceleration, report::KindSeries{}}, {7, 0}, &input, {}, labels,
                                 report::PlotFormat::svg, jobs);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].path, fs::path("out/envelope_psd.svg"));
  EXPECT_NE(jobs[0].picture.title.find("envelope of 7 points, response PSD"), std::string::npos);
  ASSERT_EQ(jobs[0].picture.panels.size(), 1u);
  const report::PicturePanel& panel = jobs[0].picture.panels[0];
  EXPECT_EQ(panel.y_label, "PSD (g#u2#d/Hz)");
  // x, y and z without their empty cell, log10 on both axes; the input dashed.
  ASSERT_EQ(panel.curves.size(), 4u);
  EXPECT_EQ(panel.curves[0].x.size(), 2u);
  // y values are stored as log10: the second point's 0.2 becomes about -0.699.
  EXPECT_NEAR(panel.curves[0].y[1], std::log10(0.2), 1e-12);
  // The fourth curve is the input PSD, drawn dashed beside the x, y and z envelopes.
  EXPECT_TRUE(panel.curves[3].dashed);

  // The same run without --psd: quiet, with stderr discarded, into another directory.
  const fs::path without = dir.path() / "without";
  const std::string plain = "'" VANDORAK_BINARY "' --divide-386 --envelope --plot --plot-size 400x300 -q -o '" +
                            without.string() + "' '" + VANDORAK_SOURCE_DIR + "/examples/sample.out' 2> /dev/null";
  ASSERT_EQ(std::system(plain.c_str()), 0);
  // Without --psd no PSD envelope is drawn, while the acceleration envelope still is.
  EXPECT_FALSE(fs::exists(without / "envelope_psd.png"));
  EXPECT_TRUE(fs::exists(without / "envelope_acc.png"));
}

}  // namespace
}  // namespace vandorak
