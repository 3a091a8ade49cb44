// A report (a picture, a response PSD file, the summary table) is written
// under a temporary name beside its own and renamed into place only when
// complete, so a failed or interrupted run never leaves half a report under
// the report's name.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace vandorak::report {

// Who is told while a report's temporary file may exist: the program points
// these at its interrupt handling, so that a signal removes the file and
// names the report. writing returns a token for done; null pointers tell
// nobody.
struct ReportNotices {
  int (*writing)(const char* report, const char* temporary) = nullptr;
  void (*done)(int token) = nullptr;
};
inline ReportNotices report_notices;

// ".<name>.tmp-<pid>" in the report's directory: hidden, tied to this
// process, and never the name of a response file (those begin with a node
// id) or of another report.
inline std::filesystem::path temporary_report_path(const std::filesystem::path& report, pid_t process) {
  std::string name(1, '.');
  name += report.filename().string();
  name += ".tmp-";
  name += std::to_string(process);
  return report.parent_path() / name;
}
inline std::filesystem::path temporary_report_path(const std::filesystem::path& report) {
  return temporary_report_path(report, ::getpid());
}

class ReportFile {
 public:
  explicit ReportFile(std::filesystem::path report)
      : report_(std::move(report)), temporary_(temporary_report_path(report_)) {}
  ~ReportFile() { discard(); }
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  const std::filesystem::path& path() const { return report_; }
  const std::filesystem::path& temporary() const { return temporary_; }

  // Creates the temporary file afresh for writing and returns its
  // descriptor, or -1 with reason set to one line (a strerror text, or what
  // takes the report's name when that is not a regular file).
  int create(std::string& reason) {
    struct stat status {};
    if (::stat(report_.c_str(), &status) == 0) {
      // Renaming over a device, a FIFO or a directory would replace it.
      if (S_ISDIR(status.st_mode)) {
        reason = std::strerror(EISDIR);
        return -1;
      }
      if (!S_ISREG(status.st_mode)) {
        reason = "it is not a regular file (a FIFO, a device or a socket)";
        return -1;
      }
    } else if (errno != ENOENT) {
      reason = std::strerror(errno);
      return -1;
    }
    discard();
    if (report_notices.writing != nullptr) token_ = report_notices.writing(report_.c_str(), temporary_.c_str());
    noted_ = true;
    // A file left by an earlier process of the same id goes first.
    ::unlink(temporary_.c_str());
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      reason = std::strerror(errno);
      end_notice();
      return -1;
    }
    created_ = true;
    return fd;
  }

  // Renames the complete temporary file to the report's name. On failure
  // sets reason and removes the temporary file.
  bool commit(std::string& reason) {
    if (!created_) {
      reason = std::strerror(ENOENT);
      return false;
    }
    if (std::rename(temporary_.c_str(), report_.c_str()) != 0) {
      reason = std::strerror(errno);
      discard();
      return false;
    }
    created_ = false;
    end_notice();
    return true;
  }

  // Removes the temporary file, if any; the report's name is left as it was.
  void discard() {
    if (created_) ::unlink(temporary_.c_str());
    created_ = false;
    end_notice();
  }

 private:
  void end_notice() {
    if (noted_ && report_notices.done != nullptr) report_notices.done(token_);
    noted_ = false;
    token_ = -1;
  }

  std::filesystem::path report_;
  std::filesystem::path temporary_;
  bool created_ = false;
  bool noted_ = false;
  int token_ = -1;
};

}  // namespace vandorak::report
