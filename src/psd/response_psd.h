// A node's response power spectral density: squared transmissibility times
// the base input, its Grms, and its response file.
#pragma once

#include <string>
#include <vector>

#include "psd/base_input.h"

namespace vandorak::psd {

struct ResponsePsd {
  std::vector<double> frequency;  // response frequencies inside the input's range, strictly ascending
  std::vector<double> value;      // |T|^2 * input at those frequencies, g^2/Hz
  double grms = 0;                // sqrt of the power-law areas between consecutive points, when has_grms
  // At least two points inside the input's range, so there is a span to integrate, and a
  // finite area over it. Without, grms is 0 and means nothing.
  bool has_grms = false;
  bool covers_input = false;      // the points include the input's first and last frequency
};

// frequency and t_squared (same length; extra entries of the longer are ignored) are a node's
// response lines as written, in any order. Points are taken in ascending frequency; of a repeated
// frequency the first in listing order is kept; only first <= f <= last of the input contribute.
ResponsePsd response_psd(const std::vector<double>& frequency, const std::vector<double>& t_squared,
                         const InputSpectrum& input);

// Writes psd one point a line in the response files' format ("%12.5e \t %12.5e \n",
// three-digit exponents), under a temporary name beside path renamed to path when
// complete (see report/report_file.h). Returns false and sets error to "PATH: why"
// (a strerror text, or that path names something other than a regular file) when the
// file cannot be created, written, closed or renamed; nothing is then left behind.
bool write_response_psd(const std::string& path, const ResponsePsd& psd, std::string& error);

}  // namespace vandorak::psd
