#include "fuzz/harness.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/run_state.h"
#include "driver/console.h"
#include "driver/dialogue.h"
#include "common/listing_stream.h"
#include "common/response_stream.h"
#include "f06/reader.h"
#include "op2/reader.h"
#include "listing/scanner.h"

namespace vandorak::fuzz {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reader

// Thrown by the observer when a run reaches the pass limit.
struct PassLimitReached {};

class PassLimit : public RunObserver {
 public:
  void node_pass_started(PointId /*id*/, std::size_t pass, std::size_t /*passes*/) override {
    if (pass >= kMaxPasses) throw PassLimitReached{};
  }
};

// The status a run cut off at the pass limit is given.
constexpr int kCutOff = -100;

// Text written to a stream in memory.
class MemoryStream {
 public:
  MemoryStream() : file_(::open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    if (file_ != nullptr) std::fclose(file_);
    ::free(data_);  // open_memstream's buffer is malloc'd
  }
  MemoryStream(const MemoryStream&) = delete;
  MemoryStream& operator=(const MemoryStream&) = delete;

  std::FILE* file() const { return file_; }
  std::string text() {
    std::fflush(file_);
    return data_ == nullptr ? std::string() : std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Points the C library's stderr stream at another stream for its lifetime.
// The sanitizers write their reports to descriptor 2 directly, so those
// still reach the terminal. (glibc lets stderr be assigned.)
class StderrRedirect {
 public:
  explicit StderrRedirect(std::FILE* to) : saved_(stderr) { stderr = to; }
  ~StderrRedirect() {
    std::fflush(stderr);
    stderr = saved_;
  }
  StderrRedirect(const StderrRedirect&) = delete;
  StderrRedirect& operator=(const StderrRedirect&) = delete;

 private:
  std::FILE* saved_;
};

// The per-process scratch directory: the listing, and one output directory
// for each way of scanning. Memory-backed when /dev/shm is usable.
class Scratch {
 public:
  Scratch() {
    fs::path base = "/dev/shm";
    if (!fs::is_directory(base) || ::access(base.c_str(), W_OK) != 0) base = fs::temp_directory_path();
    std::string pattern = (base / "vandorak_fuzz_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "fuzz harness: cannot make a directory under %s: %s\n", base.c_str(),
                   std::strerror(errno));
      std::abort();
    }
    root_ = pattern;
    listing_ = root_ / "listing.out";
    recorded_ = root_ / "recorded";
    per_node_ = root_ / "per_node";
    fs::create_directory(recorded_);
    fs::create_directory(per_node_);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const fs::path& listing() const { return listing_; }
  const fs::path& recorded() const { return recorded_; }
  const fs::path& per_node() const { return per_node_; }

 private:
  fs::path root_, listing_, recorded_, per_node_;
};

Scratch& scratch() {
  static Scratch instance;
  return instance;
}

std::string file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || (size > 0 && std::fwrite(data, 1, size, file) != size) || std::fclose(file) != 0) {
    std::fprintf(stderr, "fuzz harness: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
    std::abort();
  }
}

void empty_directory(const fs::path& directory) {
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) fs::remove_all(entry.path());
}

struct ReaderRun {
  int status = 0;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // name to bytes
};

ReaderRun run_reader(int unit_answer, const fs::path& output_directory, bool per_node_scan,
                     std::size_t recording_budget = 0) {
  static std::FILE* const no_input = std::fopen("/dev/null", "r");
  empty_directory(output_directory);
  MemoryStream out;
  MemoryStream err;
  PassLimit limit;
  RunOptions options;
  options.listing = scratch().listing().string();
  options.unit_answer = unit_answer;
  options.output_directory = output_directory.string();
  options.observer = &limit;
  options.per_node_scan = per_node_scan;
  options.recording_budget = recording_budget;
  const Console console{out.file(), nullptr};
  ReaderRun run;
  {
    const StderrRedirect redirect(err.file());
    try {
      run.status = run_dialogue(no_input, console, options);
    } catch (const PassLimitReached&) {
      clear_node_being_written();
      run.status = kCutOff;
    }
  }
  run.out = out.text();
  run.err = err.text();
  for (const fs::directory_entry& entry : fs::directory_iterator(output_directory)) {
    run.files[entry.path().filename().string()] =
        entry.is_regular_file() && !entry.is_symlink() ? file_bytes(entry.path()) : "<not a regular file>";
  }
  return run;
}

// Where two texts first differ, with a little of each around it.
std::string text_difference(const char* what, const std::string& recorded, const std::string& per_node) {
  std::size_t at = 0;
  while (at < recorded.size() && at < per_node.size() && recorded[at] == per_node[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return std::string(what) + " differs at byte " + std::to_string(at) + "\n  recorded: ..." +
         recorded.substr(from, 120) + "\n  per-node: ..." + per_node.substr(from, 120) + "\n";
}

std::string compare_runs(const ReaderRun& recorded, const ReaderRun& per_node) {
  if (recorded.status != per_node.status) {
    return "status: recorded " + std::to_string(recorded.status) + ", per-node " + std::to_string(per_node.status) +
           "\n";
  }
  if (recorded.out != per_node.out) return text_difference("console text", recorded.out, per_node.out);
  if (recorded.err != per_node.err) return text_difference("standard error", recorded.err, per_node.err);
  for (const auto& [name, bytes] : per_node.files) {
    const auto found = recorded.files.find(name);
    if (found == recorded.files.end()) return "file " + name + " written by the per-node scan only\n";
    if (found->second != bytes) return text_difference(("file " + name).c_str(), found->second, bytes);
  }
  for (const auto& [name, bytes] : recorded.files) {
    if (per_node.files.count(name) == 0) return "file " + name + " written by the recorded scan only\n";
  }
  return {};
}

// ---------------------------------------------------------------------------
// Records

constexpr std::size_t kMaxRecords = 4096;

// Distinct values for fields no read has converted yet.
NodeRecord unread_record() {
  NodeRecord record;
  record.node_id = 0x5a5a5a5a;
  record.type_code = -0x3c3c3c3c;
  for (std::size_t k = 0; k < 3; ++k) {
    record.translation[k] = 1000.25 + static_cast<double>(k);
    record.rotation[k] = 2000.25 + static_cast<double>(k);
  }
  for (std::size_t k = 0; k < 6; ++k) record.phase[k] = 3000.25 + static_cast<double>(k);
  return record;
}

// A stream reading the input bytes.
std::FILE* open_bytes(const std::uint8_t* data, std::size_t size) {
  // fmemopen only reads; a zero-size buffer may be refused.
  std::FILE* file = size > 0 ? ::fmemopen(const_cast<std::uint8_t*>(data), size, "r") : std::tmpfile();
  if (file == nullptr) {
    std::fprintf(stderr, "fuzz harness: cannot open the input as a stream: %s\n", std::strerror(errno));
    std::abort();
  }
  return file;
}

struct Step {
  int converted = 0;
  long position = 0;  // bytes consumed after the step
  NodeRecord record;
};

std::string rest_of(std::FILE* file) {
  std::string rest;
  for (int c = std::getc(file); c != EOF; c = std::getc(file)) rest.push_back(static_cast<char>(c));
  return rest;
}

std::string rest_of(ListingStream& stream) {
  std::string rest;
  for (int c = stream.get(); c != EOF; c = stream.get()) rest.push_back(static_cast<char>(c));
  return rest;
}

// The record pairs as the C library reads them, up to the first read that
// does not convert all eight fields.
std::vector<Step> reference_steps(const std::uint8_t* data, std::size_t size, std::string& rest) {
  std::FILE* file = open_bytes(data, size);
  std::vector<Step> steps;
  NodeRecord r = unread_record();
  while (steps.size() < kMaxRecords) {
    Step step;
    step.converted = std::fscanf(file, "%d %d %lf %lf %lf %lf %lf %lf", &r.node_id, &r.type_code, &r.translation[0],
                                 &r.translation[1], &r.translation[2], &r.rotation[0], &r.rotation[1],
                                 &r.rotation[2]);
    if (std::fscanf(file, "      %lf %lf %lf %lf %lf %lf", &r.phase[0], &r.phase[1], &r.phase[2], &r.phase[3],
                    &r.phase[4], &r.phase[5]) < 0) {
      // Nothing to do: the count of the second part is not used.
    }
    step.position = std::ftell(file);
    step.record = r;
    steps.push_back(step);
    if (step.converted != 8) break;
  }
  rest = rest_of(file);
  std::fclose(file);
  return steps;
}

std::string show_double(double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[64];
  std::snprintf(text, sizeof text, "%.17g (0x%016" PRIx64 ")", value, bits);
  return text;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The first field in which got differs from expected, or empty.
std::string field_difference(const NodeRecord& expected, const NodeRecord& got) {
  if (expected.node_id != got.node_id) {
    return "node id: fscanf " + std::to_string(expected.node_id) + ", read_node_record " + std::to_string(got.node_id);
  }
  if (expected.type_code != got.type_code) {
    return "type code: fscanf " + std::to_string(expected.type_code) + ", read_node_record " +
           std::to_string(got.type_code);
  }
  struct Field {
    const char* name;
    double expected, got;
  };
  const Field fields[] = {
      {"T1", expected.translation[0], got.translation[0]}, {"T2", expected.translation[1], got.translation[1]},
      {"T3", expected.translation[2], got.translation[2]}, {"R1", expected.rotation[0], got.rotation[0]},
      {"R2", expected.rotation[1], got.rotation[1]},       {"R3", expected.rotation[2], got.rotation[2]},
      {"P1", expected.phase[0], got.phase[0]},             {"P2", expected.phase[1], got.phase[1]},
      {"P3", expected.phase[2], got.phase[2]},             {"P4", expected.phase[3], got.phase[3]},
      {"P5", expected.phase[4], got.phase[4]},             {"P6", expected.phase[5], got.phase[5]},
  };
  for (const Field& f : fields) {
    if (!same_bits(f.expected, f.got)) {
      return std::string(f.name) + ": fscanf " + show_double(f.expected) + ", read_node_record " + show_double(f.got);
    }
  }
  return {};
}

// A magnitude's short form, where it has one, must give back the very
// double the magnitude holds.
std::string short_form_difference(const NodeRecord& record) {
  const std::array<double, 6> magnitudes = record.magnitudes();
  for (std::size_t k = 0; k < 6; ++k) {
    const std::uint32_t form = record.short_forms[k];
    if (form != 0 && !same_bits(short_decimal::unpack(form), magnitudes[k])) {
      return "short form " + std::to_string(k) + ": magnitude " + show_double(magnitudes[k]) + ", short form " +
             show_double(short_decimal::unpack(form));
    }
  }
  return {};
}

// What a filtered read leaves in its record at every step: the id whenever
// it converts; the other converted fields only for ids in the set; no phase.
std::vector<NodeRecord> filtered_expectation(const std::vector<Step>& steps, const IdSet& only_for) {
  std::vector<NodeRecord> records;
  NodeRecord expected = unread_record();
  for (const Step& step : steps) {
    const NodeRecord& r = step.record;
    if (step.converted >= 1) {
      expected.node_id = r.node_id;
      if (only_for.contains(r.node_id)) {
        if (step.converted >= 2) expected.type_code = r.type_code;
        for (int k = 2; k < step.converted; ++k) {
          const auto index = static_cast<std::size_t>(k < 5 ? k - 2 : k - 5);
          (k < 5 ? expected.translation : expected.rotation)[index] = (k < 5 ? r.translation : r.rotation)[index];
        }
      }
    }
    records.push_back(expected);
  }
  return records;
}

// Replays the steps with read_node_record over a stream with the given
// buffer size; expected holds the record after each step.
std::string replay(const std::uint8_t* data, std::size_t size, const std::vector<Step>& steps,
                   const std::vector<NodeRecord>& expected, const std::string& rest, std::size_t buffer_size,
                   const IdSet* only_for) {
  std::FILE* file = open_bytes(data, size);
  ListingStream stream(file, buffer_size);
  NodeRecord record = unread_record();
  const std::string where = "buffer " + std::to_string(buffer_size) +
                            (only_for == nullptr ? std::string()
                                                 : ", filter of " + std::to_string(only_for->size()) + " ids") +
                            ", record ";
  std::string difference;
  for (std::size_t i = 0; i < steps.size() && difference.empty(); ++i) {
    const int converted = read_node_record(record, stream, only_for);
    const std::string at = where + std::to_string(i) + ": ";
    if (converted != steps[i].converted) {
      difference = at + "converted fscanf " + std::to_string(steps[i].converted) + ", read_node_record " +
                   std::to_string(converted);
    } else if (static_cast<long>(stream.consumed()) != steps[i].position) {
      difference = at + "consumed fscanf " + std::to_string(steps[i].position) + ", read_node_record " +
                   std::to_string(stream.consumed());
    } else if (const std::string field = field_difference(expected[i], record); !field.empty()) {
      difference = at + field;
    } else if (const std::string form = short_form_difference(record); !form.empty()) {
      difference = at + form;
    }
  }
  if (difference.empty()) {
    if (const std::string left = rest_of(stream); left != rest) {
      difference = where + "end: " + std::to_string(rest.size()) + " bytes left after fscanf, " +
                   std::to_string(left.size()) + " after read_node_record";
    }
  }
  std::fclose(file);
  return difference.empty() ? difference : difference + "\n";
}

// ---------------------------------------------------------------------------
// Listings of the Nastran family

// What a reading of such a listing came to: the outcome, the line numbers
// of its error and warnings, and what it handed on.
struct F06Block {
  long line = 0;
  int subcase = 1;
  ResponseKind kind = ResponseKind::displacement;
  bool by_point = false;
  float frequency = 0;
  PointId point = 0;
  bool continued = false;
  std::string title;
};

struct F06Reading {
  bool ok = true;
  long error_line = 0;
  std::vector<long> warning_lines;
  std::vector<F06Block> blocks;
  std::vector<PointResponse> records;
  long response_blocks = 0;
};

// The plain reading. Every rule is applied to whole lines held as strings,
// one after another, with no buffering and no state beyond the block read
// last.
namespace plain {

constexpr const char* kAcceleration = "C O M P L E X   A C C E L E R A T I O N   V E C T O R";
constexpr const char* kVelocity = "C O M P L E X   V E L O C I T Y   V E C T O R";
constexpr const char* kDisplacement = "C O M P L E X   D I S P L A C E M E N T   V E C T O R";

bool blank(char c) { return c == ' ' || c == '\r' || c == '\t'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool letter_or_digit(char c) { return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool contains(const std::string& line, const char* phrase) { return line.find(phrase) != std::string::npos; }

bool blank_line(const std::string& line) {
  for (const char c : line) {
    if (!blank(c)) return false;
  }
  return true;
}

std::string without_trailing_blanks(std::string line) {
  while (!line.empty() && blank(line.back())) line.pop_back();
  return line;
}

std::size_t skip_blanks(const std::string& text, std::size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// The text split at its line ends; a line end at the very end starts no
// further line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool word_at(const std::string& text, std::size_t at, const char* word) {
  for (std::size_t k = 0; word[k] != '\0'; ++k) {
    if (at + k >= text.size()) return false;
    char c = text[at + k];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[k]) return false;
  }
  return true;
}

// How many characters from at make a number as strtod reads one, without
// white space before it or hexadecimal forms: a sign, digits with an
// optional point and an optional exponent (taken only when it has digits),
// or INF, INFINITY, NAN, NAN(chars). 0 when none stands there.
std::size_t number_length(const std::string& text, std::size_t at) {
  std::size_t i = at;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (word_at(text, i, "infinity")) return i + 8 - at;
  if (word_at(text, i, "inf")) return i + 3 - at;
  if (word_at(text, i, "nan")) {
    i += 3;
    if (i < text.size() && text[i] == '(') {
      std::size_t k = i + 1;
      while (k < text.size() && letter_or_digit(text[k])) ++k;
      if (k < text.size() && text[k] == ')') return k + 1 - at;
    }
    return i - at;
  }
  std::size_t digits = 0;
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t k = i + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && digit(text[k])) {
      while (k < text.size() && digit(text[k])) ++k;
      i = k;
    }
  }
  return i - at;
}

double number_value(const std::string& text, std::size_t at, std::size_t length) {
  return std::strtod(text.substr(at, length).c_str(), nullptr);
}

// The whole of text as a number.
bool whole_number(const std::string& text, double& value) {
  const std::size_t length = number_length(text, 0);
  if (length == 0 || length != text.size()) return false;
  value = number_value(text, 0, length);
  return true;
}

// How many characters from at make a 64-bit integer: an optional minus,
// digits; 0 when none stands there or it is out of range.
std::size_t int_length(const std::string& text, std::size_t at, std::int64_t& value) {
  std::size_t i = at;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative) ++i;
  const std::size_t first_digit = i;
  unsigned long long magnitude = 0;
  bool over = false;
  while (i < text.size() && digit(text[i])) {
    const auto d = static_cast<unsigned long long>(text[i] - '0');
    if (magnitude > (ULLONG_MAX - d) / 10) over = true;
    if (!over) magnitude = magnitude * 10 + d;
    ++i;
  }
  if (i == first_digit || over) return 0;
  if (negative ? magnitude > 9223372036854775808ULL : magnitude > 9223372036854775807ULL) return 0;
  value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
  return i - at;
}

// A frequency the reader takes: finite, 0 or more, within float range.
bool good_frequency(double hz) { return std::isfinite(hz) && hz >= 0 && hz <= FLT_MAX; }

// Runs of non-blanks.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> found;
  std::size_t i = 0;
  for (;;) {
    i = skip_blanks(text, i);
    if (i == text.size()) return found;
    std::size_t end = i;
    while (end < text.size() && !blank(text[end])) ++end;
    found.push_back(text.substr(i, end - i));
    i = end;
  }
}

// The values of a run of words: each word is cut before every minus sign
// inside it that does not follow an E (a negative number's sign may touch
// the field before it), and every piece must be a number.
bool values_of_words(const std::vector<std::string>& run, std::vector<double>& values) {
  for (const std::string& word : run) {
    std::size_t start = 0;
    for (std::size_t k = 1; k <= word.size(); ++k) {
      if (k < word.size() && !(word[k] == '-' && word[k - 1] != 'e' && word[k - 1] != 'E')) continue;
      double value = 0;
      if (!whole_number(word.substr(start, k - start), value) || !std::isfinite(value)) return false;
      values.push_back(value);
      start = k;
    }
  }
  return true;
}

// The number after the first occurrence of label in line.
bool number_after(const std::string& line, const char* label, double& value) {
  const std::size_t found = line.find(label);
  if (found == std::string::npos) return false;
  const std::size_t at = skip_blanks(line, found + std::strlen(label));
  const std::size_t length = number_length(line, at);
  if (length == 0) return false;
  value = number_value(line, at, length);
  return true;
}

// "SUBCASE" (the last on the line), blanks, then a digit or a sign and a
// digit: true with the id (INT64_MAX when beyond 64 bits). Page headers
// name none.
bool subcase_line(const std::string& line, std::int64_t& id) {
  if (!line.empty() && line[0] == '1') return false;
  const std::size_t found = line.rfind("SUBCASE");
  if (found == std::string::npos) return false;
  std::size_t at = skip_blanks(line, found + 7);
  const bool sign = at < line.size() && (line[at] == '-' || line[at] == '+');
  if (sign + at >= line.size() || !digit(line[at + sign])) return false;
  if (line[at] == '+') ++at;
  if (int_length(line, at, id) == 0) id = INT64_MAX;
  return true;
}

// Four capital letters, each followed by one blank.
bool spaced_title(const std::string& line) {
  for (std::size_t i = 0; i + 6 < line.size(); ++i) {
    bool spaced = true;
    for (std::size_t k = 0; k < 7 && spaced; ++k) {
      spaced = k % 2 == 0 ? line[i + k] >= 'A' && line[i + k] <= 'Z' : line[i + k] == ' ';
    }
    if (spaced) return true;
  }
  return false;
}

// The id after "POINT-ID =", whole up to a blank or the line's end.
bool point_after(const std::string& line, std::int64_t& point) {
  const std::size_t found = line.find("POINT-ID =");
  if (found == std::string::npos) return false;
  const std::size_t at = skip_blanks(line, found + 10);
  const std::size_t length = int_length(line, at, point);
  return length > 0 && (at + length == line.size() || blank(line[at + length]));
}

bool end_of_job(const std::string& line) {
  return contains(line, "END OF JOB") || contains(line, "TOTAL WALL CLOCK TIME") || contains(line, " END TIME:");
}

bool response_title(const std::string& line, ResponseKind& kind) {
  if (contains(line, kAcceleration)) {
    kind = ResponseKind::acceleration;
  } else if (contains(line, kVelocity)) {
    kind = ResponseKind::velocity;
  } else if (contains(line, kDisplacement)) {
    kind = ResponseKind::displacement;
  } else {
    return false;
  }
  return true;
}

// Degrees into [0, 360), by whole turns (the remainder is exact).
double plain_turn(double degrees) {
  double turn = std::fmod(degrees, 360.0);
  if (turn < 0) turn += 360.0;
  return turn == 0 || turn >= 360.0 ? 0.0 : turn;
}

// The angle of real + j imaginary in degrees from 0 to under 360; 0 for 0.
double plain_phase(double real, double imaginary) {
  if (real == 0 && imaginary == 0) return 0.0;
  return plain_turn(std::atan2(imaginary, real) * (180.0 / 3.14159265358979323846));
}

struct Head {
  double frequency = 0;
  std::int64_t point = 0;
  char type = 'G';
  std::vector<double> values;
};

// A record's first line: an optional carriage control 0, the point id (or
// the frequency in a block of one point), a TYPE letter standing alone,
// then its values: one for S, E and M, six for G, one or six for H.
bool record_head(const std::string& line, bool by_point, Head& head) {
  const std::string text = !line.empty() && (line[0] == '0' || line[0] == ' ') ? line.substr(1) : line;
  const std::vector<std::string> run = words(text);
  if (run.size() < 2) return false;
  if (by_point) {
    if (!whole_number(run[0], head.frequency)) return false;
  } else {
    if (int_length(run[0], 0, head.point) != run[0].size()) return false;
  }
  if (run[1].size() != 1 || std::string_view("GSEMH").find(run[1][0]) == std::string_view::npos) return false;
  head.type = run[1][0];
  head.values.clear();
  if (!values_of_words({run.begin() + 2, run.end()}, head.values)) return false;
  const std::size_t count = head.values.size();
  switch (head.type) {
    case 'G':
      return count == 6;
    case 'H':
      return count == 6 || count == 1;
    default:
      return count == 1;
  }
}

F06Reading read_blocks(const std::vector<std::string>& lines, std::vector<bool>& in_block);

// The blocks, then the warning of a listing that ends without the
// solver's closing line.
F06Reading read(const std::string& text) {
  const std::vector<std::string> lines = split_lines(text);
  std::vector<bool> in_block(lines.size() + 1, false);
  F06Reading reading = read_blocks(lines, in_block);
  if (!reading.ok || reading.blocks.empty() || !reading.warning_lines.empty()) return reading;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (!in_block[k + 1] && end_of_job(lines[k])) return reading;
  }
  reading.warning_lines.push_back(static_cast<long>(lines.size()));
  return reading;
}

F06Reading read_blocks(const std::vector<std::string>& lines, std::vector<bool>& in_block) {
  const long count = static_cast<long>(lines.size());
  auto at = [&lines](long number) -> const std::string& { return lines[static_cast<std::size_t>(number - 1)]; };
  // Titles, the lines of block headers after them and records: no such line
  // is a subcase line.
  F06Reading reading;
  auto fail = [&reading](long number) {
    reading.ok = false;
    reading.error_line = number;
    return reading;
  };
  bool have_last = false;
  F06Block last;  // the first page of the block read last (not a solution set)
  bool last_real_imaginary = false;
  long next = 1;
  bool untitled = false;  // a block ended, and no spaced title came since
  bool named = false;     // a block's page named its subcase
  bool defaulted = false; // a block's page named none while none was named
  while (next <= count) {
    ResponseKind kind{};
    if (!response_title(at(next), kind)) {
      const std::string& line = at(next);
      if (untitled) {
        Head head;
        if (spaced_title(line)) {
          untitled = false;
        } else if (!(!line.empty() && line[0] == '1') && !blank_line(line) && record_head(line, last.by_point, head)) {
          return fail(next);
        }
      }
      ++next;
      continue;
    }
    const long title = next;
    in_block[static_cast<std::size_t>(title)] = true;
    const bool solution_set = contains(at(title), "(SOLUTION SET)");
    F06Block start;
    start.line = title;
    start.kind = kind;
    start.title = without_trailing_blanks(at(title));
    // The line above names the frequency or the point; a title on the first
    // line has none above it, and it is the line to report.
    if (title == 1) return fail(1);
    double key = 0;
    std::int64_t point = 0;
    if (!in_block[static_cast<std::size_t>(title - 1)] && number_after(at(title - 1), "FREQUENCY =", key)) {
      if (!good_frequency(key)) return fail(title - 1);
      start.by_point = false;
      start.frequency = static_cast<float>(key);
    } else if (!in_block[static_cast<std::size_t>(title - 1)] && point_after(at(title - 1), point)) {
      start.by_point = true;
      start.point = point;
    } else {
      return fail(title - 1);
    }
    // The subcase line of the page: the last before the title, back to the
    // page header, among lines outside blocks.
    long subcase_at = 0;
    std::int64_t subcase = 0;
    for (long k = title - 1; k >= 1 && subcase_at == 0; --k) {
      if (in_block[static_cast<std::size_t>(k)]) continue;
      if (!at(k).empty() && at(k)[0] == '1') break;
      if (subcase_line(at(k), subcase)) subcase_at = k;
    }
    if (subcase_at != 0) {
      if (subcase < 1 || subcase > INT32_MAX) return fail(subcase_at);
      if (defaulted) return fail(title);
      start.subcase = static_cast<int>(subcase);
      named = true;
    } else if (!named) {
      start.subcase = 1;
      defaulted = true;
    } else if (have_last && start.kind == last.kind && start.by_point == last.by_point &&
               (start.by_point ? start.point == last.point : start.frequency == last.frequency)) {
      start.subcase = last.subcase;
    } else {
      return fail(title);
    }
    // The format line, a line not looked at, the column heading.
    if (title + 1 > count) return fail(title + 1);
    const bool real_imaginary = contains(at(title + 1), "(REAL/IMAGINARY)");
    if (!real_imaginary && !contains(at(title + 1), "(MAGNITUDE/PHASE)")) return fail(title + 1);
    if (title + 3 > count) return fail(title + 3);
    const std::string& heading = at(title + 3);
    if (heading.compare(skip_blanks(heading, 0), 9, start.by_point ? "FREQUENCY" : "POINT ID.") != 0) {
      return fail(title + 3);
    }
    for (long k = title + 1; k <= title + 3; ++k) in_block[static_cast<std::size_t>(k)] = true;
    // A further page of the block read last?
    const bool same = have_last && !solution_set && start.subcase == last.subcase && start.kind == last.kind &&
                      start.by_point == last.by_point &&
                      (start.by_point ? start.point == last.point : start.frequency == last.frequency);
    if (same && real_imaginary != last_real_imaginary) return fail(title + 1);
    if (!solution_set) {
      start.continued = same;
      if (!same) {
        last = start;
        last_real_imaginary = real_imaginary;
        have_last = true;
      }
      reading.blocks.push_back(start);
      ++reading.response_blocks;
    }
    // Records of two lines, up to a page header or a blank line.
    long line = title + 4;
    for (;;) {
      if (line > count) return reading;
      if (blank_line(at(line)) || at(line).front() == '1') {
        untitled = have_last;
        break;
      }
      Head head;
      if (!record_head(at(line), start.by_point, head)) return fail(line);
      if (!solution_set && head.type == 'M') return fail(line);
      in_block[static_cast<std::size_t>(line)] = true;
      if (line + 1 > count) {
        reading.warning_lines.push_back(line);
        return reading;
      }
      const std::string& second = at(line + 1);
      if (blank_line(second) || second[0] != ' ') return fail(line + 1);
      in_block[static_cast<std::size_t>(line + 1)] = true;
      if (!solution_set) {
        PointResponse record;
        record.line = line;
        record.subcase = start.subcase;
        record.kind = start.kind;
        record.point = start.by_point ? start.point : head.point;
        if (start.by_point && !good_frequency(head.frequency)) return fail(line);
        record.frequency = start.by_point ? static_cast<float>(head.frequency) : start.frequency;
        record.type = head.type;
        record.values = static_cast<int>(head.values.size());
        // The imaginary parts or the phases, as many as the first line's values.
        std::vector<double> parts;
        if (!values_of_words(words(second), parts) || parts.size() != head.values.size()) return fail(line + 1);
        for (std::size_t c = 0; c < head.values.size(); ++c) {
          if (real_imaginary) {
            record.magnitudes[c] = std::hypot(head.values[c], parts[c]);
            if (!std::isfinite(record.magnitudes[c])) return fail(line);
            record.phases[c] = plain_phase(head.values[c], parts[c]);
          } else {
            record.magnitudes[c] = head.values[c];
            record.phases[c] = head.values[c] == 0 ? 0.0 : plain_turn(parts[c]);
          }
        }
        reading.records.push_back(record);
      }
      line += 2;
    }
    // The line that ended the block is not looked at for a title.
    next = line + 1;
  }
  return reading;
}

}  // namespace plain

