/*
 * Exercises the report layer: node and PSD pictures written as PNG, SVG and PDF, peak finding and
 * the summary CSV and table, the log axes' ticks and labels, plot sizes, picture layout, and
 * pictures drawn by worker processes. Most tests build a node from kind_series and resonant, write
 * pictures into a TempDir and read the bytes back; is_png, is_well_formed_xml, mode_lines and
 * long_polylines inspect them without a full parser, the SVG ones by matching the stroke colours
 * and path data cairo writes. Several tests change process-wide state (report_notices, standard
 * output, the file size limit and the SIGXFSZ handler) and set it back, so later tests run
 * unchanged.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "analysis/peaks.h"
#include "report/plot_workers.h"
#include "report/plots.h"
#include "report/report_file.h"

#include "temp_dir.h"

// Under LeakSanitizer: fontconfig, which cairo reaches through pango for the picture text, keeps its
// font cache for the life of the process and never frees it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace vandorak::report {
namespace {

namespace fs = std::filesystem;

using vandorak::testing::TempDir;

// Reads the whole file as bytes; a file that cannot be opened reads back as an empty string.
std::string bytes_of(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Reads four bytes from at as an unsigned big-endian number, as PNG stores its sizes: bytes 00 00
// 04 B0 give 0x4B0 = 1200. The caller keeps at + 4 within bytes.
std::uint32_t big_endian_32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

// Checks the PNG signature and that the first chunk is IHDR with the given size.
::testing::AssertionResult is_png(const std::string& bytes, std::uint32_t width, std::uint32_t height) {
  // 24 bytes cover the 8-byte signature, the first chunk's 4-byte length and 4-byte type, and the
  // width and height that follow at offsets 16 and 20.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    return ::testing::AssertionFailure() << "no PNG signature";
  }
  if (bytes.compare(12, 4, "IHDR") != 0) return ::testing::AssertionFailure() << "first chunk is not IHDR";
  const std::uint32_t w = big_endian_32(bytes, 16), h = big_endian_32(bytes, 20);
  if (w != width || h != height) return ::testing::AssertionFailure() << "size " << w << " x " << h;
  return ::testing::AssertionSuccess();
}

// A small well-formedness check: declarations, comments and CDATA skipped, quoted attribute values
// skipped, start and end tags balanced under one root element.
::testing::AssertionResult is_well_formed_xml(const std::string& text) {
  std::vector<std::string> open;
  int roots = 0;
  std::size_t at = 0;
  while ((at = text.find('<', at)) != std::string::npos) {
    // skip_to moves at just past the next end marker, or returns false when the text has none.
    const auto skip_to = [&](const char* end) {
      const std::size_t found = text.find(end, at);
      if (found == std::string::npos) return false;
      at = found + std::strlen(end);
      return true;
    };
    // Comments and CDATA are tested before the general "<!" case, since either may hold a '>' that
    // would end a declaration too early.
    if (text.compare(at, 4, "<!--") == 0) {
      if (!skip_to("-->")) return ::testing::AssertionFailure() << "unclosed comment";
      continue;
    }
    if (text.compare(at, 9, "<![CDATA[") == 0) {
      if (!skip_to("]]>")) return ::testing::AssertionFailure() << "unclosed CDATA";
      continue;
    }
    if (text.compare(at, 2, "<?") == 0 || text.compare(at, 2, "<!") == 0) {
      if (!skip_to(">")) return ::testing::AssertionFailure() << "unclosed declaration";
      continue;
    }
    // Scans to the '>' closing the tag, passing over '<' and '>' inside quoted attribute values;
    // an unquoted '<' reached first means the tag was never closed.
    std::size_t end = at + 1;
    char quote = 0;
    for (; end < text.size(); ++end) {
      if (quote != 0) {
        if (text[end] == quote) quote = 0;
      } else if (text[end] == '"' || text[end] == '\'') {
        quote = text[end];
      } else if (text[end] == '>' || text[end] == '<') {
        break;
      }
    }
    if (end >= text.size() || text[end] != '>') return ::testing::AssertionFailure() << "unclosed tag at " << at;
    const std::string tag = text.substr(at + 1, end - at - 1);
    at = end + 1;
    if (!tag.empty() && tag[0] == '/') {
      // An end tag's name runs to the first blank; with none, find_first_of gives npos and substr
      // takes the rest, so "</g>" yields "g".
      const std::string name = tag.substr(1, tag.find_first_of(" \t\r\n", 1) - 1);
      if (open.empty() || open.back() != name) {
        return ::testing::AssertionFailure() << "</" << name << "> does not close <" << (open.empty() ? "" : open.back())
                                             << ">";
      }
      open.pop_back();
      continue;
    }
    // A start tag's name stops at a blank or '/', so "<br/>" yields "br"; a tag ending in '/'
    // closes itself and is not pushed.
    const std::string name = tag.substr(0, tag.find_first_of(" \t\r\n/"));
    if (name.empty()) return ::testing::AssertionFailure() << "tag without a name at " << at;
    // roots is only counted for a tag opened while nothing is open, so a second top-level element
    // fails.
    if (open.empty() && ++roots > 1) return ::testing::AssertionFailure() << "second root element <" << name << ">";
    if (tag.back() != '/') open.push_back(name);
  }
  if (!open.empty()) return ::testing::AssertionFailure() << "<" << open.back() << "> never closed";
  if (roots != 1) return ::testing::AssertionFailure() << "no root element";
  return ::testing::AssertionSuccess();
}

// command -v exits with status 0 only when xmllint is on the PATH.
bool have_xmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// The x positions, left to right, of the natural frequencies' lines: vertical segments of paths in their
// colour longer than 20 points (the short ticks of the modes left unnumbered are shorter; the legend's
// sample is across; the lines of one panel may be one path, joined along the frame).
std::vector<double> mode_lines(const std::string& svg) {
  // Matches each path stroked in the natural frequencies' colour and captures its d attribute; the
  // percentages are matched on their leading digits, so further decimals do not matter.
  static const std::regex path(R"re(stroke:rgb\(69\.8[0-9]*%,69\.8[0-9]*%,76\.8[0-9]*%\)[^"]*" d="([^"]*)")re");
  std::vector<double> lines;
  for (std::sregex_iterator it(svg.begin(), svg.end(), path), end; it != end; ++it) {
    std::istringstream words((*it)[1].str());
    std::string command;
    double x = 0, y = 0, last_x = 0, last_y = 0;
    bool any = false;
    // The path data is read as triples of a command letter and two coordinates, "M x y L x y ...".
    while (words >> command >> x >> y) {
      // A segment counts when it follows a point at exactly the same x and spans at least 20 in y;
      // an x already found is not added again, so one line met twice counts once.
      if (command == "L" && any && x == last_x && std::abs(y - last_y) >= 20 &&
          std::find(lines.begin(), lines.end(), x) == lines.end()) {
        lines.push_back(x);
      }
      last_x = x;
      last_y = y;
      any = true;
    }
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Paths with at least min_points points: the curves (frames, ticks, legend samples and glyphs have fewer
// straight segments; the grid's and the natural frequencies' lines, which may be joined into long paths,
// are left out by their colours).
int long_polylines(const std::string& svg, int min_points) {
  // Only paths whose data starts with "M" are considered; the colour test searches the whole
  // match, from "<path" through the d attribute.
  static const std::regex path(R"re(<path [^>]*d="(M [^"]*)")re");
  // The grid's two greys and the natural frequencies' colour; a path in any of them is not counted
  // as a curve.
  static const std::regex grey(
      R"re(stroke:rgb\((80\.39|90\.98)[0-9]*%,(80\.39|90\.98)[0-9]*%,(80\.39|90\.98)[0-9]*%\)|stroke:rgb\(69\.8[0-9]*%,69\.8[0-9]*%,76\.8[0-9]*%\))re");
  int count = 0;
  for (std::sregex_iterator it(svg.begin(), svg.end(), path), end; it != end; ++it) {
    const std::string d = (*it)[1];
    // Paths with a 'C' command hold Bézier pieces, as glyphs and round marks do, and are skipped.
    if (d.find('C') != std::string::npos || std::regex_search(it->str(), grey)) continue;
    int points = 0;
    // Each M or L letter starts one point, so "M 0 0 L 1 1 L 2 2" counts 3.
    for (char ch : d) points += (ch == 'M' || ch == 'L');
    if (points >= min_points) ++count;
  }
  return count;
}

// A kind with count points from 10 Hz to 1000 Hz; component c is (c + 1) * base(f).
KindSeries kind_series(std::size_t count, double (*base)(double)) {
  KindSeries series;
  for (std::size_t i = 0; i < count; ++i) {
    // f runs geometrically from 10 at i = 0 to 1000 at i = count - 1, so count must be at least 2;
    // with 40 points each step multiplies f by 100^(1/39), about 1.125.
    const double f = 10.0 * std::pow(100.0, static_cast<double>(i) / static_cast<double>(count - 1));
    series.frequency.push_back(f);
    // Scaling component c by c + 1 makes rz six times x at every frequency, which the FindPeaks
    // test relies on.
    for (int c = 0; c < kComponentCount; ++c) series.magnitude[static_cast<std::size_t>(c)].push_back((c + 1) * base(f));
  }
  return series;
}

double resonant(double f) {
  // A resonance at 120 Hz: at f = 120, r = 1 and the value is 1 / (1/15) = 15; far below it tends
  // to 1 and far above it falls as 1/r².
  const double r = f / 120.0;
  return 1.0 / std::sqrt((1 - r * r) * (1 - r * r) + (r / 15.0) * (r / 15.0));
}

// Node 101 with 40 points from 10 to 1000 Hz in both kinds and all six components.
NodeResponse node_with_both_kinds() {
  NodeResponse node;
  node.node_id = 101;
  node.acceleration = kind_series(40, resonant);
  // Displacement divides the same shape by f², so both kinds peak near 120 Hz but on very
  // different scales.
  node.displacement = kind_series(40, [](double f) { return resonant(f) / (f * f); });
  return node;
}

// Labels most tests share; the last member, the picture size, is left empty, which gives the
// default 1200 x 750.
const PlotLabels kLabels{"sample.out", true, "", 1, false, {}};

// count modes spread evenly on a log scale from low to high Hz, numbered from 1.
std::vector<Mode> many_modes(int count, double low, double high) {
  std::vector<Mode> modes;
  for (int i = 0; i < count; ++i) {
    // With count 1 the lone mode sits at low; otherwise at runs from 0 to 1, so 3 modes from 10 to
    // 1000 Hz land at 10, 100 and 1000.
    const double at = count == 1 ? 0.0 : static_cast<double>(i) / (count - 1);
    modes.push_back({std::to_string(i + 1), low * std::pow(high / low, at)});
  }
  return modes;
}

TEST(NodePlots, EachFormatIsWhatItClaims) {
  const PlotFormat formats[] = {PlotFormat::png, PlotFormat::svg, PlotFormat::pdf};
  for (PlotFormat format : formats) {
    TempDir dir;
    std::vector<fs::path> written;
    std::string error;
    // The one natural frequency, 120 Hz, lies inside the curves' 10 to 1000 Hz, so each SVG must
    // show exactly one mode line.
    ASSERT_TRUE(write_node_plots(dir.path(), node_with_both_kinds(), {{"1", 120.0}}, kLabels, format, written, error))
        << extension(format) << ": " << error;
    EXPECT_EQ(error, "");
    const std::string ext = extension(format);
    // Acceleration's picture comes first, each named after the node id and its kind.
    ASSERT_EQ(written, (std::vector<fs::path>{dir.path() / ("101_acc." + ext), dir.path() / ("101_dis." + ext)}))
        << ext;
    // Two pictures in one process: the second is as complete as the first.
    for (const fs::path& path : written) {
      const std::string bytes = bytes_of(path);
      switch (format) {
        case PlotFormat::png:
          // The default size is 1200 x 750 pixels in PNG and 1200 x 750 points in SVG.
          EXPECT_TRUE(is_png(bytes, 1200, 750)) << path;
          break;
        case PlotFormat::svg:
          EXPECT_TRUE(is_well_formed_xml(bytes)) << path;
          EXPECT_NE(bytes.find("<svg"), std::string::npos) << path;
          EXPECT_NE(bytes.find("width=\"1200pt\" height=\"750pt\""), std::string::npos) << path;
          EXPECT_EQ(mode_lines(bytes).size(), 1u) << path;
          break;
        case PlotFormat::pdf:
          EXPECT_EQ(bytes.compare(0, 5, "%PDF-"), 0) << path;
          // %%EOF must appear within the last 16 bytes, so a PDF cut short fails even with a good
          // header.
          EXPECT_NE(bytes.find("%%EOF", bytes.size() > 16 ? bytes.size() - 16 : 0), std::string::npos) << path;
          break;
      }
    }
  }
}

// A PNG picture reads back whole (every chunk's CRC and the image data's checksum hold) to what was
// drawn: white background, the curves in their colours, the frame in ink.
TEST(NodePlots, PngReadsBackWhole) {
  // An odd size, taller than wide, is checked beside the default one.
  for (const PlotSize size : {PlotSize{1200, 750}, PlotSize{201, 333}}) {
    TempDir dir;
    PlotLabels labels = kLabels;
    labels.size = size;
    std::vector<fs::path> written;
    std::string error;
    ASSERT_TRUE(write_node_plots(dir.path(), node_with_both_kinds(), {{"1", 120.0}}, labels, PlotFormat::png, written,
                                 error))
        << error;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, written[0].c_str())) << image.message;
    // The format is set before PNG_IMAGE_SIZE, which sizes the buffer by the format's channels:
    // three bytes a pixel here.
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
    // png_image_finish_read fails when a chunk's CRC or the image data's checksum does not hold; a
    // zero warning_or_error also rules out warnings.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.warning_or_error, 0u) << image.message;
    ASSERT_EQ(image.width, static_cast<unsigned>(size.width));
    ASSERT_EQ(image.height, static_cast<unsigned>(size.height));
    // Pixels whose red, green and blue pass a test (the curves' are blended with the background at their edges).
    const auto count = [&](bool (*test)(int r, int g, int b)) {
      std::size_t found = 0;
      for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) found += test(pixels[i], pixels[i + 1], pixels[i + 2]);
      return found;
    };
    // The first byte (red of the top-left pixel) and the last (blue of the bottom-right pixel)
    // must be white.
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[pixels.size() - 1], 255);
    // More than half of all pixels must be the pure white background.
    EXPECT_GT(count([](int r, int g, int b) { return r == 255 && g == 255 && b == 255; }), pixels.size() / 3 / 2);
    EXPECT_GT(count([](int r, int, int b) { return b - r > 80; }), 20u);                  // x, blue
    EXPECT_GT(count([](int r, int g, int b) { return r - g > 80 && r - b > 80; }), 20u);  // y, red
  }
}

// A curve of one frequency, which a line cannot show, is drawn as its mark: a filled diamond in its
// colour.
TEST(NodePlots, ACurveOfOnePointIsItsMark) {
  TempDir dir;
  NodeResponse node;
  node.node_id = 5;
  // Two points give kind_series a defined spacing; everything is then cut back to the first point,
  // at 10 Hz.
  node.acceleration = kind_series(2, resonant);
  for (std::vector<double>& values : node.acceleration.magnitude) values.resize(1);
  node.acceleration.frequency.resize(1);
  std::vector<fs::path> written;
  std::string error;
  // The displacement is empty, so only the acceleration picture is written.
  ASSERT_TRUE(write_node_plots(dir.path(), node, {}, kLabels, PlotFormat::svg, written, error)) << error;
  ASSERT_EQ(written.size(), 1u);
  const std::string svg = bytes_of(written[0]);
  // x is rgb(31, 119, 180), rz rgb(140, 86, 75).
  for (const char* fill : {"fill:rgb(12.156863%,46.666667%,70.588235%)", "fill:rgb(54.901961%,33.72549%,29.411765%)"}) {
    EXPECT_NE(svg.find(fill), std::string::npos) << fill;
  }
}

TEST(NodePlots, SvgPassesXmllint) {
  if (!have_xmllint()) GTEST_SKIP() << "xmllint not installed";
  TempDir dir;
  NodeResponse node = node_with_both_kinds();
  // rz zero everywhere puts the words for a zero curve into the SVG as well.
  node.acceleration.magnitude[5].assign(node.acceleration.frequency.size(), 0.0);
  std::vector<fs::path> written;
  std::string error;
  // The listing's name holds '#', '<', '&', '>' and double quotes, which the SVG's text must
  // escape for xmllint to accept it.
  ASSERT_TRUE(write_node_plots(dir.path(), node, {{"1", 120.0}}, {"a#b <&> \"c\".out", false, "", 1, false, {}}, PlotFormat::svg,
                               written, error))
      << error;
  fs::path psd;
  ASSERT_TRUE(write_psd_plot(dir.path(), 101, {{"x", {10, 100}, {1, 2}, {}}}, {"input", {10, 100}, {0.1, 0.1}, {}}, kLabels,
                             PlotFormat::svg, psd, error))
      << error;
  written.push_back(psd);
  for (const fs::path& path : written) {
    // xmllint --noout exits with status 0 only for a well-formed file.
    EXPECT_EQ(std::system(("xmllint --noout '" + path.string() + "'").c_str()), 0) << path;
  }
}

TEST(NodePlots, RepeatedInOneProcessGivesTheSameBytes) {
  // Anything a picture leaves behind in PLplot's global state would show in the next one.
  const PlotFormat formats[] = {PlotFormat::png, PlotFormat::svg};
  for (PlotFormat format : formats) {
    TempDir first, second;
    std::vector<fs::path> written_first, written_second;
    std::string error;
    const std::vector<Mode> modes = {{"1", 120.0}, {"2", 300.0}};
    ASSERT_TRUE(write_node_plots(first.path(), node_with_both_kinds(), modes, kLabels, format, written_first, error));
    ASSERT_TRUE(write_node_plots(second.path(), node_with_both_kinds(), modes, kLabels, format, written_second, error));
    ASSERT_EQ(written_second.size(), 2u);
    // cairo numbers its SVG surfaces across the process; that number is all that may differ.
    static const std::regex surface_id("surface[0-9]+");
    for (std::size_t i = 0; i < written_first.size(); ++i) {
      // Each file is compared with its twin after every surface number is replaced by the bare
      // word.
      const std::string first_bytes = std::regex_replace(bytes_of(written_first[i]), surface_id, "surface");
      const std::string second_bytes = std::regex_replace(bytes_of(written_second[i]), surface_id, "surface");
      EXPECT_TRUE(first_bytes == second_bytes) << written_first[i] << " and " << written_second[i] << " differ";
    }
  }
}

TEST(NodePlots, KindWithoutLinesGetsNoPicture) {
  TempDir dir;
  NodeResponse node = node_with_both_kinds();
  // An empty KindSeries has no lines, so the call still succeeds but writes no displacement
  // picture.
  node.displacement = KindSeries{};
  std::vector<fs::path> written;
  std::string error;
  ASSERT_TRUE(write_node_plots(dir.path(), node, {}, kLabels, PlotFormat::png, written, error)) << error;
  EXPECT_EQ(written, std::vector<fs::path>{dir.path() / "101_acc.png"});
  EXPECT_FALSE(fs::exists(dir.path() / "101_dis.png"));

  node.acceleration = KindSeries{};
  written.clear();
  ASSERT_TRUE(write_node_plots(dir.path(), node, {}, kLabels, PlotFormat::png, written, error)) << error;
  // With neither kind holding lines the call succeeds and reports nothing written.
  EXPECT_TRUE(written.empty());
}

TEST(NodePlots, OneLinePerNaturalFrequencyInsideTheRangeUpToFifty) {
  // The curves run from 10 Hz to 1000 Hz.
  struct Case {
    const char* name;
    std::vector<Mode> modes;
    std::size_t lines;
  };
  // Modes at exactly 10 and 1000 Hz count as inside; zero and negative frequencies are ignored; 30
  // and 31 Hz keep separate lines; at 51 modes only short ticks remain, which mode_lines does not
  // count.
  const Case cases[] = {
      {"none", {}, 0},
      {"two inside", {{"1", 60.0}, {"2", 150.0}}, 2},
      {"outside on both sides", {{"1", 5.0}, {"2", 60.0}, {"3", 2000.0}}, 1},
      {"at the ends", {{"1", 10.0}, {"2", 1000.0}}, 2},
      {"zero and negative ignored", {{"1", 0.0}, {"2", -3.0}, {"3", 60.0}}, 1},
      {"unsorted, close together", {{"5", 400.0}, {"1", 30.0}, {"2", 31.0}, {"3", 200.0}}, 4},
      {"fifty", many_modes(50, 12.0, 800.0), 50},
      {"more than fifty: ticks only", many_modes(51, 12.0, 800.0), 0},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::vector<fs::path> written;
    std::string error;
    ASSERT_TRUE(write_node_plots(dir.path(), node_with_both_kinds(), c.modes, kLabels, PlotFormat::svg, written, error))
        << c.name << ": " << error;
    for (const fs::path& path : written) {
      // Every written picture, acceleration and displacement, must show the same number of lines.
      EXPECT_EQ(mode_lines(bytes_of(path)).size(), c.lines) << c.name << ": " << path;
    }
  }
}

TEST(NodePlots, PointsThatCannotSitOnALogAxisAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    // Each case damages the acceleration series in place; the NaN comes in as an argument since
    // these lambdas capture nothing.
    void (*spoil)(KindSeries&, double);
    int curves;
  };
  // Each curve has 40 points, so a few left-out points still leave it over the 30-point threshold;
  // only whole components of zeros or negatives drop curves, and all zeros leave none.
  const Case cases[] = {
      {"all positive", [](KindSeries&, double) {}, 6},
      {"rz zero everywhere", [](KindSeries& s, double) { s.magnitude[5].assign(s.frequency.size(), 0.0); }, 5},
      {"ry and rz negative everywhere",
       [](KindSeries& s, double) {
         s.magnitude[4].assign(s.frequency.size(), -1.0);
         s.magnitude[5].assign(s.frequency.size(), -2.0);
       },
       4},
      {"scattered zeros, negatives and NaN",
       [](KindSeries& s, double not_a_number) {
         s.magnitude[0][3] = 0.0;
         s.magnitude[1][7] = -4.0;
         s.magnitude[2][9] = not_a_number;
       },
       6},
      {"a line at 0 Hz", [](KindSeries& s, double) { s.frequency[0] = 0.0; }, 6},
      {"everything zero",
       [](KindSeries& s, double) {
         for (auto& values : s.magnitude) values.assign(s.frequency.size(), 0.0);
       },
       0},
  };
  for (const Case& c : cases) {
    NodeResponse node = node_with_both_kinds();
    c.spoil(node.acceleration, nan);
    TempDir dir;
    std::vector<fs::path> written;
    std::string error;
    ASSERT_TRUE(write_node_plots(dir.path(), node, {{"1", 120.0}}, kLabels, PlotFormat::svg, written, error))
        << c.name << ": " << error;
    // The picture must be written and well formed whatever was left out, even when no curve
    // remains.
    const std::string svg = bytes_of(dir.path() / "101_acc.svg");
    EXPECT_TRUE(is_well_formed_xml(svg)) << c.name;
    EXPECT_EQ(long_polylines(svg, 30), c.curves) << c.name;

    written.clear();
    // The same node is also written as PNG, without modes, to check its header and size.
    ASSERT_TRUE(write_node_plots(dir.path(), node, {}, kLabels, PlotFormat::png, written, error)) << c.name;
    EXPECT_TRUE(is_png(bytes_of(dir.path() / "101_acc.png"), 1200, 750)) << c.name;
  }
}

TEST(NodePlots, PrintNothingToStandardOutput) {
  TempDir dir;
  const fs::path captured = dir.path() / "stdout.txt";
  // Flushing before redirecting keeps earlier buffered output out of the capture; the dup keeps
  // the real standard output to put back.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved, 0);
  std::FILE* capture = std::fopen(captured.c_str(), "w");
  ASSERT_NE(capture, nullptr);
  ::dup2(::fileno(capture), STDOUT_FILENO);

  NodeResponse node = node_with_both_kinds();
  node.acceleration.magnitude[5].assign(node.acceleration.frequency.size(), 0.0);
  bool all_written = true;
  for (PlotFormat format : {PlotFormat::png, PlotFormat::svg, PlotFormat::pdf}) {
    std::vector<fs::path> written;
    std::string error;
    // &= keeps all_written false once any write fails, while every format still gets its try.
    all_written &= write_node_plots(dir.path(), node, {{"1", 120.0}}, kLabels, format, written, error);
    fs::path psd;
    all_written &= write_psd_plot(dir.path(), 101, {{"x", {10, 100}, {1, 2}, {}}}, {"input", {10, 100}, {0.1, 0.1}, {}},
                                  kLabels, format, psd, error);
  }
  std::vector<fs::path> written;
  std::string error;
  // A write that fails, into a missing directory, must be silent on standard output too.
  const bool failed_quietly = !write_node_plots(dir.path() / "missing", node, {}, kLabels, PlotFormat::png, written, error);

  // Flushing again before restoring moves anything still buffered into the capture file, where the
  // check sees it.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::fclose(capture);
  EXPECT_TRUE(all_written);
  EXPECT_TRUE(failed_quietly);
  EXPECT_EQ(bytes_of(captured), "");
}

TEST(NodePlots, FailureNamesTheFileAndLeavesTheProcessRunning) {
  TempDir dir;
  NodeResponse short_component = node_with_both_kinds();
  // Component z gets one value fewer than there are frequencies.
  short_component.acceleration.magnitude[2].pop_back();
  // The directory's name holds "%n", which would show if the path were used as a format string.
  fs::create_directories(dir.path() / "odd%name");
  struct Case {
    const char* name;
    fs::path dir;
    NodeResponse node;
    fs::path file;
  };
  const Case cases[] = {
      {"missing directory", dir.path() / "missing", node_with_both_kinds(), dir.path() / "missing" / "101_acc.png"},
      {"component shorter than the frequencies", dir.path(), short_component, dir.path() / "101_acc.png"},
      {"percent-n in the path", dir.path() / "odd%name", node_with_both_kinds(),
       dir.path() / "odd%name" / "101_acc.png"},
  };
  for (const Case& c : cases) {
    std::vector<fs::path> written;
    std::string error;
    // Each case must fail, report nothing written, and give a one-line error naming the full path
    // of the acceleration picture.
    EXPECT_FALSE(write_node_plots(c.dir, c.node, {}, kLabels, PlotFormat::png, written, error)) << c.name;
    EXPECT_TRUE(written.empty()) << c.name;
    EXPECT_NE(error.find(c.file.string()), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name << ": " << error;
  }
}

// The names in dir, of any kind.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// True when bytes ends with tail; a tail longer than bytes gives false.
bool ends_with_bytes(const std::string& bytes, std::string_view tail) {
  return bytes.size() >= tail.size() && bytes.compare(bytes.size() - tail.size(), tail.size(), tail) == 0;
}

// The empty IEND chunk that ends a PNG; the length is given because the bytes begin with zeros,
// which would end a plain C string.
const std::string_view kPngEnd("\0\0\0\0IEND\xae\x42\x60\x82", 12);

TEST(NodePlots, AFailedPictureLeavesNeitherItNorATemporaryFile) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::vector<std::string> left;  // the directory afterwards
    const char* reason;
  };
  // In the first case a directory takes the picture's name and stays; the second sets no prepare
  // function, which is what selects the size limit, and the directory must end up empty.
  const Case cases[] = {
      {"a directory takes the name", [](const fs::path& dir) { fs::create_directory(dir / "101_acc.png"); },
       {"101_acc.png"}, "Is a directory"},
      {"the picture does not fit under a file size limit", {}, {}, "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.prepare) c.prepare(dir.path());
    const bool limited = !c.prepare;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ turns a write past the file size limit into a failing write ("File too
    // large") instead of a signal that ends the process.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    if (limited) {
      rlimit small = saved;
      // A soft limit of 2000 bytes on any file this process writes; the hard limit is left as it
      // was, so the saved limit can be set back.
      small.rlim_cur = 2000;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    std::vector<fs::path> written;
    std::string error;
    const bool ok = write_node_plots(dir.path(), node_with_both_kinds(), {}, kLabels, PlotFormat::png, written, error);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(written.empty());
    EXPECT_NE(error.find((dir.path() / "101_acc.png").string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // Neither the picture nor a temporary file may remain, only what prepare made.
    EXPECT_EQ(names_in(dir.path()), c.left);
  }
}

TEST(NodePlots, APictureReplacesAnEarlierFileWholeAndLeavesNoTemporaryFile) {
  TempDir dir;
  // A file of 100000 x's sits where the acceleration SVG goes.
  std::ofstream(dir.path() / "101_acc.svg") << std::string(100000, 'x');
  for (PlotFormat format : {PlotFormat::png, PlotFormat::svg, PlotFormat::pdf}) {
    std::vector<fs::path> written;
    std::string error;
    ASSERT_TRUE(write_node_plots(dir.path(), node_with_both_kinds(), {}, kLabels, format, written, error)) << error;
  }
  // Only the six pictures remain, with no temporary file beside them.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"101_acc.pdf", "101_acc.png", "101_acc.svg", "101_dis.pdf",
                                                            "101_dis.png", "101_dis.svg"}));
  // The PNG must end with its IEND chunk, so it was not cut short.
  EXPECT_TRUE(ends_with_bytes(bytes_of(dir.path() / "101_acc.png"), kPngEnd));
  std::string svg = bytes_of(dir.path() / "101_acc.svg");
  // No run of 101 x's may survive, so the new SVG replaced the old file whole rather than being
  // written over its start.
  EXPECT_EQ(svg.find('x' + std::string(100, 'x')), std::string::npos);
  EXPECT_TRUE(is_well_formed_xml(svg));
}

// What the notices were told, in order.
std::vector<std::string> notices_told;
// Set by the done notice; it holds what the latest such notice saw.
bool temporary_existed_when_done = false;
fs::path last_temporary;

TEST(ReportFiles, EachIsNoticedWhileItsTemporaryFileMayExist) {
  TempDir dir;
  // The first notice gets the report's path and its temporary file's path and returns a token,
  // here the count of lines told so far; the second gets that token back. Lines alternate, so the
  // tokens are 1, 3 and 5.
  report_notices = {[](const char* report, const char* temporary) {
                      notices_told.push_back(std::string("writing ") + report + " as " + temporary);
                      last_temporary = temporary;
                      return static_cast<int>(notices_told.size());
                    },
                    [](int token) {
                      notices_told.push_back("done " + std::to_string(token));
                      temporary_existed_when_done = fs::exists(last_temporary);
                    }};
  std::vector<fs::path> written;
  std::string error;
  const bool ok = write_node_plots(dir.path(), node_with_both_kinds(), {}, kLabels, PlotFormat::png, written, error);
  const bool failed = !write_node_plots(dir.path() / "missing", node_with_both_kinds(), {}, kLabels, PlotFormat::png,
                                        written, error);
  // The notices are cleared before any expectation, so no later test calls these lambdas.
  report_notices = {};
  EXPECT_TRUE(ok);
  EXPECT_TRUE(failed);
  // At the latest done notice the temporary file no longer existed.
  EXPECT_FALSE(temporary_existed_when_done);
  const std::string pid = std::to_string(::getpid());
  const fs::path d = dir.path();
  // The temporary file is the report's name with a leading dot and ".tmp-" plus the process id, in
  // the same directory; the failed write into a missing directory is still announced and closed.
  EXPECT_EQ(notices_told,
            (std::vector<std::string>{
                "writing " + (d / "101_acc.png").string() + " as " + (d / (".101_acc.png.tmp-" + pid)).string(),
                "done 1",
                "writing " + (d / "101_dis.png").string() + " as " + (d / (".101_dis.png.tmp-" + pid)).string(),
                "done 3",
                "writing " + (d / "missing/101_acc.png").string() + " as " +
                    (d / ("missing/.101_acc.png.tmp-" + pid)).string(),
                "done 5",
            }));
  EXPECT_EQ(names_in(d), (std::vector<std::string>{"101_acc.png", "101_dis.png"}));
}

TEST(PsdPlot, WritesTheResponsesAndADashedInput) {
  TempDir dir;
  std::vector<PsdSeries> responses;
  for (const char* label : {"x", "y", "z"}) {
    PsdSeries series{label, {}, {}, {}};
    for (int i = 0; i < 50; ++i) {
      // 50 frequencies from 20 to 2000 Hz, the responses peaking near 120 Hz.
      const double f = 20.0 * std::pow(100.0, i / 49.0);
      series.frequency.push_back(f);
      series.value.push_back(0.04 * resonant(f) * resonant(f));
    }
    responses.push_back(series);
  }
  // One zero in z is left out, leaving 49 points, still over the threshold of 40.
  responses[2].value[4] = 0.0;
  const PsdSeries input{"input", {20.0, 80.0, 350.0, 2000.0}, {0.01, 0.04, 0.04, 0.007}, {}};
  const PsdSeries no_input{"input", {}, {}, {}};

  fs::path with_input, without_input;
  std::string error;
  ASSERT_TRUE(write_psd_plot(dir.path(), 101, responses, input, kLabels, PlotFormat::svg, with_input, error)) << error;
  EXPECT_EQ(with_input, dir.path() / "101_psd.svg");
  const std::string svg = bytes_of(with_input);
  EXPECT_TRUE(is_well_formed_xml(svg));
  // Only the three responses pass 40 points; the input has four points and is drawn dashed, as
  // short pieces.
  EXPECT_EQ(long_polylines(svg, 40), 3);

  // The dashed input is drawn as many short segments.
  const fs::path other = dir.path() / "other";
  fs::create_directories(other);
  ASSERT_TRUE(write_psd_plot(other, 101, responses, no_input, kLabels, PlotFormat::svg, without_input, error));
  // Matches paths of exactly one segment, as the dashes are.
  static const std::regex segment(R"re(d="M [-0-9.e]+ [-0-9.e]+ L [-0-9.e]+ [-0-9.e]+ ")re");
  const auto segments = [](const std::string& text) {
    return std::distance(std::sregex_iterator(text.begin(), text.end(), segment), std::sregex_iterator());
  };
  // The input's dashes must add more than 20 such segments over the picture without an input.
  EXPECT_GT(segments(svg), segments(bytes_of(without_input)) + 20);

  fs::path png;
  ASSERT_TRUE(write_psd_plot(dir.path(), 101, responses, input, kLabels, PlotFormat::png, png, error)) << error;
  EXPECT_EQ(png, dir.path() / "101_psd.png");
  EXPECT_TRUE(is_png(bytes_of(png), 1200, 750));

  fs::path failed;
  EXPECT_FALSE(write_psd_plot(dir.path() / "missing", 7, responses, input, kLabels, PlotFormat::png, failed, error));
  // The error names the PSD picture's path, built from node id 7.
  EXPECT_NE(error.find((dir.path() / "missing" / "7_psd.png").string()), std::string::npos) << error;
}

// ---- Resonance summary

KindSeries one_component(std::vector<double> frequency, std::vector<double> x) {
  KindSeries series;
  series.frequency = std::move(frequency);
  // Only x gets values, so find_peaks gives a single row.
  series.magnitude[0] = std::move(x);
  return series;
}

std::string describe(const std::vector<double>& values) {
  std::ostringstream text;
  for (double v : values) text << v << ' ';
  return text.str();
}

TEST(FindPeaks, LargestMagnitudeTheFirstOnTies) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> frequency, x;
    double peak_hz, peak_value;
  };
  // Ties go to the first in listing order; the largest is by value, not size, so -0.5 beats -5;
  // NaN values are passed over; frequencies need not be sorted or distinct.
  const Case cases[] = {
      {{10, 20, 30, 40}, {1, 5, 3, 2}, 20, 5},
      {{10, 20, 30, 40}, {5, 1, 5, 0}, 10, 5},
      {{10, 20, 30, 40}, {1, 7, 7, 7}, 20, 7},
      {{10, 20, 30, 40}, {0, 0, 0, 0}, 10, 0},
      {{10, 20, 30, 40}, {-1, -3, -0.5, -5}, 30, -0.5},
      {{10, 20, 30, 40}, {nan, 2, 7, nan}, 30, 7},
      {{40, 10, 30, 20, 10}, {1, 2, 3, 0, 9}, 10, 9},  // listing order, a frequency repeated
      {{25}, {0.125}, 25, 0.125},
  };
  for (const Case& c : cases) {
    NodeResponse node;
    node.acceleration = one_component(c.frequency, c.x);
    const std::vector<PeakRow> rows = find_peaks(node, {});
    ASSERT_EQ(rows.size(), 1u) << describe(c.x);
    EXPECT_EQ(rows[0].peak_hz, c.peak_hz) << describe(c.x);
    EXPECT_EQ(rows[0].peak_value, c.peak_value) << describe(c.x);
  }
}

TEST(FindPeaks, OneRowPerKindAndComponentWithPoints) {
  NodeResponse node;
  node.node_id = 42;
  node.acceleration = kind_series(20, resonant);
  node.displacement = kind_series(20, resonant);
  node.displacement.magnitude[3].clear();  // rx has no points

  // Rows follow acceleration then displacement, each in component order, and a component without
  // points gives no row: eleven rows.
  const std::vector<PeakRow> rows = find_peaks(node, {{"1", 120.0}});
  const char* expected[][2] = {{"acc", "x"}, {"acc", "y"}, {"acc", "z"}, {"acc", "rx"}, {"acc", "ry"},
                               {"acc", "rz"}, {"dis", "x"}, {"dis", "y"}, {"dis", "z"}, {"dis", "ry"},
                               {"dis", "rz"}};
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].node, 42) << i;
    EXPECT_EQ(rows[i].kind, expected[i][0]) << i;
    EXPECT_EQ(rows[i].component, expected[i][1]) << i;
    EXPECT_FALSE(rows[i].grms.has_value()) << i;
    EXPECT_EQ(rows[i].nearest_mode, "1") << i;
  }
  // The resonance at 120 Hz falls between 112.88 Hz and 143.84 Hz on the grid; the peak is at the nearer.
  EXPECT_NEAR(rows[0].peak_hz, 112.88, 0.01);
  // rz is six times x at every point, so its peak value is six times x's.
  EXPECT_DOUBLE_EQ(rows[5].peak_value, 6 * rows[0].peak_value);

  // A node with no points gives no rows.
  EXPECT_TRUE(find_peaks(NodeResponse{}, {{"1", 120.0}}).empty());
}

TEST(FindPeaks, NearestModeOnALogScale) {
  struct Case {
    const char* name;
    double peak_hz;
    std::vector<Mode> modes;
    const char* nearest;  // nullptr: none
  };
  const Case cases[] = {
      {"log distance, not linear", 100, {{"1", 60}, {"2", 150}}, "2"},  // ln(100/60) = 0.51 > ln(150/100) = 0.41
      {"order of modes does not matter", 100, {{"2", 150}, {"1", 60}}, "2"},
      {"below the peak", 100, {{"1", 90}, {"2", 120}}, "1"},
      {"tie: the first", 100, {{"3", 80}, {"4", 80}}, "3"},
      {"modes at <= 0 Hz ignored", 100, {{"1", -5}, {"2", 0}, {"3", 1000}}, "3"},
      {"number as printed", 100, {{" 12", 101}}, " 12"},
      {"no modes", 100, {}, nullptr},
      {"only modes at 0 Hz", 100, {{"1", 0}}, nullptr},
      {"peak at 0 Hz", 0, {{"1", 10}}, nullptr},
  };
  for (const Case& c : cases) {
    NodeResponse node;
    // The first point has the larger value, so the peak always lands at c.peak_hz.
    node.acceleration = one_component({c.peak_hz, 500.0}, {2.0, 1.0});
    const std::vector<PeakRow> rows = find_peaks(node, c.modes);
    ASSERT_EQ(rows.size(), 1u) << c.name;
    ASSERT_EQ(rows[0].peak_hz, c.peak_hz) << c.name;
    EXPECT_EQ(rows[0].has_mode, c.nearest != nullptr) << c.name;
    EXPECT_EQ(rows[0].nearest_mode, c.nearest != nullptr ? c.nearest : "") << c.name;
    if (c.nearest != nullptr) {
      // For the matched mode the row must carry that mode's frequency.
      for (const Mode& mode : c.modes) {
        if (mode.number == c.nearest) {
          EXPECT_EQ(rows[0].nearest_mode_hz, mode.frequency) << c.name;
        }
      }
    }
  }
}

PeakRow row(std::int32_t node, const char* kind, const char* component, double hz, double value, const char* mode,
            double mode_hz) {
  PeakRow r;
  r.node = node;
  r.kind = kind;
  r.component = component;
  r.peak_hz = hz;
  r.peak_value = value;
  // Without a mode the row keeps has_mode false and an empty nearest_mode.
  if (mode != nullptr) {
    r.nearest_mode = mode;
    r.nearest_mode_hz = mode_hz;
    r.has_mode = true;
  }
  return r;
}

TEST(SummaryCsv, ExactBytes) {
  std::vector<PeakRow> rows = {
      row(101, "acc", "x", 123.456789, 2.5, "3", 120.0),
      row(101, "dis", "rz", 1234567.0, 1e-7, nullptr, 0.0),
      row(-7, "acc", "ry", 0.0, -0.0001234565, "1,2", 0.5),
  };
  rows[0].unit = "g";
  rows[0].q = 12.25;
  rows.push_back(rows[0]);
  rows.back().status = CurveStatus::noise;  // its peak, mode and Q are not told
  // Numbers print with six significant digits (123.456789 as 123.457, 1234567 as 1.23457e+06); a
  // field holding a comma is quoted; subcase defaults to 1, unit to "as printed" and status to ok;
  // a noise row leaves its peak, mode and Q blank.
  EXPECT_EQ(summary_csv(rows),
            "node,kind,component,peak_hz,peak_value,nearest_mode,nearest_mode_hz,subcase,unit,q,status\n"
            "101,acc,x,123.457,2.5,3,120,1,g,12.25,ok\n"
            "101,dis,rz,1.23457e+06,1e-07,,,1,as printed,,ok\n"
            "-7,acc,ry,0,-0.000123457,\"1,2\",0.5,1,as printed,,ok\n"
            "101,acc,x,,,,,1,g,,noise\n");
  // Without rows only the header remains.
  EXPECT_EQ(summary_csv({}),
            "node,kind,component,peak_hz,peak_value,nearest_mode,nearest_mode_hz,subcase,unit,q,status\n");
}

TEST(SummaryCsv, GrmsColumnsOnlyWhenARowHasThem) {
  std::vector<PeakRow> rows = {row(101, "acc", "x", 100.0, 2.0, "1", 98.0), row(101, "acc", "y", 50.0, 1.0, nullptr, 0)};
  const std::string without = summary_csv(rows);
  EXPECT_EQ(without.find("grms"), std::string::npos) << without;

  rows[0].grms = 2.5;
  rows[0].n0_hz = 99.5;
  rows[0].rms_rule = "linear";
  // Once a row has grms, the grms, three_sigma, n0_hz and rms_rule columns appear for every row;
  // three_sigma is three times grms, 7.5 for 2.5, and rows without them leave the cells blank.
  EXPECT_EQ(summary_csv(rows),
            "node,kind,component,peak_hz,peak_value,nearest_mode,nearest_mode_hz,grms,three_sigma,subcase,unit,q,"
            "n0_hz,rms_rule,status\n"
            "101,acc,x,100,2,1,98,2.5,7.5,1,as printed,,99.5,linear,ok\n"
            "101,acc,y,50,1,,,,,1,as printed,,,,ok\n");
}

TEST(SummaryTable, OkCurvesOnlyAndALineAfterEachPointNamingItsZeroAndNoiseCurves) {
  // Copies a row with its status and subcase set.
  const auto with = [](PeakRow r, CurveStatus status, int subcase = 1) {
    r.status = status;
    r.subcase = subcase;
    return r;
  };
  using enum CurveStatus;
  std::vector<PeakRow> rows = {
      with(row(8, "acc", "x", 50, 2, "1", 49.9), ok),         with(row(8, "acc", "y", 50, 1e-9, "1", 49.9), noise),
      with(row(8, "acc", "rx", 5, 0, "1", 49.9), zero),       with(row(8, "acc", "rz", 5, 0, "1", 49.9), zero),
      with(row(8, "dis", "rz", 5, 0, "1", 49.9), zero),       with(row(8, "dis", "rx", 50, 1e-20, "1", 49.9), noise),
      with(row(9, "acc", "x", 5, 0, nullptr, 0), zero),  // a point with no ok curve
      with(row(10, "acc", "z", 123.5, 4, "1", 120), ok),
  };
  // Only ok rows get a table line; after each point's rows comes one line naming its zero and
  // noise curves by kind, zero before noise; point 9, with no ok curve, gets that line alone.
  EXPECT_EQ(summary_table(rows),
            "node  kind  component  peak_hz  peak_value  nearest_mode  nearest_mode_hz  unit        q\n"
            "   8  acc   x               50           2             1             49.9  as printed\n"
            "8 acc: rx, rz zero; y noise  dis: rz zero; rx noise\n"
            "9 acc: x zero\n"
            "  10  acc   z            123.5           4             1              120  as printed\n");
  // Rows now span two subcases, so each naming line also gives its subcase.
  rows.back().subcase = 2;
  const std::string several = summary_table(rows);
  EXPECT_NE(several.find("\n8 subcase 1 acc: rx, rz zero; y noise  dis: rz zero; rx noise\n9 subcase 1 acc: x zero\n"),
            std::string::npos)
      << several;
  // With no ok row the unit column is only as wide as its header.
  EXPECT_EQ(summary_table({with(row(9, "acc", "x", 5, 0, nullptr, 0), zero)}),
            "node  kind  component  peak_hz  peak_value  nearest_mode  nearest_mode_hz  unit  q\n9 acc: x zero\n");
}

TEST(SummaryTable, SubcaseColumnOnlyWhenRowsHaveSeveral) {
  std::vector<PeakRow> rows = {row(6, "acc", "z", 50.0, 2.0, "1", 49.9), row(6, "acc", "z", 50.0, 4.0, "1", 49.9)};
  // Both rows in subcase 1: no subcase column.
  EXPECT_EQ(summary_table(rows).find("subcase"), std::string::npos);
  rows[1].subcase = 2;
  EXPECT_EQ(summary_table(rows),
            "node  kind  component  peak_hz  peak_value  nearest_mode  nearest_mode_hz  subcase  unit        q\n"
            "   6  acc   z               50           2             1             49.9        1  as printed\n"
            "   6  acc   z               50           4             1             49.9        2  as printed\n");
}

TEST(SummaryTable, AlignsColumns) {
  std::vector<PeakRow> rows = {row(101, "acc", "x", 123.456789, 2.5, "3", 120.0),
                               row(7, "dis", "rz", 1234567.0, 1e-7, nullptr, 0.0)};
  // Numbers are right-aligned under their headers, kind and component left-aligned; a row without
  // a mode leaves those cells blank.
  EXPECT_EQ(summary_table(rows),
            "node  kind  component      peak_hz  peak_value  nearest_mode  nearest_mode_hz  unit        q\n"
            " 101  acc   x              123.457         2.5             3              120  as printed\n"
            "   7  dis   rz         1.23457e+06       1e-07                                 as printed\n");

  rows[1].grms = 0.125;
  // grms in one row adds its columns to all; three_sigma is 0.375 for 0.125, and each row ends
  // after its last filled cell, here the unit.
  EXPECT_EQ(summary_table(rows),
            "node  kind  component      peak_hz  peak_value  nearest_mode  nearest_mode_hz   grms  three_sigma  unit"
            "        q  n0_hz  rms_rule\n"
            " 101  acc   x              123.457         2.5             3              120                      as "
            "printed\n"
            "   7  dis   rz         1.23457e+06       1e-07                                 0.125        0.375  as "
            "printed\n");
}

}  // namespace
}  // namespace vandorak::report

namespace vandorak::report {
namespace {

// ---- Picture axes, size, words and drawing processes

// The labelled values and the number of minor marks of a log axis.
struct TickCase {
  // The data's range as plain values, and the most labels the axis may show.
  double low_value, high_value;
  int max_labels;
  std::vector<double> labelled;
  std::size_t minor;
};

TEST(LogTicks, DensestRuleThatFitsTheLabels) {
  // For 20 to 2000 with 1-2-5 labels, 30, 40, 60 to 90 and 300, 400, 600 to 900 are the 12 minor
  // marks.
  const TickCase cases[] = {
      // A short range: every integer of the decade labelled.
      {20, 100, 10, {20, 30, 40, 50, 60, 70, 80, 90, 100}, 0},
      {0.2, 1, 10, {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1}, 0},
      // Two decades: 1-2-5, the rest as minor marks.
      {20, 2000, 10, {20, 50, 100, 200, 500, 1000, 2000}, 12},
      {5, 2000, 10, {5, 10, 20, 50, 100, 200, 500, 1000, 2000}, 16},
      // Too many 1-2-5 labels: decades, with 2-9 between.
      {1, 10000, 10, {1, 10, 100, 1000, 10000}, 32},
      {0.001, 1, 6, {0.001, 0.01, 0.1, 1}, 24},
      // Many decades: every 2nd labelled, the others minor; far more: no minor marks between.
      {1e-10, 1e5, 8, {1e-10, 1e-8, 1e-6, 1e-4, 1e-2, 1, 1e2, 1e4}, 8},
      {1e-300, 1e300, 10, {1e-300, 1e-200, 1e-100, 1, 1e100, 1e200, 1e300}, 0},
  };
  for (const TickCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.low_value) + " to " + std::to_string(c.high_value));
    // log_ticks takes the range as base-10 logarithms.
    const std::vector<AxisTick> ticks = log_ticks(std::log10(c.low_value), std::log10(c.high_value), c.max_labels);
    std::vector<double> labelled;
    std::size_t minor = 0;
    // Ticks come strictly rising; each one not labelled counts as a minor mark.
    for (std::size_t i = 0; i < ticks.size(); ++i) {
      if (i > 0) {
        EXPECT_LT(ticks[i - 1].value, ticks[i].value);
      }
      if (ticks[i].labelled) {
        labelled.push_back(ticks[i].value);
      } else {
        ++minor;
      }
    }
    ASSERT_EQ(labelled.size(), c.labelled.size()) << describe(labelled);
    // Labelled values are compared by ratio, since they span hundreds of decades.
    for (std::size_t i = 0; i < labelled.size(); ++i) EXPECT_NEAR(labelled[i] / c.labelled[i], 1.0, 1e-12);
    EXPECT_EQ(minor, c.minor);
  }
  // A reversed range or an infinite end gives no ticks.
  EXPECT_TRUE(log_ticks(2.0, 1.0, 10).empty());
  EXPECT_TRUE(log_ticks(0.0, std::numeric_limits<double>::infinity(), 10).empty());
}

TEST(LogTicks, LabelsArePlainNumbersOrPowersOfTen) {
  // Labels use PLplot's #u and #d to raise and lower the exponent; values from 0.001 to 50000
  // print plainly, others as a power of ten with any leading digit.
  const std::pair<double, const char*> cases[] = {
      {0.001, "0.001"}, {0.2, "0.2"},     {0.3, "0.3"},          {5, "5"},           {2000, "2000"},
      {50000, "50000"}, {1e5, "10#u5#d"}, {2e-7, "2×10#u-7#d"}, {1e-4, "10#u-4#d"}, {5e-4, "5×10#u-4#d"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(tick_label(value), text) << value;
}

TEST(AxisTicks, LabelsThatWouldTouchAreDroppedTheDecadesKept) {
  // Ranges (Hz or values) by axis lengths (mm) at the character heights of 200 x 200 up to 8000 x 8000.
  const std::pair<double, double> ranges[] = {{5, 200},   {5, 2000}, {1, 10000}, {0.8, 1.2},
                                              {1e-6, 1},  {5e-5, 0.02}, {1e-18, 1e-14}, {20, 100}};
  const double lengths[] = {40, 80, 150, 300, 900, 2000};
  const double heights[] = {1.8, 4.3, 26.0};
  for (const auto& [low, high] : ranges) {
    for (const double length : lengths) {
      for (const double height : heights) {
        for (const bool along_x : {true, false}) {
          SCOPED_TRACE(std::to_string(low) + " to " + std::to_string(high) + ", " + std::to_string(length) + " mm, " +
                       std::to_string(height) + " mm text" + (along_x ? " across" : " up"));
          const double lo = std::log10(low), hi = std::log10(high);
          // axis_ticks gets the log range, the axis length and the character height; along_x says
          // whether labels run along the axis, so their width counts, or stack beside it, so only
          // the height counts.
          const std::vector<AxisTick> ticks = axis_ticks(lo, hi, length, height, along_x);
          ASSERT_FALSE(ticks.empty());
          double last_end = -1e300;
          for (const AxisTick& tick : ticks) {
            if (!tick.labelled) continue;
            const std::string label = tick_label(tick.value);
            // Each label is centred at its tick's place along the axis, in mm, and must start no
            // earlier than the previous one ended.
            const double at = (std::log10(tick.value) - lo) / (hi - lo) * length;
            const double half = (along_x ? text_width(label) : 1.0) * height / 2;
            EXPECT_GE(at - half, last_end) << label;
            last_end = at + half;
          }
        }
      }
    }
  }
  // 5 to 200 Hz on a narrow axis: 90 and 100 would touch; 100 and 10 stay.
  const std::vector<AxisTick> narrow = axis_ticks(std::log10(5.0), std::log10(200.0), 110, 4.3, true);
  const auto labelled = [&](double value) {
    return std::any_of(narrow.begin(), narrow.end(),
                       [&](const AxisTick& t) { return t.labelled && std::abs(t.value / value - 1) < 1e-9; });
  };
  EXPECT_TRUE(labelled(10));
  EXPECT_TRUE(labelled(100));
  EXPECT_FALSE(labelled(90));
  // Widths measured as printed: an exponent's label is wider than the digits' count says, "0.1" narrower
  // than "10000".
  EXPECT_GT(text_width("5×10#u-5#d"), text_width("10000"));
  EXPECT_LT(text_width("0.1"), text_width("10000"));
  EXPECT_LT(text_width("10#u5#d"), text_width("10#u-15#d"));
}

TEST(PlotAxes, RunFromTheMarkAtOrBelowTheDataToTheMarkAtOrAbove) {
  struct Case {
    double f_low, f_high, v_low, v_high;      // the data
    double x_low, x_high, y_low, y_high;      // the axes
  };
  // Each axis runs from the nearest labelled mark at or below the data to the one at or above: 5
  // to 2520 Hz gives 5 to 5000, and 0.013 to 4.2 gives 0.01 to 5.
  const Case cases[] = {
      {5, 2520, 0.013, 4.2, 5, 5000, 0.01, 5},
      {1000, 2520, 1e-5, 3e-3, 1000, 5000, 1e-5, 5e-3},
      {8, 11, 0.1, 10, 5, 20, 0.1, 10},
      {20, 2000, 2e-4, 0.3, 20, 2000, 2e-4, 0.5},
      {0.3, 7, 3, 60, 0.2, 10, 2, 100},
      {12, 95, 1e-15, 4e-15, 10, 100, 1e-15, 5e-15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.f_low) + " to " + std::to_string(c.f_high) + " Hz, " + std::to_string(c.v_low) +
                 " to " + std::to_string(c.v_high));
    // The response rises from v_low to v_high at the geometric middle frequency and back, so its
    // range is v_low to v_high.
    const PsdSeries response{"x", {c.f_low, std::sqrt(c.f_low * c.f_high), c.f_high}, {c.v_low, c.v_high, c.v_low}, {}};
    const PsdSeries input{"input", {c.f_low, c.f_high}, {c.v_low, c.v_low}, {}};
    const PlotJob job = psd_plot_job("out", 7, {response}, input, {}, kLabels, PlotFormat::png);
    // The picture keeps its axes as base-10 logarithms.
    EXPECT_NEAR(job.picture.x_low, std::log10(c.x_low), 1e-9);
    EXPECT_NEAR(job.picture.x_high, std::log10(c.x_high), 1e-9);
    ASSERT_EQ(job.picture.panels.size(), 1u);
    EXPECT_NEAR(job.picture.panels[0].y_low, std::log10(c.y_low), 1e-9);
    EXPECT_NEAR(job.picture.panels[0].y_high, std::log10(c.y_high), 1e-9);
  }
}

TEST(ModeNumbers, AtMostOneEveryFortyUnitsOfAxisAndNoneOverFifty) {
  struct Case {
    int count;
    double width;
  };
  const Case cases[] = {{5, 850}, {30, 850}, {50, 850}, {50, 140}, {12, 5700}, {51, 5700}, {300, 850}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " modes over " + std::to_string(c.width));
    std::vector<PictureMode> modes;
    for (const Mode& mode : many_modes(c.count, 10.0, 700.0)) modes.push_back({mode.number, std::log10(mode.frequency)});
    // Modes are placed by the log10 of their frequency on an axis from 5 to 2000 Hz, c.width units
    // long.
    const std::vector<bool> numbered = numbered_modes(modes, std::log10(5.0), std::log10(2000.0), c.width, 12.0);
    ASSERT_EQ(numbered.size(), modes.size());
    const auto count = static_cast<std::size_t>(std::count(numbered.begin(), numbered.end(), true));
    // Over fifty modes, none is numbered.
    if (c.count > 50) {
      EXPECT_EQ(count, 0u);
      continue;
    }
    EXPECT_GE(count, 1u);
    // Numbers at least kModeNumberSpacing apart fit at most width / spacing + 1 of them.
    EXPECT_LE(static_cast<double>(count), c.width / kModeNumberSpacing + 1);
    double last = -1e300;
    for (std::size_t i = 0; i < modes.size(); ++i) {
      if (!numbered[i]) continue;
      // Each numbered mode's place must be at least kModeNumberSpacing past the previous numbered
      // one.
      const double at = (modes[i].x - std::log10(5.0)) / (std::log10(2000.0) - std::log10(5.0)) * c.width;
      EXPECT_GE(at - last, kModeNumberSpacing - 1e-9);
      last = at;
    }
  }
  // Few modes far apart: every one numbered.
  const std::vector<PictureMode> few = {{"1", 1.0}, {"2", 2.0}, {"3", 3.0}};
  EXPECT_EQ(numbered_modes(few, 0.5, 3.5, 1200, 12.0), (std::vector<bool>{true, true, true}));
}

TEST(PlotSize, ReadsWidthByHeightWithinRange) {
  // Both x and X part width from height, and leading zeros are allowed.
  const std::pair<const char*, PlotSize> good[] = {
      {"1200x750", {1200, 750}}, {"200x200", {200, 200}}, {"8000X4000", {8000, 4000}}, {"0640x0400", {640, 400}}};
  for (const auto& [text, expected] : good) {
    PlotSize size;
    ASSERT_TRUE(parse_plot_size(text, size)) << text;
    EXPECT_EQ(size.width, expected.width) << text;
    EXPECT_EQ(size.height, expected.height) << text;
  }
  // Each side must lie in 200 to 8000; signs, blanks, decimals, exponents, too many digits, a
  // third part and the multiplication sign all fail.
  for (const char* text : {"", "x", "1200", "1200x", "x750", "199x750", "1200x8001", "-1200x750", "+1200x750",
                           "1200x750x2", "1200 x750", "1e3x750", "1200.0x750", "99999999999x750", "1200×750"}) {
    // A failed parse must leave size as it was.
    PlotSize size{321, 456};
    EXPECT_FALSE(parse_plot_size(text, size)) << text;
    EXPECT_EQ(size.width, 321) << text;
    EXPECT_EQ(size.height, 456) << text;
  }
}

// A resonance row of the node's acceleration.
ResonanceRow resonance_row(const char* component, double hz, double value, double q) {
  ResonanceRow row;
  row.node = 101;
  row.kind = "acc";
  row.component = component;
  row.resonance.peak_hz = hz;
  row.resonance.peak_value = value;
  row.resonance.q = q;
  row.resonance.resolved = true;
  return row;
}

TEST(NodePlots, TwoGroupsGetTwoPanelsAndTheWordsSayWhatAndInWhichUnit) {
  TempDir dir;
  // The title line and subcase 2 go into the picture's title, and translations and rotations get a
  // panel each.
  PlotLabels labels{"run.out", true, "BASE-DRIVEN BRACKET", 2, true, {}};
  const std::vector<ResonanceRow> resonances = {resonance_row("x", 120.0, 15.0, 15.0),
                                                resonance_row("rx", 121.0, 60.0, 14.2)};
  std::vector<fs::path> written;
  std::string error;
  ASSERT_TRUE(write_node_plots(dir.path(), node_with_both_kinds(), {{"1", 120.0}}, resonances, labels,
                               PlotFormat::svg, written, error))
      << error;
  const std::string acc = bytes_of(dir.path() / "101_acc.svg");
  EXPECT_TRUE(is_well_formed_xml(acc));
  // The title joins the title line, the subcase and the node and kind with " - ".
  EXPECT_NE(acc.find("<title>BASE-DRIVEN BRACKET - subcase 2 - node 101 acceleration</title>"), std::string::npos);
  for (const char* words : {"Frequency (Hz)", "Acceleration (g)", "Angular acceleration (as printed)",
                            "120 Hz, Q 15", "121 Hz, Q 14", "mode 1"}) {
    EXPECT_NE(acc.find(words), std::string::npos) << words;
  }
  // Six curves, three a panel.
  EXPECT_EQ(long_polylines(acc, 30), 6);
  const std::string dis = bytes_of(dir.path() / "101_dis.svg");
  EXPECT_NE(dis.find("<title>BASE-DRIVEN BRACKET - subcase 2 - node 101 displacement</title>"), std::string::npos);
  EXPECT_NE(dis.find("Displacement (as printed)"), std::string::npos);
  EXPECT_NE(dis.find("Rotation (as printed)"), std::string::npos);

  // One subcase and no title line: the listing's name, no subcase; rotations alone get one panel.
  NodeResponse rotations = node_with_both_kinds();
  // With x, y and z zero everywhere the translations' panel is dropped and the three are named as
  // zero.
  for (int c = 0; c < 3; ++c) rotations.acceleration.magnitude[static_cast<std::size_t>(c)].assign(40, 0.0);
  const PlotLabels plain{"run.out", false, "", 1, false, {}};
  written.clear();
  ASSERT_TRUE(write_node_plots(dir.path(), rotations, {}, resonances, plain, PlotFormat::svg, written, error));
  const std::string alone = bytes_of(dir.path() / "101_acc.svg");
  EXPECT_NE(alone.find("<title>run.out - node 101 acceleration</title>"), std::string::npos);
  EXPECT_EQ(alone.find("Acceleration (as printed)"), std::string::npos);
  EXPECT_NE(alone.find("Angular acceleration (as printed)"), std::string::npos);
  EXPECT_NE(alone.find("x, y, z: zero everywhere"), std::string::npos);
  EXPECT_EQ(long_polylines(alone, 30), 3);

  // A scalar point carries x alone: one curve, one panel, and nothing said of components it has not.
  NodeResponse scalar = node_with_both_kinds();
  scalar.one_value = true;
  // y to rz are zeroed and one_value says the point carries only x, so nothing is said of the
  // others.
  for (int c = 1; c < 6; ++c) scalar.acceleration.magnitude[static_cast<std::size_t>(c)].assign(40, 0.0);
  written.clear();
  ASSERT_TRUE(write_node_plots(dir.path(), scalar, {}, {}, plain, PlotFormat::svg, written, error));
  const std::string one = bytes_of(dir.path() / "101_acc.svg");
  EXPECT_EQ(long_polylines(one, 30), 1);
  EXPECT_EQ(one.find("zero everywhere"), std::string::npos);
  EXPECT_EQ(one.find("Angular acceleration"), std::string::npos);
}

// A node whose x is round-off of z's shape, y zero, and whose rotations are all zero.
NodeResponse node_with_zero_and_noise() {
  NodeResponse node = node_with_both_kinds();
  node.displacement = {};
  // x scaled by 1e-12 is round-off beside z, which the figures call noise.
  for (double& value : node.acceleration.magnitude[0]) value *= 1e-12;
  for (std::size_t c = 1; c < 6; ++c) {
    // Every component but z (index 2) goes to zero.
    if (c != 2) node.acceleration.magnitude[c].assign(node.acceleration.frequency.size(), 0.0);
  }
  return node;
}

TEST(NodePlots, ZeroAndNoiseCurvesAreNamedInTheLegendNotDrawnNorInTheirAxes) {
  const NodeResponse node = node_with_zero_and_noise();
  const NodeFigures figures = node_figures(node, {{"1", 120.0}}, true);
  std::vector<PlotJob> jobs;
  std::string error;
  ASSERT_TRUE(node_plot_jobs("out", node, {{"1", 120.0}}, figures, kLabels, PlotFormat::svg, jobs, error)) << error;
  ASSERT_EQ(jobs.size(), 1u);
  const Picture& picture = jobs[0].picture;
  ASSERT_EQ(picture.panels.size(), 2u);
  const PicturePanel& translations = picture.panels[0];
  ASSERT_EQ(translations.curves.size(), 1u);
  EXPECT_EQ(translations.curves[0].label, "z");
  EXPECT_EQ(translations.legend_words, (std::vector<std::string>{"x: noise", "y: zero"}));
  EXPECT_EQ(translations.message, "");
  // z spans about 0.04 to 45: the round-off of 1e-12 does not stretch the axis.
  EXPECT_GE(translations.y_low, -2.0);
  EXPECT_EQ(translations.marks.size(), 1u);
  const PicturePanel& rotations = picture.panels[1];
  EXPECT_TRUE(rotations.curves.empty());
  EXPECT_EQ(rotations.legend_words, (std::vector<std::string>{"rx: zero", "ry: zero", "rz: zero"}));
  EXPECT_EQ(rotations.message, "nothing to draw: rx, ry, rz zero");
  EXPECT_EQ(picture.note, "");

  // Drawn in another process, the same picture.
  PlotJob decoded;
  // encode_job and decode_job carry a job to a drawing process; the legend words and the message
  // must survive the trip.
  ASSERT_TRUE(decode_job(encode_job(jobs[0]), decoded));
  EXPECT_EQ(decoded.picture.panels[1].legend_words, rotations.legend_words);
  EXPECT_EQ(decoded.picture.panels[1].message, rotations.message);

  TempDir dir;
  jobs[0].path = dir.path() / "101_acc.svg";
  ASSERT_TRUE(draw_picture(jobs[0], error)) << error;
  const std::string svg = bytes_of(jobs[0].path);
  EXPECT_TRUE(is_well_formed_xml(svg));
  // In the SVG each legend word and the message sit on a text line of their own.
  for (const char* words : {"\nx: noise\n", "\ny: zero\n", "\nrz: zero\n", "\nnothing to draw: rx, ry, rz zero\n"}) {
    EXPECT_NE(svg.find(words), std::string::npos) << words;
  }
  // Only z is drawn as a curve.
  EXPECT_EQ(long_polylines(svg, 30), 1);
}

TEST(PsdPlot, AResponseOfAZeroOrNoiseCurveIsNamedNotDrawn) {
  std::vector<PsdSeries> responses;
  for (const char* label : {"x", "y", "z"}) responses.push_back({label, {20, 100, 2000}, {1e-20, 0.5e-20, 1e-20}, {}});
  responses[0].status = CurveStatus::noise;
  responses[1].status = CurveStatus::zero;
  responses[2].value = {0.01, 0.5, 0.01};
  // The input's fourth member is its grms, which shows in its legend label.
  const PsdSeries input{"input", {20, 2000}, {0.04, 0.04}, 8.9};
  PlotJob job = psd_plot_job("out", 7, responses, input, {}, kLabels, PlotFormat::svg);
  ASSERT_EQ(job.picture.panels.size(), 1u);
  std::vector<std::string> labels;
  for (const PictureCurve& curve : job.picture.panels[0].curves) labels.push_back(curve.label);
  // Zero and noise responses are named in the legend words, not drawn; the input stays a curve.
  EXPECT_EQ(labels, (std::vector<std::string>{"z", "input  8.9 Grms"}));
  EXPECT_EQ(job.picture.panels[0].legend_words, (std::vector<std::string>{"x: noise", "y: zero"}));
  // Their values of 1e-20 do not pull the axis down: it starts no lower than 0.001.
  EXPECT_GE(job.picture.panels[0].y_low, -3.0);
  EXPECT_EQ(job.picture.panels[0].message, "");
  responses[2].status = CurveStatus::noise;
  job = psd_plot_job("out", 7, responses, input, {}, kLabels, PlotFormat::svg);
  // With no response left to draw, the message names the zero curves first, then the noise ones.
  EXPECT_EQ(job.picture.panels[0].message, "nothing to draw: y zero; x, z noise");
}

TEST(PsdPlot, LegendCarriesEachAxisGrms) {
  TempDir dir;
  std::vector<PsdSeries> responses;
  for (const char* label : {"x", "y", "z"}) responses.push_back({label, {20, 100, 2000}, {0.01, 0.5, 0.01}, {}});
  // Legend grms shows three significant digits: 3.2149 as 3.21, 12.04 as 12; z, without one, shows
  // just its name.
  responses[0].grms = 3.2149;
  responses[1].grms = 12.04;
  const PsdSeries input{"input", {20, 2000}, {0.04, 0.04}, 8.9};
  // The last member sets the picture to 800 x 500, which the SVG's size must show.
  const PlotLabels labels{"run.out", true, "", 1, false, {800, 500}};
  fs::path written;
  std::string error;
  ASSERT_TRUE(write_psd_plot(dir.path(), 7, responses, input, {{"3", 100.0}}, labels, PlotFormat::svg, written, error))
      << error;
  const std::string svg = bytes_of(written);
  EXPECT_NE(svg.find("width=\"800pt\" height=\"500pt\""), std::string::npos);
  for (const char* words : {"<title>run.out - node 7 response PSD</title>", "PSD (g^2/Hz)", "x  3.21 Grms\n",
                            "y  12 Grms\n", "\nz\n", "input  8.9 Grms\n", "mode 3"}) {
    EXPECT_NE(svg.find(words), std::string::npos) << words;
  }
}

::testing::AssertionResult inside(const PictureBox& box, const PictureBox& page, const char* what) {
  // A box may overrun the page by up to half a pixel, and must not be empty.
  constexpr double kSlack = 0.5;  // half a pixel
  if (box.x0 >= page.x0 - kSlack && box.y0 >= page.y0 - kSlack && box.x1 <= page.x1 + kSlack &&
      box.y1 <= page.y1 + kSlack && box.x0 < box.x1 && box.y0 < box.y1) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << what << " (" << box.x0 << ", " << box.y0 << ") to (" << box.x1 << ", "
                                       << box.y1 << ") is not on the page of " << page.x1 << " x " << page.y1;
}

// The title, the legends (as PLplot sized them), the frames and the lines under the picture stay on the
// picture at every size from 200 x 200 up: the title wraps and the legends' text shrinks where they
// would run off; at the default size the frames end at 80 % of the width as they always have.
TEST(PictureLayout, TitleAndLegendsStayOnThePictureAtEverySize) {
  TempDir dir;
  NodeResponse node = node_with_both_kinds();
  node.node_id = 1234567;
  std::vector<ResonanceRow> resonances = {resonance_row("x", 120.0, 15.0, 15.0)};
  // An unresolved resonance, a seven-digit node id, a long title, 300 modes on the PSD and many
  // points give the layout the most to fit.
  resonances[0].resonance.resolved = false;
  const std::vector<PsdSeries> psds = {{"x", {20, 100, 2000}, {0.01, 0.5, 0.01}, 3.2149},
                                       {"y", {20, 100, 2000}, {0.02, 0.3, 0.01}, 1234.5},
                                       {"z", {20, 100, 2000}, {0.01, 0.1, 0.01}, 0.5}};
  const PsdSeries input{"input", {20, 2000}, {0.04, 0.04}, 8.9};
  std::array<std::vector<PointValues>, 3> by_point;
  // Only the first of the three lists is filled: 43 points, ids 1000001 to 1000295 in steps of 7.
  for (PointId id = 1000001; id < 1000300; id += 7) by_point[0].push_back({id, {1.0, 2.0, 3.0, 0.1, 0.0, 0.2}});
  const PlotSize sizes[] = {{200, 200}, {200, 600}, {320, 200}, {400, 300}, {640, 400}, {900, 900}, {1200, 750}, {3000, 1800}};
  for (const PlotSize size : sizes) {
    for (const PlotFormat format : {PlotFormat::png, PlotFormat::svg}) {
      const PlotLabels labels{"run.out", true, "BASE-DRIVEN BRACKET, QUALIFICATION LEVEL, ALL AXES", 12, true, size};
      std::vector<PlotJob> jobs;
      std::string error;
      ASSERT_TRUE(node_plot_jobs(dir.path(), node, many_modes(12, 15.0, 900.0), resonances, labels, format, jobs, error));
      jobs.push_back(psd_plot_job(dir.path(), node.node_id, psds, input, many_modes(300, 15.0, 900.0), labels, format));
      one_frequency_plot_jobs(dir.path(), 133.3, by_point, labels, 1e-6, format, jobs);
      for (const PlotJob& job : jobs) {
        SCOPED_TRACE(job.path.filename().string() + " at " + std::to_string(size.width) + " x " +
                     std::to_string(size.height));
        PictureLayout layout;
        // draw_picture fills layout with the boxes it drew: the page, the title lines, the frames,
        // the legends and the lines under the picture.
        ASSERT_TRUE(draw_picture(job, error, &layout)) << error;
        EXPECT_DOUBLE_EQ(layout.page.x1, size.width);
        EXPECT_DOUBLE_EQ(layout.page.y1, size.height);
        ASSERT_FALSE(layout.title.empty());
        ASSERT_LE(layout.title.size(), 3u);
        ASSERT_EQ(layout.frames.size(), job.picture.panels.size());
        ASSERT_EQ(layout.legends.size(), job.picture.panels.size());
        for (const PictureBox& box : layout.title) EXPECT_TRUE(inside(box, layout.page, "a title line"));
        for (const PictureBox& box : layout.lines_under) EXPECT_TRUE(inside(box, layout.page, "a line under"));
        for (std::size_t i = 0; i < layout.frames.size(); ++i) {
          EXPECT_TRUE(inside(layout.frames[i], layout.page, "a frame"));
          EXPECT_TRUE(inside(layout.legends[i], layout.page, "a legend"));
          // Right of its frame, and clear of the other panel's legend and of the title.
          EXPECT_GE(layout.legends[i].x0, layout.frames[i].x1);
          EXPECT_GE(layout.frames[i].y0, layout.title.back().y1);
          EXPECT_GE(layout.legends[i].y0, layout.title.back().y1);
          if (i > 0) {
            // Each legend starts below the one before it.
            EXPECT_GE(layout.legends[i].y0, layout.legends[i - 1].y1);
          }
        }
        // The whole title is drawn, its lines in order.
        std::string title;
        // Joining the title's lines with single spaces must give the title back, so wrapping
        // dropped no word.
        for (const std::string& line : layout.title_lines) title += (title.empty() ? "" : " ") + line;
        EXPECT_EQ(title, job.picture.title);
        if (size.width == 1200 && size.height == 750) {
          EXPECT_EQ(layout.title.size(), 1u);
          // At the default size the frames end at 960 pixels, 80 % of the width.
          EXPECT_NEAR(layout.frames[0].x1, 0.80 * 1200, 1.0);
        }
      }
    }
  }
}

// Jobs of three nodes and their PSDs, in several formats.
std::vector<PlotJob> sample_jobs(const fs::path& dir) {
  std::vector<PlotJob> jobs;
  const PlotLabels labels{"run.out", true, "", 1, false, {640, 400}};
  // Three nodes in PNG and SVG, each with acceleration, displacement and PSD jobs: 18 pictures.
  for (std::int32_t id : {101, 102, 103}) {
    NodeResponse node = node_with_both_kinds();
    node.node_id = id;
    for (const PlotFormat format : {PlotFormat::png, PlotFormat::svg}) {
      std::string error;
      EXPECT_TRUE(node_plot_jobs(dir, node, {{"1", 120.0}}, {resonance_row("x", 120.0, 15.0, 15.0)}, labels, format,
                                 jobs, error));
      jobs.push_back(psd_plot_job(dir, id, {{"x", {20, 100, 2000}, {0.01, 0.5, 0.01}, 2.0}},
                                  {"input", {20, 2000}, {0.04, 0.04}, 8.9}, {{"1", 120.0}}, labels, format));
    }
  }
  return jobs;
}

TEST(PlotWorkers, PicturesDrawnByTheProcessesAreThoseDrawnHere) {
  TempDir here, there;
  for (const PlotJob& job : sample_jobs(here.path())) {
    std::string error;
    // Drawn in this process, these are the reference pictures.
    ASSERT_TRUE(draw_picture(job, error)) << error;
  }
  std::vector<std::string> failures;
  {
    // Two worker processes; finish is called before the block ends, and failures are read only
    // after it.
    PlotWorkers workers(2);
    for (PlotJob& job : sample_jobs(there.path())) workers.submit(std::move(job), failures);
    workers.finish(failures);
  }
  EXPECT_EQ(failures, std::vector<std::string>{});
  const std::vector<std::string> names = names_in(here.path());
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names_in(there.path()), names);
  for (const std::string& name : names) {
    // Each picture must match, byte for byte, the one drawn in this process.
    EXPECT_TRUE(bytes_of(here.path() / name) == bytes_of(there.path() / name)) << name << " differs";
    if (name.ends_with(".png")) {
      EXPECT_TRUE(is_png(bytes_of(there.path() / name), 640, 400)) << name;
    }
  }
}

TEST(PlotWorkers, FailuresComeInTheOrderOfTheJobsAndLeaveNoTemporaryFile) {
  TempDir dir;
  std::vector<PlotJob> jobs = sample_jobs(dir.path());
  // The second and the last picture cannot be written.
  fs::create_directory(jobs[1].path);
  // The last job, node 103's SVG PSD, is sent to a missing directory.
  jobs.back().path = dir.path() / "missing" / "103_psd.svg";
  std::vector<std::string> failures;
  {
    PlotWorkers workers(2);
    for (PlotJob& job : jobs) workers.submit(std::move(job), failures);
    workers.finish(failures);
  }
  ASSERT_EQ(failures.size(), 2u);
  // Failures come in job order, each as "cannot write <path>: <reason>".
  EXPECT_EQ(failures[0], "cannot write " + (dir.path() / "101_dis.png").string() + ": Is a directory");
  EXPECT_EQ(failures[1], "cannot write " + (dir.path() / "missing" / "103_psd.svg").string() +
                             ": No such file or directory");
  // Neither failure may leave a temporary file, named with ".tmp-".
  for (const std::string& name : names_in(dir.path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

}  // namespace
}  // namespace vandorak::report
