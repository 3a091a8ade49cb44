/*
 * Keeps a fixed table of per-thread places whose atomic fields a signal handler can read without
 * locks. A writing thread takes a place, records its point, and before each file copies the path
 * in and sets writing. stop_all sets interrupted, waits for other threads' writing flags to clear,
 * unlinks any file still marked, then names every active point.
 */
#include "common/files_in_progress.h"

#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace vandorak::files_in_progress {

namespace {

// Lock-free atomics are what lets the handler read and store these fields while the thread it
// interrupted may be using them.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free,
              "the signal handler reads the places' atomics");

struct Place {
  std::atomic<int> taken{0};
  std::atomic<long> thread{0};
  std::atomic<int> writing{0};  // 1 while path names a file in the thread's hands
  std::atomic<int> point_active{0};
  std::atomic<std::int64_t> point{0};
  char path[PATH_MAX] = {};
};

Place places[kPlaces];
std::atomic<int> interrupted{0};

long this_thread() { return static_cast<long>(::syscall(SYS_gettid)); }

// Async-signal-safe.
void write_all(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void report_interrupted_point(std::int64_t id) {
  static constexpr char kLead[] = "interrupted while writing node ";
  char text[sizeof kLead + 24];
  std::size_t length = sizeof kLead - 1;
  std::memcpy(text, kLead, length);
  // Negating in unsigned arithmetic covers the most negative id: for INT64_MIN, 0 - 2^63 wraps to
  // 2^63, a magnitude no int64 holds.
  auto magnitude = static_cast<std::uint64_t>(id);
  if (id < 0) {
    text[length++] = '-';
    magnitude = 0u - magnitude;
  }
  char digits[20];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count > 0) text[length++] = digits[--count];
  text[length++] = '\n';
  write_all(text, length);
}

int take_place() {
  for (int p = 0; p < kPlaces; ++p) {
    int free = 0;
    // The compare-exchange claims a free slot atomically, so two threads never get the same place.
    if (places[p].taken.compare_exchange_strong(free, 1)) {
      places[p].thread.store(this_thread());
      return p;
    }
  }
  return -1;
}

void leave_place(int place) {
  if (place < 0) return;
  Place& p = places[place];
  // Fields are cleared before taken, so a place shows free only once nothing in it is marked.
  p.writing.store(0);
  p.point_active.store(0);
  p.thread.store(0);
  p.taken.store(0);
}

void point_started(int place, std::int64_t id) {
  if (place < 0) return;
  places[place].point.store(id);
  places[place].point_active.store(1);
}

void point_done(int place) {
  if (place >= 0) places[place].point_active.store(0);
}

bool file_started(int place, const char* path) {
  // A thread without a place only learns whether to go on; the handler has no path to remove for
  // it.
  if (place < 0) return interrupted.load() == 0;
  Place& p = places[place];
  // The handler reads the path only while writing is 1.
  std::size_t length = std::strlen(path);
  if (length >= sizeof p.path) length = sizeof p.path - 1;
  std::memcpy(p.path, path, length);
  p.path[length] = '\0';
  // The path is copied before writing is set, so the handler never reads a half-copied path.
  // Checking interrupted after the flag means either the handler sees this file or this thread
  // sees the interruption.
  p.writing.store(1);
  if (interrupted.load() != 0) {
    p.writing.store(0);
    return false;
  }
  return true;
}

void file_done(int place) {
  if (place >= 0) places[place].writing.store(0);
}

bool going_on() { return interrupted.load(std::memory_order_relaxed) == 0; }

void park() {
  for (;;) ::pause();
}

void remove_and_park(int place) {
  if (place >= 0 && places[place].writing.load() != 0) {
    ::unlink(places[place].path);
    places[place].writing.store(0);
  }
  park();
}

int stop_all() {
  interrupted.store(1);
  const long self = this_thread();
  for (Place& p : places) {
    if (p.taken.load() == 0) continue;
    // Other threads get up to 1000 waits of 1 ms, about a second; the handler's own thread cannot
    // move while the handler runs, so its file is removed at once.
    if (p.thread.load() != self) {
      // Another thread closes or removes its file at its next step.
      const timespec pause{0, 1000000};
      for (int waited = 0; waited < 1000 && p.writing.load() != 0; ++waited) ::nanosleep(&pause, nullptr);
    }
    if (p.writing.load() != 0) {
      ::unlink(p.path);
      p.writing.store(0);
    }
  }
  int named = 0;
  for (Place& p : places) {
    if (p.taken.load() == 0 || p.point_active.load() == 0) continue;
    report_interrupted_point(p.point.load());
    ++named;
  }
  return named;
}

}  // namespace vandorak::files_in_progress
