#include "report/picture.h"

#include <fcntl.h>
#include <plplot.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>
#ifdef VANDORAK_WITH_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>

#include "common/temp_file.h"
#include "report/html_report.h"
#include "report/report_file.h"

namespace vandorak::report {
namespace {

// ---- Log axes

constexpr double kTolerance = 1e-9;  // in log10 units

// m x 10^d without the rounding of a negative power: 0.2 is 2 / 10, not 2 x 0.1.
double decade_value(int mantissa, int decade) {
  return decade >= 0 ? mantissa * std::pow(10.0, decade) : mantissa / std::pow(10.0, -decade);
}

int floor_mod(int a, int b) { return ((a % b) + b) % b; }

struct TickRule {
  std::vector<int> mantissas;  // labelled in each labelled decade
  int decade_step = 1;
};

// The values of rule inside [low, high], ascending, labelled or not.
template <typename Keep>
void collect_ticks(double low, double high, const std::vector<int>& mantissas, Keep keep, bool labelled,
                   std::vector<AxisTick>& ticks) {
  const int first = static_cast<int>(std::floor(low)) - 1;
  const int last = static_cast<int>(std::ceil(high));
  for (int decade = first; decade <= last; ++decade) {
    if (!keep(decade)) continue;
    for (int mantissa : mantissas) {
      const double value = decade_value(mantissa, decade);
      const double at = std::log10(value);
      if (at >= low - kTolerance && at <= high + kTolerance) ticks.push_back({value, labelled});
    }
  }
}

std::size_t count_labels(double low, double high, const TickRule& rule) {
  std::vector<AxisTick> ticks;
  collect_ticks(low, high, rule.mantissas,
                [&](int decade) { return floor_mod(decade, rule.decade_step) == 0; }, true, ticks);
  return ticks.size();
}

// ---- Drawing

struct Rgb {
  PLINT r, g, b;
};
constexpr Rgb kPalette[kColourCount] = {
    {255, 255, 255},  // background
    {34, 34, 34},     // frame, text, input PSD
    {31, 119, 180},   // x
    {214, 39, 40},    // y
    {44, 160, 44},    // z
    {255, 127, 14},   // rx
    {148, 103, 189},  // ry
    {140, 86, 75},    // rz
    {178, 178, 196},  // natural frequencies' lines and ticks
    {205, 205, 205},  // labelled grid lines
    {232, 232, 232},  // minor grid lines
    {96, 96, 110},    // natural frequencies' numbers
};
constexpr PLINT kSolid = 1;
constexpr PLINT kDashed = 2;

// Page layout, in fractions of the page.
constexpr double kLeft = 0.09;  // at least, at 1200 wide
constexpr double kLeftMost = 0.45;
constexpr double kRight = 0.80;
constexpr double kTop = 0.895;
constexpr double kBottom = 0.125;
constexpr double kPanelGap = 0.04;
constexpr double kLeastFrame = 0.35;  // the frames' width, before the legends' text is made smaller

// Text for size: text and line widths scale with the smaller side's share of 1200 x 750.
double scale_of(const PlotSize& size) {
  return std::clamp(std::min(size.width / 1200.0, size.height / 750.0), 0.55, 6.0);
}

// PLplot's default character height (mm) at 1200 x 750. Its own default follows the page's size, so
// text would grow with the square of the scale; it is set from this instead.
constexpr double kDefaultCharacterMm = 6.87912;

// Room for the y axis's labels and title: the labels end kLabelGap character heights left of the
// frame, the title's middle is kTitleGap heights beyond the widest label, and kMarginGap heights of
// page are left beyond the title's middle.
constexpr double kLabelGap = 0.6;
constexpr double kTitleGap = 1.3;
constexpr double kMarginGap = 1.1;

// The same for a resonance note, which is mostly digits.
constexpr double kMarkCharWidth = 0.82;

// PLplot's character size at 1200 x 750 for text about 13 pixels high.
constexpr double kTextSize = 0.62;

// pllegend's gap between a line sample and its text, and the border it leaves each side, in character
// heights (the height when it is called, kTextSize's).
constexpr double kLegendTextOffset = 0.8;
constexpr double kLegendBorder = 0.4;

// Characters as printed (a PLplot escape such as "#u" counts for nothing, a UTF-8 sequence for one).
std::size_t printed_length(const std::string& text) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && i + 1 < text.size()) {
      if (text[i + 1] == '#') ++length;
      ++i;
      continue;
    }
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++length;
  }
  return length;
}

// The current viewport's size in millimetres.
void viewport_mm(double& width, double& height) {
  PLFLT page_x0 = 0, page_x1 = 0, page_y0 = 0, page_y1 = 0;
  plgspa(&page_x0, &page_x1, &page_y0, &page_y1);
  PLFLT x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  plgvpd(&x0, &x1, &y0, &y1);
  width = (x1 - x0) * (page_x1 - page_x0);
  height = (y1 - y0) * (page_y1 - page_y0);
}

double character_mm() {
  PLFLT default_height = 0, height = 0;
  plgchr(&default_height, &height);
  return height;
}

struct Box {
  double x0, x1, y0, y1;
  bool overlaps(const Box& other) const {
    return x0 < other.x1 && other.x0 < x1 && y0 < other.y1 && other.y0 < y1;
  }
};

void vertical_line(double x, double y0, double y1) {
  PLFLT xs[2] = {x, x}, ys[2] = {y0, y1};
  plline(2, xs, ys);
}

