// Pictures drawn on every core: PLplot keeps global state and draws in one thread, so each core gets
// a drawing process of its own, forked from this one, that draws one picture at a time.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "report/picture.h"

namespace vandorak::report {

// The number of drawing processes for this machine: one per online processor, 1 to 8.
int drawing_processes();

class PlotWorkers {
 public:
  // Up to processes drawing processes, started at the first job. With none (processes < 1, or none
  // could be started) every picture is drawn here, in submit.
  explicit PlotWorkers(int processes);
  // Drops the jobs not yet handed on, lets each process finish the picture it draws, and waits for
  // it to end.
  ~PlotWorkers();
  PlotWorkers(const PlotWorkers&) = delete;
  PlotWorkers& operator=(const PlotWorkers&) = delete;

  // Starts the drawing processes, if not yet done. They are forked from this process, which must
  // then have one thread: with more (a lock held by another thread stays held in the copy), none
  // is started and every picture is drawn here. The first job starts them if this was not called.
  void start();

  // Hands the job on. Returns at once while few jobs wait (twice the processes), else once one
  // picture is done. Each failure of a picture done by then (one line, naming the file) is appended to
  // failures, in the order the jobs came whatever the order they finished in.
  void submit(PlotJob job, std::vector<std::string>& failures);

  // Waits for every picture, appends their failures as submit does, and ends the processes.
  void finish(std::vector<std::string>& failures);

 private:
  struct Worker {
    pid_t pid = -1;
    int socket = -1;  // jobs out, replies in
    bool busy = false;
    std::uint64_t job = 0;
    std::filesystem::path path;  // of the picture it draws
  };

  bool send(Worker& worker, std::uint64_t number, const PlotJob& job);
  void dispatch();
  void collect(bool wait);
  void receive(Worker& worker);
  void lose(Worker& worker, const std::string& reason);
  void draw_here(std::uint64_t number, const PlotJob& job);
  void report(std::vector<std::string>& failures);
  void stop();
  bool any_alive() const;
  bool any_busy() const;

  int processes_;
  bool started_ = false;
  std::vector<Worker> workers_;
  std::deque<std::pair<std::uint64_t, PlotJob>> waiting_;
  std::map<std::uint64_t, std::string> done_;  // job number to its failure, empty when written
  std::uint64_t next_job_ = 0;
  std::uint64_t next_reported_ = 0;
  bool library_stopped_ = false;  // PLplot ended a drawing process: none is drawn here
};

}  // namespace vandorak::report
