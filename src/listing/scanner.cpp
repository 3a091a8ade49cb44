#include "listing/scanner.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vandorak {

bool read_line(char* buffer, ListingStream& listing) { return listing.read_line(buffer, kLineSize); }

bool next_line(LineWindow& window, ListingStream& listing) {
  // Rotate the buffers rather than copying the lines.
  char* old_scratch = window.scratch;
  window.scratch = window.two_back;
  window.two_back = window.one_back;
  window.one_back = window.current;
  window.current = old_scratch;
  if (read_line(window.current, listing)) return true;
  // At end of input the current line keeps the text it had before the shift.
  std::memcpy(window.current, window.one_back, kLineSize);
  return false;
}

void skip_lines(LineWindow& window, ListingStream& listing, int count) {
  for (int i = 0; i < count; ++i) read_line(window.scratch, listing);
}

bool line_contains(const char* line, const char* phrase) {
  return std::strstr(line, phrase) != nullptr;
}

int split_header_tokens(TokenHolders& tokens, const char* line, int count) {
  int stored = 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(line);
  while (stored < count) {
    while (*p != '\0' && std::isspace(*p)) ++p;
    if (*p == '\0') break;
    char* field = tokens.fields[static_cast<std::size_t>(stored)].data();
    int length = 0;
    while (*p != '\0' && !std::isspace(*p)) {
      if (length < kTokenSize - 1) field[length++] = static_cast<char>(*p);
      ++p;
    }
    field[length] = '\0';
    ++stored;
  }
  return stored;
}

double convert_token(const char* token) { return std::strtod(token, nullptr); }

float read_block_frequency(LineWindow& window, TokenHolders& tokens) {
  split_header_tokens(tokens, window.two_back, kTokenCount);
  return static_cast<float>(convert_token(tokens.token(7)));
}

namespace {

[[maybe_unused]] inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex_digit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int to_lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

enum class Field { converted, mismatch, end_of_input };

// The text of a floating-point field, kept only as far as its conversion
// needs, so that a field of any length takes bounded memory. Fed the
// field's characters in order, as the scanner accepted them, it keeps the
// sign, at most kKeptDigits significant digits and a sticky digit standing
// for any nonzero digit after them, the position of the point as a scale,
// and the exponent saturated far beyond any double's range. The text it
// gives back converts to the same double as the whole field would.
class NumberText {
 public:
  void start() {
    length_ = 0;
    last_ = 0;
    sign_ = 0;
    special_length_ = 0;
    hexadecimal_ = in_fraction_ = in_exponent_ = sticky_ = exponent_negative_ = false;
    digit_count_ = 0;
    scale_ = exponent_ = 0;
  }

  void add(int c) {
    ++length_;
    const int previous = last_;
    last_ = c;
    if (in_exponent_) {
      if (c == '-' || c == '+') {
        exponent_negative_ = c == '-';
      } else if (exponent_ < kExponentCap) {
        exponent_ = exponent_ * 10 + (c - '0');
      }
      return;
    }
    if (length_ == 1 && (c == '-' || c == '+')) {
      sign_ = static_cast<char>(c);
      return;
    }
    if (to_lower(c) == 'x' && previous == '0' && digit_count_ == 0 && !hexadecimal_) {
      hexadecimal_ = true;
      return;
    }
    if (c == '.') {
      in_fraction_ = true;
      return;
    }
    if ((hexadecimal_ && to_lower(c) == 'p') || (!hexadecimal_ && to_lower(c) == 'e')) {
      in_exponent_ = true;
      return;
    }
    if (is_digit(c) || (hexadecimal_ && is_hex_digit(c))) {
      add_digit(static_cast<char>(c));
      return;
    }
    // The letters of "nan", "inf" and "infinity".
    if (special_length_ < sizeof special_) special_[special_length_++] = static_cast<char>(c);
  }

  std::size_t size() const { return length_; }
  int last() const { return last_; }

