#include "output/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace vandorak {

namespace {

constexpr std::size_t kFieldWidth = 12;
constexpr std::size_t kExponentDigits = 3;

// Powers of ten from 1e-340 to 1e340 as the nearest doubles (0 and
// infinity outside the range of double).
class PowersOfTen {
 public:
  PowersOfTen() {
    for (int k = -kRange; k <= kRange; ++k) {
      char text[16];
      std::snprintf(text, sizeof text, "1e%d", k);
      powers_[static_cast<std::size_t>(k + kRange)] = std::strtod(text, nullptr);
    }
  }
  double operator()(int k) const { return powers_[static_cast<std::size_t>(k + kRange)]; }
  static constexpr int kRange = 340;

 private:
  double powers_[2 * kRange + 1];
};

const PowersOfTen power;

// "%.5e" of value into plain, as printf gives it in the C locale
// ("1.00000e+01", "inf", "-nan"), through to_chars with a precision, which
// is defined to match printf exactly. Returns its length.
std::size_t put_exact_exponent_form(double value, char* plain, std::size_t size) {
  const std::to_chars_result exact = std::to_chars(plain, plain + size, value, std::chars_format::scientific, 5);
  return exact.ec == std::errc{} ? static_cast<std::size_t>(exact.ptr - plain) : 0;
}

// The six digits and decimal exponent of a normal number as "%.5e" rounds
// them. The number is scaled to six digits before the point in double
// precision: the scaling is off by a few units in the last place, far less
// than the distance to a rounding decision unless the digits after the
// sixth are within 1e-7 of a half. Returns false then, so that the exact
// conversion decides.
inline bool six_digits(double magnitude, std::uint32_t& digits, int& exponent) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &magnitude, sizeof bits);
  const int binary_exponent = static_cast<int>((bits >> 52) & 0x7ff) - 1023;
  // floor(log10(2^binary_exponent)) is log10(magnitude) or one less; one
  // comparison with the next power of ten tells which, but for the rare
  // magnitude between a power of ten and its nearest double, which the
  // range check below puts right.
  exponent = (binary_exponent * 78913) >> 18;
  exponent += magnitude >= power(exponent + 1) ? 1 : 0;
  auto scaled_by = [&](int e) {
    const int k = 5 - e;
    return k > 300 ? magnitude * power(300) * power(k - 300) : magnitude * power(k);
  };
  double scaled = scaled_by(exponent);
  if (scaled >= 1e6) {
    ++exponent;
    scaled = scaled_by(exponent);
  } else if (scaled < 1e5) {
    --exponent;
    scaled = scaled_by(exponent);
  }
  if (!(scaled >= 1e5 && scaled < 1e6)) return false;
  const auto whole = static_cast<std::uint32_t>(scaled);
  const double fraction = scaled - static_cast<double>(whole);
  if (std::fabs(fraction - 0.5) < 1e-7) return false;
  digits = whole + (fraction > 0.5 ? 1u : 0u);
  if (digits == 1000000u) {
    digits = 100000u;
    ++exponent;
  }
  return true;
}

// "00" to "99".
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline void put_pair(char* out, std::uint32_t pair) { std::memcpy(out, kDigitPairs + 2 * pair, 2); }

// put_exponent3 for the other numbers, by the exact conversion: subnormals, infinities,
// NaNs, and a normal number whose sixth digit the quick scaling cannot
// tell.
[[gnu::noinline]] std::size_t put_exact(double value, char* out) {
  char plain[kNumberTextSize];
  const std::size_t length = put_exact_exponent_form(value, plain, sizeof plain);
  char widened[kNumberTextSize];
  std::size_t widened_length = length;
  const char* exponent_mark = static_cast<const char*>(std::memchr(plain, 'e', length));
  if (exponent_mark != nullptr) {
    const std::size_t head = static_cast<std::size_t>(exponent_mark - plain) + 2;  // "...e+"
    const std::size_t exponent_digits = length - head;
    std::memcpy(widened, plain, head);
    widened_length = head;
    for (std::size_t i = exponent_digits; i < kExponentDigits; ++i) widened[widened_length++] = '0';
    std::memcpy(widened + widened_length, plain + head, exponent_digits);
    widened_length += exponent_digits;
  } else {
    std::memcpy(widened, plain, length);
  }
  const std::size_t padding = widened_length < kFieldWidth ? kFieldWidth - widened_length : 0;
  std::memset(out, ' ', padding);
  std::memcpy(out + padding, widened, widened_length);
  return padding + widened_length;
}

// Writes the number at out in the response-file form: right-aligned in
// the field, the exponent of at least three digits; returns its length.
inline std::size_t put_exponent3(double value, char* out) {
  if (value == 0) {
    // Zero, a tenth of a response's values (a component a point does not
    // move in), "-0.00000e+000" with its sign.
    static constexpr char kZero[] = "-0.00000e+000";
    const bool negative = std::signbit(value);
    std::memcpy(out, kZero + (negative ? 0 : 1), sizeof kZero - 1);
    return negative ? 13 : 12;
  }
  std::uint32_t digits = 0;
  int exponent = 0;
  if (std::isnormal(value) && six_digits(std::fabs(value), digits, exponent)) {
    // A normal number's exponent has three digits: the field is filled.
    std::size_t n = 0;
    if (value < 0) out[n++] = '-';
    // d.ddddde+ddd: the digits by pairs, the first pair one place on,
    // then its first digit moved before the point.
    const std::uint32_t high = digits / 10000;
    const std::uint32_t low = digits - high * 10000;
    const std::uint32_t middle = low / 100;
    put_pair(out + n + 1, high);
    out[n] = out[n + 1];
    out[n + 1] = '.';
    put_pair(out + n + 3, middle);
    put_pair(out + n + 5, low - middle * 100);
    out[n + 7] = 'e';
    out[n + 8] = exponent < 0 ? '-' : '+';
    const auto shown = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    out[n + 9] = static_cast<char>('0' + shown / 100);
    put_pair(out + n + 10, shown % 100);
    return n + 12;
  }
  return put_exact(value, out);
}

}  // namespace

std::size_t format_exponent3(double value, char (&text)[kNumberTextSize]) {
  const std::size_t length = put_exponent3(value, text);
  text[length] = '\0';
  return length;
}

std::size_t prefix_response_line(double frequency, char (&text)[kLineTextSize]) {
  std::size_t length = put_exponent3(frequency, text);
  std::memcpy(text + length, " \t ", 3);
  return length + 3;
}

std::size_t finish_response_line(double value, std::size_t prefix_length, char (&text)[kLineTextSize]) {
  const std::size_t length = prefix_length + put_exponent3(value, text + prefix_length);
  std::memcpy(text + length, " \n", 3);  // with the terminating zero
  return length + 2;
}

std::size_t finish_phase_line(double degrees, std::size_t prefix_length, char (&text)[kLineTextSize]) {
  static constexpr char kFullTurn[] = "3.60000e+002";
  const std::size_t length = finish_response_line(degrees, prefix_length, text);
  if (std::memcmp(text + prefix_length, kFullTurn, sizeof kFullTurn - 1) != 0) return length;
  return finish_response_line(0.0, prefix_length, text);
}

std::size_t format_response_line(double frequency, double value, char (&text)[kLineTextSize]) {
  return finish_response_line(value, prefix_response_line(frequency, text), text);
}

}  // namespace vandorak
