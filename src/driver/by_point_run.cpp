#include "driver/by_point_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "driver/console.h"
#include "driver/stops.h"
#include "output/background_writer.h"
#include "output/point_files.h"
#include "output/response_files.h"
#include "recording/point_collector.h"
#include "recording/series_store.h"

namespace vandorak {

namespace {

constexpr std::uint32_t kNoSeries = UINT32_MAX;

// One point's files in one subcase.
struct PointPass {
  std::size_t subcase;  // index into the collector's subcases
  std::size_t point;    // index into the collector's points
  std::uint32_t series; // its records in the store, or kNoSeries
};

std::string joined(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (name.empty()) return directory;
  return directory + "/" + name;
}

// Stops the run on a point's files that could not be made or written.
[[noreturn]] void stop_on_files(const Console& console, const std::string& reason) {
  report(reason);
  std::fprintf(console.out, "Output file error \n");
  stop_after_key(console, "\n press any key to exit \n");
}

// Writes the passes in order as the store hands back their records.
class PassWriter : public SeriesVisitor {
 public:
  // With a background writer, the files are written there and console is
  // its held-back text; shown is where the text goes (for a stop on files
  // that failed).
  PassWriter(RunState& state, const Console& console, const Console& shown, const RunOptions& options,
             const PointCollector& points, const std::vector<PointPass>& passes, BackgroundWriter* background)
      : state_(state),
        console_(console),
        shown_(shown),
        options_(options),
        collector_(points),
        passes_(passes),
        background_(background) {}

  bool begin_series(std::uint32_t series) override {
    // Passes whose point has no record in their subcase get empty files.
    while (next_ < passes_.size() && passes_[next_].series != series) {
      begin(passes_[next_]);
      end();
      ++next_;
    }
    if (next_ < passes_.size()) begin(passes_[next_]);
    return true;
  }
  bool record(const StoredRecord& stored) override {
    const ResponseKind kind = stored.response_kind();
    const std::array<double, 12> values =
        response_values(stored.magnitudes, acceleration_divisor(kind, state_.unit_answer, state_.gravity));
    const std::array<double, 6> phases{stored.phases[0], stored.phases[1], stored.phases[2],
                                       stored.phases[3], stored.phases[4], stored.phases[5]};
    if (background_ != nullptr) {
      background_->add_line(kind, stored.frequency, values.data());
      if (options_.phases) background_->add_phases(phases.data());
    } else if (!files_->write(kind, stored.frequency, values, phases)) {
      stop_on_output(files_->error());
    }
    if (state_.observer != nullptr) {
      state_.observer->response_line(kind, stored.frequency, values.data());
      if (options_.phases) state_.observer->response_phases(kind, stored.frequency, phases.data());
    }
    return true;
  }
  bool end_series(std::uint32_t /*series*/) override {
    if (next_ < passes_.size()) {
      end();
      ++next_;
    }
    return true;
  }
  // The passes after the last one with records.
  void finish() {
    for (; next_ < passes_.size(); ++next_) {
      begin(passes_[next_]);
      end();
    }
  }

 private:
  [[noreturn]] void stop_on_output(const std::string& reason, const Console* console = nullptr) {
    stop_on_files(console != nullptr ? *console : console_, reason);
  }

  void begin(const PointPass& pass) {
    const Subcase& subcase = collector_.subcases()[pass.subcase];
    const bool several = collector_.subcases().size() > 1;
    if (pass.subcase != current_subcase_) {
      current_subcase_ = pass.subcase;
      subdirectory_ = several ? subcase_directory(subcase) : std::string();
      if (several) {
        const std::string path = joined(options_.output_directory, subdirectory_);
        if (::mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
          stop_on_output("cannot make directory " + quoted(path) + ": " + std::strerror(errno));
        }
        if (subcase.repeat > 0) {
          std::fprintf(console_.out, "\n\n subcase %d, table %d \n", subcase.id, subcase.repeat + 1);
        } else {
          std::fprintf(console_.out, "\n\n subcase %d \n", subcase.id);
        }
      }
      if (state_.observer != nullptr) state_.observer->subcase_started(subcase.id, subdirectory_);
      in_subcase_ = 0;
    }
    const Point& point = collector_.points()[pass.point];
    std::fprintf(console_.out, "\n\n im=%ld  many=%ld\n", static_cast<long>(in_subcase_),
                 static_cast<long>(collector_.points().size()));
    ++in_subcase_;
    std::fprintf(console_.out, "w  %ld %ld  \n", static_cast<long>(point.id), 0L);
    std::fprintf(console_.out, "\n outputfiles \n");
    std::fprintf(console_.out, "\n");
    if (state_.observer != nullptr) {
      state_.observer->node_pass_started(point.id, done_, passes_.size());
      if (point.one_value) state_.observer->point_carries_one_value();
    }
    if (background_ != nullptr) {
      background_files_ = point_file_set(point.id, subcase.kinds, point.one_value, options_.phases);
      background_->start_point(point.id, joined(options_.output_directory, subdirectory_), background_files_);
    } else {
      files_.emplace(joined(options_.output_directory, subdirectory_),
                     subdirectory_.empty() ? std::string() : subdirectory_ + "/", state_.units);
      note_node_being_written(point.id);
      if (!files_->open(point.id, subcase.kinds, point.one_value, options_.phases)) stop_on_output(files_->error());
    }
    std::fprintf(console_.out, " core1 \n");
    current_point_ = point.id;
  }