// Grid lines strictly inside the frame (at its edges the frame is drawn), minor ones under labelled ones.
void draw_grid(const Picture& picture, const PicturePanel& panel, const std::vector<AxisTick>& x_ticks,
               const std::vector<AxisTick>& y_ticks, double scale) {
  plwidth(1.0);
  pllsty(kSolid);
  // The lines of a kind in one stroke, up and down (or right and left) in turn and joined along the
  // frame, when the frame drawn after is as wide as they are and covers the joins.
  const bool joined = scale >= 1.0;
  std::vector<PLFLT> xs, ys;
  const auto add = [&](double x0, double y0, double x1, double y1) {
    if (!joined) {
      PLFLT line_x[2] = {x0, x1}, line_y[2] = {y0, y1};
      plline(2, line_x, line_y);
      return;
    }
    const bool turn = xs.size() % 4 == 2;
    xs.insert(xs.end(), {turn ? x1 : x0, turn ? x0 : x1});
    ys.insert(ys.end(), {turn ? y1 : y0, turn ? y0 : y1});
  };
  const auto stroke = [&] {
    if (!xs.empty()) plline(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
    xs.clear();
    ys.clear();
  };
  for (const bool labelled : {false, true}) {
    plcol0(labelled ? kMajorGrid : kMinorGrid);
    for (const AxisTick& tick : x_ticks) {
      const double x = std::log10(tick.value);
      if (tick.labelled == labelled && x > picture.x_low + kTolerance && x < picture.x_high - kTolerance) {
        add(x, panel.y_low, x, panel.y_high);
      }
    }
    stroke();
    for (const AxisTick& tick : y_ticks) {
      const double y = std::log10(tick.value);
      if (tick.labelled == labelled && y > panel.y_low + kTolerance && y < panel.y_high - kTolerance) {
        add(picture.x_low, y, picture.x_high, y);
      }
    }
    stroke();
  }
}

// The resonance marks, strongest first: a small diamond at the peak and its text beside it, where the
// text overlaps no other text and stays inside the panel; a mark with no such place is left off.
void draw_marks(const Picture& picture, const PicturePanel& panel, double scale) {
  double width_mm = 0, height_mm = 0;
  viewport_mm(width_mm, height_mm);
  if (width_mm <= 0 || height_mm <= 0) return;
  const double per_mm_x = (picture.x_high - picture.x_low) / width_mm;
  const double per_mm_y = (panel.y_high - panel.y_low) / height_mm;
  plschr(0.0, 0.9 * kTextSize);
  const double text_mm = character_mm();
  std::vector<Box> taken;
  for (const PictureMark& mark : panel.marks) {
    // In millimetres from the panel's lower left corner.
    const double px = (mark.x - picture.x_low) / per_mm_x;
    const double py = (mark.y - panel.y_low) / per_mm_y;
    // Digits and the Q sign print wider than the average character: measured
    // on the drawn pictures, about 0.8 character heights each, and a space
    // between notes.
    const double w = (kMarkCharWidth * static_cast<double>(printed_length(mark.text)) + 1.0) * text_mm;
    const double h = 1.5 * text_mm;
    const double gap = 0.8 * text_mm;
    const Box candidates[] = {
        {px - w / 2, px + w / 2, py + gap, py + gap + h},
        {px + gap, px + gap + w, py + gap / 2, py + gap / 2 + h},
        {px - gap - w, px - gap, py + gap / 2, py + gap / 2 + h},
        {px - w / 2, px + w / 2, py + gap + h, py + gap + 2 * h},
        {px - w / 2, px + w / 2, py - gap - h, py - gap},
    };
    const Box* place = nullptr;
    for (const Box& box : candidates) {
      if (box.x0 < 0 || box.x1 > width_mm || box.y0 < 0 || box.y1 > height_mm) continue;
      if (std::any_of(taken.begin(), taken.end(), [&](const Box& other) { return box.overlaps(other); })) continue;
      place = &box;
      break;
    }
    if (place == nullptr) continue;
    taken.push_back(*place);
    // The diamond.
    const double dx = 0.9 * per_mm_x * scale, dy = 0.9 * per_mm_y * scale;
    PLFLT xs[4] = {mark.x - dx, mark.x, mark.x + dx, mark.x};
    PLFLT ys[4] = {mark.y, mark.y + dy, mark.y, mark.y - dy};
    plcol0(mark.colour);
    plfill(4, xs, ys);
    plcol0(kInk);
    const double text_x = picture.x_low + (place->x0 + place->x1) / 2 * per_mm_x;
    const double text_y = panel.y_low + (place->y0 + place->y1) / 2 * per_mm_y;
    plptex(text_x, text_y, 1.0, 0.0, 0.5, mark.text.c_str());
  }
  plschr(0.0, kTextSize);
}

// A panel's legend: its curves, the modes (how many when not every line carries its number), then the
// words of the curves not drawn.
struct LegendEntries {
  std::vector<std::string> texts;
  std::vector<PLINT> colours, styles, options;
};

LegendEntries legend_entries(const Picture& picture, const PicturePanel& panel, const std::vector<bool>& numbered) {
  LegendEntries entries;
  const auto add = [&](const std::string& text, PLINT colour, PLINT style, PLINT option) {
    entries.texts.push_back(text);
    entries.colours.push_back(colour);
    entries.styles.push_back(style);
    entries.options.push_back(option);
  };
  for (const PictureCurve& curve : panel.curves) add(curve.label, curve.colour, curve.dashed ? kDashed : kSolid, PL_LEGEND_LINE);
  if (picture.modes_in_legend && !picture.modes.empty()) {
    const bool all_numbered = numbered.size() == picture.modes.size() &&
                              std::all_of(numbered.begin(), numbered.end(), [](bool b) { return b; });
    add(all_numbered ? std::string("modes") : "modes (" + std::to_string(picture.modes.size()) + ")", kModeLine,
        kSolid, PL_LEGEND_LINE);
  }
  for (const std::string& words : panel.legend_words) add(words, kInk, kSolid, PL_LEGEND_NONE);
  return entries;
}

// The legend's text size (PLplot's scale), its rows' spacing in character heights, its offset from the
// frame and the length of its line samples.
struct LegendStyle {
  double text_size = 0.95 * kTextSize;
  double spacing = 1.8;
  double offset_mm = 0.0;
  double sample_mm = 0.0;
};

// The panel's frame, grid, labels, mode lines, curves, marks and legend; the x tick labels and the x
// label under the bottom panel, the mode numbers over the top one.
void draw_panel(const Picture& picture, const PicturePanel& panel, bool top, bool bottom, double scale,
                double widest_y_label, const std::vector<bool>& numbered, const LegendStyle& legend,
                Box* legend_box) {
  plwind(picture.x_low, picture.x_high, panel.y_low, panel.y_high);
  double width_mm = 0, height_mm = 0;
  viewport_mm(width_mm, height_mm);
  const double char_mm = character_mm();
  const bool by_point = !picture.points.empty();
  const std::vector<AxisTick> x_ticks =
      by_point ? std::vector<AxisTick>{} : axis_ticks(picture.x_low, picture.x_high, width_mm, char_mm, true);
  const std::vector<AxisTick> y_ticks = axis_ticks(panel.y_low, panel.y_high, height_mm, char_mm, false);
  draw_grid(picture, panel, x_ticks, y_ticks, scale);
  // Points along x: a grid line at each named one.
  const std::vector<bool> named = by_point ? named_points(picture.points, width_mm, char_mm) : std::vector<bool>{};
  plcol0(kMajorGrid);
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (named[i]) vertical_line(static_cast<double>(i), panel.y_low, panel.y_high);
  }

  // Natural frequencies: plain light lines (none when too many to tell apart); over the top panel
  // the numbers that fit, a short tick down from the top of its frame for each of the others.
  const bool lines = picture.modes.size() <= kMostNumberedModes;
  const double tick = 0.7 * char_mm * (panel.y_high - panel.y_low) / height_mm;
  plwidth(0.8 * scale);
  pllsty(kSolid);
  plcol0(kModeLine);
  // Each set in one stroke: the lines up and down in turn, the ticks down and back, joined along the
  // frame's edges, which the frame drawn after covers.
  std::vector<PLFLT> xs, ys;
  if (lines) {
    for (std::size_t i = 0; i < picture.modes.size(); ++i) {
      const bool up = i % 2 == 0;
      xs.insert(xs.end(), {picture.modes[i].x, picture.modes[i].x});
      ys.insert(ys.end(), {up ? panel.y_low : panel.y_high, up ? panel.y_high : panel.y_low});
    }
    if (!xs.empty()) plline(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
  }
  if (top) {
    xs.clear();
    ys.clear();
    for (std::size_t i = 0; i < picture.modes.size(); ++i) {
      if (i < numbered.size() && numbered[i]) continue;
      xs.insert(xs.end(), {picture.modes[i].x, picture.modes[i].x, picture.modes[i].x});
      ys.insert(ys.end(), {panel.y_high, panel.y_high - tick, panel.y_high});
    }
    if (!xs.empty()) plline(static_cast<PLINT>(xs.size()), xs.data(), ys.data());
    plcol0(kModeNumber);
    for (std::size_t i = 0; i < picture.modes.size() && i < numbered.size(); ++i) {
      if (!numbered[i]) continue;
      const PictureMode& mode = picture.modes[i];
      plmtex("t", 0.6, (mode.x - picture.x_low) / (picture.x_high - picture.x_low), 0.5, mode.number.c_str());
    }
  }

  plcol0(kInk);
  plwidth(1.0 * scale);
  plbox("bc", 0.0, 0, "bc", 0.0, 0);
  for (const AxisTick& y_tick : y_ticks) {
    if (!y_tick.labelled) continue;
    plmtex("lv", kLabelGap, (std::log10(y_tick.value) - panel.y_low) / (panel.y_high - panel.y_low), 1.0,
           tick_label(y_tick.value).c_str());
  }
  // Clear of the widest label of either panel, so that stacked panels' titles line up; smaller when
  // longer than the panel is high (its middle stays where it was).
  const double title_mm = text_width(panel.y_label) * char_mm;
  const double shrink = title_mm > 0.95 * height_mm ? 0.95 * height_mm / title_mm : 1.0;
  plschr(0.0, kTextSize * shrink);
  plmtex("l", (kLabelGap + widest_y_label + kTitleGap) / shrink, 0.5, 0.5, panel.y_label.c_str());
  plschr(0.0, kTextSize);
  if (bottom) {
    for (const AxisTick& tick : x_ticks) {
      if (!tick.labelled) continue;
      plmtex("b", 1.5, (std::log10(tick.value) - picture.x_low) / (picture.x_high - picture.x_low), 0.5,
             tick_label(tick.value).c_str());
    }
    for (std::size_t i = 0; i < named.size(); ++i) {
      if (!named[i]) continue;
      plmtex("b", 1.5, (static_cast<double>(i) - picture.x_low) / (picture.x_high - picture.x_low), 0.5,
             picture.points[i].c_str());
    }
    plmtex("b", 3.2, 0.5, 0.5, picture.x_label.c_str());
  }

  plwidth(1.6 * scale);
  // Points along x far enough apart are marked, each a small diamond.
  const bool spaced = by_point && width_mm / static_cast<double>(picture.points.size()) >= 0.8 * char_mm;
  const double dx = 0.3 * char_mm * (picture.x_high - picture.x_low) / width_mm;
  const double dy = 0.3 * char_mm * (panel.y_high - panel.y_low) / height_mm;
  for (const PictureCurve& curve : panel.curves) {
    plcol0(curve.colour);
    pllsty(curve.dashed ? kDashed : kSolid);
    plline(static_cast<PLINT>(curve.x.size()), curve.x.data(), curve.y.data());
    // A curve of one point is its mark alone.
    if (curve.x.size() > 1 && !(by_point && spaced)) continue;
    for (std::size_t i = 0; i < curve.x.size(); ++i) {
      PLFLT xs[4] = {curve.x[i] - dx, curve.x[i], curve.x[i] + dx, curve.x[i]};
      PLFLT ys[4] = {curve.y[i], curve.y[i] + dy, curve.y[i], curve.y[i] - dy};
      plfill(4, xs, ys);
    }
  }
  pllsty(kSolid);
  plwidth(1.0 * scale);
  draw_marks(picture, panel, scale);

  if (!panel.message.empty()) {
    plcol0(kInk);
    plptex((picture.x_low + picture.x_high) / 2, (panel.y_low + panel.y_high) / 2, 1.0, 0.0, 0.5,
           panel.message.c_str());
  }

  const LegendEntries entries = legend_entries(picture, panel, numbered);
  if (entries.texts.empty()) return;
  std::vector<PLFLT> widths(entries.texts.size(), 1.6 * scale);
  std::vector<PLINT> text_colours(entries.texts.size(), kInk);
  std::vector<const char*> text_pointers;
  for (const std::string& text : entries.texts) text_pointers.push_back(text.c_str());
  PLFLT legend_width = 0.0, legend_height = 0.0;
  // Its offset from the frame and its line samples in millimetres, turned into the viewport's units.
  pllegend(&legend_width, &legend_height, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
           PL_POSITION_RIGHT | PL_POSITION_OUTSIDE, legend.offset_mm / width_mm, 0.0, legend.sample_mm / width_mm,
           kBackground, kMajorGrid, kSolid, 0, 0, static_cast<PLINT>(entries.texts.size()), entries.options.data(),
           kLegendTextOffset, legend.text_size, legend.spacing, 0.0, text_colours.data(), text_pointers.data(), nullptr,
           nullptr, nullptr, nullptr, entries.colours.data(), entries.styles.data(), widths.data(), nullptr, nullptr,
           nullptr, nullptr);
  if (legend_box != nullptr) {
    // Right of the frame, its middle at the frame's (PL_POSITION_RIGHT | PL_POSITION_OUTSIDE).
    PLFLT x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    plgvpd(&x0, &x1, &y0, &y1);
    const double left = x1 + legend.offset_mm / width_mm * (x1 - x0);
    const double middle = (y0 + y1) / 2;
    *legend_box = {left, left + legend_width * (x1 - x0), middle - legend_height * (y1 - y0) / 2,
                   middle + legend_height * (y1 - y0) / 2};
  }
}

// The printed width of PLplot text in millimetres at the character size now set (text_width).
double measured_mm(const std::string& text) { return text_width(text) * character_mm(); }

// The title in at most three lines no wider than width_mm, broken at its spaces, at the largest
// character size from size down (by tenths) where they fit. Sets the size for the caller.
std::vector<std::string> title_lines(const std::string& title, double width_mm, double& size) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < title.size();) {
    std::size_t next = title.find(' ', at + 1);
    // Words with the space before each; of a run of spaces, all but the last end the word before.
    while (next != std::string::npos && next + 1 < title.size() && title[next + 1] == ' ') ++next;
    words.push_back(title.substr(at, next == std::string::npos ? std::string::npos : next - at));
    at = next == std::string::npos ? title.size() : next;
  }
  const auto trimmed = [](std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    return text;
  };
  const double largest = size;
  for (;;) {
    plschr(0.0, size);
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& word : words) {
      const std::string longer = trimmed(line + word);
      if (line.empty() || measured_mm(longer) <= width_mm) {
        line = longer;
      } else {
        lines.push_back(line);
        line = trimmed(word);
      }
    }
    if (!line.empty()) lines.push_back(line);
    double widest = 0.0;
    for (const std::string& text : lines) widest = std::max(widest, measured_mm(text));
    if (lines.size() <= 3 && widest <= width_mm) return lines;
    if (size < 0.05 * largest) {
      if (lines.size() > 3) lines.resize(3);
      return lines;
    }
    size *= 0.9;
  }
}

