/*
 * Turns a command line into a run of the dialogue. With no arguments, the interactive dialogue
 * runs. Otherwise CLI11 parses the options into BatchArguments, run_command_line checks the values
 * and combinations CLI11 cannot, and run_batch sets up the report options, the output directory,
 * the observers and the run options, then calls run_dialogue with its console text dropped unless
 * traced. After a run that succeeded, the tables finish first, then the envelopes go to the batch
 * reports, then those reports finish, and only then are the short report and the closing text
 * printed. Usage errors give status 2, failed setup or reports give 1, and a failed run's own
 * status passes through.
 */
#include "cli/command_line.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/batch_reports.h"
#include "cli/observer_list.h"
#include "cli/run_facts.h"
#include "cli/table_reports.h"
#include "driver/console.h"
#include "driver/dialogue.h"
#include "output/background_writer.h"
#include "psd/base_input.h"
#include "report/report_file.h"

namespace vandorak::cli {

namespace {

#ifndef VANDORAK_VERSION
// Used only when the build gives no version.
#define VANDORAK_VERSION "unknown"
#endif
// Adjacent string literals join at compile time, so this prints as "vandorak " followed by the
// version.
constexpr const char* kVersion = "vandorak " VANDORAK_VERSION;
constexpr const char* kUsage = "Usage: vandorak [OPTIONS] LISTING  (no arguments: the interactive dialogue)";

// The options as CLI11 parsed them. run_command_line fills the derived fields (gravity, divide,
// nodes, noise_floor, given) once its checks pass, and run_batch reads this struct only after
// that.
struct BatchArguments {
  std::string listing;
  bool divide = false;
  bool as_printed = false;
  std::string gravity_text;  // --gravity as given
  double gravity = kInchesPerSecondSquaredPerG;
  bool wait = false;
  bool quiet = false;
  bool trace = false;  // the dialogue's own console text in place of the short report
  std::string output_directory;
  std::vector<std::string> node_lists;  // --nodes as given, each a comma-separated list
  std::vector<PointId> nodes;
  unsigned jobs = 0;  // -j: 0 for the usable cores
  std::string plot;  // empty: no pictures
  report::PlotSize plot_size;
  bool summary = false;
  std::string psd;
  std::string rms_rule;
  std::string noise_floor_text;  // --noise-floor as given
  double noise_floor = analysis::kDefaultNoiseFloor;
  bool report = false;
  bool phases = false;  // <id>_accph.x ... per point
  bool csv = false;       // <id>.csv per point
  bool envelope = false;  // envelope_<kind>.csv per subcase
  std::vector<std::string> given;  // every argument, for the report
};

int usage_error(const std::string& message) {
  std::fprintf(stderr, "vandorak: %s\n%s\n", message.c_str(), kUsage);
  // Status 2 marks a usage error, the same status on which run_batch prints the usage line after a
  // failed dialogue.
  return 2;
}

// Reads the --nodes lists: decimal ids only, each with an optional sign and
// within a 64-bit int; a leading zero is still decimal. Returns an empty
// string, or what is wrong, naming the item.
std::string read_node_lists(const std::vector<std::string>& lists, std::vector<PointId>& nodes) {
  // Each list is split at its commas. "+12,-3" gives 12 and -3, "007" gives 7, and "1,,2", a
  // trailing "1," or an empty list all stop at an empty item.
  for (const std::string& list : lists) {
    std::string_view rest = list;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      if (item.empty()) return "--nodes: an empty item in '" + list + "'";
      std::string_view digits = item;
      // One sign is allowed, so "+" or "-" alone leaves no digits and is rejected as not decimal.
      if (digits.front() == '+' || digits.front() == '-') digits.remove_prefix(1);
      bool decimal = !digits.empty();
      for (const char c : digits) decimal = decimal && c >= '0' && c <= '9';
      if (!decimal) return "--nodes: '" + std::string(item) + "' is not a decimal node id";
      // from_chars takes a '-' but not a '+'.
      const std::string_view number = item.front() == '+' ? item.substr(1) : item;
      PointId id = 0;
      // Base 10 is explicit, so a leading zero is never read as octal. A value past the range of
      // PointId gives result_out_of_range and is reported as out of range.
      const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), id, 10);
      if (error != std::errc() || end != number.data() + number.size()) {
        return "--nodes: '" + std::string(item) + "' is out of the range of a node id";
      }
      nodes.push_back(id);
      // Ids already taken from earlier items stay in nodes even when a later item fails. The
      // caller stops at any error, so they are never used.
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return {};
}

// The reports a run writes besides the response files, for the short report.
WrittenReports written_reports(const BatchArguments& arguments) {
  // Names the reports known from the options before the run. The tables' own items are appended
  // after they finish (see run_batch).
  WrittenReports written;
  written.directory = arguments.output_directory;
  written.picture_format = arguments.plot;
  if (!arguments.psd.empty()) written.items.push_back("response PSDs");
  if (arguments.summary) {
    written.items.push_back("summary.csv");
    written.items.push_back("resonances.csv");
  }
  if (arguments.report) written.items.push_back("report.html");
  return written;
}

// Returns the process status. It gives 2 when the input PSD cannot be loaded, 1 when the output
// directory cannot be made or /dev/null opened or any report failed, and otherwise the dialogue's
// status.
int run_batch(const BatchArguments& arguments) {
  ReportOptions reports;
  if (!arguments.plot.empty()) {
    reports.plot = arguments.plot == "svg"   ? report::PlotFormat::svg
                   : arguments.plot == "pdf" ? report::PlotFormat::pdf
                                             : report::PlotFormat::png;
  }
  reports.plot_size = arguments.plot_size;
  reports.summary = arguments.summary;
  reports.noise_floor = arguments.noise_floor;
  if (!arguments.psd.empty()) {
    psd::InputSpectrum input;
    std::string error;
    if (!psd::load_input_spectrum(arguments.psd, input, error)) {
      std::fprintf(stderr, "vandorak: %s\n", error.c_str());
      return 2;
    }
    reports.input_psd = std::move(input);
    // Anything but "linear", including an absent --rms-rule, gives loglog.
    reports.rms_rule = arguments.rms_rule == "linear" ? psd::RmsRule::linear : psd::RmsRule::loglog;
  }

  // Reports go beside the response files: into the output directory, or
  // the working directory by their bare names.
  const std::filesystem::path directory = arguments.output_directory;
  bool made_directory = false;
  if (!arguments.output_directory.empty()) {
    std::error_code error;
    // create_directories returns true only when it made the directory. An existing one gives false
    // with no error, so made_directory then stays false and that directory is never removed below.
    made_directory = std::filesystem::create_directories(directory, error);
    // A path that exists as a plain file may give no error code, so is_directory catches it and
    // ENOTDIR supplies the message.
    if (error || !std::filesystem::is_directory(directory)) {
      std::fprintf(stderr, "vandorak: cannot make output directory '%s': %s\n", arguments.output_directory.c_str(),
                   error ? error.message().c_str() : std::strerror(ENOTDIR));
      return 1;
    }
  }
  reports.directory = directory;
  reports.listing_name = std::filesystem::path(arguments.listing).filename().string();
  reports.accelerations_in_g = arguments.divide;
  // The progress line is drawn only when standard error is a terminal.
  reports.progress = isatty(STDERR_FILENO) != 0;
  reports.report = arguments.report;
  reports.listing = arguments.listing;
  reports.arguments = arguments.given;
  reports.input_psd_name = arguments.psd;
  // An interrupting signal removes a report's temporary file and names it.
  report::report_notices = {note_report_being_written, clear_report_being_written};
  // ReportOptions is passed by value, so the observer keeps its own copy. reports must still
  // outlive tables, whose input_psd points into reports.input_psd.
  BatchReports reports_observer(reports);
  RunFacts facts;
  facts.listing = arguments.listing;
  if (arguments.divide) {
    // With --gravity 9.80665 this reads "translational accelerations divided by 9.80665 into g".
    // snprintf cuts a longer text to the 96 bytes.
    char divided[96];
    std::snprintf(divided, sizeof divided, "translational accelerations divided by %g into g", arguments.gravity);
    facts.units = divided;
  } else {
    facts.units = "as printed";
  }
  TableOptions table_options;
  table_options.directory = directory;
  table_options.point_tables = arguments.csv;
  table_options.envelopes = arguments.envelope;
  table_options.accelerations_in_g = arguments.divide;
  if (reports.input_psd) table_options.input_psd = &*reports.input_psd;
  table_options.rms_rule = reports.rms_rule;
  TableReports tables(std::move(table_options));
  ObserverList observers;
  // ObserverList calls the reports observer before the tables at each call. The tables are told
  // only with --csv or --envelope.
  observers.add(reports_observer);
  if (arguments.csv || arguments.envelope) observers.add(tables);
  FactsRecorder observer(facts, observers);
  // facts is set before the run, and facts lives to the end of this function, past finish, as
  // describe_run requires.
  reports_observer.describe_run(&facts, written_reports(arguments));

  RunOptions options;
  options.listing = arguments.listing;
  // These numbers are the dialogue's answers to its unit question: 1 divides into g, 2 leaves the
  // values as printed.
  options.unit_answer = arguments.divide ? 1 : 2;
  options.gravity = arguments.gravity;
  options.wait_for_directory = arguments.wait;
  options.output_directory = arguments.output_directory;
  options.only_nodes = arguments.nodes;
  options.phases = arguments.phases;
  // jobs stays 0 only when -j is not given, since CLI11 limits a given value to 1 through 8.
  options.workers = arguments.jobs != 0 ? arguments.jobs : usable_cores();
  options.observer = &observer;

  // The dialogue's console text is shown only when traced; otherwise it is
  // dropped and a short report follows the run. Quiet runs print nothing
  // on success; failures always say why on standard error.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> sink(nullptr, std::fclose);
  const bool dialogue_shown = arguments.trace && !arguments.quiet;
  if (!dialogue_shown) {
    sink.reset(std::fopen("/dev/null", "w"));
    if (sink == nullptr) {
      std::fprintf(stderr, "vandorak: cannot open /dev/null: %s\n", std::strerror(errno));
      return 1;
    }
  }
  // The batch console passes nullptr where the interactive one passes wait_for_key.
  const Console console{dialogue_shown ? standard_output() : sink.get(), nullptr};
  const int status = run_dialogue(stdin, console, options);
  if (status == 2) std::fprintf(stderr, "%s\n", kUsage);
  if (status != 0) {
    // A run that wrote nothing leaves no directory of its own behind
    // (remove takes only an empty one).
    std::error_code ignored;
    // Only a directory this run made is removed, and remove fails without effect on one that is
    // not empty.
    if (made_directory) std::filesystem::remove(directory, ignored);
    return status;
  }

  // This order is required: add_envelopes reads the envelopes that tables.finish produced, and it
  // must come before reports_observer.finish.
  std::string closing;
  // The tables, counted in the "written" line after the reports named at the start.
  const bool tables_ok = tables.finish();
  // The envelopes' pictures, drawn as the points' are and counted with them.
  if (arguments.envelope) reports_observer.add_envelopes(tables.envelopes());
  // The observer's list is copied, the tables' items are appended, and the result goes back
  // through describe_run so that finish and the short report see them too.
  WrittenReports written = reports_observer.written();
  for (std::string& item : tables.written_items()) written.items.push_back(std::move(item));
  reports_observer.describe_run(&facts, std::move(written));
  const bool reports_ok = reports_observer.finish(closing);
  if (!arguments.quiet) {
    if (!arguments.trace) {
      // written() is read after finish, which adds the reports as they came out.
      std::fputs(short_report(facts, reports_observer.written(), reports_observer.warnings(),
                              reports_observer.warning_count())
                     .c_str(),
                 standard_output());
    }
    std::fputs(closing.c_str(), standard_output());
  }
  // Any report that failed makes the status 1, even though the run itself succeeded.
  return reports_ok && reports_observer.ok() && tables_ok ? 0 : 1;
}

}  // namespace