  // The field's value, converted as the C library converts the whole field.
  double value() {
    char text[kKeptDigits + 64];
    std::size_t n = 0;
    if (sign_ != 0) text[n++] = sign_;
    if (special_length_ > 0) {
      std::memcpy(text + n, special_, special_length_);
      n += special_length_;
      text[n] = '\0';
      return std::strtod(text, nullptr);
    }
    if (hexadecimal_) {
      text[n++] = '0';
      text[n++] = 'x';
    }
    std::int64_t scale = scale_;
    if (digit_count_ == 0) {
      text[n++] = '0';
    } else {
      std::memcpy(text + n, digits_, digit_count_);
      n += digit_count_;
      if (sticky_) {
        text[n++] = '1';
        --scale;
      }
    }
    // Each dropped or fractional digit moves the point by one digit: a
    // power of ten, or four powers of two for hexadecimal digits.
    std::int64_t exponent = (exponent_negative_ ? -exponent_ : exponent_) + (hexadecimal_ ? 4 * scale : scale);
    exponent = std::clamp<std::int64_t>(exponent, -kExponentClamp, kExponentClamp);
    n += static_cast<std::size_t>(std::snprintf(text + n, sizeof text - n, "%c%lld", hexadecimal_ ? 'p' : 'e',
                                                static_cast<long long>(exponent)));
    return std::strtod(text, nullptr);
  }

 private:
  // A double's correct rounding is decided within 768 significant decimal
  // digits (and 14 hexadecimal ones); beyond that only "is any digit
  // nonzero" matters.
  static constexpr std::size_t kKeptDigits = 800;
  static constexpr std::int64_t kExponentCap = std::int64_t{1} << 50;
  static constexpr std::int64_t kExponentClamp = 100000000;

  void add_digit(char c) {
    if (digit_count_ == 0 && c == '0') {
      if (in_fraction_) --scale_;  // a leading zero after the point
      return;
    }
    if (digit_count_ < kKeptDigits) {
      digits_[digit_count_++] = c;
      if (in_fraction_) --scale_;
      return;
    }
    if (c != '0') sticky_ = true;
    if (!in_fraction_) ++scale_;  // a dropped digit before the point
  }

  std::size_t length_ = 0;
  int last_ = 0;
  char sign_ = 0;
  char special_[8] = {};
  std::size_t special_length_ = 0;
  bool hexadecimal_ = false;
  bool in_fraction_ = false;
  bool in_exponent_ = false;
  bool sticky_ = false;
  bool exponent_negative_ = false;
  char digits_[kKeptDigits] = {};
  std::size_t digit_count_ = 0;
  std::int64_t scale_ = 0;
  std::int64_t exponent_ = 0;
};

// Bit i set when p[i] is white space (' ' or '\t' to '\r'), for the 16
// bytes at p, which must be readable.
inline unsigned space_bits16(const char* p) {
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // '\t' to '\r' are 0 to 4 after taking 9.
  const __m128i blank = _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '));
  const __m128i from_tab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
  const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, _mm_set1_epi8(4)), from_tab);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(blank, control)));
#else
  unsigned bits = 0;
  for (unsigned i = 0; i < 16; ++i) {
    if (is_space(static_cast<unsigned char>(p[i]))) bits |= 1u << i;
  }
  return bits;
#endif
}

// The offset of the first byte of p[0..16) that is not white space, or 16.
inline unsigned first_non_space(const char* p) {
  const unsigned others = ~space_bits16(p) & 0xffffu;
  return others == 0 ? 16u : static_cast<unsigned>(std::countr_zero(others));
}

// Skips white space before a field; false at end of input.
bool skip_space(ListingStream& in) {
  for (;;) {
    // Listings pad their columns with runs of blanks: look at sixteen bytes
    // at a time. The zero byte at the limit stops the run there.
    const char* p = in.cursor();
    for (;;) {
      const unsigned skipped = first_non_space(p);
      p += skipped;
      if (skipped < 16) break;
    }
    const char* const end = in.limit();
    if (p < end) {
      in.advance_to(p);
      return true;
    }
    in.advance_to(end);
    if (!in.fill()) return false;
  }
}

