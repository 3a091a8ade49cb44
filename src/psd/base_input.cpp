#include "psd/base_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

namespace vandorak::psd {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// A field as a message quotes it: its start only when it is long, as a
// file of one huge token would make it.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  std::string result;
  result.push_back('\'');
  result.append(text.substr(0, kShown));
  if (text.size() > kShown) result.append("...");
  result.push_back('\'');
  return result;
}

// Splits a data line (comment already removed) into its fields: white space
// separates them, and so may one comma with white space on either side.
// Returns an empty string, or what is wrong with the line.
std::string split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t i = 0;
  auto skip_blanks = [&] {
    while (i < line.size() && is_blank(line[i])) ++i;
  };
  skip_blanks();
  while (i < line.size()) {
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i]) && line[i] != ',') ++i;
    if (i == start) return "misplaced comma";
    fields.push_back(line.substr(start, i - start));
    skip_blanks();
    if (i < line.size() && line[i] == ',') {
      ++i;
      skip_blanks();
      if (i == line.size()) return "misplaced comma";
    }
  }
  return {};
}

// Converts a whole field to a double; returns an empty string or what is wrong.
std::string to_number(std::string_view field, double& value) {
  std::string_view digits = field;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);  // from_chars refuses '+'
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return quoted(field) + " is out of range";
  if (ec != std::errc() || end != digits.data() + digits.size()) return quoted(field) + " is not a number";
  if (!std::isfinite(value)) return quoted(field) + " is not a finite number";
  return {};
}

// ln(b / a) for positive, finite a and b: through log1p where b is near a, so close
// frequencies keep their small logarithm, and as a difference of logarithms where
// b / a would overflow or underflow.
double log_ratio(double b, double a) {
  const double ratio = b / a;
  // b - a is exact here (Sterbenz).
  if (ratio > 0.5 && ratio < 2) return std::log1p((b - a) / a);
  if (std::isnormal(ratio) && std::isfinite(ratio)) return std::log(ratio);
  return std::log(b) - std::log(a);
}

// ln(expm1(a) / a), without overflow for large |a|.
double log_expm1_over(double a) {
  if (a == 0) return 0;
  // expm1(a) = -e^a expm1(-a) for a > 0.
  if (a > 0) return a + std::log(-std::expm1(-a)) - std::log(a);
  return std::log(-std::expm1(a)) - std::log(-a);
}

// What kind of file the mode is, for a refusal.
const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

bool parse_input_spectrum(std::string_view text, std::string_view name, InputSpectrum& out,
                          std::string& error) {
  InputSpectrum spectrum;
  std::vector<std::string_view> fields;
  std::string_view previous_frequency;
  std::size_t line_number = 0;
  auto fail = [&](const std::string& what) {
    error = std::string(name) + ":" + std::to_string(line_number) + ": " + what;
    return false;
  };

  while (!text.empty()) {
    ++line_number;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    line = line.substr(0, line.find('#'));

    if (std::string problem = split_fields(line, fields); !problem.empty()) return fail(problem);
    if (fields.empty()) continue;
    if (fields.size() != 2) {
      return fail("expected 2 numbers (frequency in Hz, g^2/Hz), found " +
                  std::to_string(fields.size()));
    }
    PsdPoint point{};
    if (std::string problem = to_number(fields[0], point.frequency); !problem.empty()) {
      return fail("frequency " + problem);
    }
    if (std::string problem = to_number(fields[1], point.value); !problem.empty()) {
      return fail("value " + problem);
    }
    if (point.frequency <= 0) return fail("frequency " + std::string(fields[0]) + " is not positive");
    if (!spectrum.points.empty() && point.frequency <= spectrum.points.back().frequency) {
      return fail("frequency " + std::string(fields[0]) + " is not above the previous " +
                  std::string(previous_frequency));
    }
    if (point.value <= 0) {
      return fail("value " + std::string(fields[1]) + " at " + std::string(fields[0]) +
                  " Hz is not positive");
    }
    spectrum.points.push_back(point);
    previous_frequency = fields[0];
  }

  if (spectrum.points.size() < 2) {
    error = std::string(name) + (spectrum.points.empty() ? ": no data points" : ": only one point")
            + "; a spectrum needs at least two";
    return false;
  }
  double area = 0;
  for (std::size_t i = 1; i < spectrum.points.size(); ++i) {
    const PsdPoint& low = spectrum.points[i - 1];
    const PsdPoint& high = spectrum.points[i];
    area += segment_area(low.frequency, low.value, high.frequency, high.value);
  }
  if (!std::isfinite(area)) {
    error = std::string(name) + ": its area (Grms squared) is beyond the range of a double; it cannot be integrated";
    return false;
  }
  out = std::move(spectrum);
  return true;
}

