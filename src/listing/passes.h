// The three kinds of pass over a listing.
#pragma once

#include "common/run_state.h"

namespace vandorak {

// Prints the natural frequency of every row of the listing's first real
// eigenvalue table, reading from the listing's current position. Returns the
// row count; the listing is left after the last line read.
int scan_natural_frequencies(RunState& state, const Console& console);

enum class DiscoveryResult {
  found,            // nodes listed, listing rewound
  no_block,         // end of input before an acceleration block; not rewound
  zero_nodes,       // the first block holds no record
  node_file_error,  // the node-list file could not be created or written
};

// Lists the nodes of the first complex acceleration block from the
// listing's current position, filling state.nodes and writing the
// node-list file. A block that runs over several pages, each under the
// block's header again with the same frequency two lines above its title,
// is listed page after page; the window and token holders are left as the
// last page listed left them.
DiscoveryResult discover_nodes(RunState& state, const Console& console);

// Refreshes the first count ids of state.nodes from the node-list file. An
// id that does not convert leaves its position as it was; an unreadable
// file leaves the list as it is.
void read_node_list(RunState& state, std::size_t count);

// Reads ids from text as count successive "%ld" conversions of fscanf
// would, into the first count places of nodes: an id that does not
// convert, or does not fit 32 bits, leaves its place as it was. Returns the
// conversions that took digits.
std::size_t parse_node_list(const char* text, std::size_t size, NodeList& nodes, std::size_t count);

struct ScanResult {
  bool ok = true;
  int failed_unit = 0;  // the response file unit a write failed on
  // The errno of a recorded listing that could not be read back (a pass
  // answered from a recording reads its temporary file); 0 otherwise.
  int read_back_error = 0;
};

class ResponseRecording;

// One pass for state.node_of_interest from the listing's current position
// to its end or its run summary, writing the node's response lines. With a
// recording, the pass is answered from it when it holds the node and the
// pass would start as the recorded one did; otherwise the listing is
// scanned, and recorded for the ids of upcoming (the passes to come, this
// one first) as far as the recording's budget holds them.
ScanResult scan_responses(RunState& state, const Console& console, ResponseRecording* recording = nullptr,
                          const NodeList& upcoming = {});

}  // namespace vandorak
