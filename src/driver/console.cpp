#include "driver/console.h"

#include <limits.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "common/files_in_progress.h"
#include "common/signal_end.h"

namespace vandorak {

namespace {

static_assert(std::numeric_limits<std::sig_atomic_t>::min() <= std::numeric_limits<std::int32_t>::min() &&
                  std::numeric_limits<std::sig_atomic_t>::max() >= std::numeric_limits<std::int32_t>::max(),
              "the signal handler reads the node id from two sig_atomic_t halves");

constexpr int kTerminatingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// How long the next byte of a key that sends several may take to follow.
constexpr int kKeyByteWaitMilliseconds = 50;

// What the signal handler reads. saved_terminal is written only while
// terminal_raw is 0.
termios saved_terminal{};
volatile std::sig_atomic_t terminal_raw = 0;
volatile std::sig_atomic_t node_being_written = 0;
// A point id in two 32-bit halves, written only while node_being_written is 0.
volatile std::sig_atomic_t node_id_high = 0;
volatile std::sig_atomic_t node_id_low = 0;

// The line an interrupt prints while the input is read, written only while
// input_being_read is 0.
volatile std::sig_atomic_t input_being_read = 0;
char input_read_line[PATH_MAX + 64] = {};

// Reports being written. A place's paths are written only while in_use is
// 0, and read by the handler only while it is 1.
constexpr int kReportPlaces = 4;
struct ReportPlace {
  volatile std::sig_atomic_t in_use = 0;
  char path[PATH_MAX] = {};
  char temporary[PATH_MAX] = {};
};
ReportPlace report_places[kReportPlaces];

// Why the last write to standard output failed, 0 while none has.
int standard_output_error = 0;

void restore_terminal() { tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal); }

// Async-signal-safe.
void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, text, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe.
void report_node_being_written() {
  const std::uint64_t bits = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(node_id_high)) << 32) |
                             static_cast<std::uint32_t>(node_id_low);
  files_in_progress::report_interrupted_point(static_cast<std::int64_t>(bits));
}

// Async-signal-safe.
void write_text(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  write_all(STDERR_FILENO, text, length);
}

// Async-signal-safe: unlink and write only.
void remove_reports_being_written() {
  for (ReportPlace& place : report_places) {
    if (place.in_use == 0) continue;
    unlink(place.temporary);
    write_text("vandorak: interrupted while writing report ");
    write_text(place.path);
    write_text("\n");
  }
}

void on_terminating_signal(int signal_number) {
  if (terminal_raw != 0) restore_terminal();
  if (input_being_read != 0) write_text(input_read_line);
  if (node_being_written != 0) report_node_being_written();
  files_in_progress::stop_all();
  remove_reports_being_written();
  end_as_signal(signal_number);
}

// The stream's writes: what could be written, and the reason of a failure kept.
ssize_t write_standard_output(void* /*cookie*/, const char* bytes, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = write(STDOUT_FILENO, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      standard_output_error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

std::FILE* tracked_output = nullptr;

void flush_standard_output() {
  if (tracked_output != nullptr) std::fflush(tracked_output);
  std::fflush(stdout);
}

// False at end of input or on an error.
bool read_some(unsigned char* bytes, std::size_t size) {
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, bytes, size);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool byte_follows() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  int ready = 0;
  while ((ready = poll(&input, 1, kKeyByteWaitMilliseconds)) < 0 && errno == EINTR) {
  }
  return ready > 0 && (input.revents & POLLIN) != 0;
}

// Consumes the bytes a terminal sends after a key's first: the rest of an
// escape sequence, as long as bytes keep coming, or of a UTF-8 character.
void discard_rest_of_key(unsigned char first) {
  unsigned char bytes[64];
  if (first == 0x1b) {
    while (byte_follows() && read_some(bytes, sizeof bytes)) {
    }
    return;
  }
  int rest = 0;
  if ((first & 0xe0) == 0xc0) rest = 1;
  if ((first & 0xf0) == 0xe0) rest = 2;
  if ((first & 0xf8) == 0xf0) rest = 3;
  for (; rest > 0 && byte_follows() && read_some(bytes, 1); --rest) {
  }
}

}  // namespace

