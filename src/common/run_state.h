// The fixed holders shared by the passes over a listing, and the file units.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/listing_stream.h"
#include "common/regular_file.h"
#include "common/response_stream.h"

namespace vandorak {

static_assert(sizeof(int) == 4, "node ids are read with %d into a 32-bit int");

constexpr int kUnitCount = 49;

// The listing's acceleration unit per g that translational accelerations
// are divided by when the unit question is answered 1: 386 (in/s^2).
constexpr double kInchesPerSecondSquaredPerG = 386.0;
constexpr int kListingUnit = 0;
constexpr int kNodeListUnit = 21;
constexpr const char* kNodeListName = "sdfsd.txt";

// errno-style code of a unit whose file would be the listing itself.
constexpr int kIsTheListing = kIsTheInput;


// A file unit: a name and, while the file is open, its stream.
struct FileUnit {
  std::string name;
  std::FILE* stream = nullptr;
  int error = 0;  // errno of the unit's last failure, or kIsTheListing
};

class RunObserver;

// Takes a node's response lines in place of its files' streams, for runs
// whose files are written in the background.
class LineSink {
 public:
  // Six values as written (translations divided), of one kind and frequency.
  virtual void add_line(ResponseKind kind, float frequency, const double* values) = 0;
  // The phases of the line added last, in degrees from 0 to under 360.
  virtual void add_phases(const double* phases) = 0;

 protected:
  ~LineSink() = default;
};

// Units 0 to 48, addressed by number: 0 the listing, 1-12 acceleration
// responses, 13-18 their phases, 21 the node-list file, 31-42 displacement
// responses, 43-48 their phases.
struct FileUnitTable {
  std::array<FileUnit, kUnitCount> units;
  // Where the written files go; empty for the working directory. Unit
  // names stay bare file names.
  std::string directory;
  // The listing's device and inode, once it is open: no written file may be it.
  bool listing_known = false;
  unsigned long long listing_device = 0;
  unsigned long long listing_inode = 0;
  // Its size and modification time then: a listing that changes under the
  // run would give results of two listings.
  long long listing_size = 0;
  long long listing_mtime_ns = 0;
  // Sees every response line set written, as written.
  RunObserver* observer = nullptr;
  // Whether each node also gets its phase files (units 13-18 and 43-48),
  // and the response lines whose phase line was incomplete, left out of
  // them.
  bool phases = false;
  std::size_t incomplete_phase_lines = 0;
  // When set, the response units open no stream: their lines go here.
  LineSink* sink = nullptr;

  FileUnit& operator[](int unit) { return units[static_cast<std::size_t>(unit)]; }

  // The path a written unit's file has.
  std::string path_of(int unit) const;
  // Opens unit's file by its name in the output directory with mode,
  // refusing the listing itself. On failure returns null and sets the
  // unit's error.
  std::FILE* open(int unit, const char* mode);
  // True when path names the listing being read (no written file may).
  bool is_the_listing(const std::string& path) const;
  FileIdentity listing_identity() const;
  // Describes the unit's last failure, for diagnostics.
  std::string reason(int unit) const;
};

constexpr int kLineSize = 200;  // one read takes at most kLineSize - 1 characters

// The last three lines read by the scan, plus a scratch line for skipped
// lines. Never cleared: it keeps its lines across rewinds of the listing.
struct LineWindow {
  std::array<std::array<char, kLineSize>, 4> buffers{};
  char* two_back = buffers[0].data();
  char* one_back = buffers[1].data();
  char* current = buffers[2].data();
  char* scratch = buffers[3].data();

  LineWindow() = default;
  LineWindow(const LineWindow&) = delete;
  LineWindow& operator=(const LineWindow&) = delete;
};

constexpr int kTokenCount = 8;
constexpr int kTokenSize = 20;  // a token keeps at most kTokenSize - 1 characters

// Eight token fields. A split overwrites only as many as the line has tokens;
// the others keep what an earlier split left in them.
struct TokenHolders {
  std::array<std::array<char, kTokenSize>, kTokenCount> fields{};

  // 1-based, as the listing's columns are counted.
  const char* token(int n) const { return fields[static_cast<std::size_t>(n - 1)].data(); }
};

// One node record pair. Fields a read does not convert keep their last values.
struct NodeRecord {
  int node_id = 0;
  int type_code = 0;
  std::array<double, 3> translation{};  // T1..T3 magnitudes
  std::array<double, 3> rotation{};     // R1..R3 magnitudes
  // T1..R3 in 32 bits each when their text was a short decimal, else 0
  // (see short_decimal in listing/scanner.h): what a recording keeps.
  std::array<std::uint32_t, 6> short_forms{};
  std::array<double, 6> phase{};        // P1..P6 as printed, in degrees
  int phase_count = 0;                  // of them, converted by the last read that kept them

