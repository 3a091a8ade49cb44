// How a signal handler that has done its own cleaning up ends the program.
#pragma once

namespace vandorak {

// Ends the process as signal_number would, from that signal's handler:
// restores the default action and lets the signal, blocked while its
// handler runs, be delivered. Async-signal-safe.
[[noreturn]] void end_as_signal(int signal_number);

}  // namespace vandorak
