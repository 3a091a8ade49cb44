#include "cli/batch_reports.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "psd/response_psd.h"

namespace vandorak::cli {

namespace {

// An eigenvalue table longer than this is kept only in part for the
// pictures and the summary; the console lists it whole.
constexpr std::size_t kModesKept = 100000;
constexpr const char* kAxes[] = {"x", "y", "z"};

// The RMS figures of a response PSD into the summary row of its curve.
void set_rms(std::vector<report::PeakRow>& rows, const char* kind, const char* axis, const psd::ResponsePsd& response,
             psd::RmsRule rule) {
  if (!response.has_grms) return;
  for (report::PeakRow& row : rows) {
    if (row.kind != kind || row.component != axis) continue;
    row.grms = response.grms;
    row.rms_rule = psd::rule_name(rule);
    if (response.has_n0) row.n0_hz = response.n0_hz;
  }
}

// printf's text, for a warning.
__attribute__((format(printf, 1, 2))) std::string printed(const char* format, ...) {
  char text[512];
  std::va_list values;
  va_start(values, format);
  const int n = std::vsnprintf(text, sizeof text, format, values);
  va_end(values);
  return n < 0 ? std::string() : std::string(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

}  // namespace

BatchReports::BatchReports(ReportOptions options) : options_(std::move(options)), directory_(options_.directory) {
  if (options_.summary) {
    // The grms pair is in the header whenever there is an input PSD: the
    // rows to come are not known yet.
    summary_.emplace(options_.directory / "summary.csv", report::summary_csv_header(options_.input_psd.has_value()));
    resonances_.emplace(options_.directory / "resonances.csv", report::resonances_csv_header());
  }
  if (options_.report) {
    report::HtmlRunStart start;
    start.listing = options_.listing.empty() ? options_.listing_name : options_.listing;
    start.started = report::run_time_text(std::time(nullptr));
    start.options = options_.arguments;
    start.with_grms = options_.input_psd.has_value();
    if (options_.input_psd) {
      start.input_psd_name = options_.input_psd_name;
      for (const psd::PsdPoint& point : options_.input_psd->points) start.input_psd.emplace_back(point.frequency, point.value);
      start.input_grms = psd::input_grms(*options_.input_psd);
    }
    html_.emplace(options_.directory / "report.html", std::move(start));
  }
}

BatchReports::~BatchReports() = default;

// The pictures' titles say the run's title.
void BatchReports::listing_opened(const char* /*layout*/, const std::string& title) { options_.title = title; }

void BatchReports::subcase_started(int subcase, const std::string& directory) {
  finish_subcase_pictures();
  subcase_ = subcase;
  subcases_named_ = !directory.empty();
  subcase_directory_ = directory;
  directory_ = directory.empty() ? options_.directory : options_.directory / directory;
}

report::KindSeries& BatchReports::series_of(ResponseKind kind) {
  switch (kind) {
    case ResponseKind::acceleration:
      return node_.acceleration;
    case ResponseKind::velocity:
      return node_.velocity;
    case ResponseKind::displacement:
      break;
  }
  return node_.displacement;
}

void BatchReports::fail(const std::string& reason) {
  std::fprintf(stderr, "vandorak: %s\n", reason.c_str());
  ok_ = false;
}

void BatchReports::warn(const std::string& text) {
  std::fprintf(stderr, "vandorak: warning: %s\n", text.c_str());
  warning(text);
}

void BatchReports::warning(const std::string& text) {
  ++warning_count_;
  if (warnings_.size() < kWarningsKept) warnings_.push_back(text);
}

// A picture as the page links it: its name under this subcase's directory.
void BatchReports::add_picture(const std::filesystem::path& written) {
  if (html_) pictures_.push_back(std::filesystem::path(subcase_directory_) / written.filename());
}

void BatchReports::natural_frequency(const char* mode, double hz) {
  if (modes_.size() < kModesKept) modes_.push_back({mode, hz});
}

void BatchReports::node_pass_started(PointId id, std::size_t /*pass*/, std::size_t passes) {
  passes_ = passes;
  node_ = report::NodeResponse{};
  node_.node_id = id;
  node_.subcase = subcase_;
  pass_start_ = std::chrono::steady_clock::now();
}

void BatchReports::response_line(ResponseKind kind, float frequency, const double* values) {
  // Only what a report needs is kept, one node at a time.
  report::KindSeries& series = series_of(kind);
  if (!options_.plot && !options_.summary && !options_.input_psd && !options_.report) {
    if (series.frequency.empty()) series.frequency.push_back(static_cast<double>(frequency));
    return;
  }
  series.frequency.push_back(static_cast<double>(frequency));
  for (int c = 0; c < report::kComponentCount; ++c) series.magnitude[static_cast<std::size_t>(c)].push_back(values[c]);
}

void BatchReports::node_pass_finished(PointId id, std::size_t bytes_scanned) {
  ++passes_done_;
  if (node_.acceleration.empty() && node_.velocity.empty() && node_.displacement.empty()) {
    if (subcases_named_) {
      warn("node " + std::to_string(id) + " is in no block of subcase " + std::to_string(subcase_) +
           "; its files are empty");
    } else {
      warn("node " + std::to_string(id) + " is in no block of the listing; its files are empty");
    }
  }
  if (!node_.displacement.empty()) ++nodes_with_displacement_;
  write_reports();
  if (options_.progress) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pass_start_).count();
    std::fprintf(stderr, "\rvandorak: node %zu of %zu done", passes_done_, passes_);
    if (bytes_scanned > 0 && seconds > 0) {
      std::fprintf(stderr, ", listing scanned at %.0f MB/s", static_cast<double>(bytes_scanned) / 1e6 / seconds);
    }
    std::fprintf(stderr, "\033[K");
    if (passes_done_ == passes_) std::fprintf(stderr, "\n");
    std::fflush(stderr);
  }
  node_ = report::NodeResponse{};
}

void BatchReports::write_reports() {
  pictures_.clear();
  if (!options_.plot && !options_.summary && !options_.input_psd && !html_) return;
  // The figures first: the pictures mark the resonances and leave out the zero and noise curves.
  report::NodeFigures figures =
      report::node_figures(node_, modes_, options_.accelerations_in_g, options_.noise_floor);
  node_held_ = options_.plot && hold_point();
  if (options_.plot && !node_held_) {
    std::vector<report::PlotJob> jobs;
    std::string error;
    if (!report::node_plot_jobs(directory_, node_, modes_, figures, plot_labels(options_.accelerations_in_g),
                                *options_.plot, jobs, error)) {
      fail(error);
    }
    for (report::PlotJob& job : jobs) draw(std::move(job));
  }
  if (options_.input_psd) write_psd_reports(figures);
  if (options_.summary) {
    add_summary_rows(figures.peaks);
    add_resonance_rows(figures.resonances);
  }
  if ((options_.summary || html_) && !modes_.empty()) mode_responses_.add(figures.resonances);
  if (html_) add_to_page(std::move(figures));
}

bool BatchReports::hold_point() {
  if (point_pictures_) return false;
  HeldPoint point;
  point.id = node_.node_id;
  point.one_value = node_.one_value;
  std::optional<double> hz = held_hz_;
  std::size_t k = 0;
  bool any = false;
  for (const report::KindSeries* series : {&node_.acceleration, &node_.velocity, &node_.displacement}) {
    const std::size_t kind = k++;
    if (series->empty()) continue;
    if (series->frequency.size() != 1 || (hz && series->frequency.front() != *hz)) {
      draw_held_points();
      return false;
    }
    hz = series->frequency.front();
    point.has[kind] = true;
    for (std::size_t c = 0; c < point.magnitude[kind].size(); ++c) point.magnitude[kind][c] = series->magnitude[c].front();
    any = true;
  }
  // A point without lines has no picture either way.
  if (any) {
    held_hz_ = hz;
    held_.push_back(point);
  }
  return true;
}

void BatchReports::draw_held_points() {
  point_pictures_ = true;
  const std::vector<HeldPoint> held = std::move(held_);
  held_.clear();
  for (const HeldPoint& point : held) {
    report::NodeResponse node;
    node.node_id = point.id;
    node.one_value = point.one_value;
    node.subcase = subcase_;
    std::size_t k = 0;
    for (report::KindSeries* series : {&node.acceleration, &node.velocity, &node.displacement}) {
      const std::size_t kind = k++;
      if (!point.has[kind]) continue;
      series->frequency.push_back(*held_hz_);
      for (std::size_t c = 0; c < point.magnitude[kind].size(); ++c) series->magnitude[c].push_back(point.magnitude[kind][c]);
    }
    const report::NodeFigures figures =
        report::node_figures(node, modes_, options_.accelerations_in_g, options_.noise_floor);
    pictures_.clear();
    std::vector<report::PlotJob> jobs;
    std::string error;
    if (!report::node_plot_jobs(directory_, node, modes_, figures, plot_labels(options_.accelerations_in_g),
                                *options_.plot, jobs, error)) {
      fail(error);
    }
    for (report::PlotJob& job : jobs) draw(std::move(job));
    if (options_.input_psd && !node.acceleration.empty()) {
      draw(psd_picture(node.node_id, node.one_value, psd_curves(node.acceleration, figures.peaks)));
    }
    // The point's rows are on the page already.
    if (html_ && !pictures_.empty()) {
      report::HtmlNode page;
      page.id = node.node_id;
      page.subcase = subcase_;
      page.subcase_directory = subcase_directory_;
      page.pictures = pictures_;
      page.picture_width = options_.plot_size.width;
      page.picture_height = options_.plot_size.height;
      std::string reason;
      if (!html_->add_node(page, reason) && !reason.empty()) {
        fail("cannot write '" + html_->path().string() + "': " + reason);
      }
    }
  }
  pictures_.clear();
  held_hz_.reset();
}

void BatchReports::finish_subcase_pictures() {
  if (options_.plot && !point_pictures_ && !held_.empty()) {
    std::array<std::vector<report::PointValues>, 3> kinds;
    for (const HeldPoint& point : held_) {
      for (std::size_t k = 0; k < kinds.size(); ++k) {
        if (point.has[k]) kinds[k].push_back({point.id, point.magnitude[k]});
      }
    }
    std::vector<report::PlotJob> jobs;
    report::one_frequency_plot_jobs(directory_, *held_hz_, kinds, plot_labels(options_.accelerations_in_g),
                                    options_.noise_floor, *options_.plot, jobs);
    pictures_.clear();
    for (report::PlotJob& job : jobs) draw(std::move(job));
    const std::string hz = printed("%.4g", *held_hz_);
    if (html_ && !pictures_.empty()) {
      report::HtmlSubcasePictures page;
      page.subcase = subcase_;
      page.subcase_directory = subcase_directory_;
      page.heading = "Magnitude against point at " + hz + " Hz";
      page.index_entry = hz + " Hz, by point";
      page.pictures = pictures_;
      page.picture_width = options_.plot_size.width;
      page.picture_height = options_.plot_size.height;
      std::string reason;
      if (!html_->add_subcase_pictures(page, reason) && !reason.empty()) {
        fail("cannot write '" + html_->path().string() + "': " + reason);
      }
    }
    pictures_.clear();
    std::vector<double>& told = written_.one_frequency_hz;
    if (!pictures_refused_ && std::find(told.begin(), told.end(), *held_hz_) == told.end()) told.push_back(*held_hz_);
  }
  held_.clear();
  held_hz_.reset();
  point_pictures_ = false;
}

std::vector<report::PsdSeries> BatchReports::psd_curves(const report::KindSeries& acceleration,
                                                        const std::vector<report::PeakRow>& rows) const {
  std::vector<report::PsdSeries> curves;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    std::vector<double> squared;
    for (const double value : acceleration.magnitude[axis]) squared.push_back(value * value);
    const psd::ResponsePsd response =
        psd::response_psd(acceleration.frequency, squared, *options_.input_psd, options_.rms_rule);
    report::PsdSeries curve{kAxes[axis], response.frequency, response.value, std::nullopt, report::CurveStatus::ok};
    if (response.has_grms) curve.grms = response.grms;
    for (const report::PeakRow& row : rows) {
      if (row.kind == "acc" && row.component == kAxes[axis]) curve.status = row.status;
    }
    curves.push_back(std::move(curve));
  }
  return curves;
}

