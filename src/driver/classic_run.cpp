#include "driver/classic_run.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/stops.h"
#include "listing/passes.h"
#include "listing/response_recording.h"
#include "output/background_writer.h"
#include "output/response_files.h"

namespace vandorak {

namespace {

void discovery_stage(RunState& state, std::FILE* in, const Console& console, const RunOptions& options) {
  std::fprintf(console.out, "\n\n magnitude and phase \n");
  const std::string& listing = state.units.units[kListingUnit].name;
  note_input_being_read(listing.c_str());
  const DiscoveryResult discovery = discover_nodes(state, console);
  clear_input_being_read();
  switch (discovery) {
    case DiscoveryResult::node_file_error:
      stop_on_unit(state, console, kNodeListUnit, "cannot create or write");
    case DiscoveryResult::zero_nodes:
      report("the first complex acceleration block of " + quoted(listing) +
             " holds no node record (no number where the first node id should be)");
      std::fprintf(console.out, "\n  Error:  zero nodes detected \n");
      stop_after_key(console, "\n  press any key to exit \n");
    case DiscoveryResult::found:
    case DiscoveryResult::no_block:
      break;
  }
  stop_if_listing_failed(state, console);
  state.listing.rewind();
  if (state.observer != nullptr && !state.nodes.empty()) state.observer->points_found(state.nodes.size(), 0);

  ask_unit_question(state, in, console, options.unit_answer);

  if (state.nodes.empty()) {
    report("no complex acceleration block after the eigenvalue table in " + quoted(listing));
    std::fprintf(console.out, "\n many = %ld \n", 0L);
    stop_run();
  }
}

// Gives the response units a sink for the time of the passes.
class SinkInUse {
 public:
  SinkInUse(FileUnitTable& units, LineSink* sink) : units_(units) { units_.sink = sink; }
  ~SinkInUse() { units_.sink = nullptr; }
  SinkInUse(const SinkInUse&) = delete;
  SinkInUse& operator=(const SinkInUse&) = delete;

