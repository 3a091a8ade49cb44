#include "f06/reader.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/response_log.h"
#include "common/short_decimal.h"
#include "common/signal_end.h"

namespace vandorak::f06 {

namespace {

constexpr std::string_view kEigenvalueTitle = "R E A L   E I G E N V A L U E S";
constexpr std::string_view kComplexTitle = "C O M P L E X   ";
constexpr std::string_view kAccelerationTitle = "C O M P L E X   A C C E L E R A T I O N   V E C T O R";
constexpr std::string_view kVelocityTitle = "C O M P L E X   V E L O C I T Y   V E C T O R";
constexpr std::string_view kDisplacementTitle = "C O M P L E X   D I S P L A C E M E N T   V E C T O R";
constexpr std::string_view kSolutionSet = "(SOLUTION SET)";
constexpr std::string_view kMagnitudePhase = "(MAGNITUDE/PHASE)";
constexpr std::string_view kRealImaginary = "(REAL/IMAGINARY)";
constexpr std::string_view kFrequencyLabel = "FREQUENCY =";
constexpr std::string_view kPointLabel = "POINT-ID =";
constexpr std::string_view kSubcaseLabel = "SUBCASE";
constexpr int kEigenRowNumbers = 7;
constexpr int kHzColumn = 4;  // the fifth number of a row, from 0
// Lines after a page header within which a continued table repeats its title.
constexpr int kTableHeaderLines = 8;

// memmem: about twice as quick as string_view::find on a page header's
// line, which every page's lines are searched in for a few phrases.
bool contains(std::string_view line, std::string_view phrase) {
  return ::memmem(line.data(), line.size(), phrase.data(), phrase.size()) != nullptr;
}

bool is_blank(char c) { return c == ' ' || c == '\r' || c == '\t'; }

std::string_view trimmed_end(std::string_view line) {
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

bool blank_line(std::string_view line) { return trimmed_end(line).empty(); }

// A page header carries the carriage control "1" in column 1.
bool page_header(std::string_view line) { return !line.empty() && line.front() == '1'; }

const char* skip_blanks(const char* p, const char* end) {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

// A double at p (exactly as strtod rounds it), advancing p; false when no
// number stands there.
bool take_number(const char*& p, const char* end, double& value) {
  if (short_decimal::take(p, end, value)) return true;
  const char* first = p;
  if (first != end && *first == '+') ++first;
  // One sign at most, as strtod reads it: "+-2.5" is no number.
  if (first != p && first != end && *first == '-') return false;
  const std::from_chars_result result = std::from_chars(first, end, value, std::chars_format::general);
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double's range: what strtod gives (0 or infinity, signed).
    std::string text(p, result.ptr);
    value = std::strtod(text.c_str(), nullptr);
  } else if (result.ec != std::errc{}) {
    return false;
  }
  p = result.ptr;
  return true;
}

template <typename Int>
bool take_int(const char*& p, const char* end, Int& value) {
  const std::from_chars_result result = std::from_chars(p, end, value);
  if (result.ec != std::errc{}) return false;
  p = result.ptr;
  return true;
}

// The numbers of a line up to its end, at most 7 more are looked at.
int count_numbers(std::string_view line, double* values, int most) {
  const char* p = line.data();
  const char* end = p + line.size();
  int count = 0;
  for (;;) {
    p = skip_blanks(p, end);
    if (p == end) return count;
    double value = 0;
    if (count == most || !take_number(p, end, value)) return -1;
    if (p != end && !is_blank(*p)) return -1;
    values[count++] = value;
  }
}

// The number after label in line, or false.
bool number_after(std::string_view line, std::string_view label, double& value) {
  const std::size_t at = line.find(label);
  if (at == std::string_view::npos) return false;
  const char* end = line.data() + line.size();
  const char* p = skip_blanks(line.data() + at + label.size(), end);
  return take_number(p, end, value);
}

std::string located(long line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

std::string shown(std::string_view text) {
  text = trimmed_end(text);
  const char* p = skip_blanks(text.data(), text.data() + text.size());
  text.remove_prefix(static_cast<std::size_t>(p - text.data()));
  const bool cut = text.size() > 40;
  std::string quoted(1, '\'');
  quoted.append(text.substr(0, 40));
  quoted.append(cut ? "...'" : "'");
  return quoted;
}

// The kind a complex title names, or false for other complex blocks
// (loads, element forces, stresses).
bool response_title(std::string_view line, ResponseKind& kind) {
  if (contains(line, kAccelerationTitle)) {
    kind = ResponseKind::acceleration;
  } else if (contains(line, kVelocityTitle)) {
    kind = ResponseKind::velocity;
  } else if (contains(line, kDisplacementTitle)) {
    kind = ResponseKind::displacement;
  } else {
    return false;
  }
  return true;
}

// Reads lines with their numbers.
class Lines {
 public:
  explicit Lines(ListingStream& listing, const std::atomic<bool>* stop = nullptr) : listing_(listing), stop_(stop) {}
  bool next(std::string_view& line) {
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
      stopped_ = true;
      return false;
    }
    start_ = listing_.consumed();
    if (overlong_ || !listing_.next_view(line)) return false;
    ++number_;
    // A line beyond the longest a listing may have ends the reading.
    if (listing_.last_line_cut()) {
      overlong_ = true;
      return false;
    }
    return true;
  }
  long number() const { return number_; }
  bool overlong() const { return overlong_; }
  // The byte offset of the line read last.
  std::uint64_t start() const { return start_; }
  // True when the reading was stopped from another thread.
  bool stopped() const { return stopped_; }

 private:
  ListingStream& listing_;
  const std::atomic<bool>* stop_;
  long number_ = 0;
  std::uint64_t start_ = 0;
  bool overlong_ = false;
  bool stopped_ = false;
};

// The first line of a record: carriage control, the point id (by
// frequency) or frequency (by point), the TYPE letter, the values.
struct RecordHead {
  PointId point = 0;
  double frequency = 0;
  char type = 'G';
  int count = 0;
  std::array<double, 6> values{};
};

// Values of one line of a record from p on: the count read, or -1 when
// something there is not a number (where set to its place).
int take_values(const char* p, const char* end, std::array<double, 6>& values, const char*& where) {
  int count = 0;
  for (;;) {
    p = skip_blanks(p, end);
    if (p == end) return count;
    where = p;
    if (count == 6 || !take_number(p, end, values[static_cast<std::size_t>(count)])) return -1;
    if (!std::isfinite(values[static_cast<std::size_t>(count)])) return -1;
    // A negative number's sign may touch the field before; anything else may not.
    if (p != end && !is_blank(*p) && *p != '-') return -1;
    ++count;
  }
}

// How many values a point of this TYPE carries on each line.
int values_of(char type) { return type == 'S' || type == 'E' || type == 'M' ? 1 : 6; }

bool known_type(char type) { return type == 'G' || type == 'S' || type == 'E' || type == 'M' || type == 'H'; }

// Parses a record's first line; on failure sets error (without the line
// number).
bool parse_record_head(std::string_view line, bool by_point, RecordHead& head, std::string& error) {
  const char* p = line.data();
  const char* end = p + line.size();
  if (p != end && (*p == '0' || *p == ' ')) ++p;
  p = skip_blanks(p, end);
  const char* id_at = p;
  if (by_point) {
    if (!take_number(p, end, head.frequency)) {
      error = "expected a record starting with its frequency, found " + shown({id_at, end});
      return false;
    }
  } else if (!take_int(p, end, head.point)) {
    error = "expected a record starting with its point id, found " + shown({id_at, end});
    return false;
  }
  if (p == end || !is_blank(*p)) {
    error = "expected a blank after the record's first field, found " + shown({id_at, end});
    return false;
  }
  p = skip_blanks(p, end);
  if (p == end || !(*p >= 'A' && *p <= 'Z') || (p + 1 != end && !is_blank(p[1]))) {
    error = "expected the TYPE letter of the record, found " + shown({p, end});
    return false;
  }
  head.type = *p++;
  if (!known_type(head.type)) {
    error = std::string("unknown TYPE letter '") + head.type + "' (expected G, S, E, M or H)";
    return false;
  }
  const char* where = p;
  head.count = take_values(p, end, head.values, where);
  if (head.count < 0) {
    error = "expected a number in column " + std::to_string(where - line.data() + 1) + ", found " +
            shown({where, end});
    return false;
  }
  const int expected = values_of(head.type);
  if (head.count != expected && !(head.type == 'H' && head.count == 1)) {
    error = "expected " + std::to_string(expected) + " values after TYPE " + head.type + ", found " +
            std::to_string(head.count);
    return false;
  }
  return true;
}

// The subcase id a page's subcase line names: "SUBCASE" (the last on the
// line), blanks, then a digit or a sign and a digit. id is the number in
// 64 bits, INT64_MAX when beyond them, INT64_MIN when the digits after a
// sign are missing. False when the line names none.
bool subcase_of(std::string_view line, std::int64_t& id) {
  const std::size_t at = line.rfind(kSubcaseLabel);
  if (at == std::string_view::npos) return false;
  const char* end = line.data() + line.size();
  const char* p = skip_blanks(line.data() + at + kSubcaseLabel.size(), end);
  const bool sign = p != end && (*p == '-' || *p == '+');
  const char* digits = sign ? p + 1 : p;
  if (digits == end || *digits < '0' || *digits > '9') return false;
  if (*p == '+') ++p;
  if (!take_int(p, end, id)) id = *digits == '-' ? INT64_MIN : INT64_MAX;
  return true;
}

// A title the solvers space out, as "C O M P L E X" or "F O R C E S":
// four capital letters, each followed by one blank.
bool spaced_title(std::string_view line) {
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  for (std::size_t i = 0; i + 6 < line.size(); ++i) {
    if (capital(line[i]) && line[i + 1] == ' ' && capital(line[i + 2]) && line[i + 3] == ' ' &&
        capital(line[i + 4]) && line[i + 5] == ' ' && capital(line[i + 6])) {
      return true;
    }
  }
  return false;
}

// Why a frequency cannot be taken, or empty: not finite, negative, or
// beyond single precision's range.
std::string bad_frequency(double hz) {
  if (!std::isfinite(hz)) return "a frequency that is no finite number";
  if (hz < 0) return "a negative frequency";
  if (hz > static_cast<double>(std::numeric_limits<float>::max())) return "a frequency beyond single precision's range";
  return {};
}

// The solvers' closing lines: "* * * END OF JOB * * *", and NASTRAN-95's
// end time and wall clock.
bool end_of_job(std::string_view line) {
  return contains(line, "END OF JOB") || contains(line, "TOTAL WALL CLOCK TIME") || contains(line, " END TIME:");
}

class ReadAhead;

// What of a reader's state decides how it reads on from a line: the block
// read last and what the pages before named. Two readers that come to the
// same line with the same course (and the same line before it) read on
// alike.
struct Course {
  bool have_block = false;
  int subcase = 1;
  ResponseKind kind = ResponseKind::displacement;
  bool by_point = false;
  float frequency = 0;
  PointId point = 0;
  bool real_imaginary = false;
  bool named = false;
  bool defaulted = false;
  bool untitled = false;

  bool operator==(const Course&) const = default;
};

// Takes nothing: a reader reading ahead warms up through the page before
// its part.
struct NoSink : ResponseSink {
  void response(const PointResponse& /*record*/) override {}
};

// Passes the first calls over (those handed on already from a part read
// ahead, read again here), then hands the rest on.
class SkippingSink : public ResponseSink {
 public:
  SkippingSink(ResponseSink& to, std::uint64_t skip) : to_(to), skip_(skip) {}
  void block(const BlockStart& start) override {
    if (skip_ > 0) {
      --skip_;
    } else {
      to_.block(start);
    }
  }
  void response(const PointResponse& record) override {
    if (skip_ > 0) {
      --skip_;
    } else {
      to_.response(record);
    }
  }
  bool wants_values(PointId point) const override { return to_.wants_values(point); }
  bool wants_phases() const override { return to_.wants_phases(); }

 private:
  ResponseSink& to_;
  std::uint64_t skip_;
};

class BlockReader {
 public:
  BlockReader(ListingStream& listing, ResponseSink& sink, const std::atomic<bool>* stop = nullptr)
      : lines_(listing, stop), sink_(&sink), phases_(sink.wants_phases()) {}

  // Hands the reading on to ahead when the line at byte offset cut comes
  // to be read between blocks.
  void hand_over_at(std::uint64_t cut, ReadAhead& ahead) {
    watching_ = true;
    watch_ = cut;
    ahead_ = &ahead;
  }
  // *taken is set once the part read ahead is taken over.
  void note_taken_over(bool* taken) {
    taken_ = taken;
    if (taken_ != nullptr) *taken_ = false;
  }
  // Reads ahead for owner: from the page header it starts at to the line
  // at byte offset cut, only to learn the course there, then hands what
  // follows to sink.
  void read_ahead_from(std::uint64_t cut, ReadAhead& owner) {
    watching_ = true;
    watch_ = cut;
    warming_ = true;
    owner_ = &owner;
    real_sink_ = sink_;
    sink_ = &no_sink_;
  }

  ReadResult run() {
    std::string_view line;
    bool have = lines_.next(line);
    while (have && result_.ok) {
      if (watching_ && lines_.start() >= watch_) {
        watching_ = false;
        if (lines_.start() == watch_ ? at_watch() : missed_watch()) return result_;
      }
      ResponseKind kind{};
      if (contains(line, kComplexTitle) && response_title(line, kind)) {
        have = read_block(line, kind);
        continue;
      }
      if (untitled_ && !untitled_line(line)) break;
      remember(line);
      have = lines_.next(line);
    }
    missed_watch();
    close(lines_.number(), lines_.overlong());
    return result_;
  }

 private:
  friend class ReadAhead;

  Course course() const {
    return {have_block_,          last_.subcase, last_.kind, last_.by_point, last_.frequency, last_.point,
            last_real_imaginary_, named_,        defaulted_, untitled_};
  }

  // The reading's end, after its last line: a line too long, or a listing
  // that ends without its end-of-job line (told by the reader of the
  // listing's start alone).
  void close(long last_line, bool overlong) {
    if (overlong) {
      fail(last_line, "a line longer than " + std::to_string(ListingStream::kMaxLineLength >> 20) +
                          " MiB, the longest a listing line may be");
    } else if (result_.ok && have_block_ && !ended_ && real_sink_ == nullptr) {
      result_.warnings.push_back("the listing may be cut after line " + std::to_string(last_line) +
                                 ": it ends without the solver's end-of-job line");
    }
  }

  // The line at the watched offset comes to be read between blocks: the
  // reader of the start hands over (true when the reading is done), the
  // one reading ahead starts handing on what it reads.
  bool at_watch();
  // The reading went past the watched offset inside a block (or ended
  // before it): no hand-over; true when this reader stops.
  bool missed_watch();
  // The part read ahead is read again here: its first handed calls were
  // handed on already.
  void read_again_after(std::uint64_t handed);
  // Keeps the line before a title (its frequency or point line) and the
  // last subcase line of the page so far.
  void remember(std::string_view line) {
    before_[0].swap(before_[1]);
    before_[1].assign(line.data(), line.size());
    before_lines_[0] = before_lines_[1];
    before_lines_[1] = lines_.number();
    if (end_of_job(line)) ended_ = true;
    if (page_header(line)) {
      page_subcase_line_ = 0;
    } else if (contains(line, kSubcaseLabel)) {
      std::int64_t id = 0;
      if (subcase_of(line, id)) {
        page_subcase_ = id;
        page_subcase_line_ = lines_.number();
      }
    }
  }

  // A line after a block's end and before the next spaced title: one that
  // reads as a record of the block's layout would be passed over. False
  // (the reading failed) for such a line.
  bool untitled_line(std::string_view line) {
    if (spaced_title(line)) {
      untitled_ = false;
      return true;
    }
    if (page_header(line) || blank_line(line)) return true;
    RecordHead head;
    std::string error;
    if (!parse_record_head(line, last_.by_point, head, error)) return true;
    return fail(lines_.number(), "a record under no title, after the block begun at line " +
                                     std::to_string(last_page_line_) + " ended (a block's records stand together "
                                     "under its title)");
  }

  bool fail(long line, const std::string& what) {
    result_.ok = false;
    result_.error = located(line, what);
    return false;
  }

  // Reads the block whose title is line, up to the line that ends it;
  // returns whether that line (left in line) was read.
  bool read_block(std::string_view& line, ResponseKind kind) {
    const long title_line = lines_.number();
    const bool solution_set = contains(line, kSolutionSet);
    BlockStart start;
    start.line = title_line;
    start.kind = kind;
    const std::string title(trimmed_end(line));
    const std::string_view above = before_[1];
    const bool adjacent = before_lines_[1] == title_line - 1;
    double key = 0;
    PointId point = 0;
    if (adjacent && number_after(above, kFrequencyLabel, key)) {
      if (const std::string bad = bad_frequency(key); !bad.empty()) {
        return fail(title_line - 1, "expected a frequency of 0 Hz or more after 'FREQUENCY =', found " + bad + " (" +
                                        shown(above.substr(above.find(kFrequencyLabel) + kFrequencyLabel.size())) +
                                        ")");
      }
      start.by_point = false;
      start.frequency = static_cast<float>(key);
    } else if (adjacent && point_after(above, point)) {
      start.by_point = true;
      start.point = point;
    } else {
      // A title on the first line has no line above it: the title is named.
      fail(title_line > 1 ? title_line - 1 : title_line,
           "expected 'FREQUENCY = f' or 'POINT-ID = id' on the line above the title, found " +
                               shown(adjacent ? above : std::string_view{}));
      return false;
    }
    // The page's own subcase line, wherever it stands in its header; a
    // page without one continues the block before it, or the listing names
    // no subcases at all.
    const bool continues = have_block_ && start.kind == last_.kind && start.by_point == last_.by_point &&
                           (start.by_point ? start.point == last_.point : start.frequency == last_.frequency);
    if (page_subcase_line_ != 0) {
      if (page_subcase_ < 1 || page_subcase_ > std::numeric_limits<int>::max()) {
        return fail(page_subcase_line_,
                    "expected a subcase id from 1 to " + std::to_string(std::numeric_limits<int>::max()) +
                        " after 'SUBCASE', found " +
                        (page_subcase_ == INT64_MAX   ? std::string("a larger one")
                         : page_subcase_ == INT64_MIN ? std::string("a sign without digits")
                                                      : std::to_string(page_subcase_)));
      }
      if (defaulted_) {
        return fail(title_line, "this page names SUBCASE " + std::to_string(page_subcase_) +
                                    " where the pages of the blocks before it named none");
      }
      start.subcase = static_cast<int>(page_subcase_);
      named_ = true;
    } else if (!named_) {
      start.subcase = 1;
      defaulted_ = true;
    } else if (continues) {
      start.subcase = last_.subcase;
    } else {
      return fail(title_line, "expected a 'SUBCASE' line in the header of this page (the listing names its "
                              "subcases, and this page does not continue the block before it)");
    }

    // The format line, a blank line, the column heading.
    if (!lines_.next(line)) return fail(title_line + 1, "the listing ends inside a block header");
    bool real_imaginary = false;
    if (contains(line, kRealImaginary)) {
      real_imaginary = true;
    } else if (!contains(line, kMagnitudePhase)) {
      return fail(lines_.number(), "expected '(MAGNITUDE/PHASE)' or '(REAL/IMAGINARY)', found " + shown(line));
    }
    if (!lines_.next(line) || !lines_.next(line)) return fail(title_line + 3, "the listing ends inside a block header");
    const std::string_view heading = start.by_point ? "FREQUENCY" : "POINT ID.";
    {
      const char* end = line.data() + line.size();
      const char* p = skip_blanks(line.data(), end);
      if (std::string_view(p, static_cast<std::size_t>(end - p)).substr(0, heading.size()) != heading) {
        return fail(lines_.number(), "expected the column heading starting '" + std::string(heading) + "', found " +
                                         shown(line));
      }
    }

    const bool same_block = have_block_ && !solution_set && start.subcase == last_.subcase &&
                            start.kind == last_.kind && start.by_point == last_.by_point &&
                            (start.by_point ? start.point == last_.point : start.frequency == last_.frequency);
    if (same_block && real_imaginary != last_real_imaginary_) {
      return fail(title_line + 1, std::string("a page of the block begun at line ") +
                                      std::to_string(last_.line) + " is " +
                                      (real_imaginary ? "REAL/IMAGINARY" : "MAGNITUDE/PHASE") +
                                      " where its first page was not");
    }
    if (!solution_set) {
      start.continued = same_block;
      start.title = title;
      if (!same_block) {
        last_ = start;
        last_real_imaginary_ = real_imaginary;
        have_block_ = true;
      }
      ++result_.response_blocks;
      sink_->block(start);
    }
    last_page_line_ = title_line;
    return read_records(line, start, real_imaginary, solution_set);
  }

  // The point id after "POINT-ID =" on line, in 64 bits.
  static bool point_after(std::string_view line, PointId& point) {
    const std::size_t at = line.find(kPointLabel);
    if (at == std::string_view::npos) return false;
    const char* end = line.data() + line.size();
    const char* p = skip_blanks(line.data() + at + kPointLabel.size(), end);
    if (!take_int(p, end, point)) return false;
    return p == end || is_blank(*p);
  }

  // Reads records until a page header, a blank line or the end.
  bool read_records(std::string_view& line, const BlockStart& start, bool real_imaginary, bool skip) {
    PointResponse record;
    record.subcase = start.subcase;
    record.kind = start.kind;
    record.point = start.point;
    record.frequency = start.frequency;
    RecordHead head;
    std::string error;
    for (;;) {
      if (!lines_.next(line)) return false;
      if (page_header(line) || blank_line(line)) {
        untitled_ = have_block_;
        remember(line);
        return lines_.next(line);
      }
      const long first_line = lines_.number();
      if (!parse_record_head(line, start.by_point, head, error)) return fail(first_line, error);
      if (!skip && head.type == 'M') {
        return fail(first_line, "a record of TYPE M (a modal coordinate) in a block of points");
      }
      // The second line: phases, or the imaginary parts (read below).
      if (!lines_.next(line)) {
        result_.warnings.push_back(located(first_line, "the listing ends inside this record; it is left out"));
        ended_ = true;  // said already
        return false;
      }
      if (page_header(line) || blank_line(line) || line.front() != ' ') {
        return fail(lines_.number(), "expected the second line of the record begun at line " +
                                         std::to_string(first_line) + ", found " + shown(line));
      }
      if (skip) continue;
      record.line = first_line;
      record.type = head.type;
      record.values = head.count;
      if (start.by_point) {
        if (const std::string bad = bad_frequency(head.frequency); !bad.empty()) {
          return fail(first_line, "expected a frequency of 0 Hz or more at the record's start, found " + bad);
        }
        record.frequency = static_cast<float>(head.frequency);
      } else {
        record.point = head.point;
      }
      // The second line: the imaginary parts, or the phases in degrees,
      // which are read only when kept.
      const bool phases = phases_;
      std::array<double, 6> second{};
      if (real_imaginary || phases) {
        const char* end = line.data() + line.size();
        const char* where = line.data();
        const int count = take_values(line.data(), end, second, where);
        if (count < 0) {
          return fail(lines_.number(), "expected a number in column " + std::to_string(where - line.data() + 1) +
                                           ", found " + shown({where, end}));
        }
        if (count != head.count) {
          return fail(lines_.number(), "expected " + std::to_string(head.count) +
                                           (real_imaginary ? " imaginary parts, found " : " phases, found ") +
                                           std::to_string(count));
        }
      }
      for (int c = 0; c < head.count; ++c) {
        const auto i = static_cast<std::size_t>(c);
        if (real_imaginary) {
          record.magnitudes[i] = std::hypot(head.values[i], second[i]);
          if (!std::isfinite(record.magnitudes[i])) {
            return fail(first_line, "the magnitude of the record's value " + std::to_string(c + 1) +
                                        " is beyond a double's range");
          }
          record.phases[i] = phases ? phase_of(head.values[i], second[i]) : 0.0;
        } else {
          record.magnitudes[i] = head.values[i];
          record.phases[i] = phases ? given_phase(head.values[i], second[i]) : 0.0;
        }
      }
      for (int c = head.count; c < 6; ++c) {
        record.magnitudes[static_cast<std::size_t>(c)] = 0;
        record.phases[static_cast<std::size_t>(c)] = 0;
      }
      sink_->response(record);
    }
  }

  Lines lines_;
  ResponseSink* sink_;
  bool phases_;  // the sink keeps phases
  // The hand-over to a reader reading ahead, or (reading ahead) the line
  // from which on what is read is handed on.
  bool watching_ = false;
  std::uint64_t watch_ = 0;
  ReadAhead* ahead_ = nullptr;
  bool* taken_ = nullptr;
  bool warming_ = false;
  ReadAhead* owner_ = nullptr;         // reading ahead: for whom
  ResponseSink* real_sink_ = nullptr;  // reading ahead: where what is read goes
  NoSink no_sink_;
  std::unique_ptr<SkippingSink> skipping_;  // reading again what was handed on
  ReadResult result_;
  std::array<std::string, 2> before_;   // two lines before, one line before
  std::array<long, 2> before_lines_{};  // their numbers
  bool have_block_ = false;
  BlockStart last_;  // the first page of the block read last
  bool last_real_imaginary_ = false;
  long last_page_line_ = 0;          // the title line of the page read last
  std::int64_t page_subcase_ = 0;    // the last subcase line of the current page
  long page_subcase_line_ = 0;       // its line, 0 when the page has none yet
  bool named_ = false;               // a block's page named its subcase
  bool defaulted_ = false;           // a block's page named none while none was named: subcase 1
  bool untitled_ = false;            // a block ended, and no spaced title came since
  bool ended_ = false;               // the end-of-job line was read
};

// A second reader, on its own thread, of the part of the listing from a
// page header on. It starts a page before its part to learn the course
// there, and keeps what it reads in a log. When the reader of the start
// comes to the same line between blocks with the same course, what the
// second reads is what it would read itself: it drains the log into its
// sink while the second reads on. Otherwise (a block across the line,
// another course) the log is dropped and the reader of the start reads on.
// A fault or a warning in the part (whose message would name the line
// numbers of the second reader's own count) or a failed read: the reader
// of the start reads the part again, passing over what was handed on.
class ReadAhead {
 public:
  ReadAhead(std::FILE* file, std::uint64_t warm_from, std::uint64_t cut, const ResponseSink& sink)
      : log_(sink), reader_(stream_, log_, &stop_) {
    stream_.attach_at(file, warm_from);
    reader_.read_ahead_from(cut, *this);
    // The thread takes no interrupting signal: the handler runs on the
    // run's thread.
    const TerminatingSignalsBlocked blocked;
    try {
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "vandorak-read");
        reader_.run();
        finished();
      });
    } catch (const std::system_error&) {
      finished();  // no thread to be had: the reader of the start reads on alone
    }
  }
  ~ReadAhead() { abandon(); }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  void abandon() {
    stop_.store(true, std::memory_order_relaxed);
    log_.abandon();
    if (thread_.joinable()) thread_.join();
  }

