// A picture worked out to the last number (curves on log10 axes, ranges, ticks, labels), and its
// drawing with PLplot into a file. What a picture shows is decided in plots.cpp; here it is only
// drawn, so that a picture drawn in another process comes out the same.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vandorak::report {

enum class PlotFormat { png, svg, pdf };

// Pixels of a PNG picture; SVG and PDF pictures take the same numbers in points.
struct PlotSize {
  int width = 1200;
  int height = 750;
};
inline constexpr int kPlotSideMin = 200;
inline constexpr int kPlotSideMax = 8000;

// Reads "WxH" (also "WXH"): two decimal numbers of digits only, each from kPlotSideMin to kPlotSideMax.
// Returns false, leaving size as it was, for anything else.
bool parse_plot_size(std::string_view text, PlotSize& size);

// A mark on a log axis: its value (not its logarithm), and whether it carries a label (else it is a
// minor grid line).
struct AxisTick {
  double value = 0.0;
  bool labelled = false;
  bool operator==(const AxisTick&) const = default;
};

// The marks of a log axis from 10^low to 10^high, ascending: the densest of these that labels at
// most max_labels values: 1..9 in each decade (a short range), 1-2-5 in each decade, every decade,
// every 2nd, 3rd, 5th, 10th ... decade. Minor marks fill in between: 3, 4, 6-9 under 1-2-5 labels,
// 2-9 under decade labels over up to 6 decades, and the unlabelled decades under sparser labels.
std::vector<AxisTick> log_ticks(double low, double high, int max_labels);

// The label of a mark: "0.02", "500", "1000" between 0.001 and 99999, else "10^5", "2×10^-7" in
// PLplot's text (#u ... #d around the exponent).
std::string tick_label(double value);

// The printed width of PLplot text in character heights (plgchr's height): the advance widths of the
// pictures' sans-serif font (DejaVu Sans, measured on it), a superscript or subscript (#u, #d) at
// 0.8 of the size; a little on the wide side.
double text_width(const std::string& text);

// The marks of a log axis length_mm long whose labels are char_mm high, along x (labels side by side)
// or y (labels stacked): log_ticks with as many labels as fit, then each label that would come within
// half a character height of a kept one left unlabelled (a minor mark), the decades kept first.
std::vector<AxisTick> axis_ticks(double low, double high, double length_mm, double char_mm, bool along_x);

// Colours of the pictures' palette.
enum Colour : int {
  kBackground = 0,
  kInk = 1,
  kFirstCurve = 2,  // x, y, z, rx, ry, rz: kFirstCurve + component
  kModeLine = 8,
  kMajorGrid = 9,
  kMinorGrid = 10,
  kModeNumber = 11,
  kColourCount = 12,
};

// A curve in log10 units, sorted by frequency.
struct PictureCurve {
  std::string label;  // in the legend, as PLplot text
  std::vector<double> x, y;
  int colour = kInk;
  bool dashed = false;
};

// A resonance to annotate: where it peaks (log10 units) and what it says.
struct PictureMark {
  double x = 0.0, y = 0.0;
  std::string text;
  int colour = kInk;
};

struct PicturePanel {
  std::string y_label;
  std::vector<PictureCurve> curves;
  std::vector<PictureMark> marks;  // strongest first; a mark that would overlap another is left off
  double y_low = -1.0, y_high = 1.0;  // log10
  std::vector<std::string> legend_words;  // legend entries after the curves', without a line ("rz: zero")
  std::string message;                    // across the middle of the panel, as PLplot text
};

struct PictureMode {
  std::string number;
  double x = 0.0;  // log10 Hz, inside the x range
};

// Mode lines are drawn plain and light; at most one numbered per kModeNumberSpacing units (pixels of a
// PNG) of axis width, the others a short tick on the top of the frame; more than kMostNumberedModes in
// view: ticks only.
inline constexpr double kModeNumberSpacing = 40.0;
inline constexpr std::size_t kMostNumberedModes = 50;

// Which of the modes (ascending) get their number over an axis width units wide from x_low to x_high
// (log10 Hz): from the lowest up, each at least kModeNumberSpacing and its number's width (at
// number_width units a character) from the one before; none when there are more than
// kMostNumberedModes.
std::vector<bool> numbered_modes(const std::vector<PictureMode>& modes, double x_low, double x_high, double width,
                                 double number_width);

// Which of the points along an axis length_mm long, point i at (i + 0.5) / count of it, get their name
// under the axis, names char_mm high: from the first on, each whose name (text_width) comes no nearer
// than half a character height to the one before; a name wider than the axis is left off.
std::vector<bool> named_points(const std::vector<std::string>& names, double length_mm, double char_mm);

struct Picture {
  PlotSize size;
  std::string title, x_label, note;
  std::string key;  // a line under the picture explaining a sign in the resonance notes, as PLplot text
  double x_low = 0.0, x_high = 1.0;  // log10 Hz, shared by the panels; with points, -0.5 to points - 0.5
  // When not empty, the x axis is linear and holds these points, point i at x = i, each named under the
  // axis where its name fits (named_points); the curves then also mark each point where the marks fit
  // apart. A curve of one point is always marked.
  std::vector<std::string> points;
  std::vector<PicturePanel> panels;  // one, or two stacked (top first)
  std::vector<PictureMode> modes;    // ascending
  bool modes_in_legend = false;
};

struct PlotJob {
  std::filesystem::path path;
  PlotFormat format = PlotFormat::png;
  Picture picture;
};

// A box in the picture's units (pixels of a PNG, points of SVG and PDF) from its upper left corner.
struct PictureBox {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
};

// Where a drawn picture's parts went, as they were measured while drawing: the title's lines, the
// panels' frames, their legends (as PLplot sized them) and the lines under the picture (key, note).
// The title's lines wrap and the legends' text shrinks so that each stays on the page at every size.
struct PictureLayout {
  PictureBox page;
  std::vector<std::string> title_lines;
  std::vector<PictureBox> title, frames, legends, lines_under;
};

// Draws job.picture into job.path: under the temporary name first (report_file.h), renamed once
// complete. Returns false with error set to one line naming the file. Prints nothing to stdout. When
// layout is given, sets it to where the parts went.
bool draw_picture(const PlotJob& job, std::string& error, PictureLayout* layout = nullptr);

// Whether PLplot can be used in this process, and if not why (one line). Each process PLplot runs
// in writes its drivers' list to a temporary file of TMPDIR (of /tmp when none can be made there)
// at its first drawing; when that file cannot be written PLplot ends the process with a message
// about its drivers. So that place is tried here once, as PLplot will use it, and the answer kept
// (a process forked later keeps it too). draw_picture asks first.
bool plotting_library_usable(std::string& reason);

// Who is told, as one line, what PLplot says when it ends the process all the same (after which
// it does). Null: nobody.
void when_plotting_library_stops(void (*handler)(const std::string& message));

// A job as bytes, for another process of this program, and back. decode_job returns false when the
// bytes are not one whole job.
std::string encode_job(const PlotJob& job);
bool decode_job(std::string_view bytes, PlotJob& job);

}  // namespace vandorak::report