report::PsdSeries BatchReports::input_curve() const {
  const psd::InputSpectrum& input = *options_.input_psd;
  report::PsdSeries curve{"input", {}, {}, psd::input_grms(input), report::CurveStatus::ok};
  for (const psd::PsdPoint& point : input.points) {
    curve.frequency.push_back(point.frequency);
    curve.value.push_back(point.value);
  }
  return curve;
}

report::PlotJob BatchReports::psd_picture(PointId id, bool one_value, std::vector<report::PsdSeries> curves) const {
  if (one_value) curves.resize(1);
  return report::psd_plot_job(directory_, id, curves, input_curve(), modes_, plot_labels(true), *options_.plot);
}

void BatchReports::add_to_page(report::NodeFigures figures) {
  report::HtmlNode node;
  node.id = node_.node_id;
  node.subcase = subcase_;
  node.subcase_directory = subcase_directory_;
  node.rows = std::move(figures.peaks);
  node.resonances = std::move(figures.resonances);
  node.pictures = std::move(pictures_);
  node.picture_width = options_.plot_size.width;
  node.picture_height = options_.plot_size.height;
  pictures_.clear();
  std::string reason;
  // An earlier failure of the page was told then.
  if (!html_->add_node(node, reason) && !reason.empty()) {
    fail("cannot write '" + html_->path().string() + "': " + reason);
  }
}