  void end() {
    std::size_t written = 0;
    if (background_ != nullptr) {
      background_->mark_write_stop();
      std::fprintf(console_.out, "\n closefiles\n");
      const std::string shown = subdirectory_.empty() ? std::string() : subdirectory_ + "/";
      for (const PointFile& file : background_files_) {
        std::fprintf(console_.out, "\n    %s%s ", shown.c_str(), file.name.c_str());
      }
      written = background_files_.size();
      if (const BackgroundWriter::Failure* failure = background_->end_point()) {
        stop_on_output(failure->reason(), &shown_);
      }
    } else {
      std::fprintf(console_.out, "\n closefiles\n");
      if (!files_->close(console_.out)) stop_on_output(files_->error());
      written = files_->count();
      files_.reset();
      clear_node_being_written();
    }
    ++done_;
    if (state_.observer != nullptr) {
      state_.observer->files_written(written);
      state_.observer->node_pass_finished(current_point_, 0);
    }
  }

  RunState& state_;
  const Console& console_;
  const Console& shown_;
  const RunOptions& options_;
  const PointCollector& collector_;
  const std::vector<PointPass>& passes_;
  std::size_t next_ = 0;
  std::size_t done_ = 0;
  std::size_t current_subcase_ = SIZE_MAX;
  std::size_t in_subcase_ = 0;
  std::string subdirectory_;
  PointId current_point_ = 0;
  std::optional<PointFileSet> files_;
  BackgroundWriter* background_;
  std::vector<PointFile> background_files_;
};

std::string id_list(const std::vector<PointId>& ids) {
  std::string text;
  for (std::size_t i = 0; i < ids.size() && i < 10; ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(ids[i]);
  }
  if (ids.size() > 10) text += " and " + std::to_string(ids.size() - 10) + " more";
  return text;
}


// A family read point by point: one read records the whole file (in open),
// then the stages print and write from the record.
class ByPointFamily : public InputFamily {
 public:
  explicit ByPointFamily(std::unique_ptr<PointReader> reader) : reader_(std::move(reader)) {}

  const char* name() const override { return reader_->name(); }
  std::string title() const override { return reader_->title(); }
  void open(RunState& state, const Console& console, const RunOptions& options) override;
  int print_natural_frequencies(RunState& state, const Console& console) override;
  void run_stages(RunState& state, std::FILE* in, const Console& console, const RunOptions& options) override;

