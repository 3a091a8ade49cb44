// Short decimals: the numbers solvers print ("3.858982E+02", "-0.1346"),
// converted exactly with one multiplication or division.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vandorak {

// A number of at most 15 significant digits and a decimal scale of at most
// 22 either way converts with one correctly rounded multiplication or
// division of two exact doubles, which is its correctly rounded value.
// Listings print their magnitudes so ("3.858982E+02"): such a number with
// digits below 2^25 fits 32 bits, and comes back as the very same double.
namespace short_decimal {

inline constexpr double kExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                          1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int kLargestScale = 22;
inline constexpr int kLargestDigits = 15;
inline constexpr std::uint64_t kPackedDigitsLimit = std::uint64_t{1} << 25;

// digits x 10^scale, for digits of at most kLargestDigits digits and
// |scale| <= kLargestScale.
inline double value(std::uint64_t digits, int scale, bool negative) {
  const double whole = static_cast<double>(digits);
  const double magnitude = scale < 0 ? whole / kExactPowers[-scale] : whole * kExactPowers[scale];
  return negative ? -magnitude : magnitude;
}

// The sign in bit 31, scale + 32 in bits 25 to 30 (never 0), the digits
// below: 0 when the number does not fit.
inline std::uint32_t pack(std::uint64_t digits, int scale, bool negative) {
  if (digits >= kPackedDigitsLimit) return 0;
  return (negative ? 1u << 31 : 0u) | static_cast<std::uint32_t>(scale + 32) << 25 |
         static_cast<std::uint32_t>(digits);
}

inline double unpack(std::uint32_t packed) {
  return value(packed & (kPackedDigitsLimit - 1), static_cast<int>(packed >> 25 & 63) - 32, (packed >> 31) != 0);
}


// Eight digits as one number, the first one's character in the lowest
// byte of text (eight bytes in memory order), or false when one is not a
// digit.
inline bool eight_digits(std::uint64_t text, std::uint64_t& number) {
  const std::uint64_t high = text & 0xF0F0F0F0F0F0F0F0u;
  const std::uint64_t past_nine = ((text + 0x0606060606060606u) & 0xF0F0F0F0F0F0F0F0u) >> 4;
  if ((high | past_nine) != 0x3333333333333333u) return false;
  std::uint64_t v = text - 0x3030303030303030u;
  v = v * 10 + (v >> 8);
  v = (((v & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
       (((v >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >>
      32;
  number = v;
  return true;
}

// The form a listing prints its magnitudes in, "4.153117E+02": a digit, a
// point, six digits, E or e, a sign and two digits, and no digit after.
// Read at q (after any minus) with no loop; its value is the one take
// gives, the same digits and scale. False, q unmoved, for another form.
inline bool take_printed(const char*& q, const char* end, double& value, bool negative) {
  constexpr std::ptrdiff_t kLength = 12;
  if (end - q < kLength || (end - q > kLength && q[kLength] >= '0' && q[kLength] <= '9')) return false;
  if (q[1] != '.' || (q[8] != 'E' && q[8] != 'e') || (q[9] != '+' && q[9] != '-')) return false;
  // "0" "0" and the seven digits less the point: q[0], q[2] to q[7].
  std::uint64_t six = 0;
  std::memcpy(&six, q + 2, sizeof six);  // six digits, E and the sign
  std::uint64_t digits = 0;
  if (!eight_digits(six << 16 | 0x3030u, digits)) return false;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(q[0]) || !digit(q[10]) || !digit(q[11])) return false;
  const int exponent = (q[10] - '0') * 10 + (q[11] - '0');
  const int scale = (q[9] == '-' ? -exponent : exponent) - 6;
  if (scale < -kLargestScale || scale > kLargestScale) return false;
  value = short_decimal::value(static_cast<std::uint64_t>(q[0] - '0') * 1000000 + digits, scale, negative);
  q += kLength;
  return true;
}

// Reads the number at p if it has the usual form, an optional minus,
// digits with at most one point, then optionally e or E, an optional
// sign and digits, and its digits (leading zeros not counted) are below
// 2^53 and its scale within kLargestScale: its value, correctly rounded as
// from_chars and strtod give it; p is left after it. Otherwise false with p
// as it was (the exponent's e with no digit after it included).
inline bool take(const char*& p, const char* end, double& value) {
  constexpr std::uint64_t kLargestMantissa = std::uint64_t{1} << 53;
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const char* q = p;
  const bool negative = q != end && *q == '-';
  if (negative) ++q;
  if (take_printed(q, end, value, negative)) {
    p = q;
    return true;
  }
  std::uint64_t mantissa = 0;
  int scale = 0;
  bool any = false;
  for (; q != end && digit(*q); ++q) {
    mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
    if (mantissa >= kLargestMantissa) return false;
    any = true;
  }
  if (q != end && *q == '.') {
    for (++q; q != end && digit(*q); ++q) {
      mantissa = mantissa * 10 + static_cast<std::uint64_t>(*q - '0');
      if (mantissa >= kLargestMantissa) return false;
      --scale;
      any = true;
    }
  }
  if (!any) return false;
  if (q != end && (*q == 'e' || *q == 'E')) {
    const char* e = q + 1;
    const bool exponent_negative = e != end && *e == '-';
    if (e != end && (*e == '+' || *e == '-')) ++e;
    if (e == end || !digit(*e)) return false;
    int exponent = 0;
    for (; e != end && digit(*e); ++e) {
      if (exponent > 1000) return false;
      exponent = exponent * 10 + (*e - '0');
    }
    scale += exponent_negative ? -exponent : exponent;
    q = e;
  }
  if (scale < -kLargestScale || scale > kLargestScale) return false;
  value = short_decimal::value(mantissa, scale, negative);
  p = q;
  return true;
}

}  // namespace short_decimal

}  // namespace vandorak
