#include "analysis/peaks.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>

namespace vandorak::analysis {
namespace {

// Index of the largest value, the first one on ties; NaN values never win unless all are NaN.
std::size_t peak_index(const std::vector<double>& values, std::size_t count) {
  std::size_t best = 0;
  while (best < count && std::isnan(values[best])) ++best;
  if (best == count) return 0;
  for (std::size_t i = best + 1; i < count; ++i) {
    if (values[i] > values[best]) best = i;
  }
  return best;
}

const Mode* nearest_mode(const std::vector<Mode>& modes, double frequency) {
  if (!(frequency > 0.0)) return nullptr;
  const double log_frequency = std::log(frequency);
  const Mode* nearest = nullptr;
  double nearest_distance = std::numeric_limits<double>::infinity();
  for (const Mode& mode : modes) {
    if (!(mode.frequency > 0.0) || !std::isfinite(mode.frequency)) continue;
    const double distance = std::fabs(std::log(mode.frequency) - log_frequency);
    if (nearest == nullptr || distance < nearest_distance) {
      nearest = &mode;
      nearest_distance = distance;
    }
  }
  return nearest;
}

void add_kind_rows(const NodeResponse& node, const char* kind, const KindSeries& series, const std::vector<Mode>& modes,
                   std::vector<PeakRow>& rows) {
  for (int c = 0; c < (node.one_value ? 1 : kComponentCount); ++c) {
    const std::vector<double>& values = series.magnitude[static_cast<std::size_t>(c)];
    const std::size_t count = std::min(values.size(), series.frequency.size());
    if (count == 0) continue;
    const std::size_t peak = peak_index(values, count);
    PeakRow row;
    row.node = node.node_id;
    row.subcase = node.subcase;
    row.kind = kind;
    row.component = component_name(c);
    row.peak_hz = series.frequency[peak];
    row.peak_value = values[peak];
    if (const Mode* mode = nearest_mode(modes, row.peak_hz)) {
      row.nearest_mode = mode->number;
      row.nearest_mode_hz = mode->frequency;
      row.has_mode = true;
    }
    rows.push_back(std::move(row));
  }
}

// "%.6g" without depending on the process locale.
std::string number_text(double value) {
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  return std::string(text, result.ptr);
}

struct Column {
  const char* name;
  bool right_aligned;
};

constexpr Column kColumns[] = {
    {"node", true},     {"kind", false},         {"component", false},      {"peak_hz", true},
    {"peak_value", true}, {"nearest_mode", true}, {"nearest_mode_hz", true}, {"grms", true},
    {"three_sigma", true}, {"subcase", true}, {"unit", false}, {"q", true}, {"n0_hz", true}, {"rms_rule", false},
    {"status", false},
};
constexpr std::size_t kGrmsColumn = 7;
constexpr std::size_t kSubcaseColumn = 9;
constexpr std::size_t kN0Column = 12;
constexpr std::size_t kStatusColumn = 14;

bool several_subcases(const std::vector<PeakRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [&](const PeakRow& row) { return row.subcase != rows.front().subcase; });
}

// The columns shown: the grms pair when any row has it, the subcase and the
// status when asked.
std::vector<std::size_t> shown_columns(bool with_grms, bool with_subcase, bool with_status) {
  std::vector<std::size_t> columns;
  for (std::size_t i = 0; i < std::size(kColumns); ++i) {
    if ((i == kGrmsColumn || i == kGrmsColumn + 1 || i == kN0Column || i == kN0Column + 1) && !with_grms) continue;
    if (i == kSubcaseColumn && !with_subcase) continue;
    if (i == kStatusColumn && !with_status) continue;
    columns.push_back(i);
  }
  return columns;
}

bool any_grms(const std::vector<PeakRow>& rows) {
  return std::any_of(rows.begin(), rows.end(), [](const PeakRow& row) { return row.grms.has_value(); });
}

// A row's cells in column order, as both the CSV and the table show them.
std::vector<std::string> cells_of(const PeakRow& row, bool with_grms, bool with_subcase, bool with_status) {
  // A zero or noise curve has no peak to tell.
  const bool peak = row.status == CurveStatus::ok;
  const bool mode = peak && row.has_mode;
  std::vector<std::string> cells = {
      std::to_string(row.node),
      row.kind,
      row.component,
      peak ? number_text(row.peak_hz) : std::string(),
      peak ? number_text(row.peak_value) : std::string(),
      mode ? row.nearest_mode : std::string(),
      mode ? number_text(row.nearest_mode_hz) : std::string(),
  };
  if (with_grms) {
    cells.push_back(row.grms ? number_text(*row.grms) : std::string());
    cells.push_back(row.grms ? number_text(3.0 * *row.grms) : std::string());
  }
  if (with_subcase) cells.push_back(std::to_string(row.subcase));
  cells.push_back(row.unit);
  cells.push_back(peak && row.q ? number_text(*row.q) : std::string());
  if (with_grms) {
    cells.push_back(row.n0_hz ? number_text(*row.n0_hz) : std::string());
    cells.push_back(row.grms ? row.rms_rule : std::string());
  }
  if (with_status) cells.push_back(status_name(row.status));
  return cells;
}

// The line naming a point's zero and noise curves, kind by kind ("6 acc: y, rz zero; x noise  dis: y
// zero"); empty when it has none.
std::string left_out_line(std::vector<PeakRow>::const_iterator first, std::vector<PeakRow>::const_iterator last,
                          bool with_subcase) {
  std::string kinds;
  for (auto kind = first; kind != last;) {
    auto kind_end = kind;
    while (kind_end != last && kind_end->kind == kind->kind) ++kind_end;
    std::string named;
    for (const CurveStatus status : {CurveStatus::zero, CurveStatus::noise}) {
      std::string components;
      for (auto row = kind; row != kind_end; ++row) {
        if (row->status != status) continue;
        if (!components.empty()) components += ", ";
        components += row->component;
      }
      if (components.empty()) continue;
      if (!named.empty()) named += "; ";
      named += components + ' ' + status_name(status);
    }
    if (!named.empty()) {
      if (!kinds.empty()) kinds += "  ";
      kinds += kind->kind + ": " + named;
    }
    kind = kind_end;
  }
  if (kinds.empty()) return kinds;
  std::string line = std::to_string(first->node);
  if (with_subcase) line += " subcase " + std::to_string(first->subcase);
  return line + ' ' + kinds + '\n';
}

// Quotes a CSV cell only when it holds a separator, a quote or a line end.
std::string csv_cell(const std::string& cell) {
  if (cell.find_first_of(",\"\r\n") == std::string::npos) return cell;
  std::string quoted = "\"";
  for (char ch : cell) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  quoted += '"';
  return quoted;
}

}  // namespace

