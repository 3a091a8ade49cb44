// Tables of the values a run writes: a CSV per point beside its two-column
// files (--csv) and, per subcase, the envelope of every kind over the
// points (--envelope). Made from the very values the passes wrote.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/envelope.h"
#include "common/run_state.h"
#include "psd/base_input.h"
#include "psd/response_psd.h"

namespace vandorak::cli {

struct TableOptions {
  std::filesystem::path directory;  // the output directory; empty: the working one
  bool point_tables = false;        // <id>.csv beside each point's files
  bool envelopes = false;           // envelope_<kind>.csv in each subcase's directory
  bool accelerations_in_g = false;  // names the unit in the point tables' column names
  // With --psd: the input the response PSDs are made under (it must outlive the
  // reports), and the rule they are made by. The point tables then hold each point's
  // response PSDs, and the envelopes are also taken of them.
  const psd::InputSpectrum* input_psd = nullptr;
  psd::RmsRule rms_rule = psd::RmsRule::loglog;
};

// The kinds in the tables' order: acceleration, velocity, displacement.
constexpr std::array<ResponseKind, 3> kTableKinds = {ResponseKind::acceleration, ResponseKind::velocity,
                                                     ResponseKind::displacement};

// One subcase's envelopes, by kind in kTableKinds' order (empty where no
// point has a line of that kind).
struct SubcaseEnvelopes {
  int subcase = 1;
  std::string directory;  // under the output directory; empty for the output directory itself
  std::array<analysis::Envelope, 3> kinds;
  std::array<std::size_t, 3> points{};  // the points with lines of each kind
  // With an input PSD: the envelopes of the response PSDs of accelerations and of
  // displacements (x, y and z only; empty where no point has lines of the kind).
  std::array<analysis::Envelope, 2> psds;
};

// The header of a point's CSV: "frequency_hz", then a column per kind
// present (of kinds, in kTableKinds' order) and component (x only when
// components is 1) named <kind>_<component>, with "_g" after it for
// translational accelerations in g; then, with phases, the same columns
// as <kind>_<component>_phase_deg; then, with psds[0], the response PSD of
// the accelerations as psd_<component>_g2_per_hz and, with psds[1], that of
// the displacements as dpsd_<component> (x, y and z, or x alone when
// components is 1). '\n' ends it.
std::string point_csv_header(const std::array<bool, 3>& kinds, int components, bool phases, bool accelerations_in_g,
                             const std::array<bool, 2>& psds = {});

class TableReports : public RunObserver {
 public:
  explicit TableReports(TableOptions options);

  void subcase_started(int subcase, const std::string& directory) override;
  void node_pass_started(PointId id, std::size_t pass, std::size_t passes) override;
  void response_line(ResponseKind kind, float frequency, const double* values) override;
  void response_phases(ResponseKind kind, float frequency, const double* phases) override;
  void point_carries_one_value() override;
  void node_pass_finished(PointId id, std::size_t bytes_scanned) override;

  // After a run that succeeded: writes the envelopes. False when a table
  // could not be written (each failure already told on standard error).
  bool finish();
  // True while every table so far was written.
  bool ok() const { return ok_; }
  // The tables written, for the short report's "written" line.
  std::vector<std::string> written_items() const;
  // Every subcase's envelopes as they stand (whole after the last pass):
  // what pictures or a page of the envelopes would take.
  const std::vector<SubcaseEnvelopes>& envelopes() const { return subcases_; }

 private:
  // One line of the point being written.
  struct Line {
    ResponseKind kind = ResponseKind::acceleration;
    float frequency = 0.0f;
    bool phased = false;
    std::uint32_t occurrence = 0;  // earlier lines of its kind at its frequency
    std::array<double, 6> magnitude{};
    std::array<double, 6> phase{};
  };
  // A row of the point's CSV: its first line, and its line of each kind (or kNone).
  struct Row {
    std::uint32_t first = 0;
    std::array<std::uint32_t, 3> lines{};
  };

  SubcaseEnvelopes& current_subcase();
  void make_psds();
  void write_point_table(PointId id);
  void add_to_envelopes(PointId id);
  void fail(const std::string& path, const std::string& reason);

  TableOptions options_;
  std::vector<SubcaseEnvelopes> subcases_;
  std::size_t current_ = SIZE_MAX;  // index in subcases_; none until the first subcase or pass
  // The point being written: its lines, kept until its files close. Their
  // buffers are kept from point to point.
  std::vector<Line> lines_;
  bool one_value_ = false;
  std::vector<std::uint32_t> order_;
  std::vector<Row> rows_;
  std::string text_;
  // With an input PSD, the point's response PSDs of accelerations and of displacements by axis,
  // as the PSD files hold them; has_psd_ where the point has lines of the kind.
  std::array<std::array<psd::ResponsePsd, 3>, 2> psds_;
  std::array<bool, 2> has_psd_{};
  std::vector<double> psd_frequency_;
  std::array<std::vector<double>, 3> psd_squared_;
  std::size_t point_tables_written_ = 0;
  std::array<bool, 3> envelope_kinds_written_{};  // in some subcase
  std::array<bool, 2> psd_envelopes_written_{};   // envelope_psd.csv, envelope_dpsd.csv in some subcase
  bool point_tables_failed_ = false;  // the later points' tables are not tried
  bool envelopes_failed_ = false;
  bool ok_ = true;
};

}  // namespace vandorak::cli