// What read_responses hands on.
class CapturingSink : public ResponseSink {
 public:
  explicit CapturingSink(F06Reading& reading) : reading_(reading) {}
  void block(const BlockStart& start) override {
    reading_.blocks.push_back({start.line, start.subcase, start.kind, start.by_point, start.frequency, start.point,
                               start.continued, std::string(start.title)});
  }
  void response(const PointResponse& record) override { reading_.records.push_back(record); }

 private:
  F06Reading& reading_;
};

// The N of a "line N: ..." message (or of "the listing may be cut after
// line N"), or -1 when it does not start so.
long message_line(const std::string& message) {
  constexpr const char* kCut = "the listing may be cut after line ";
  std::size_t i = 5;
  if (message.rfind(kCut, 0) == 0) {
    i = std::strlen(kCut);
  } else if (message.rfind("line ", 0) != 0) {
    return -1;
  }
  const std::size_t first = i;
  long number = 0;
  while (i < message.size() && plain::digit(message[i]) && number < 1000000000) {
    number = number * 10 + (message[i] - '0');
    ++i;
  }
  if (i == first || message.compare(i, 2, ": ") != 0) return -1;
  return number;
}

// read_responses over a stream of the input with the given buffer size;
// error empty unless a message lacks its line number.
// With split_near > 0 the input is read from a file, in two parts parted
// near that byte.
F06Reading read_f06(const std::uint8_t* data, std::size_t size, std::size_t buffer_size, std::string& error,
                    std::size_t split_near = 0) {
  std::FILE* file = split_near > 0 ? std::tmpfile() : open_bytes(data, size);
  if (split_near > 0) {
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fflush(file) != 0) {
      std::fprintf(stderr, "fuzz harness: cannot write the input to a temporary file\n");
      std::abort();
    }
    std::rewind(file);
  }
  ListingStream stream(file, buffer_size);
  F06Reading reading;
  CapturingSink sink(reading);
  const f06::ReadResult result = f06::read_responses(stream, sink, split_near);
  std::fclose(file);
  reading.ok = result.ok;
  reading.response_blocks = result.response_blocks;
  if (!result.ok) {
    reading.error_line = message_line(result.error);
    if (reading.error_line < 0) error = "error without its line: " + result.error;
  }
  for (const std::string& warning : result.warnings) {
    reading.warning_lines.push_back(message_line(warning));
    if (reading.warning_lines.back() < 0) error = "warning without its line: " + warning;
  }
  return reading;
}

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Equal bit for bit; any two NaNs are taken as equal (their payloads are
// no part of the reading).
bool same_value(double a, double b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }
bool same_value(float a, float b) { return same_bits(a, b) || (std::isnan(a) && std::isnan(b)); }

std::string show_float(float value) {
  std::uint32_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  char text[64];
  std::snprintf(text, sizeof text, "%.9g (0x%08" PRIx32 ")", static_cast<double>(value), bits);
  return text;
}

template <typename T>
std::string differs(const char* what, const T& reader, const T& plain_value) {
  return std::string(what) + ": reader " + std::to_string(reader) + ", plain " + std::to_string(plain_value);
}

std::string block_difference(const F06Block& got, const F06Block& expected) {
  if (got.line != expected.line) return differs("title line", got.line, expected.line);
  if (got.subcase != expected.subcase) return differs("subcase", got.subcase, expected.subcase);
  if (got.kind != expected.kind) return std::string("kind: reader ") + kind_word(got.kind) + ", plain " + kind_word(expected.kind);
  if (got.by_point != expected.by_point) return differs("by point", got.by_point, expected.by_point);
  if (!same_value(got.frequency, expected.frequency)) {
    return "frequency: reader " + show_float(got.frequency) + ", plain " + show_float(expected.frequency);
  }
  if (got.point != expected.point) return differs("point", got.point, expected.point);
  if (got.continued != expected.continued) return differs("continued", got.continued, expected.continued);
  if (got.title != expected.title) return "title: reader '" + got.title + "', plain '" + expected.title + "'";
  return {};
}

std::string record_difference(const PointResponse& got, const PointResponse& expected) {
  if (got.line != expected.line) return differs("line", got.line, expected.line);
  if (got.subcase != expected.subcase) return differs("subcase", got.subcase, expected.subcase);
  if (got.kind != expected.kind) return std::string("kind: reader ") + kind_word(got.kind) + ", plain " + kind_word(expected.kind);
  if (got.point != expected.point) return differs("point", got.point, expected.point);
  if (got.type != expected.type) return std::string("type: reader ") + got.type + ", plain " + expected.type;
  if (got.values != expected.values) return differs("values", got.values, expected.values);
  if (!same_value(got.frequency, expected.frequency)) {
    return "frequency: reader " + show_float(got.frequency) + ", plain " + show_float(expected.frequency);
  }
  static const char* const names[] = {"T1", "T2", "T3", "R1", "R2", "R3"};
  for (std::size_t c = 0; c < 6; ++c) {
    if (!same_value(got.magnitudes[c], expected.magnitudes[c])) {
      return std::string("magnitude ") + names[c] + ": reader " + show_double(got.magnitudes[c]) + ", plain " +
             show_double(expected.magnitudes[c]);
    }
  }
  for (std::size_t c = 0; c < 6; ++c) {
    if (!same_value(got.phases[c], expected.phases[c])) {
      return std::string("phase ") + names[c] + ": reader " + show_double(got.phases[c]) + ", plain " +
             show_double(expected.phases[c]);
    }
  }
  return {};
}

std::string reading_difference(const F06Reading& got, const F06Reading& expected) {
  if (got.ok != expected.ok) {
    return got.ok ? "the reader succeeds, the plain reading stops at line " + std::to_string(expected.error_line)
                  : "the reader stops at line " + std::to_string(got.error_line) + ", the plain reading succeeds";
  }
  if (!got.ok && got.error_line != expected.error_line) return differs("error line", got.error_line, expected.error_line);
  if (got.warning_lines != expected.warning_lines) {
    std::string text = "warning lines: reader";
    for (const long line : got.warning_lines) text += " " + std::to_string(line);
    text += ", plain";
    for (const long line : expected.warning_lines) text += " " + std::to_string(line);
    return text;
  }
  const std::size_t blocks = std::min(got.blocks.size(), expected.blocks.size());
  for (std::size_t i = 0; i < blocks; ++i) {
    if (std::string d = block_difference(got.blocks[i], expected.blocks[i]); !d.empty()) {
      return "block " + std::to_string(i) + " (title line " + std::to_string(expected.blocks[i].line) + "): " + d;
    }
  }
  if (got.blocks.size() != expected.blocks.size()) return differs("blocks", got.blocks.size(), expected.blocks.size());
  if (got.response_blocks != static_cast<long>(got.blocks.size())) {
    return differs("blocks counted against blocks handed on", got.response_blocks, static_cast<long>(got.blocks.size()));
  }
  const std::size_t records = std::min(got.records.size(), expected.records.size());
  for (std::size_t i = 0; i < records; ++i) {
    if (std::string d = record_difference(got.records[i], expected.records[i]); !d.empty()) {
      return "record " + std::to_string(i) + " (line " + std::to_string(expected.records[i].line) + "): " + d;
    }
  }
  if (got.records.size() != expected.records.size()) return differs("records", got.records.size(), expected.records.size());
  return {};
}

}  // namespace

