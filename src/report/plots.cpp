/*
 * Turns a node's responses, envelopes, one-frequency point values and PSD series into PlotJob
 * pictures, every number worked out here so that draw_picture only draws. Each curve is sorted by
 * frequency and taken to log10, and points that cannot sit on a log axis are counted for the note
 * under the picture. The frequency range is the curves' own, snapped out to 1-2-5 values and
 * shared by the panels, and each panel's value range is snapped the same way. Natural frequencies
 * inside the data's range become mode lines, and the strongest resonances become notes. The *_jobs
 * functions append jobs for another process to draw; write_node_plots and write_psd_plot draw
 * theirs at once, in this thread.
 */
#include "report/plots.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <utility>

namespace vandorak::report {
namespace {

// A curve ready for log-log axes: log10 of frequency and value, sorted by frequency.
using LogCurve = PictureCurve;

// What could not be drawn, for the note on the picture.
struct LeftOut {
  // Points with finite frequency and value of which one is <= 0. Only curves that still draw add
  // to this and to nonfinite_points; a curve left out whole is named instead.
  std::size_t nonpositive_points = 0;
  std::size_t nonfinite_points = 0;
  std::vector<std::string> zero_curves;      // every value is 0
  std::vector<std::string> nonpositive_curves;  // no value above 0, some not 0
};

// Adds the curve to curves when any of its points can sit on a log axis; otherwise names it in left_out.
void add_curve(const std::string& label, const std::vector<double>& frequency, const std::vector<double>& value,
               int colour, bool dashed, std::vector<LogCurve>& curves, LeftOut& left_out) {
  // Entries past the shorter of the two vectors are ignored here; kind_job rejects mismatched
  // sizes before this, the PSD paths do not.
  const std::size_t count = std::min(frequency.size(), value.size());
  // Sorting indices rather than values keeps each frequency with its value; stable_sort keeps
  // listing order among equal frequencies.
  std::vector<std::size_t> order(count);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Listing order may revisit frequencies; a curve drawn in that order would zigzag.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return frequency[a] < frequency[b]; });
  LogCurve curve{label, {}, {}, colour, dashed};
  std::size_t nonpositive = 0, nonfinite = 0;
  bool all_zero = true;
  for (std::size_t i : order) {
    const double f = frequency[i], v = value[i];
    // Checked on every point, the skipped ones too: a NaN value counts as not zero, so values {0,
    // 0, NaN} name the curve "nothing above zero", not "zero everywhere".
    if (v != 0.0) all_zero = false;
    // Tested before the sign, so a point that is both not finite and <= 0 is counted once, as not
    // finite.
    if (!std::isfinite(f) || !std::isfinite(v)) {
      ++nonfinite;
    } else if (f <= 0.0 || v <= 0.0) {
      ++nonpositive;
    } else {
      curve.x.push_back(std::log10(f));
      curve.y.push_back(std::log10(v));
    }
  }
  if (curve.x.empty()) {
    // A curve with no points at all is left out silently, neither drawn nor named in the note.
    if (count == 0) return;
    (all_zero ? left_out.zero_curves : left_out.nonpositive_curves).push_back(label);
    return;
  }
  left_out.nonpositive_points += nonpositive;
  left_out.nonfinite_points += nonfinite;
  curves.push_back(std::move(curve));
}

// The separator goes only between words; an empty list gives an empty string.
std::string joined(const std::vector<std::string>& words, const char* separator) {
  std::string text;
  for (const std::string& word : words) {
    if (!text.empty()) text += separator;
    text += word;
  }
  return text;
}

// For example points_text(1, "<= 0") gives "1 point <= 0 left out".
std::string points_text(std::size_t count, const char* what) {
  return std::to_string(count) + (count == 1 ? " point " : " points ") + what + " left out";
}

// Parts in a fixed order, joined by "; ": zero_curves {rx, ry} and 3 non-finite points give "rx,
// ry: zero everywhere; 3 points not finite left out". Empty when nothing was left out.
std::string note_text(const LeftOut& left_out) {
  std::vector<std::string> parts;
  if (!left_out.zero_curves.empty()) parts.push_back(joined(left_out.zero_curves, ", ") + ": zero everywhere");
  if (!left_out.nonpositive_curves.empty()) {
    parts.push_back(joined(left_out.nonpositive_curves, ", ") + ": nothing above zero");
  }
  if (left_out.nonpositive_points > 0) parts.push_back(points_text(left_out.nonpositive_points, "<= 0"));
  if (left_out.nonfinite_points > 0) parts.push_back(points_text(left_out.nonfinite_points, "not finite"));
  return joined(parts, "; ");
}

