// What a batch run read and wrote, gathered as it goes, and the short
// report that tells it on the console in place of the dialogue's trace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/run_state.h"

namespace vandorak::cli {

struct RunFacts {
  std::string listing;  // as given
  std::string layout;
  std::string title;  // the run's title line; empty when the listing sets none
  std::string units;  // how accelerations are written, as the options said
  std::size_t mode_count = 0;
  std::vector<double> first_modes_hz;  // the first kFactsModesKept natural frequencies
  std::vector<int> subcases;           // as met; empty when the run names none
  std::size_t points = 0;              // the node list's length
  std::size_t points_passed = 0;           // of them, those written (all but with a choice of nodes)
  std::vector<PointId> first_points;  // the first kFactsPointsKept nodes passed
  long blocks = 0;                     // complex response blocks read
  // The first pass's lines by kind (acceleration, velocity, displacement):
  // the frequencies each kind was read at.
  std::array<std::size_t, 3> lines_by_kind{};
  double lowest_hz = 0.0, highest_hz = 0.0;  // over every line written
  bool any_line = false;
  std::size_t passes = 0;  // nodes written (per subcase)
  std::size_t response_files = 0;
};

constexpr std::size_t kFactsModesKept = 8;
constexpr std::size_t kFactsPointsKept = 8;
// Warnings listed in the short report; more are counted.
constexpr std::size_t kShortReportWarnings = 5;

// Records the facts of a run and hands every call on to next (the reports).
class FactsRecorder : public RunObserver {
 public:
  FactsRecorder(RunFacts& facts, RunObserver& next) : facts_(facts), next_(next) {}

  void listing_opened(const char* layout, const std::string& title) override;
  void subcase_started(int subcase, const std::string& directory) override;
  void natural_frequency(const char* mode, double hz) override;
  void points_found(std::size_t points, long blocks) override;
  void warning(const std::string& text) override;
  void passes_starting() override { next_.passes_starting(); }
  void node_pass_started(PointId id, std::size_t pass, std::size_t passes) override;
  void point_carries_one_value() override { next_.point_carries_one_value(); }
  void response_line(ResponseKind kind, float frequency, const double* values) override;
  void response_phases(ResponseKind kind, float frequency, const double* phases) override {
    next_.response_phases(kind, frequency, phases);
  }
  void files_written(std::size_t count) override;
  void node_pass_finished(PointId id, std::size_t bytes_scanned) override;

 private:
  RunFacts& facts_;
  RunObserver& next_;
  bool first_pass_ = false;  // the lines coming are the first pass's
};

// What the run's files are, for the "written" line: the reports' names
// ("summary.csv", "12 pictures") besides the response files.
struct WrittenReports {
  std::string directory;  // as given; empty for the working directory
  std::string picture_format;  // "png", "svg" or "pdf"; empty without pictures
  std::size_t pictures = 0;    // pictures drawn
  std::vector<std::string> items;  // the other reports, after the pictures
  // The frequencies of the subcases drawn as one frequency (a picture of magnitude against point per
  // kind instead of the points' own), as met; empty: none.
  std::vector<double> one_frequency_hz;
};

// The facts after the listing's name, title and layout, as named lines:
// units, modes, subcases (when several), points, frequencies, blocks,
// what was written, and why there are no pictures per point when a
// subcase has one frequency.
std::vector<std::pair<std::string, std::string>> fact_lines(const RunFacts& facts, const WrittenReports& written);

// The short report: one line per fact, names left-aligned in a column,
// '\n' line ends, the warnings last (at most kShortReportWarnings, then how
// many more; count is how many there were).
std::string short_report(const RunFacts& facts, const WrittenReports& written,
                         const std::vector<std::string>& warnings, std::size_t count);

}  // namespace vandorak::cli