std::string check_reader(const std::uint8_t* data, std::size_t size) {
  write_bytes(scratch().listing(), data, size);
  const int unit_answer = size > 0 && (data[0] & 1) != 0 ? 1 : 2;
  // Small recordings too, so that nodes are served in groups and given up.
  const std::size_t budgets[] = {0, 300, 4200, 9000};
  const std::size_t budget = size > 0 ? budgets[(data[0] >> 1) & 3] : 0;
  const ReaderRun recorded = run_reader(unit_answer, scratch().recorded(), false, budget);
  const ReaderRun per_node = run_reader(unit_answer, scratch().per_node(), true);
  return compare_runs(recorded, per_node);
}

std::string check_record(const std::uint8_t* data, std::size_t size) {
  std::string rest;
  const std::vector<Step> steps = reference_steps(data, size, rest);
  std::vector<NodeRecord> unfiltered;
  for (const Step& step : steps) unfiltered.push_back(step.record);
  for (const std::size_t buffer_size : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
    if (std::string d = replay(data, size, steps, unfiltered, rest, buffer_size, nullptr); !d.empty()) return d;
  }
  // Ids of every other pair held, the rest not; then none held.
  IdSet even;
  for (std::size_t i = 0; i < steps.size(); i += 2) {
    if (steps[i].converted >= 1) even.insert(steps[i].record.node_id);
  }
  const IdSet none;
  const std::vector<NodeRecord> even_expected = filtered_expectation(steps, even);
  const std::vector<NodeRecord> none_expected = filtered_expectation(steps, none);
  for (const std::size_t buffer_size : {std::size_t{7}, std::size_t{1} << 16}) {
    if (std::string d = replay(data, size, steps, even_expected, rest, buffer_size, &even); !d.empty()) return d;
  }
  return replay(data, size, steps, none_expected, rest, 7, &none);
}

