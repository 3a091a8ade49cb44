// Several observers of one run, each told every call in the order added.
#pragma once

#include <string>
#include <vector>

#include "common/run_state.h"

namespace vandorak::cli {

// Holds plain pointers and owns none of them, so each observer added must outlive the list and its
// calls.
class ObserverList : public RunObserver {
 public:
  // Adding one observer twice makes it receive each call twice.
  void add(RunObserver& observer) { observers_.push_back(&observer); }

  void subcase_started(int subcase, const std::string& directory) override {
    for (RunObserver* o : observers_) o->subcase_started(subcase, directory);
  }
  void listing_opened(const char* layout, const std::string& title) override {
    for (RunObserver* o : observers_) o->listing_opened(layout, title);
  }
  void natural_frequency(const char* mode, double hz) override {
    for (RunObserver* o : observers_) o->natural_frequency(mode, hz);
  }
  // Every call is forwarded, including ones an observer may not override, such as BatchReports
  // with points_found, response_phases and files_written.
  void points_found(std::size_t points, long blocks) override {
    for (RunObserver* o : observers_) o->points_found(points, blocks);
  }
  void warning(const std::string& text) override {
    for (RunObserver* o : observers_) o->warning(text);
  }
  void passes_starting() override {
    for (RunObserver* o : observers_) o->passes_starting();
  }
  void node_pass_started(PointId id, std::size_t pass, std::size_t passes) override {
    for (RunObserver* o : observers_) o->node_pass_started(id, pass, passes);
  }
  void point_carries_one_value() override {
    for (RunObserver* o : observers_) o->point_carries_one_value();
  }
  // values is passed on unchanged to each observer in turn, so each sees the same array within the
  // one call.
  void response_line(ResponseKind kind, float frequency, const double* values) override {
    for (RunObserver* o : observers_) o->response_line(kind, frequency, values);
  }
  void response_phases(ResponseKind kind, float frequency, const double* phases) override {
    for (RunObserver* o : observers_) o->response_phases(kind, frequency, phases);
  }
  void files_written(std::size_t count) override {
    for (RunObserver* o : observers_) o->files_written(count);
  }
  void node_pass_finished(PointId id, std::size_t bytes_scanned) override {
    for (RunObserver* o : observers_) o->node_pass_finished(id, bytes_scanned);
  }

 private:
  std::vector<RunObserver*> observers_;
};

}  // namespace vandorak::cli
