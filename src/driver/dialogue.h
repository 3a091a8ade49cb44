// The program's dialogue: banner, prompts and the passes over the listing.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "common/run_state.h"

namespace vandorak {

// How a run is driven. The defaults are the interactive dialogue.
struct RunOptions {
  // Given, the listing's name and the unit answer are not read from the
  // input; the prompts print all the same, so the console text is what
  // the dialogue prints when they are typed.
  std::optional<std::string> listing;
  std::optional<int> unit_answer;
  // The listing's acceleration unit per g that the answer 1 divides
  // translational accelerations by (386 for in/s^2, 9.80665 for m/s^2,
  // 9806.65 for mm/s^2).
  double gravity = kInchesPerSecondSquaredPerG;
  // Where the node-list file and the response files go; empty for the
  // working directory.
  std::string output_directory;
  // Passes only for the nodes of the list with these ids; empty for all.
  // An id not in the list stops the run with status 2 before any pass.
  std::vector<PointId> only_nodes;
  // When another run holds the output directory's lock: wait for it (else
  // the run stops at once, status 1).
  bool wait_for_directory = false;
  // Sees the natural frequencies and every node's written lines.
  RunObserver* observer = nullptr;
  // Reads the whole listing for every node instead of answering the
  // nodes' passes from one recorded scan; the output is the same (it is
  // there so tests can compare the two).
  bool per_node_scan = false;
  // Bytes the recording of a scan may hold, 0 for its default. A smaller
  // one serves the nodes in more groups, each with a scan of its own; the
  // output is the same (tests use it to reach the groups).
  std::size_t recording_budget = 0;
  // Also writes each point's phases, <id>_accph.x ... <id>_accph.rz (and
  // disph, velph): frequency against phase in degrees, from 0 to under 360.
  bool phases = false;
  // Threads that write the response files: 1 writes them in the passes;
  // more hand each point's lines to workers-1 background threads (and the
  // passes' thread, when they are busy), the console text held back until
  // the point's files are done. Files and text are the same either way.
  unsigned workers = 1;
};

// Runs the whole dialogue on the given console streams and returns the
// exit status: 0 after the closing message, 1 when the run stopped (its
// message printed, the key waited for), 2 for an id of only_nodes that is
// not in the list. The reason of a stop also goes to
// standard error in one line.
int run_dialogue(std::FILE* in, const Console& console, const RunOptions& options = {});

}  // namespace vandorak