std::string check_f06(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const F06Reading expected = plain::read(text);
  // Buffers longer than the longest line: just long enough, small, and the
  // stream's own.
  std::size_t longest = 0;
  for (const std::string& line : plain::split_lines(text)) longest = std::max(longest, line.size());
  for (const std::size_t buffer_size :
       {longest + 1, std::size_t{256}, std::size_t{4096}, ListingStream::kDefaultBufferSize}) {
    if (buffer_size <= longest) continue;
    std::string error;
    const F06Reading got = read_f06(data, size, buffer_size, error);
    if (error.empty()) error = reading_difference(got, expected);
    if (!error.empty()) return "buffer " + std::to_string(buffer_size) + ": " + error + "\n";
  }
  // Read in two parts at once, parted near a third, a half and two thirds.
  for (const std::size_t near : {size / 3, size / 2, size * 2 / 3}) {
    if (near == 0 || ListingStream::kDefaultBufferSize <= longest) continue;
    std::string error;
    const F06Reading got = read_f06(data, size, ListingStream::kDefaultBufferSize, error, near);
    if (error.empty()) error = reading_difference(got, expected);
    if (!error.empty()) return "read in two parts near byte " + std::to_string(near) + ": " + error + "\n";
  }
  return {};
}

namespace {

struct Op2Reading : ResponseSink {
  ReadResult result;
  op2::Contents contents;
  std::vector<BlockStart> blocks;
  std::vector<PointResponse> records;