  // T1 T2 T3 R1 R2 R3.
  std::array<double, 6> magnitudes() const {
    return {translation[0], translation[1], translation[2], rotation[0], rotation[1], rotation[2]};
  }
};


// Node ids of the first complex acceleration block, in listing order.
using NodeList = std::vector<std::int32_t>;

// What a run shows besides its console text, so that reports can be made
// from the very values written. Every call has a default that does nothing.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The files that follow are those of this subcase, in directory (under
  // the output directory; empty for the output directory itself). Runs
  // that do not name their subcases never call it: all is subcase 1.
  virtual void subcase_started(int /*subcase*/, const std::string& /*directory*/) {}
  // The listing is open: the name of its layout and the run's title line
  // ("" when it sets none).
  virtual void listing_opened(const char* /*layout*/, const std::string& /*title*/) {}
  // One row of the eigenvalue table: the mode number as printed, and Hz.
  virtual void natural_frequency(const char* /*mode*/, double /*hz*/) {}
  // The response points were found: the length of the node list, and the
  // complex response blocks read to find them (0 when not counted).
  virtual void points_found(std::size_t /*points*/, long /*blocks*/) {}
  // Something was passed over or looks wrong; the run goes on. The text is
  // what standard error shows after "vandorak: warning: ".
  virtual void warning(const std::string& /*text*/) {}
  // The points' passes are about to start, and this process still has one
  // thread: from here on the files may be written by threads. Whatever
  // starts processes for the passes starts them now, since a process
  // forked beside running threads may inherit a lock no one will release.
  virtual void passes_starting() {}
  // A node's pass is about to write its files (pass counts from 0).
  virtual void node_pass_started(PointId /*id*/, std::size_t /*pass*/, std::size_t /*passes*/) {}
  // The point whose pass started carries one value (a scalar or extra
  // point): its lines' first magnitude, the others 0. Told right after
  // node_pass_started.
  virtual void point_carries_one_value() {}
  // Twelve values were written for one block: six magnitudes (divided as
  // written), then their squares. A point that carries one value has it
  // as the first magnitude, the others 0.
  virtual void response_line(ResponseKind /*kind*/, float /*frequency*/, const double* /*values*/) {}
  // The six phases of that line, in degrees from 0 to under 360 (0 where
  // the magnitude is 0), after response_line, for runs that read them.
  virtual void response_phases(ResponseKind /*kind*/, float /*frequency*/, const double* /*phases*/) {}
  // The node's pass closed this many response files.
  virtual void files_written(std::size_t /*count*/) {}
  // The node's files are closed; bytes_scanned is what its pass read of
  // the listing (0 when it was answered from a recording).
  virtual void node_pass_finished(PointId /*id*/, std::size_t /*bytes_scanned*/) {}
};

// Console output and the key wait, handed to every pass so a test can
// capture what the user would see.
struct Console {
  std::FILE* out = stdout;
  void (*wait_key)() = nullptr;

  void wait() const {
    if (wait_key != nullptr) wait_key();
  }
};

// Everything a run keeps from its first prompt to its end.
struct RunState {
  FileUnitTable units;
  ListingStream listing;  // reads unit 0
  LineWindow window;
  TokenHolders tokens;
  NodeRecord record;
  float block_frequency = 0.0f;
  NodeList nodes;
  // The node-list file as the last pass read it back: the same text again
  // is not parsed again.
  std::string node_list_text;
  std::string node_list_previous;
  bool node_list_parsed = false;
  std::size_t node_list_count = 0;
  RunObserver* observer = nullptr;
  int unit_answer = 0;
  // What the answer 1 divides translational accelerations by.
  double gravity = kInchesPerSecondSquaredPerG;
  std::int32_t node_of_interest = 0;

  RunState() = default;
  RunState(const RunState&) = delete;
  RunState& operator=(const RunState&) = delete;
  ~RunState();
};

// A file's modification time in nanoseconds, as stat gives it.
long long modification_ns(const struct stat& status);

// gravity for acceleration blocks when the unit question was answered 1, else 1.0.
double acceleration_divisor(ResponseKind kind, int unit_answer, double gravity = kInchesPerSecondSquaredPerG);

}  // namespace vandorak
