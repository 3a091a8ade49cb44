/*
 * Builds the per-point CSV tables and the per-subcase envelope tables from the lines the passes
 * report. Between node_pass_started and node_pass_finished each response line is buffered in
 * lines_, and phases join the line just before them. At a pass's finish the point's response PSDs
 * are made, its CSV is written and its lines are folded into the current subcase's envelopes.
 * Subcases are kept in subcases_ and picked by directory, and finish writes their envelope files
 * after the last pass. Each file is written whole through ReportFile and committed, and the first
 * failure of a kind of table stops later tables of that kind.
 */
#include "cli/table_reports.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "analysis/peaks.h"
#include "report/report_file.h"

namespace vandorak::cli {

namespace {

// Marks a row's kind slot that has no line; its cells stay empty.
constexpr std::uint32_t kNone = UINT32_MAX;
// The response PSDs' kinds, their slots among the kinds, the stems of their columns and envelopes.
constexpr std::array<ResponseKind, 2> kPsdKinds = {ResponseKind::acceleration, ResponseKind::displacement};
// Positions of acceleration and displacement in kTableKinds, used to find a row's line of each
// PSD's kind.
constexpr std::array<std::size_t, 2> kPsdSlots = {0, 2};
constexpr const char* kPsdNames[] = {"psd", "dpsd"};
constexpr int kPsdAxes = 3;

// Frequencies in a total order, as the envelope keeps them.
std::uint32_t order_key(float frequency) {
  // Flips every bit of a negative float and sets the sign bit of a positive one, so unsigned order
  // matches numeric order. For example 1.0f (0x3F800000) maps to 0xBF800000, above -1.0f, which
  // maps to 0x407FFFFF. Equal keys mean bitwise-equal frequencies.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(frequency);
  return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// Writes text as the whole of the report at path, under a temporary name
// renamed into place. False with reason set (the temporary file removed).
bool write_whole(const std::filesystem::path& path, const std::string& text, std::string& reason) {
  report::ReportFile file(path);
  const int fd = file.create(reason);
  if (fd < 0) return false;
  // write may take only part of the buffer, so the loop resumes at done and retries a call
  // interrupted by a signal.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      reason = std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  // A failed close counts as a failed write, and the file is committed only after its descriptor
  // closed cleanly.
  if (::close(fd) != 0) {
    reason = std::strerror(errno);
    return false;
  }
  return file.commit(reason);
}

}  // namespace

// The suffix loop's first round names magnitudes, and its second, for phases, runs only when
// phases is set. "_g" goes only on magnitude columns whose unit is g. With one kind, components 1
// and neither phases nor PSDs, the header has two columns.
std::string point_csv_header(const std::array<bool, 3>& kinds, int components, bool phases, bool accelerations_in_g,
                             const std::array<bool, 2>& psds) {
  std::string header = "frequency_hz";
  for (const char* suffix : {"", "_phase_deg"}) {
    if (*suffix != '\0' && !phases) break;
    for (std::size_t k = 0; k < kTableKinds.size(); ++k) {
      if (!kinds[k]) continue;
      const char* word = kind_word(kTableKinds[k]);
      for (int c = 0; c < components; ++c) {
        header += ',';
        header += word;
        header += '_';
        header += analysis::component_name(c);
        if (*suffix == '\0' && analysis::unit_of(word, c, accelerations_in_g) == "g") header += "_g";
        header += suffix;
      }
    }
  }
  for (std::size_t p = 0; p < psds.size(); ++p) {
    if (!psds[p]) continue;
    // Each PSD gets at most kPsdAxes columns, and only the acceleration PSD names its unit.
    for (int c = 0; c < std::min(components, kPsdAxes); ++c) {
      header += ',';
      header += kPsdNames[p];
      header += '_';
      header += analysis::component_name(c);
      if (kPsdKinds[p] == ResponseKind::acceleration) header += "_g2_per_hz";
    }
  }
  return header + '\n';
}

TableReports::TableReports(TableOptions options) : options_(std::move(options)) {}

SubcaseEnvelopes& TableReports::current_subcase() {
  // A pass before any subcase_started gets an unnamed subcase (empty directory, number 1), so runs
  // without subcases still gather envelopes.
  if (current_ == SIZE_MAX) {
    subcases_.emplace_back();
    current_ = subcases_.size() - 1;
  }
  return subcases_[current_];
}

void TableReports::subcase_started(int subcase, const std::string& directory) {
  // Subcases are told apart by directory, not number. Meeting a directory again returns to its
  // envelopes, which keep growing.
  for (std::size_t i = 0; i < subcases_.size(); ++i) {
    if (subcases_[i].directory == directory) {
      current_ = i;
      return;
    }
  }
  subcases_.emplace_back();
  subcases_.back().subcase = subcase;
  subcases_.back().directory = directory;
  current_ = subcases_.size() - 1;
}

void TableReports::node_pass_started(PointId /*id*/, std::size_t /*pass*/, std::size_t /*passes*/) {
  lines_.clear();
  one_value_ = false;
}

void TableReports::response_line(ResponseKind kind, float frequency, const double* values) {
  Line& line = lines_.emplace_back();
  line.kind = kind;
  line.frequency = frequency;
  // Six magnitudes are copied here, and six phases in response_phases, so both pointers must reach
  // six doubles.
  std::copy(values, values + line.magnitude.size(), line.magnitude.begin());
}

void TableReports::response_phases(ResponseKind kind, float frequency, const double* phases) {
  if (lines_.empty()) return;
  Line& line = lines_.back();
  // Phases belong only to the line just added; phases whose kind or frequency differ from it are
  // dropped.
  if (line.kind != kind || order_key(line.frequency) != order_key(frequency)) return;
  line.phased = true;
  std::copy(phases, phases + line.phase.size(), line.phase.begin());
}

void TableReports::point_carries_one_value() { one_value_ = true; }

void TableReports::node_pass_finished(PointId id, std::size_t /*bytes_scanned*/) {
  // PSDs come first because both the table and the envelopes read has_psd_ and psds_. After a
  // table failure they are still made when envelopes are wanted.
  if ((options_.point_tables && !point_tables_failed_) || options_.envelopes) make_psds();
  if (options_.point_tables && !point_tables_failed_) write_point_table(id);
  if (options_.envelopes) add_to_envelopes(id);
  lines_.clear();
}

// The point's response PSDs, made as the PSD files' are: from its lines of the kind in the order
// they came, their squared magnitudes and the input, by the one function.
void TableReports::make_psds() {
  // Reset for each point, so no kind of an earlier point counts. Without an input PSD no point has
  // PSDs.
  has_psd_ = {};
  if (options_.input_psd == nullptr) return;
  for (std::size_t p = 0; p < kPsdKinds.size(); ++p) {
    psd_frequency_.clear();
    for (std::vector<double>& squared : psd_squared_) squared.clear();
    for (const Line& line : lines_) {
      if (line.kind != kPsdKinds[p]) continue;
      psd_frequency_.push_back(static_cast<double>(line.frequency));
      for (std::size_t axis = 0; axis < psd_squared_.size(); ++axis) {
        psd_squared_[axis].push_back(line.magnitude[axis] * line.magnitude[axis]);
      }
    }
    // A kind with no line leaves psds_[p] holding an earlier point's values, unread because
    // has_psd_[p] stays false.
    if (psd_frequency_.empty()) continue;
    has_psd_[p] = true;
    for (std::size_t axis = 0; axis < psd_squared_.size(); ++axis) {
      psds_[p][axis] = psd::response_psd(psd_frequency_, psd_squared_[axis], *options_.input_psd, options_.rms_rule);
    }
  }
}

void TableReports::add_to_envelopes(PointId id) {
  SubcaseEnvelopes& subcase = current_subcase();
  const int components = one_value_ ? 1 : analysis::kComponentCount;
  std::array<bool, 3> kinds{};
  for (const Line& line : lines_) {
    // Every line enters its kind's envelope, but points counts a point once per kind.
    subcase.kinds[kind_order(line.kind)].add(id, line.frequency, line.magnitude.data(), components);
    kinds[kind_order(line.kind)] = true;
  }
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    if (kinds[k]) ++subcase.points[k];
  }
  for (std::size_t p = 0; p < kPsdKinds.size(); ++p) {
    if (!has_psd_[p]) continue;
    const std::array<psd::ResponsePsd, 3>& axes = psds_[p];
    // Only indices held by all three axes and the frequencies are read, so unequal lengths are cut
    // to the shortest.
    const std::size_t count =
        std::min({axes[0].value.size(), axes[1].value.size(), axes[2].value.size(), axes[0].frequency.size()});
    for (std::size_t i = 0; i < count; ++i) {
      const double values[kPsdAxes] = {axes[0].value[i], axes[1].value[i], axes[2].value[i]};
      // The frequencies are the lines' floats, exactly.
      subcase.psds[p].add(id, static_cast<float>(axes[0].frequency[i]), values, std::min(components, kPsdAxes));
    }
  }
}

void TableReports::write_point_table(PointId id) {
  const int components = one_value_ ? 1 : analysis::kComponentCount;
  std::array<bool, 3> kinds{};
  bool phases = false;
  for (const Line& line : lines_) {
    kinds[kind_order(line.kind)] = true;
    phases = phases || line.phased;
  }

  // A row per frequency of any kind, the n-th line of a kind at a frequency
  // in the row of the n-th of another: first the lines' occurrences...
  const auto count = static_cast<std::uint32_t>(lines_.size());
  order_.resize(count);
  for (std::uint32_t i = 0; i < count; ++i) order_[i] = i;
  // Sorts by kind, then frequency, with arrival breaking ties, so repeats of a kind's frequency
  // sit together in the order they came.
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    const std::size_t ka = kind_order(lines_[a].kind), kb = kind_order(lines_[b].kind);
    if (ka != kb) return ka < kb;
    const std::uint32_t fa = order_key(lines_[a].frequency), fb = order_key(lines_[b].frequency);
    return fa != fb ? fa < fb : a < b;
  });
  // Acceleration lines at 10, 20 and 20 Hz get occurrences 0, 0 and 1.
  for (std::uint32_t i = 0; i < count; ++i) {
    Line& line = lines_[order_[i]];
    const Line* before = i > 0 ? &lines_[order_[i - 1]] : nullptr;
    line.occurrence = before != nullptr && before->kind == line.kind &&
                              order_key(before->frequency) == order_key(line.frequency)
                          ? before->occurrence + 1
                          : 0;
  }
  // ... then the lines of one frequency and occurrence make a row, placed
  // where its first line came.
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    // Lines of one frequency and occurrence become adjacent, earliest first.
    const std::uint32_t fa = order_key(lines_[a].frequency), fb = order_key(lines_[b].frequency);
    if (fa != fb) return fa < fb;
    return lines_[a].occurrence != lines_[b].occurrence ? lines_[a].occurrence < lines_[b].occurrence : a < b;
  });
  rows_.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const Line& line = lines_[order_[i]];
    const Line* before = i > 0 ? &lines_[order_[i - 1]] : nullptr;
    // A new row starts where the frequency or occurrence changes. Its first is the group's
    // earliest line, and each kind fills its slot.
    if (before == nullptr || order_key(before->frequency) != order_key(line.frequency) ||
        before->occurrence != line.occurrence) {
      Row& row = rows_.emplace_back();
      row.first = order_[i];
      row.lines.fill(kNone);
    }
    rows_.back().lines[kind_order(line.kind)] = order_[i];
  }
  std::sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.first < b.first; });

  text_ = point_csv_header(kinds, components, phases, options_.accelerations_in_g, has_psd_);
  // Every column gets its comma even when the row lacks the kind, so cells stay aligned. Phase
  // cells are blank for lines without phases.
  const auto cells = [&](const Row& row, bool phase) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      if (!kinds[k]) continue;
      const std::uint32_t at = row.lines[k];
      for (int c = 0; c < components; ++c) {
        text_ += ',';
        if (at == kNone) continue;
        const Line& line = lines_[at];
        if (!phase) {
          analysis::append_number(line.magnitude[static_cast<std::size_t>(c)], text_);
        } else if (line.phased) {
          analysis::append_number(line.phase[static_cast<std::size_t>(c)], text_);
        }
      }
    }
  };
  for (const Row& row : rows_) {
    analysis::append_number(static_cast<double>(lines_[row.first].frequency), text_);
    cells(row, false);
    if (phases) cells(row, true);
    for (std::size_t p = 0; p < kPsdKinds.size(); ++p) {
      if (!has_psd_[p]) continue;
      // A PSD keeps the first line of a frequency, the row of its first occurrence.
      const std::uint32_t at = row.lines[kPsdSlots[p]];
      // lower_bound needs each PSD's frequencies ascending. A value is written only on an exact
      // match that lies within the values.
      const bool first = at != kNone && lines_[at].occurrence == 0;
      const double frequency = first ? static_cast<double>(lines_[at].frequency) : 0.0;
      for (int c = 0; c < std::min(components, kPsdAxes); ++c) {
        text_ += ',';
        if (!first) continue;
        const psd::ResponsePsd& psd = psds_[p][static_cast<std::size_t>(c)];
        const auto found = std::lower_bound(psd.frequency.begin(), psd.frequency.end(), frequency);
        const auto i = static_cast<std::size_t>(found - psd.frequency.begin());
        if (found != psd.frequency.end() && *found == frequency && i < psd.value.size()) {
          analysis::append_number(psd.value[i], text_);
        }
      }
    }
    text_ += '\n';
  }

  const SubcaseEnvelopes& subcase = current_subcase();
  const std::filesystem::path path = options_.directory / subcase.directory / (std::to_string(id) + ".csv");
  std::string reason;
  if (!write_whole(path, text_, reason)) {
    // After one failure no later point table is tried, so the failure is reported once rather than
    // per point.
    point_tables_failed_ = true;
    fail(path.string(), reason);
    return;
  }
  ++point_tables_written_;
}

