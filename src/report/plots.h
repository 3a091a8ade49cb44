// Pictures of a node's response curves and of random-vibration PSDs: what each shows, worked out
// into a Picture (picture.h) that PLplot draws, here or in a drawing process.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "analysis/peaks.h"
#include "report/picture.h"
#include "analysis/response_data.h"

namespace vandorak::report {

// The file name extension without the dot: "png", "svg", "pdf".
const char* extension(PlotFormat format);

// What the titles and axis labels say, and the pictures' size. The title begins with the run's own
// title line, or with listing_name (usually the file name without its directory) when there is none;
// then "subcase N" when subcases_named (the run has several), then the node and what the picture shows.
// accelerations_in_g means translational accelerations are in g.
struct PlotLabels {
  std::string listing_name;
  bool accelerations_in_g = false;
  std::string title;
  int subcase = 1;
  bool subcases_named = false;
  PlotSize size;
};

// The pictures of a node, one job per kind with lines (acceleration, velocity, displacement):
// <dir>/<id>_acc.<ext>, _vel, _dis. Log-log, translations (x, y, z) in a panel above rotations
// (rx, ry, rz), each group in its own panel only when it has a point to draw; each natural frequency
// inside the curves' frequency range as a light line, numbered over the top panel where the numbers fit
// (picture.h); the strongest three resonances of each panel (from resonances, rows of the kind) marked
// with their frequency and Q, and a key under the picture saying what Q and "≈" are; a note naming the
// points and components that could not sit on a log axis (values <= 0). Returns false
// with error set (one line, naming the file) when a kind's curves do not match its frequencies.
// A curve whose row in figures.peaks is zero or noise is not drawn: the legend names it ("rz: zero",
// "rx: noise"), the axes span the other curves, and a panel with no other curve says so across it.
bool node_plot_jobs(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                    const NodeFigures& figures, const PlotLabels& labels, PlotFormat format,
                    std::vector<PlotJob>& jobs, std::string& error);
bool node_plot_jobs(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                    const std::vector<ResonanceRow>& resonances, const PlotLabels& labels, PlotFormat format,
                    std::vector<PlotJob>& jobs, std::string& error);

// The pictures of a subcase's envelopes, one job per kind with rows, drawn as a node's are (no resonance
// marks): <dir>/envelope_acc.<ext>, _vel, _dis, titled "... - envelope of N points, acceleration" with
// points[k] the points of the kind (acceleration, velocity, displacement). NaN values are cells no point
// has (envelope_series) and are left out of their curves.
bool envelope_plot_jobs(const std::filesystem::path& dir, const NodeResponse& envelopes,
                        const std::array<std::size_t, 3>& points, const std::vector<Mode>& modes,
                        const PlotLabels& labels, PlotFormat format, std::vector<PlotJob>& jobs, std::string& error);

// One point's magnitudes of a kind at a run's one frequency (x, y, z, rx, ry, rz).
struct PointValues {
  PointId id = 0;
  std::array<double, kComponentCount> magnitude{};
};

// The pictures of a subcase whose every point has one line of each of its kinds, all at frequency_hz: one
// job per kind with points (acceleration, velocity, displacement in kinds), the magnitude against point,
// the points in the order given: <dir>/one_frequency_acc.<ext>, _vel, _dis. Translations over rotations
// on log axes as a node's pictures are, a curve per component in its colour, each point marked where the
// marks fit apart; a component that is zero or noise over the points (curve_statuses with noise_floor)
// is named in the legend, not drawn. Titled "... - acceleration at 133.3 Hz, by point".
void one_frequency_plot_jobs(const std::filesystem::path& dir, double frequency_hz,
                             const std::array<std::vector<PointValues>, 3>& kinds, const PlotLabels& labels,
                             double noise_floor, PlotFormat format, std::vector<PlotJob>& jobs);

// node_plot_jobs drawn here, one after the other, each appended to written once written. dir must
// exist. Returns false with error set (one line, naming the file) on the first failure; prints
// nothing to stdout.
bool write_node_plots(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                      const std::vector<ResonanceRow>& resonances, const PlotLabels& labels, PlotFormat format,
                      std::vector<std::filesystem::path>& written, std::string& error);
bool write_node_plots(const std::filesystem::path& dir, const NodeResponse& node, const std::vector<Mode>& modes,
                      const PlotLabels& labels, PlotFormat format, std::vector<std::filesystem::path>& written,
                      std::string& error);

// One PSD curve: its legend label, frequencies in Hz and values in g^2/Hz, in the same order, and its
// RMS when known (shown in the legend as "x  3.21 Grms").
struct PsdSeries {
  std::string label;
  std::vector<double> frequency, value;
  std::optional<double> grms;
  CurveStatus status = CurveStatus::ok;  // of its transmissibility: zero or noise are named, not drawn
};

// The job of <dir>/<id>_psd.<ext>: log-log, the response PSDs (solid, in the order given) and the input
// PSD (dashed), the natural frequencies inside the range, legend with the RMS values, title as for the
// node's pictures ending in "node <id> response PSD". Values <= 0 are left out and noted; a response
// of a zero or noise curve is named in the legend and not drawn.
PlotJob psd_plot_job(const std::filesystem::path& dir, PointId node_id, const std::vector<PsdSeries>& responses,
                     const PsdSeries& input, const std::vector<Mode>& modes, const PlotLabels& labels,
                     PlotFormat format);

// The pictures of a subcase's envelopes of the response PSDs, drawn as a node's PSD picture is:
// <dir>/envelope_psd.<ext> of the accelerations' (g^2/Hz, the input PSD dashed when given) and
// <dir>/envelope_dpsd.<ext> of the displacements' (the listing's length unit squared per Hz), each
// from x, y and z of its envelope (NaN cells left out) when it has rows, titled "... - envelope of
// N points, response PSD" with points[0] the points of the accelerations, points[1] of the
// displacements.
void envelope_psd_plot_jobs(const std::filesystem::path& dir, const std::array<KindSeries, 2>& envelopes,
                            const std::array<std::size_t, 2>& points, const PsdSeries* input,
                            const std::vector<Mode>& modes, const PlotLabels& labels, PlotFormat format,
                            std::vector<PlotJob>& jobs);

// psd_plot_job drawn here; sets written to its file. Returns false with error set (one line, naming
// the file).
bool write_psd_plot(const std::filesystem::path& dir, PointId node_id, const std::vector<PsdSeries>& responses,
                    const PsdSeries& input, const std::vector<Mode>& modes, const PlotLabels& labels,
                    PlotFormat format, std::filesystem::path& written, std::string& error);
bool write_psd_plot(const std::filesystem::path& dir, PointId node_id, const std::vector<PsdSeries>& responses,
                    const PsdSeries& input, const PlotLabels& labels, PlotFormat format,
                    std::filesystem::path& written, std::string& error);

}  // namespace vandorak::report