// Adds one digit to a value accumulated as strtol does: saturating at the
// range of long.
inline void add_decimal_digit(unsigned long& magnitude, bool& overflow, int digit) {
  constexpr unsigned long kMax = static_cast<unsigned long>(LONG_MAX) + 1;  // |LONG_MIN|
  if (overflow) return;
  if (magnitude > (kMax - static_cast<unsigned long>(digit)) / 10) {
    overflow = true;
    return;
  }
  magnitude = magnitude * 10 + static_cast<unsigned long>(digit);
}

// What strtol gives for the digits, then narrowed to int as the C
// library's "%d" stores it.
inline int narrowed_id(unsigned long magnitude, bool overflow, bool negative) {
  constexpr unsigned long kLongMax = LONG_MAX;
  long value;
  if (negative) {
    value = overflow || magnitude > kLongMax ? LONG_MIN : -static_cast<long>(magnitude);
  } else {
    value = overflow || magnitude > kLongMax ? LONG_MAX : static_cast<long>(magnitude);
  }
  return static_cast<int>(value);
}

// Scans a "%d" field, consuming exactly what the C library's scanf
// consumes: an optional sign and the digits after it.
Field scan_int_field(ListingStream& in, int& value) {
  bool negative = false;
  bool any_digit = false;
  bool overflow = false;
  unsigned long magnitude = 0;

  // Most fields lie inside the buffer: scan them in memory.
  const char* p = in.cursor();
  const char* const end = in.limit();
  const char* q = p;
  if (q != end && (*q == '-' || *q == '+')) ++q;
  const char* digits = q;
  while (q != end && is_digit(*q)) ++q;
  if (q != end) {
    in.advance_to(q);
    if (q == digits) return Field::mismatch;
    negative = *p == '-';
    for (const char* d = digits; d != q; ++d) add_decimal_digit(magnitude, overflow, *d - '0');
    value = narrowed_id(magnitude, overflow, negative);
    return Field::converted;
  }

  // The field may go on past the buffer: read it a character at a time.
  int c = in.get();
  if (c == EOF) return Field::end_of_input;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = in.get();
  }
  while (is_digit(c)) {
    any_digit = true;
    add_decimal_digit(magnitude, overflow, c - '0');
    c = in.get();
  }
  in.unget(c);
  if (!any_digit) return Field::mismatch;
  value = narrowed_id(magnitude, overflow, negative);
  return Field::converted;
}

// Scans a "%lf" field a character at a time, consuming exactly what the C
// library's scanf consumes, including its treatment of text that only
// starts like a number ("1.5E" is taken as 1.5 with the "E" consumed; a
// broken "nan" or "infinity" is consumed up to and including the character
// that broke it).
[[gnu::noinline]] Field scan_double_field_slowly(ListingStream& in, NumberText& text) {
  int c = in.get();
  if (c == EOF) return Field::end_of_input;
  std::size_t sign_length = 0;
  if (c == '-' || c == '+') {
    text.add(c);
    sign_length = 1;
    c = in.get();
    if (c == EOF) return Field::mismatch;
  }

  // "nan", "inf" and "infinity", in any case.
  auto expect = [&](const char* rest) {
    for (; *rest != '\0'; ++rest) {
      c = in.get();
      if (c == EOF || to_lower(c) != *rest) return false;
      text.add(c);
    }
    return true;
  };
  if (to_lower(c) == 'n') {
    text.add(c);
    return expect("an") ? Field::converted : Field::mismatch;
  }
  if (to_lower(c) == 'i') {
    text.add(c);
    if (!expect("nf")) return Field::mismatch;
    c = in.get();
    if (to_lower(c) != 'i') {
      in.unget(c);
      return Field::converted;
    }
    text.add(c);
    return expect("nity") ? Field::converted : Field::mismatch;
  }

  bool got_digit = false;
  bool got_dot = false;
  bool got_exponent = false;
  bool hexadecimal = false;
  int exponent_char = 'e';
  if (c == '0') {
    text.add(c);
    c = in.get();
    if (to_lower(c) == 'x') {
      text.add(c);
      hexadecimal = true;
      exponent_char = 'p';
      c = in.get();
    } else {
      got_digit = true;
    }
  }
  for (;;) {
    if (is_digit(c) || (!got_exponent && hexadecimal && is_hex_digit(c))) {
      text.add(c);
      got_digit = true;
    } else if (got_exponent && text.last() == exponent_char && (c == '-' || c == '+')) {
      text.add(c);
    } else if (got_digit && !got_exponent && to_lower(c) == exponent_char) {
      text.add(exponent_char);
      got_exponent = got_dot = true;
    } else if (!got_dot && c == '.') {
      text.add(c);
      got_dot = true;
    } else {
      in.unget(c);
      break;
    }
    c = in.get();
    if (c == EOF) break;
  }
  // A bare sign, or a bare "0x", is no number.
  if (text.size() == sign_length || (hexadecimal && text.size() == 2 + sign_length)) {
    return Field::mismatch;
  }
  // The C library converts the collected text and fails only when no digit
  // stands before the exponent (".", "-.e"); "0x" followed by anything
  // already converts its 0.
  return got_digit || hexadecimal ? Field::converted : Field::mismatch;
}