void draw(const Picture& picture, PictureLayout* layout) {
  const double scale = scale_of(picture.size);
  pladv(0);
  plschr(kDefaultCharacterMm * scale, kTextSize);
  PLFLT page_x0 = 0, page_x1 = 0, page_y0 = 0, page_y1 = 0;
  plgspa(&page_x0, &page_x1, &page_y0, &page_y1);
  const double page_width = page_x1 - page_x0, page_height = page_y1 - page_y0;
  const double char_mm = character_mm();

  // Under the picture, from the bottom up: the key, then the note, each on one line (smaller when
  // longer than the page is wide).
  std::vector<std::pair<const std::string*, double>> lines;  // text, character size
  for (const std::string* text : {&picture.key, &picture.note}) {
    if (text->empty()) continue;
    plschr(0.0, 0.9 * kTextSize);
    const double width = measured_mm(*text);
    lines.emplace_back(text, 0.9 * kTextSize * std::min(1.0, 0.98 * page_width / width));
  }
  // The title on one line where it fits, else broken and smaller.
  double title_size = 1.2 * kTextSize;
  const std::vector<std::string> title = title_lines(picture.title, 0.98 * page_width, title_size);
  const double title_mm = title_size / kTextSize * char_mm;  // its characters' height
  plschr(0.0, kTextSize);
  // Margins to hold, below the frame, the x labels, the x title and those lines; above it the mode
  // numbers and the title.
  const double bottom =
      std::max(kBottom, ((3.2 + 0.9) + 1.7 * 0.9 * static_cast<double>(lines.size()) + 0.6) * char_mm / page_height);
  const double title_y = 1.0 - 1.1 * title_mm / page_height;
  const double last_title_y = title_y - 1.25 * title_mm * static_cast<double>(std::max<std::size_t>(title.size(), 1) - 1) / page_height;
  const double top = std::min(kTop, last_title_y - (0.75 * title_mm + (0.6 + 1.3) * char_mm) / page_height);
  const std::size_t count = std::max<std::size_t>(picture.panels.size(), 1);
  const double gap = std::max(kPanelGap, 1.2 * char_mm / page_height);
  const double height = (top - bottom - gap * static_cast<double>(count - 1)) / static_cast<double>(count);
  // The left margin from the widest y label the panels print, measured as it prints.
  double widest = 0.0;
  for (const PicturePanel& panel : picture.panels) {
    for (const AxisTick& tick : axis_ticks(panel.y_low, panel.y_high, height * page_height, char_mm, false)) {
      if (tick.labelled) widest = std::max(widest, text_width(tick_label(tick.value)));
    }
  }
  // At least as much as at 1200 wide for text of this size.
  const double least = kLeft * scale * 1200.0 / picture.size.width;
  const double left =
      std::min(std::max((kLabelGap + widest + kTitleGap + kMarginGap) * char_mm / page_width, least), kLeftMost);

  // The legends right of the frames, as wide as their widest text measures: the frames end at kRight
  // when the legends fit beside, else where the legends leave room. When that leaves the frames less
  // than kLeastFrame of the page, or a legend is taller than its panel, the legends' text, rows and
  // samples are made smaller, down to half their size.
  std::vector<double> text_mm;  // the widest legend text of the panels, at kTextSize
  std::vector<std::size_t> rows;
  for (const PicturePanel& panel : picture.panels) {
    double widest_text = 0.0;
    const LegendEntries entries = legend_entries(picture, panel, {});
    for (const std::string& text : entries.texts) widest_text = std::max(widest_text, measured_mm(text));
    text_mm.push_back(widest_text);
    rows.push_back(entries.texts.size());
  }
  LegendStyle legend;
  double right = kRight;
  for (double shrink = 1.0;; shrink *= 0.9) {
    legend.text_size = 0.95 * kTextSize * shrink;
    legend.spacing = 1.8 * shrink;
    legend.offset_mm = 0.6 * char_mm;
    legend.sample_mm = 2.8 * char_mm * shrink;
    double needed = 0.0;
    bool fits = true;
    for (std::size_t i = 0; i < text_mm.size(); ++i) {
      if (rows[i] == 0) continue;
      // As pllegend sizes it: borders, the sample, the gap to the text and the text (its printed width
      // runs up to 10 % over text_width at small sizes).
      const double width = 2 * kLegendBorder * char_mm + legend.sample_mm + kLegendTextOffset * char_mm +
                           1.1 * text_mm[i] * legend.text_size / kTextSize;
      needed = std::max(needed, legend.offset_mm + width + 0.4 * char_mm);
      fits = fits && static_cast<double>(rows[i]) * legend.spacing * char_mm <= height * page_height;
    }
    right = std::min(kRight, 1.0 - needed / page_width);
    if ((fits && right - left >= std::min(kLeastFrame, kRight - left)) || shrink < 0.5) break;
  }
  right = std::max(right, left + 0.1);

  const double axis_units = (right - left) * picture.size.width;
  const std::vector<bool> numbered = numbered_modes(picture.modes, picture.x_low, picture.x_high, axis_units,
                                                    char_mm / page_width * picture.size.width);
  // Page fractions, from the lower left corner, to the picture's units from its upper left one.
  const auto page_box = [&](const Box& box) {
    return PictureBox{box.x0 * picture.size.width, (1.0 - box.y1) * picture.size.height, box.x1 * picture.size.width,
                      (1.0 - box.y0) * picture.size.height};
  };
  if (layout != nullptr) {
    *layout = PictureLayout{};
    layout->page = {0.0, 0.0, static_cast<double>(picture.size.width), static_cast<double>(picture.size.height)};
  }
  for (std::size_t i = 0; i < picture.panels.size(); ++i) {
    const double panel_top = top - static_cast<double>(i) * (height + gap);
    plvpor(left, right, panel_top - height, panel_top);
    Box legend_box{0, 0, 0, 0};
    draw_panel(picture, picture.panels[i], i == 0, i + 1 == picture.panels.size(), scale, widest, numbered, legend,
               &legend_box);
    if (layout == nullptr) continue;
    layout->frames.push_back(page_box({left, right, panel_top - height, panel_top}));
    if (legend_box.x1 > legend_box.x0) layout->legends.push_back(page_box(legend_box));
  }

  plvpor(0.0, 1.0, 0.0, 1.0);
  plwind(0.0, 1.0, 0.0, 1.0);
  plcol0(kInk);
  plschr(0.0, title_size);
  for (std::size_t i = 0; i < title.size(); ++i) {
    // Over the frames' middle where it fits, else as near it as the page allows.
    const double half = measured_mm(title[i]) / 2 / page_width;
    const double middle = std::clamp((left + right) / 2, 0.01 + half, 0.99 - half);
    const double y = std::min(0.965, title_y) - 1.25 * title_mm * static_cast<double>(i) / page_height;
    plptex(middle, y, 1.0, 0.0, 0.5, title[i].c_str());
    if (layout != nullptr) {
      layout->title.push_back(page_box({middle - half, middle + half, y - 0.6 * title_mm / page_height,
                                        y + 0.6 * title_mm / page_height}));
      layout->title_lines.push_back(title[i]);
    }
  }
  double line = 0.8 * char_mm / page_height;
  for (const auto& [text, size] : lines) {
    plschr(0.0, size);
    plptex(0.01, line, 1.0, 0.0, 0.0, text->c_str());
    if (layout != nullptr) {
      const double width = measured_mm(*text) / page_width, half_height = 0.6 * size / kTextSize * char_mm / page_height;
      layout->lines_under.push_back(page_box({0.01, 0.01 + width, line - half_height, line + half_height}));
    }
    line += 1.7 * 0.9 * char_mm / page_height;
  }
}

