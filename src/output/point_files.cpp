#include "output/point_files.h"

#include <cerrno>
#include <cstring>

#include "common/regular_file.h"
#include "output/number_format.h"

namespace vandorak {

namespace {

constexpr ResponseKind kKindOrder[] = {ResponseKind::acceleration, ResponseKind::velocity,
                                       ResponseKind::displacement};
constexpr const char* kComponents[] = {"x", "y", "z", "rx", "ry", "rz"};

}  // namespace

std::vector<PointFile> point_file_set(PointId id, unsigned kinds, bool one_value, bool phases) {
  std::vector<PointFile> files;
  const std::string stem = std::to_string(id);
  for (const ResponseKind kind : kKindOrder) {
    if ((kinds & (1u << static_cast<unsigned>(kind))) == 0) continue;
    const char* const suffixes[] = {"", "2", "ph"};
    for (std::uint8_t set = 0; set < (phases ? 3 : 2); ++set) {
      for (std::uint8_t c = 0; c < (one_value ? 1 : 6); ++c) {
        files.push_back({stem + "_" + kind_word(kind) + suffixes[set] + "." + kComponents[c], kind, set, c, 0});
      }
    }
  }
  return files;
}

PointFileSet::PointFileSet(std::string directory, std::string shown, const FileUnitTable& listing)
    : directory_(std::move(directory)), shown_(std::move(shown)), listing_(listing) {}

PointFileSet::~PointFileSet() {
  for (std::vector<File>& files : files_) {
    for (File& file : files) {
      if (file.stream != nullptr) std::fclose(file.stream);
    }
  }
}

bool PointFileSet::fail(const char* action, const std::string& path, int error) {
  error_ = std::string(action) + " '" + path + "': " +
           (error == kIsTheListing ? "it is the listing being read" : open_failure(error));
  return false;
}

bool PointFileSet::open(PointId id, unsigned kinds, bool one_value, bool phases) {
  one_value_ = one_value;
  phases_ = phases;
  for (std::vector<File>& files : files_) files.clear();
  for (PointFile& file : point_file_set(id, kinds, one_value, phases)) {
    files_[static_cast<std::size_t>(file.kind)].push_back({std::move(file.name), nullptr});
  }
  const FileIdentity listing = listing_.listing_identity();
  for (const ResponseKind kind : kKindOrder) {
    for (File& file : files_[static_cast<std::size_t>(kind)]) {
      const std::string path = directory_.empty() ? file.name : directory_ + "/" + file.name;
      int error = 0;
      file.stream = open_output_stream(path.c_str(), listing, error);
      if (file.stream == nullptr) return fail("cannot create", path, error);
    }
  }
  return true;
}

bool PointFileSet::write(ResponseKind kind, float frequency, const std::array<double, 12>& values,
                         const std::array<double, 6>& phases) {
  std::vector<File>& files = files_[static_cast<std::size_t>(kind)];
  if (files.empty()) return true;
  char line[kLineTextSize];
  const std::size_t prefix = prefix_response_line(static_cast<double>(frequency), line);
  // Files of magnitudes, of squares, then of phases, each of per_set components.
  const std::size_t per_set = one_value_ ? 1 : 6;
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::size_t set = k / per_set;
    const std::size_t component = k % per_set;
    const std::size_t length = set == 2 ? finish_phase_line(phases[component], prefix, line)
                                        : finish_response_line(values[6 * set + component], prefix, line);
    // One thread writes: no lock taken for every line.
#if defined(__GLIBC__)
    const std::size_t written = fwrite_unlocked(line, 1, length, files[k].stream);
#else
    const std::size_t written = std::fwrite(line, 1, length, files[k].stream);
#endif
    if (written != length) {
      return fail("cannot write", directory_.empty() ? files[k].name : directory_ + "/" + files[k].name, errno);
    }
  }
  return true;
}

bool PointFileSet::close(std::FILE* out) {
  bool ok = true;
  for (const ResponseKind kind : kKindOrder) {
    for (File& file : files_[static_cast<std::size_t>(kind)]) {
      std::fprintf(out, "\n    %s%s ", shown_.c_str(), file.name.c_str());
      if (file.stream == nullptr) continue;
      if (std::fclose(file.stream) != 0 && ok) {
        ok = fail("cannot write", directory_.empty() ? file.name : directory_ + "/" + file.name, errno);
      }
      file.stream = nullptr;
    }
  }
  return ok;
}

}  // namespace vandorak