// A decimal field's text as a short decimal (leading zeros not counted),
// converted exactly; false when it is not one.
bool convert_short_decimal(const char* p, const char* end, double& value) {
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::uint64_t mantissa = 0;
  int digits = 0;
  int scale = 0;
  for (; p != end && is_digit(static_cast<unsigned char>(*p)); ++p) {
    if (digits > 0 || *p != '0') {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
      ++digits;
    }
  }
  if (p != end && *p == '.') {
    for (++p; p != end && is_digit(static_cast<unsigned char>(*p)); ++p) {
      if (digits > 0 || *p != '0') {
        mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        ++digits;
      }
      --scale;
    }
  }
  if (digits > short_decimal::kLargestDigits) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool exponent_negative = false;
    if (p != end && (*p == '+' || *p == '-')) exponent_negative = *p++ == '-';
    int exponent = 0;
    for (; p != end; ++p) {
      if (exponent > 1000) return false;
      exponent = exponent * 10 + (*p - '0');
    }
    scale += exponent_negative ? -exponent : exponent;
  }
  if (scale < -short_decimal::kLargestScale || scale > short_decimal::kLargestScale) return false;
  value = short_decimal::value(mantissa, scale, negative);
  return true;
}

// Converts a decimal field's text: a short decimal directly; otherwise
// from_chars, which rounds exactly as strtod does; out-of-range values
// (which from_chars does not store) and the sign it does not take go
// through strtod.
[[gnu::noinline]] double convert_decimal(const char* begin, const char* end, NumberText& text) {
  double fast = 0.0;
  if (convert_short_decimal(begin, end, fast)) return fast;
  const char* first = begin;
  if (*first == '+') ++first;
  double value = 0.0;
  const std::from_chars_result result = std::from_chars(first, end, value, std::chars_format::general);
  if (result.ec == std::errc{}) return value;
  text.start();
  for (const char* c = begin; c != end; ++c) text.add(static_cast<unsigned char>(*c));
  return text.value();
}

// Passes the run of decimal digits at q and gathers them into mantissa
// (which wraps beyond 19 digits: callers count the digits). The zero byte
// at the buffer's limit ends a run.
inline const char* take_digits(const char* q, std::uint64_t& mantissa) {
  for (; is_digit(static_cast<unsigned char>(*q)); ++q) mantissa = mantissa * 10 + static_cast<unsigned>(*q - '0');
  return q;
}

// A plain decimal field as scanned: its text, its digits as an integer
// (wrapped beyond 19 digits), their count and the decimal scale.
struct ScannedDecimal {
  const char* begin;
  const char* end;
  std::uint64_t mantissa;
  std::ptrdiff_t digit_count;
  std::ptrdiff_t scale;
  bool negative;
};

// Converts a scanned decimal and gives its short form (0 when it has none).
inline void store_decimal(const ScannedDecimal& number, NumberText& text, double& value, std::uint32_t* short_form) {
  std::uint32_t packed = 0;
  if (number.digit_count <= short_decimal::kLargestDigits && number.scale >= -short_decimal::kLargestScale &&
      number.scale <= short_decimal::kLargestScale) {
    const int scale = static_cast<int>(number.scale);
    value = short_decimal::value(number.mantissa, scale, number.negative);
    packed = short_decimal::pack(number.mantissa, scale, number.negative);
  } else {
    value = convert_decimal(number.begin, number.end, text);
  }
  if (short_form != nullptr) *short_form = packed;
}

