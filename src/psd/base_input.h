// A base-input acceleration power spectral density: reading it from text and
// evaluating and integrating it as straight lines on log-log axes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vandorak::psd {

struct PsdPoint {
  double frequency;  // Hz
  double value;      // g^2/Hz
};

// Strictly increasing, positive, finite frequencies; positive, finite values;
// at least two points; a finite area.
struct InputSpectrum {
  std::vector<PsdPoint> points;
};

// Parses two columns (frequency in Hz, g^2/Hz) split by white space, a comma or both;
// '#' starts a comment, blank lines and CR LF are allowed, each number must be a whole token.
// On failure returns false, leaves out unchanged and sets error to one line,
// "NAME:LINE: what is wrong" (LINE from 1), or "NAME: what is wrong" for the whole text,
// a spectrum whose area is beyond the range of a double included.
bool parse_input_spectrum(std::string_view text, std::string_view name, InputSpectrum& out,
                          std::string& error);

// The largest spectrum file read.
constexpr std::size_t kMaxSpectrumFileBytes = std::size_t{64} << 20;

// Reads the file at path and parses it, naming it path in messages. The file is
// opened without blocking and must be a regular file of at most kMaxSpectrumFileBytes:
// a directory, a device, a FIFO or a socket is refused before anything is read. A
// file that cannot be used gives false and "PATH: why" (a strerror text, or what
// is wrong with it).
bool load_input_spectrum(const std::string& path, InputSpectrum& out, std::string& error);

// The input at f, straight on log-log axes between its points (constant dB/octave),
// exact at the points; 0 outside [first, last] frequency.
double input_at(const InputSpectrum& input, double f);

// Area from f1 to f2 (0 < f1 <= f2) under the power law through (f1, p1) and (f2, p2),
// exact for log-log straight lines, the slope -1 case included; a trapezoid when p1 or
// p2 is zero or negative; 0 for a zero-width segment. Computed through logarithms
// where the ratios or products of the ends leave the range of a double, so finite
// ends never give NaN: the result is +infinity only when the area itself is beyond
// that range, and 0 when it is below it.
double segment_area(double f1, double p1, double f2, double p2);

// Area from f1 to f2 (0 < f1 <= f2) under (f / reference)^2 times the power law through
// (f1, p1) and (f2, p2) (reference > 0): segment_area of the points (f1, (f1 / reference)^2 p1)
// and (f2, (f2 / reference)^2 p2), a power law too, its exponent 2 above the first. The same
// cases as segment_area; computed through logarithms where the weighted ends leave the range
// of a double, so finite ends never give NaN. With reference at or above f2 the weight is at
// most 1, and the area at most segment_area's.
double segment_second_moment(double f1, double p1, double f2, double p2, double reference);

// The input's root-mean-square acceleration in g: sqrt of its area.
double input_grms(const InputSpectrum& input);

}  // namespace vandorak::psd