report::PlotLabels BatchReports::plot_labels(bool accelerations_in_g) const {
  report::PlotLabels labels;
  labels.listing_name = options_.listing_name;
  labels.accelerations_in_g = accelerations_in_g;
  labels.title = options_.title;
  labels.subcase = subcase_;
  labels.subcases_named = subcases_named_;
  labels.size = options_.plot_size;
  return labels;
}

void BatchReports::passes_starting() {
  // A plotting library that cannot work here is told at the first picture, if any is drawn.
  if (!options_.plot || plot_workers_) return;
  if (std::string reason; !report::plotting_library_usable(reason)) return;
  plot_workers_ = std::make_unique<report::PlotWorkers>(options_.drawing_processes);
  plot_workers_->start();
}

// The picture is drawn beside the run; its failure, like any before it, is told once the pictures
// before it are done.
void BatchReports::draw(report::PlotJob job) {
  // A plotting library that cannot work here is told once, not for every picture.
  if (!plot_workers_) {
    if (std::string reason; !pictures_refused_ && !report::plotting_library_usable(reason)) {
      fail("cannot draw the pictures: " + reason);
      pictures_refused_ = true;
    }
  }
  if (pictures_refused_) return;
  ++written_.pictures;
  add_picture(job.path);
  if (!plot_workers_) plot_workers_ = std::make_unique<report::PlotWorkers>(options_.drawing_processes);
  std::vector<std::string> failures;
  plot_workers_->submit(std::move(job), failures);
  for (const std::string& failure : failures) fail(failure);
}