// Scans and converts a field the fast scan does not take.
[[gnu::noinline]] Field scan_unusual_double_field(ListingStream& in, NumberText& text, double* value) {
  text.start();
  const Field result = scan_double_field_slowly(in, text);
  if (result == Field::converted && value != nullptr) *value = text.value();
  return result;
}

// Scans a "%lf" field as scan_double_field_slowly does. Decimal numbers
// lying inside the buffer are scanned and converted in memory, in one walk
// over their text; everything else is read a character at a time. The
// value is converted only when wanted.
inline Field scan_double_field(ListingStream& in, NumberText& text, double* value, std::uint32_t* short_form = nullptr) {
  // The zero byte at the limit ends every loop below: a field that reaches
  // it may go on in the next buffer and takes the slow path.
  const char* const p = in.cursor();
  const char* const end = in.limit();
  const char* q = p;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  const int first = to_lower(static_cast<unsigned char>(*q));
  const bool plain = first != 'n' && first != 'i' && !(first == '0' && to_lower(static_cast<unsigned char>(q[1])) == 'x');
  if (plain && q != end) {
    // [digits][.][digits], then an exponent only after a digit:
    // e[sign][digits]. Exactly what the character-at-a-time scan accepts.
    // The digits are gathered as they are passed.
    std::uint64_t mantissa = 0;
    const char* digits = q;
    q = take_digits(q, mantissa);
    std::ptrdiff_t digit_count = q - digits;
    std::ptrdiff_t fraction_digits = 0;
    if (*q == '.') {
      digits = ++q;
      q = take_digits(q, mantissa);
      fraction_digits = q - digits;
      digit_count += fraction_digits;
    }
    int exponent = 0;
    if (digit_count > 0 && (*q == 'e' || *q == 'E')) {
      ++q;
      const bool exponent_negative = *q == '-';
      if (*q == '+' || *q == '-') ++q;
      for (; is_digit(static_cast<unsigned char>(*q)); ++q) {
        if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
      }
      if (exponent_negative) exponent = -exponent;
    }
    if (q != end) {
      in.advance_to(q);
      if (digit_count == 0) return Field::mismatch;
      if (value != nullptr) {
        store_decimal({p, q, mantissa, digit_count, exponent - fraction_digits, negative}, text, *value, short_form);
      }
      return Field::converted;
    }
  }
  const Field result = scan_unusual_double_field(in, text, value);
  if (result == Field::converted && short_form != nullptr) *short_form = 0;
  return result;
}

// Scans the six phases of a record pair ("      %lf %lf %lf %lf %lf %lf");
// when store, keeps them and how many converted.
void scan_phases(ListingStream& in, NodeRecord& record, NumberText& text, bool store) {
  int converted = 0;
  for (double& phase : record.phase) {
    if (!skip_space(in)) break;
    if (scan_double_field(in, text, store ? &phase : nullptr) != Field::converted) break;
    ++converted;
  }
  if (store) record.phase_count = converted;
}

// ---------------------------------------------------------------------------
// A whole record pair at once
//
// The usual pair is fourteen plain numbers apart by blanks, well inside
// the buffer. Its fields are then simply the runs of non-blank bytes, which
// can be found for a whole window of the buffer at once, and each run must
// be one number that the field's conversion takes whole. Any other pair
// (a field of another kind, text where a number should be, a pair near the
// buffer's end) is left to the field-by-field reading, untouched.

// Bytes looked at for one pair: a pair of plain fields takes about 230.
constexpr std::size_t kPairWindow = 512;
constexpr int kPairFields = kRecordFields + 6;

// Bit i set when p[i] is white space, for the 64 bytes at p.
inline std::uint64_t space_bits(const char* p) {
  std::uint64_t bits = 0;
  for (int part = 0; part < 4; ++part) bits |= static_cast<std::uint64_t>(space_bits16(p + 16 * part)) << (16 * part);
  return bits;
}

