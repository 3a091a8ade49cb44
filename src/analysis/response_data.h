// A node's response curves and the natural frequencies, as the analysis (peaks,
// resonances) and the reports take them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/response_stream.h"

namespace vandorak::analysis {

constexpr int kComponentCount = 6;

// "x", "y", "z", "rx", "ry", "rz" for c = 0..5.
const char* component_name(int c);

// One kind's curves of a node, in the order the response files hold them (listing order; frequencies may
// be unsorted or repeated). magnitude[c] has one value per frequency; c = 0..5 for x, y, z, rx, ry, rz.
struct KindSeries {
  std::vector<double> frequency;
  std::array<std::vector<double>, kComponentCount> magnitude;

  // True when the kind has no lines at all.
  bool empty() const { return frequency.empty(); }
};

struct NodeResponse {
  PointId node_id = 0;
  int subcase = 1;
  bool one_value = false;  // a scalar or extra point: x only
  KindSeries acceleration, velocity, displacement;
};

// A natural frequency: the mode number as the listing prints it, and its frequency in Hz.
struct Mode {
  std::string number;
  double frequency = 0.0;
};

}  // namespace vandorak::analysis

// The reports draw and tabulate what the analysis finds, under its names.
namespace vandorak::report {
using namespace vandorak::analysis;
}  // namespace vandorak::report