  void block(const BlockStart& start) override {
    blocks.push_back(start);
    blocks.back().title = {};
  }
  void response(const PointResponse& record) override { records.push_back(record); }
};

Op2Reading read_op2(const std::uint8_t* data, std::size_t size, std::size_t buffer_size, bool size_known) {
  Op2Reading reading;
  std::FILE* file = open_bytes(data, size);
  ListingStream stream(file, buffer_size);
  reading.result = op2::read(stream, reading, reading.contents, size_known ? size : 0);
  std::fclose(file);
  return reading;
}

std::string op2_rule_broken(const Op2Reading& reading, std::size_t size) {
  const ReadResult& result = reading.result;
  if (result.ok != result.error.empty()) return "ok and the error text disagree: '" + result.error + "'";
  if (!result.ok) {
    unsigned long long at = 0;
    char colon = 0;
    int length = 0;
    if (std::sscanf(result.error.c_str(), "byte %llu%c %n", &at, &colon, &length) != 2 || colon != ':' ||
        length == 0 || at > size) {
      return "an error that does not say where within the input: " + result.error;
    }
  }
  if (result.response_blocks != static_cast<long>(reading.blocks.size())) {
    return std::to_string(result.response_blocks) + " blocks counted, " + std::to_string(reading.blocks.size()) +
           " handed on";
  }
  for (std::size_t i = 0; i < result.passed_over.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (result.passed_over[i] == result.passed_over[j]) return "passed over twice: " + result.passed_over[i];
    }
  }
  for (std::size_t i = 0; i < reading.blocks.size(); ++i) {
    const BlockStart& start = reading.blocks[i];
    if (!std::isfinite(start.frequency) || start.frequency < 0) {
      return "block " + std::to_string(i) + ": frequency " + show_float(start.frequency);
    }
    if (start.repeat < 0 || start.line < 0 || static_cast<std::size_t>(start.line) >= size) {
      return "block " + std::to_string(i) + ": repeat or byte offset";
    }
  }
  for (std::size_t i = 0; i < reading.records.size(); ++i) {
    const PointResponse& record = reading.records[i];
    const std::string which = "record " + std::to_string(i) + ": ";
    if (!std::isfinite(record.frequency) || record.frequency < 0) return which + "frequency " + show_float(record.frequency);
    if (std::string("GSEMLH").find(record.type) == std::string::npos) return which + "type " + record.type;
    const bool one_value = record.type == 'S' || record.type == 'E' || record.type == 'M';
    if (record.values != (one_value ? 1 : 6)) return which + "count of values";
    if (record.line < 0 || static_cast<std::size_t>(record.line) >= size) return which + "byte offset";
    for (std::size_t c = 0; c < 6; ++c) {
      const double m = record.magnitudes[c];
      if (!std::isfinite(m) || m < 0) return which + "magnitude " + show_double(m);
      if (c >= static_cast<std::size_t>(record.values) && m != 0) return which + "a value not given";
      const double phase = record.phases[c];
      if (!(phase >= 0 && phase < 360) || std::signbit(phase)) return which + "phase " + show_double(phase);
      if (m == 0 && phase != 0) return which + "a phase beside a magnitude of 0";
    }
  }
  return {};
}