// Text for PLplot, which reads '#' as the start of an escape sequence.
std::string plain_text(const std::string& text) {
  // Each '#' is doubled, so "#1" reaches PLplot as "##1" and prints as "#1".
  std::string escaped;
  for (char ch : text) {
    if (ch == '#') escaped += '#';
    escaped += ch;
  }
  return escaped;
}

// ---- Ranges

constexpr double kSnapTolerance = 1e-9;

// log10 of the largest 1-2-5 value at or below 10^at, and of the smallest at or above it.
double snap_down(double at) {
  // The tolerance lets a value that is 1-2-5 up to rounding snap to itself. For at = 2.5 (316 Hz)
  // the decade is 2, 5 gives 2.699 (too high) and 2 gives 2.301, so 200. For at = 3.0, 1 gives
  // 3.0, so 1000. The factor 1 always passes, since the decade is a floor of at.
  const double decade = std::floor(at + kSnapTolerance);
  for (const double m : {5.0, 2.0, 1.0}) {
    if (decade + std::log10(m) <= at + kSnapTolerance) return decade + std::log10(m);
  }
  return decade;
}

double snap_up(double at) {
  // For at = 2.5 the decade is 2, 1 and 2 fall short and 5 gives 2.699, so 500. For at = 2.0 the
  // decade is 1 (floor of just under 2), and only 10 reaches 2.0, so 100 rather than the next
  // decade up.
  const double decade = std::floor(at - kSnapTolerance);
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (decade + std::log10(m) >= at - kSnapTolerance) return decade + std::log10(m);
  }
  return decade + 1.0;
}

struct Extent {
  double low = 0.0, high = 0.0;
  bool any = false;
  // The first value sets both ends; until then low and high mean nothing, hence the any flag.
  void add(double value) {
    low = any ? std::min(low, value) : value;
    high = any ? std::max(high, value) : value;
    any = true;
  }
};

Extent x_extent(const std::vector<LogCurve>& curves) {
  Extent extent;
  for (const LogCurve& curve : curves) {
    for (const double x : curve.x) extent.add(x);
  }
  return extent;
}

// The frequency axis: the curves' own range out to 1-2-5 values.
void set_x_range(Picture& picture, Extent extent) {
  // With no frequency at all the axis runs from 1 Hz to 1000 Hz.
  if (!extent.any) extent = {0.0, 3.0, true};
  // A range under a tenth of a decade is widened so a single frequency still gets an axis. One
  // curve at 100 Hz: 1.95..2.05, snapped to 50 Hz..200 Hz.
  if (extent.high - extent.low < 0.1) {
    extent.low -= 0.05;
    extent.high += 0.05;
  }
  picture.x_low = snap_down(extent.low);
  picture.x_high = snap_up(extent.high);
}

// A panel's value axis: from the 1-2-5 value at or below its curves' lowest to the one at or above their
// highest (with headroom for the resonance notes when it has any); a decade each way of 1 when there is
// nothing to draw.
void set_y_range(PicturePanel& panel) {
  Extent extent;
  for (const LogCurve& curve : panel.curves) {
    for (const double y : curve.y) extent.add(y);
  }
  // No curve here: 0.1 to 10, a decade each way of 1.
  if (!extent.any) {
    panel.y_low = -1.0;
    panel.y_high = 1.0;
    return;
  }
  double span = extent.high - extent.low;
  // A span under 0.2 decades is widened to exactly 0.2, centred on the data.
  if (span < 0.2) {
    extent.low -= (0.2 - span) / 2;
    extent.high += (0.2 - span) / 2;
    span = 0.2;
  }
  panel.y_low = snap_down(extent.low);
  // The headroom is 12 % of the span, so set_y_range must run after the panel's marks are set.
  // Extent -3..-1 with marks: high -1 + 0.24 = -0.76, snapped up to 0.2. Without marks, -1 snaps
  // to 0.1.
  panel.y_high = snap_up(extent.high + (panel.marks.empty() ? 0.0 : 0.12) * span);
}

