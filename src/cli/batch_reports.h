// What a batch run adds beside the response files: pictures, the resonance
// summary, the random-vibration response, warnings and progress, all made
// from the values the node passes wrote.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/run_state.h"
#include "psd/base_input.h"
#include "psd/response_psd.h"
#include "report/html_report.h"
#include "analysis/mode_responses.h"
#include "analysis/peaks.h"
#include "report/plot_workers.h"
#include "report/plots.h"
#include "cli/run_facts.h"
#include "cli/streamed_csv.h"
#include "cli/table_reports.h"
#include "report/report_file.h"
#include "analysis/response_data.h"

namespace vandorak::cli {

// Up to this many summary rows are also shown on the console after the
// closing message; a longer table is only in summary.csv.
constexpr std::size_t kSummaryRowsShown = 5000;

struct ReportOptions {
  std::filesystem::path directory;  // where the reports go, beside the response files; empty: the working one
  std::string listing_name;         // for titles when the run has no title line
  std::string title;                // the run's title line, for the pictures' titles; empty: none
  bool accelerations_in_g = false;
  std::optional<report::PlotFormat> plot;
  report::PlotSize plot_size;
  int drawing_processes = report::drawing_processes();  // pictures drawn beside the run; 0: in it
  bool summary = false;
  double noise_floor = analysis::kDefaultNoiseFloor;  // curve_statuses' R
  std::optional<psd::InputSpectrum> input_psd;
  psd::RmsRule rms_rule = psd::RmsRule::loglog;  // how the response PSDs are integrated
  bool progress = false;            // a progress line on standard error
  // report.html, and what it says of the run as given on the command line.
  bool report = false;
  std::string listing;                 // as given
  std::vector<std::string> arguments;  // the command line's, the program's name left out
  std::string input_psd_name;          // as given
};

// Warnings kept for report.html; more are only counted (all are on standard error).
constexpr std::size_t kWarningsKept = 1000;

class BatchReports : public RunObserver {
 public:
  explicit BatchReports(ReportOptions options);
  // Without a finish, summary.csv and resonances.csv are not left behind,
  // nor their temporary files.
  ~BatchReports() override;
  BatchReports(const BatchReports&) = delete;
  BatchReports& operator=(const BatchReports&) = delete;

  void listing_opened(const char* layout, const std::string& title) override;
  void subcase_started(int subcase, const std::string& directory) override;
  void natural_frequency(const char* mode, double hz) override;
  // With pictures asked for, starts the drawing processes.
  void passes_starting() override;
  void node_pass_started(PointId id, std::size_t pass, std::size_t passes) override;
  void point_carries_one_value() override { node_.one_value = true; }
  void response_line(ResponseKind kind, float frequency, const double* values) override;
  void node_pass_finished(PointId id, std::size_t bytes_scanned) override;

  // After a run that succeeded: completes summary.csv and resonances.csv
  // (their rows were written as the nodes finished), writes modes.csv, warns
  // about missing data, names in written() the reports as they came out, and returns
  // the text to print after the closing message (the summary table, or the
  // number of rows when there are more than kSummaryRowsShown; the input's
  // Grms). False when a report could not be written (each failure already
  // on standard error).
  bool finish(std::string& closing_text);
  // After the last pass and before finish: with --plot, a picture of each
  // envelope (envelope_<kind>.<ext> in its subcase's directory, and with an
  // input PSD envelope_psd.<ext> and envelope_dpsd.<ext> of the response
  // PSDs' envelopes), drawn and counted as the points' are; with --report,
  // the envelopes' tables and pictures on the page.
  void add_envelopes(const std::vector<SubcaseEnvelopes>& subcases);
  // True while every report so far was written.
  bool ok() const { return ok_; }

  // A warning the run already printed on standard error, kept for the
  // reports.
  void warning(const std::string& text) override;
  // The warnings kept (the first kWarningsKept) and how many there were.
  const std::vector<std::string>& warnings() const { return warnings_; }
  std::size_t warning_count() const { return warning_count_; }
  // What the run read and wrote, for report.html: facts must outlive the
  // finish.
  // The reports written (the pictures counted as they are sent).
  const WrittenReports& written() const { return written_; }
  void describe_run(const RunFacts* facts, WrittenReports written) {
    facts_ = facts;
    written_ = std::move(written);
  }