const char* device_name(PlotFormat format) {
  switch (format) {
    case PlotFormat::png:
      return "memcairo";
    case PlotFormat::svg:
      return "svgcairo";
    case PlotFormat::pdf:
      return "pdfcairo";
  }
  return "memcairo";
}

bool device_available(const char* device) {
  std::vector<const char*> menus(256), names(256);
  const char** menu_list = menus.data();
  const char** name_list = names.data();
  int count = static_cast<int>(names.size());
  plgDevs(&menu_list, &name_list, &count);
  for (int i = 0; i < count; ++i) {
    if (name_list[i] != nullptr && std::strcmp(name_list[i], device) == 0) return true;
  }
  return false;
}

// Opens a PLplot stream of its own on the device, draws the picture and ends the stream, leaving the
// caller's stream current. memory is the RGB buffer of memcairo, else file the output file.
bool plot_stream(const char* device, const Picture& picture, unsigned char* memory, const char* file,
                 PictureLayout* layout, std::string& reason) {
  PLINT previous = 0;
  plgstrm(&previous);
  PLINT stream = -1;
  plmkstrm(&stream);
  if (stream < 0) {
    reason = "PLplot has no free plot stream";
    return false;
  }
  plsdev(device);
  if (memory != nullptr) {
    plsmem(picture.size.width, picture.size.height, memory);
  } else {
    plsfnam(file);
    plspage(0.0, 0.0, picture.size.width, picture.size.height, 0, 0);
  }
  plscmap0n(kColourCount);
  for (int i = 0; i < kColourCount; ++i) plscol0(i, kPalette[i].r, kPalette[i].g, kPalette[i].b);
  plinit();
  draw(picture, layout);
  plend1();
  plsstrm(previous);
  return true;
}

