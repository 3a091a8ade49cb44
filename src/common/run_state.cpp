#include "common/run_state.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/regular_file.h"

namespace vandorak {

RunState::~RunState() {
  for (FileUnit& unit : units.units) {
    if (unit.stream != nullptr) {
      std::fclose(unit.stream);
      unit.stream = nullptr;
    }
  }
}

std::string FileUnitTable::path_of(int unit) const {
  const std::string& name = units[static_cast<std::size_t>(unit)].name;
  if (directory.empty()) return name;
  return directory + "/" + name;
}

bool FileUnitTable::is_the_listing(const std::string& path) const {
  struct stat status {};
  return listing_known && ::stat(path.c_str(), &status) == 0 &&
         static_cast<unsigned long long>(status.st_dev) == listing_device &&
         static_cast<unsigned long long>(status.st_ino) == listing_inode;
}

FileIdentity FileUnitTable::listing_identity() const { return {listing_known, listing_device, listing_inode}; }

std::FILE* FileUnitTable::open(int unit, const char* mode) {
  FileUnit& file = (*this)[unit];
  const std::string path = path_of(unit);
  if (mode[0] == 'w') {
    // The listing under a written file's name is refused once open, before
    // it could be emptied.
    int error = 0;
    std::FILE* stream = open_output_stream(path.c_str(), listing_identity(), error);
    if (stream == nullptr) file.error = error;
    return stream;
  }
  // Creating a file under the listing's own name would empty the input.
  if (is_the_listing(path)) {
    file.error = kIsTheListing;
    return nullptr;
  }
  int error = 0;
  std::FILE* stream = open_regular(path, mode, error);
  if (stream == nullptr) file.error = error;
  return stream;
}

std::string FileUnitTable::reason(int unit) const {
  const int error = units[static_cast<std::size_t>(unit)].error;
  if (error == kIsTheListing) return "it is the listing being read";
  if (error == 0) return "unknown error";
  return open_failure(error);
}

long long modification_ns(const struct stat& status) {
  return static_cast<long long>(status.st_mtim.tv_sec) * 1000000000LL + static_cast<long long>(status.st_mtim.tv_nsec);
}

double acceleration_divisor(ResponseKind kind, int unit_answer, double gravity) {
  return kind == ResponseKind::acceleration && unit_answer == 1 ? gravity : 1.0;
}

}  // namespace vandorak