// Natural frequencies inside the picture's frequency range, ascending.
void set_modes(Picture& picture, const std::vector<Mode>& modes, const Extent& extent) {
  // Without any frequency no mode line is drawn.
  if (!extent.any) return;
  for (const Mode& mode : modes) {
    // The negated test also drops NaN, which fails every comparison.
    if (!(mode.frequency > 0.0) || !std::isfinite(mode.frequency)) continue;
    const double x = std::log10(mode.frequency);
    // Compared with the data's extent before snapping, so a mode in the padding between the last
    // data point and the 1-2-5 edge gets no line.
    if (x >= extent.low - kSnapTolerance && x <= extent.high + kSnapTolerance) {
      picture.modes.push_back({plain_text(mode.number), x});
    }
  }
  // stable_sort keeps the given order among modes at the same frequency.
  std::stable_sort(picture.modes.begin(), picture.modes.end(),
                   [](const PictureMode& a, const PictureMode& b) { return a.x < b.x; });
  picture.modes_in_legend = !picture.modes.empty();
}

// The frequencies above 0 of lines with nothing to draw, so that an empty frame still spans them.
Extent frequency_extent(const std::vector<double>& frequencies) {
  // Only frequencies > 0 and finite, as only they have a logarithm.
  Extent extent;
  for (const double f : frequencies) {
    if (f > 0.0 && std::isfinite(f)) extent.add(std::log10(f));
  }
  return extent;
}

std::string title_of(const PlotLabels& labels, const std::string& what) {
  // The listing's name stands in when no title was given; the subcase is added only when subcases
  // are named, giving e.g. "... - subcase 2 - node 12 acceleration".
  std::string title = plain_text(labels.title.empty() ? labels.listing_name : labels.title);
  if (labels.subcases_named) title += " - subcase " + std::to_string(labels.subcase);
  return title + " - " + what;
}


// "123.4 Hz, Q 15": the Q when it is a number, "≈" before it when its band has too few points to
// resolve it.
constexpr const char* kQKey = "Q = peak frequency / half-power bandwidth";
constexpr const char* kRoughQKey = "; Q ≈: too few points in the half-power band to resolve it";

// Peak 123.4 Hz with a resolved Q of 15.2 gives "123.4 Hz, Q 15"; an unresolved Q of 4.37 takes
// "%.2g" and gives "123.4 Hz, Q ≈4.4". A Q that is not finite or <= 0 leaves only the frequency.
std::string mark_text(const Resonance& resonance) {
  char text[96];
  std::snprintf(text, sizeof text, "%.4g Hz", resonance.peak_hz);
  std::string words = text;
  if (std::isfinite(resonance.q) && resonance.q > 0) {
    std::snprintf(text, sizeof text, resonance.q >= 10 ? "%.0f" : "%.2g", resonance.q);
    words += resonance.resolved ? ", Q " : ", Q ≈";
    words += text;
  }
  return words;
}

// The strongest three resonances of the components first..first+2 of the kind, inside the range, each
// at least 3 % in frequency from a stronger one.
std::vector<PictureMark> panel_marks(const std::vector<ResonanceRow>& resonances, const char* kind, int first,
                                     const Picture& picture) {
  // Kept rows are of this kind, with a finite peak frequency and value above 0, inside the snapped
  // frequency range (unlike the mode lines, which use the data's range).
  std::vector<const ResonanceRow*> rows;
  for (const ResonanceRow& row : resonances) {
    const Resonance& r = row.resonance;
    if (row.kind != kind || !(r.peak_hz > 0.0) || !(r.peak_value > 0.0) || !std::isfinite(r.peak_hz) ||
        !std::isfinite(r.peak_value)) {
      continue;
    }
    const double x = std::log10(r.peak_hz);
    if (x < picture.x_low || x > picture.x_high) continue;
    // Only the panel's three components: first 0 for translations, 3 for rotations.
    for (int c = first; c < first + 3; ++c) {
      if (row.component == component_name(c)) rows.push_back(&row);
    }
  }
  // Strongest first by peak value; rows of equal value keep the order they came in.
  std::stable_sort(rows.begin(), rows.end(), [](const ResonanceRow* a, const ResonanceRow* b) {
    return a->resonance.peak_value > b->resonance.peak_value;
  });
  std::vector<PictureMark> marks;
  std::vector<double> marked_hz;
  for (const ResonanceRow* row : rows) {
    if (marks.size() == 3) break;
    // One mode seen in several components is marked once, at its strongest.
    const double hz = row->resonance.peak_hz;
    // Relative distance from each kept peak: with 100 Hz marked, 102 Hz (2 %) is skipped and 104
    // Hz is kept.
    if (std::any_of(marked_hz.begin(), marked_hz.end(), [&](double other) { return std::abs(hz / other - 1) < 0.03; })) {
      continue;
    }
    marked_hz.push_back(hz);
    // The note takes the colour of its component's curve.
    int colour = kInk;
    for (int c = first; c < first + 3; ++c) {
      if (row->component == component_name(c)) colour = kFirstCurve + c;
    }
    marks.push_back({std::log10(row->resonance.peak_hz), std::log10(row->resonance.peak_value),
                     mark_text(row->resonance), colour});
  }
  return marks;
}

