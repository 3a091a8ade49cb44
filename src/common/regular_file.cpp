#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vandorak {

std::FILE* open_regular(const std::string& path, const char* mode, int& error) {
  const bool writing = mode[0] == 'w' || mode[0] == 'a';
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = S_ISDIR(status.st_mode) ? EISDIR : kNotRegular;
    return nullptr;
  }
  int flags = O_NONBLOCK | O_CLOEXEC;
  if (writing) {
    flags |= O_WRONLY | O_CREAT | (mode[0] == 'w' ? O_TRUNC : O_APPEND);
  } else {
    flags |= O_RDONLY;
  }
  // The name may have changed since the look: the open does not block, and
  // what it opened is looked at again.
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    error = errno == ENXIO ? kNotRegular : errno;
    return nullptr;
  }
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = S_ISREG(status.st_mode) || status.st_mode == 0 ? errno : kNotRegular;
    ::close(fd);
    return nullptr;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    error = errno;
    ::close(fd);
  }
  return stream;
}

std::string open_failure(int error) {
  if (error == kNotRegular) return "it is not a regular file (a FIFO, a device or a socket)";
  return std::strerror(error);
}

}  // namespace vandorak
