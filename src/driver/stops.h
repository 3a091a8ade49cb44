// What the dialogue's stages share: how they report a stop (the console
// message, the key wait, one line on standard error saying why) and the
// unit question.
#pragma once

#include <cstdio>
#include <optional>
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

// Asks whether accelerations are divided by 386 and keeps the answer: the
// integer typed (0 when no number is typed), or the one given.
void ask_unit_question(RunState& state, std::FILE* in, const Console& console, std::optional<int> given);

// A listing that stops being readable part-way (a device error) would end a
// pass early and silently, and one that changes under the run (truncated,
// rewritten, replaced) would mix two listings: stop instead.
void stop_if_listing_failed(const RunState& state, const Console& console);

}  // namespace vandorak
