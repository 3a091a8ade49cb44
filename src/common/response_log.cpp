/*
 * Carries parse events from a producing thread to a draining one as packed binary records. block
 * and response append tagged fields into filling_; make_room seals it before it would outgrow
 * chunk_, queuing the chunk in memory or, past the memory budget, in an unnamed temporary file.
 * drain pops chunks in order under mutex_, reads file chunks back, decodes them into the sink with
 * hand_on and returns memory to the budget, waking a waiting seal. close lets drain end once the
 * queue empties; abandon drops everything and releases waiters.
 */
#include "common/response_log.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "common/temp_file.h"

namespace vandorak {

namespace {

enum Tag : char { kBlock = 'B', kResponse = 'R', kResponseWithPhases = 'P' };

// The fields of an event, one after the other, as they are in memory.
template <typename T>
char* place(char* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
  return at + sizeof value;
}

template <typename T>
T take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

// Each event's size packed without padding; a block's title bytes follow these, and a response
// tagged R omits the last phases array.
constexpr std::size_t kBlockBytes = 1 + sizeof(long) + 2 * sizeof(int) + sizeof(ResponseKind) + sizeof(bool) +
                                    sizeof(float) + sizeof(PointId) + sizeof(bool) + sizeof(std::uint32_t);
constexpr std::size_t kResponseBytes = 1 + sizeof(long) + 2 * sizeof(int) + sizeof(ResponseKind) + sizeof(PointId) +
                                       1 + sizeof(int) + sizeof(float) + 2 * sizeof(std::array<double, 6>);

}  // namespace

ResponseLog::ResponseLog(const ResponseSink& wants, std::size_t budget, std::size_t chunk)
    : wants_(wants), budget_(std::max(budget, chunk)), chunk_(std::max<std::size_t>(chunk, 1024)) {
  // Room for a full chunk plus one response, the largest fixed-size event.
  filling_.reserve(chunk_ + kResponseBytes);
}

ResponseLog::~ResponseLog() {
  if (fd_ >= 0) ::close(fd_);
}

void ResponseLog::make_room(std::size_t bytes) {
  // An event larger than chunk_ on an empty buffer still goes in, making one oversized chunk.
  if (filling_.size() + bytes > chunk_ && !filling_.empty()) seal();
}

void ResponseLog::seal() {
  if (filling_.empty()) return;
  const std::size_t size = filling_.size();
  std::unique_lock<std::mutex> lock(mutex_);
  if (abandoned_) {
    filling_.clear();
    return;
  }
  // Beyond the memory budget, to the temporary file (written outside the
  // lock: only this thread writes it).
  if (memory_held_ + size > budget_ && !no_file_) {
    lock.unlock();
    if (fd_ < 0) {
      fd_ = open_unnamed_temp_file();
      no_file_ = fd_ < 0;
    }
    // Chunks are appended at file_end_ in seal order; drain reads each back at its recorded
    // offset.
    if (!no_file_ && write_at(fd_, filling_.data(), size, file_end_) == 0) {
      Chunk chunk;
      chunk.offset = file_end_;
      chunk.size = size;
      chunk.in_file = true;
      file_end_ += size;
      filling_.clear();
      lock.lock();
      sealed_.push_back(std::move(chunk));
      changed_.notify_all();
      return;
    }
    no_file_ = true;
    lock.lock();
  }
  // In memory: without a temporary file, once the drain has made room.
  changed_.wait(lock, [&] { return abandoned_ || memory_held_ == 0 || memory_held_ + size <= budget_; });
  if (abandoned_) {
    filling_.clear();
    return;
  }
  Chunk chunk;
  chunk.bytes = std::move(filling_);
  chunk.size = size;
  memory_held_ += size;
  sealed_.push_back(std::move(chunk));
  changed_.notify_all();
  lock.unlock();
  // The moved-from vector is replaced and reserved again, outside the lock.
  filling_ = std::vector<char>();
  filling_.reserve(chunk_ + kResponseBytes);
}

void ResponseLog::close() {
  seal();
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  changed_.notify_all();
}

// Zeroing memory_held_ wakes any seal waiting for room; that seal then sees abandoned_ and
// discards its events.
void ResponseLog::abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  abandoned_ = true;
  sealed_.clear();
  memory_held_ = 0;
  changed_.notify_all();
}