std::string op2_difference(const Op2Reading& a, const Op2Reading& b) {
  if (a.result.ok != b.result.ok || a.result.error != b.result.error) {
    return "error '" + a.result.error + "' against '" + b.result.error + "'";
  }
  if (a.result.passed_over != b.result.passed_over || a.result.warnings != b.result.warnings) {
    return "what was passed over";
  }
  if (a.contents.title != b.contents.title || a.contents.has_modes_table != b.contents.has_modes_table ||
      a.contents.modes.size() != b.contents.modes.size()) {
    return "the contents";
  }
  for (std::size_t i = 0; i < a.contents.modes.size(); ++i) {
    if (a.contents.modes[i].mode != b.contents.modes[i].mode ||
        !same_bits(a.contents.modes[i].hz, b.contents.modes[i].hz)) {
      return "mode " + std::to_string(i);
    }
  }
  if (a.blocks.size() != b.blocks.size()) return "the number of blocks";
  for (std::size_t i = 0; i < a.blocks.size(); ++i) {
    const BlockStart& x = a.blocks[i];
    const BlockStart& y = b.blocks[i];
    if (x.line != y.line || x.subcase != y.subcase || x.repeat != y.repeat || x.kind != y.kind ||
        x.by_point != y.by_point || !same_bits(x.frequency, y.frequency) || x.point != y.point ||
        x.continued != y.continued) {
      return "block " + std::to_string(i);
    }
  }
  if (a.records.size() != b.records.size()) return "the number of records";
  for (std::size_t i = 0; i < a.records.size(); ++i) {
    const PointResponse& x = a.records[i];
    const PointResponse& y = b.records[i];
    bool same = x.line == y.line && x.subcase == y.subcase && x.repeat == y.repeat && x.kind == y.kind &&
                x.point == y.point && x.type == y.type && x.values == y.values && same_bits(x.frequency, y.frequency);
    for (std::size_t c = 0; c < 6; ++c) {
      same = same && same_bits(x.magnitudes[c], y.magnitudes[c]) && same_bits(x.phases[c], y.phases[c]);
    }
    if (!same) return "record " + std::to_string(i);
  }
  return {};
}

}  // namespace

std::string check_op2(const std::uint8_t* data, std::size_t size) {
  op2::claims(data, size);
  // A buffer refilled often, its reads cutting records and entries, and
  // one that holds the whole input.
  const Op2Reading small = read_op2(data, size, 13, true);
  const Op2Reading whole = read_op2(data, size, std::size_t{1} << 16, true);
  if (std::string broken = op2_rule_broken(small, size); !broken.empty()) return "buffer 13: " + broken + "\n";
  if (std::string broken = op2_rule_broken(whole, size); !broken.empty()) return "buffer 65536: " + broken + "\n";
  if (std::string d = op2_difference(small, whole); !d.empty()) return "buffers 13 and 65536: " + d + "\n";
  const Op2Reading unsized = read_op2(data, size, 4096, false);
  if (std::string broken = op2_rule_broken(unsized, size); !broken.empty()) return "size not given: " + broken + "\n";
  return {};
}

}  // namespace vandorak::fuzz
