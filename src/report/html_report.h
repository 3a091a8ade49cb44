// report.html: one self-contained page of a run (inline CSS, no scripts,
// relative links only): an index of the points linking to their pictures,
// the run's facts, the warnings, the natural frequencies, the input PSD,
// every picture under its node (loaded as they are scrolled to), the
// envelopes' tables and pictures, the mode table, and the summary and resonance tables folded. Table rows, index
// entries and node sections go to unnamed temporary files as the nodes
// finish, so memory stays flat; the page is assembled at finish under a
// temporary name beside it and renamed into place (report_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/mode_responses.h"
#include "analysis/peaks.h"
#include "analysis/response_data.h"

namespace vandorak::report {

// What is known of the run when it starts.
struct HtmlRunStart {
  std::string listing;               // as given on the command line
  std::string started;               // date and time of the run, as shown (run_time_text)
  std::vector<std::string> options;  // the command line's arguments as given, the program's name left out
  bool with_grms = false;            // the summary has the grms columns (an input PSD was given)
  std::string input_psd_name;        // empty: no input PSD
  std::vector<std::pair<double, double>> input_psd;  // its points: Hz, g^2/Hz
  std::optional<double> input_grms;
};

// A subcase's envelopes: their tables and pictures, relative to the page's directory.
struct HtmlEnvelopes {
  int subcase = 1;
  std::string subcase_directory;  // empty when the run has one subcase
  std::vector<std::filesystem::path> tables, pictures;
  int picture_width = 0, picture_height = 0;  // 0: not said
};

// What is known only at the end. Empty strings and lists are left off the page.
struct HtmlRunEnd {
  std::string layout;  // the listing's layout
  std::string title;   // the listing's title line
  std::vector<Mode> modes;
  // Each mode's strongest response, as modes.csv has it; empty: no mode table.
  std::vector<ModeResponse> mode_responses;
  std::vector<std::pair<std::string, std::string>> counts;  // label and value, e.g. {"nodes", "4"}
  std::vector<std::string> warnings;                        // each without the "vandorak: warning: " lead
  std::size_t warnings_left_out = 0;                        // warnings not kept, counted
  std::vector<HtmlEnvelopes> envelopes;                     // empty: no envelopes section
};

// One node's part of the page.
struct HtmlNode {
  PointId id = 0;
  int subcase = 1;
  std::string subcase_directory;  // under the output directory; empty when the run has one subcase
  std::vector<PeakRow> rows;
  std::vector<ResonanceRow> resonances;
  // The node's pictures, relative to the page's directory (subcase directory included), in order.
  std::vector<std::filesystem::path> pictures;
  // Their size, so that the page keeps their place before they load; 0: not said.
  int picture_width = 0, picture_height = 0;
};

// Pictures of a subcase as a whole, in place of its points' own (the magnitudes against point of a
// subcase with one frequency), relative to the page's directory.
struct HtmlSubcasePictures {
  int subcase = 1;
  std::string subcase_directory;  // empty when the run has one subcase
  std::string heading;            // "Magnitude against point at 133.3 Hz"
  std::string index_entry;        // its link in the index: "133.3 Hz, by point"
  std::vector<std::filesystem::path> pictures;
  int picture_width = 0, picture_height = 0;  // 0: not said
};

// "YYYY-MM-DD HH:MM:SS +hhmm" in local time.
std::string run_time_text(std::time_t when);

// text with &, <, >, " and ' as character references and control
// characters (but tab and line ends) as U+FFFD: safe in an element or a
// quoted attribute.
std::string html_escaped(std::string_view text);

class HtmlReport {
 public:
  // Nothing is written until the first add_node or finish.
  HtmlReport(std::filesystem::path path, HtmlRunStart start);
  // Without a finish nothing is left behind.
  ~HtmlReport();
  HtmlReport(const HtmlReport&) = delete;
  HtmlReport& operator=(const HtmlReport&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Adds the node's rows, resonances and pictures. False with reason set
  // (a strerror text) the first time the temporary files cannot be had or
  // written; later nodes are then dropped and finish writes nothing.
  bool add_node(const HtmlNode& node, std::string& reason);

  // Adds the pictures among the points' in the Pictures section, under their heading (with the
  // subcase when the run has several), and their link in the index. Fails as add_node does.
  bool add_subcase_pictures(const HtmlSubcasePictures& pictures, std::string& reason);

  // Writes the page and renames it into place. False with reason set when
  // that fails now (nothing is then left behind); true and reason empty
  // after an earlier add_node failure, which was reported then.
  bool finish(const HtmlRunEnd& end, std::string& reason);

 private:
  struct Part {
    std::FILE* stream = nullptr;
    bool used = false;
  };
  bool open_parts(std::string& reason);
  // The index's link to anchor, on the line of the subcase when the run has several.
  std::string index_entry(bool named, int subcase, const std::string& anchor, const std::string& text);
  bool fail(std::string& reason, int error);
  void close_parts();

  std::filesystem::path path_;
  HtmlRunStart start_;
  Part rows_, resonances_, sections_, index_;
  std::optional<int> index_subcase_;  // of the index's last entry; none before the first
  std::size_t row_count_ = 0;
  std::size_t without_peak_count_ = 0;  // rows of zero or noise curves
  std::size_t resonance_count_ = 0;
  std::size_t picture_count_ = 0;
  bool several_subcases_ = false;
  bool failed_ = false;
};

}  // namespace vandorak::report
