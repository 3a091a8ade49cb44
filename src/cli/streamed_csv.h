// A CSV report written a row at a time as the nodes finish, so that its
// memory stays flat, under a temporary name renamed into place by finish.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "report/report_file.h"

namespace vandorak::cli {

class StreamedCsv {
 public:
  StreamedCsv(std::filesystem::path path, std::string header) : path_(std::move(path)), header_(std::move(header)) {}
  ~StreamedCsv() { close(); }
  StreamedCsv(const StreamedCsv&) = delete;
  StreamedCsv& operator=(const StreamedCsv&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::size_t lines() const { return lines_; }

  // Adds a line (the file is made at the first). False, with reason set
  // once, when the file cannot be made or written: later lines are dropped.
  bool add(const std::string& line, std::string& reason) {
    ++lines_;
    if (failed_ || (stream_ == nullptr && !open(reason))) return false;
    if (std::fwrite(line.data(), 1, line.size(), stream_) != line.size()) return fail(reason, std::strerror(errno));
    return true;
  }

  // Puts the file in place, its header alone when it has no line. False
  // with reason set when that fails now; true (and reason empty) after an
  // earlier failure, which was reported then.
  bool finish(std::string& reason) {
    if (failed_) return true;
    if (stream_ == nullptr && !open(reason)) return false;
    std::FILE* stream = stream_;
    stream_ = nullptr;
    // Buffered lines reach the file only here, so a full disk may show first at the close.
    if (std::fclose(stream) != 0) {
      reason = std::strerror(errno);
    } else {
      file_->commit(reason);
    }
    file_.reset();
    failed_ = !reason.empty();
    return !failed_;
  }

 private:
  bool open(std::string& reason) {
    file_ = std::make_unique<report::ReportFile>(path_);
    const int fd = file_->create(reason);
    if (fd < 0) return fail(reason, reason);
    stream_ = ::fdopen(fd, "w");
    if (stream_ == nullptr) {
      const int error = errno;
      ::close(fd);
      return fail(reason, std::strerror(error));
    }
    if (std::fwrite(header_.data(), 1, header_.size(), stream_) != header_.size()) {
      return fail(reason, std::strerror(errno));
    }
    return true;
  }
  bool fail(std::string& reason, const std::string& why) {
    reason = why;
    close();
    failed_ = true;
    return false;
  }
  void close() {
    if (stream_ != nullptr) std::fclose(stream_);
    stream_ = nullptr;
    file_.reset();
  }

  std::filesystem::path path_;
  std::string header_;
  std::unique_ptr<report::ReportFile> file_;
  std::FILE* stream_ = nullptr;
  bool failed_ = false;
  std::size_t lines_ = 0;
};

}  // namespace vandorak::cli
