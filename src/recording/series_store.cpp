#include "recording/series_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <numeric>

#include "common/temp_file.h"

namespace vandorak {

namespace {

constexpr std::size_t kRecordBytes = sizeof(StoredRecord);
static_assert(offsetof(StoredRecord, phases) == 64, "a record without its phases is its first 64 bytes");
// Records read from the temporary file at a time.
constexpr std::size_t kChunkRecords = 4096;
constexpr std::uint32_t kNotVisited = UINT32_MAX;

}  // namespace

SeriesStore::SeriesStore(std::size_t budget, std::size_t most_run_series)
    : capacity_(std::max<std::size_t>(budget / kRecordBytes, 64)), most_run_series_(most_run_series) {}

SeriesStore::~SeriesStore() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

bool SeriesStore::open_spill() {
  if (spill_fd_ >= 0) return true;
  if (spill_failed_) return false;
  spill_fd_ = open_unnamed_temp_file();
  spill_failed_ = spill_fd_ < 0;
  return !spill_failed_;
}

int SeriesStore::write_records(const StoredRecord* records, std::size_t count, std::uint64_t offset,
                               const std::uint32_t* order) {
  if (order == nullptr && file_record_bytes_ == kRecordBytes) {
    return write_at(spill_fd_, records, count * kRecordBytes, offset);
  }
  for (std::size_t first = 0; first < count; first += kChunkRecords) {
    const std::size_t n = std::min(kChunkRecords, count - first);
    packed_.resize(n * file_record_bytes_);
    for (std::size_t i = 0; i < n; ++i) {
      const StoredRecord& record = records[order != nullptr ? order[first + i] : first + i];
      std::memcpy(packed_.data() + i * file_record_bytes_, &record, file_record_bytes_);
    }
    if (const int error = write_at(spill_fd_, packed_.data(), packed_.size(), offset + first * file_record_bytes_);
        error != 0) {
      return error;
    }
  }
  return 0;
}

void SeriesStore::sort_buffer() {
  const std::size_t n = buffer_.size();
  places_.resize(n);
  std::uint32_t low = UINT32_MAX;
  std::uint32_t high = 0;
  for (const StoredRecord& record : buffer_) {
    low = std::min(low, record.series);
    high = std::max(high, record.series);
  }
  const std::size_t span = n == 0 ? 0 : std::size_t{high} - low + 1;
  if (span <= 2 * capacity_) {
    // A counting sort over the series the run holds.
    tally_.assign(span + 1, 0);
    for (const StoredRecord& record : buffer_) ++tally_[record.series - low + 1];
    for (std::size_t k = 0; k < span; ++k) {
      if (tally_[k + 1] > 0) run_series_.push_back({static_cast<std::uint32_t>(low + k), tally_[k + 1]});
      tally_[k + 1] += tally_[k];
    }
    for (std::size_t i = 0; i < n; ++i) places_[tally_[buffer_[i].series - low]++] = static_cast<std::uint32_t>(i);
    return;
  }
  // Series ids far apart: a comparison sort.
  std::iota(places_.begin(), places_.end(), 0u);
  std::stable_sort(places_.begin(), places_.end(),
                   [this](std::uint32_t a, std::uint32_t b) { return buffer_[a].series < buffer_[b].series; });
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t series = buffer_[places_[i]].series;
    if (i == 0 || series != run_series_.back().series) run_series_.push_back({series, 0});
    ++run_series_.back().records;
  }
}

bool SeriesStore::spill_run() {
  const std::size_t first_entry = run_series_.size();
  if (runs_kept_) {
    sort_buffer();
    if (run_series_.size() > most_run_series_) {
      // Too many series to index: the file is read as a whole when visited.
      runs_kept_ = false;
      runs_ = {};
      run_series_ = {};
      places_ = {};
      tally_ = {};
    }
  }
  const std::size_t n = buffer_.size();
  if (write_records(buffer_.data(), n, spill_end_, runs_kept_ ? places_.data() : nullptr) != 0) {
    if (runs_kept_) run_series_.resize(first_entry);
    return false;
  }
  if (runs_kept_) runs_.push_back({spill_end_, first_entry, run_series_.size() - first_entry});
  spill_end_ += n * file_record_bytes_;
  buffer_.clear();
  return true;
}