// The line under the picture saying what the notes' Q and "≈" are, when a note shows them.
void add_key(Picture& picture, const std::vector<PictureMark>& marks) {
  // ", Q " also matches ", Q ≈", so a rough Q brings the key too. picture.key is shared by both
  // panels, so each part is added once for the whole picture.
  for (const PictureMark& mark : marks) {
    if (mark.text.find(", Q ") == std::string::npos) continue;
    if (picture.key.empty()) picture.key = kQKey;
    if (mark.text.find("≈") != std::string::npos && picture.key.find("≈") == std::string::npos) {
      picture.key += kRoughQKey;
    }
  }
}

// A curve not drawn, in the legend: "rz: zero".
std::string not_drawn_words(const std::string& label, CurveStatus status) {
  return label + ": " + status_name(status);
}

// Across a panel none of whose curves is drawn: "nothing to draw: rx, ry zero; rz noise".
std::string nothing_drawn_words(const std::vector<std::pair<std::string, CurveStatus>>& curves) {
  // Zero curves are listed before noise curves, and only these two statuses are named. Given rx
  // and ry zero and rz noise: "nothing to draw: rx, ry zero; rz noise".
  std::string text;
  for (const CurveStatus status : {CurveStatus::zero, CurveStatus::noise}) {
    std::string labels;
    for (const auto& [label, curve_status] : curves) {
      if (curve_status != status) continue;
      if (!labels.empty()) labels += ", ";
      labels += label;
    }
    if (labels.empty()) continue;
    if (!text.empty()) text += "; ";
    text += labels + ' ' + status_name(status);
  }
  return "nothing to draw: " + text;
}

enum class Kind { acceleration, velocity, displacement };

struct KindWords {
  const char* suffix;     // of the file name
  const char* name;       // in the title
  const char* key;        // of the resonance rows
  const char* translation;
  const char* rotation;
};

// Displacement leaves the switch and takes the last return, which any other value would take as
// well.
KindWords words_of(Kind kind) {
  switch (kind) {
    case Kind::acceleration:
      return {"_acc.", "acceleration", "acc", "Acceleration", "Angular acceleration"};
    case Kind::velocity:
      return {"_vel.", "velocity", "vel", "Velocity", "Angular velocity"};
    case Kind::displacement:
      break;
  }
  return {"_dis.", "displacement", "dis", "Displacement", "Rotation"};
}

const KindSeries& series_of(const NodeResponse& node, Kind kind) {
  return kind == Kind::acceleration ? node.acceleration : kind == Kind::velocity ? node.velocity : node.displacement;
}

// What a kind's picture is of: a node, or the envelope of some points (whose cells no point has are NaN and
// left out of its curves).
struct Subject {
  std::string stem;   // of the file name
  std::string title;  // after the run's title and subcase
  bool envelope = false;
  int components = kComponentCount;  // 1 for a scalar or extra point: x only
};

Subject node_subject(const NodeResponse& node) {
  const std::string id = std::to_string(node.node_id);
  // The node number is the file stem; a one-value node gets only the x component and so no
  // rotation panel.
  return {id, "node " + id + " ", false, node.one_value ? 1 : kComponentCount};
}

// A component's values, those of an envelope without its empty (NaN) cells.
void add_component(const KindSeries& series, int c, bool envelope, std::vector<LogCurve>& curves, LeftOut& left_out) {
  // Indexed by component, so c must be below kComponentCount.
  const std::vector<double>& values = series.magnitude[static_cast<std::size_t>(c)];
  if (!envelope) {
    add_curve(component_name(c), series.frequency, values, kFirstCurve + c, false, curves, left_out);
    return;
  }
  std::vector<double> frequency, value;
  // An envelope's NaN cells are dropped before add_curve so they are not counted as non-finite
  // points in the note; infinities still are.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (std::isnan(values[i])) continue;
    frequency.push_back(series.frequency[i]);
    value.push_back(values[i]);
  }
  add_curve(component_name(c), frequency, value, kFirstCurve + c, false, curves, left_out);
}

