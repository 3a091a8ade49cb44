// The dialogue's stages for a listing of the family that MSC, MD,
// NX/Simcenter and NASTRAN-95 print: the same texts, with the values read
// by that family's reader.
#pragma once

#include <cstdio>

#include "common/run_state.h"
#include "driver/dialogue.h"

namespace vandorak {

// Prints the rows of the listing's first real-eigenvalue table as the
// dialogue prints natural frequencies; returns the row count. Leaves the
// listing rewound.
int print_f06_natural_frequencies(RunState& state, const Console& console);

// Discovery, the unit question and the passes: one read of the listing
// records every block; then each subcase's points get their files (in
// subcase_<id>/ when the listing has more than one subcase). Stops through
// stop_run on failure.
void run_f06_stages(RunState& state, std::FILE* in, const Console& console, const RunOptions& options);

}  // namespace vandorak