void ResponseLog::block(const BlockStart& start) {
  const auto title = static_cast<std::uint32_t>(start.title.size());
  make_room(kBlockBytes + title);
  const std::size_t at = filling_.size();
  filling_.resize(at + kBlockBytes + title);
  char* out = filling_.data() + at;
  *out++ = kBlock;
  out = place(out, start.line);
  out = place(out, start.subcase);
  out = place(out, start.repeat);
  out = place(out, start.kind);
  out = place(out, start.by_point);
  out = place(out, start.frequency);
  out = place(out, start.point);
  out = place(out, start.continued);
  out = place(out, title);
  std::memcpy(out, start.title.data(), title);
}

void ResponseLog::response(const PointResponse& record) {
  const bool phases = std::any_of(record.phases.begin(), record.phases.end(), [](double p) { return p != 0; });
  make_room(kResponseBytes);
  // The event's bytes placed at once (a record is logged per two lines read).
  const std::size_t at = filling_.size();
  // Phases are logged only when some is nonzero; hand_on reads them back only for tag P.
  filling_.resize(at + (phases ? kResponseBytes : kResponseBytes - sizeof record.phases));
  char* out = filling_.data() + at;
  *out++ = phases ? kResponseWithPhases : kResponse;
  out = place(out, record.line);
  out = place(out, record.subcase);
  out = place(out, record.repeat);
  out = place(out, record.kind);
  out = place(out, record.point);
  out = place(out, record.type);
  out = place(out, record.values);
  out = place(out, record.frequency);
  out = place(out, record.magnitudes);
  if (phases) place(out, record.phases);
}

void ResponseLog::hand_on(const char* data, std::size_t size, ResponseSink& sink, long lines) {
  const char* at = data;
  const char* const end = data + size;
  while (at < end) {
    // Fields are read in the order and types block and response placed them; lines is added to
    // each line number.
    const char tag = *at++;
    ++handed_;
    if (tag == kBlock) {
      BlockStart start;
      start.line = take<long>(at) + lines;
      start.subcase = take<int>(at);
      start.repeat = take<int>(at);
      start.kind = take<ResponseKind>(at);
      start.by_point = take<bool>(at);
      start.frequency = take<float>(at);
      start.point = take<PointId>(at);
      start.continued = take<bool>(at);
      const auto length = take<std::uint32_t>(at);
      title_.assign(at, length);
      at += length;
      start.title = title_;
      sink.block(start);
      continue;
    }
    PointResponse record;
    record.line = take<long>(at) + lines;
    record.subcase = take<int>(at);
    record.repeat = take<int>(at);
    record.kind = take<ResponseKind>(at);
    record.point = take<PointId>(at);
    record.type = take<char>(at);
    record.values = take<int>(at);
    record.frequency = take<float>(at);
    record.magnitudes = take<std::array<double, 6>>(at);
    if (tag == kResponseWithPhases) record.phases = take<std::array<double, 6>>(at);
    sink.response(record);
  }
}

int ResponseLog::drain(ResponseSink& sink, long lines) {
  std::vector<char> read_back;
  for (;;) {
    Chunk chunk;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return !sealed_.empty() || closed_ || abandoned_; });
      // With the queue empty, the wait ends only after close or abandon, and drain then returns 0.
      if (sealed_.empty()) return 0;
      chunk = std::move(sealed_.front());
      sealed_.pop_front();
    }
    if (chunk.in_file) {
      read_back.resize(chunk.size);
      // A read error ends the drain with its error code; file chunks never counted against
      // memory_held_.
      if (const int error = read_at(fd_, read_back.data(), chunk.size, chunk.offset); error != 0) return error;
      hand_on(read_back.data(), chunk.size, sink, lines);
      continue;
    }
    hand_on(chunk.bytes.data(), chunk.size, sink, lines);
    std::lock_guard<std::mutex> lock(mutex_);
    // min guards against an abandon having already zeroed the account.
    memory_held_ -= std::min(memory_held_, chunk.size);
    changed_.notify_all();
  }
}

}  // namespace vandorak
