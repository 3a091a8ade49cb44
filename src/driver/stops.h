// How the run's stages report a stop: the console message, the key wait,
// and one line on standard error saying why.
#pragma once

#include <string>

#include "common/run_state.h"

namespace vandorak {

// One line on standard error: "vandorak: <reason>".
void report(const std::string& reason);

std::string quoted(const std::string& name);

// Prints farewell, waits for a key and stops the run with status 1.
[[noreturn]] void stop_after_key(const Console& console, const char* farewell);

// A file unit that could not be created or written: "file N error".
[[noreturn]] void stop_on_unit(RunState& state, const Console& console, int unit, const char* action);

// The listing could not be opened or read: "Input file error".
[[noreturn]] void stop_on_listing(const Console& console, const std::string& reason);

// A listing that stops being readable part-way (a device error) would end a
// pass early and silently: stop instead.
void stop_if_listing_failed(const RunState& state, const Console& console);

}  // namespace vandorak