 private:
  void write_reports();
  report::PlotLabels plot_labels(bool accelerations_in_g) const;
  void draw(report::PlotJob job);
  void write_psd_reports(report::NodeFigures& figures);
  void write_acceleration_psd(report::NodeFigures& figures);
  void write_displacement_psd(std::vector<report::PeakRow>& rows);
  // A response PSD's file, and its warnings.
  void write_psd_file(const std::string& name, const psd::ResponsePsd& response);
  void warn_psd_span(const psd::ResponsePsd& response, const std::vector<double>& frequency);
  void finish_psd();
  void write_modes_csv();
  void add_summary_rows(const std::vector<report::PeakRow>& rows);
  void add_resonance_rows(const std::vector<report::ResonanceRow>& rows);
  void fail(const std::string& reason);
  // A warning of the reports' own: on standard error ("vandorak: warning: "
  // text), and kept.
  void warn(const std::string& text);
  void add_picture(const std::filesystem::path& written);
  void add_to_page(report::NodeFigures figures);

  report::KindSeries& series_of(ResponseKind kind);

  // A point whose every kind has one line, all at the frequency of the points before it in its
  // subcase: its pictures wait (hold_point is true) until the subcase ends, when the waiting points
  // are drawn as one picture per kind of magnitude against point (finish_subcase_pictures). A point
  // with more lines draws the waiting points' own pictures first (draw_held_points), and the
  // subcase's points are then drawn each as it comes.
  struct HeldPoint {
    PointId id = 0;
    bool one_value = false;
    std::array<bool, 3> has{};  // acceleration, velocity, displacement
    std::array<std::array<double, report::kComponentCount>, 3> magnitude{};
  };
  bool hold_point();
  void draw_held_points();
  void finish_subcase_pictures();
  // The response PSDs' curves of a node's accelerations (x, y, z), their status from its rows, and
  // their picture.
  std::vector<report::PsdSeries> psd_curves(const report::KindSeries& acceleration,
                                            const std::vector<report::PeakRow>& rows) const;
  // A scalar or extra point's picture has its x curve alone.
  report::PlotJob psd_picture(PointId id, bool one_value, std::vector<report::PsdSeries> curves) const;
  // The input PSD as a dashed curve with its Grms.
  report::PsdSeries input_curve() const;

  ReportOptions options_;
  std::filesystem::path directory_;  // this subcase's reports
  std::string subcase_directory_;    // its name under options_.directory; empty without subcase directories
  int subcase_ = 1;
  bool subcases_named_ = false;  // files go to subcase directories
  std::vector<report::Mode> modes_;
  report::NodeResponse node_;
  // summary.csv and resonances.csv under their temporary names, made at
  // their first row.
  std::optional<StreamedCsv> summary_;
  std::optional<StreamedCsv> resonances_;
  std::optional<report::HtmlReport> html_;
  std::vector<std::filesystem::path> pictures_;  // the node's, relative to options_.directory
  std::vector<report::HtmlEnvelopes> envelopes_;  // for the page
  std::vector<std::string> warnings_;            // the first kWarningsKept of warning_count_
  std::size_t warning_count_ = 0;
  const RunFacts* facts_ = nullptr;
  WrittenReports written_;
  std::unique_ptr<report::PlotWorkers> plot_workers_;  // made before the passes, or at the first picture
  std::vector<report::PeakRow> shown_rows_;  // the rows while there are at most kSummaryRowsShown
  std::size_t passes_ = 0;
  std::size_t passes_done_ = 0;
  std::size_t nodes_with_displacement_ = 0;
  analysis::ModeResponses mode_responses_;
  // What --psd gave: PSD files written, and whether any holds a point, of accelerations and of
  // displacements; the first node whose frequencies share no span with the input's, and the
  // response frequencies over all nodes.
  bool psd_files_ = false;
  bool acceleration_psd_points_ = false;
  bool displacement_psd_points_ = false;
  std::optional<PointId> no_span_node_;
  double no_span_low_ = 0, no_span_high_ = 0;
  double response_low_ = 0, response_high_ = 0;
  bool coverage_warned_ = false;
  bool overflow_warned_ = false;
  bool pictures_refused_ = false;  // the plotting library cannot work here: no picture is drawn
  std::vector<HeldPoint> held_;     // this subcase's points whose pictures wait
  std::optional<double> held_hz_;   // their one frequency
  bool point_pictures_ = false;     // this subcase's points are drawn each as it comes
  bool node_held_ = false;          // the node being reported waits
  bool ok_ = true;
  std::chrono::steady_clock::time_point pass_start_;
};

}  // namespace vandorak::cli
