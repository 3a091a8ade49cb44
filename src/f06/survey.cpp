#include "f06/survey.h"

#include <algorithm>

namespace vandorak::f06 {

namespace {

constexpr std::string_view kRealEigenvalues = "R E A L   E I G E N V A L U E S";
constexpr std::string_view kComplexEigenvalues = "C O M P L E X   E I G E N V A L U E   S U M M A R Y";
constexpr std::string_view kDisplacementVector = "D I S P L A C E M E N T   V E C T O R";
constexpr std::string_view kLoadVector = "L O A D   V E C T O R";
constexpr std::string_view kEndOfJob = "* * * END OF JOB * * *";
constexpr std::string_view kFatal = "FATAL MESSAGE";
constexpr std::string_view kNoBlock = "it prints no complex displacement, velocity or acceleration block";
constexpr int kEigenHeadingLines = 3;  // the heading's distance from its title, at most

constexpr std::string_view kKindNames[] = {"ACCELERATION", "DISPLACEMENT", "VELOCITY"};

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool contains(std::string_view text, std::string_view phrase) { return text.find(phrase) != std::string_view::npos; }

std::string_view without_leading_blanks(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view without_trailing_blanks(std::string_view text) {
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// word, in any case, equals name.
bool same_word(std::string_view word, std::string_view name) {
  return word.size() == name.size() &&
         std::equal(word.begin(), word.end(), name.begin(), [](char a, char b) { return upper(a) == b; });
}

// word, in any case, is name or an abbreviation of it of four letters or more.
bool abbreviates(std::string_view word, std::string_view name) {
  return word.size() >= 4 && word.size() <= name.size() && same_word(word, name.substr(0, word.size()));
}

// The leading letters of text, taken off it.
std::string_view take_word(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && letter(text[n])) ++n;
  const std::string_view word = text.substr(0, n);
  text.remove_prefix(n);
  return word;
}

// text without a leading echo line count ("  5      DISP = ALL").
std::string_view without_count(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && digit(text[n])) ++n;
  if (n == 0 || n == text.size() || !blank(text[n])) return text;
  return without_leading_blanks(text.substr(n));
}

// A page header: "PAGE" and its number end the line.
bool ends_with_page_number(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && digit(text[n - 1])) --n;
  if (n == text.size()) return false;
  while (n > 0 && blank(text[n - 1])) --n;
  return n >= 4 && text.substr(n - 4, 4) == "PAGE";
}

enum class RunKind { unknown, statics, modes, buckling, complex_modes, flutter, transient, frequency };

// The kind of run a SOL (and NASTRAN-95's APP) names; unknown for what
// may print a frequency response or is not known here.
RunKind kind_of(std::string_view sol, std::string_view app) {
  struct Name {
    std::string_view name;
    RunKind kind;
  };
  static constexpr Name kNames[] = {
      {"SESTATIC", RunKind::statics},     {"NLSTATIC", RunKind::statics},    {"SEMODES", RunKind::modes},
      {"SEBUCKL", RunKind::buckling},     {"SEDCEIG", RunKind::complex_modes}, {"SEMCEIG", RunKind::complex_modes},
      {"SEFLUTTR", RunKind::flutter},     {"SEDTRAN", RunKind::transient},   {"SEMTRAN", RunKind::transient},
      {"NLTRAN", RunKind::transient},     {"SEDFREQ", RunKind::frequency},   {"SEMFREQ", RunKind::frequency},
  };
  if (sol.empty()) return RunKind::unknown;
  if (!std::all_of(sol.begin(), sol.end(), digit)) {
    for (const Name& name : kNames) {
      if (same_word(sol, name.name)) return name.kind;
    }
    return RunKind::unknown;
  }
  if (sol.size() > 3) return RunKind::unknown;
  int number = 0;
  for (const char c : sol) number = number * 10 + (c - '0');
  // NASTRAN-95's rigid formats of other approaches number their own way.
  if (!app.empty() && !abbreviates(app, "DISPLACEMENT")) {
    return same_word(app, "AERO") && number == 10 ? RunKind::flutter : RunKind::unknown;
  }
  switch (number) {
    case 1: case 101: case 106: return RunKind::statics;
    case 3: case 103: return RunKind::modes;
    case 5: case 105: return RunKind::buckling;
    case 7: case 10: case 107: case 110: return RunKind::complex_modes;
    case 145: return RunKind::flutter;
    case 9: case 12: case 109: case 112: case 129: return RunKind::transient;
    case 8: case 11: case 26: case 30: case 108: case 111: return RunKind::frequency;
    default: return RunKind::unknown;
  }
}

const char* kind_phrase(RunKind kind) {
  switch (kind) {
    case RunKind::statics: return "it is a static run";
    case RunKind::modes: return "it is a normal-modes run";
    case RunKind::buckling: return "it is a buckling run";
    case RunKind::complex_modes: return "it is a complex-eigenvalue run";
    case RunKind::flutter: return "it is a flutter run";
    case RunKind::transient: return "it is a transient-response run";
    default: return nullptr;
  }
}

// "A", "A and B", "A, B and C".
std::string listed(const std::string_view* names, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace

template <std::size_t N>
void ListingSurvey::Word<N>::assign(std::string_view from) {
  size = 0;
  append(from);
}

template <std::size_t N>
void ListingSurvey::Word<N>::append(std::string_view from) {
  const std::size_t count = std::min(from.size(), N - size);
  for (std::size_t i = 0; i < count; ++i) text[size + i] = upper(from[i]);
  size += count;
}

void ListingSurvey::line(std::string_view line) {
  const std::string_view text = without_trailing_blanks(line);
  const bool near_eigen_title = lines_after_eigen_title_ < kEigenHeadingLines;
  if (near_eigen_title) ++lines_after_eigen_title_;
  const bool key_above = previous_has_key_;
  previous_has_key_ = false;
  if (text.empty()) return;
  previous_has_key_ = text.find('=') != std::string_view::npos;

  const char control = text.front();
  if (control == '1' && ends_with_page_number(text)) page_header_ = true;
  // A deck's own lines start in column 1; a listing's echo of them does not.
  if (control == 'B' && text.starts_with("BEGIN BULK")) deck_bulk_ = true;
  if (control == 'E' && text.starts_with("ENDDATA")) deck_end_ = true;
  if (control == '0' && contains(text, "SUBCASE")) subcase_line_ = true;
  if (near_eigen_title && contains(text, "EXTRACTION") && (contains(text, "CYCLES") || contains(text, "CYCLIC"))) {
    eigen_heading_ = true;
  }
  // The text after the carriage control.
  const std::string_view body =
      without_leading_blanks(control == '0' || control == '1' || control == '+' ? text.substr(1) : text);
  if (body.empty()) return;

  if (body.front() == '*') {
    if (body.starts_with(kEndOfJob)) end_of_job_ = true;
    if (fatal_.empty() && body.starts_with("***")) {
      // "*** USER FATAL MESSAGE 9050 (SEKRRS)" or SYSTEM: its name and number. A
      // "USER POTENTIALLY FATAL MESSAGE" lets the run go on.
      std::string_view rest = without_leading_blanks(body.substr(3));
      const std::string_view who = take_word(rest);
      if (!who.empty() && rest.starts_with(" ") && rest.substr(1).starts_with(kFatal)) {
        rest = without_leading_blanks(rest.substr(1 + kFatal.size()));
        std::size_t digits = 0;
        while (digits < rest.size() && digit(rest[digits])) ++digits;
        fatal_.assign(who);
        fatal_.append(" ");
        fatal_.append(kFatal);
        if (digits > 0) {
          fatal_.append(" ");
          fatal_.append(rest.substr(0, digits));
        }
      }
    }
    return;
  }
  // Titles of spaced letters ("R E A L   E I G E N ...").
  if (body.size() > 2 && letter(body[0]) && body[1] == ' ' && letter(body[2])) {
    if (body.starts_with(kRealEigenvalues)) {
      real_eigenvalues_ = true;
      lines_after_eigen_title_ = 0;
      return;
    }
    if (body.starts_with(kComplexEigenvalues)) {
      complex_eigenvalues_ = true;
      return;
    }
    if (body.starts_with(kDisplacementVector) || body.starts_with(kLoadVector)) {
      // Transient and nonlinear runs print "TIME =" (or "POINT-ID =", "LOAD STEP =") above.
      static_vector_ = static_vector_ || !key_above;
      return;
    }
    if (body.starts_with("C A S E") && contains(body, "C O N T R O L")) {
      if (section_ == Section::executive) section_ = Section::case_control;
      case_control_seen_ = true;
      return;
    }
  }
  if (body.starts_with("FLUTTER") && contains(body, "SUMMARY")) {
    flutter_summary_ = true;
    return;
  }
  // Control statements are echoed with a blank carriage control.
  if (section_ != Section::bulk && control != '0' && control != '1') statement(without_count(body));
}

void ListingSurvey::statement(std::string_view text) {
  if (text.empty() || text.front() == '$') return;
  std::string_view rest = text;
  const std::string_view word = take_word(rest);
  if (word.empty()) return;
  if (section_ == Section::executive) {
    if (same_word(word, "CEND") && without_leading_blanks(rest).empty()) {
      section_ = Section::case_control;
      case_control_seen_ = true;
      return;
    }
    const bool sol = same_word(word, "SOL");
    if ((!sol && !same_word(word, "APP")) || rest.empty() || !blank(rest.front())) return;
    rest = without_leading_blanks(rest);
    std::size_t n = 0;
    while (n < rest.size() && !blank(rest[n]) && rest[n] != ',' && rest[n] != '$') ++n;
    Word<16>& into = sol ? sol_ : app_;
    if (n > 0 && into.empty()) into.assign(rest.substr(0, n));
    return;
  }
  if (same_word(word, "BEGIN") && contains(rest, "BULK")) {
    section_ = Section::bulk;
    return;
  }
  for (std::size_t k = 0; k < requests_.size(); ++k) {
    if (abbreviates(word, kKindNames[k]) ||
        (k == 1 && (same_word(word, "VECTOR") || same_word(word, "PRESSURE")))) {
      request(rest, requests_[k]);
      return;
    }
  }
}

// rest: what follows the request's keyword, "(PLOT,PHASE) = ALL".
void ListingSurvey::request(std::string_view rest, Request& request) {
  rest = without_leading_blanks(rest);
  bool print = false;
  bool plot = false;
  bool punch = false;
  if (!rest.empty() && rest.front() == '(') {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return;
    std::string_view describers = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    while (!describers.empty()) {
      const std::size_t comma = std::min(describers.find(','), describers.size());
      const std::string_view describer = without_trailing_blanks(without_leading_blanks(describers.substr(0, comma)));
      print = print || same_word(describer, "PRINT");
      plot = plot || same_word(describer, "PLOT");
      punch = punch || same_word(describer, "PUNCH");
      describers.remove_prefix(std::min(comma + 1, describers.size()));
    }
  }
  rest = without_leading_blanks(rest);
  if (rest.empty() || rest.front() != '=') return;
  rest = without_leading_blanks(rest.substr(1));
  std::string_view value = rest;
  if (rest.empty() || same_word(take_word(value), "NONE")) return;
  request.asked = true;
  request.printed = request.printed || print || (!plot && !punch);
  request.plot = request.plot || plot;
  request.punch = request.punch || punch;
}

bool ListingSurvey::solvers_family() const { return page_header_ || end_of_job_ || eigen_heading_ || subcase_line_; }

std::string ListingSurvey::run_label() const {
  std::string label = " (";
  if (!app_.empty() && !abbreviates(app_.view(), "DISPLACEMENT")) {
    label += "APP ";
    label += app_.view();
    label += ", ";
  }
  label += "SOL ";
  label += sol_.view();
  return label + ")";
}

std::string ListingSurvey::device_reason() const {
  std::string_view names[3];
  std::size_t count = 0;
  bool plot = false;
  bool punch = false;
  for (std::size_t k = 0; k < requests_.size(); ++k) {
    const Request& r = requests_[k];
    if (!r.asked) continue;
    if (r.printed) return {};
    names[count++] = kKindNames[k];
    plot = plot || r.plot;
    punch = punch || r.punch;
  }
  if (count == 0) return {};
  std::string text = "its case control asks for " + listed(names, count);
  if (plot && punch) {
    return text + " with PLOT and PUNCH only: the results are in the run's OP2 file (PARAM,POST,-1) and its punch "
                  "file (.pch), which vandorak reads";
  }
  if (plot) return text + " with PLOT only: the results are in the run's OP2 file, which vandorak reads (PARAM,POST,-1)";
  return text + " with PUNCH only: the results are in the run's punch file (.pch), which vandorak reads";
}

std::string ListingSurvey::input_deck_reason() const {
  if (!deck_bulk_ || !deck_end_ || page_header_) return {};
  std::string text = "is a solver's input deck (case control and bulk data), not its results";
  const std::string devices = device_reason();
  if (!devices.empty()) return text + ": " + devices;
  return text + ": vandorak reads the listing (.f06), OP2 or punch file the run writes";
}

std::string ListingSurvey::no_response_reason() const {
  const RunKind kind = kind_of(sol_.view(), app_.view());
  if (const char* phrase = kind_phrase(kind)) {
    std::string text = phrase + run_label();
    if (kind == RunKind::modes && real_eigenvalues_) text += ": its natural frequencies are listed above";
    return text;
  }
  if (kind == RunKind::unknown) {
    // The run's kind from what it prints, where only one kind prints it.
    if (flutter_summary_) return "it is a flutter run";
    if (complex_eigenvalues_) return "it is a complex-eigenvalue run";
    if (sol_.empty() && static_vector_ && !real_eigenvalues_) return "it is a static run";
  }
  if (!fatal_.empty()) {
    return "the run stopped on " + std::string(fatal_.view()) +
           " before printing any complex displacement, velocity or acceleration block";
  }
  std::string devices = device_reason();
  if (!devices.empty()) return devices;
  if (case_control_seen_ && section_ == Section::bulk &&
      std::none_of(requests_.begin(), requests_.end(), [](const Request& r) { return r.asked; })) {
    return "its case control asks for no displacement, velocity or acceleration output";
  }
  return std::string(kNoBlock);
}

}  // namespace vandorak::f06