bool kind_job(const std::filesystem::path& dir, const KindSeries& series, const Subject& subject, Kind kind,
              const std::vector<Mode>& modes, const NodeFigures& figures, const PlotLabels& labels, PlotFormat format,
              std::vector<PlotJob>& jobs, std::string& error) {
  const std::vector<ResonanceRow>& resonances = figures.resonances;
  // A kind with no data gives no job and is not a failure.
  if (series.empty()) return true;
  const KindWords words = words_of(kind);
  PlotJob job;
  job.path = dir / (subject.stem + words.suffix + extension(format));
  job.format = format;
  // Every component is checked, even those a one-value subject does not draw; on a mismatch no job
  // is added.
  for (const std::vector<double>& values : series.magnitude) {
    if (values.size() != series.frequency.size()) {
      error = "cannot write " + job.path.string() + ": a component has " + std::to_string(values.size()) +
              " values for " + std::to_string(series.frequency.size()) + " frequencies";
      return false;
    }
  }

  Picture& picture = job.picture;
  picture.size = labels.size;
  picture.title = title_of(labels, subject.title + words.name);
  picture.x_label = "Frequency (Hz)";
  LeftOut left_out;
  PicturePanel groups[2];
  std::vector<std::pair<std::string, CurveStatus>> not_drawn[2];
  for (int c = 0; c < subject.components; ++c) {
    // Components 0-2 go to the top (translation) panel, 3-5 to the bottom (rotation) panel.
    const int group = c < 3 ? 0 : 1;
    CurveStatus status = CurveStatus::ok;
    // If several peak rows match, the last one's status holds; without a row the curve is drawn.
    for (const PeakRow& row : figures.peaks) {
      if (row.kind == words.key && row.component == component_name(c)) status = row.status;
    }
    // A curve marked zero or noise is not drawn but named in its panel's legend, and kept for the
    // panel's message.
    if (status != CurveStatus::ok) {
      groups[group].legend_words.push_back(not_drawn_words(component_name(c), status));
      not_drawn[group].emplace_back(component_name(c), status);
      continue;
    }
    add_component(series, c, subject.envelope, groups[group].curves, left_out);
  }
  picture.note = note_text(left_out);
  // Every axis says its unit: the listing's own unless divided into g.
  groups[0].y_label = std::string(words.translation) + " (" + unit_of(words.key, 0, labels.accelerations_in_g) + ")";
  groups[1].y_label = std::string(words.rotation) + " (" + unit_of(words.key, 3, labels.accelerations_in_g) + ")";

  // The frequency range covers both panels' curves, so the stacked panels share one x axis.
  Extent extent = x_extent(groups[0].curves);
  const Extent rotations = x_extent(groups[1].curves);
  if (rotations.any) {
    extent.add(rotations.low);
    extent.add(rotations.high);
  }
  // No curve drew: the frame spans the kind's frequencies instead.
  if (!extent.any) extent = frequency_extent(series.frequency);
  set_x_range(picture, extent);
  set_modes(picture, modes, extent);
  for (int group = 0; group < 2; ++group) {
    if (groups[group].curves.empty()) {
      // Its curves are all zero or noise: the panel says so.
      if (not_drawn[group].empty()) continue;
      groups[group].message = nothing_drawn_words(not_drawn[group]);
    }
    // Marks come before set_y_range, which reserves headroom only when there are marks.
    groups[group].marks = panel_marks(resonances, words.key, group * 3, picture);
    add_key(picture, groups[group].marks);
    set_y_range(groups[group]);
    picture.panels.push_back(std::move(groups[group]));
  }
  // Nothing to draw: the frame alone, with the note saying why.
  if (picture.panels.empty()) {
    // groups[0] was not moved from when no panel was pushed, so it can still be used here.
    set_y_range(groups[0]);
    picture.panels.push_back(std::move(groups[0]));
  }
  jobs.push_back(std::move(job));
  return true;
}

std::string grms_text(double grms) {
  char text[64];
  // Below a million three significant digits, e.g. 12.345 gives "12.3 Grms"; above, exponent form.
  std::snprintf(text, sizeof text, grms < 1e6 ? "%.3g Grms" : "%.3e Grms", grms);
  return text;
}

}  // namespace

const char* extension(PlotFormat format) {
  switch (format) {
    case PlotFormat::png:
      return "png";
    case PlotFormat::svg:
      return "svg";
    case PlotFormat::pdf:
      return "pdf";
  }
  // Reached only for a value outside the enum.
  return "png";
}

