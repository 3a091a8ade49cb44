/*
 * Gathers a batch run's facts while passing every observer call on, then renders them as the short
 * console report. FactsRecorder writes into a RunFacts it does not own, and it forwards each call
 * to next_ after recording it. first_pass_ is set in node_pass_started and cleared in
 * node_pass_finished, so response_line counts kinds only during the run's first pass. fact_lines
 * turns the facts and a WrittenReports into named lines, and short_report aligns them after the
 * listing, title and layout, with the warnings last.
 */
#include "cli/run_facts.h"

#include <algorithm>
#include <cstdio>

namespace vandorak::cli {

namespace {

// Indexed like lines_by_kind, whose slots come from kind_order in acceleration, velocity,
// displacement order, so the two must stay in step.
constexpr const char* kKindNames[] = {"acceleration", "velocity", "displacement"};

// Four significant digits: 123.456 gives "123.5", and 12345.6 gives "1.235e+04".
std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.4g", value);
  return text;
}

// "name" padded to the column, then the value.
void add_line(std::string& out, const char* name, const std::string& value) {
  // A space, the name left-aligned in 12 columns, then a space, so values start in column 15:
  // "modes" gives " modes        ". snprintf cuts the head to 23 characters.
  char head[24];
  std::snprintf(head, sizeof head, " %-12s ", name);
  out += head;
  out += value;
  out += '\n';
}

std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + ' ' + (count == 1 ? one : many);
}

}  // namespace

void FactsRecorder::listing_opened(const char* layout, const std::string& title) {
  facts_.layout = layout;
  facts_.title = title;
  next_.listing_opened(layout, title);
}

void FactsRecorder::subcase_started(int subcase, const std::string& directory) {
  // A subcase met again keeps its first place, and the list's size later tells whether the run has
  // several subcases.
  if (std::find(facts_.subcases.begin(), facts_.subcases.end(), subcase) == facts_.subcases.end()) {
    facts_.subcases.push_back(subcase);
  }
  next_.subcase_started(subcase, directory);
}

void FactsRecorder::natural_frequency(const char* mode, double hz) {
  // Every mode is counted, but only the first kFactsModesKept (8) frequencies are kept.
  if (facts_.first_modes_hz.size() < kFactsModesKept) facts_.first_modes_hz.push_back(hz);
  ++facts_.mode_count;
  next_.natural_frequency(mode, hz);
}

void FactsRecorder::points_found(std::size_t points, long blocks) {
  facts_.points = points;
  facts_.blocks = blocks;
  next_.points_found(points, blocks);
}

void FactsRecorder::warning(const std::string& text) { next_.warning(text); }

void FactsRecorder::node_pass_started(PointId id, std::size_t pass, std::size_t passes) {
  // True only while no pass has finished yet, that is for the run's very first node pass.
  first_pass_ = facts_.passes == 0;
  // Every subcase passes the same points: count those of the first.
  if (facts_.subcases.size() <= 1) ++facts_.points_passed;
  // Keeps up to kFactsPointsKept distinct ids in the order they were first passed.
  if (facts_.first_points.size() < kFactsPointsKept &&
      std::find(facts_.first_points.begin(), facts_.first_points.end(), id) == facts_.first_points.end()) {
    facts_.first_points.push_back(id);
  }
  next_.node_pass_started(id, pass, passes);
}

void FactsRecorder::response_line(ResponseKind kind, float frequency, const double* values) {
  // Counting only the first pass makes lines_by_kind the frequencies one node had per kind, not a
  // total over nodes.
  if (first_pass_) ++facts_.lines_by_kind[kind_order(kind)];
  const double hz = static_cast<double>(frequency);
  // any_line lets the first line set both ends: after lines at 20, 5 and 100 Hz the range is 5 to
  // 100 Hz, over every pass.
  if (!facts_.any_line || hz < facts_.lowest_hz) facts_.lowest_hz = hz;
  if (!facts_.any_line || hz > facts_.highest_hz) facts_.highest_hz = hz;
  facts_.any_line = true;
  next_.response_line(kind, frequency, values);
}

void FactsRecorder::files_written(std::size_t count) {
  facts_.response_files += count;
  next_.files_written(count);
}

void FactsRecorder::node_pass_finished(PointId id, std::size_t bytes_scanned) {
  ++facts_.passes;
  first_pass_ = false;
  next_.node_pass_finished(id, bytes_scanned);
}