// The response PSDs of the node's accelerations and displacements, whichever it has.
void BatchReports::write_psd_reports(report::NodeFigures& figures) {
  for (const report::KindSeries* series : {&node_.acceleration, &node_.displacement}) {
    if (series->empty()) continue;
    const auto [lowest, highest] = std::minmax_element(series->frequency.begin(), series->frequency.end());
    if (!psd_files_ || *lowest < response_low_) response_low_ = *lowest;
    if (!psd_files_ || *highest > response_high_) response_high_ = *highest;
    psd_files_ = true;
  }
  if (!node_.acceleration.empty()) write_acceleration_psd(figures);
  if (!node_.displacement.empty()) write_displacement_psd(figures.peaks);
}

void BatchReports::write_psd_file(const std::string& name, const psd::ResponsePsd& response) {
  std::string error;
  if (!psd::write_response_psd((directory_ / name).string(), response, error)) fail(error);
}

// Each warning once a run, naming the first node it concerns; a node whose frequencies share no
// span with the input's is told at the end, with what the whole run gave.
void BatchReports::warn_psd_span(const psd::ResponsePsd& response, const std::vector<double>& frequency) {
  const psd::InputSpectrum& input = *options_.input_psd;
  const double input_low = input.points.front().frequency;
  const double input_high = input.points.back().frequency;
  if (!response.has_grms && response.frequency.size() < 2) {
    if (!no_span_node_) {
      const auto [lowest, highest] = std::minmax_element(frequency.begin(), frequency.end());
      no_span_node_ = node_.node_id;
      no_span_low_ = *lowest;
      no_span_high_ = *highest;
    }
  } else if (!response.has_grms) {
    if (!overflow_warned_) {
      overflow_warned_ = true;
      warn(printed("the response PSD of node %ld has an area beyond the range of a double; its Grms cells "
                   "are left empty",
                   static_cast<long>(node_.node_id)));
    }
  } else if (!response.covers_input && !coverage_warned_) {
    coverage_warned_ = true;
    warn(printed("the response frequencies of node %ld span %g-%g Hz of the input PSD's %g-%g Hz; Grms "
                 "integrates only that span and under-estimates",
                 static_cast<long>(node_.node_id), response.frequency.front(), response.frequency.back(),
                 input_low, input_high));
  }
}

