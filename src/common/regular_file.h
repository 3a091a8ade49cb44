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

// The reason for an error of open_regular.
std::string open_failure(int error);

}  // namespace vandorak