bool node_plot_jobs(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                    const NodeFigures& figures, const PlotLabels& labels, PlotFormat format,
                    std::vector<PlotJob>& jobs, std::string& error) {
  // On a failure the jobs of the kinds before it stay appended.
  for (const Kind kind : {Kind::acceleration, Kind::velocity, Kind::displacement}) {
    if (!kind_job(dir, series_of(node, kind), node_subject(node), kind, modes, figures, labels, format, jobs, error)) {
      return false;
    }
  }
  return true;
}

bool node_plot_jobs(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                    const std::vector<ResonanceRow>& resonances, const PlotLabels& labels, PlotFormat format,
                    std::vector<PlotJob>& jobs, std::string& error) {
  // No peak rows, so every curve is taken as drawable.
  return node_plot_jobs(dir, node, modes, NodeFigures{{}, resonances}, labels, format, jobs, error);
}

bool write_node_plots(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                      const std::vector<ResonanceRow>& resonances, const PlotLabels& labels, PlotFormat format,
                      std::vector<std::filesystem::path>& written, std::string& error) {
  // A kind whose curves do not match its frequencies fails in its turn, after the kinds before it.
  for (const Kind kind : {Kind::acceleration, Kind::velocity, Kind::displacement}) {
    std::vector<PlotJob> jobs;
    if (!kind_job(dir, series_of(node, kind), node_subject(node), kind, modes, NodeFigures{{}, resonances}, labels,
                  format, jobs, error)) {
      return false;
    }
    // Drawn at once in this thread; on a failure the earlier files stay written and listed in
    // written.
    for (const PlotJob& job : jobs) {
      if (!draw_picture(job, error)) return false;
      written.push_back(job.path);
    }
  }
  return true;
}

bool write_node_plots(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                      const PlotLabels& labels, PlotFormat format, std::vector<std::filesystem::path>& written,
                      std::string& error) {
  // Without resonances the pictures carry no notes and no key.
  return write_node_plots(dir, node, modes, {}, labels, format, written, error);
}

bool envelope_plot_jobs(const std::filesystem::path& dir, const NodeResponse& envelopes,
                        const std::array<std::size_t, 3>& points, const std::vector<Mode>& modes,
                        const PlotLabels& labels, PlotFormat format, std::vector<PlotJob>& jobs, std::string& error) {
  std::size_t k = 0;
  for (const Kind kind : {Kind::acceleration, Kind::velocity, Kind::displacement}) {
    // The point count only words the title; NodeFigures{} gives no statuses and no notes.
    const std::size_t count = points[k++];
    const Subject subject{"envelope", "envelope of " + std::to_string(count) + (count == 1 ? " point, " : " points, "),
                          true};
    if (!kind_job(dir, series_of(envelopes, kind), subject, kind, modes, NodeFigures{}, labels, format, jobs, error)) {
      return false;
    }
  }
  return true;
}