int run_command_line(int argc, char** argv) {
  // Only the program name was given, so the interactive dialogue runs with a console that waits
  // for a key.
  if (argc <= 1) {
    const Console console{standard_output(), wait_for_key};
    return finish_standard_output(run_dialogue(stdin, console));
  }

  CLI::App app{"Reads the printed listing, the OP2 file or the punch file of a frequency-response run and writes, "
               "per response node, "
               "two-column transmissibility files (frequency in Hz against a magnitude or its square; 12 per kind of response).",
               "vandorak"};
  app.footer(
      "Without arguments vandorak runs its interactive dialogue.\n\n"
      "Example:\n"
      "  vandorak --divide-386 --plot --summary --report -o out examples/sample.out\n"
      "  vandorak --divide-386 --psd examples/workmanship.psd --summary -o out examples/sample.out");
  BatchArguments arguments;
  app.add_option("LISTING", arguments.listing, "the solver's printed output listing, or its OP2 or punch results file")->required();
  auto* divide = app.add_flag("--divide-386", arguments.divide,
                              "divide translational accelerations by 386 (in/s^2 to g): the dialogue's answer 1");
  auto* as_printed =
      app.add_flag("--as-printed", arguments.as_printed, "leave accelerations as printed: the dialogue's answer 2");
  auto* gravity = app.add_option("--gravity", arguments.gravity_text,
                                 "divide translational accelerations by G, the listing's acceleration unit per g "
                                 "(386 for in/s^2, 9.80665 for m/s^2, 9806.65 for mm/s^2): accelerations in g");
  // CLI11 rejects these pairs while parsing, so at most one of the three unit options reaches the
  // checks below.
  divide->excludes(as_printed);
  divide->excludes(gravity);
  gravity->excludes(as_printed);
  app.add_flag("--wait", arguments.wait,
               "when another run is writing into the output directory, wait for it to end (else stop at once)");
  auto* quiet = app.add_flag("-q,--quiet", arguments.quiet, "print nothing on success");
  app.add_flag("--trace", arguments.trace,
               "print what the interactive dialogue prints (its prompts and every file) in place of the short report")
      ->excludes(quiet);
  app.add_option("-o,--output-dir", arguments.output_directory,
                 "directory for the response files, the node-list file and the reports (created if missing)");
  app.add_option("--nodes", arguments.node_lists,
                 "passes only for these node ids of the listing's list (comma-separated decimal numbers)");
  // A value outside 1 to 8 is a CLI11 parse error and so a usage error.
  app.add_option("-j,--jobs", arguments.jobs,
                 "threads writing the response files (and reading a large solvers' listing), 1 to 8 (the default: "
                 "the cores the run may use); 1 writes them in the passes, the files and the console text are the "
                 "same either way")
      ->check(CLI::Range(1u, 8u));
  app.add_option("--plot", arguments.plot, "pictures of every node's curves: png (the default), svg or pdf")
      ->expected(0, 1)
      ->default_str("png")
      ->check(CLI::IsMember({"png", "svg", "pdf"}));
  // Kept as text here and parsed by parse_plot_size only after --plot is known to be given.
  std::string plot_size;
  auto* plot_size_option = app.add_option(
      "--plot-size", plot_size,
      "the pictures' size, WxH: pixels of a PNG, points of an SVG or PDF, each side " +
          std::to_string(report::kPlotSideMin) + " to " + std::to_string(report::kPlotSideMax) +
          " (the default 1200x750)");
  app.add_flag("--summary", arguments.summary, "summary.csv: each curve's peak and the nearest natural frequency");
  auto* psd = app.add_option("--psd", arguments.psd,
                             "base-input acceleration PSD (Hz, g^2/Hz): response PSD files and Grms per node");
  auto* rms_rule =
      app.add_option("--rms-rule", arguments.rms_rule,
                     "how the response PSDs are integrated: loglog (a power law between points, the default) or "
                     "linear (the trapezoid rule on the points)")
          ->check(CLI::IsMember({"loglog", "linear"}));
  auto* noise_floor = app.add_option(
      "--noise-floor", arguments.noise_floor_text,
      "R: a curve whose largest value is below R times the largest of its point's, kind's and subcase's "
      "translations (or rotations) is noise, without peak or resonance and left out of the pictures; "
      "0 to 1 (excluded), 1e-6 by default, 0: none");
  app.add_flag("--report", arguments.report,
               "report.html: one page with the run, the natural frequencies, the summary and resonance tables, "
               "the input PSD, the warnings and the pictures (opens in a browser with nothing else)");
  app.add_flag("--csv", arguments.csv,
               "<id>.csv beside each point's files: a row per frequency, a column per kind and component "
               "(then their phases with --phase)");
  app.add_flag("--envelope", arguments.envelope,
               "envelope_<kind>.csv in each subcase's directory: per frequency, each component's largest value "
               "over the points and the point that gives it");
  app.add_flag("--phase", arguments.phases,
               "also <id>_accph.x ... <id>_accph.rz (disph, velph) beside each point's files: frequency against "
               "phase in degrees, 0 to under 360");
  app.set_version_flag("--version", kVersion);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(app.help().c_str(), standard_output());
    return finish_standard_output(0);
  } catch (const CLI::CallForVersion&) {
    std::fprintf(standard_output(), "%s\n", kVersion);
    return finish_standard_output(0);
  } catch (const CLI::ParseError& error) {
    return usage_error(error.what());
  }
  if (gravity->count() > 0) {
    const std::string& text = arguments.gravity_text;
    double value = 0;
    // --gravity is read as text so its message can name the value. "0" fails value > 0, "inf"
    // fails isfinite, "1e999" gives an error from from_chars, "9.80665" passes, and the negated
    // test also rejects NaN.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value) ||
        !(value > 0)) {
      return usage_error("--gravity: '" + text + "' is not a positive number (the listing's acceleration unit per g)");
    }
    arguments.gravity = value;
    // --gravity implies dividing, so it satisfies the unit check below and the --psd check.
    arguments.divide = true;
  }
  // One of the unit options must be given, because no unit is assumed.
  if (!arguments.divide && !arguments.as_printed) {
    return usage_error("say how accelerations are written: --divide-386 or --gravity G (in g), or --as-printed");
  }
  if (const std::string problem = read_node_lists(arguments.node_lists, arguments.nodes); !problem.empty()) {
    return usage_error(problem);
  }
  // Only accelerations in g let the transmissibility be applied to an input PSD in g^2/Hz.
  if (psd->count() > 0 && !arguments.divide) {
    return usage_error(
        "--psd needs --divide-386 or --gravity: the transmissibility must be in g per g of base input");
  }
  if (rms_rule->count() > 0 && psd->count() == 0) return usage_error("--rms-rule needs --psd");
  if (noise_floor->count() > 0) {
    const std::string& text = arguments.noise_floor_text;
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The bounds are 0 included and 1 excluded: "0" turns the floor off, while "1" and NaN are
    // rejected.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(value >= 0 && value < 1)) {
      return usage_error("--noise-floor: '" + text + "' is not a number from 0 up to 1 (1 excluded)");
    }
    arguments.noise_floor = value;
  }
  // Covers a --plot given without a format, when CLI11 left the string empty.
  if (app.count("--plot") > 0 && arguments.plot.empty()) arguments.plot = "png";
  if (plot_size_option->count() > 0) {
    if (app.count("--plot") == 0) return usage_error("--plot-size needs --plot");
    if (!report::parse_plot_size(plot_size, arguments.plot_size)) {
      return usage_error("--plot-size: '" + plot_size + "' is not WxH with each side from " +
                         std::to_string(report::kPlotSideMin) + " to " + std::to_string(report::kPlotSideMax));
    }
  }
  // argv[0] is left out, as ReportOptions.arguments expects. This happens only after every check
  // has passed.
  arguments.given.assign(argv + 1, argv + argc);
  return finish_standard_output(run_batch(arguments));
}

}  // namespace vandorak::cli
