// The response files of one point of a listing read point by point:
// twelve files for each kind the point's subcase has (acceleration,
// velocity, displacement), or two for a point that carries one value;
// with the phases, six more (one for a point of one value).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/response_stream.h"
#include "common/run_state.h"

namespace vandorak {

// One file of a point's set: its name and which lines and values it takes.
struct PointFile {
  std::string name;  // a bare file name
  ResponseKind kind = ResponseKind::acceleration;
  std::uint8_t set = 0;        // 0 the magnitudes, 1 their squares, 2 the phases
  std::uint8_t component = 0;  // 0 to 5: x y z rx ry rz
  int unit = 0;                // the file unit it is, for listings of the first layout
};

// The files of point id in the order they are made: for each kind of kinds
// (bit 1 << kind; acceleration, velocity, then displacement) <id>_acc.x ...
// <id>_acc2.rz, then with phases <id>_accph.x ... <id>_accph.rz; only the x
// files when one_value.
std::vector<PointFile> point_file_set(PointId id, unsigned kinds, bool one_value, bool phases);

class PointFileSet {
 public:
  // Files go to directory (empty for the working directory); shown is what
  // the console echo puts before each name ("subcase_2/" or nothing).
  // listing, when known, is the file the run reads: no file written may be it.
  PointFileSet(std::string directory, std::string shown, const FileUnitTable& listing);
  ~PointFileSet();
  PointFileSet(const PointFileSet&) = delete;
  PointFileSet& operator=(const PointFileSet&) = delete;

  // Creates the files of point id for the kinds of kinds (bit 1 << kind),
  // emptying earlier ones: <id>_acc.x ... <id>_acc2.rz (and, with phases,
  // <id>_accph.x ... <id>_accph.rz), then _vel, then _dis; only the x files
  // when one_value. False on failure, with error().
  bool open(PointId id, unsigned kinds, bool one_value, bool phases = false);
  // One line to each file of the kind: the response values of magnitudes,
  // and the phases in degrees (from 0 to under 360) when the files have them.
  bool write(ResponseKind kind, float frequency, const std::array<double, 12>& values,
             const std::array<double, 6>& phases);
  // Closes the files, echoing each name on out. False when a close failed.
  bool close(std::FILE* out);

  // How many files open made.
  std::size_t count() const { return files_[0].size() + files_[1].size() + files_[2].size(); }
  // "cannot create 'path': reason" and the like, for the last failure.
  const std::string& error() const { return error_; }

 private:
  struct File {
    std::string name;
    std::FILE* stream = nullptr;
  };
  bool fail(const char* action, const std::string& path, int error);

  std::string directory_;
  std::string shown_;
  const FileUnitTable& listing_;
  std::array<std::vector<File>, 3> files_;  // by kind
  bool one_value_ = false;
  bool phases_ = false;
  std::string error_;
};

}  // namespace vandorak
