// Unnamed temporary files for what a run keeps beside its memory budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vandorak {

// A file descriptor of a new unnamed temporary file, gone when closed: in
// directory, or where TMPDIR says when directory is empty (else /tmp), or
// where the C library's tmpfile puts it. -1 when none can be had.
int open_unnamed_temp_file(const std::string& directory = {});

// Writes or reads bytes at offset whole. Return 0 or the errno of the
// failure (EIO for a file shorter than asked).
int write_at(int fd, const void* data, std::size_t bytes, std::uint64_t offset);
int read_at(int fd, void* data, std::size_t bytes, std::uint64_t offset);

}  // namespace vandorak