std::vector<PeakRow> find_peaks(const NodeResponse& node, const std::vector<Mode>& modes) {
  std::vector<PeakRow> rows;
  add_kind_rows(node, "acc", node.acceleration, modes, rows);
  add_kind_rows(node, "vel", node.velocity, modes, rows);
  add_kind_rows(node, "dis", node.displacement, modes, rows);
  return rows;
}

std::string unit_of(const char* kind, int component, bool accelerations_in_g) {
  return accelerations_in_g && std::string_view(kind) == "acc" && component < 3 ? "g" : "as printed";
}

NodeFigures node_figures(const NodeResponse& node, const std::vector<Mode>& modes, bool accelerations_in_g,
                         double noise_floor) {
  NodeFigures figures;
  figures.peaks = find_peaks(node, modes);
  const std::array<CurveStatus, kComponentCount> statuses[] = {
      curve_statuses(node.acceleration, noise_floor), curve_statuses(node.velocity, noise_floor),
      curve_statuses(node.displacement, noise_floor)};
  for (PeakRow& row : figures.peaks) {
    const std::size_t kind = row.kind == "acc" ? 0 : row.kind == "vel" ? 1 : 2;
    const KindSeries& series = kind == 0 ? node.acceleration : kind == 1 ? node.velocity : node.displacement;
    int component = 0;
    while (component < kComponentCount && row.component != component_name(component)) ++component;
    row.unit = unit_of(row.kind.c_str(), component, accelerations_in_g);
    row.status = statuses[kind][static_cast<std::size_t>(component)];
    if (row.status != CurveStatus::ok) {
      row.has_mode = false;
      row.nearest_mode.clear();
      continue;
    }
    const std::vector<Resonance> found =
        find_resonances(series.frequency, series.magnitude[static_cast<std::size_t>(component)], modes);
    const Resonance* highest = nullptr;
    for (const Resonance& resonance : found) {
      figures.resonances.push_back({row.node, row.subcase, row.kind, row.component, row.unit, resonance, {}});
      if (highest == nullptr || resonance.peak_value > highest->peak_value) highest = &resonance;
    }
    if (highest != nullptr) {
      row.peak_hz = highest->peak_hz;
      row.peak_value = highest->peak_value;
      row.q = highest->q;
      row.has_mode = !highest->nearest_mode.empty();
      row.nearest_mode = highest->nearest_mode;
      row.nearest_mode_hz = highest->nearest_mode_hz;
    }
  }
  return figures;
}

