// The tables of --csv (a CSV per point) and --envelope (per subcase and
// kind, each component's largest value over the points): their bytes on a
// small listing, with and without the response PSDs of --psd, their cells against the two-column files of generated
// listings, a table that cannot be written, and the envelopes' pictures and
// their place on the page.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/table_reports.h"
#include "curve_check.h"
#include "e2e_harness.h"
#include "f06_fixtures.h"
#include "temp_dir.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;
using e2e::read_file;
using e2e::write_file;
using namespace f06_fixtures;

constexpr const char* kKinds[] = {"acc", "vel", "dis"};
constexpr const char* kComponents[] = {"x", "y", "z", "rx", "ry", "rz"};

std::string g6(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// Points 1 (grid), 5 (scalar) and 9 (a grid point not in the first block):
// accelerations at 10, 20, 30 and then 15 Hz, displacements at 10 and 30.
std::string late_point_listing() {
  const std::vector<double> phases = {10, 20, 30, 40, 50, 60};
  return frequency_header(1, 1, 10.0, kAcceleration) + point_record(1, 'G', {10, 20, 30, 1, 2, 3}, phases) +
         point_record(5, 'S', {40}, {90}) + frequency_header(2, 1, 20.0, kAcceleration) +
         point_record(1, 'G', {5, 60, 0, 2, 2, 2}, phases) + point_record(5, 'S', {20}, {90}) +
         point_record(9, 'G', {50, 10, 10, 0.5, 0.5, 9}, phases) + frequency_header(3, 1, 30.0, kAcceleration) +
         point_record(1, 'G', {1, 1, 1, 1, 1, 1}, phases) + point_record(5, 'S', {1}, {90}) +
         point_record(9, 'G', {1, 2, 3, 4, 5, 6}, phases) + frequency_header(4, 1, 15.0, kAcceleration) +
         point_record(5, 'S', {3}, {90}) + frequency_header(5, 1, 10.0, kDisplacement) +
         point_record(1, 'G', {0.5, 0.25, 0, 1, 1, 1}, phases) + frequency_header(6, 1, 30.0, kDisplacement) +
         point_record(1, 'G', {0.125, 0.125, 0.125, 0.125, 0.125, 0.125}, phases) +
         point_record(9, 'G', {2, 0, 0, 0, 0, 0.0625}, phases) + kEndOfJob;
}

// A CSV as its header's names and its rows' cells.
struct Table {
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;
};

Table read_table(const fs::path& path) {
  Table table;
  const std::string text = read_file(path);
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at)) {
    std::vector<std::string> cells = testing::csv_cells(text.substr(at, end - at));
    if (at == 0) {
      table.names = std::move(cells);
    } else {
      table.rows.push_back(std::move(cells));
    }
  }
  EXPECT_EQ(at, text.size()) << path << " does not end its last line";
  return table;
}

// The CSV without the columns named ..._phase_deg: what it is whatever
// the run reads of the phases.
std::string without_phases(const std::string& csv) {
  std::string out;
  std::vector<bool> kept;
  std::size_t at = 0;
  for (std::size_t end = csv.find('\n'); end != std::string::npos; at = end + 1, end = csv.find('\n', at)) {
    const std::vector<std::string> cells = testing::csv_cells(csv.substr(at, end - at));
    if (at == 0) {
      for (const std::string& name : cells) kept.push_back(!name.ends_with("_phase_deg"));
    }
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i < kept.size() && !kept[i]) continue;
      line += (line.empty() && i == 0 ? "" : ",") + cells[i];
    }
    out += line + '\n';
  }
  return out;
}