void one_frequency_plot_jobs(const std::filesystem::path& dir, double frequency_hz,
                             const std::array<std::vector<PointValues>, 3>& kinds, const PlotLabels& labels,
                             double noise_floor, PlotFormat format, std::vector<PlotJob>& jobs) {
  std::size_t k = 0;
  for (const Kind kind : {Kind::acceleration, Kind::velocity, Kind::displacement}) {
    const std::vector<PointValues>& points = kinds[k++];
    // A kind with no points gets no picture.
    if (points.empty()) continue;
    const KindWords words = words_of(kind);
    PlotJob job;
    job.path = dir / (std::string("one_frequency") + words.suffix + extension(format));
    job.format = format;
    Picture& picture = job.picture;
    picture.size = labels.size;
    char hz[32];
    std::snprintf(hz, sizeof hz, "%.4g", frequency_hz);
    picture.title = title_of(labels, std::string(words.name) + " at " + hz + " Hz, by point");
    picture.x_label = "Point (in the order written)";
    // The points as a kind's curves along x, for the zero and noise rule over them.
    KindSeries series;
    for (std::size_t i = 0; i < points.size(); ++i) {
      picture.points.push_back(std::to_string(points[i].id));
      // The index stands for a frequency so curve_statuses can judge the points as a curve.
      series.frequency.push_back(static_cast<double>(i));
      for (int c = 0; c < kComponentCount; ++c) {
        series.magnitude[static_cast<std::size_t>(c)].push_back(points[i].magnitude[static_cast<std::size_t>(c)]);
      }
    }
    const std::array<CurveStatus, kComponentCount> statuses = curve_statuses(series, noise_floor);
    // The x axis is linear here: point i sits at x = i, with half a point of margin at each end.
    picture.x_low = -0.5;
    picture.x_high = static_cast<double>(points.size()) - 0.5;
    LeftOut left_out;
    PicturePanel groups[2];
    std::vector<std::pair<std::string, CurveStatus>> not_drawn[2];
    for (int c = 0; c < kComponentCount; ++c) {
      const int group = c < 3 ? 0 : 1;
      const CurveStatus status = statuses[static_cast<std::size_t>(c)];
      if (status != CurveStatus::ok) {
        groups[group].legend_words.push_back(not_drawn_words(component_name(c), status));
        not_drawn[group].emplace_back(component_name(c), status);
        continue;
      }
      // Built in place rather than by add_curve, because x is the point's index, not a logarithm,
      // and the points keep their order.
      LogCurve curve{component_name(c), {}, {}, kFirstCurve + c, false};
      std::size_t nonpositive = 0, nonfinite = 0;
      bool all_zero = true;
      for (std::size_t i = 0; i < points.size(); ++i) {
        const double v = series.magnitude[static_cast<std::size_t>(c)][i];
        if (v != 0.0) all_zero = false;
        if (!std::isfinite(v)) {
          ++nonfinite;
        } else if (v <= 0.0) {
          ++nonpositive;
        } else {
          curve.x.push_back(static_cast<double>(i));
          curve.y.push_back(std::log10(v));
        }
      }
      if (curve.x.empty()) {
        (all_zero ? left_out.zero_curves : left_out.nonpositive_curves).push_back(curve.label);
        continue;
      }
      left_out.nonpositive_points += nonpositive;
      left_out.nonfinite_points += nonfinite;
      groups[group].curves.push_back(std::move(curve));
    }
    picture.note = note_text(left_out);
    groups[0].y_label = std::string(words.translation) + " (" + unit_of(words.key, 0, labels.accelerations_in_g) + ")";
    groups[1].y_label = std::string(words.rotation) + " (" + unit_of(words.key, 3, labels.accelerations_in_g) + ")";
    for (int group = 0; group < 2; ++group) {
      if (groups[group].curves.empty()) {
        if (not_drawn[group].empty()) continue;
        groups[group].message = nothing_drawn_words(not_drawn[group]);
      }
      // No marks or modes here, so the value range gets no headroom.
      set_y_range(groups[group]);
      picture.panels.push_back(std::move(groups[group]));
    }
    if (picture.panels.empty()) {
      set_y_range(groups[0]);
      picture.panels.push_back(std::move(groups[0]));
    }
    jobs.push_back(std::move(job));
  }
}

namespace {

// A PSD picture: the responses solid in the order given, the input dashed when given.
PlotJob psd_job(std::filesystem::path path, const std::string& what, const std::string& y_label,
                const std::vector<PsdSeries>& responses, const PsdSeries* input, const std::vector<Mode>& modes,
                const PlotLabels& labels, PlotFormat format) {
  PlotJob job;
  job.path = std::move(path);
  job.format = format;
  Picture& picture = job.picture;
  picture.size = labels.size;
  picture.title = title_of(labels, what);
  picture.x_label = "Frequency (Hz)";
  PicturePanel panel;
  panel.y_label = y_label;
  LeftOut left_out;
  std::vector<double> all_frequencies;
  int colour = kFirstCurve;
  // A finite RMS is appended to the label, e.g. "x  12.3 Grms".
  const auto legend = [](const PsdSeries& series) {
    std::string label = plain_text(series.label);
    if (series.grms && std::isfinite(*series.grms)) label += "  " + grms_text(*series.grms);
    return label;
  };
  std::vector<std::pair<std::string, CurveStatus>> not_drawn;
  for (const PsdSeries& response : responses) {
    if (response.status != CurveStatus::ok) {
      panel.legend_words.push_back(not_drawn_words(plain_text(response.label), response.status));
      not_drawn.emplace_back(plain_text(response.label), response.status);
    } else {
      add_curve(legend(response), response.frequency, response.value, colour, false, panel.curves, left_out);
    }
    // Each response, drawn or not, moves the colour on, so a curve keeps the colour of its place;
    // from the sixth response on all share kModeLine - 1.
    if (colour < kModeLine - 1) ++colour;
    // The frequencies of curves not drawn count too, so an empty frame still spans them.
    all_frequencies.insert(all_frequencies.end(), response.frequency.begin(), response.frequency.end());
  }
  // The message only when there are responses and none is drawn; the input is still drawn over it.
  if (!responses.empty() && not_drawn.size() == responses.size()) panel.message = nothing_drawn_words(not_drawn);
  if (input != nullptr) {
    // The input is added last, dashed in ink.
    add_curve(legend(*input), input->frequency, input->value, kInk, true, panel.curves, left_out);
    all_frequencies.insert(all_frequencies.end(), input->frequency.begin(), input->frequency.end());
  }
  picture.note = note_text(left_out);
  Extent extent = x_extent(panel.curves);
  if (!extent.any) extent = frequency_extent(all_frequencies);
  set_x_range(picture, extent);
  set_modes(picture, modes, extent);
  set_y_range(panel);
  picture.panels.push_back(std::move(panel));
  return job;
}

}  // namespace

