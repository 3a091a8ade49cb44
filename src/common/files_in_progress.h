// What the threads writing response files are doing, kept where a signal
// handler can act on it: an interrupted run must leave every file whole or
// absent, and name the points whose files it did not finish.
//
// Each thread that writes takes a place. Before it creates a file it says
// so (and learns whether the run is being interrupted); the handler marks
// the run interrupted, lets every other thread finish or remove the file in
// its hands, removes its own thread's, and names the points in progress.
#pragma once

#include <cstdint>

namespace vandorak::files_in_progress {

// Places for this many threads at once.
inline constexpr int kPlaces = 8;

// A place for the calling thread, or -1 when all are taken. Threads that
// write in the background must be started with the terminating signals
// blocked (TerminatingSignalsBlocked): the handler then runs on a thread
// that takes no place or whose place it handles itself.
int take_place();
void leave_place(int place);

// The point whose files the place's thread writes, until point_done.
void point_started(int place, std::int64_t id);
void point_done(int place);

// Before the file at path is created or added to: false when the run is
// being interrupted, and then the thread must not touch it (park).
bool file_started(int place, const char* path);
// The file is closed (or removed).
void file_done(int place);
// Between writes to the file: false when the run is being interrupted; the
// thread must then remove the file and park.
bool going_on();

// Removes the file in the place's hands, marks it done and waits for the
// end of the process: for a thread that has seen the run interrupted.
[[noreturn]] void remove_and_park(int place);
[[noreturn]] void park();

// Writes "interrupted while writing node <id>" and a line end to standard
// error. Async-signal-safe.
void report_interrupted_point(std::int64_t id);

// For the signal handler, async-signal-safe: marks the run interrupted,
// waits (a second at the most) for the other threads to let go of their
// files, removes the handler's own thread's file, and writes
// "interrupted while writing node <id>" to standard error for each point
// in progress. Returns how many it named.
int stop_all();

}  // namespace vandorak::files_in_progress