TEST(Tables, OnASmallListingTheTablesAreTheseBytes) {
  const auto prepare = [](const fs::path& work) { write_file(work / "small.out", late_point_listing()); };
  const e2e::RunResult run =
      e2e::run_in_directory("", prepare, VANDORAK_BINARY, "--gravity 10 --csv --envelope -o out small.out");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string header =
      "frequency_hz,acc_x_g,acc_y_g,acc_z_g,acc_rx,acc_ry,acc_rz,dis_x,dis_y,dis_z,dis_rx,dis_ry,dis_rz,"
      "acc_x_phase_deg,acc_y_phase_deg,acc_z_phase_deg,acc_rx_phase_deg,acc_ry_phase_deg,acc_rz_phase_deg,"
      "dis_x_phase_deg,dis_y_phase_deg,dis_z_phase_deg,dis_rx_phase_deg,dis_ry_phase_deg,dis_rz_phase_deg\n";
  // With their phases (0 where the magnitude is 0) as the run reads them.
  const std::map<std::string, std::string> expected = {
      {"out/1.csv", header +
                        "10,1,2,3,1,2,3,0.5,0.25,0,1,1,1,10,20,30,40,50,60,10,20,0,40,50,60\n"
                        "20,0.5,6,0,2,2,2,,,,,,,10,20,0,40,50,60,,,,,,\n"
                        "30,0.1,0.1,0.1,1,1,1,0.125,0.125,0.125,0.125,0.125,0.125,10,20,30,40,50,60,10,20,30,40,50,60\n"},
      {"out/5.csv", "frequency_hz,acc_x_g,acc_x_phase_deg\n10,4,90\n20,2,90\n30,0.1,90\n15,0.3,90\n"},
      {"out/9.csv", header +
                        "20,5,1,1,0.5,0.5,9,,,,,,,10,20,30,40,50,60,,,,,,\n"
                        "30,0.1,0.2,0.3,4,5,6,2,0,0,0,0,0.0625,10,20,30,40,50,60,10,0,0,0,0,60\n"},
      // Ascending; the first point keeps a tie (0.1 at 30 Hz); the scalar
      // point alone at 15 Hz leaves y to rz empty.
      {"out/envelope_acc.csv",
       "frequency_hz,x,x_point,y,y_point,z,z_point,rx,rx_point,ry,ry_point,rz,rz_point\n"
       "10,4,5,2,1,3,1,1,1,2,1,3,1\n"
       "15,0.3,5,,,,,,,,,,\n"
       "20,5,9,6,1,1,9,2,1,2,1,9,9\n"
       "30,0.1,1,0.2,9,0.3,9,4,9,5,9,6,9\n"},
      {"out/envelope_dis.csv",
       "frequency_hz,x,x_point,y,y_point,z,z_point,rx,rx_point,ry,ry_point,rz,rz_point\n"
       "10,0.5,1,0.25,1,0,1,1,1,1,1,1,1\n"
       "30,2,9,0.125,1,0.125,1,0.125,1,0.125,1,0.125,1\n"},
  };
  for (const auto& [name, text] : expected) {
    ASSERT_TRUE(run.files.contains(name)) << name;
    const std::string& got = run.files.at(name);
    // A run that reads no phases leaves their columns out.
    const bool phased = got.find("_phase_deg") != std::string::npos || name.starts_with("out/envelope");
    EXPECT_EQ(got, phased ? text : without_phases(text)) << name;
  }
  EXPECT_NE(run.out.find(" written      52 response files for 3 nodes, 3 point CSVs, envelope_acc.csv, "
                         "envelope_dis.csv in out\n"),
            std::string::npos)
      << run.out;
  for (const auto& [name, text] : run.files) EXPECT_EQ(name.find("/."), std::string::npos) << name << " left behind";
}

