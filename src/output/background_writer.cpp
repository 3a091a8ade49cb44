#include "output/background_writer.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/files_in_progress.h"
#include "common/signal_end.h"
#include "output/number_format.h"

namespace vandorak {

namespace {

// A point's lines beyond this go out as a part of their own, and the run's
// thread waits while the jobs not yet written hold more than
// kBytesInFlight: memory stays flat whatever a point's length.
constexpr std::size_t kPartBytes = std::size_t{1} << 20;
constexpr std::size_t kBytesInFlight = std::size_t{1} << 20;
constexpr std::size_t kBufferSize = std::size_t{1} << 16;
constexpr unsigned kMostWorkers = 8;

bool write_all(int fd, const char* bytes, std::size_t size, int& error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

std::string joined(const std::string& directory, const std::string& name) {
  return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

std::string BackgroundWriter::Failure::reason() const {
  return std::string(creating ? "cannot create" : "cannot write") + " '" + path + "': " + open_failure(error);
}

unsigned usable_cores() {
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (online < 1) online = 1;
  cpu_set_t set;
  CPU_ZERO(&set);
  long allowed = online;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) allowed = CPU_COUNT(&set);
  const long cores = std::clamp(std::min(online, allowed), 1L, static_cast<long>(kMostWorkers));
  return static_cast<unsigned>(cores);
}

ssize_t BackgroundWriter::hold_text(void* cookie, const char* bytes, std::size_t size) {
  auto* writer = static_cast<BackgroundWriter*>(cookie);
  writer->text_.append(bytes, size);
  return static_cast<ssize_t>(size);
}

BackgroundWriter::BackgroundWriter(unsigned threads, std::FILE* console, FileIdentity listing)
    : listing_(listing), console_(console) {
  const cookie_io_functions_t functions{nullptr, hold_text, nullptr, nullptr};
  held_ = ::fopencookie(this, "w", functions);
  if (held_ != nullptr) std::setvbuf(held_, nullptr, _IONBF, 0);
  own_.place = files_in_progress::take_place();
  own_.buffer = std::make_unique<char[]>(kBufferSize);
  // The threads start with the interrupting signals blocked: the handler
  // runs on this thread, which the threads' files wait for.
  const TerminatingSignalsBlocked blocked;
  const unsigned count = std::clamp(threads, 1u, kMostWorkers - 1);
  for (unsigned t = 0; t < count; ++t) threads_.emplace_back([this] { work(); });
}

BackgroundWriter::~BackgroundWriter() {
  filling_.reset();  // a point whose pass did not end: none of its files is made
  {
    std::unique_lock<std::mutex> lock(mutex_);
    help(lock, true);
    changed_.wait(lock, [this] {
      return std::all_of(jobs_.begin(), jobs_.end(), [](const std::unique_ptr<Job>& job) { return job->done; });
    });
    for (const std::unique_ptr<Job>& job : jobs_) {
      if (job->failure) std::fprintf(stderr, "vandorak: %s\n", job->failure->reason().c_str());
    }
    jobs_.clear();
    started_ = 0;
    if (!failure_) print_up_to(text_position());
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  if (held_ != nullptr) std::fclose(held_);
  files_in_progress::leave_place(own_.place);
}

void BackgroundWriter::start_point(PointId id, const std::string& directory, std::vector<PointFile> files) {
  filling_ = std::make_unique<Job>();
  filling_->point_failed = std::make_shared<std::atomic<bool>>(false);
  filling_->id = id;
  filling_->directory = directory;
  filling_->files = std::move(files);
  filling_bytes_ = 0;
  create_stop_ = text_position();
}

void BackgroundWriter::add_line(ResponseKind kind, float frequency, const double* values) {
  if (filling_bytes_ >= kPartBytes) hand_over(false);
  Line line{frequency, kind, kNoPhases, {}};
  std::copy(values, values + 6, line.values.begin());
  filling_->lines.push_back(line);
  filling_bytes_ += sizeof line;
}

void BackgroundWriter::add_phases(const double* phases) {
  Job& job = *filling_;
  std::array<double, 6> given{};
  std::copy(phases, phases + 6, given.begin());
  job.phases.push_back(given);
  job.lines.back().phases = static_cast<std::uint32_t>(job.phases.size() - 1);
  filling_bytes_ += sizeof given;
}

void BackgroundWriter::mark_create_stop() { create_stop_ = text_position(); }

void BackgroundWriter::mark_write_stop() { filling_->write_stop = text_position(); }

void BackgroundWriter::hand_over(bool last_part) {
  std::unique_ptr<Job> job = std::move(filling_);
  job->bytes = filling_bytes_;
  job->sequence = next_sequence_++;
  job->last_part = last_part;
  job->create_stop = create_stop_;
  if (!last_part || job->write_stop == kNoStop) job->write_stop = text_position();
  job->text_end = text_position();
  if (!last_part) {
    filling_ = std::make_unique<Job>();
    filling_->id = job->id;
    filling_->directory = job->directory;
    filling_->files = job->files;
    filling_->later_part = true;
    filling_->point_failed = job->point_failed;
    filling_bytes_ = 0;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  bytes_in_flight_ += job->bytes;
  jobs_.push_back(std::move(job));
  changed_.notify_all();
  help(lock, false);
}

const BackgroundWriter::Failure* BackgroundWriter::end_point() {
  hand_over(true);
  std::unique_lock<std::mutex> lock(mutex_);
  return release(lock, false);
}

const BackgroundWriter::Failure* BackgroundWriter::finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  const Failure* failure = release(lock, true);
  if (failure == nullptr) print_up_to(text_position());
  return failure;
}

bool BackgroundWriter::runnable(std::size_t index) const {
  if (!jobs_[index]->later_part || index == 0) return true;
  return jobs_[index - 1]->done;
}

std::size_t BackgroundWriter::next_runnable() const {
  for (std::size_t i = started_; i < jobs_.size(); ++i) {
    if (!jobs_[i]->taken && runnable(i)) return i;
  }
  return jobs_.size();
}

BackgroundWriter::Job& BackgroundWriter::take(std::size_t index) {
  Job& job = *jobs_[index];
  job.taken = true;
  while (started_ < jobs_.size() && jobs_[started_]->taken) ++started_;
  return job;
}

void BackgroundWriter::help(std::unique_lock<std::mutex>& lock, bool all) {
  for (;;) {
    const bool waiting = started_ < jobs_.size();
    const std::size_t next = next_runnable();
    if (next < jobs_.size() && (all || jobs_.size() - started_ > threads_.size())) {
      Job& job = take(next);
      lock.unlock();
      execute(job, own_);
      lock.lock();
      job.done = true;
      bytes_in_flight_ -= job.bytes;
      changed_.notify_all();
      continue;
    }
    // A later part waits for the part before it, which a thread writes
    // (meanwhile the jobs after it may run); the run's thread waits too
    // while too much waits to be written.
    if (waiting && (all || bytes_in_flight_ > kBytesInFlight)) {
      changed_.wait(lock);
      continue;
    }
    return;
  }
}

const BackgroundWriter::Failure* BackgroundWriter::release(std::unique_lock<std::mutex>& lock, bool wait_all) {
  while (!failure_ && !jobs_.empty()) {
    Job& front = *jobs_.front();
    if (!front.done) {
      if (!wait_all) break;
      help(lock, true);
      changed_.wait(lock, [&front] { return front.done; });
      continue;
    }
    if (front.failure) {
      // The run stops here: the text up to where the pass would have
      // stopped, no job after this one started, those running finished.
      print_up_to(front.failure->creating ? front.create_stop : front.write_stop);
      failure_ = std::move(front.failure);
      std::erase_if(jobs_, [](const std::unique_ptr<Job>& job) { return !job->taken; });
      changed_.wait(lock, [this] {
        return std::all_of(jobs_.begin(), jobs_.end(), [](const std::unique_ptr<Job>& job) { return job->done; });
      });
      // The files of the points after it go too: the run stopped before them.
      for (std::size_t j = 1; j < jobs_.size(); ++j) {
        const Job& later = *jobs_[j];
        for (std::size_t f = 0; f < later.made; ++f) ::unlink(joined(later.directory, later.files[f].name).c_str());
      }
      jobs_.clear();
      started_ = 0;
      break;
    }
    if (front.last_part) print_up_to(front.text_end);
    jobs_.pop_front();
    --started_;
  }
  return failure_ ? &*failure_ : nullptr;
}

void BackgroundWriter::print_up_to(std::uint64_t position) {
  if (position <= text_base_) return;
  const auto count = static_cast<std::size_t>(position - text_base_);
  std::fwrite(text_.data(), 1, count, console_);
  text_.erase(0, count);
  text_base_ = position;
}

void BackgroundWriter::work() {
  pthread_setname_np(pthread_self(), "vandorak-write");
  Scratch scratch;
  scratch.place = files_in_progress::take_place();
  scratch.buffer = std::make_unique<char[]>(kBufferSize);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || next_runnable() < jobs_.size(); });
    const std::size_t next = next_runnable();
    if (next == jobs_.size()) break;
    Job& job = take(next);
    lock.unlock();
    execute(job, scratch);
    lock.lock();
    job.done = true;
    bytes_in_flight_ -= job.bytes;
    changed_.notify_all();
  }
  lock.unlock();
  files_in_progress::leave_place(scratch.place);
}

void BackgroundWriter::execute(Job& job, Scratch& scratch) {
  static_assert(kNumberTextSize + 3 <= kPrefixSlot && kPrefixSlot <= kLineTextSize,
                "a line's frequency text and separator fit their slot, which fits in a line");
  const int place = scratch.place;
  files_in_progress::point_started(place, job.id);
  // Each line's frequency text, made once for all the files that take it,
  // and the lines of each kind.
  scratch.prefixes.resize(job.lines.size());
  scratch.prefix_lengths.resize(job.lines.size());
  for (std::vector<std::uint32_t>& lines : scratch.by_kind) lines.clear();
  for (std::size_t l = 0; l < job.lines.size(); ++l) {
    char text[kLineTextSize];
    const std::size_t length = prefix_response_line(static_cast<double>(job.lines[l].frequency), text);
    std::memcpy(scratch.prefixes[l].data(), text, length);
    scratch.prefix_lengths[l] = static_cast<std::uint8_t>(length);
    scratch.by_kind[static_cast<std::size_t>(job.lines[l].kind)].push_back(static_cast<std::uint32_t>(l));
  }
  char* const buffer = scratch.buffer.get();
  const auto fail = [&job](bool creating, std::size_t index, const std::string& path, int error) {
    job.failure = Failure{creating, path, job.files[index].name, error, job.files[index].unit};
    job.point_failed->store(true);
    // None of the point's files stays half written: those this part made,
    // and those the parts before it made (all); the one that could not be
    // made was never touched.
    const std::size_t made = job.later_part ? job.files.size() : job.made;
    for (std::size_t f = 0; f < made; ++f) {
      if (creating && f == index) continue;
      ::unlink(joined(job.directory, job.files[f].name).c_str());
    }
    job.made = 0;
  };
  // A part after one that failed has nothing to add to.
  if (job.point_failed->load()) return;
  for (std::size_t f = 0; f < job.files.size(); ++f) {
    const PointFile& file = job.files[f];
    const std::string path = joined(job.directory, file.name);
    if (!files_in_progress::file_started(place, path.c_str())) files_in_progress::park();
    int error = 0;
    const int fd = open_output(path.c_str(), listing_, job.later_part, error);
    if (fd < 0) {
      files_in_progress::file_done(place);
      fail(true, f, path, error);
      break;
    }
    ++job.made;
    bool ok = true;
    std::size_t used = 0;
    for (const std::uint32_t l : scratch.by_kind[static_cast<std::size_t>(file.kind)]) {
      const Line& line = job.lines[l];
      if (file.set == 2 && line.phases == kNoPhases) continue;
      if (used + kLineTextSize > kBufferSize) {
        ok = write_all(fd, buffer, used, error);
        used = 0;
        if (!files_in_progress::going_on()) {
          ::close(fd);
          files_in_progress::remove_and_park(place);
        }
        if (!ok) break;
      }
      // The line is made where it goes.
      char(&text)[kLineTextSize] = *reinterpret_cast<char(*)[kLineTextSize]>(buffer + used);
      const std::size_t prefix = scratch.prefix_lengths[l];
      // The whole prefix slot, a fixed size (a few moves, where a copy of
      // the prefix's own length costs a string instruction): what follows
      // the prefix is written over by the value.
      std::memcpy(text, scratch.prefixes[l].data(), sizeof scratch.prefixes[l]);
      const double value = line.values[file.component];
      used += file.set == 2 ? finish_phase_line(job.phases[line.phases][file.component], prefix, text)
                            : finish_response_line(file.set == 1 ? value * value : value, prefix, text);
    }
    if (ok && used > 0) ok = write_all(fd, buffer, used, error);
    if (::close(fd) != 0 && ok) {
      ok = false;
      error = errno;
    }
    files_in_progress::file_done(place);
    if (!ok) {
      fail(false, f, path, error);
      break;
    }
  }
  files_in_progress::point_done(place);
}

}  // namespace vandorak
