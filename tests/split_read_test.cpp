// Reading a listing in two parts at once hands the sink exactly what one
// reading from the start hands it: the same blocks and records with the
// same line numbers, the same result, warnings and fault; whichever page
// the parts meet at, and whatever happens on either side of it.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/response_log.h"
#include "f06/reader.h"
#include "f06_fixtures.h"
#include "test_support.h"

namespace vandorak {
namespace {

namespace fs = std::filesystem;
using namespace f06_fixtures;
using testing::TextListing;

// Every call the sink gets, written out with every field (numbers in hex,
// exact).
struct Transcript : ResponseSink {
  std::vector<std::string> events;
  bool phases = true;

  void block(const BlockStart& start) override {
    char text[160];
    std::snprintf(text, sizeof text, "block line %ld subcase %d repeat %d kind %d by_point %d %a point %" PRId64
                  " continued %d ",
                  start.line, start.subcase, start.repeat, static_cast<int>(start.kind), start.by_point,
                  static_cast<double>(start.frequency), start.point, start.continued);
    events.push_back(text + std::string(start.title));
  }
  void response(const PointResponse& record) override {
    std::string text(200, '\0');
    text.resize(static_cast<std::size_t>(std::snprintf(
        text.data(), text.size(), "record line %ld subcase %d repeat %d kind %d point %" PRId64 " type %c values %d %a",
        record.line, record.subcase, record.repeat, static_cast<int>(record.kind), record.point, record.type,
        record.values, static_cast<double>(record.frequency))));
    for (const double m : record.magnitudes) text.append(" ").append(hex(m));
    for (const double p : record.phases) text.append(" ").append(hex(p));
    events.push_back(text);
  }
  bool wants_phases() const override { return phases; }