void BatchReports::write_acceleration_psd(report::NodeFigures& figures) {
  std::vector<report::PeakRow>& rows = figures.peaks;
  const psd::InputSpectrum& input = *options_.input_psd;
  const std::vector<double>& frequency = node_.acceleration.frequency;
  const std::string stem = std::to_string(node_.node_id);
  std::vector<report::PsdSeries> curves;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // |T|^2 exactly as the squared-magnitude files hold it.
    std::vector<double> squared;
    for (const double value : node_.acceleration.magnitude[axis]) squared.push_back(value * value);
    const psd::ResponsePsd response = psd::response_psd(frequency, squared, input, options_.rms_rule);
    write_psd_file(stem + "_psd." + kAxes[axis], response);
    // Where the energy is: the RMS integrated up to each frequency.
    std::string error;
    if (!psd::write_cumulative_rms((directory_ / (stem + "_cgrms." + kAxes[axis])).string(), response, error)) {
      fail(error);
    }
    if (!response.frequency.empty()) acceleration_psd_points_ = true;
    warn_psd_span(response, frequency);
    set_rms(rows, "acc", kAxes[axis], response, options_.rms_rule);
    report::PsdSeries curve{kAxes[axis], response.frequency, response.value, std::nullopt, report::CurveStatus::ok};
    if (response.has_grms) curve.grms = response.grms;
    for (const report::PeakRow& row : rows) {
      if (row.kind == "acc" && row.component == kAxes[axis]) curve.status = row.status;
    }
    curves.push_back(std::move(curve));
  }
  // Miles' estimate beside each translational resonance in g.
  for (report::ResonanceRow& row : figures.resonances) {
    if (row.kind != "acc" || row.unit != "g") continue;
    row.miles = psd::miles_rms(row.resonance.peak_hz, row.resonance.peak_value, row.resonance.q, input);
  }
  if (options_.plot && !node_held_) draw(psd_picture(node_.node_id, node_.one_value, std::move(curves)));
}

void BatchReports::add_summary_rows(const std::vector<report::PeakRow>& rows) {
  for (const report::PeakRow& row : rows) {
    if (summary_->lines() < kSummaryRowsShown) {
      shown_rows_.push_back(row);
    } else if (!shown_rows_.empty()) {
      shown_rows_.clear();
      shown_rows_.shrink_to_fit();
    }
    std::string reason;
    if (!summary_->add(report::summary_csv_line(row, options_.input_psd.has_value()), reason) && !reason.empty()) {
      fail("cannot write '" + summary_->path().string() + "': " + reason);
    }
  }
}

void BatchReports::add_resonance_rows(const std::vector<report::ResonanceRow>& rows) {
  for (const report::ResonanceRow& row : rows) {
    std::string reason;
    if (!resonances_->add(report::resonances_csv_line(row), reason) && !reason.empty()) {
      fail("cannot write '" + resonances_->path().string() + "': " + reason);
    }
  }
}