// ---- PNG

struct PngOutput {
  int fd = -1;
  int error = 0;  // errno of a failed write
};

void write_png_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<PngOutput*>(png_get_io_ptr(png));
  while (length > 0) {
    const ssize_t n = ::write(output->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      output->error = n < 0 ? errno : EIO;
      png_error(png, "write");
    }
    data += n;
    length -= static_cast<std::size_t>(n);
  }
}

void flush_png(png_structp) {}

// libpng's own handlers print; the failure is told by the caller, naming the file.
[[noreturn]] void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_warned(png_structp, png_const_charp) {}

#ifdef VANDORAK_WITH_ISAL
// The image data as PNG holds it: each row after its filter byte, every row but the first as its
// difference from the row above (filter Up), compressed in one go by ISA-L's deflate into a zlib
// stream; several times faster than zlib on these pictures, and as small as zlib's run-length
// matching makes them. Empty when ISA-L fails.
const std::vector<unsigned char>& compressed_rows(std::size_t width, std::size_t height, const unsigned char* pixels) {
  // Kept from picture to picture: a drawing process draws many.
  static std::vector<unsigned char> filtered, level_buffer(ISAL_DEF_LVL1_MEDIUM), compressed;
  const std::size_t stride = width * 3;
  filtered.resize((stride + 1) * height);
  for (std::size_t row = 0; row < height; ++row) {
    unsigned char* __restrict out = filtered.data() + row * (stride + 1);
    const unsigned char* __restrict in = pixels + row * stride;
    if (row == 0) {
      out[0] = PNG_FILTER_VALUE_NONE;
      std::memcpy(out + 1, in, stride);
      continue;
    }
    out[0] = PNG_FILTER_VALUE_UP;
    const unsigned char* __restrict above = in - stride;
    // Rows of background repeat the row above: their differences are zeros.
    if (std::memcmp(in, above, stride) == 0) {
      std::memset(out + 1, 0, stride);
      continue;
    }
    // Eight bytes at a time, each byte's difference modulo 256 on its own.
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    std::size_t i = 0;
    for (; i + 8 <= stride; i += 8) {
      std::uint64_t a = 0, b = 0;
      std::memcpy(&a, in + i, 8);
      std::memcpy(&b, above + i, 8);
      const std::uint64_t difference = ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
      std::memcpy(out + 1 + i, &difference, 8);
    }
    for (; i < stride; ++i) out[1 + i] = static_cast<unsigned char>(in[i] - above[i]);
  }
  // Stored blocks at worst, plus headers.
  compressed.resize(filtered.size() + filtered.size() / 100 + 4096);
  isal_zstream stream;
  isal_deflate_stateless_init(&stream);
  stream.level = 1;
  stream.level_buf = level_buffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(level_buffer.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.end_of_stream = 1;
  stream.flush = NO_FLUSH;
  stream.next_in = filtered.data();
  stream.avail_in = static_cast<std::uint32_t>(filtered.size());
  stream.next_out = compressed.data();
  stream.avail_out = static_cast<std::uint32_t>(compressed.size());
  if (isal_deflate_stateless(&stream) != COMP_OK) {
    compressed.clear();
  } else {
    compressed.resize(stream.total_out);
  }
  return compressed;
}
#endif

// pixels holds the RGB rows; nothing here has a destructor, for libpng's longjmp.
bool encode_png(int fd, int width, int height, unsigned char* pixels, PngOutput& output) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  output.fd = fd;
  png_set_write_fn(png, &output, write_png_bytes, flush_png);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
#ifdef VANDORAK_WITH_ISAL
  const std::vector<unsigned char>& data =
      compressed_rows(static_cast<std::size_t>(width), static_cast<std::size_t>(height), pixels);
  if (data.empty()) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // libpng writes the chunks around the image data compressed here.
  png_write_info(png, info);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), data.data(), data.size());
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
#else
  // Pictures are mostly runs of background: run-length matching on the rows' differences from the
  // row above is a few times faster than the default and hardly larger.
  png_set_compression_level(png, 1);
  png_set_compression_strategy(png, Z_RLE);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(png, info);
  for (int row = 0; row < height; ++row) {
    png_write_row(png, pixels + static_cast<std::size_t>(row) * static_cast<std::size_t>(width) * 3);
  }
  png_write_end(png, info);
#endif
  png_destroy_write_struct(&png, &info);
  return true;
}

// ---- SVG

// A picture's text as the SVG's words: PLplot's escapes read as plain text ("##" is '#', "#u" a
// raise, shown as '^', others dropped), then escaped as markup.
std::string xml_text(const std::string& text) {
  std::string plain;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && i + 1 < text.size()) {
      if (text[i + 1] == '#') plain += '#';
      if (text[i + 1] == 'u') plain += '^';
      ++i;
      continue;
    }
    plain += text[i];
  }
  return html_escaped(plain);
}

