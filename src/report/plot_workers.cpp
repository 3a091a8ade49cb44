#include "report/plot_workers.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "common/signal_end.h"
#include "report/report_file.h"

namespace vandorak::report {
namespace {

// ---- In a drawing process

// The temporary file of the picture being drawn, for the signal handler.
char drawing_temporary[PATH_MAX];
char drawing_report[PATH_MAX];
volatile std::sig_atomic_t drawing = 0;

int note_drawing(const char* report, const char* temporary) {
  const std::size_t report_length = std::strlen(report), temporary_length = std::strlen(temporary);
  if (report_length >= PATH_MAX || temporary_length >= PATH_MAX) return -1;
  std::memcpy(drawing_report, report, report_length + 1);
  std::memcpy(drawing_temporary, temporary, temporary_length + 1);
  drawing = 1;
  return 0;
}

void clear_drawing(int /*token*/) { drawing = 0; }

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void write_text(const char* text);

// ---- In the run

// The drawing processes and the pictures they draw, for the run's signal handler.
struct DrawingPlace {
  volatile std::sig_atomic_t pid = 0;
  volatile std::sig_atomic_t busy = 0;
  char report[PATH_MAX] = {};
  char temporary[PATH_MAX] = {};
};
constexpr int kPlaces = 8;
DrawingPlace drawing_places[kPlaces];
struct sigaction run_actions[std::size(kSignals)];
bool chained = false;

// Async-signal-safe: ends the drawing processes at once, removes the temporary files of the pictures
// they drew and names the pictures, then does what the run does on the signal. So when the run has
// ended, nothing of a drawing process is left.
void on_run_signal(int signal_number, siginfo_t* info, void* context) {
  for (DrawingPlace& place : drawing_places) {
    if (place.pid <= 0) continue;
    ::kill(place.pid, SIGKILL);
    while (::waitpid(place.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (place.busy != 0) {
      ::unlink(place.temporary);
      write_text("vandorak: interrupted while writing report ");
      write_text(place.report);
      write_text("\n");
    }
    place.pid = 0;
    place.busy = 0;
  }
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (kSignals[i] != signal_number) continue;
    const struct sigaction& run = run_actions[i];
    if ((run.sa_flags & SA_SIGINFO) != 0 && run.sa_sigaction != nullptr) {
      run.sa_sigaction(signal_number, info, context);
    } else if (run.sa_handler != SIG_DFL && run.sa_handler != SIG_IGN) {
      run.sa_handler(signal_number);
    }
  }
  end_as_signal(signal_number);
}

// Puts on_run_signal before the run's own handling of each signal the run does not ignore.
void chain_run_signals() {
  if (chained) return;
  chained = true;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &run_actions[i]);
    if ((run_actions[i].sa_flags & SA_SIGINFO) == 0 && run_actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_sigaction = on_run_signal;
    action.sa_flags = SA_SIGINFO;
    sigfillset(&action.sa_mask);
    sigaction(kSignals[i], &action, nullptr);
  }
}

void unchain_run_signals() {
  if (!chained) return;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    struct sigaction current {};
    sigaction(kSignals[i], nullptr, &current);
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_run_signal) {
      sigaction(kSignals[i], &run_actions[i], nullptr);
    }
  }
  chained = false;
}

DrawingPlace* free_place() {
  for (DrawingPlace& place : drawing_places) {
    if (place.pid <= 0) return &place;
  }
  return nullptr;
}

DrawingPlace* place_of(pid_t pid) {
  for (DrawingPlace& place : drawing_places) {
    if (place.pid == pid) return &place;
  }
  return nullptr;
}

// Marks the picture a drawing process draws; a path too long to keep is left unmarked.
void note_place(pid_t pid, const std::filesystem::path& report) {
  DrawingPlace* place = place_of(pid);
  if (place == nullptr) return;
  place->busy = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  const std::string temporary = temporary_report_path(report, pid).string();
  const std::string name = report.string();
  if (temporary.size() >= PATH_MAX || name.size() >= PATH_MAX) return;
  std::memcpy(place->report, name.c_str(), name.size() + 1);
  std::memcpy(place->temporary, temporary.c_str(), temporary.size() + 1);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  place->busy = 1;
}

void clear_place(pid_t pid, bool reaped) {
  DrawingPlace* place = place_of(pid);
  if (place == nullptr) return;
  place->busy = 0;
  if (reaped) place->pid = 0;
}