void TableReports::fail(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "vandorak: cannot write '%s': %s\n", path.c_str(), reason.c_str());
  ok_ = false;
}

bool TableReports::finish() {
  if (!options_.envelopes) return ok_;
  for (const SubcaseEnvelopes& subcase : subcases_) {
    // The first envelope failure ends every later envelope write, in this subcase and the
    // following ones.
    for (std::size_t k = 0; k < kTableKinds.size() && !envelopes_failed_; ++k) {
      const analysis::Envelope& envelope = subcase.kinds[k];
      if (envelope.empty()) continue;
      text_ = analysis::envelope_csv_header();
      for (const analysis::EnvelopeRow& row : envelope.rows()) analysis::append_envelope_csv_line(row, text_);
      const std::filesystem::path path =
          options_.directory / subcase.directory / ("envelope_" + std::string(kind_word(kTableKinds[k])) + ".csv");
      std::string reason;
      if (!write_whole(path, text_, reason)) {
        envelopes_failed_ = true;
        fail(path.string(), reason);
      } else {
        envelope_kinds_written_[k] = true;
      }
    }
    for (std::size_t p = 0; p < kPsdKinds.size() && !envelopes_failed_; ++p) {
      const analysis::Envelope& envelope = subcase.psds[p];
      if (envelope.empty()) continue;
      text_ = analysis::envelope_csv_header(kPsdAxes);
      for (const analysis::EnvelopeRow& row : envelope.rows()) analysis::append_envelope_csv_line(row, text_, kPsdAxes);
      const std::filesystem::path path =
          options_.directory / subcase.directory / ("envelope_" + std::string(kPsdNames[p]) + ".csv");
      std::string reason;
      if (!write_whole(path, text_, reason)) {
        envelopes_failed_ = true;
        fail(path.string(), reason);
      } else {
        psd_envelopes_written_[p] = true;
      }
    }
  }
  return ok_;
}

