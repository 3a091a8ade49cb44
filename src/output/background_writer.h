// Writing the points' response files on more than one core.
//
// The run's thread goes on reading and answering the points' passes; each
// point's lines are handed over as a job, and the files of a job are
// formatted and written by a background thread (or, when the background
// threads are busy, by the run's thread itself), one file at a time. What
// the run prints while its passes go is held back and printed as each
// point's files are done, in the run's order, so the console shows the
// same text as when every file is written in the pass: a point's text
// appears once its files are whole. A failure stops the run at the point
// whose files failed, with that point's files removed (none is left half
// written) and the text printed up to where the pass would have stopped.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/regular_file.h"
#include "common/run_state.h"
#include "output/point_files.h"

namespace vandorak {

class BackgroundWriter : public LineSink {
 public:
  // Why a point's files could not be written.
  struct Failure {
    bool creating = false;  // else writing
    std::string path;
    std::string name;  // the file's bare name
    int error = 0;  // errno, kNotRegular or kIsTheInput
    int unit = 0;   // the file's unit, for listings of the first layout
    // "cannot create 'path': reason" or "cannot write ...".
    std::string reason() const;
  };

  // threads background threads (1 or more); console is where the held text
  // goes; no file written may be the file listing identifies.
  BackgroundWriter(unsigned threads, std::FILE* console, FileIdentity listing);
  // Waits for the jobs handed over and prints the text held back (a
  // failure found only here is told on standard error).
  ~BackgroundWriter();
  BackgroundWriter(const BackgroundWriter&) = delete;
  BackgroundWriter& operator=(const BackgroundWriter&) = delete;

  // Where the passes print: held back, in order, until their files are done.
  std::FILE* console() const { return held_; }
  // Where the text goes once its files are done.
  std::FILE* console_shown() const { return console_; }

  // Starts the job of point id's files (in directory, empty for the working
  // directory), which take the lines added from here on.
  void start_point(PointId id, const std::string& directory, std::vector<PointFile> files);
  void add_line(ResponseKind kind, float frequency, const double* values) override;
  void add_phases(const double* phases) override;
  // Where the console text stops when the point's files cannot be created,
  // and when they cannot be written.
  void mark_create_stop();
  void mark_write_stop();
  // The point's lines are all added and its text printed: its files go to
  // be written. Returns the first failure of a point, in order, once known
  // (the text before it printed); the run must then stop.
  const Failure* end_point();
  // Waits for every job; returns the first failure as end_point does.
  const Failure* finish();

 private:
  struct Line {
    float frequency;
    ResponseKind kind;
    std::uint32_t phases;  // index into the job's phases, or kNoPhases
    std::array<double, 6> values;
  };
  static constexpr std::uint32_t kNoPhases = UINT32_MAX;
  static constexpr std::uint64_t kNoStop = UINT64_MAX;
  // Room for a line's frequency text and its separator.
  static constexpr std::size_t kPrefixSlot = 40;

  struct Job {
    std::uint64_t sequence = 0;
    PointId id = 0;
    std::string directory;
    std::vector<PointFile> files;
    std::vector<Line> lines;
    std::vector<std::array<double, 6>> phases;
    bool later_part = false;  // adds to the files an earlier part of the point made
    bool last_part = true;    // its point's text may be printed once it is done
    std::uint64_t create_stop = 0;
    std::uint64_t write_stop = kNoStop;
    std::uint64_t text_end = 0;
    std::size_t bytes = 0;  // of lines and phases
    std::size_t made = 0;   // files[0, made) opened (and checked) by this job
    std::shared_ptr<std::atomic<bool>> point_failed;  // shared by the point's parts
    bool taken = false;  // by a thread
    bool done = false;
    std::optional<Failure> failure;
  };

  // What one thread needs to write: a place among the files in progress,
  // the lines' frequency texts, and the file's buffer.
  struct Scratch {
    int place = -1;
    std::vector<std::array<char, kPrefixSlot>> prefixes;
    std::vector<std::uint8_t> prefix_lengths;
    std::array<std::vector<std::uint32_t>, 3> by_kind;  // the job's lines of each kind
    std::unique_ptr<char[]> buffer;
  };

  static ssize_t hold_text(void* cookie, const char* bytes, std::size_t size);
  std::uint64_t text_position() const { return text_base_ + text_.size(); }
  void hand_over(bool last_part);
  void work();
  void execute(Job& job, Scratch& scratch);
  bool runnable(std::size_t index) const;  // under the lock
  // The first job not taken that may run now (a later part of a point runs
  // once the part before it is done; another point's job may run before
  // it), or jobs_.size(). Under the lock.
  std::size_t next_runnable() const;
  // Marks jobs_[index] taken. Under the lock.
  Job& take(std::size_t index);
  // Runs waiting jobs on this thread while more wait than the background
  // threads can take; with all, until none waits. Takes the lock.
  void help(std::unique_lock<std::mutex>& lock, bool all);
  const Failure* release(std::unique_lock<std::mutex>& lock, bool wait_all);
  void print_up_to(std::uint64_t position);

  FileIdentity listing_;
  std::FILE* console_;
  std::FILE* held_ = nullptr;
  std::string text_;            // printed by the passes, not yet on the console
  std::uint64_t text_base_ = 0;  // position of text_[0] in all the text printed

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Job>> jobs_;  // handed over, in order, not yet released
  std::size_t started_ = 0;                // jobs_[0, started_) taken by a thread (some after it may be too)
  bool stopping_ = false;
  std::size_t bytes_in_flight_ = 0;  // of the jobs handed over and not done
  std::vector<std::thread> threads_;
  Scratch own_;  // the run's thread's

  std::unique_ptr<Job> filling_;  // the point's job being filled
  std::size_t filling_bytes_ = 0;
  std::uint64_t next_sequence_ = 0;
  std::uint64_t create_stop_ = 0;
  std::optional<Failure> failure_;  // the first, once released
};

// Background threads for this many workers: the cores the run may use
// (online and in its affinity), at most 8; 1 means no background thread.
unsigned usable_cores();

}  // namespace vandorak