std::string resonances_csv_header() {
  return "subcase,node,kind,component,unit,peak_hz,peak_value,half_power_low_hz,half_power_high_hz,q,"
         "damping_ratio,points_in_band,resolved,nearest_mode,nearest_mode_hz,miles_grms\n";
}

std::string resonances_csv_line(const ResonanceRow& row) {
  const Resonance& r = row.resonance;
  const bool mode = !r.nearest_mode.empty();
  const std::string cells[] = {
      std::to_string(row.subcase),
      std::to_string(row.node),
      row.kind,
      row.component,
      row.unit,
      number_text(r.peak_hz),
      number_text(r.peak_value),
      number_text(r.half_power_low_hz),
      number_text(r.half_power_high_hz),
      number_text(r.q),
      number_text(r.damping_ratio),
      std::to_string(r.points_in_band),
      r.resolved ? "yes" : "no",
      mode ? r.nearest_mode : std::string(),
      mode ? number_text(r.nearest_mode_hz) : std::string(),
      row.miles ? number_text(*row.miles) : std::string(),
  };
  std::string text;
  for (const std::string& cell : cells) {
    if (!text.empty()) text += ',';
    text += csv_cell(cell);
  }
  text += '\n';
  return text;
}

std::string summary_csv_header(bool with_grms) {
  const std::vector<std::size_t> columns = shown_columns(with_grms, true, true);
  std::string text;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) text += ',';
    text += kColumns[columns[i]].name;
  }
  text += '\n';
  return text;
}

std::string summary_csv_line(const PeakRow& row, bool with_grms) {
  const std::vector<std::string> cells = cells_of(row, with_grms, true, true);
  std::string text;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) text += ',';
    text += csv_cell(cells[i]);
  }
  text += '\n';
  return text;
}

std::string summary_csv(const std::vector<PeakRow>& rows) {
  const bool with_grms = any_grms(rows);
  std::string text = summary_csv_header(with_grms);
  for (const PeakRow& row : rows) text += summary_csv_line(row, with_grms);
  return text;
}

std::string summary_table(const std::vector<PeakRow>& rows) {
  const bool with_grms = any_grms(rows);
  const bool with_subcase = several_subcases(rows);
  const std::vector<std::size_t> columns = shown_columns(with_grms, with_subcase, false);
  const std::size_t column_count = columns.size();
  // The table's lines, each followed by its point's line of zero and noise curves when it is the point's last.
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> after;
  lines.emplace_back();
  for (const std::size_t column : columns) lines.back().push_back(kColumns[column].name);
  after.emplace_back();
  for (auto first = rows.begin(); first != rows.end();) {
    auto last = first;
    while (last != rows.end() && last->node == first->node && last->subcase == first->subcase) ++last;
    for (auto row = first; row != last; ++row) {
      if (row->status != CurveStatus::ok) continue;
      lines.push_back(cells_of(*row, with_grms, with_subcase, false));
      after.emplace_back();
    }
    after.back() += left_out_line(first, last, with_subcase);
    first = last;
  }

  std::vector<std::size_t> widths(column_count, 0);
  for (const auto& cells : lines) {
    for (std::size_t i = 0; i < column_count; ++i) widths[i] = std::max(widths[i], cells[i].size());
  }
  std::string text;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    const std::vector<std::string>& cells = lines[l];
    std::string line;
    for (std::size_t i = 0; i < column_count; ++i) {
      if (i > 0) line += "  ";
      const std::string padding(widths[i] - cells[i].size(), ' ');
      line += kColumns[columns[i]].right_aligned ? padding + cells[i] : cells[i] + padding;
    }
    line.erase(line.find_last_not_of(' ') + 1);
    text += line;
    text += '\n';
    text += after[l];
  }
  return text;
}

}  // namespace vandorak::analysis
