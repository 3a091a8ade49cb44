/*
 * Serves lines and characters from one heap buffer refilled by read_more, either through fread on
 * the stream or, after attach_at, by pread at next_offset_, leaving the stream's own position
 * alone. Untaken bytes move to the buffer's start before each read, and a zero byte is kept at
 * end_. next_view returns views into the buffer, switching to long_line_ when a line fills the
 * whole buffer.
 */
#include "common/listing_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vandorak {

ListingStream::ListingStream(std::size_t buffer_size)
    : buffer_size_(buffer_size), buffer_(std::make_unique<char[]>(buffer_size + kReadAhead)) {}

ListingStream::ListingStream(std::FILE* file, std::size_t buffer_size) : ListingStream(buffer_size) {
  attach(file);
}

void ListingStream::attach(std::FILE* file) {
  file_ = file;
  position_ = end_ = consumed_before_ = 0;
  buffer_[0] = '\0';
  at_end_ = read_failed_ = false;
  positioned_fd_ = -1;
}

void ListingStream::attach_at(std::FILE* file, std::uint64_t offset) {
  attach(file);
  positioned_fd_ = file != nullptr ? ::fileno(file) : -1;
  next_offset_ = offset;
  // consumed() then counts from the file offset, giving positions in the file itself.
  consumed_before_ = static_cast<std::size_t>(offset);
}

void ListingStream::rewind() {
  if (positioned_fd_ >= 0) {
    next_offset_ = 0;
  } else if (file_ != nullptr) {
    std::rewind(file_);
  }
  position_ = end_ = consumed_before_ = 0;
  buffer_[0] = '\0';
  at_end_ = false;
}

bool ListingStream::refill() { return read_more(); }

bool ListingStream::read_more() {
  if (at_end_ || file_ == nullptr) return false;
  // Example: buffer 8, position 5, end 8: the three kept bytes move to 0..2 and at most 5 more are
  // read after them.
  const std::size_t kept = end_ - position_;
  std::memmove(buffer_.get(), buffer_.get() + position_, kept);
  consumed_before_ += position_;
  position_ = 0;
  // Zeroed first so a failure records only this read's code.
  errno = 0;
  std::size_t got = 0;
  bool failed = false;
  if (positioned_fd_ >= 0) {
    ssize_t n = 0;
    do {
      n = ::pread(positioned_fd_, buffer_.get() + kept, buffer_size_ - kept, static_cast<off_t>(next_offset_));
    } while (n < 0 && errno == EINTR);
    failed = n < 0;
    got = failed ? 0 : static_cast<std::size_t>(n);
    next_offset_ += got;
  } else {
    got = std::fread(buffer_.get() + kept, 1, buffer_size_ - kept, file_);
    // fread returning 0 is end of file unless ferror says otherwise; a short read is not a
    // failure.
    failed = got == 0 && std::ferror(file_) != 0;
  }
  end_ = kept + got;
  buffer_[end_] = '\0';
  if (got == 0) {
    at_end_ = true;
    if (failed) {
      read_failed_ = true;
      read_error_ = errno;
    }
    return false;
  }
  return true;
}

bool ListingStream::next_view(std::string_view& line) {
  line_cut_ = false;
  bool long_line = false;
  // A line longer than the buffer is gathered whole, up to kMaxLineLength.
  const auto gather = [this](const char* text, std::size_t size) {
    const std::size_t room = kMaxLineLength - long_line_.size();
    if (size > room) {
      size = room;
      line_cut_ = true;
    }
    long_line_.append(text, size);
  };
  for (;;) {
    const char* start = buffer_.get() + position_;
    const std::size_t available = end_ - position_;
    if (const void* found = std::memchr(start, '\n', available); found != nullptr) {
      const auto length = static_cast<std::size_t>(static_cast<const char*>(found) - start);
      position_ += length + 1;
      if (long_line) {
        gather(start, length);
        line = long_line_;
      } else {
        line = {start, length};
      }
      return true;
    }
    // No line end with the buffer full from offset 0 (read_more has shifted it): the line outgrows
    // the buffer, so it is copied into long_line_ and the buffer emptied for more.
    if (available == buffer_size_) {
      if (!long_line) long_line_.clear();
      long_line = true;
      gather(start, available);
      position_ = end_;
      if (read_more()) continue;
      line = long_line_;
      return true;
    }
    // At end of input a last line without a line end is still returned; only an empty remainder
    // means no more lines.
    if (!read_more()) {
      start = buffer_.get() + position_;
      const std::size_t rest = end_ - position_;
      position_ = end_;
      if (long_line) {
        gather(start, rest);
        line = long_line_;
        return true;
      }
      if (rest == 0) return false;
      line = {start, rest};
      return true;
    }
  }
}

bool ListingStream::read_line(char* buffer, std::size_t line_size) {
  std::size_t length = 0;
  while (length + 1 < line_size) {
    if (position_ == end_ && !refill()) break;
    const char* start = buffer_.get() + position_;
    // Never more than line_size - 1 in all, so the zero fits: with line_size 4, at most 3
    // characters are taken and the rest of a longer line waits for the next call.
    const std::size_t available = std::min(line_size - 1 - length, end_ - position_);
    const void* line_end = std::memchr(start, '\n', available);
    const std::size_t taken =
        line_end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(line_end) - start) + 1 : available;
    std::memcpy(buffer + length, start, taken);
    length += taken;
    position_ += taken;
    if (line_end != nullptr) break;
  }
  if (length == 0) return false;
  buffer[length] = '\0';
  return true;
}

}  // namespace vandorak
