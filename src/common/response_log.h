// What a reader hands its sink, kept to be handed on later, in the same
// order and exactly: for a part of a file read ahead on another thread
// while the part before it is still being read. Kept in memory up to a
// budget, and beyond it in an unnamed temporary file, so that memory stays
// flat whatever the part's length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/response_stream.h"

namespace vandorak {

class ResponseLog : public ResponseSink {
 public:
  static constexpr std::size_t kDefaultBudget = std::size_t{2} << 20;

  // wants answers what the reader asks of its sink (it is asked from the
  // reading thread: its answers must not change while the log is filled).
  explicit ResponseLog(const ResponseSink& wants, std::size_t budget = kDefaultBudget);
  ~ResponseLog() override;
  ResponseLog(const ResponseLog&) = delete;
  ResponseLog& operator=(const ResponseLog&) = delete;

  void block(const BlockStart& start) override;
  void response(const PointResponse& record) override;
  bool wants_values(PointId point) const override { return wants_.wants_values(point); }
  bool wants_phases() const override { return wants_.wants_phases(); }

  // The errno of a temporary file that could not be made or written (what
  // came after it is not kept), 0 when none.
  int error() const { return error_; }
  // Events kept.
  std::uint64_t events() const { return events_; }

  // Hands every event kept on to sink, in order, with its line number
  // moved by lines. Returns 0, or the errno of a failed read of the
  // temporary file (the events before it handed on).
  int replay(ResponseSink& sink, long lines);

 private:
  void make_room(std::size_t bytes);
  void flush();
  // Hands on the events of bytes [data, data + size).
  void hand_on(const char* data, std::size_t size, ResponseSink& sink, long lines) const;

  const ResponseSink& wants_;
  std::size_t budget_;
  std::vector<char> memory_;            // the events not in the file, in order after it
  std::vector<std::uint32_t> chunks_;   // the sizes of the file's chunks, in order
  std::uint64_t file_end_ = 0;
  int fd_ = -1;
  int error_ = 0;
  std::uint64_t events_ = 0;
};

}  // namespace vandorak