// The displacement per unit input under the input PSD: |D|^2 x PSD_in, in
// the listing's length unit squared per Hz, and its RMS in the summary.
void BatchReports::write_displacement_psd(std::vector<report::PeakRow>& rows) {
  const psd::InputSpectrum& input = *options_.input_psd;
  const std::vector<double>& frequency = node_.displacement.frequency;
  for (std::size_t axis = 0; axis < 3; ++axis) {
    std::vector<double> squared;
    for (const double value : node_.displacement.magnitude[axis]) squared.push_back(value * value);
    const psd::ResponsePsd response = psd::response_psd(frequency, squared, input, options_.rms_rule);
    write_psd_file(std::to_string(node_.node_id) + "_dpsd." + kAxes[axis], response);
    if (!response.frequency.empty()) displacement_psd_points_ = true;
    warn_psd_span(response, frequency);
    set_rms(rows, "dis", kAxes[axis], response, options_.rms_rule);
  }
}

// What --psd gave, once the run is over: when nothing, one warning saying why; the short report
// and the page name the files as they are.
void BatchReports::finish_psd() {
  const psd::InputSpectrum& input = *options_.input_psd;
  const double input_low = input.points.front().frequency;
  const double input_high = input.points.back().frequency;
  std::string item;
  if (!psd_files_) {
    if (passes_done_ > 0) {
      warn("--psd gave no response PSD: no node has acceleration or displacement lines");
    }
  } else if (!acceleration_psd_points_ && !displacement_psd_points_) {
    warn(printed("--psd gave no response PSD: the response frequencies (%g-%g Hz) and the input PSD (%g-%g Hz) "
                 "share no span; the PSD files are empty and the Grms cells left empty",
                 response_low_, response_high_, input_low, input_high));
    item = "empty PSD files";
  } else {
    if (no_span_node_) {
      warn(printed("the response frequencies of node %ld (%g-%g Hz) and the input PSD (%g-%g Hz) share no "
                   "span to integrate; its Grms cells are left empty",
                   static_cast<long>(*no_span_node_), no_span_low_, no_span_high_, input_low, input_high));
    }
    item = acceleration_psd_points_ ? "response PSDs" : "displacement PSDs";
  }
  // The command line names them before the run, as it expects them.
  std::vector<std::string>& items = written_.items;
  const auto named = std::find(items.begin(), items.end(), "response PSDs");
  if (named == items.end()) return;
  if (item.empty()) {
    items.erase(named);
  } else {
    *named = item;
  }
}

// modes.csv: each natural frequency and its strongest response, put in place complete.
void BatchReports::write_modes_csv() {
  StreamedCsv modes(options_.directory / "modes.csv", report::modes_csv_header());
  std::string reason;
  for (const report::ModeResponse& row : mode_responses_.rows(modes_)) {
    if (!modes.add(report::modes_csv_line(row), reason)) break;
  }
  if (reason.empty()) modes.finish(reason);
  if (!reason.empty()) {
    fail("cannot write '" + modes.path().string() + "': " + reason);
    return;
  }
  std::vector<std::string>& items = written_.items;
  const auto after = std::find(items.begin(), items.end(), "resonances.csv");
  items.insert(after == items.end() ? items.end() : after + 1, "modes.csv");
}