  // The second reader is done (or never started).
  void finished() {
    log_.close();
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  // From the second reader: it came to its part's first line between
  // blocks, as its line, with course.
  void reached(const Course& course, long line) {
    std::lock_guard<std::mutex> lock(mutex_);
    reached_ = true;
    course_ = course;
    line_ = line;
    changed_.notify_all();
  }

  // first has come to the part's first line between blocks: true when the
  // part's reading is taken as its own (and the reading is done).
  bool take_over(BlockReader& first) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return reached_ || ended_; });
      if (!reached_ || !(course_ == first.course())) return false;
    }
    const long moved = first.lines_.number() - line_;
    const int drained = log_.drain(*first.sink_, moved);
    abandon();  // a second reader held up by a failed drain goes on, and ends
    BlockReader& second = reader_;
    if (drained != 0 || !second.result_.ok || !second.result_.warnings.empty() || second.lines_.stopped() ||
        stream_.read_failed()) {
      first.read_again_after(log_.handed());
      return false;
    }
    first.result_.response_blocks += second.result_.response_blocks;
    // What the reading's end tells of.
    first.have_block_ = second.have_block_;
    first.ended_ = first.ended_ || second.ended_;
    first.close(second.lines_.number() + moved, false);
    if (first.taken_ != nullptr) *first.taken_ = true;
    return true;
  }

 private:
  ListingStream stream_;
  ResponseLog log_;
  std::atomic<bool> stop_{false};
  BlockReader reader_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool reached_ = false;
  bool ended_ = false;
  Course course_;
  long line_ = 0;
};

