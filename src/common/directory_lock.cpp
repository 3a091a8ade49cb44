/*
 * Locks a directory by opening it and holding an exclusive flock on that descriptor, which stays
 * in fd_ until destruction closes it.
 */
#include "common/directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace vandorak {

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);
}

int DirectoryLock::acquire(const std::string& directory, bool wait) {
  const int fd = ::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int result = 0;
  do {
    result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Only after success: a failed retry keeps any lock this object already holds.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
  return 0;
}

}  // namespace vandorak
