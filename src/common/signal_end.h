// How a signal handler that has done its own cleaning up ends the program,
// and how threads are started that take none of the signals it handles.
#pragma once

#include <signal.h>

namespace vandorak {

// Ends the process as signal_number would, from that signal's handler:
// restores the default action and lets the signal, blocked while its
// handler runs, be delivered. Async-signal-safe.
[[noreturn]] void end_as_signal(int signal_number);

// Blocks SIGINT, SIGTERM, SIGHUP and SIGQUIT in the calling thread while it
// lives, and puts the thread's mask back after. A thread started meanwhile
// keeps them blocked: their handler then runs on the thread that started it.
class TerminatingSignalsBlocked {
 public:
  TerminatingSignalsBlocked();
  ~TerminatingSignalsBlocked();
  TerminatingSignalsBlocked(const TerminatingSignalsBlocked&) = delete;
  TerminatingSignalsBlocked& operator=(const TerminatingSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace vandorak