// Phases follow the magnitudes in the same column order; a kind without a
// line at a frequency, or a line without phases, leaves its cells empty; a
// frequency met twice in a kind makes two rows; a point of one value has
// its x columns only.
TEST(Tables, PhaseColumnsFollowTheMagnitudes) {
  testing::TempDir dir;
  cli::TableOptions options;
  options.directory = dir.path();
  options.point_tables = true;
  options.accelerations_in_g = true;
  cli::TableReports tables(options);
  const auto line = [&](ResponseKind kind, float hz, double base, bool phased) {
    std::array<double, 12> values{};
    std::array<double, 6> phases{};
    for (std::size_t c = 0; c < 6; ++c) {
      values[c] = base + static_cast<double>(c);
      values[c + 6] = values[c] * values[c];
      phases[c] = 10.0 * static_cast<double>(c + 1) + base;
    }
    tables.response_line(kind, hz, values.data());
    if (phased) tables.response_phases(kind, hz, phases.data());
  };
  tables.node_pass_started(7, 0, 2);
  line(ResponseKind::acceleration, 5.0f, 1, true);
  line(ResponseKind::velocity, 5.0f, 0.5, false);
  line(ResponseKind::acceleration, 5.0f, 2, true);
  line(ResponseKind::velocity, 6.5f, 0.25, false);
  tables.files_written(24);
  tables.node_pass_finished(7, 0);
  tables.node_pass_started(-8, 1, 2);
  tables.point_carries_one_value();
  line(ResponseKind::displacement, 5.0f, 3, true);
  tables.files_written(2);
  tables.node_pass_finished(-8, 0);
  ASSERT_TRUE(tables.finish());
  EXPECT_EQ(read_file(dir.path() / "7.csv"),
            "frequency_hz,acc_x_g,acc_y_g,acc_z_g,acc_rx,acc_ry,acc_rz,vel_x,vel_y,vel_z,vel_rx,vel_ry,vel_rz,"
            "acc_x_phase_deg,acc_y_phase_deg,acc_z_phase_deg,acc_rx_phase_deg,acc_ry_phase_deg,acc_rz_phase_deg,"
            "vel_x_phase_deg,vel_y_phase_deg,vel_z_phase_deg,vel_rx_phase_deg,vel_ry_phase_deg,vel_rz_phase_deg\n"
            "5,1,2,3,4,5,6,0.5,1.5,2.5,3.5,4.5,5.5,11,21,31,41,51,61,,,,,,\n"
            "5,2,3,4,5,6,7,,,,,,,12,22,32,42,52,62,,,,,,\n"
            "6.5,,,,,,,0.25,1.25,2.25,3.25,4.25,5.25,,,,,,,,,,,,\n");
  EXPECT_EQ(read_file(dir.path() / "-8.csv"), "frequency_hz,dis_x,dis_x_phase_deg\n5,3,13\n");
  EXPECT_EQ(tables.written_items(), std::vector<std::string>{"2 point CSVs"});
}

// A table's text as its header's names and its rows' cells.
Table table_of(const std::string& text) {
  Table table;
  std::size_t at = 0;
  for (std::size_t end = text.find('\n'); end != std::string::npos; at = end + 1, end = text.find('\n', at)) {
    std::vector<std::string> cells = testing::csv_cells(text.substr(at, end - at));
    if (at == 0) {
      table.names = std::move(cells);
    } else {
      table.rows.push_back(std::move(cells));
    }
  }
  return table;
}

