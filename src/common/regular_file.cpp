#include "common/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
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
  // O_NONBLOCK stays: it does nothing to a regular file's reads and writes.
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    error = errno;
    ::close(fd);
  }
  return stream;
}

int open_output(const char* path, const FileIdentity& keep, bool append, int& error) {
  // No O_TRUNC: the file is emptied only once it is known to be one to write.
  const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | (append ? O_APPEND : 0);
  const int fd = ::open(path, flags, 0666);
  if (fd < 0) {
    error = errno == ENXIO ? kNotRegular : errno;
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = errno;
  } else if (!S_ISREG(status.st_mode)) {
    error = kNotRegular;
  } else if (keep.known && static_cast<unsigned long long>(status.st_dev) == keep.device &&
             static_cast<unsigned long long>(status.st_ino) == keep.inode) {
    error = kIsTheInput;
  } else if (!append && status.st_size != 0 && ::ftruncate(fd, 0) != 0) {
    error = errno;
  } else {
    // O_NONBLOCK does nothing to a regular file's reads and writes.
    return fd;
  }
  ::close(fd);
  return -1;
}

namespace {

struct OutputCookie {
  int fd;
  char buffer[kOutputBufferSize];
};

ssize_t write_to_descriptor(void* cookie, const char* bytes, std::size_t size) {
  const int fd = static_cast<OutputCookie*>(cookie)->fd;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // What was written; 0 with errno set when nothing could be.
  return static_cast<ssize_t>(done);
}

int close_descriptor(void* cookie) {
  auto* output = static_cast<OutputCookie*>(cookie);
  const int result = ::close(output->fd);
  delete output;
  return result;
}

}  // namespace

std::FILE* open_output_stream(const char* path, const FileIdentity& keep, int& error) {
  const int fd = open_output(path, keep, false, error);
  if (fd < 0) return nullptr;
  auto* cookie = new (std::nothrow) OutputCookie;
  if (cookie == nullptr) {
    error = ENOMEM;
    ::close(fd);
    return nullptr;
  }
  cookie->fd = fd;
  const cookie_io_functions_t functions{nullptr, write_to_descriptor, nullptr, close_descriptor};
  std::FILE* stream = ::fopencookie(cookie, "w", functions);
  if (stream == nullptr) {
    error = errno;
    ::close(fd);
    delete cookie;
    return nullptr;
  }
  std::setvbuf(stream, cookie->buffer, _IOFBF, sizeof cookie->buffer);
  return stream;
}

std::string open_failure(int error) {
  if (error == kIsTheInput) return "it is the listing being read";
  if (error == kNotRegular) return "it is not a regular file (a FIFO, a device or a socket)";
  return std::strerror(error);
}

}  // namespace vandorak