 private:
  std::unique_ptr<PointReader> reader_;
  std::unique_ptr<SeriesStore> store_;
  std::unique_ptr<PointCollector> collector_;
  ReadResult read_;
};

void ByPointFamily::open(RunState& state, const Console& /*console*/, const RunOptions& options) {
  store_ = std::make_unique<SeriesStore>(options.recording_budget != 0 ? options.recording_budget
                                                                      : SeriesStore::kDefaultBudget);
  collector_ = std::make_unique<PointCollector>(*store_);
  // Points not asked for are listed, but their records are not kept.
  collector_->keep_only(options.only_nodes);
  collector_->keep_phases(options.phases);
  store_->phases_kept(options.phases);
  state.listing.rewind();
  read_ = reader_->read(state.listing, *collector_, static_cast<std::uint64_t>(state.units.listing_size),
                       options.workers);
  if (!state.listing.read_failed()) state.listing.rewind();
}

int ByPointFamily::print_natural_frequencies(RunState& state, const Console& console) {
  const std::vector<NaturalFrequency>& rows = reader_->natural_frequencies();
  for (const NaturalFrequency& row : rows) {
    std::fprintf(console.out, "%s  %8.2lf \n", row.mode.c_str(), row.hz);
    if (state.observer != nullptr) state.observer->natural_frequency(row.mode.c_str(), row.hz);
  }
  return static_cast<int>(rows.size());
}

void ByPointFamily::run_stages(RunState& state, std::FILE* in, const Console& console, const RunOptions& options) {
  const std::string& listing = state.units.units[kListingUnit].name;
  const std::string file = std::string(reader_->noun()) + " " + quoted(listing);
  std::fprintf(console.out, "\n\n magnitude and phase \n");
  std::fprintf(console.out, "\n\n nodes \n");

  PointCollector& collector = *collector_;
  const ReadResult& read = read_;
  stop_if_listing_failed(state, console);
  if (!read.ok) stop_on_listing(console, file + ", " + read.error);
  if (collector.store_error() != 0) {
    stop_on_listing(console, "keeping the records of " + file + " in a temporary file failed: " +
                                 std::strerror(collector.store_error()));
  }
  const auto warn = [&state](const std::string& text) {
    report("warning: " + text);
    if (state.observer != nullptr) state.observer->warning(text);
  };
  for (const std::string& warning : read.warnings) warn(file + ", " + warning);
  if (const std::size_t late = collector.late_points().size(); late > 0) {
    warn(std::string(late == 1 ? "point " : "points ") + id_list(collector.late_points()) + " of " +
         quoted(listing) + (late == 1 ? " is" : " are") + " not in its first block; " +
         (late == 1 ? "its" : "their") + " files are written too");
  }

  const std::vector<Point>& points = collector.points();
  if (points.empty()) {
    // Nothing is left behind: the node-list file is made only for points.
    report(file + " holds no frequency response: " + reader_->no_response(read));
    std::fprintf(console.out, "\n  Error:  zero nodes detected \n");
    stop_after_key(console, "\n  press any key to exit \n");
  }
  if (collector.curve_records() == 0) {
    // Files of no line are no result.
    char lowest[32];
    std::snprintf(lowest, sizeof lowest, "%g", kFrequencyThreshold);
    report(file + " holds no response at or above " + lowest + " Hz: its " + std::to_string(points.size()) +
           (points.size() == 1 ? " point has" : " points have") + " no curve to write");
    std::fprintf(console.out, "\n  Error:  zero nodes detected \n");
    stop_after_key(console, "\n  press any key to exit \n");
  }
  FileUnit& node_unit = state.units[kNodeListUnit];
  node_unit.stream = state.units.open(kNodeListUnit, "w");
  if (node_unit.stream == nullptr) stop_on_unit(state, console, kNodeListUnit, "cannot create or write");
  std::fprintf(console.out, "\n open %s \n", node_unit.name.c_str());
  std::fprintf(console.out, "\n %s\n \n", collector.first_title().c_str());
  bool written = true;
  for (const Point& point : points) {
    std::fprintf(console.out, "\n %lld", static_cast<long long>(point.id));
    if (std::fprintf(node_unit.stream, "\n %lld", static_cast<long long>(point.id)) < 0 && written) {
      written = false;
      node_unit.error = errno;
    }
  }
  std::fprintf(console.out, "\n\n %d nodes detected \n\n", static_cast<int>(points.size()));
  if (state.observer != nullptr) state.observer->points_found(points.size(), read.response_blocks);
  const bool closed = std::fclose(node_unit.stream) == 0;
  if (!closed && written) node_unit.error = errno;
  node_unit.stream = nullptr;
  if (!written || !closed) stop_on_unit(state, console, kNodeListUnit, "cannot create or write");

  ask_unit_question(state, in, console, options.unit_answer);

  for (const PointId id : options.only_nodes) {
    if (std::none_of(points.begin(), points.end(), [id](const Point& point) { return point.id == id; })) {
      report("node " + std::to_string(id) + " is not in the point list of " + quoted(listing));
      throw RunStopped{2};
    }
  }
  std::vector<PointPass> passes;
  std::vector<std::uint32_t> order;
  for (std::size_t s = 0; s < collector.subcases().size(); ++s) {
    for (std::size_t p = 0; p < points.size(); ++p) {
      if (!options.only_nodes.empty() &&
          std::find(options.only_nodes.begin(), options.only_nodes.end(), points[p].id) == options.only_nodes.end()) {
        continue;
      }
      const std::uint32_t series = collector.series(s, p);
      passes.push_back({s, p, series});
      if (series != kNoSeries) order.push_back(series);
    }
  }
  // With more than one worker the files are written in the background and
  // the passes' text waits for them.
  if (state.observer != nullptr) state.observer->passes_starting();
  std::optional<BackgroundWriter> background;
  if (options.workers > 1) background.emplace(options.workers - 1, console.out, state.units.listing_identity());
  const Console pass_console{background ? background->console() : console.out, console.wait_key};
  PassWriter writer(state, pass_console, console, options, collector, passes, background ? &*background : nullptr);
  if (const int error = store_->visit(order, writer); error != 0) {
    stop_on_listing(pass_console, "reading back the records of " + file +
                                      " from a temporary file failed: " + std::strerror(error));
  }
  writer.finish();
  if (background) {
    if (const BackgroundWriter::Failure* failure = background->finish()) stop_on_files(console, failure->reason());
  }
}

}  // namespace

std::unique_ptr<InputFamily> make_by_point_family(std::unique_ptr<PointReader> reader) {
  return std::make_unique<ByPointFamily>(std::move(reader));
}

}  // namespace vandorak