// With --psd, a point's CSV ends in the cells of its response PSD files (none at frequencies outside
// the input's range), and envelope_psd.csv and envelope_dpsd.csv hold the largest of them over the
// points at each frequency, with a point that has it.
TEST(Tables, WithAnInputPsdTheTablesHoldTheResponsePsds) {
  const auto prepare = [](const fs::path& work) {
    write_file(work / "small.out", late_point_listing());
    write_file(work / "input.psd", "15 0.01\n30 0.04\n");
  };
  const e2e::RunResult run = e2e::run_in_directory("", prepare, VANDORAK_BINARY,
                                                   "--gravity 10 --csv --envelope --psd input.psd -o out small.out");
  ASSERT_EQ(run.status, 0) << run.err;
  // 10 Hz lies below the input; at 20 Hz it is 0.01 (20/15)^2; displacements are per g of input.
  const std::string phases =
      "acc_x_phase_deg,acc_y_phase_deg,acc_z_phase_deg,acc_rx_phase_deg,acc_ry_phase_deg,acc_rz_phase_deg,"
      "dis_x_phase_deg,dis_y_phase_deg,dis_z_phase_deg,dis_rx_phase_deg,dis_ry_phase_deg,dis_rz_phase_deg,";
  const std::string one =
      "frequency_hz,acc_x_g,acc_y_g,acc_z_g,acc_rx,acc_ry,acc_rz,dis_x,dis_y,dis_z,dis_rx,dis_ry,dis_rz," + phases +
      "psd_x_g2_per_hz,psd_y_g2_per_hz,psd_z_g2_per_hz,dpsd_x,dpsd_y,dpsd_z\n"
      "10,1,2,3,1,2,3,0.5,0.25,0,1,1,1,10,20,30,40,50,60,10,20,0,40,50,60,,,,,,\n"
      "20,0.5,6,0,2,2,2,,,,,,,10,20,0,40,50,60,,,,,,,0.00444444,0.64,0,,,\n"
      "30,0.1,0.1,0.1,1,1,1,0.125,0.125,0.125,0.125,0.125,0.125,10,20,30,40,50,60,10,20,30,40,50,60,"
      "0.0004,0.0004,0.0004,0.000625,0.000625,0.000625\n";
  const std::map<std::string, std::string> expected = {
      {"out/1.csv", one},
      {"out/5.csv", "frequency_hz,acc_x_g,acc_x_phase_deg,psd_x_g2_per_hz\n10,4,90,\n20,2,90,0.0711111\n"
                    "30,0.1,90,0.0004\n15,0.3,90,0.0009\n"},
      {"out/envelope_psd.csv",
       "frequency_hz,x,x_point,y,y_point,z,z_point\n"
       "15,0.0009,5,,,,\n"
       "20,0.444444,9,0.64,1,0.0177778,9\n"
       "30,0.0004,1,0.0016,9,0.0036,9\n"},
      {"out/envelope_dpsd.csv", "frequency_hz,x,x_point,y,y_point,z,z_point\n30,0.16,9,0.000625,1,0.000625,1\n"},
  };
  for (const auto& [name, text] : expected) {
    ASSERT_TRUE(run.files.contains(name)) << name;
    const std::string& got = run.files.at(name);
    const bool phased = got.find("_phase_deg") != std::string::npos || name.starts_with("out/envelope");
    EXPECT_EQ(got, phased ? text : without_phases(text)) << name;
  }
  EXPECT_NE(run.out.find(", 3 point CSVs, envelope_acc.csv, envelope_dis.csv, envelope_psd.csv, envelope_dpsd.csv "
                         "in out\n"),
            std::string::npos)
      << run.out;

  // Against the PSD files themselves: stem -> axis -> point -> frequency -> value, as "%.6g".
  std::map<std::string, std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>> files;
  for (const auto& [name, text] : run.files) {
    static const std::regex kName(R"(out/(-?[0-9]+)_(psd|dpsd)\.(x|y|z))");
    std::smatch match;
    if (!std::regex_match(name, match, kName)) continue;
    auto& lines = files[match[2]][match[3]][match[1]];
    std::istringstream in(text);
    for (double f = 0, v = 0; in >> f >> v;) lines.emplace(g6(f), g6(v));
  }
  ASSERT_EQ(files.size(), 2u);
  for (const auto& [stem, axes] : files) {
    const std::string column_end = stem == "psd" ? "_g2_per_hz" : "";
    // frequency -> axis -> the largest value there, from the files.
    std::map<double, std::map<std::string, double>> largest;
    for (const auto& [axis, points] : axes) {
      for (const auto& [point, lines] : points) {
        const Table table = table_of(run.files.at("out/" + point + ".csv"));
        const auto column = std::find(table.names.begin(), table.names.end(), stem + "_" + axis + column_end);
        // A scalar point has its x columns only.
        if (column == table.names.end() && point == "5" && axis != "x") continue;
        ASSERT_NE(column, table.names.end()) << point << ".csv " << stem << " " << axis;
        std::map<std::string, std::string> cells;
        for (const std::vector<std::string>& row : table.rows) {
          const std::string& cell = row.at(static_cast<std::size_t>(column - table.names.begin()));
          if (!cell.empty()) {
            EXPECT_TRUE(cells.emplace(row[0], cell).second) << point << ".csv " << row[0];
          }
        }
        EXPECT_EQ(cells, lines) << point << ".csv " << stem << " " << axis;
        for (const auto& [f, v] : lines) {
          auto [it, added] = largest[std::stod(f)].emplace(axis, std::stod(v));
          if (!added) it->second = std::max(it->second, std::stod(v));
        }
      }
    }
    const Table envelope = table_of(run.files.at("out/envelope_" + stem + ".csv"));
    ASSERT_EQ(envelope.rows.size(), largest.size()) << stem;
    std::size_t r = 0;
    for (const auto& [f, by_axis] : largest) {
      const std::vector<std::string>& row = envelope.rows[r++];
      ASSERT_EQ(row.size(), 7u);
      EXPECT_EQ(row[0], g6(f));
      for (std::size_t c = 0; c < 3; ++c) {
        const auto it = by_axis.find(kComponents[c]);
        EXPECT_EQ(row[1 + 2 * c], it == by_axis.end() ? "" : g6(it->second)) << stem << " " << g6(f) << " " << c;
        if (it == by_axis.end()) continue;
        const auto& giver = axes.at(kComponents[c]).at(row[2 + 2 * c]);
        EXPECT_EQ(giver.at(g6(f)), g6(it->second)) << stem << " " << g6(f) << " point " << row[2 + 2 * c];
      }
    }
  }
}