// The picture's words, which cairo writes as glyph outlines: a <title> and a <desc> with one line
// per axis label, legend entry, annotation and note, so that the file can be searched and read aloud.
std::string svg_words(const Picture& picture) {
  std::string desc;
  const auto line = [&](const std::string& text) {
    if (!text.empty()) desc += xml_text(text) + "\n";
  };
  line(picture.x_label);
  for (const PicturePanel& panel : picture.panels) {
    line(panel.y_label);
    for (const PictureCurve& curve : panel.curves) line(curve.label);
    for (const PictureMark& mark : panel.marks) line(mark.text);
    for (const std::string& words : panel.legend_words) line(words);
    line(panel.message);
  }
  for (const PictureMode& mode : picture.modes) line("mode " + mode.number);
  line(picture.note);
  line(picture.key);
  return "<title>" + xml_text(picture.title) + "</title>\n<desc>\n" + desc + "</desc>\n";
}

// cairo numbers its SVG surfaces across the process; a picture's own numbers from 1 make its bytes the
// same whichever process drew it, and whatever it drew before.
void renumber_surfaces(std::string& svg) {
  std::vector<std::string> seen;
  std::string out;
  out.reserve(svg.size());
  std::size_t at = 0;
  for (;;) {
    const std::size_t found = svg.find("surface", at);
    if (found == std::string::npos) break;
    std::size_t end = found + 7;
    while (end < svg.size() && svg[end] >= '0' && svg[end] <= '9') ++end;
    out.append(svg, at, found + 7 - at);
    if (end > found + 7) {
      const std::string number = svg.substr(found + 7, end - found - 7);
      auto it = std::find(seen.begin(), seen.end(), number);
      if (it == seen.end()) it = seen.insert(seen.end(), number);
      out += std::to_string(it - seen.begin() + 1);
    }
    at = end;
  }
  out.append(svg, at, std::string::npos);
  svg.swap(out);
}

bool read_whole(const std::filesystem::path& path, std::string& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  char block[65536];
  std::size_t got = 0;
  while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, got);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

// Rewrites the SVG cairo wrote with its words and its own surface numbers.
bool finish_svg(const std::filesystem::path& temporary, const Picture& picture, std::string& reason) {
  std::string svg;
  if (!read_whole(temporary, svg)) {
    reason = std::strerror(errno);
    return false;
  }
  const std::size_t root = svg.find("<svg");
  const std::size_t root_end = root == std::string::npos ? root : svg.find('>', root);
  if (root_end == std::string::npos || svg.find("</svg>") == std::string::npos) {
    reason = "the plotting library left it incomplete";
    return false;
  }
  renumber_surfaces(svg);
  svg.insert(svg.find('>', svg.find("<svg")) + 1, "\n" + svg_words(picture));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    reason = std::strerror(errno);
    return false;
  }
  const bool wrote = std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
  const int saved = errno;
  if (std::fclose(file) != 0 || !wrote) {
    reason = std::strerror(wrote ? errno : saved);
    return false;
  }
  return true;
}

// Whether the file holds a whole picture of the format: the bytes it starts with and those it ends
// with (the PDF end-of-file mark), before any trailing white space.
bool is_complete_pdf(const std::filesystem::path& path) {
  std::string bytes;
  if (!read_whole(path, bytes)) return false;
  bytes.erase(bytes.find_last_not_of(" \t\r\n") + 1);
  return bytes.compare(0, 5, "%PDF-") == 0 && bytes.size() >= 10 && bytes.compare(bytes.size() - 5, 5, "%%EOF") == 0;
}

// ---- PLplot's temporary file

// More than PLplot writes of its drivers' list.
constexpr std::size_t kScratchBytes = 4096;

// Makes a file in directory as PLplot makes its own (mkstemp, removed at once) and writes
// kScratchBytes to it. Returns the errno of the failure, 0 when both went; created says whether
// the file could be made.
int try_scratch(const std::string& directory, bool& created) {
  std::string name = directory + "/vandorak_XXXXXX";
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  created = fd >= 0;
  if (fd < 0) return errno;
  ::unlink(name.c_str());
  const std::string bytes(kScratchBytes, '\n');
  int error = write_at(fd, bytes.data(), bytes.size(), 0);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

std::string scratch_problem() {
  std::vector<std::pair<std::string, std::string>> places;  // directory, and what names it
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr) places.emplace_back(tmpdir, " (TMPDIR)");
  places.emplace_back("/tmp", "");
  std::string uncreated;
  for (const auto& [directory, named_by] : places) {
    bool created = false;
    const int error = try_scratch(directory, created);
    const std::string where = "'" + directory + "'" + named_by;
    if (created) {
      if (error == 0) return {};
      return "the plotting library cannot write its temporary file in " + where + ": " + std::strerror(error) +
             "; set TMPDIR to a directory with room";
    }
    uncreated += (uncreated.empty() ? "" : ", nor in ") + where + ": " + std::strerror(error);
  }
  return "the plotting library cannot create its temporary file in " + uncreated +
         "; set TMPDIR to a directory it can write";
}

void (*library_stop_handler)(const std::string& message) = nullptr;

// PLplot's message as one line: its lines joined, the blank ones dropped.
int on_library_exit(PLCHAR_VECTOR message) {
  if (library_stop_handler != nullptr) {
    std::string line;
    for (const char* at = message; at != nullptr && *at != '\0'; ++at) {
      if (*at != '\n') {
        line += *at;
      } else if (!line.empty() && line.back() != ' ') {
        line += "; ";
      }
    }
    while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
    library_stop_handler(line.empty() ? "it gave no reason" : line);
  }
  return 1;
}

// ---- Job bytes

