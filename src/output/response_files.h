// The 24 response files of one node: names, creation, lines, closing.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "common/run_state.h"
#include "output/point_files.h"

namespace vandorak {

constexpr int kAccelerationFirstUnit = 1;
constexpr int kDisplacementFirstUnit = 31;
constexpr int kUnitsPerKind = 12;
// With phases, each kind has six more units: 13-18 and 43-48.
constexpr int kAccelerationPhaseUnit = 13;
constexpr int kDisplacementPhaseUnit = 43;
constexpr int kPhaseUnitsPerKind = 6;

// The first file unit of a kind's twelve (1 or 31).
int first_unit(ResponseKind kind);

// Names units 1-12 and 31-42 after node_id and creates the 24 files,
// emptying any earlier ones; with units.phases, then the twelve phase files
// <id>_accph.x ... <id>_disph.rz. Returns 0, or the unit that could not be
// created (the units before it are open).
int open_response_files(FileUnitTable& units, std::int32_t node_id, const Console& console);

// Writes one line to each of the kind's twelve files: the six magnitudes
// (translations divided by divisor), then their squares. Returns 0, or the
// first unit whose write failed.
int write_response_values(FileUnitTable& units, ResponseKind kind, float frequency,
                          const NodeRecord& record, double divisor);

// The twelve values of a response line: the six magnitudes T1 T2 T3 R1 R2
// R3 with the translations divided by divisor, then their squares.
std::array<double, kUnitsPerKind> response_values(const double* magnitudes, double divisor);

// The same line for magnitudes given as T1 T2 T3 R1 R2 R3.
int write_response_magnitudes(FileUnitTable& units, ResponseKind kind, float frequency, const double* magnitudes,
                              double divisor);

// Writes one line to each of the kind's six phase files: the phases in
// degrees from 0 to under 360, 0 where the magnitude is 0. A line with
// fewer than six phases is left out and counted in
// units.incomplete_phase_lines. Returns 0, or the first unit whose write
// failed.
int write_response_phases(FileUnitTable& units, ResponseKind kind, float frequency, const double* magnitudes,
                          const double* phases, int phase_count);
// The files open_response_files named, in the order it makes them, each
// with its unit.
std::vector<PointFile> response_file_set(const FileUnitTable& units);
// Closes the 24 files (and the phase files), echoing each name. Returns 0, or the first unit
// whose close failed (a failed close may have lost written lines).
int close_response_files(FileUnitTable& units, const Console& console);

}  // namespace vandorak