// One directory's two-column files: point, kind, component -> lines.
using Curves = std::map<std::string, std::map<std::string, std::map<std::string, std::vector<std::pair<double, double>>>>>;

Curves read_curves(const fs::path& dir) {
  static const std::regex kName(R"((-?[0-9]+)_(acc|vel|dis)\.(x|y|z|rx|ry|rz))");
  Curves curves;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
    std::smatch match;
    const std::string name = entry.path().filename().string();
    if (!std::regex_match(name, match, kName)) continue;
    std::vector<std::pair<double, double>> lines;
    std::istringstream in(read_file(entry.path()));
    for (double f = 0, v = 0; in >> f >> v;) lines.emplace_back(f, v);
    if (!lines.empty()) curves[match[1]][match[2]][match[3]] = std::move(lines);
  }
  return curves;
}

// Every point's CSV holds its two-column files' values, and each kind's
// envelope the largest of them at every frequency, with a point that has it.
void check_tables(const fs::path& dir, bool in_g, const std::string& what) {
  SCOPED_TRACE(what + ": " + dir.string());
  const Curves curves = read_curves(dir);
  ASSERT_FALSE(curves.empty());
  for (const auto& [point, kinds] : curves) {
    std::string header = "frequency_hz", phases;
    std::vector<std::pair<std::string, const std::vector<std::pair<double, double>>*>> columns;
    for (const char* kind : kKinds) {
      if (!kinds.contains(kind)) continue;
      for (const char* component : kComponents) {
        if (!kinds.at(kind).contains(component)) continue;
        const std::string name = std::string(kind) + "_" + component;
        const bool g = in_g && name.starts_with("acc") && std::strlen(component) == 1;
        header += "," + name + (g ? "_g" : "");
        phases += "," + name + "_phase_deg";
        columns.emplace_back(name, &kinds.at(kind).at(component));
      }
    }
    const std::string text = read_file(dir / (point + ".csv"));
    const std::string first = text.substr(0, text.find('\n'));
    ASSERT_TRUE(first == header || first == header + phases) << point << ".csv: " << first;
    const Table table = read_table(dir / (point + ".csv"));
    for (std::size_t j = 0; j < columns.size(); ++j) {
      std::vector<std::pair<std::string, std::string>> cells, lines;
      for (const auto& row : table.rows) {
        ASSERT_EQ(row.size(), table.names.size()) << point;
        if (!row[1 + j].empty()) cells.emplace_back(row[0], row[1 + j]);
      }
      for (const auto& [f, v] : *columns[j].second) lines.emplace_back(g6(f), g6(v));
      EXPECT_EQ(cells, lines) << point << ".csv, " << columns[j].first;
    }
    for (const auto& row : table.rows) {
      EXPECT_TRUE(std::any_of(row.begin() + 1, row.begin() + 1 + static_cast<std::ptrdiff_t>(columns.size()),
                              [](const std::string& cell) { return !cell.empty(); }))
          << point << ".csv: a row of no value";
    }
  }

  for (const char* kind : kKinds) {
    // frequency -> component -> point -> its largest value there
    std::map<double, std::map<std::string, std::map<std::string, double>>> values;
    for (const auto& [point, kinds] : curves) {
      if (!kinds.contains(kind)) continue;
      for (const auto& [component, lines] : kinds.at(kind)) {
        for (const auto& [f, v] : lines) {
          auto [it, added] = values[f][component].emplace(point, v);
          if (!added) it->second = std::max(it->second, v);
        }
      }
    }
    const fs::path envelope = dir / ("envelope_" + std::string(kind) + ".csv");
    if (values.empty()) {
      EXPECT_FALSE(fs::exists(envelope)) << envelope;
      continue;
    }
    const std::string text = read_file(envelope);
    ASSERT_EQ(text.substr(0, text.find('\n') + 1),
              "frequency_hz,x,x_point,y,y_point,z,z_point,rx,rx_point,ry,ry_point,rz,rz_point\n");
    const Table table = read_table(envelope);
    ASSERT_EQ(table.rows.size(), values.size()) << envelope;
    std::size_t r = 0;
    for (const auto& [f, components] : values) {
      const std::vector<std::string>& row = table.rows[r++];
      ASSERT_EQ(row.size(), 13u);
      EXPECT_EQ(row[0], g6(f));
      for (std::size_t c = 0; c < 6; ++c) {
        const std::string cells = row[1 + 2 * c] + "," + row[2 + 2 * c];
        if (!components.contains(kComponents[c])) {
          EXPECT_EQ(cells, ",") << kind << " " << g6(f) << " " << kComponents[c];
          continue;
        }
        const std::map<std::string, double>& by_point = components.at(kComponents[c]);
        double largest = by_point.begin()->second;
        for (const auto& [point, v] : by_point) largest = std::max(largest, v);
        EXPECT_EQ(row[1 + 2 * c], g6(largest)) << kind << " " << g6(f) << " " << kComponents[c];
        const auto giver = by_point.find(row[2 + 2 * c]);
        EXPECT_TRUE(giver != by_point.end() && g6(giver->second) == g6(largest))
            << kind << " " << g6(f) << " " << kComponents[c] << ": point " << row[2 + 2 * c];
      }
    }
  }
}