 private:
  FileUnitTable& units_;
};

// Stops the run on a node's files that could not be written in the
// background, as the pass that wrote them would have.
[[noreturn]] void stop_on_files(RunState& state, const Console& console, const BackgroundWriter::Failure& failure) {
  FileUnit& unit = state.units[failure.unit];
  unit.name = failure.name;
  unit.error = failure.error;
  stop_on_unit(state, console, failure.unit, failure.creating ? "cannot create" : "cannot write");
}

void run_passes(RunState& state, const Console& console, const RunOptions& options,
                const std::vector<std::size_t>& positions, const NodeList& pass_ids, ResponseRecording& recording,
                BackgroundWriter* background);

void node_pass_loop(RunState& state, const Console& console, const RunOptions& options) {
  ListingStream& listing = state.listing;
  listing.rewind();
  const std::size_t count = state.nodes.size();
  // Ids asked for must be nodes of the list.
  for (const PointId id : options.only_nodes) {
    if (std::find(state.nodes.begin(), state.nodes.end(), id) == state.nodes.end()) {
      report("node " + std::to_string(id) + " is not in the node list of " +
             quoted(state.units.units[kListingUnit].name));
      throw RunStopped{2};
    }
  }
  // The passes to make: every position of the list, or those whose id was
  // asked for.
  std::vector<std::size_t> positions;
  NodeList pass_ids;
  for (std::size_t im = 0; im < count; ++im) {
    const bool asked = options.only_nodes.empty() ||
                       std::find(options.only_nodes.begin(), options.only_nodes.end(), state.nodes[im]) !=
                           options.only_nodes.end();
    if (!asked) continue;
    positions.push_back(im);
    pass_ids.push_back(state.nodes[im]);
  }
  // One scan records the listing for the nodes to come; their passes are
  // answered from it (the per-node scan reads the listing every time).
  ResponseRecording recording(options.recording_budget != 0 ? options.recording_budget
                                                           : ResponseRecording::kDefaultBudget);
  recording.keep_phases(state.units.phases);
  // With more than one worker the passes hand their lines over and the
  // files are written in the background; the passes' text waits for them.
  if (state.observer != nullptr) state.observer->passes_starting();
  std::optional<BackgroundWriter> background;
  if (options.workers > 1) background.emplace(options.workers - 1, console.out, state.units.listing_identity());
  const SinkInUse sink(state.units, background ? &*background : nullptr);
  const Console pass_console{background ? background->console() : console.out, console.wait_key};
  run_passes(state, pass_console, options, positions, pass_ids, recording, background ? &*background : nullptr);
  if (background) {
    if (const BackgroundWriter::Failure* failure = background->finish()) stop_on_files(state, console, *failure);
  }
  if (state.units.incomplete_phase_lines != 0) {
    report("warning: " + std::to_string(state.units.incomplete_phase_lines) +
           " response lines of listing " + quoted(state.units.units[kListingUnit].name) +
           " have fewer than six phases: their frequencies are left out of the phase files");
  }
}

void run_passes(RunState& state, const Console& console, const RunOptions& options,
                const std::vector<std::size_t>& positions, const NodeList& pass_ids, ResponseRecording& recording,
                BackgroundWriter* background) {
  ListingStream& listing = state.listing;
  const std::size_t count = state.nodes.size();
  for (std::size_t pass = 0; pass < positions.size(); ++pass) {
    const std::size_t im = positions[pass];
    std::fprintf(console.out, "\n\n im=%ld  many=%ld\n", static_cast<long>(im), static_cast<long>(count));
    read_node_list(state, count);
    state.node_of_interest = state.nodes[im];
    std::fprintf(console.out, "w  %ld %ld  \n", static_cast<long>(state.node_of_interest), 0L);
    std::fprintf(console.out, "\n outputfiles \n");
    if (state.observer != nullptr) state.observer->node_pass_started(state.node_of_interest, pass, positions.size());
    // From before its first file is created: an interrupt while they are
    // made leaves some emptied, and must say so. (The background's files
    // are told of by those writing them.)
    if (background == nullptr) note_node_being_written(state.node_of_interest);
    if (const int unit = open_response_files(state.units, state.node_of_interest, console); unit != 0) {
      stop_on_unit(state, console, unit, "cannot create");
    }
    if (background != nullptr) {
      background->start_point(state.node_of_interest, state.units.directory, response_file_set(state.units));
    }
    std::fprintf(console.out, " core1 \n");
    const NodeList upcoming(pass_ids.begin() + static_cast<long>(pass), pass_ids.end());
    if (const ScanResult scan =
            scan_responses(state, console, options.per_node_scan ? nullptr : &recording, upcoming);
        !scan.ok) {
      if (scan.read_back_error != 0) {
        stop_on_listing(console, "reading back the recording of listing " +
                                     quoted(state.units.units[kListingUnit].name) +
                                     " from its temporary file failed: " + std::strerror(scan.read_back_error));
      }
      stop_on_unit(state, console, scan.failed_unit, "cannot write");
    }
    stop_if_listing_failed(state, console);
    const std::size_t scanned = listing.consumed();
    if (background != nullptr) background->mark_write_stop();
    std::fprintf(console.out, "\n closefiles\n");
    listing.rewind();
    if (const int unit = close_response_files(state.units, console); unit != 0) {
      stop_on_unit(state, console, unit, "cannot write");
    }
    if (background != nullptr) {
      if (const BackgroundWriter::Failure* failure = background->end_point()) {
        stop_on_files(state, {background->console_shown(), console.wait_key}, *failure);
      }
    } else {
      clear_node_being_written();
    }
    if (state.observer != nullptr) {
      state.observer->files_written(2 * kUnitsPerKind + (state.units.phases ? 2 * kPhaseUnitsPerKind : 0));
      state.observer->node_pass_finished(state.node_of_interest, scanned);
    }
  }
}


// The layout the dialogue was first written for: its own eigenvalue scan,
// discovery from the first acceleration block and a pass per node.
class ClassicFamily : public InputFamily {
 public:
  const char* name() const override { return layout_name(Layout::classic); }
  // With phases asked for, each node also gets the phase files of its
  // records' phase lines.
  void open(RunState& state, const Console& /*console*/, const RunOptions& options) override {
    state.units.phases = options.phases;
  }
  std::string title() const override { return title_; }
  int print_natural_frequencies(RunState& state, const Console& console) override {
    return scan_natural_frequencies(state, console);
  }
  void run_stages(RunState& state, std::FILE* in, const Console& console, const RunOptions& options) override {
    discovery_stage(state, in, console, options);
    node_pass_loop(state, console, options);
  }

  std::string title_;
};

}  // namespace

std::unique_ptr<InputFamily> make_classic_family(const std::string& title) {
  auto family = std::make_unique<ClassicFamily>();
  family->title_ = title;
  return family;
}

}  // namespace vandorak