int SeriesStore::read_records(StoredRecord* records, std::size_t count, std::uint64_t offset) {
  if (file_record_bytes_ == kRecordBytes) return read_at(spill_fd_, records, count * kRecordBytes, offset);
  for (std::size_t first = 0; first < count; first += kChunkRecords) {
    const std::size_t n = std::min(kChunkRecords, count - first);
    packed_.resize(n * file_record_bytes_);
    if (const int error = read_at(spill_fd_, packed_.data(), packed_.size(), offset + first * file_record_bytes_);
        error != 0) {
      return error;
    }
    for (std::size_t i = 0; i < n; ++i) {
      StoredRecord& record = records[first + i];
      std::memcpy(static_cast<void*>(&record), packed_.data() + i * file_record_bytes_, file_record_bytes_);
      std::fill(std::begin(record.phases), std::end(record.phases), 0.0);
    }
  }
  return 0;
}

int SeriesStore::add(const StoredRecord& record) {
  // A full disk: what the file holds stays readable, the rest stays here.
  if (buffer_.size() >= capacity_ && !spill_failed_ && open_spill() && !spill_run()) spill_failed_ = true;
  // Without a temporary file the records stay in memory: nothing is lost.
  if (buffer_.capacity() == 0) buffer_.reserve(capacity_);
  buffer_.push_back(record);
  if (record.series >= counts_.size()) counts_.resize(record.series + 1, 0);
  ++counts_[record.series];
  ++total_;
  return 0;
}

int SeriesStore::visit_in_memory(const StoredRecord* records, std::size_t count,
                                 const std::vector<std::uint32_t>& series, SeriesVisitor& visitor,
                                 bool& stopped) const {
  // Each series' records in their order: a counting sort of their places.
  std::vector<std::uint32_t> slot(counts_.size(), kNotVisited);
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (series[i] < slot.size()) slot[series[i]] = static_cast<std::uint32_t>(i);
  }
  std::vector<std::size_t> start(series.size() + 1, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = records[i].series < slot.size() ? slot[records[i].series] : kNotVisited;
    if (at != kNotVisited) ++start[at + 1];
  }
  for (std::size_t i = 0; i < series.size(); ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> places(start.back());
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t at = records[i].series < slot.size() ? slot[records[i].series] : kNotVisited;
    if (at != kNotVisited) places[next[at]++] = static_cast<std::uint32_t>(i);
  }
  for (std::size_t i = 0; i < series.size(); ++i) {
    if (!visitor.begin_series(series[i])) return stopped = true, 0;
    for (std::size_t k = start[i]; k < start[i + 1]; ++k) {
      if (!visitor.record(records[places[k]])) return stopped = true, 0;
    }
    if (!visitor.end_series(series[i])) return stopped = true, 0;
  }
  return 0;
}

int SeriesStore::visit(const std::vector<std::uint32_t>& order, SeriesVisitor& visitor) {
  if (spill_end_ == 0) {
    bool stopped = false;
    return visit_in_memory(buffer_.data(), buffer_.size(), order, visitor, stopped);
  }
  if (!runs_kept_) return visit_spilled(order, visitor);
  // The last records go out as a run too, so that a group's records take
  // the buffer's memory (when the file cannot take them, they stay).
  if (!buffer_.empty() && !spill_failed_) {
    if (spill_run()) {
      places_ = {};
      tally_ = {};
    } else {
      spill_failed_ = true;
    }
  }
  // (That run may have passed the index's limit.)
  return runs_kept_ ? visit_runs(order, visitor) : visit_spilled(order, visitor);
}

std::vector<SeriesStore::Group> SeriesStore::groups_of(const std::vector<std::uint32_t>& order,
                                                       std::vector<std::uint32_t>& group_of) const {
  std::vector<Group> groups;
  group_of.assign(counts_.size(), kNotVisited);
  for (const std::uint32_t series : order) {
    const std::size_t records = count(series);
    if (groups.empty() || (groups.back().records > 0 && groups.back().records + records > capacity_)) {
      groups.emplace_back();
    }
    groups.back().series.push_back(series);
    groups.back().records += records;
    if (series < group_of.size()) group_of[series] = static_cast<std::uint32_t>(groups.size() - 1);
  }
  return groups;
}