  static std::string hex(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%a", value);
    return text;
  }
};

struct Reading {
  std::vector<std::string> events;
  std::string result;  // ok, error, warnings and blocks
  bool in_two = false;
};

Reading read(const std::string& text, std::uint64_t split_near, bool phases) {
  TextListing listing(text, 4096);
  Transcript transcript;
  transcript.phases = phases;
  Reading reading;
  const ReadResult result = f06::read_responses(listing, transcript, split_near, &reading.in_two);
  reading.events = std::move(transcript.events);
  std::ostringstream summary;
  summary << "ok " << result.ok << " error '" << result.error << "' blocks " << result.response_blocks;
  for (const std::string& warning : result.warnings) summary << "\nwarning " << warning;
  reading.result = summary.str();
  return reading;
}

// The byte offsets of the page headers (a '1' in column 1 after a line end).
std::vector<std::uint64_t> page_headers(const std::string& text) {
  std::vector<std::uint64_t> at;
  for (std::size_t i = 1; i < text.size(); ++i) {
    if (text[i] == '1' && text[i - 1] == '\n') at.push_back(i);
  }
  return at;
}

// Reads text once from the start, then in two parts split near each of up
// to most page headers (and in mid-line before them): the same every time.
// Returns how many split readings there were, and how many of them took
// the second part.
struct Splits {
  int tried = 0;
  int taken = 0;
};
Splits check_every_split(const std::string& name, const std::string& text, std::size_t most = 40) {
  Splits splits;
  for (const bool phases : {false, true}) {
    const Reading whole = read(text, 0, phases);
    EXPECT_FALSE(whole.in_two);
    const std::vector<std::uint64_t> headers = page_headers(text);
    const std::size_t step = std::max<std::size_t>(1, headers.size() / most);
    for (std::size_t h = 0; h < headers.size(); h += step) {
      for (const std::uint64_t near : {headers[h], headers[h] > 7 ? headers[h] - 7 : 1}) {
        SCOPED_TRACE(name + (phases ? " with phases" : "") + ", split near byte " + std::to_string(near));
        const Reading split = read(text, near, phases);
        EXPECT_EQ(split.result, whole.result);
        EXPECT_EQ(split.events.size(), whole.events.size());
        std::size_t e = 0;
        while (e < whole.events.size() && e < split.events.size() && split.events[e] == whole.events[e]) ++e;
        if (e < whole.events.size() || e < split.events.size()) {
          ADD_FAILURE() << "first difference at event " << e << ":\n  split " << (e < split.events.size() ? split.events[e] : "none")
                        << "\n  whole " << (e < whole.events.size() ? whole.events[e] : "none");
          return splits;
        }
        ++splits.tried;
        splits.taken += split.in_two ? 1 : 0;
      }
    }
  }
  return splits;
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// By frequency: pages of one frequency, two subcases, a velocity block.
std::string by_frequency_listing() {
  std::string text = eigen_table(1, {12.5, 40.0});
  int page = 2;
  for (const int subcase : {1, 2}) {
    for (const double hz : {10.0, 20.0, 30.0}) {
      for (const int half : {0, 1}) {
        text += frequency_header(page++, subcase, hz, subcase == 1 ? kAcceleration : kVelocity);
        for (int p = 1; p <= 3; ++p) {
          const int id = half * 10 + p;
          text += point_record(id, 'G', {hz * id, 2.5, 0.0, 1e-3, 2e-3, 3e-3}, {10, 20, 30, 40, 50, 60.5 + id});
        }
      }
    }
  }
  return text + kEndOfJob;
}

// By point, real and imaginary parts, a scalar point among grid points.
std::string by_point_listing() {
  std::string text;
  int page = 1;
  for (const int point : {101, 102, 7}) {
    for (const int part : {0, 1}) {
      text += point_header(page++, 1, point, kDisplacement, true);
      for (int f = 1; f <= 4; ++f) {
        const double hz = 5.0 * (part * 4 + f);
        text += point == 7 ? frequency_record(hz, 'S', {-hz}, {0.5}, false)
                           : frequency_record(hz, 'G', {hz, -1, 0, 0, 2, -3}, {1, 1, 0, 0, -2, 3}, false);
      }
    }
  }
  return text + kEndOfJob;
}

TEST(SplitRead, EachPartingGivesTheSameAsOneReading) {
  const std::string frequency = by_frequency_listing();
  const std::string point = by_point_listing();
  EXPECT_GT(check_every_split("by frequency", frequency).taken, 0);
  EXPECT_GT(check_every_split("by point", point).taken, 0);

  // Faults and warnings on either side of the parting, and listings whose
  // pages do not all name their subcase.
  // The start of the first record line (its TYPE letter G) after from.
  const auto record_after = [&frequency](std::size_t from) {
    return frequency.rfind('\n', frequency.find("      G     ", from)) + 1;
  };
  const std::size_t late_record = record_after(frequency.size() * 3 / 4);
  const std::size_t early_record = record_after(frequency.size() / 8);
  struct Case {
    const char* name;
    std::string text;
  };
  std::vector<Case> cases = {
      {"a bad number late", frequency.substr(0, late_record + 30) + "x" + frequency.substr(late_record + 31)},
      {"a bad number early", frequency.substr(0, early_record + 30) + "x" + frequency.substr(early_record + 31)},
      {"cut inside a record", frequency.substr(0, frequency.find('\n', late_record) + 1)},
      {"no end-of-job line", frequency.substr(0, frequency.size() - kEndOfJob.size())},
      {"no subcase lines", [&] {
         std::string text = point;
         for (std::size_t at = text.find("SUBCASE"); at != std::string::npos; at = text.find("SUBCASE", at)) {
           text.replace(at, 7, "SUBCAZE");
         }
         return text;
       }()},
  };
  // A block's pages after its first naming no subcase: read from the page
  // before, they would seem to be of subcase 1.
  std::string named_once;
  int page = 1;
  for (const int point : {101, 102}) {
    for (int part = 0; part < 3; ++part) {
      named_once += point_header(page++, part == 0 ? 2 : 0, point, kAcceleration);
      for (int f = 1; f <= 3; ++f) {
        named_once += frequency_record(10.0 * (part * 3 + f), 'G', {1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0});
      }
    }
  }
  cases.push_back({"subcase named on a block's first page alone", named_once + kEndOfJob});
  for (const Case& c : cases) check_every_split(c.name, c.text);
}

TEST(SplitRead, RealListingsGiveTheSameInTwoParts) {
  const fs::path folder = fs::path(VANDORAK_SOURCE_DIR) / ".." / "shared" / "real-listings";
  if (!fs::is_directory(folder)) GTEST_SKIP() << "no real listings beside the sources";
  int listings = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "README.md") continue;
    ++listings;
    check_every_split(name, contents(entry.path()), 12);
  }
  EXPECT_GT(listings, 0);
}

TEST(SplitRead, GeneratedListingsOfBothSortsAreTakenInTwo) {
  for (const char* layout : {"sort1", "sort2"}) {
    for (const char* form : {"mag-phase", "real-imag"}) {
      const fs::path path = fs::temp_directory_path() / ("split_read_" + std::string(layout) + form + ".f06");
      const std::string command = std::string("'" GEN_LISTING_BINARY "' --layout ") + layout + " --form " + form +
                                  " --nodes 12 --freqs 40 --subcases 2 --scalar-points 2 > '" + path.string() + "'";
      ASSERT_EQ(std::system(command.c_str()), 0);
      const std::string text = contents(path);
      fs::remove(path);
      // Most split readings of a listing that repeats its header on every
      // page take the second part: all but those parted at its first or
      // last page.
      const Splits splits = check_every_split(std::string(layout) + " " + form, text, 10);
      EXPECT_GE(splits.taken * 4, splits.tried * 3) << splits.taken << " of " << splits.tried;
    }
  }
}

// The log hands on every event in order, moved by the lines given: filled
// whole before the drain (beyond its memory budget, through its temporary
// file), and drained while another thread fills it.
TEST(SplitRead, TheLogHandsOnEveryEventInOrder) {
  Transcript direct;
  const auto fill = [&direct](ResponseSink& sink, bool record) {
    for (int i = 0; i < 3000; ++i) {
      if (i % 100 == 0) {
        BlockStart start;
        start.line = i;
        start.subcase = i / 100 + 1;
        start.by_point = i % 200 == 0;
        start.frequency = 0.5f * static_cast<float>(i);
        start.point = -i;
        start.continued = i % 300 == 0;
        const std::string title = "title " + std::to_string(i);
        start.title = title;
        sink.block(start);
        if (record) direct.block(start);
      }
      PointResponse response;
      response.line = i;
      response.point = INT64_MAX - i;
      response.type = i % 2 ? 'S' : 'G';
      response.values = i % 2 ? 1 : 6;
      response.frequency = static_cast<float>(i) / 3;
      for (std::size_t c = 0; c < 6; ++c) response.magnitudes[c] = 1.0 / (i + 1) + static_cast<double>(c);
      if (i % 3 == 0) response.phases[2] = 359.5;
      sink.response(response);
      if (record) direct.response(response);
    }
  };
  // The lines moved by 0 and by 1000.
  const auto moved = [](std::vector<std::string> events, long lines) {
    for (std::string& event : events) {
      const std::size_t at = event.find("line ") + 5;
      const std::size_t end = event.find(' ', at);
      event.replace(at, end - at, std::to_string(std::stol(event.substr(at, end - at)) + lines));
    }
    return events;
  };
  {
    Transcript drained;
    ResponseLog log(drained, 4096, 1024);
    fill(log, true);
    log.close();
    ASSERT_EQ(log.drain(drained, 1000), 0);
    EXPECT_EQ(log.handed(), direct.events.size());
    EXPECT_EQ(drained.events, moved(direct.events, 1000));
  }
  {
    Transcript drained;
    ResponseLog log(drained, 4096, 1024);
    std::thread filler([&] {
      fill(log, false);
      log.close();
    });
    const int status = log.drain(drained, 0);
    filler.join();
    ASSERT_EQ(status, 0);
    EXPECT_EQ(drained.events, direct.events);
  }
}

}  // namespace
}  // namespace vandorak