// The runs of non-blank bytes of the pair starting at p: false when the
// window does not hold fourteen whole ones.
bool find_pair_fields(const char* p, std::array<const char*, kPairFields>& starts,
                      std::array<const char*, kPairFields>& ends) {
  int found = 0;
  bool inside = false;
  std::uint64_t before = 1;  // the byte before the window counts as blank
  for (std::size_t base = 0; base < kPairWindow; base += 64) {
    const std::uint64_t blank = space_bits(p + base);
    // Where blank and non-blank meet: a field's start or its end, in turn.
    std::uint64_t changes = blank ^ (blank << 1 | before);
    before = blank >> 63;
    while (changes != 0) {
      const char* at = p + base + std::countr_zero(changes);
      changes &= changes - 1;
      if (!inside) {
        starts[static_cast<std::size_t>(found)] = at;
      } else {
        ends[static_cast<std::size_t>(found)] = at;
        if (++found == kPairFields) return true;
      }
      inside = !inside;
    }
  }
  return false;
}

// A "%d" field that is the whole run [begin, end): a sign and at most 18
// digits (more go field by field, for their overflow).
inline bool whole_int_field(const char* begin, const char* end, int& value) {
  const bool negative = *begin == '-';
  if (*begin == '-' || *begin == '+') ++begin;
  if (begin == end || end - begin > 18) return false;
  unsigned long magnitude = 0;
  for (; begin != end; ++begin) {
    if (!is_digit(static_cast<unsigned char>(*begin))) return false;
    magnitude = magnitude * 10 + static_cast<unsigned long>(*begin - '0');
  }
  value = narrowed_id(magnitude, false, negative);
  return true;
}

// Eight bytes from p, the first in the lowest byte.
inline std::uint64_t load_eight(const char* p) {
  std::uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
  return bytes;
}

// Digits of up to eight bytes at p: the length of the run of digits that
// starts there (at most 8) and its value.
inline unsigned digit_run(const char* p, std::uint64_t& value) {
  const std::uint64_t values = load_eight(p) ^ 0x3030303030303030ull;  // a digit byte becomes 0 to 9
  const std::uint64_t others = (values & 0xF0F0F0F0F0F0F0F0ull) |
                               (((values & 0x0F0F0F0F0F0F0F0Full) + 0x0606060606060606ull) & 0x1010101010101010ull);
  const unsigned count = others == 0 ? 8u : static_cast<unsigned>(std::countr_zero(others)) / 8;
  if (count == 0) {
    value = 0;
    return 0;
  }
  std::uint64_t digits = values << (8 * (8 - count));  // leading zero digits for the rest
  digits = digits * 10 + (digits >> 8);                // pairs
  constexpr std::uint64_t kPairMask = 0x000000FF000000FFull;
  value = (((digits & kPairMask) * (100 + (1000000ull << 32)) + ((digits >> 16) & kPairMask) * (1 + (10000ull << 32))) >>
           32) &
          0xFFFFFFFFull;
  return count;
}

constexpr std::uint64_t kExactIntegerPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// A "%lf" field that is the whole run [begin, end) of a plain decimal:
// [sign] digits [. digits] [e [sign] digits], a digit before the exponent
// and one in it. The value is converted only when wanted. The blank at end
// stops every loop.
inline bool whole_decimal_field(const char* begin, const char* end, NumberText& text, double* value,
                                std::uint32_t* short_form) {
  const char* q = begin;
  const bool negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  std::uint64_t mantissa = 0;
  const char* digits = q;
  q = take_digits(q, mantissa);
  std::ptrdiff_t digit_count = q - digits;
  std::ptrdiff_t fraction_digits = 0;
  if (*q == '.') {
    digits = ++q;
    // The fraction's digits eight at a time.
    for (;;) {
      std::uint64_t chunk = 0;
      const unsigned count = digit_run(q, chunk);
      mantissa = mantissa * kExactIntegerPowers[count] + chunk;
      q += count;
      if (count < 8) break;
    }
    fraction_digits = q - digits;
    digit_count += fraction_digits;
  }
  if (digit_count == 0) return false;
  int exponent = 0;
  if (*q == 'e' || *q == 'E') {
    ++q;
    const bool exponent_negative = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    const char* exponent_digits = q;
    for (; is_digit(static_cast<unsigned char>(*q)); ++q) {
      if (exponent < 100000) exponent = exponent * 10 + (*q - '0');
    }
    if (q == exponent_digits) return false;
    if (exponent_negative) exponent = -exponent;
  }
  if (q != end) return false;
  if (value != nullptr) {
    store_decimal({begin, end, mantissa, digit_count, exponent - fraction_digits, negative}, text, *value, short_form);
  }
  return true;
}