void write_text(const char* text) {
  std::size_t length = std::strlen(text);
  while (length > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Async-signal-safe: the picture's temporary file goes and the process ends as the signal would end
// it. The run names the picture (on_run_signal).
void on_drawing_signal(int signal_number) {
  if (drawing != 0) ::unlink(drawing_temporary);
  end_as_signal(signal_number);
}

bool send_all(int fd, const void* from, std::size_t size);

// The drawing process's socket and the picture it draws, for a stop of the plotting library.
int serving_socket = -1;
std::string serving_picture;

// The reply byte of a picture failed because the plotting library ended the process.
constexpr char kLibraryStopped = '\2';

// PLplot ends the process after this: the picture's temporary file goes, and the run is told why
// before the socket closes.
void reply_library_stopped(const std::string& message) {
  if (drawing != 0) ::unlink(drawing_temporary);
  std::string reply(sizeof(std::uint32_t), '\0');
  reply += kLibraryStopped;
  reply += "cannot write " + serving_picture + ": the plotting library stopped: " + message;
  const auto length = static_cast<std::uint32_t>(reply.size() - sizeof(std::uint32_t));
  std::memcpy(reply.data(), &length, sizeof length);
  send_all(serving_socket, reply.data(), reply.size());
  _exit(1);
}

bool read_all(int fd, void* into, std::size_t size) {
  auto* bytes = static_cast<char*>(into);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool send_all(int fd, const void* from, std::size_t size) {
  const auto* bytes = static_cast<const char*>(from);
  while (size > 0) {
    const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The drawing process: reads jobs until the socket closes, draws each, replies with a byte (1 when
// written) and the failure's text. Never returns.
[[noreturn]] void serve(int socket, pid_t parent) {
  // It ends with the run, however the run ends.
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) _exit(0);
  for (const int s : kSignals) {
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) == 0 && (previous.sa_flags & SA_SIGINFO) == 0 &&
        previous.sa_handler == SIG_IGN) {
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_drawing_signal;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);
  // What the run holds open (the listing, its reports, its lock, the other processes' sockets) is
  // not this process's; standard output is the run's alone, whatever a library here might print.
  if (socket > 3) ::close_range(3, static_cast<unsigned>(socket) - 1, 0);
  ::close_range(static_cast<unsigned>(socket) + 1, ~0U, 0);
  const int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) {
    ::dup2(null, STDOUT_FILENO);
    if (null != STDOUT_FILENO) ::close(null);
  }
  report_notices = {note_drawing, clear_drawing};
  serving_socket = socket;
  when_plotting_library_stops(reply_library_stopped);

  std::string bytes;
  for (;;) {
    std::uint64_t size = 0;
    if (!read_all(socket, &size, sizeof size)) _exit(0);
    bytes.resize(size);
    if (!read_all(socket, bytes.data(), size)) _exit(0);
    PlotJob job;
    std::string error;
    bool written = false;
    if (!decode_job(bytes, job)) {
      error = "cannot write a picture: its drawing job came garbled";
    } else {
      serving_picture = job.path.string();
      written = draw_picture(job, error);
    }
    std::string reply(sizeof(std::uint32_t), '\0');
    reply += written ? '\1' : '\0';
    reply += error;
    const auto length = static_cast<std::uint32_t>(reply.size() - sizeof(std::uint32_t));
    std::memcpy(reply.data(), &length, sizeof length);
    if (!send_all(socket, reply.data(), reply.size())) _exit(1);
  }
}

std::string ending_of(int status) {
  if (WIFSIGNALED(status)) return "the drawing process ended by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "the drawing process ended with status " + std::to_string(WEXITSTATUS(status));
  return "the drawing process ended";
}

}  // namespace

int drawing_processes() {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return static_cast<int>(std::clamp(online, 1L, 8L));
}

PlotWorkers::PlotWorkers(int processes) : processes_(processes) {}

PlotWorkers::~PlotWorkers() {
  waiting_.clear();
  stop();
}

namespace {

// The threads of this process, from /proc; 0 when it cannot tell.
int threads_of_this_process() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  int threads = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') ++threads;
  }
  ::closedir(tasks);
  return threads;
}

}  // namespace

void PlotWorkers::start() {
  if (started_) return;
  started_ = true;
  if (threads_of_this_process() > 1) return;
  // Asked here, the answer is the drawing processes' too.
  std::string unusable;
  plotting_library_usable(unusable);
  const pid_t parent = ::getpid();
  chain_run_signals();
  for (int i = 0; i < processes_; ++i) {
    DrawingPlace* place = free_place();
    if (place == nullptr) break;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) break;
    const pid_t pid = ::fork();
    if (pid < 0) {
      ::close(sockets[0]);
      ::close(sockets[1]);
      break;
    }
    if (pid == 0) {
      ::close(sockets[0]);
      serve(sockets[1], parent);
    }
    ::close(sockets[1]);
    place->pid = pid;
    Worker worker;
    worker.pid = pid;
    worker.socket = sockets[0];
    workers_.push_back(worker);
  }
}

bool PlotWorkers::any_alive() const {
  return std::any_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.pid > 0; });
}

bool PlotWorkers::any_busy() const {
  return std::any_of(workers_.begin(), workers_.end(), [](const Worker& w) { return w.busy; });
}

