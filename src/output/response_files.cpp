#include "output/response_files.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "output/number_format.h"

namespace vandorak {

namespace {

constexpr std::array<const char*, kUnitsPerKind> kAccelerationSuffixes = {
    "_acc.x",   "_acc.y",   "_acc.z",   "_acc.rx",   "_acc.ry",   "_acc.rz",
    "_acc2.x", "_acc2.y", "_acc2.z", "_acc2.rx", "_acc2.ry", "_acc2.rz"};
constexpr std::array<const char*, kUnitsPerKind> kDisplacementSuffixes = {
    "_dis.x",   "_dis.y",   "_dis.z",   "_dis.rx",   "_dis.ry",   "_dis.rz",
    "_dis2.x", "_dis2.y", "_dis2.z", "_dis2.rx", "_dis2.ry", "_dis2.rz"};

constexpr std::array<int, 2 * kUnitsPerKind> response_units() {
  std::array<int, 2 * kUnitsPerKind> units{};
  for (int k = 0; k < kUnitsPerKind; ++k) {
    units[static_cast<std::size_t>(k)] = kAccelerationFirstUnit + k;
    units[static_cast<std::size_t>(k + kUnitsPerKind)] = kDisplacementFirstUnit + k;
  }
  return units;
}
constexpr std::array<int, 2 * kUnitsPerKind> kResponseUnits = response_units();

constexpr std::array<const char*, kPhaseUnitsPerKind> kComponentSuffixes = {".x", ".y", ".z", ".rx", ".ry", ".rz"};

constexpr std::array<int, 2 * kPhaseUnitsPerKind> phase_units() {
  std::array<int, 2 * kPhaseUnitsPerKind> units{};
  for (int k = 0; k < kPhaseUnitsPerKind; ++k) {
    units[static_cast<std::size_t>(k)] = kAccelerationPhaseUnit + k;
    units[static_cast<std::size_t>(k + kPhaseUnitsPerKind)] = kDisplacementPhaseUnit + k;
  }
  return units;
}
constexpr std::array<int, 2 * kPhaseUnitsPerKind> kPhaseUnits = phase_units();

// fwrite without taking the stream's lock for every line: the run has one
// thread. The stream buffers exactly as with fwrite.
inline std::size_t write_text(const char* text, std::size_t length, std::FILE* stream) {
#if defined(__GLIBC__)
  return fwrite_unlocked(text, 1, length, stream);
#else
  return std::fwrite(text, 1, length, stream);
#endif
}

// One line to each of count units from first: the frequency's text, shared
// by all, then values[k] as finish writes it. Returns 0, or the first unit
// whose write failed.
int write_unit_lines(FileUnitTable& units, int first, float frequency, const double* values, int count,
                     std::size_t (*finish)(double, std::size_t, char (&)[kLineTextSize])) {
  char line[kLineTextSize];
  const std::size_t prefix = prefix_response_line(static_cast<double>(frequency), line);
  for (int k = 0; k < count; ++k) {
    const std::size_t length = finish(values[k], prefix, line);
    if (write_text(line, length, units[first + k].stream) != length) {
      units[first + k].error = errno;
      return first + k;
    }
  }
  return 0;
}

}  // namespace

int first_unit(ResponseKind kind) {
  return kind == ResponseKind::acceleration ? kAccelerationFirstUnit : kDisplacementFirstUnit;
}

int open_response_files(FileUnitTable& units, std::int32_t node_id, const Console& console) {
  char id_text[24];
  std::snprintf(id_text, sizeof id_text, "%ld", static_cast<long>(node_id));
  for (int k = 0; k < kUnitsPerKind; ++k) {
    const auto index = static_cast<std::size_t>(k);
    units[kAccelerationFirstUnit + k].name.assign(id_text).append(kAccelerationSuffixes[index]);
    units[kDisplacementFirstUnit + k].name.assign(id_text).append(kDisplacementSuffixes[index]);
  }
  if (units.phases) {
    for (int k = 0; k < kPhaseUnitsPerKind; ++k) {
      const auto index = static_cast<std::size_t>(k);
      units[kAccelerationPhaseUnit + k].name.assign(id_text).append("_accph").append(kComponentSuffixes[index]);
      units[kDisplacementPhaseUnit + k].name.assign(id_text).append("_disph").append(kComponentSuffixes[index]);
    }
  }
  std::fprintf(console.out, "\n");
  // Lines that go to a sink open no stream here.
  if (units.sink != nullptr) return 0;
  for (int unit : kResponseUnits) {
    units[unit].stream = units.open(unit, "w");
    if (units[unit].stream == nullptr) return unit;
  }
  if (!units.phases) return 0;
  for (int unit : kPhaseUnits) {
    units[unit].stream = units.open(unit, "w");
    if (units[unit].stream == nullptr) return unit;
  }
  return 0;
}

int write_response_values(FileUnitTable& units, ResponseKind kind, float frequency,
                          const NodeRecord& record, double divisor) {
  const std::array<double, 6> magnitudes = record.magnitudes();
  return write_response_magnitudes(units, kind, frequency, magnitudes.data(), divisor);
}

std::array<double, kUnitsPerKind> response_values(const double* magnitudes, double divisor) {
  std::array<double, kUnitsPerKind> values{};
  for (std::size_t c = 0; c < 3; ++c) {
    values[c] = magnitudes[c] / divisor;
    values[c + 3] = magnitudes[c + 3];
  }
  for (std::size_t c = 0; c < 6; ++c) values[c + 6] = values[c] * values[c];
  return values;
}

int write_response_magnitudes(FileUnitTable& units, ResponseKind kind, float frequency, const double* magnitudes,
                              double divisor) {
  const std::array<double, kUnitsPerKind> values = response_values(magnitudes, divisor);
  if (units.sink != nullptr) {
    units.sink->add_line(kind, frequency, values.data());
  } else if (const int failed =
                 write_unit_lines(units, first_unit(kind), frequency, values.data(), kUnitsPerKind, finish_response_line);
             failed != 0) {
    return failed;
  }
  if (units.observer != nullptr) units.observer->response_line(kind, frequency, values.data());
  return 0;
}

int write_response_phases(FileUnitTable& units, ResponseKind kind, float frequency, const double* magnitudes,
                          const double* phases, int phase_count) {
  if (phase_count < kPhaseUnitsPerKind) {
    ++units.incomplete_phase_lines;
    return 0;
  }
  std::array<double, kPhaseUnitsPerKind> given{};
  for (std::size_t c = 0; c < given.size(); ++c) given[c] = given_phase(magnitudes[c], phases[c]);
  const int first = kind == ResponseKind::acceleration ? kAccelerationPhaseUnit : kDisplacementPhaseUnit;
  if (units.sink != nullptr) {
    units.sink->add_phases(given.data());
  } else if (const int failed =
                 write_unit_lines(units, first, frequency, given.data(), kPhaseUnitsPerKind, finish_phase_line);
             failed != 0) {
    return failed;
  }
  if (units.observer != nullptr) units.observer->response_phases(kind, frequency, given.data());
  return 0;
}

std::vector<PointFile> response_file_set(const FileUnitTable& units) {
  std::vector<PointFile> files;
  const auto add = [&](int unit, ResponseKind kind, int set, int component) {
    files.push_back({units.units[static_cast<std::size_t>(unit)].name, kind, static_cast<std::uint8_t>(set),
                     static_cast<std::uint8_t>(component), unit});
  };
  for (const ResponseKind kind : {ResponseKind::acceleration, ResponseKind::displacement}) {
    for (int k = 0; k < kUnitsPerKind; ++k) add(first_unit(kind) + k, kind, k / 6, k % 6);
  }
  if (units.phases) {
    for (int k = 0; k < kPhaseUnitsPerKind; ++k) add(kAccelerationPhaseUnit + k, ResponseKind::acceleration, 2, k);
    for (int k = 0; k < kPhaseUnitsPerKind; ++k) add(kDisplacementPhaseUnit + k, ResponseKind::displacement, 2, k);
  }
  return files;
}

int close_response_files(FileUnitTable& units, const Console& console) {
  int failed = 0;
  auto close_unit = [&](int unit) {
    std::fprintf(console.out, "\n    %s ", units[unit].name.c_str());
    if (units[unit].stream == nullptr) return;
    if (std::fclose(units[unit].stream) != 0 && failed == 0) {
      units[unit].error = errno;
      failed = unit;
    }
    units[unit].stream = nullptr;
  };
  for (int unit : kResponseUnits) close_unit(unit);
  if (units.phases) {
    for (int unit : kPhaseUnits) close_unit(unit);
  }
  return failed;
}

}  // namespace vandorak
