#include "punch/reader.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "common/short_decimal.h"

namespace vandorak::punch {

namespace {

// Columns 73-80 hold the card number, which nothing here needs.
constexpr std::size_t kContentColumns = 72;
// An entry's first card: the point id (SORT1) or frequency (SORT2) in
// columns 1-10 or 1-16, read here as one field over columns 1-17 (blank
// in both layouts after the field), the type letter in column 18.
constexpr std::size_t kKeyColumns = 17;
constexpr std::size_t kTypeColumn = 17;  // from 0
constexpr std::size_t kFirstField = 18;  // from 0: columns 19-36, 37-54, 55-72
constexpr std::size_t kFieldWidth = 18;
constexpr int kFieldsPerCard = 3;
constexpr int kEntryCards = 4;
constexpr std::string_view kContinuation = "-CONT-";
// Names kept in passed_over at most, so that a file of endless made-up
// kinds cannot grow the list.
constexpr std::size_t kMostPassedOver = 32;
constexpr std::array<const char*, 6> kComponents = {"T1", "T2", "T3", "R1", "R2", "R3"};

constexpr std::string_view kSolutionSet = "(SOLUTION SET)";
constexpr std::string_view kRealForm = "$REAL OUTPUT";
constexpr std::string_view kRealImaginaryForm = "$REAL-IMAGINARY OUTPUT";
constexpr std::string_view kMagnitudePhaseForm = "$MAGNITUDE-PHASE OUTPUT";

// Header words a punch file's first card may start with ("$" and the word,
// then the card's end, a blank, "=" or "(").
constexpr std::array<std::string_view, 22> kHeaderWords = {"TITLE",
                                                           "SUBTITLE",
                                                           "LABEL",
                                                           "DISPLACEMENTS",
                                                           "VELOCITY",
                                                           "ACCELERATION",
                                                           "EIGENVECTOR",
                                                           "REAL OUTPUT",
                                                           "REAL-IMAGINARY OUTPUT",
                                                           "MAGNITUDE-PHASE OUTPUT",
                                                           "SUBCASE ID",
                                                           "FREQUENCY",
                                                           "POINT ID",
                                                           "EIGENVALUE",
                                                           "TIME",
                                                           "SPCF",
                                                           "MPCF",
                                                           "OLOADS",
                                                           "ELEMENT FORCES",
                                                           "ELEMENT STRESSES",
                                                           "ELEMENT STRAINS",
                                                           "GRID POINT FORCE BALANCE"};

struct KindName {
  std::string_view card;  // the kind card without its "$"
  const char* name;       // what passed_over calls its blocks
};
constexpr std::array<KindName, 7> kOtherKinds = {{
    {"SPCF", "single-point forces of constraint"},
    {"MPCF", "multipoint forces of constraint"},
    {"OLOADS", "applied loads"},
    {"ELEMENT FORCES", "element forces"},
    {"ELEMENT STRESSES", "element stresses"},
    {"ELEMENT STRAINS", "element strains"},
    {"GRID POINT FORCE BALANCE", "grid point force balance"},
}};

bool is_blank(char c) { return c == ' '; }

const char* skip_blanks(const char* p, const char* end) {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

bool all_blank(std::string_view text) {
  return skip_blanks(text.data(), text.data() + text.size()) == text.data() + text.size();
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  return text;
}

// Columns 1-72 of a line (its carriage return left out).
std::string_view content_of(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line.substr(0, kContentColumns);
}

// count columns of a card from column first (from 0); columns past the
// card's end read as blanks, so they are simply not there.
std::string_view columns(std::string_view card, std::size_t first, std::size_t count) {
  return first < card.size() ? card.substr(first, count) : std::string_view{};
}

// A number at p as strtod reads it (decimal or hexadecimal, inf, nan, one
// sign at most), advancing p past it; false when strtod would read none.
// The text is at most a card's 72 columns.
bool take_number(const char*& p, const char* end, double& value) {
  const char* digits = p;
  if (digits != end && (*digits == '+' || *digits == '-')) ++digits;
  if (digits == end || *digits == '+' || *digits == '-') return false;
  std::from_chars_result result{};
  if (end - digits > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X') && digits[2] != '+' &&
      digits[2] != '-') {
    result = std::from_chars(digits + 2, end, value, std::chars_format::hex);
    if (result.ec == std::errc::invalid_argument) {
      // "0x" with no hexadecimal digits after it: strtod reads the 0 alone.
      value = 0;
      result = {digits + 1, std::errc{}};
    }
  } else {
    if (short_decimal::take(p, end, value)) return true;
    result = std::from_chars(digits, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) return false;
  }
  if (result.ec == std::errc::result_out_of_range) {
    // Beyond a double's range: what strtod makes of it (0 or infinity),
    // from a copy, as the card is not zero-terminated.
    char text[kContentColumns + 1];
    const auto length = static_cast<std::size_t>(result.ptr - p);
    if (length >= sizeof text) return false;
    std::memcpy(text, p, length);
    text[length] = '\0';
    value = std::strtod(text, nullptr);
  } else if (*p == '-') {
    value = -value;
  }
  p = result.ptr;
  return true;
}

// A field holding blanks, one number, then only blanks.
bool field_number(std::string_view field, double& value) {
  const char* end = field.data() + field.size();
  const char* p = skip_blanks(field.data(), end);
  return p != end && take_number(p, end, value) && skip_blanks(p, end) == end;
}

// A positive integer at p (digits only), advancing p past it.
template <typename Int>
bool take_id(const char*& p, const char* end, Int& value) {
  if (p == end || *p < '0' || *p > '9') return false;
  const std::from_chars_result result = std::from_chars(p, end, value);
  if (result.ec != std::errc{} || value <= 0) return false;
  p = result.ptr;
  return true;
}

bool field_id(std::string_view field, PointId& id) {
  const char* end = field.data() + field.size();
  const char* p = skip_blanks(field.data(), end);
  return take_id(p, end, id) && skip_blanks(p, end) == end;
}

// The text after a card's first "=" (empty when it has none).
std::string_view after_equals(std::string_view card) {
  const std::size_t at = card.find('=');
  return at == std::string_view::npos ? std::string_view{} : card.substr(at + 1);
}

// The number at the start of a key card's text (after blanks), ending at a
// blank or the card's end; what follows it is not looked at.
bool leading_number(std::string_view text, double& value) {
  const char* end = text.data() + text.size();
  const char* p = skip_blanks(text.data(), end);
  return take_number(p, end, value) && (p == end || is_blank(*p));
}

// The same for an integer (a positive one, digits only, when positive).
template <typename Int>
bool leading_integer(std::string_view text, Int& value, bool positive) {
  const char* end = text.data() + text.size();
  const char* p = skip_blanks(text.data(), end);
  if (positive) {
    if (!take_id(p, end, value)) return false;
  } else {
    const std::from_chars_result result = std::from_chars(p, end, value);
    if (result.ec != std::errc{}) return false;
    p = result.ptr;
  }
  return p == end || is_blank(*p);
}

// "$" and word at the start of card, then its end, a blank, "=" or "(".
bool header_word(std::string_view card, std::string_view word) {
  if (card.size() < word.size() + 1 || card.front() != '$' || card.substr(1, word.size()) != word) return false;
  if (card.size() == word.size() + 1) return true;
  const char next = card[word.size() + 1];
  return next == ' ' || next == '=' || next == '(';
}

std::string located(long line, const std::string& what) { return "line " + std::to_string(line) + ": " + what; }

std::string shown(std::string_view text) {
  text = trimmed(text);
  const bool cut = text.size() > 40;
  std::string quoted(1, '\'');
  quoted.append(text.substr(0, 40));
  quoted.append(cut ? "...'" : "'");
  return quoted;
}

std::string field_columns(int field) {
  const int first = static_cast<int>(kFirstField) + 1 + field * static_cast<int>(kFieldWidth);
  return "columns " + std::to_string(first) + "-" + std::to_string(first + static_cast<int>(kFieldWidth) - 1);
}

enum class Form { none, real, real_imaginary, magnitude_phase };

// What the data cards of the current kind hold.
enum class Content {
  none,          // no kind card yet
  response,      // displacements, velocities or accelerations
  solution_set,  // the same of the modal coordinates
  eigenvector,
  named,    // a known kind to pass over
  unknown,  // a kind this reader does not know: named by its own words
};

// Where data cards go.
enum class Block { none, by_frequency, by_point, passed_over };

class CardReader {
 public:
  CardReader(ListingStream& input, ResponseSink& sink)
      : input_(input), sink_(sink), phases_(sink.wants_phases()) {
    title_.reserve(kContentColumns);
    kind_words_.reserve(kContentColumns);
  }

  ReadResult run() {
    std::string_view line;
    while (result_.ok && next(line)) {
      const std::string_view card = content_of(line);
      if (!card.empty() && card.front() == '$') {
        header(card);
      } else if (block_ == Block::by_frequency || block_ == Block::by_point) {
        // Blank cards between entries are let pass.
        if (!all_blank(card)) read_entry(card);
      } else if (!all_blank(card)) {
        pass_over(card);
      }
    }
    return result_;
  }

 private:
  bool next(std::string_view& line) {
    if (!input_.next_view(line)) return false;
    ++line_;
    return true;
  }

  bool fail(long line, const std::string& what) {
    result_.ok = false;
    result_.error = located(line, what);
    return false;
  }

  void header(std::string_view card) {
    const std::string_view text = trimmed(card);
    named_ = false;
    if (header_word(card, "TITLE")) {
      const std::size_t equals = card.find('=');
      title_.assign(trimmed(equals == std::string_view::npos ? card.substr(6) : card.substr(equals + 1)));
      content_ = Content::none;
      form_ = Form::none;
      block_ = Block::none;
    } else if (header_word(card, "SUBTITLE") || header_word(card, "LABEL")) {
      block_ = Block::none;
    } else if (text == kRealForm || text == kRealImaginaryForm || text == kMagnitudePhaseForm) {
      form_ = text == kRealForm            ? Form::real
              : text == kRealImaginaryForm ? Form::real_imaginary
                                           : Form::magnitude_phase;
      block_ = Block::none;
    } else if (header_word(card, "SUBCASE ID")) {
      block_ = Block::none;
      if (!leading_integer(after_equals(card), subcase_, false)) {
        fail(line_, "expected the subcase id (an integer) after '$SUBCASE ID =', found " + shown(after_equals(card)));
      }
    } else if (header_word(card, "FREQUENCY") || header_word(card, "POINT ID")) {
      start_block(card, header_word(card, "POINT ID"));
    } else if (card.find('=') != std::string_view::npos) {
      // "$EIGENVALUE =", "$TIME =", "$ELEMENT TYPE =", ...: no frequency response.
      block_ = Block::passed_over;
    } else {
      start_kind(text);
    }
  }

  // A kind card: what the data cards after it hold.
  void start_kind(std::string_view text) {
    kind_line_ = line_;
    form_ = Form::none;
    block_ = Block::none;
    std::string_view word = text.substr(1);
    bool solution_set = false;
    if (word.size() > kSolutionSet.size() && word.substr(word.size() - kSolutionSet.size()) == kSolutionSet) {
      solution_set = true;
      word = trimmed(word.substr(0, word.size() - kSolutionSet.size()));
    }
    if (word == "DISPLACEMENTS" || word == "VELOCITY" || word == "ACCELERATION") {
      kind_ = word == "DISPLACEMENTS" ? ResponseKind::displacement
              : word == "VELOCITY"    ? ResponseKind::velocity
                                      : ResponseKind::acceleration;
      content_ = solution_set ? Content::solution_set : Content::response;
      return;
    }
    if (solution_set) word = text.substr(1);
    if (word == "EIGENVECTOR") {
      content_ = Content::eigenvector;
      return;
    }
    for (const KindName& kind : kOtherKinds) {
      if (word == kind.card) {
        content_ = Content::named;
        kind_name_ = kind.name;
        return;
      }
    }
    // Its leading words, in lower case.
    content_ = Content::unknown;
    kind_words_.clear();
    for (const char c : word) {
      if (c >= 'A' && c <= 'Z') {
        kind_words_.push_back(static_cast<char>(c - 'A' + 'a'));
      } else if ((c >= 'a' && c <= 'z') || c == ' ' || c == '-') {
        kind_words_.push_back(c);
      } else {
        break;
      }
    }
    while (!kind_words_.empty() && kind_words_.back() == ' ') kind_words_.pop_back();
    if (kind_words_.empty()) kind_words_ = "other results";
  }

  bool complex_form() const { return form_ == Form::real_imaginary || form_ == Form::magnitude_phase; }

  bool missing_form(std::string_view card) {
    return fail(line_,
                "expected '$REAL-IMAGINARY OUTPUT', '$MAGNITUDE-PHASE OUTPUT' or '$REAL OUTPUT' after the kind "
                "card at line " +
                    std::to_string(kind_line_) + ", found " + shown(card));
  }

  // "$FREQUENCY =" or "$POINT ID =": a block of responses when the kind
  // and form say so.
  void start_block(std::string_view card, bool by_point) {
    if (content_ == Content::response && form_ == Form::none) {
      missing_form(card);
      return;
    }
    if (content_ != Content::response || !complex_form()) {
      block_ = Block::passed_over;
      return;
    }
    const std::string_view value = after_equals(card);
    BlockStart start;
    start.line = line_;
    start.subcase = subcase_;
    start.kind = kind_;
    start.by_point = by_point;
    start.title = title_;
    if (by_point) {
      if (!leading_integer(value, start.point, true)) {
        fail(line_, "expected the point id (a positive integer) after '$POINT ID =', found " + shown(value));
        return;
      }
    } else {
      double frequency = 0;
      if (!leading_number(value, frequency)) {
        fail(line_, "expected the frequency after '$FREQUENCY =', found " + shown(value));
        return;
      }
      if (!check_frequency(frequency, value, "after '$FREQUENCY ='")) return;
      start.frequency = static_cast<float>(frequency);
    }
    block_ = by_point ? Block::by_point : Block::by_frequency;
    record_.subcase = start.subcase;
    record_.kind = start.kind;
    record_.point = start.point;
    record_.frequency = start.frequency;
    ++result_.response_blocks;
    sink_.block(start);
  }

  // A frequency as a float of 0 Hz or more (-0 read as 0).
  bool check_frequency(double& frequency, std::string_view text, const char* where) {
    if (!std::isfinite(frequency))
      return fail(line_, std::string("expected a finite frequency ") + where + ", found " + shown(text));
    if (frequency < 0)
      return fail(line_, std::string("expected a frequency of 0 Hz or more ") + where + ", found " + shown(text));
    if (frequency > std::numeric_limits<float>::max()) {
      return fail(line_,
                  std::string("expected a frequency within a float's range ") + where + ", found " + shown(text));
    }
    if (frequency == 0) frequency = 0;
    return true;
  }

  // A data card outside a block of responses.
  void pass_over(std::string_view card) {
    if (content_ == Content::none) {
      fail(line_,
           "expected a block's header cards ('$TITLE', the kind, the form, ...) before its data, found " + shown(card));
      return;
    }
    if (named_) return;
    named_ = true;
    switch (content_) {
      case Content::response:
        if (form_ == Form::none) {
          missing_form(card);
        } else if (form_ == Form::real) {
          note(kind_ == ResponseKind::displacement ? "real (static or transient) displacements"
               : kind_ == ResponseKind::velocity   ? "real (static or transient) velocities"
                                                   : "real (static or transient) accelerations");
        } else {
          note(kind_ == ResponseKind::displacement ? "complex displacements without a frequency"
               : kind_ == ResponseKind::velocity   ? "complex velocities without a frequency"
                                                   : "complex accelerations without a frequency");
        }
        break;
      case Content::solution_set:
        note("modal coordinates (SOLUTION SET)");
        break;
      case Content::eigenvector:
        note(complex_form() ? "complex eigenvectors" : "eigenvectors");
        break;
      case Content::named:
        note(kind_name_);
        break;
      case Content::unknown:
        note(kind_words_);
        break;
      case Content::none:
        break;
    }
  }

  void note(std::string_view name) {
    for (const std::string& known : result_.passed_over) {
      if (known == name) return;
    }
    if (result_.passed_over.size() < kMostPassedOver) result_.passed_over.emplace_back(name);
  }

  // Reads the three values of a card's fields into values.
  bool read_fields(std::string_view card, double* values) {
    for (int field = 0; field < kFieldsPerCard; ++field) {
      const std::string_view text =
          columns(card, kFirstField + static_cast<std::size_t>(field) * kFieldWidth, kFieldWidth);
      double& value = values[field];
      if (!field_number(text, value)) {
        return fail(line_, "expected a number in " + field_columns(field) + ", found " +
                               (all_blank(text) ? std::string("only blanks") : shown(text)));
      }
      if (!std::isfinite(value)) {
        return fail(line_, "expected a finite number in " + field_columns(field) + ", found " + shown(text));
      }
    }
    return true;
  }

  // An entry: its first card (given) and three "-CONT-" cards.
  bool read_entry(std::string_view card) {
    const long first_line = line_;
    const std::string_view key = columns(card, 0, kKeyColumns);
    if (block_ == Block::by_frequency) {
      if (!field_id(key, record_.point)) {
        return fail(line_, "expected the point id (a positive integer) in columns 1-17, found " + shown(key));
      }
    } else {
      double frequency = 0;
      if (!field_number(key, frequency)) {
        return fail(line_, "expected the frequency in columns 1-17, found " + shown(key));
      }
      if (!check_frequency(frequency, key, "in columns 1-17")) return false;
      record_.frequency = static_cast<float>(frequency);
    }
    const char type = kTypeColumn < card.size() ? card[kTypeColumn] : ' ';
    if (type != 'G' && type != 'S' && type != 'E') {
      return fail(line_, std::string("expected the type letter G, S or E in column 18, found '") + type + "'");
    }
    std::array<double, kEntryCards * kFieldsPerCard> values{};
    if (!read_fields(card, values.data())) return false;
    for (int c = 1; c < kEntryCards; ++c) {
      std::string_view line;
      if (!next(line)) {
        return fail(line_ + 1, "the file ends inside the entry begun at line " + std::to_string(first_line));
      }
      const std::string_view next_card = content_of(line);
      if (next_card.substr(0, kContinuation.size()) != kContinuation) {
        return fail(line_, "expected the '-CONT-' card " + std::to_string(c + 1) + " of 4 of the entry begun at line " +
                               std::to_string(first_line) + ", found " + shown(next_card));
      }
      const std::string_view gap = columns(next_card, kContinuation.size(), kFirstField - kContinuation.size());
      if (!all_blank(gap)) return fail(line_, "expected blanks in columns 7-18, found " + shown(gap));
      if (!read_fields(next_card, values.data() + c * kFieldsPerCard)) return false;
    }

    record_.line = first_line;
    record_.type = type;
    record_.values = type == 'G' ? 6 : 1;
    // Cards 1-2 hold the first parts of T1..R3, cards 3-4 the second.
    for (std::size_t i = 0; i < 6; ++i) {
      double magnitude = 0;
      double phase = 0;
      if (i < static_cast<std::size_t>(record_.values)) {
        const bool real_imaginary = form_ == Form::real_imaginary;
        magnitude = real_imaginary ? std::hypot(values[i], values[i + 6]) : values[i];
        if (!std::isfinite(magnitude)) {
          return fail(first_line,
                      std::string("the magnitude of the entry's ") + kComponents[i] + " is beyond a double's range");
        }
        if (phases_) {
          phase = real_imaginary ? phase_of(values[i], values[i + 6]) : given_phase(magnitude, values[i + 6]);
        }
      }
      record_.magnitudes[i] = magnitude;
      record_.phases[i] = phase;
    }
    sink_.response(record_);
    return true;
  }

  ListingStream& input_;
  ResponseSink& sink_;
  bool phases_;  // the sink keeps phases
  ReadResult result_;
  long line_ = 0;
  std::string title_;
  Content content_ = Content::none;
  ResponseKind kind_ = ResponseKind::displacement;
  const char* kind_name_ = "";
  std::string kind_words_;
  long kind_line_ = 0;
  Form form_ = Form::none;
  int subcase_ = 1;
  Block block_ = Block::none;
  bool named_ = false;  // the current header's data already noted as passed over
  PointResponse record_;
};

}  // namespace

bool claims(std::string_view first_line) {
  if (!first_line.empty() && first_line.back() == '\n') first_line.remove_suffix(1);
  const std::string_view card = content_of(first_line);
  for (const std::string_view word : kHeaderWords) {
    if (header_word(card, word)) return true;
  }
  return false;
}

ReadResult read_responses(ListingStream& input, ResponseSink& sink) { return CardReader(input, sink).run(); }

}  // namespace vandorak::punch