void BlockReader::read_again_after(std::uint64_t handed) {
  if (handed == 0) return;
  skipping_ = std::make_unique<SkippingSink>(*sink_, handed);
  sink_ = skipping_.get();
}

bool BlockReader::at_watch() {
  if (ahead_ != nullptr) {
    ReadAhead& ahead = *ahead_;
    ahead_ = nullptr;
    if (ahead.take_over(*this)) return true;
    ahead.abandon();
    return false;
  }
  if (warming_) {
    warming_ = false;
    sink_ = real_sink_;
    result_.response_blocks = 0;
    owner_->reached(course(), lines_.number());
  }
  return false;
}

bool BlockReader::missed_watch() {
  watching_ = false;
  if (ahead_ != nullptr) {
    ahead_->abandon();
    ahead_ = nullptr;
  }
  return warming_;
}

// Where a second reader may take over near byte offset near: cut, the
// line after the first page header at or after near, and warm_from, the
// page header before that one. False when either is not found close by.
bool plan_split(std::FILE* file, std::uint64_t near, std::uint64_t& warm_from, std::uint64_t& cut) {
  // Windows of 64 KiB, then twice that, up to 1 MiB: a page is a few KiB,
  // and the first window mostly holds both headers.
  constexpr std::size_t kFirstLook = std::size_t{64} << 10;
  constexpr std::size_t kLook = std::size_t{1} << 20;
  const std::unique_ptr<char[]> window = std::make_unique_for_overwrite<char[]>(kLook);
  const int fd = ::fileno(file);
  const auto read_window = [&](std::uint64_t from, std::size_t length) -> std::size_t {
    std::size_t got = 0;
    while (got < length) {
      const ssize_t n = ::pread(fd, window.get() + got, length - got, static_cast<off_t>(from + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  };
  // The header after near, and the line after it.
  std::uint64_t header = 0;
  bool found = false;
  for (std::size_t look = kFirstLook; !found && look <= kLook; look *= 2) {
    const std::size_t size = read_window(near, look);
    for (std::size_t i = 0; i + 1 < size; ++i) {
      if (window[i] == '\n' && window[i + 1] == '1') {
        std::size_t end = i + 1;
        while (end < size && window[end] != '\n') ++end;
        if (end == size) break;  // the header's end in a wider window
        header = near + i + 1;
        cut = near + end + 1;
        found = true;
        break;
      }
    }
    if (size < look) break;  // the file's end
  }
  if (!found) return false;
  // The header before it.
  for (std::size_t look = kFirstLook; look <= kLook; look *= 2) {
    const std::uint64_t from = header > look ? header - look : 0;
    const std::size_t size =
        std::min<std::size_t>(read_window(from, look), static_cast<std::size_t>(header - from));
    for (std::size_t i = size; i-- > 0;) {
      if (window[i] == '1' && (i > 0 ? window[i - 1] == '\n' : from == 0) && from + i < header) {
        warm_from = from + i;
        return true;
      }
    }
    if (from == 0) break;
  }
  return false;
}

}  // namespace

bool claims(const TitleLines& head) {
  const std::string& record = head.at(4);
  // A record with its carriage control (or a blank in its place) and a
  // TYPE letter.
  if (!record.empty() && (record.front() == '0' || record.front() == ' ')) {
    for (const bool by_point : {false, true}) {
      std::string_view line(record);
      const char* end = line.data() + line.size();
      const char* p = skip_blanks(line.data() + 1, end);
      std::int32_t id = 0;
      double frequency = 0;
      const bool first = by_point ? take_number(p, end, frequency) : take_int(p, end, id);
      if (!first || p == end || !is_blank(*p)) continue;
      p = skip_blanks(p, end);
      if (p != end && *p >= 'A' && *p <= 'Z' && (p + 1 == end || is_blank(p[1]))) return true;
    }
  }
  // This family's header shape, whatever its record holds.
  const bool key_line = contains(head.at(-1), kFrequencyLabel) || contains(head.at(-1), kPointLabel);
  const bool format_line = contains(head.at(1), kMagnitudePhase) || contains(head.at(1), kRealImaginary);
  const bool heading = contains(head.at(3), "TYPE");
  return key_line && format_line && heading && !record.empty() && record.front() == '0';
}

std::vector<NaturalFrequency> read_natural_frequencies(ListingStream& listing) {
  Lines lines(listing);
  std::vector<NaturalFrequency> rows;
  std::string_view line;
  // Whether the title last found heads the table after residual vectors.
  bool after_augmentation = false;
  // Reads on to the table's title (within the given number of lines, when
  // not 0) and then to its heading; false when either is not there.
  auto find_heading = [&](int within) {
    for (int looked = 0;; ++looked) {
      if ((within > 0 && looked == within) || !lines.next(line)) return false;
      if (contains(line, kEigenvalueTitle)) break;
    }
    after_augmentation = false;
    for (int k = 0; k < 4 && lines.next(line); ++k) {
      if (contains(line, "AFTER AUGMENTATION")) after_augmentation = true;
      if (contains(line, "CYCLES") || contains(line, "CYCLIC")) return true;
    }
    return false;
  };
  for (;;) {
    if (find_heading(0)) break;
    // A title without its heading is not the table: look on, to the end.
    if (!listing.fill()) return rows;
  }
  double numbers[kEigenRowNumbers];
  bool started = false;
  while (lines.next(line)) {
    if (page_header(line)) {
      // A long table goes on under its repeated title and heading; the
      // table after residual vectors on the next page is another table.
      const bool table_after_augmentation = after_augmentation;
      if (!find_heading(kTableHeaderLines) || after_augmentation != table_after_augmentation) return rows;
      started = false;  // the heading's second line and blank lines come first
      continue;
    }
    if (blank_line(line)) {
      if (started) return rows;
      continue;
    }
    if (count_numbers(line, numbers, kEigenRowNumbers) == kEigenRowNumbers) {
      const char* end = line.data() + line.size();
      const char* p = skip_blanks(line.data(), end);
      const char* token_end = p;
      while (token_end != end && !is_blank(*token_end)) ++token_end;
      rows.push_back({std::string(p, token_end), numbers[kHzColumn]});
      started = true;
      continue;
    }
    // Message boxes before the rows are passed over; other text after them
    // ends the table.
    if (started) return rows;
  }
  return rows;
}

ReadResult read_responses(ListingStream& listing, ResponseSink& sink, std::uint64_t split_near, bool* in_two) {
  BlockReader first(listing, sink);
  first.note_taken_over(in_two);
  std::unique_ptr<ReadAhead> ahead;
  std::uint64_t warm_from = 0;
  std::uint64_t cut = 0;
  std::FILE* file = listing.file();
  // The second reader counts bytes from the file's start: the stream must
  // start there.
  if (split_near > 0 && file != nullptr && ::fileno(file) >= 0 && listing.consumed() == 0 && std::ftell(file) == 0 &&
      plan_split(file, split_near, warm_from, cut)) {
    ahead = std::make_unique<ReadAhead>(file, warm_from, cut, sink);
    first.hand_over_at(cut, *ahead);
  }
  return first.run();
}

}  // namespace vandorak::f06
