// Point records kept in listing order and handed back series by series (a
// series being one point of one subcase), within a fixed memory budget
// whatever the listing's size: records beyond it wait in an unnamed
// temporary file where TMPDIR says (else /tmp), gone when the store is.
// Each budget's worth goes there as a run sorted by series, so that a
// series is gathered back with one read a run, however the listing
// interleaves its points. When no such file can be had, or its disk fills,
// the records it cannot take stay in memory: nothing is lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/response_stream.h"

namespace vandorak {

// 112 bytes: the record's values kept whole (doubles), so that a record
// read back writes the very digits the reader's values give.
struct StoredRecord {
  std::uint32_t series = 0;
  std::uint8_t kind = 0;    // a ResponseKind
  std::uint8_t values = 6;  // magnitudes given
  std::uint16_t unused = 0;
  float frequency = 0;
  std::uint32_t unused2 = 0;
  double magnitudes[6] = {};
  double phases[6] = {};  // degrees, as PointResponse::phases

  ResponseKind response_kind() const { return static_cast<ResponseKind>(kind); }
};
static_assert(sizeof(StoredRecord) == 112, "the store's budget counts records of 112 bytes");

// What the store hands back: the records of each series asked for, series
// after series.
class SeriesVisitor {
 public:
  virtual ~SeriesVisitor() = default;
  // Returns false to stop the visit.
  virtual bool begin_series(std::uint32_t series) = 0;
  virtual bool record(const StoredRecord& record) = 0;
  virtual bool end_series(std::uint32_t series) = 0;
};

class SeriesStore {
 public:
  // 32,768 records in memory at a time (3.5 MiB of 112-byte records). A
  // visit of spilled records gathers each group in that same memory, with
  // a chunk of 448 KiB.
  static constexpr std::size_t kDefaultBudget = std::size_t{32768} * sizeof(StoredRecord);

  // The runs' index: one entry for each series of each run, 256 KiB.
  static constexpr std::size_t kDefaultRunSeries = 32768;

  explicit SeriesStore(std::size_t budget = kDefaultBudget, std::size_t most_run_series = kDefaultRunSeries);
  ~SeriesStore();
  SeriesStore(const SeriesStore&) = delete;
  SeriesStore& operator=(const SeriesStore&) = delete;

  // Records whose phases are all 0 (phases not kept) go to the temporary
  // file without them: 64 bytes a record there instead of 112. Set before
  // the first add.
  void phases_kept(bool kept) { file_record_bytes_ = kept ? sizeof(StoredRecord) : kRecordBytesWithoutPhases; }

  // Adds a record at the end. Returns 0 (a temporary file that cannot take
  // more leaves the records in memory).
  int add(const StoredRecord& record);

  // Records added to series.
  std::size_t count(std::uint32_t series) const { return series < counts_.size() ? counts_[series] : 0; }
  std::size_t total() const { return total_; }
  // Bytes that went to the temporary file.
  std::uint64_t spilled_bytes() const { return spill_end_; }

  // Visits the series of order, in that order, each with its records in
  // the order added (once: a visit may reorder what the store holds).
  // Returns 0, a stop by the visitor included, or the errno of a failed
  // read of the temporary file.
  int visit(const std::vector<std::uint32_t>& order, SeriesVisitor& visitor);

 private:
  struct Group {
    std::vector<std::uint32_t> series;  // in visiting order
    std::size_t records = 0;
    std::uint64_t offset = 0;           // its region in the temporary file
    std::size_t filled = 0;             // records written to the region
  };
  // A run: the buffer's records as they went to the temporary file, sorted
  // by series (each series' records in the order added), with the number
  // of records of each series it holds.
  struct RunSeries {
    std::uint32_t series = 0;
    std::uint32_t records = 0;
  };
  struct Run {
    std::uint64_t offset = 0;
    std::size_t first = 0;  // its entries in run_series_
    std::size_t count = 0;
  };

  static constexpr std::size_t kRecordBytesWithoutPhases = offsetof(StoredRecord, phases);

  bool open_spill();
  // Writes the buffer as a run; false when the file cannot take it.
  bool spill_run();
  // The buffer's places in series order (stable), its series and counts
  // appended to run_series_.
  void sort_buffer();
  // Records to and from the temporary file, in its form; written in order
  // (places in records) when given.
  int write_records(const StoredRecord* records, std::size_t count, std::uint64_t offset,
                    const std::uint32_t* order = nullptr);
  int read_records(StoredRecord* records, std::size_t count, std::uint64_t offset);
  int write_all(const void* data, std::size_t bytes, std::uint64_t offset);
  int read_all(void* data, std::size_t bytes, std::uint64_t offset) const;
  int visit_in_memory(const StoredRecord* records, std::size_t count, const std::vector<std::uint32_t>& series,
                      SeriesVisitor& visitor, bool& stopped) const;
  int visit_spilled(const std::vector<std::uint32_t>& order, SeriesVisitor& visitor);
  std::vector<Group> groups_of(const std::vector<std::uint32_t>& order, std::vector<std::uint32_t>& group_of) const;
  // Each group gathered from the runs, a range of records a run (or a few,
  // for a group whose series are not next to each other in the runs).
  int visit_runs(const std::vector<std::uint32_t>& order, SeriesVisitor& visitor);
  int visit_large_series(std::uint32_t series, SeriesVisitor& visitor, bool& stopped);
  // Copies every record into its group's region of the file.
  int distribute(std::vector<Group>& groups, const std::vector<std::uint32_t>& group_of);
  int visit_groups(const std::vector<Group>& groups, SeriesVisitor& visitor);
  // Gathers each group from the file as the scan left it, reading it once
  // a group: for a file that cannot take the regions.
  int visit_rereading(const std::vector<Group>& groups, const std::vector<std::uint32_t>& group_of,
                      SeriesVisitor& visitor);

  std::size_t capacity_;  // records held in memory
  std::size_t most_run_series_;
  std::vector<StoredRecord> buffer_;
  std::vector<std::uint32_t> counts_;
  std::size_t total_ = 0;
  std::size_t file_record_bytes_ = sizeof(StoredRecord);
  std::vector<unsigned char> packed_;  // a chunk in the file's form
  std::vector<std::uint32_t> places_;  // the buffer in series order
  std::vector<std::uint32_t> tally_;   // counting sort's counts
  std::vector<Run> runs_;
  std::vector<RunSeries> run_series_;
  bool runs_kept_ = true;  // false once the runs' index would pass its limit
  int spill_fd_ = -1;
  bool spill_failed_ = false;
  std::uint64_t spill_end_ = 0;
};

}  // namespace vandorak