class Writer {
 public:
  void number(double value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void count(std::uint64_t value) { bytes_.append(reinterpret_cast<const char*>(&value), sizeof value); }
  void text(const std::string& value) {
    count(value.size());
    bytes_ += value;
  }
  void numbers(const std::vector<double>& values) {
    count(values.size());
    bytes_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool done() const { return ok_ && at_ == bytes_.size(); }

  double number() {
    double value = 0;
    take(&value, sizeof value);
    return value;
  }
  std::uint64_t count() {
    std::uint64_t value = 0;
    take(&value, sizeof value);
    return value;
  }
  std::string text() {
    const std::uint64_t size = count();
    if (!ok_ || size > bytes_.size() - at_) return fail_with<std::string>();
    std::string value(bytes_.substr(at_, size));
    at_ += size;
    return value;
  }
  std::vector<double> numbers() {
    const std::uint64_t size = count();
    if (!ok_ || size > (bytes_.size() - at_) / sizeof(double)) return fail_with<std::vector<double>>();
    std::vector<double> values(size);
    take(values.data(), size * sizeof(double));
    return values;
  }
  // A count of items each taking at least min_bytes.
  std::uint64_t items(std::size_t min_bytes) {
    const std::uint64_t size = count();
    if (!ok_ || size > (bytes_.size() - at_) / min_bytes) return fail_with<std::uint64_t>();
    return size;
  }

 private:
  template <typename T>
  T fail_with() {
    ok_ = false;
    return T{};
  }
  void take(void* into, std::size_t size) {
    if (!ok_ || size > bytes_.size() - at_) {
      ok_ = false;
      return;
    }
    std::memcpy(into, bytes_.data() + at_, size);
    at_ += size;
  }

  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::vector<AxisTick> log_ticks(double low, double high, int max_labels) {
  std::vector<AxisTick> ticks;
  if (!std::isfinite(low) || !std::isfinite(high) || !(high > low) || high - low > 1000.0) return ticks;
  max_labels = std::max(max_labels, 2);
  const std::vector<TickRule> rules = {
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, 1}, {{1, 2, 5}, 1}, {{1}, 1},   {{1}, 2},   {{1}, 3},   {{1}, 5},
      {{1}, 10},                        {{1}, 20},      {{1}, 50}, {{1}, 100}, {{1}, 200}, {{1}, 500},
  };
  std::size_t chosen = rules.size() - 1;
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (count_labels(low, high, rules[i]) <= static_cast<std::size_t>(max_labels)) {
      chosen = i;
      break;
    }
  }
  const TickRule& rule = rules[chosen];
  const auto labelled_decade = [&](int decade) { return floor_mod(decade, rule.decade_step) == 0; };
  collect_ticks(low, high, rule.mantissas, labelled_decade, true, ticks);
  if (chosen == 1) {
    collect_ticks(low, high, {3, 4, 6, 7, 8, 9}, [](int) { return true; }, false, ticks);
  } else if (chosen == 2 && high - low <= 6.0 + kTolerance) {
    collect_ticks(low, high, {2, 3, 4, 5, 6, 7, 8, 9}, [](int) { return true; }, false, ticks);
  } else if (chosen > 2 && high - low <= 40.0) {
    collect_ticks(low, high, {1}, [&](int decade) { return !labelled_decade(decade); }, false, ticks);
  }
  std::sort(ticks.begin(), ticks.end(), [](const AxisTick& a, const AxisTick& b) { return a.value < b.value; });
  return ticks;
}

double text_width(const std::string& text) {
  // The font's em is about 1.22 character heights as PLplot's cairo drivers print it (measured on
  // the PNGs); advance widths below are in ems.
  constexpr double kEm = 1.25;
  double width = 0.0;
  int level = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '#' && i + 1 < text.size() && text[i + 1] != '#') {
      if (text[i + 1] == 'u') ++level;
      if (text[i + 1] == 'd') --level;
      ++i;
      continue;
    }
    if (c == '#') ++i;  // "##" prints one '#'
    if ((c & 0xC0) == 0x80) continue;
    double advance = 0.65;
    if (c >= '0' && c <= '9') {
      advance = 0.64;
    } else if (c == '.' || c == ',' || c == ' ' || c == ':' || c == 'i' || c == 'l' || c == 'j') {
      advance = 0.32;
    } else if (c == '-' || c == '(' || c == ')' || c == '/' || c == 'f' || c == 't' || c == 'r') {
      advance = 0.40;
    } else if (c == 'm' || c == 'w' || c == 'M' || c == 'W') {
      advance = 1.0;
    } else if (c >= 'A' && c <= 'Z') {
      advance = 0.76;
    } else if (c >= 0x80) {
      advance = 0.84;  // "×", "≈", "²"
    }
    width += advance * std::pow(0.8, std::abs(level));
  }
  return kEm * width;
}

std::vector<AxisTick> axis_ticks(double low, double high, double length_mm, double char_mm, bool along_x) {
  if (!(length_mm > 0.0) || !(char_mm > 0.0)) return log_ticks(low, high, 2);
  // As many labels as could fit: about four character heights apart across (three digits), three
  // up; those that still run into each other are dropped below.
  std::vector<AxisTick> ticks =
      log_ticks(low, high, static_cast<int>(length_mm / ((along_x ? 4.0 : 3.0) * char_mm)));
  const double gap = 0.5 * char_mm;
  // A label's extent along the axis, in mm from the axis's start.
  const auto extent = [&](const AxisTick& tick) {
    const double at = (std::log10(tick.value) - low) / (high - low) * length_mm;
    const std::string label = tick_label(tick.value);
    // Across: its printed width; up: a line of digits, taller with an exponent.
    const double size = (along_x ? text_width(label) : (label.find("#u") != std::string::npos ? 1.5 : 1.0)) * char_mm;
    return std::pair<double, double>{at - size / 2, at + size / 2};
  };
  std::vector<std::pair<double, double>> kept;
  const auto clear = [&](const std::pair<double, double>& e) {
    return std::none_of(kept.begin(), kept.end(), [&](const std::pair<double, double>& k) {
      return e.first < k.second + gap && k.first < e.second + gap;
    });
  };
  const auto is_decade = [](const AxisTick& tick) {
    const double at = std::log10(tick.value);
    return std::abs(at - std::round(at)) < kTolerance;
  };
  for (const bool decades : {true, false}) {
    for (AxisTick& tick : ticks) {
      if (!tick.labelled || is_decade(tick) != decades) continue;
      const auto e = extent(tick);
      if (clear(e)) {
        kept.push_back(e);
      } else {
        tick.labelled = false;
      }
    }
  }
  return ticks;
}

std::vector<bool> numbered_modes(const std::vector<PictureMode>& modes, double x_low, double x_high, double width,
                                 double number_width) {
  std::vector<bool> numbered(modes.size(), false);
  if (modes.size() > kMostNumberedModes || !(x_high > x_low) || !(width > 0.0)) return numbered;
  double last_at = 0.0, last_half = 0.0;
  bool any = false;
  for (std::size_t i = 0; i < modes.size(); ++i) {
    const double at = (modes[i].x - x_low) / (x_high - x_low) * width;
    const double half = text_width(modes[i].number) * number_width / 2;
    if (any && at - last_at < std::max(kModeNumberSpacing, last_half + half + 0.4 * number_width)) continue;
    numbered[i] = true;
    any = true;
    last_at = at;
    last_half = half;
  }
  return numbered;
}

std::vector<bool> named_points(const std::vector<std::string>& names, double length_mm, double char_mm) {
  std::vector<bool> named(names.size(), false);
  if (names.empty() || !(length_mm > 0.0) || !(char_mm > 0.0)) return named;
  const double step = length_mm / static_cast<double>(names.size());
  const double gap = 0.5 * char_mm;
  double last_end = -1e300;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const double at = (static_cast<double>(i) + 0.5) * step;
    const double half = text_width(names[i]) * char_mm / 2;
    if (at - half < 0.0 || at + half > length_mm || at - half < last_end + gap) continue;
    named[i] = true;
    last_end = at + half;
  }
  return named;
}

bool parse_plot_size(std::string_view text, PlotSize& size) {
  const std::size_t cross = text.find_first_of("xX");
  if (cross == std::string_view::npos) return false;
  int sides[2] = {0, 0};
  const std::string_view parts[2] = {text.substr(0, cross), text.substr(cross + 1)};
  for (int i = 0; i < 2; ++i) {
    const std::string_view part = parts[i];
    if (part.empty() || part.size() > 5) return false;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      sides[i] = sides[i] * 10 + (c - '0');
    }
    if (sides[i] < kPlotSideMin || sides[i] > kPlotSideMax) return false;
  }
  size = {sides[0], sides[1]};
  return true;
}

std::string tick_label(double value) {
  char text[64];
  if (value >= 0.001 * (1 - 1e-9) && value < 99999.5) {
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
  }
  int exponent = static_cast<int>(std::floor(std::log10(value) + kTolerance));
  double mantissa = value / std::pow(10.0, exponent);
  if (mantissa < 1 - 1e-9) {
    --exponent;
    mantissa *= 10;
  }
  std::snprintf(text, sizeof text, "%.3g", mantissa);
  const std::string m = text;
  return (m == "1" ? std::string() : m + "×") + "10#u" + std::to_string(exponent) + "#d";
}