PlotJob psd_plot_job(const std::filesystem::path& dir, PointId node_id, const std::vector<PsdSeries>& responses,
                     const PsdSeries& input, const std::vector<Mode>& modes, const PlotLabels& labels,
                     PlotFormat format) {
  // The file is "<node>_psd.<extension>"; "#u2#d" is PLplot's superscript 2.
  return psd_job(dir / (std::to_string(node_id) + "_psd." + extension(format)),
                 "node " + std::to_string(node_id) + " response PSD", "PSD (g#u2#d/Hz)", responses, &input, modes,
                 labels, format);
}

void envelope_psd_plot_jobs(const std::filesystem::path& dir, const std::array<KindSeries, 2>& envelopes,
                            const std::array<std::size_t, 2>& points, const PsdSeries* input,
                            const std::vector<Mode>& modes, const PlotLabels& labels, PlotFormat format,
                            std::vector<PlotJob>& jobs) {
  struct Words {
    const char* stem;
    const char* what;
    const char* y_label;
  };
  // The first envelope is the acceleration PSD, drawn with the input; the second is the
  // displacement PSD, drawn without it.
  const Words words[2] = {{"envelope_psd.", "response PSD", "PSD (g#u2#d/Hz)"},
                          {"envelope_dpsd.", "displacement PSD", "Displacement PSD (length#u2#d/Hz)"}};
  for (std::size_t p = 0; p < envelopes.size(); ++p) {
    const KindSeries& envelope = envelopes[p];
    if (envelope.empty()) continue;
    std::vector<PsdSeries> curves;
    // Only the three translations; each one's NaN cells, where no point had a value, are dropped.
    for (int c = 0; c < 3; ++c) {
      PsdSeries curve{component_name(c), {}, {}, std::nullopt, CurveStatus::ok};
      const std::vector<double>& values = envelope.magnitude[static_cast<std::size_t>(c)];
      // Bounded by both sizes, so values without a frequency are skipped.
      for (std::size_t i = 0; i < values.size() && i < envelope.frequency.size(); ++i) {
        if (std::isnan(values[i])) continue;
        curve.frequency.push_back(envelope.frequency[i]);
        curve.value.push_back(values[i]);
      }
      curves.push_back(std::move(curve));
    }
    const std::string what = "envelope of " + std::to_string(points[p]) + (points[p] == 1 ? " point, " : " points, ") +
                             words[p].what;
    jobs.push_back(psd_job(dir / (std::string(words[p].stem) + extension(format)), what, words[p].y_label, curves,
                           p == 0 ? input : nullptr, modes, labels, format));
  }
}

bool write_psd_plot(const std::filesystem::path& dir, PointId node_id, const std::vector<PsdSeries>& responses,
                    const PsdSeries& input, const std::vector<Mode>& modes, const PlotLabels& labels,
                    PlotFormat format, std::filesystem::path& written, std::string& error) {
  // Built and drawn in this thread; written is set only when the drawing succeeds.
  const PlotJob job = psd_plot_job(dir, node_id, responses, input, modes, labels, format);
  if (!draw_picture(job, error)) return false;
  written = job.path;
  return true;
}

bool write_psd_plot(const std::filesystem::path& dir, PointId node_id, const std::vector<PsdSeries>& responses,
                    const PsdSeries& input, const PlotLabels& labels, PlotFormat format,
                    std::filesystem::path& written, std::string& error) {
  // Without modes the picture has no mode lines.
  return write_psd_plot(dir, node_id, responses, input, {}, labels, format, written, error);
}

}  // namespace vandorak::report