void wait_for_key() {
  flush_standard_output();
  if (isatty(STDIN_FILENO) == 0) return;
  install_interrupt_handlers();
  termios saved{};
  if (tcgetattr(STDIN_FILENO, &saved) != 0) return;
  termios raw = saved;
  // ISIG stays on, so Ctrl-C still interrupts the wait.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  saved_terminal = saved;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  terminal_raw = 1;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    // Read the terminal itself, not the stdio buffer: a line end left behind
    // by the last prompt must not count as the key.
    unsigned char first = 0;
    if (read_some(&first, 1)) discard_rest_of_key(first);
  }
  restore_terminal();
  terminal_raw = 0;
}

void stop_run() {
  flush_standard_output();
  throw RunStopped{1};
}

std::FILE* standard_output() {
  if (tracked_output != nullptr) return tracked_output;
  std::fflush(stdout);
  const cookie_io_functions_t functions{nullptr, write_standard_output, nullptr, nullptr};
  tracked_output = fopencookie(nullptr, "w", functions);
  if (tracked_output == nullptr) return stdout;
  std::setvbuf(tracked_output, nullptr, isatty(STDOUT_FILENO) != 0 ? _IOLBF : _IOFBF, BUFSIZ);
  return tracked_output;
}

int finish_standard_output(int status) {
  errno = 0;
  const bool stdout_failed = std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
  int error = stdout_failed ? errno : 0;
  if (tracked_output != nullptr &&
      (std::fflush(tracked_output) != 0 || std::ferror(tracked_output) != 0 || standard_output_error != 0)) {
    error = standard_output_error != 0 ? standard_output_error : errno;
  } else if (!stdout_failed) {
    return status;
  }
  std::fprintf(stderr, "vandorak: cannot write standard output: %s\n",
               error != 0 ? std::strerror(error) : "the reason was not kept");
  return 1;
}

void install_interrupt_handlers() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_terminating_signal;
    sigemptyset(&action.sa_mask);
    // One handler at a time: a second signal waits until the first has ended the program.
    for (const int s : kTerminatingSignals) sigaddset(&action.sa_mask, s);
    for (const int s : kTerminatingSignals) {
      struct sigaction previous {};
      if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
      sigaction(s, &action, nullptr);
    }
    return true;
  }();
  static_cast<void>(installed);
}

void note_input_being_read(const char* name) {
  input_being_read = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const int length = std::snprintf(input_read_line, sizeof input_read_line,
                                   "vandorak: interrupted while reading '%s'\n", name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof input_read_line) {
    std::snprintf(input_read_line, sizeof input_read_line, "vandorak: interrupted while reading the input\n");
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  input_being_read = 1;
}

void clear_input_being_read() { input_being_read = 0; }

void note_node_being_written(PointId id) {
  node_being_written = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const auto bits = static_cast<std::uint64_t>(id);
  node_id_high = static_cast<std::sig_atomic_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32)));
  node_id_low = static_cast<std::sig_atomic_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(bits)));
  std::atomic_signal_fence(std::memory_order_seq_cst);
  node_being_written = 1;
}

void clear_node_being_written() { node_being_written = 0; }

int note_report_being_written(const char* path, const char* temporary) {
  const std::size_t path_length = std::strlen(path);
  const std::size_t temporary_length = std::strlen(temporary);
  if (path_length >= PATH_MAX || temporary_length >= PATH_MAX) return -1;
  for (int token = 0; token < kReportPlaces; ++token) {
    ReportPlace& place = report_places[token];
    if (place.in_use != 0) continue;
    std::memcpy(place.path, path, path_length + 1);
    std::memcpy(place.temporary, temporary, temporary_length + 1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    place.in_use = 1;
    return token;
  }
  return -1;
}

void clear_report_being_written(int token) {
  if (token >= 0 && token < kReportPlaces) report_places[token].in_use = 0;
}

}  // namespace vandorak