int SeriesStore::visit_runs(const std::vector<std::uint32_t>& order, SeriesVisitor& visitor) {
  std::vector<std::uint32_t> group_of;
  const std::vector<Group> groups = groups_of(order, group_of);
  const auto in_group = [&group_of](std::uint32_t series, std::size_t g) {
    return series < group_of.size() && group_of[series] == g;
  };
  std::vector<StoredRecord> arena;
  if (buffer_.empty()) arena.swap(buffer_);  // its capacity, a group's most
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    bool stopped = false;
    if (group.series.size() == 1 && group.records > capacity_) {
      if (const int error = visit_large_series(group.series.front(), visitor, stopped); error != 0) return error;
      if (stopped) return 0;
      continue;
    }
    // From each run, the ranges of the group's series next to each other.
    arena.resize(group.records);
    std::size_t filled = 0;
    for (const Run& run : runs_) {
      std::uint64_t at = 0;  // records into the run
      std::uint64_t from = 0;
      std::size_t count = 0;
      const auto take = [&] {
        if (count == 0) return 0;
        if (filled + count > arena.size()) return EIO;
        const int error = read_records(arena.data() + filled, count, run.offset + from * file_record_bytes_);
        filled += count;
        count = 0;
        return error;
      };
      for (std::size_t k = run.first; k < run.first + run.count; ++k) {
        const RunSeries& entry = run_series_[k];
        if (in_group(entry.series, g)) {
          if (count > 0 && from + count != at) {
            if (const int error = take(); error != 0) return error;
          }
          if (count == 0) from = at;
          count += entry.records;
        }
        at += entry.records;
      }
      if (const int error = take(); error != 0) return error;
    }
    for (const StoredRecord& record : buffer_) {
      if (!in_group(record.series, g)) continue;
      if (filled == arena.size()) return EIO;
      arena[filled++] = record;
    }
    if (const int error = visit_in_memory(arena.data(), filled, group.series, visitor, stopped); error != 0) {
      return error;
    }
    if (stopped) return 0;
  }
  return 0;
}

int SeriesStore::visit_large_series(std::uint32_t series, SeriesVisitor& visitor, bool& stopped) {
  if (!visitor.begin_series(series)) return stopped = true, 0;
  std::vector<StoredRecord> chunk(kChunkRecords);
  for (const Run& run : runs_) {
    std::uint64_t at = 0;
    for (std::size_t k = run.first; k < run.first + run.count; ++k) {
      const RunSeries& entry = run_series_[k];
      if (entry.series != series) {
        at += entry.records;
        continue;
      }
      for (std::size_t first = 0; first < entry.records; first += kChunkRecords) {
        const std::size_t n = std::min<std::size_t>(kChunkRecords, entry.records - first);
        if (const int error = read_records(chunk.data(), n, run.offset + (at + first) * file_record_bytes_);
            error != 0) {
          return error;
        }
        for (std::size_t i = 0; i < n; ++i) {
          if (!visitor.record(chunk[i])) return stopped = true, 0;
        }
      }
      break;
    }
  }
  for (const StoredRecord& record : buffer_) {
    if (record.series == series && !visitor.record(record)) return stopped = true, 0;
  }
  if (!visitor.end_series(series)) return stopped = true, 0;
  return 0;
}

// The records are in the temporary file and the buffer. The series are cut
// into groups that each fit the budget (a series larger than the budget
// alone); one pass copies every record into its group's region of the
// file, then each group is read back whole and visited.
int SeriesStore::visit_spilled(const std::vector<std::uint32_t>& order, SeriesVisitor& visitor) {
  std::vector<std::uint32_t> group_of;
  std::vector<Group> groups = groups_of(order, group_of);
  std::uint64_t offset = spill_end_;
  for (Group& group : groups) {
    group.offset = offset;
    offset += group.records * file_record_bytes_;
  }

  // Distribution: each group gathers its records in a share of the budget
  // and writes them to its region when the share is full. When the file
  // cannot take the regions, each group is gathered from the file as it is.
  if (spill_failed_ || distribute(groups, group_of) != 0) return visit_rereading(groups, group_of, visitor);
  return visit_groups(groups, visitor);
}

