// The families read point by point, each through its own reader, and the
// choice of family from what detection found.
#include <memory>
#include <string>
#include <vector>

#include "driver/by_point_run.h"
#include "driver/classic_run.h"
#include "driver/input_family.h"
#include "f06/reader.h"
#include "op2/reader.h"
#include "punch/reader.h"

namespace vandorak {

namespace {

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i + 1 == items.size() ? " and " : ", ";
    text += items[i];
  }
  return text;
}

class F06Reader : public PointReader {
 public:
  F06Reader(std::string title, std::string no_response)
      : title_(std::move(title)), no_response_(std::move(no_response)) {}

  const char* name() const override { return layout_name(Layout::f06); }
  const char* noun() const override { return "listing"; }
  ReadResult read(ListingStream& input, ResponseSink& sink, std::uint64_t file_size, unsigned threads) override {
    input.rewind();
    modes_ = f06::read_natural_frequencies(input);
    if (input.read_failed()) return {};
    input.rewind();
    // A listing of some size is read in two parts at once. The second
    // part's reader also logs what it reads, and the first one, at its
    // part's end, hands that on while the second reads on: the first part
    // is the shorter, two fifths, so that both end together.
    const std::uint64_t split_near = threads > 1 && file_size >= kSplitBytes ? file_size / 5 * 2 : 0;
    return f06::read_responses(input, sink, split_near);
  }
  const std::vector<NaturalFrequency>& natural_frequencies() const override { return modes_; }
  std::string title() const override { return title_; }
  std::string no_response(const ReadResult& /*read*/) const override {
    if (!no_response_.empty()) return no_response_;
    return "it holds no complex acceleration, velocity or displacement block of grid or scalar points";
  }

 private:
  static constexpr std::uint64_t kSplitBytes = std::uint64_t{4} << 20;

  std::string title_;
  std::string no_response_;
  std::vector<NaturalFrequency> modes_;
};

class Op2Reader : public PointReader {
 public:
  const char* name() const override { return layout_name(Layout::op2); }
  const char* noun() const override { return "OP2 file"; }
  ReadResult read(ListingStream& input, ResponseSink& sink, std::uint64_t file_size, unsigned /*threads*/) override {
    return op2::read(input, sink, contents_, file_size);
  }
  const std::vector<NaturalFrequency>& natural_frequencies() const override { return contents_.modes; }
  std::string title() const override { return contents_.title; }
  std::string no_response(const ReadResult& read) const override {
    if (read.passed_over.empty()) {
      return contents_.has_modes_table ? "it holds real eigenvalues only (LAMA)" : "it holds no table";
    }
    return "its tables hold only " + joined(read.passed_over);
  }

 private:
  op2::Contents contents_;
};

class PunchReader : public PointReader {
 public:
  const char* name() const override { return layout_name(Layout::punch); }
  const char* noun() const override { return "punch file"; }
  ReadResult read(ListingStream& input, ResponseSink& sink, std::uint64_t /*file_size*/,
                  unsigned /*threads*/) override {
    TitleSink titled(sink, title_);
    input.rewind();
    return punch::read_responses(input, titled);
  }
  const std::vector<NaturalFrequency>& natural_frequencies() const override { return modes_; }
  std::string title() const override { return title_; }
  std::string no_response(const ReadResult& read) const override {
    if (read.passed_over.empty()) return "it holds no block of results";
    return "its blocks hold only " + joined(read.passed_over);
  }

 private:
  // Keeps the first block's $TITLE as the run's title, and names the
  // blocks as a listing titles them.
  struct TitleSink : ResponseSink {
    TitleSink(ResponseSink& to, std::string& title) : to_(to), title_(title) {}
    void block(const BlockStart& start) override {
      if (!seen_) title_.assign(start.title);
      seen_ = true;
      BlockStart named = start;
      named.title = complex_block_title(start.kind);
      to_.block(named);
    }
    void response(const PointResponse& record) override { to_.response(record); }
    bool wants_values(PointId point) const override { return to_.wants_values(point); }
    ResponseSink& to_;
    std::string& title_;
    bool seen_ = false;
  };

  std::string title_;
  std::vector<NaturalFrequency> modes_;  // a punch file lists none
};

}  // namespace

std::unique_ptr<InputFamily> make_family(const Detection& detection) {
  switch (detection.layout) {
    case Layout::f06:
      return make_by_point_family(std::make_unique<F06Reader>(detection.title, detection.no_response));
    case Layout::op2: return make_by_point_family(std::make_unique<Op2Reader>());
    case Layout::punch: return make_by_point_family(std::make_unique<PunchReader>());
    case Layout::classic: break;
  }
  return make_classic_family(detection.title);
}

}  // namespace vandorak