// A scalar point's pictures draw its x curve alone, and say nothing of
// the components it has not; its files keep the set they had.
TEST(Tables, AScalarPointsPicturesHaveItsXCurveAlone) {
  const auto prepare = [](const fs::path& work) {
    write_file(work / "small.out", late_point_listing());
    write_file(work / "input.psd", "15 0.01\n30 0.04\n");
  };
  const e2e::RunResult run = e2e::run_in_directory("", prepare, VANDORAK_BINARY,
                                                   "--gravity 10 --plot=svg --psd input.psd -o out small.out");
  ASSERT_EQ(run.status, 0) << run.err;
  for (const char* name : {"out/5_acc.svg", "out/5_psd.svg"}) {
    ASSERT_TRUE(run.files.contains(name)) << name;
    const std::string& svg = run.files.at(name);
    EXPECT_EQ(svg.find("zero everywhere"), std::string::npos) << name;
    EXPECT_EQ(svg.find("Angular"), std::string::npos) << name;
  }
  // Point 1's pictures keep their six and three curves' words.
  EXPECT_NE(run.files.at("out/1_acc.svg").find("Angular acceleration"), std::string::npos);
  for (const char* name : {"out/5_psd.x", "out/5_psd.y", "out/5_psd.z"}) EXPECT_TRUE(run.files.contains(name)) << name;
}

