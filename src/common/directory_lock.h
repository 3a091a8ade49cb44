// An advisory lock on the directory a run writes into, so that two runs
// never write into one directory at once.
#pragma once

#include <string>

namespace vandorak {

class DirectoryLock {
 public:
  DirectoryLock() = default;
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

  // Takes the lock of directory (empty for the working directory), waiting
  // for another holder to let it go when wait is true. Returns 0, the errno
  // of a failure, or EWOULDBLOCK when another holds it and wait is false.
  // The lock lasts until this object ends (or the process does).
  int acquire(const std::string& directory, bool wait);

 private:
  int fd_ = -1;
};

}  // namespace vandorak