// Reads a pair of fourteen plain fields, all in the buffer, as the
// field-by-field reading would; false, having changed nothing, for any
// other pair.
bool read_plain_pair(NodeRecord& record, ListingStream& in, const IdSet* only_for, bool keep_phases,
                     NumberText& text) {
  if (!in.fill()) return false;  // as the field-by-field reading would, at an empty buffer
  const char* const p = in.cursor();
  if (static_cast<std::size_t>(in.limit() - p) < kPairWindow) return false;
  std::array<const char*, kPairFields> starts;
  std::array<const char*, kPairFields> ends;
  if (!find_pair_fields(p, starts, ends)) return false;
  int id = 0;
  int type_code = 0;
  if (!whole_int_field(starts[0], ends[0], id) || !whole_int_field(starts[1], ends[1], type_code)) return false;
  const bool store = only_for == nullptr || only_for->contains(id);
  // Converted into copies first: a field that turns out not to be plain
  // leaves the record as it was.
  std::array<double, 6> magnitudes;
  std::array<std::uint32_t, 6> short_forms;
  std::array<double, 6> phases;
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t field = k + 2;
    if (!whole_decimal_field(starts[field], ends[field], text, store ? &magnitudes[k] : nullptr, &short_forms[k])) {
      return false;
    }
  }
  const bool store_phases = only_for == nullptr || (keep_phases && store);
  for (std::size_t k = 0; k < 6; ++k) {
    const std::size_t field = k + kRecordFields;
    if (!whole_decimal_field(starts[field], ends[field], text, store_phases ? &phases[k] : nullptr, nullptr)) {
      return false;
    }
  }
  record.node_id = id;
  if (store) {
    record.type_code = type_code;
    std::copy(magnitudes.begin(), magnitudes.begin() + 3, record.translation.begin());
    std::copy(magnitudes.begin() + 3, magnitudes.end(), record.rotation.begin());
    record.short_forms = short_forms;
  }
  if (store_phases) {
    record.phase = phases;
    record.phase_count = 6;
  }
  in.advance_to(ends[kPairFields - 1]);
  return true;
}

}  // namespace

int read_node_record(NodeRecord& record, ListingStream& in, const IdSet* only_for, bool keep_phases) {
  static NumberText text;
  if (read_plain_pair(record, in, only_for, keep_phases, text)) return kRecordFields;
  int converted = 0;
  bool store = true;
  for (int field = 0; field < kRecordFields; ++field) {
    if (!skip_space(in)) {
      if (converted == 0) converted = EOF;
      break;
    }
    Field result;
    if (field == 0) {
      result = scan_int_field(in, record.node_id);
      if (result == Field::converted) store = only_for == nullptr || only_for->contains(record.node_id);
    } else if (field == 1) {
      int type_code = 0;
      result = scan_int_field(in, type_code);
      if (result == Field::converted && store) record.type_code = type_code;
    } else {
      double* target = nullptr;
      std::uint32_t* short_form = nullptr;
      if (store) {
        target = field < 5 ? &record.translation[static_cast<std::size_t>(field - 2)]
                           : &record.rotation[static_cast<std::size_t>(field - 5)];
        short_form = &record.short_forms[static_cast<std::size_t>(field - 2)];
      }
      result = scan_double_field(in, text, target, short_form);
    }
    if (result != Field::converted) break;
    ++converted;
  }
  // A pair filtered by node keeps its phases only when they are asked for.
  scan_phases(in, record, text, only_for == nullptr || (keep_phases && store));
  return converted;
}

}  // namespace vandorak