int SeriesStore::distribute(std::vector<Group>& groups, const std::vector<std::uint32_t>& group_of) {
  {
    const std::size_t share = std::max<std::size_t>(capacity_ / std::max<std::size_t>(groups.size(), 1), 16);
    std::vector<std::vector<StoredRecord>> pending(groups.size());
    auto flush = [&](std::size_t g) {
      std::vector<StoredRecord>& records = pending[g];
      if (records.empty()) return 0;
      Group& group = groups[g];
      const int error = write_records(records.data(), records.size(), group.offset + group.filled * file_record_bytes_);
      group.filled += records.size();
      records.clear();
      return error;
    };
    auto take = [&](const StoredRecord& record) {
      const std::uint32_t g = record.series < group_of.size() ? group_of[record.series] : kNotVisited;
      if (g == kNotVisited) return 0;
      std::vector<StoredRecord>& records = pending[g];
      if (records.capacity() == 0) records.reserve(share);
      records.push_back(record);
      return records.size() == share ? flush(g) : 0;
    };
    std::vector<StoredRecord> chunk(kChunkRecords);
    const std::uint64_t spilled = spill_end_ / file_record_bytes_;
    for (std::uint64_t first = 0; first < spilled; first += kChunkRecords) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkRecords, spilled - first));
      if (const int error = read_records(chunk.data(), n, first * file_record_bytes_); error != 0) return error;
      for (std::size_t i = 0; i < n; ++i) {
        if (const int error = take(chunk[i]); error != 0) return error;
      }
    }
    for (const StoredRecord& record : buffer_) {
      if (const int error = take(record); error != 0) return error;
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (const int error = flush(g); error != 0) return error;
    }
  }
  buffer_.clear();
  buffer_.shrink_to_fit();
  return 0;
}

int SeriesStore::visit_rereading(const std::vector<Group>& groups, const std::vector<std::uint32_t>& group_of,
                                 SeriesVisitor& visitor) {
  std::vector<StoredRecord> chunk(kChunkRecords);
  const std::uint64_t spilled = spill_end_ / file_record_bytes_;
  std::vector<StoredRecord> arena;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Group& group = groups[g];
    // One large series goes to the visitor as it is read.
    const bool streamed = group.series.size() == 1 && group.records > capacity_;
    if (streamed && !visitor.begin_series(group.series.front())) return 0;
    arena.clear();
    auto take = [&](const StoredRecord& record) {
      if (record.series >= group_of.size() || group_of[record.series] != g) return true;
      if (streamed) return visitor.record(record);
      arena.push_back(record);
      return true;
    };
    for (std::uint64_t first = 0; first < spilled; first += kChunkRecords) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkRecords, spilled - first));
      if (const int error = read_records(chunk.data(), n, first * file_record_bytes_); error != 0) return error;
      for (std::size_t i = 0; i < n; ++i) {
        if (!take(chunk[i])) return 0;
      }
    }
    for (const StoredRecord& record : buffer_) {
      if (!take(record)) return 0;
    }
    if (streamed) {
      if (!visitor.end_series(group.series.front())) return 0;
      continue;
    }
    bool stopped = false;
    if (const int error = visit_in_memory(arena.data(), arena.size(), group.series, visitor, stopped); error != 0) {
      return error;
    }
    if (stopped) return 0;
  }
  return 0;
}

int SeriesStore::visit_groups(const std::vector<Group>& groups, SeriesVisitor& visitor) {
  // Each group back, whole when it fits, else (one large series) in chunks.
  std::vector<StoredRecord> arena;
  for (const Group& group : groups) {
    if (group.records <= capacity_ || group.series.size() != 1) {
      arena.resize(group.records);
      if (const int error = read_records(arena.data(), group.records, group.offset); error != 0) return error;
      bool stopped = false;
      if (const int error = visit_in_memory(arena.data(), arena.size(), group.series, visitor, stopped); error != 0) {
        return error;
      }
      if (stopped) return 0;
      continue;
    }
    const std::uint32_t series = group.series.front();
    if (!visitor.begin_series(series)) return 0;
    std::vector<StoredRecord> chunk(kChunkRecords);
    for (std::size_t first = 0; first < group.records; first += kChunkRecords) {
      const std::size_t n = std::min(kChunkRecords, group.records - first);
      if (const int error = read_records(chunk.data(), n, group.offset + first * file_record_bytes_); error != 0) {
        return error;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (!visitor.record(chunk[i])) return 0;
      }
    }
    if (!visitor.end_series(series)) return 0;
  }
  return 0;
}

}  // namespace vandorak
