// Opening the files a run writes or reads back by name, so that a name
// standing for something else than a regular file (a FIFO, a device, a
// socket, a directory) is refused at once instead of blocking the run or
// writing into it.
#pragma once

#include <cstdio>
#include <string>

namespace vandorak {

// errno-style code of a name that exists and is not a regular file.
constexpr int kNotRegular = -2;

// Opens path with fopen's mode ("w", "rb", "a", ...) when it is, or (for
// writing) will be, a regular file: an existing name that is anything else
// is refused, and the open never blocks. Returns null with error set to the
// errno of the failure or kNotRegular.
std::FILE* open_regular(const std::string& path, const char* mode, int& error);

// A file's device and inode.
struct FileIdentity {
  bool known = false;
  unsigned long long device = 0;
  unsigned long long inode = 0;
};

// errno-style code of a file to write that is the file identified as not
// to be written (the input being read).
constexpr int kIsTheInput = -1;

// Opens path for writing as a regular file and returns its descriptor
// (close-on-exec): made when missing; emptied unless append, else written
// at its end. Looks at the file once it is open, not before: a name that
// is anything but a regular file, or is the file `keep` identifies, is
// refused with that file left untouched. The open never blocks. Returns -1
// with error set to the errno of the failure, kNotRegular or kIsTheInput.
int open_output(const char* path, const FileIdentity& keep, bool append, int& error);

// The buffer of a stream open_output_stream makes.
constexpr std::size_t kOutputBufferSize = std::size_t{1} << 16;

// open_output as a stdio stream with a 64 KiB buffer of its own (a
// response file of up to 64 KiB goes out in one write), made without any
// further system call. Returns null with error set as open_output does.
std::FILE* open_output_stream(const char* path, const FileIdentity& keep, int& error);

// The reason for an error of open_regular or open_output.
std::string open_failure(int error);

}  // namespace vandorak