TEST(Tables, EveryTableHoldsTheValuesOfTheTwoColumnFiles) {
  struct Case {
    const char* what;
    std::string generate;  // gen_listing's options, or empty for the listing of late points
    const char* units;
    bool in_g;
    int directories;  // subcase_<id> directories, or 0
  };
  const Case cases[] = {
      {"by frequency, three kinds, two subcases, a scalar point",
       "--layout sort1 --nodes 5 --freqs 20 --subcases 2 --kinds acc,vel,dis --scalar-points 1", "--divide-386", true, 2},
      {"by point, real/imaginary, scalar points",
       "--layout sort2 --form real-imag --subcases 2 --scalar-points 2 --nodes 4 --freqs 30", "--as-printed", false, 2},
      {"the first layout", "--nodes 3 --freqs 20", "--gravity 9.80665", true, 0},
      {"a point not in the first block, a scalar point, unsorted frequencies", "", "--gravity 10", true, 0},
      {"phase files beside them", "--layout sort2 --nodes 2 --freqs 10 --kinds acc --scalar-points 1",
       "--as-printed --phase", false, 0},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    const fs::path listing = dir.path() / "run.out";
    if (c.generate.empty()) {
      write_file(listing, late_point_listing());
    } else {
      const std::string generate = "'" GEN_LISTING_BINARY "' " + c.generate + " > '" + listing.string() + "'";
      ASSERT_EQ(std::system(generate.c_str()), 0) << c.what;
    }
    const std::string run = "'" VANDORAK_BINARY "' " + std::string(c.units) + " --csv --envelope -q -o '" +
                            (dir.path() / "out").string() + "' '" + listing.string() + "' 2> /dev/null";
    ASSERT_EQ(std::system(run.c_str()), 0) << c.what;
    if (c.directories == 0) {
      check_tables(dir.path() / "out", c.in_g, c.what);
    } else {
      int checked = 0;
      for (const fs::directory_entry& entry : fs::directory_iterator(dir.path() / "out")) {
        if (!entry.is_directory()) continue;
        check_tables(entry.path(), c.in_g, c.what);
        ++checked;
      }
      EXPECT_EQ(checked, c.directories) << c.what;
    }
  }
}

// Big-endian 32 bits at a byte offset: a PNG's width and height sit at 16 and 20.
unsigned be32(const std::string& bytes, std::size_t at) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + 4 && i < bytes.size(); ++i) value = value << 8 | static_cast<unsigned char>(bytes[i]);
  return value;
}

// With --plot each subcase's envelope of each kind is drawn beside the points' pictures, counted with
// them, and the page lists the pictures and links the tables; without --plot no envelope is drawn and
// the page still links the tables.
TEST(Tables, EnvelopesAreDrawnWithPlotAndListedOnThePage) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "run.out";
  const std::string generate = "'" GEN_LISTING_BINARY "' --layout sort1 --nodes 4 --freqs 20 --subcases 2 > '" +
                               listing.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const fs::path out = dir.path() / "out", told = dir.path() / "told";
  const std::string run = "'" VANDORAK_BINARY "' --divide-386 --envelope --plot --plot-size 640x400 --report -o '" +
                          out.string() + "' '" + listing.string() + "' > '" + told.string() + "' 2>&1";
  ASSERT_EQ(std::system(run.c_str()), 0) << read_file(told);
  // Four points of two kinds in two subcases, and an envelope of each kind in each.
  EXPECT_NE(read_file(told).find(" 20 png pictures, "), std::string::npos) << read_file(told);
  const std::string page = read_file(out / "report.html");
  EXPECT_NE(page.find("<a href=\"#envelopes\">Envelopes</a>"), std::string::npos);
  const std::size_t section = page.find("<section id=\"envelopes\">");
  ASSERT_NE(section, std::string::npos);
  for (const char* subcase : {"subcase_1", "subcase_2"}) {
    for (const char* kind : {"acc", "dis"}) {
      SCOPED_TRACE(std::string(subcase) + " " + kind);
      const std::string picture = std::string(subcase) + "/envelope_" + kind + ".png";
      const std::string bytes = read_file(out / picture);
      ASSERT_EQ(bytes.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
      EXPECT_EQ(be32(bytes, 16), 640u);
      EXPECT_EQ(be32(bytes, 20), 400u);
      EXPECT_NE(page.find("<img src=\"" + picture + "\"", section), std::string::npos);
      const std::string table = std::string(subcase) + "/envelope_" + kind + ".csv";
      EXPECT_NE(page.find("<a href=\"" + table + "\">", section), std::string::npos);
    }
  }
  EXPECT_FALSE(fs::exists(out / "subcase_1" / "envelope_vel.png"));

  const fs::path unplotted = dir.path() / "unplotted";
  const std::string without = "'" VANDORAK_BINARY "' --divide-386 --envelope --report -q -o '" + unplotted.string() +
                              "' '" + listing.string() + "' 2> /dev/null";
  ASSERT_EQ(std::system(without.c_str()), 0);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(unplotted)) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("envelope_") && !name.ends_with(".csv")) << name;
  }
  const std::string plain_page = read_file(unplotted / "report.html");
  EXPECT_NE(plain_page.find("<a href=\"subcase_2/envelope_dis.csv\">"), std::string::npos);
  EXPECT_EQ(plain_page.find("<img src=\"subcase_1/envelope_"), std::string::npos);
}