std::vector<std::pair<std::string, std::string>> fact_lines(const RunFacts& facts, const WrittenReports& written) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (!facts.units.empty()) lines.emplace_back("units", facts.units);

  // With 11 modes and 8 kept this reads "11 natural frequencies: ..." with the eight values, then
  // " Hz and 3 more". With none it is "none found", with no unit.
  std::string modes = facts.mode_count == 0
                          ? std::string("none found")
                          : plural(facts.mode_count, "natural frequency", "natural frequencies") + ":";
  for (const double hz : facts.first_modes_hz) modes += ' ' + number(hz);
  if (facts.mode_count > 0) modes += " Hz";
  if (facts.mode_count > facts.first_modes_hz.size()) {
    modes += " and " + std::to_string(facts.mode_count - facts.first_modes_hz.size()) + " more";
  }
  lines.emplace_back("modes", modes);

  if (facts.subcases.size() > 1) {
    std::string subcases = std::to_string(facts.subcases.size()) + ":";
    for (const int id : facts.subcases) subcases += ' ' + std::to_string(id);
    lines.emplace_back("subcases", subcases + " (their files in subcase_<id>/)");
  }

  std::string points = std::to_string(facts.points);
  // 500 points with 20 written give "500, 20 of them written:", then the kept ids, and " ..." when
  // more were written than kept.
  if (facts.points_passed < facts.points) points += ", " + std::to_string(facts.points_passed) + " of them written";
  points += ':';
  for (const PointId id : facts.first_points) points += ' ' + std::to_string(id);
  if (facts.points_passed > facts.first_points.size()) points += " ...";
  lines.emplace_back("points", points);

  std::string frequencies;
  std::size_t read = 0;
  // Kinds with no line are skipped. Acceleration 200 and displacement 200 give "acceleration 200,
  // displacement 200" and read 400.
  for (std::size_t k = 0; k < 3; ++k) {
    if (facts.lines_by_kind[k] == 0) continue;
    read += facts.lines_by_kind[k];
    if (!frequencies.empty()) frequencies += ", ";
    frequencies += std::string(kKindNames[k]) + ' ' + std::to_string(facts.lines_by_kind[k]);
  }
  if (facts.any_line) {
    lines.emplace_back("frequencies",
                       frequencies + " (" + number(facts.lowest_hz) + " to " + number(facts.highest_hz) + " Hz)");
  } else {
    lines.emplace_back("frequencies", "none: no node is in a response block");
  }
  // Without a count from the reader, each kind's frequency is a block.
  lines.emplace_back("blocks", std::to_string(facts.blocks > 0 ? static_cast<std::size_t>(facts.blocks) : read) +
                                   " complex response blocks");

  // passes counts a node once per subcase, so 20 nodes over 3 subcases give "for 60 points of 3
  // subcases".
  std::string files = plural(facts.response_files, "response file", "response files") + " for ";
  if (facts.subcases.size() > 1) {
    files += plural(facts.passes, "point", "points") + " of " + std::to_string(facts.subcases.size()) + " subcases";
  } else {
    files += plural(facts.passes, "node", "nodes");
  }
  if (!written.picture_format.empty()) {
    files += ", " + plural(written.pictures, (written.picture_format + " picture").c_str(),
                           (written.picture_format + " pictures").c_str());
  }
  for (const std::string& item : written.items) files += ", " + item;
  files += " in " + (written.directory.empty() ? std::string("the working directory") : written.directory);
  lines.emplace_back("written", files);
  // One frequency takes "one frequency (", and several take "one frequency a subcase (", their
  // values joined by commas.
  if (!written.one_frequency_hz.empty()) {
    std::string hz;
    for (const double value : written.one_frequency_hz) hz += (hz.empty() ? "" : ", ") + number(value);
    lines.emplace_back("pictures", std::string(written.one_frequency_hz.size() == 1 ? "one frequency (" : "one frequency a subcase (") +
                                       hz + " Hz): pictures of magnitude against point, one per kind, instead of one per point");
  }
  return lines;
}

std::string short_report(const RunFacts& facts, const WrittenReports& written,
                         const std::vector<std::string>& warnings, std::size_t count) {
  std::string out;
  add_line(out, "listing", facts.listing);
  if (!facts.title.empty()) add_line(out, "title", facts.title);
  add_line(out, "layout", facts.layout);
  for (const auto& [name, value] : fact_lines(facts, written)) add_line(out, name.c_str(), value);
  if (count == 0) {
    add_line(out, "warnings", "none");
  } else {
    add_line(out, "warnings", std::to_string(count) + ", also on standard error:");
    // count may exceed the warnings held. With count 9 and 9 held, 5 are listed, then "and 4
    // more". With 3 held, 3 are listed and 6 more are counted.
    const std::size_t listed = std::min({warnings.size(), count, kShortReportWarnings});
    for (std::size_t i = 0; i < listed; ++i) out += "   " + warnings[i] + '\n';
    if (count > listed) out += "   and " + std::to_string(count - listed) + " more\n";
  }
  return out;
}

}  // namespace vandorak::cli