void BatchReports::add_envelopes(const std::vector<SubcaseEnvelopes>& subcases) {
  finish_subcase_pictures();
  if (!options_.plot && !html_) return;
  for (const SubcaseEnvelopes& subcase : subcases) {
    subcase_started(subcase.subcase, subcase.directory);
    report::HtmlEnvelopes page;
    page.subcase = subcase.subcase;
    page.subcase_directory = subcase.directory;
    report::NodeResponse envelopes;
    envelopes.subcase = subcase.subcase;
    for (std::size_t k = 0; k < kTableKinds.size(); ++k) {
      if (subcase.kinds[k].empty()) continue;
      page.tables.push_back(std::filesystem::path(subcase.directory) /
                            ("envelope_" + std::string(kind_word(kTableKinds[k])) + ".csv"));
      report::KindSeries& series = kTableKinds[k] == ResponseKind::acceleration ? envelopes.acceleration
                                   : kTableKinds[k] == ResponseKind::velocity   ? envelopes.velocity
                                                                                : envelopes.displacement;
      series = analysis::envelope_series(subcase.kinds[k]);
    }
    // With --psd, the envelopes of the response PSDs of accelerations and of displacements.
    std::array<report::KindSeries, 2> psds;
    for (std::size_t p = 0; p < psds.size(); ++p) {
      if (subcase.psds[p].empty()) continue;
      page.tables.push_back(std::filesystem::path(subcase.directory) / (p == 0 ? "envelope_psd.csv" : "envelope_dpsd.csv"));
      psds[p] = analysis::envelope_series(subcase.psds[p]);
    }
    if (page.tables.empty()) continue;
    if (options_.plot) {
      std::vector<report::PlotJob> jobs;
      std::string error;
      pictures_.clear();
      if (!report::envelope_plot_jobs(directory_, envelopes, subcase.points, modes_,
                                      plot_labels(options_.accelerations_in_g), *options_.plot, jobs, error)) {
        fail(error);
      }
      if (options_.input_psd) {
        const report::PsdSeries input = input_curve();
        report::envelope_psd_plot_jobs(directory_, psds, {subcase.points[0], subcase.points[2]}, &input, modes_,
                                       plot_labels(true), *options_.plot, jobs);
      }
      for (report::PlotJob& job : jobs) draw(std::move(job));
      page.pictures = std::move(pictures_);
      pictures_.clear();
      page.picture_width = options_.plot_size.width;
      page.picture_height = options_.plot_size.height;
    }
    envelopes_.push_back(std::move(page));
  }
}

bool BatchReports::finish(std::string& closing_text) {
  finish_subcase_pictures();
  if (plot_workers_) {
    std::vector<std::string> failures;
    plot_workers_->finish(failures);
    for (const std::string& failure : failures) fail(failure);
  }
  if (options_.input_psd) finish_psd();
  if (passes_done_ > 0 && nodes_with_displacement_ == 0) {
    warn("no node has displacement lines (no complex displacement block read)");
  }
  if (options_.input_psd) {
    const double grms = psd::input_grms(*options_.input_psd);
    char line[160];
    // Fixed-point up to a size that still reads as a number.
    std::snprintf(line, sizeof line, grms < 1e9 ? "\n input PSD: %.2f Grms\n" : "\n input PSD: %.6g Grms\n", grms);
    closing_text += line;
  }
  if (options_.summary) {
    // With no row at all a table is its header alone.
    for (StreamedCsv* csv : {&*summary_, &*resonances_}) {
      std::string reason;
      if (!csv->finish(reason)) fail("cannot write '" + csv->path().string() + "': " + reason);
    }
    if (!modes_.empty()) write_modes_csv();
    closing_text += '\n';
    if (summary_->lines() <= kSummaryRowsShown) {
      closing_text += report::summary_table(shown_rows_);
    } else {
      closing_text += ' ';
      closing_text += summary_->path().string();
      closing_text += " holds " + std::to_string(summary_->lines()) + " rows, more than are listed here\n";
    }
  }
  if (html_) {
    report::HtmlRunEnd end;
    end.modes = modes_;
    if (!modes_.empty()) end.mode_responses = mode_responses_.rows(modes_);
    if (facts_ != nullptr) {
      end.layout = facts_->layout;
      end.title = facts_->title;
      for (auto& [name, value] : fact_lines(*facts_, written_)) {
        // Each label as a heading cell: "written" reads "Written".
        if (!name.empty()) name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        end.counts.emplace_back(std::move(name), std::move(value));
      }
    } else {
      end.counts.emplace_back("Node passes", std::to_string(passes_done_));
    }
    end.envelopes = std::move(envelopes_);
    end.warnings = warnings_;
    end.warnings_left_out = warning_count_ - warnings_.size();
    std::string reason;
    if (!html_->finish(end, reason)) fail("cannot write '" + html_->path().string() + "': " + reason);
  }
  return ok_;
}

}  // namespace vandorak::cli