void PlotWorkers::draw_here(std::uint64_t number, const PlotJob& job) {
  // Here it would end the run too: the picture is left out, its cause already told.
  if (library_stopped_) {
    done_[number] = std::string();
    return;
  }
  std::string error;
  if (draw_picture(job, error)) error.clear();
  done_[number] = error;
}

bool PlotWorkers::send(Worker& worker, std::uint64_t number, const PlotJob& job) {
  const std::string bytes = encode_job(job);
  const std::uint64_t size = bytes.size();
  // Marked before the process can begin the picture, for a signal that comes meanwhile.
  note_place(worker.pid, job.path);
  if (!send_all(worker.socket, &size, sizeof size) || !send_all(worker.socket, bytes.data(), bytes.size())) {
    clear_place(worker.pid, false);
    return false;
  }
  worker.busy = true;
  worker.job = number;
  worker.path = job.path;
  return true;
}

void PlotWorkers::dispatch() {
  for (Worker& worker : workers_) {
    if (waiting_.empty() || library_stopped_) break;
    if (worker.pid <= 0 || worker.busy) continue;
    auto& [number, job] = waiting_.front();
    if (!send(worker, number, job)) {
      // The process is gone; the job waits for another, or for this process to draw it.
      lose(worker, "");
      continue;
    }
    waiting_.pop_front();
  }
  if (!any_alive() || library_stopped_) {
    while (!waiting_.empty()) {
      draw_here(waiting_.front().first, waiting_.front().second);
      waiting_.pop_front();
    }
  }
}

// Ends a drawing process that failed: reaps it, removes the temporary file of the picture it drew and
// fails that picture with reason (when it had one).
void PlotWorkers::lose(Worker& worker, const std::string& reason) {
  ::close(worker.socket);
  worker.socket = -1;
  int status = 0;
  while (::waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
  }
  clear_place(worker.pid, true);
  if (worker.busy) {
    ::unlink(temporary_report_path(worker.path, worker.pid).c_str());
    done_[worker.job] = "cannot write " + worker.path.string() + ": " + (reason.empty() ? ending_of(status) : reason);
  }
  worker.pid = -1;
  worker.busy = false;
}

void PlotWorkers::receive(Worker& worker) {
  std::uint32_t length = 0;
  std::string reply;
  if (!read_all(worker.socket, &length, sizeof length) || length < 1 || length > (1u << 20)) {
    lose(worker, "");
    return;
  }
  reply.resize(length);
  if (!read_all(worker.socket, reply.data(), length)) {
    lose(worker, "");
    return;
  }
  std::string error = reply.substr(1);
  if (reply[0] == kLibraryStopped) library_stopped_ = true;
  if (reply[0] == '\1') {
    error.clear();
  } else if (error.empty()) {
    error = "cannot write " + worker.path.string();
  }
  done_[worker.job] = error;
  worker.busy = false;
  clear_place(worker.pid, false);
}

void PlotWorkers::collect(bool wait) {
  std::vector<pollfd> fds;
  std::vector<Worker*> polled;
  for (Worker& worker : workers_) {
    if (!worker.busy) continue;
    fds.push_back({worker.socket, POLLIN, 0});
    polled.push_back(&worker);
  }
  if (fds.empty()) return;
  int ready = 0;
  do {
    ready = ::poll(fds.data(), fds.size(), wait ? -1 : 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return;
  for (std::size_t i = 0; i < fds.size(); ++i) {
    if (fds[i].revents != 0) receive(*polled[i]);
  }
}

void PlotWorkers::report(std::vector<std::string>& failures) {
  for (auto it = done_.find(next_reported_); it != done_.end(); it = done_.find(next_reported_)) {
    if (!it->second.empty()) failures.push_back(it->second);
    done_.erase(it);
    ++next_reported_;
  }
}

void PlotWorkers::submit(PlotJob job, std::vector<std::string>& failures) {
  if (!started_) start();
  const std::uint64_t number = next_job_++;
  if (!any_alive()) {
    draw_here(number, job);
  } else {
    waiting_.emplace_back(number, std::move(job));
    collect(false);
    dispatch();
    const std::size_t limit = 2 * static_cast<std::size_t>(processes_);
    while (waiting_.size() > limit) {
      collect(true);
      dispatch();
    }
  }
  report(failures);
}

void PlotWorkers::finish(std::vector<std::string>& failures) {
  while (!waiting_.empty() || any_busy()) {
    collect(true);
    dispatch();
  }
  stop();
  report(failures);
}

void PlotWorkers::stop() {
  // A closed socket ends a drawing process once its picture is done.
  for (Worker& worker : workers_) {
    if (worker.socket >= 0) ::close(worker.socket);
    worker.socket = -1;
  }
  for (Worker& worker : workers_) {
    if (worker.pid <= 0) continue;
    while (::waitpid(worker.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    clear_place(worker.pid, true);
    worker.pid = -1;
    worker.busy = false;
  }
  unchain_run_signals();
}

}  // namespace vandorak::report
