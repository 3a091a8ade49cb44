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
void put(std::vector<char>& bytes, const T& value) {
  const char* at = reinterpret_cast<const char*>(&value);
  bytes.insert(bytes.end(), at, at + sizeof value);
}

template <typename T>
T take(const char*& at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  at += sizeof value;
  return value;
}

constexpr std::size_t kResponseBytes = 1 + sizeof(long) + 2 * sizeof(int) + sizeof(ResponseKind) + sizeof(PointId) +
                                       1 + sizeof(int) + sizeof(float) + sizeof(std::array<double, 6>);

}  // namespace

ResponseLog::ResponseLog(const ResponseSink& wants, std::size_t budget)
    : wants_(wants), budget_(std::max<std::size_t>(budget, 4096)) {
  memory_.reserve(budget_);
}

ResponseLog::~ResponseLog() {
  if (fd_ >= 0) ::close(fd_);
}

void ResponseLog::make_room(std::size_t bytes) {
  if (memory_.size() + bytes > budget_ && !memory_.empty()) flush();
}

void ResponseLog::flush() {
  if (error_ == 0 && fd_ < 0) {
    fd_ = open_unnamed_temp_file();
    if (fd_ < 0) error_ = errno != 0 ? errno : EIO;
  }
  if (error_ == 0) error_ = write_at(fd_, memory_.data(), memory_.size(), file_end_);
  if (error_ == 0) {
    chunks_.push_back(static_cast<std::uint32_t>(memory_.size()));
    file_end_ += memory_.size();
  }
  memory_.clear();
}

void ResponseLog::block(const BlockStart& start) {
  if (error_ != 0) return;
  const auto title = static_cast<std::uint32_t>(start.title.size());
  make_room(64 + title);
  memory_.push_back(kBlock);
  put(memory_, start.line);
  put(memory_, start.subcase);
  put(memory_, start.repeat);
  put(memory_, start.kind);
  put(memory_, start.by_point);
  put(memory_, start.frequency);
  put(memory_, start.point);
  put(memory_, start.continued);
  put(memory_, title);
  memory_.insert(memory_.end(), start.title.begin(), start.title.end());
  ++events_;
}

void ResponseLog::response(const PointResponse& record) {
  if (error_ != 0) return;
  const bool phases = std::any_of(record.phases.begin(), record.phases.end(), [](double p) { return p != 0; });
  make_room(kResponseBytes + (phases ? sizeof record.phases : 0));
  memory_.push_back(phases ? kResponseWithPhases : kResponse);
  put(memory_, record.line);
  put(memory_, record.subcase);
  put(memory_, record.repeat);
  put(memory_, record.kind);
  put(memory_, record.point);
  put(memory_, record.type);
  put(memory_, record.values);
  put(memory_, record.frequency);
  put(memory_, record.magnitudes);
  if (phases) put(memory_, record.phases);
  ++events_;
}

void ResponseLog::hand_on(const char* data, std::size_t size, ResponseSink& sink, long lines) const {
  const char* at = data;
  const char* const end = data + size;
  std::string title;
  while (at < end) {
    const char tag = *at++;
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
      title.assign(at, length);
      at += length;
      start.title = title;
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

int ResponseLog::replay(ResponseSink& sink, long lines) {
  if (!chunks_.empty()) {
    std::vector<char> chunk(*std::max_element(chunks_.begin(), chunks_.end()));
    std::uint64_t offset = 0;
    for (const std::uint32_t size : chunks_) {
      if (const int error = read_at(fd_, chunk.data(), size, offset); error != 0) return error;
      hand_on(chunk.data(), size, sink, lines);
      offset += size;
    }
  }
  hand_on(memory_.data(), memory_.size(), sink, lines);
  return 0;
}

}  // namespace vandorak