bool plotting_library_usable(std::string& reason) {
  static std::optional<std::string> problem;
  if (!problem) problem = scratch_problem();
  reason = *problem;
  return reason.empty();
}

void when_plotting_library_stops(void (*handler)(const std::string& message)) {
  library_stop_handler = handler;
  plsexit(handler != nullptr ? on_library_exit : nullptr);
}

bool draw_picture(const PlotJob& job, std::string& error, PictureLayout* layout) {
  const std::string name = job.path.string();
  if (std::string reason; !plotting_library_usable(reason)) {
    error = "cannot write " + name + ": " + reason;
    return false;
  }
  // PLplot reads "%n" in a file name as a family member number and would write elsewhere.
  if (name.find("%n") != std::string::npos) {
    error = "cannot write " + name + ": the plotting library does not take \"%n\" in a file name";
    return false;
  }
  const Picture& picture = job.picture;
  if (picture.size.width < kPlotSideMin || picture.size.height < kPlotSideMin ||
      picture.size.width > kPlotSideMax || picture.size.height > kPlotSideMax) {
    error = "cannot write " + name + ": a picture of " + std::to_string(picture.size.width) + " x " +
            std::to_string(picture.size.height) + " is out of range";
    return false;
  }
  const char* device = device_name(job.format);
  if (!device_available(device)) {
    error = "cannot write " + name + ": PLplot has no " + device + " driver (package plplot-driver-cairo)";
    return false;
  }
  // PLplot ends the process when it cannot open its output file; it is created here first.
  ReportFile report(job.path);
  std::string reason;
  const int fd = report.create(reason);
  if (fd < 0) {
    error = "cannot write " + name + ": " + reason;
    return false;
  }

  bool drawn = false;
  if (job.format == PlotFormat::png) {
    const auto width = static_cast<std::size_t>(picture.size.width);
    const auto height = static_cast<std::size_t>(picture.size.height);
    // Kept from picture to picture, white before each.
    static std::vector<unsigned char> pixels;
    pixels.assign(width * height * 3, 255);
    drawn = plot_stream(device, picture, pixels.data(), nullptr, layout, reason);
    if (drawn) {
      PngOutput output;
      drawn = encode_png(fd, picture.size.width, picture.size.height, pixels.data(), output);
      if (!drawn) reason = output.error != 0 ? std::strerror(output.error) : "the PNG encoder failed";
    }
    if (::close(fd) != 0 && drawn) {
      reason = std::strerror(errno);
      drawn = false;
    }
  } else {
    ::close(fd);
    drawn = plot_stream(device, picture, nullptr, report.temporary().c_str(), layout, reason);
    if (drawn && job.format == PlotFormat::svg) drawn = finish_svg(report.temporary(), picture, reason);
    if (drawn && job.format == PlotFormat::pdf && !is_complete_pdf(report.temporary())) {
      reason = "the plotting library left it incomplete";
      drawn = false;
    }
  }
  if (!drawn || !report.commit(reason)) {
    error = "cannot write " + name + ": " + reason;
    return false;
  }
  return true;
}

std::string encode_job(const PlotJob& job) {
  Writer out;
  const Picture& p = job.picture;
  out.text(job.path.string());
  out.count(static_cast<std::uint64_t>(job.format));
  out.count(static_cast<std::uint64_t>(p.size.width));
  out.count(static_cast<std::uint64_t>(p.size.height));
  out.text(p.title);
  out.text(p.x_label);
  out.text(p.note);
  out.text(p.key);
  out.number(p.x_low);
  out.number(p.x_high);
  out.count(p.panels.size());
  for (const PicturePanel& panel : p.panels) {
    out.text(panel.y_label);
    out.number(panel.y_low);
    out.number(panel.y_high);
    out.count(panel.curves.size());
    for (const PictureCurve& curve : panel.curves) {
      out.text(curve.label);
      out.numbers(curve.x);
      out.numbers(curve.y);
      out.count(static_cast<std::uint64_t>(curve.colour));
      out.count(curve.dashed ? 1 : 0);
    }
    out.count(panel.marks.size());
    for (const PictureMark& mark : panel.marks) {
      out.number(mark.x);
      out.number(mark.y);
      out.text(mark.text);
      out.count(static_cast<std::uint64_t>(mark.colour));
    }
    out.count(panel.legend_words.size());
    for (const std::string& words : panel.legend_words) out.text(words);
    out.text(panel.message);
  }
  out.count(p.modes.size());
  for (const PictureMode& mode : p.modes) {
    out.text(mode.number);
    out.number(mode.x);
  }
  out.count(p.modes_in_legend ? 1 : 0);
  out.count(p.points.size());
  for (const std::string& point : p.points) out.text(point);
  return std::move(out.bytes());
}

bool decode_job(std::string_view bytes, PlotJob& job) {
  Reader in(bytes);
  job = PlotJob{};
  Picture& p = job.picture;
  job.path = in.text();
  const std::uint64_t format = in.count();
  if (format > static_cast<std::uint64_t>(PlotFormat::pdf)) return false;
  job.format = static_cast<PlotFormat>(format);
  p.size.width = static_cast<int>(std::min<std::uint64_t>(in.count(), kPlotSideMax + 1));
  p.size.height = static_cast<int>(std::min<std::uint64_t>(in.count(), kPlotSideMax + 1));
  p.title = in.text();
  p.x_label = in.text();
  p.note = in.text();
  p.key = in.text();
  p.x_low = in.number();
  p.x_high = in.number();
  p.panels.resize(in.items(4 * sizeof(double)));
  const auto colour = [&] { return static_cast<int>(std::min<std::uint64_t>(in.count(), kColourCount - 1)); };
  for (PicturePanel& panel : p.panels) {
    panel.y_label = in.text();
    panel.y_low = in.number();
    panel.y_high = in.number();
    panel.curves.resize(in.items(5 * sizeof(double)));
    for (PictureCurve& curve : panel.curves) {
      curve.label = in.text();
      curve.x = in.numbers();
      curve.y = in.numbers();
      curve.colour = colour();
      curve.dashed = in.count() != 0;
      if (curve.x.size() != curve.y.size()) return false;
    }
    panel.marks.resize(in.items(4 * sizeof(double)));
    for (PictureMark& mark : panel.marks) {
      mark.x = in.number();
      mark.y = in.number();
      mark.text = in.text();
      mark.colour = colour();
    }
    panel.legend_words.resize(in.items(sizeof(std::uint64_t)));
    for (std::string& words : panel.legend_words) words = in.text();
    panel.message = in.text();
  }
  p.modes.resize(in.items(2 * sizeof(double)));
  for (PictureMode& mode : p.modes) {
    mode.number = in.text();
    mode.x = in.number();
  }
  p.modes_in_legend = in.count() != 0;
  p.points.resize(in.items(sizeof(std::uint64_t)));
  for (std::string& point : p.points) point = in.text();
  return in.done();
}

}  // namespace vandorak::report
