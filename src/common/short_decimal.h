// Short decimals: the numbers solvers print ("3.858982E+02", "-0.1346"),
// converted exactly with one multiplication or division.
#pragma once

#include <cstdint>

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
