// What a reader hands its sink, passed on to another thread's sink in the
// same order and exactly: for a part of a file read ahead on one thread
// while the part before it is still being read on another. The reading
// thread fills the log; the other drains it as it is filled, once it has
// read up to the part. Kept in memory up to a budget and beyond it in an
// unnamed temporary file, so that memory stays flat whatever the part's
// length (with no such file, the reading thread waits for room instead).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/response_stream.h"

namespace vandorak {

class ResponseLog : public ResponseSink {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{512} << 10;
  static constexpr std::size_t kDefaultChunk = std::size_t{128} << 10;

  // wants answers what the reader asks of its sink (it is asked from the
  // reading thread: its answers must not change while the log is filled).
  // Events go out by chunks of about chunk bytes.
  explicit ResponseLog(const ResponseSink& wants, std::size_t budget = kDefaultBudget,
                       std::size_t chunk = kDefaultChunk);
  ~ResponseLog() override;
  ResponseLog(const ResponseLog&) = delete;
  ResponseLog& operator=(const ResponseLog&) = delete;

  // The reading thread's side.
  void block(const BlockStart& start) override;
  void response(const PointResponse& record) override;
  bool wants_values(PointId point) const override { return wants_.wants_values(point); }
  bool wants_phases() const override { return wants_.wants_phases(); }
  // Its last call: what it keeps goes out.
  void close();

  // Nobody will drain the log: a reading thread waiting for room goes on,
  // and what it adds from then on is dropped.
  void abandon();

  // The draining thread's side: hands every event on to sink, in order, as
  // the log is filled, with its line number moved by lines, until the log
  // is closed and empty. Returns 0, or the errno of a failed read of the
  // temporary file (the events before it handed on).
  int drain(ResponseSink& sink, long lines);
  // Events handed on by drain.
  std::uint64_t handed() const { return handed_; }

 private:
  struct Chunk {
    std::vector<char> bytes;    // in memory, or
    std::uint64_t offset = 0;   // in the temporary file
    std::size_t size = 0;
    bool in_file = false;
  };

  void make_room(std::size_t bytes);
  // Hands the chunk being filled over to the draining side.
  void seal();
  // Hands on the events of bytes [data, data + size).
  void hand_on(const char* data, std::size_t size, ResponseSink& sink, long lines);

  const ResponseSink& wants_;
  const std::size_t budget_;
  const std::size_t chunk_;
  std::vector<char> filling_;  // the reading thread's

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> sealed_;      // in order, not yet drained
  std::size_t memory_held_ = 0;   // bytes of sealed_ in memory
  bool closed_ = false;
  bool abandoned_ = false;

  int fd_ = -1;  // the temporary file, made at the first need
  bool no_file_ = false;
  std::uint64_t file_end_ = 0;
  std::uint64_t handed_ = 0;
  std::string title_;  // the draining side's
};

}  // namespace vandorak