// Runs the batch form with the tables on listing into out, every file the
// run writes capped at limit bytes when above 0.
struct Ended {
  int status = -1;
  std::string err;
};
Ended run_tables(const fs::path& listing, const fs::path& out, const char* tables, rlim_t limit) {
  const fs::path err = out.string() + ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    const rlimit cap{limit, limit};
    if ((limit > 0 && setrlimit(RLIMIT_FSIZE, &cap) != 0) || std::freopen(err.c_str(), "w", stderr) == nullptr ||
        std::freopen("/dev/null", "w", stdout) == nullptr) {
      _exit(126);
    }
    const std::string command =
        "exec '" VANDORAK_BINARY "' --divide-386 -q " + std::string(tables) + " -o '" + out.string() + "' '" +
        listing.string() + "'";
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), read_file(err)};
}

// A table that cannot be written is told in one line naming it; the later
// points' tables are not tried; the run ends with status 1 and leaves no
// temporary file, and every other file as a run with room writes it.
TEST(Tables, ATableThatCannotBeWrittenIsToldInOneLineAndLeavesNoTemporaryFile) {
  testing::TempDir dir;
  const fs::path listing = dir.path() / "run.out";
  // Response files of about 9 KB, tables of 30 KB and more.
  const std::string generate = "'" GEN_LISTING_BINARY "' --layout sort1 --kinds acc,vel,dis --nodes 3 --freqs 300 > '" +
                               listing.string() + "'";
  ASSERT_EQ(std::system(generate.c_str()), 0);
  const fs::path free = dir.path() / "free";
  ASSERT_EQ(run_tables(listing, free, "", 0).status, 0);
  std::uintmax_t needed = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(free)) {
    needed += (fs::file_size(entry.path()) + 4095) / 4096 * 4096;
  }

  struct Case {
    const char* what;
    const char* tables;
    // A tmpfs that holds the response files and not the envelope (written
    // last), else a file-size limit under the tables.
    bool full_disk;
    std::vector<std::string> failed;  // the tables told, in order
    std::string reason;
  };
  const Case cases[] = {
      {"a file-size limit", "--csv --envelope", false, {"101.csv", "envelope_acc.csv"}, "File too large"},
      {"a full disk", "--envelope", true, {"envelope_acc.csv"}, "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path out = dir.path() / "limited";
    rlim_t limit = 20000;
    if (c.full_disk) {
      const fs::path disk = dir.path() / "disk";
      fs::create_directory(disk);
      const std::string size = "size=" + std::to_string(needed + 8 * 1024);
      if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
      }
      out = disk / "out";
      limit = 0;
    }
    const Ended run = run_tables(listing, out, c.tables, limit);
    EXPECT_EQ(run.status, 1) << run.err;
    std::string told;
    for (const std::string& name : c.failed) {
      told += "vandorak: cannot write '" + (out / name).string() + "': " + c.reason + "\n";
    }
    EXPECT_EQ(run.err, told);
    std::set<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(out)) {
      left.insert(entry.path().filename().string());
    }
    std::set<std::string> written;
    for (const fs::directory_entry& entry : fs::directory_iterator(free)) {
      const std::string name = entry.path().filename().string();
      written.insert(name);
      EXPECT_EQ(read_file(out / name), read_file(entry.path())) << name;
    }
    EXPECT_EQ(left, written);
    if (c.full_disk) ::umount2(out.parent_path().c_str(), MNT_DETACH);
  }
}

}  // namespace
}  // namespace vandorak