std::vector<std::string> TableReports::written_items() const {
  std::vector<std::string> items;
  if (options_.point_tables) {
    // Listed whenever point tables were asked for, even as "0 point CSVs".
    items.push_back(std::to_string(point_tables_written_) + (point_tables_written_ == 1 ? " point CSV" : " point CSVs"));
  }
  if (options_.envelopes) {
    std::string names;
    for (std::size_t k = 0; k < kTableKinds.size(); ++k) {
      if (!envelope_kinds_written_[k]) continue;
      if (!names.empty()) names += ", ";
      names += "envelope_" + std::string(kind_word(kTableKinds[k])) + ".csv";
    }
    for (std::size_t p = 0; p < kPsdKinds.size(); ++p) {
      if (!psd_envelopes_written_[p]) continue;
      if (!names.empty()) names += ", ";
      names += "envelope_" + std::string(kPsdNames[p]) + ".csv";
    }
    // Each envelope file is named once, with " per subcase" added when any subcase has its own
    // directory.
    const bool named_subcases =
        std::any_of(subcases_.begin(), subcases_.end(), [](const SubcaseEnvelopes& s) { return !s.directory.empty(); });
    if (!names.empty()) items.push_back(named_subcases ? names + " per subcase" : names);
  }
  return items;
}

}  // namespace vandorak::cli