bool load_input_spectrum(const std::string& path, InputSpectrum& out, std::string& error) {
  // Without O_NONBLOCK the open of a FIFO would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& why) {
    ::close(fd);
    error = path + ": " + why;
    return false;
  };
  struct stat status {};
  if (::fstat(fd, &status) != 0) return fail(std::strerror(errno));
  if (!S_ISREG(status.st_mode)) {
    return fail(std::string("is ") + kind_of(status.st_mode) + ", not a regular file of frequencies and values");
  }
  const auto too_large = [&] {
    return fail("is larger than the " + std::to_string(kMaxSpectrumFileBytes >> 20) + " MB a spectrum file may have");
  };
  if (static_cast<unsigned long long>(status.st_size) > kMaxSpectrumFileBytes) return too_large();

  // Read to the end, yet never more than the limit: the file may grow meanwhile.
  std::string text(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == text.size()) {
      if (text.size() > kMaxSpectrumFileBytes) return too_large();
      text.resize(std::min(text.size() * 2, kMaxSpectrumFileBytes + 1));
    }
    const ssize_t n = ::read(fd, text.data() + size, text.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(std::strerror(errno));
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  return parse_input_spectrum(text, path, out, error);
}

double input_at(const InputSpectrum& input, double f) {
  const std::vector<PsdPoint>& points = input.points;
  if (points.empty() || !(f >= points.front().frequency && f <= points.back().frequency)) return 0;
  // The first point above f, or the last point when f is the last frequency.
  auto upper = std::upper_bound(points.begin(), points.end(), f,
                                [](double x, const PsdPoint& p) { return x < p.frequency; });
  if (upper == points.end()) return points.back().value;
  const PsdPoint& low = *(upper - 1);
  const PsdPoint& high = *upper;
  if (f == low.frequency) return low.value;
  const double fraction = log_ratio(f, low.frequency) / log_ratio(high.frequency, low.frequency);
  // The value lies between the two ends; only the scale factor may overflow.
  const double exponent = fraction * log_ratio(high.value, low.value);
  const double scale = std::exp(exponent);
  if (std::isnormal(scale) && std::isfinite(scale)) return low.value * scale;
  return std::exp(std::log(low.value) + exponent);
}

double segment_area(double f1, double p1, double f2, double p2) {
  if (!(f2 > f1)) return 0;
  if (p1 <= 0 || p2 <= 0) return (0.5 * p1 + 0.5 * p2) * (f2 - f1);
  if (std::isinf(p1) || std::isinf(p2)) return std::numeric_limits<double>::infinity();
  // p = p1 (f/f1)^n; area = p1 f1 ((f2/f1)^(n+1) - 1) / (n+1) = p1 f1 r expm1(a) / a with
  // r = ln(f2/f1) and a = (n+1) r = ln(p2 f2 / (p1 f1)). expm1(a)/a keeps its accuracy as n
  // approaches -1 and is 1 at a = 0, the logarithmic closed form.
  const double r = log_ratio(f2, f1);
  const double a = log_ratio(p2, p1) + r;
  const double growth = a == 0 ? 1 : std::expm1(a) / a;
  const double pf = p1 * f1;
  const double rg = r * growth;
  if (std::isnormal(pf) && std::isfinite(rg)) {
    const double area = pf * rg;
    if (std::isnormal(area) && std::isfinite(area)) return area;
  }
  // A product or a ratio left the range of a double: the same formula in logarithms.
  return std::exp(std::log(p1) + std::log(f1) + std::log(r) + log_expm1_over(a));
}

double segment_second_moment(double f1, double p1, double f2, double p2, double reference) {
  if (!(f2 > f1)) return 0;
  const double s1 = f1 / reference;
  const double s2 = f2 / reference;
  const double q1 = p1 * s1 * s1;
  const double q2 = p2 * s2 * s2;
  if (p1 <= 0 || p2 <= 0) return (0.5 * q1 + 0.5 * q2) * (f2 - f1);
  if (std::isinf(p1) || std::isinf(p2)) return std::numeric_limits<double>::infinity();
  if (std::isnormal(q1) && std::isfinite(q1) && std::isnormal(q2) && std::isfinite(q2)) {
    const double area = segment_area(f1, q1, f2, q2);
    if (std::isnormal(area) && std::isfinite(area)) return area;
  }
  // A weighted end left the range of a double. As in segment_area, with q = (f / reference)^2 p:
  // area = q1 f1 r expm1(a) / a, r = ln(f2 / f1), a = ln(q2 f2 / (q1 f1)) = ln(p2 / p1) + 3 r.
  const double r = log_ratio(f2, f1);
  const double a = log_ratio(p2, p1) + 3 * r;
  return std::exp(std::log(p1) + 2 * log_ratio(f1, reference) + std::log(f1) + std::log(r) +
                  log_expm1_over(a));
}

double input_grms(const InputSpectrum& input) {
  double area = 0;
  for (std::size_t i = 1; i < input.points.size(); ++i) {
    const PsdPoint& low = input.points[i - 1];
    const PsdPoint& high = input.points[i];
    area += segment_area(low.frequency, low.value, high.frequency, high.value);
  }
  return std::sqrt(area);
}

}  // namespace vandorak::psd
