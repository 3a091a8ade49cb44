/*
 * Builds one HTML page for a run in two phases. During the run, add_node and add_subcase_pictures
 * stream table rows, resonance rows, picture sections and index entries into four unnamed
 * temporary part files. finish then writes the page through ReportFile: fixed sections built from
 * the start and end data, with each part file copied in at its place, and commits it. Every CSV
 * line is split back into cells, so the page's tables hold the CSV tables' text, with columns
 * ordered by kHeadings. A failure anywhere sets failed_ and closes the parts, and every later call
 * then writes nothing.
 */
#include "report/html_report.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "common/temp_file.h"
#include "report/report_file.h"

namespace vandorak::report {

namespace {

// The page's only stylesheet, put inline in its head; the class names (w, facts, warnings) and the
// ids (index) it styles are the ones the markup below writes.
constexpr const char* kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222;max-width:80em}"
    "h1{font-size:1.5em}h2{font-size:1.2em;margin-top:1.6em;border-bottom:1px solid #ccc}"
    "h3{font-size:1em;margin:1.2em 0 .4em}"
    "table{border-collapse:collapse;font-size:.9em;margin:.4em 0}"
    "th,td{border:1px solid #ccc;padding:.15em .5em;text-align:right;vertical-align:top}"
    "th{background:#eee}td.w,th.w,table.facts td,table.facts th{text-align:left}"
    "tbody tr:nth-child(even){background:#f7f7f7}"
    "ul.warnings li{color:#8a4b00}code{white-space:pre-wrap;word-break:break-all}"
    "figure{margin:.4em 0}img{max-width:100%;height:auto;border:1px solid #ddd}"
    "nav#index p{margin:.3em 0;line-height:1.6}nav#index a{margin-right:.6em}"
    "details>summary{cursor:pointer;margin:.4em 0}";

// "%.6g" without depending on the process locale, as the CSV tables have it.
std::string number_text(double value) {
  // Sixty-four bytes hold any double at six significant digits, so result.ptr marks the end of the
  // text: 1234567.0 gives "1.23457e+06" and 0.5 gives "0.5".
  char text[64];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::general, 6);
  return std::string(text, result.ptr);
}

// The cells of one CSV line as report::summary_csv_line and
// resonances_csv_line write it (quoted cells included), its line end left off.
std::vector<std::string> csv_cells(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  // Starts with one empty cell, so an empty line gives one empty cell and a line of n commas
  // outside quotes gives n + 1 cells.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      // Inside quotes, a doubled quote is one literal quote. Tracing a,"b,""c""" gives the cells a
      // and b,"c", with the comma kept because it is quoted.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cells.back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        cells.back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      cells.emplace_back();
    } else {
      cells.back() += c;
    }
  }
  return cells;
}

// How the tables' columns are headed on the page, in the order shown;
// columns of the CSV tables not named here follow in their own order.
struct Heading {
  const char* column;
  const char* label;
  bool word;  // left-aligned
};
// The order of this table is the order of the page's columns; columns whose word is true get class
// w and are left-aligned.
constexpr Heading kHeadings[] = {
    {"mode", "Mode", false},
    {"hz", "Hz", false},
    {"node", "Node", false},
    {"subcase", "Subcase", false},
    {"kind", "Kind", true},
    {"component", "Component", true},
    {"peak_hz", "Peak Hz", false},
    {"peak_value", "Peak value", false},
    {"unit", "Unit", true},
    {"q", "Q", false},
    {"half_power_low_hz", "Half-power low Hz", false},
    {"half_power_high_hz", "Half-power high Hz", false},
    {"damping_ratio", "Damping ratio", false},
    {"points_in_band", "Points in band", false},
    {"resolved", "Resolved", true},
    {"nearest_mode", "Nearest mode", false},
    {"nearest_mode_hz", "Mode Hz", false},
    {"grms", "Grms", false},
    {"three_sigma", "3 sigma", false},
    {"miles_grms", "Miles Grms", false},
    {"n0_hz", "N0 Hz", false},
    {"rms_rule", "RMS rule", true},
    {"status", "Status", true},
};

// The CSV table's column indices in the order the page shows them, the
// subcase left out unless several.
std::vector<std::size_t> page_order(const std::vector<std::string>& columns, bool with_subcase) {
  std::vector<std::size_t> order;
  std::vector<bool> taken(columns.size(), false);
  // Each heading takes every column with its name, in heading order. The subcase column is marked
  // taken even when it is left out, so the second loop does not append it after all.
  for (const Heading& heading : kHeadings) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (taken[i] || columns[i] != heading.column) continue;
      taken[i] = true;
      if (columns[i] != "subcase" || with_subcase) order.push_back(i);
    }
  }
  // Example: columns {node, hz, extra, subcase} without subcase give the order {1, 0, 2}, that is
  // hz, node, then extra.
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!taken[i]) order.push_back(i);
  }
  return order;
}

// A linear search; a column not in kHeadings gets nullptr, so it is headed with its CSV name and
// right-aligned.
const Heading* heading_of(const std::string& column) {
  for (const Heading& heading : kHeadings) {
    if (column == heading.column) return &heading;
  }
  return nullptr;
}

std::string header_row(const std::vector<std::string>& columns, const std::vector<std::size_t>& order) {
  std::string text = "<tr>";
  for (const std::size_t i : order) {
    const Heading* heading = heading_of(columns[i]);
    // The cell shows the label, while data-column keeps the CSV column name.
    text += heading != nullptr && heading->word ? "<th class=\"w\" data-column=\"" : "<th data-column=\"";
    text += html_escaped(columns[i]);
    text += "\">";
    text += html_escaped(heading != nullptr ? heading->label : columns[i]);
    text += "</th>";
  }
  text += "</tr>\n";
  return text;
}

std::string body_row(const std::vector<std::string>& columns, const std::vector<std::string>& cells,
                     const std::vector<std::size_t>& order) {
  std::string text = "<tr>";
  for (const std::size_t i : order) {
    const Heading* heading = heading_of(columns[i]);
    text += heading != nullptr && heading->word ? "<td class=\"w\">" : "<td>";
    // A line with fewer cells than the header still gets an empty cell for each column, so every
    // row is as wide as the header.
    if (i < cells.size()) text += html_escaped(cells[i]);
    text += "</td>";
  }
  text += "</tr>\n";
  return text;
}

// A relative link's text: its bytes percent-encoded but for unreserved
// characters and '/', so any file name stays one link.
std::string link_of(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : path.generic_string()) {
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII letters, digits and -._~/ pass unchanged. A space becomes %20, and each byte of a
    // multibyte character is encoded on its own: 0xC3 becomes %C3.
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
        c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      text += c;
    } else {
      text += '%';
      // The high nibble, then the low one, as uppercase hex digits.
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
  }
  return text;
}

// An argument as a shell would need it typed: quoted when it holds
// anything but plain characters.
std::string shell_word(const std::string& word) {
  // An empty word is not passed through; it is quoted as '' so that it stays one argument.
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"
                                              "_@%+=:,./-") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    // A single quote cannot appear inside single quotes, so it closes the quote, adds an escaped
    // quote and reopens: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

std::string fact_row(const char* label, const std::string& value) {
  return std::string("<tr><th>") + label + "</th><td>" + html_escaped(value) + "</td></tr>\n";
}

bool has_extension(const std::filesystem::path& path, const char* extension) {
  std::string found = path.extension().string();
  // An ASCII-only lowercase, so ".PDF" matches ".pdf" whatever the process locale.
  for (char& c : found) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return found == extension;
}

// Pictures on the page, in order: an image each (loaded as it is scrolled to), a link to a PDF.
std::string pictures_html(const std::vector<std::filesystem::path>& pictures, int width, int height) {
  std::string size;
  // Width and height are written only when both are positive; the attributes let the browser
  // reserve space for lazily loaded images.
  if (width > 0 && height > 0) {
    size = " width=\"" + std::to_string(width) + "\" height=\"" + std::to_string(height) + '"';
  }
  std::string text;
  for (const std::filesystem::path& picture : pictures) {
    // The link is percent-encoded and then escaped for the attribute. The shown name is the path's
    // own text, escaped.
    const std::string link = html_escaped(link_of(picture));
    const std::string name = html_escaped(picture.generic_string());
    if (has_extension(picture, ".pdf")) {
      text += "<p><a href=\"" + link + "\">" + name + "</a></p>\n";
    } else {
      text += "<figure><img src=\"" + link + "\" alt=\"" + name + '"' + size + " loading=\"lazy\"></figure>\n";
    }
  }
  return text;
}

// Writes to a stream, remembering the first failure's errno.
class Writer {
 public:
  explicit Writer(std::FILE* stream) : stream_(stream) {}
  void put(std::string_view text) {
    // After the first failure put writes nothing more, so error_ keeps the first errno. A short
    // write with errno still 0 is reported as EIO.
    if (error_ == 0 && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) error_ = errno != 0 ? errno : EIO;
  }
  // Copies what a part file holds, from its start.
  void copy(std::FILE* part) {
    if (part == nullptr || error_ != 0) return;
    // The part streams are opened "w+" and were last written. C needs a flush or a seek before
    // reading after writing, and the copy must start at byte 0.
    if (std::fflush(part) != 0 || std::fseek(part, 0, SEEK_SET) != 0) {
      error_ = errno;
      return;
    }
    char buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, part)) > 0) put(std::string_view(buffer, n));
    // ferror after the loop separates a read error from the end of the file, which also stops
    // fread.
    if (std::ferror(part) && error_ == 0) error_ = errno != 0 ? errno : EIO;
  }
  int error() const { return error_; }

 private:
  std::FILE* stream_;
  int error_ = 0;
};

}  // namespace

std::string run_time_text(std::time_t when) {
  std::tm local{};
  // Local time with a numeric UTC offset such as +0100. A failed conversion gives an empty string,
  // and strftime returns 0 (also empty) if the text does not fit.
  if (localtime_r(&when, &local) == nullptr) return {};
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &local);
  return std::string(text, n);
}

std::string html_escaped(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Escapes the five characters that matter in element text and in attributes quoted either way.
  // Bytes of 0x80 and above pass through unchanged, so multibyte UTF-8 text stays whole.
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        // Control bytes other than tab, LF and CR, and DEL, are each replaced by the same fixed
        // three-byte sequence.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == '\x7f') {
          escaped += "\xEF\xBF\xBD";
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

HtmlReport::HtmlReport(std::filesystem::path path, HtmlRunStart start)
    : path_(std::move(path)), start_(std::move(start)) {}

HtmlReport::~HtmlReport() { close_parts(); }

void HtmlReport::close_parts() {
  // The stream is set to null after fclose, so close_parts can run again (after fail, in finish,
  // in the destructor) without closing a stream twice.
  for (Part* part : {&rows_, &resonances_, &sections_, &index_}) {
    if (part->stream != nullptr) std::fclose(part->stream);
    part->stream = nullptr;
  }
}

bool HtmlReport::fail(std::string& reason, int error) {
  // An error of 0 is reported as EIO. Closing the parts drops what was streamed, and failed_ makes
  // later add calls return false at once.
  reason = std::strerror(error != 0 ? error : EIO);
  failed_ = true;
  close_parts();
  return false;
}

// Unnamed files where TMPDIR says: gone with the process, however it ends.
bool HtmlReport::open_parts(std::string& reason) {
  for (Part* part : {&rows_, &resonances_, &sections_, &index_}) {
    // Parts already open are skipped, so each add call can call this and files are opened only
    // once. A failure partway closes the ones already opened, through fail.
    if (part->stream != nullptr) continue;
    const int fd = open_unnamed_temp_file();
    if (fd < 0) return fail(reason, errno);
    // "w+" lets Writer::copy read the part back later. If fdopen fails, no stream owns fd, so it
    // is closed here.
    part->stream = ::fdopen(fd, "w+");
    if (part->stream == nullptr) {
      const int error = errno;
      ::close(fd);
      return fail(reason, error);
    }
  }
  return true;
}

bool HtmlReport::add_node(const HtmlNode& node, std::string& reason) {
  if (failed_) return false;
  if (!open_parts(reason)) return false;
  // A node with a subcase directory counts as named. Once any node is named, several_subcases_
  // stays true and finish's headers keep the subcase column.
  const bool named = !node.subcase_directory.empty();
  several_subcases_ = several_subcases_ || named;

  // The header is split for its column names; each row's CSV line is split the same way, so cells
  // line up with columns by index.
  const std::vector<std::string> summary_columns = csv_cells(summary_csv_header(start_.with_grms));
  const std::vector<std::size_t> summary_order = page_order(summary_columns, named);
  Writer rows(rows_.stream);
  for (const PeakRow& row : node.rows) {
    rows.put(body_row(summary_columns, csv_cells(summary_csv_line(row, start_.with_grms)), summary_order));
    ++row_count_;
    // Rows whose status is not ok are counted for the Curves summary in finish.
    if (row.status != CurveStatus::ok) ++without_peak_count_;
  }
  const std::vector<std::string> resonance_columns = csv_cells(resonances_csv_header());
  const std::vector<std::size_t> resonance_order = page_order(resonance_columns, named);
  Writer resonances(resonances_.stream);
  for (const ResonanceRow& row : node.resonances) {
    resonances.put(body_row(resonance_columns, csv_cells(resonances_csv_line(row)), resonance_order));
    ++resonance_count_;
  }

  Writer sections(sections_.stream);
  Writer index(index_.stream);
  if (!node.pictures.empty()) {
    const std::string id = std::to_string(node.id);
    std::string anchor;
    // Anchors are unique across subcases: subcase 2, node 17 gives s2-n17, and an unnamed node 17
    // gives n17.
    if (named) anchor = 's' + std::to_string(node.subcase) + '-';
    anchor += 'n' + id;
    std::string text = "<section class=\"node\"><h3 id=\"" + anchor + "\">Node " + id;
    if (named) {
      text += ", subcase ";
      text += std::to_string(node.subcase);
    }
    text += "</h3>\n";
    text += pictures_html(node.pictures, node.picture_width, node.picture_height);
    text += "</section>\n";
    sections.put(text);
    picture_count_ += node.pictures.size();

    index.put(index_entry(named, node.subcase, anchor, id));
  }
  // Each part has its own Writer, so one failed part does not stop writing to the others. Every
  // error is checked here, and the first nonzero one fails the report.
  for (const int error : {rows.error(), resonances.error(), sections.error(), index.error()}) {
    if (error != 0) return fail(reason, error);
  }
  return true;
}

std::string HtmlReport::index_entry(bool named, int subcase, const std::string& anchor, const std::string& text) {
  // A line per subcase when the run has several.
  std::string entry;
  // A new paragraph starts on the first entry, and when a named entry's subcase differs from the
  // last one; the open paragraph is closed first. Subcases 1, 1, 2 give "<p>Subcase 1: a
  // a</p><p>Subcase 2: a". The last paragraph is left open for finish to close.
  if (!index_subcase_ || (named && *index_subcase_ != subcase)) {
    if (index_subcase_) entry += "</p>\n";
    entry += "<p>";
    if (named) entry += "Subcase " + std::to_string(subcase) + ": ";
    index_subcase_ = subcase;
  }
  entry += "<a href=\"#" + anchor + "\">" + html_escaped(text) + "</a>\n";
  return entry;
}

bool HtmlReport::add_subcase_pictures(const HtmlSubcasePictures& pictures, std::string& reason) {
  if (failed_) return false;
  if (!open_parts(reason)) return false;
  // The parts are opened even for an empty list, but nothing is written and no index entry is
  // made.
  if (pictures.pictures.empty()) return true;
  const bool named = !pictures.subcase_directory.empty();
  several_subcases_ = several_subcases_ || named;
  std::string anchor = "by-point";
  if (named) anchor += "-s" + std::to_string(pictures.subcase);
  std::string text = "<section class=\"by-point\"><h3 id=\"" + anchor + "\">" + html_escaped(pictures.heading);
  if (named) text += ", subcase " + std::to_string(pictures.subcase);
  text += "</h3>\n";
  text += pictures_html(pictures.pictures, pictures.picture_width, pictures.picture_height);
  text += "</section>\n";
  Writer sections(sections_.stream);
  sections.put(text);
  picture_count_ += pictures.pictures.size();
  Writer index(index_.stream);
  index.put(index_entry(named, pictures.subcase, anchor, pictures.index_entry));
  for (const int error : {sections.error(), index.error()}) {
    if (error != 0) return fail(reason, error);
  }
  return true;
}

bool HtmlReport::finish(const HtmlRunEnd& end, std::string& reason) {
  reason.clear();
  // A report that has already failed is not written; the parts are only closed.
  if (failed_) {
    close_parts();
    return true;
  }
  // create gives the page's descriptor, and commit at the end is reached only after every write
  // and the close have succeeded.
  ReportFile page(path_);
  const int fd = page.create(reason);
  if (fd < 0) {
    failed_ = true;
    close_parts();
    return false;
  }
  std::FILE* stream = ::fdopen(fd, "w");
  if (stream == nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(reason, error);
  }
  Writer out(stream);
  // The listing is escaped once and used in both the title and the h1.
  const std::string heading = "vandorak report: " + html_escaped(start_.listing);
  out.put("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
  out.put(heading);
  out.put("</title>\n<style>");
  out.put(kStyle);
  out.put("</style>\n</head>\n<body>\n<h1>");
  out.put(heading);
  out.put("</h1>\n");
  // index_subcase_ is set only once an index entry has been written. That entry's paragraph is
  // still open, and the put after the copy closes it.
  if (index_subcase_ || !end.envelopes.empty()) {
    out.put("<nav id=\"index\"><h2>Points</h2>\n");
    if (index_subcase_) {
      out.copy(index_.stream);
      out.put("</p>\n");
    }
    if (!end.envelopes.empty()) out.put("<p><a href=\"#envelopes\">Envelopes</a></p>\n");
    out.put("</nav>\n");
  }

  out.put("<section id=\"run\"><h2>Run</h2>\n<table class=\"facts\">\n");
  out.put(fact_row("Listing", start_.listing));
  if (!end.title.empty()) out.put(fact_row("Title", end.title));
  if (!end.layout.empty()) out.put(fact_row("Layout", end.layout));
  if (!start_.started.empty()) out.put(fact_row("Run at", start_.started));
  // Rebuilds the command line with each option shell-quoted, then escapes the whole line for HTML.
  std::string command = "vandorak";
  for (const std::string& option : start_.options) {
    command += ' ';
    command += shell_word(option);
  }
  out.put("<tr><th>Command line</th><td><code>" + html_escaped(command) + "</code></td></tr>\n");
  for (const auto& [label, value] : end.counts) {
    out.put("<tr><th>" + html_escaped(label) + "</th><td>" + html_escaped(value) + "</td></tr>\n");
  }
  out.put("</table>\n</section>\n");

  out.put("<section id=\"warnings\"><h2>Warnings</h2>\n");
  // warnings_left_out counts warnings not in the list; the section says "None" only when both the
  // list and that count are empty.
  if (end.warnings.empty() && end.warnings_left_out == 0) {
    out.put("<p>None.</p>\n");
  } else {
    out.put("<ul class=\"warnings\">\n");
    for (const std::string& warning : end.warnings) out.put("<li>" + html_escaped(warning) + "</li>\n");
    out.put("</ul>\n");
    if (end.warnings_left_out > 0) {
      out.put("<p>" + std::to_string(end.warnings_left_out) + " more warnings are on standard error only.</p>\n");
    }
  }
  out.put("</section>\n");

  out.put("<section id=\"modes\"><h2>Natural frequencies</h2>\n");
  if (end.modes.empty()) {
    out.put("<p>None read.</p>\n");
  } else {
    out.put("<table id=\"modes-table\">\n<thead><tr><th>Mode</th><th>Hz</th></tr></thead>\n<tbody>\n");
    for (const Mode& mode : end.modes) {
      out.put("<tr><td>" + html_escaped(mode.number) + "</td><td>" + number_text(mode.frequency) + "</td></tr>\n");
    }
    out.put("</tbody>\n</table>\n");
  }
  out.put("</section>\n");

  if (!start_.input_psd_name.empty()) {
    out.put("<section id=\"input-psd\"><h2>Input PSD</h2>\n<p>" + html_escaped(start_.input_psd_name));
    if (start_.input_grms) out.put(": <span id=\"input-grms\">" + number_text(*start_.input_grms) + "</span> Grms");
    out.put("</p>\n<table id=\"input-psd-table\">\n<thead><tr><th>Hz</th><th>g&#178;/Hz</th></tr></thead>\n<tbody>\n");
    for (const auto& [hz, value] : start_.input_psd) {
      out.put("<tr><td>" + number_text(hz) + "</td><td>" + number_text(value) + "</td></tr>\n");
    }
    out.put("</tbody>\n</table>\n</section>\n");
  }

  out.put("<section id=\"pictures\"><h2>Pictures</h2>\n");
  // A zero count means neither add path wrote a section, so the copy adds nothing. If no add ever
  // ran, the part stream is null and copy returns at once.
  if (picture_count_ == 0) out.put("<p>None (vandorak --plot draws them).</p>\n");
  out.copy(sections_.stream);
  out.put("</section>\n");

  if (!end.envelopes.empty()) {
    out.put("<section id=\"envelopes\"><h2>Envelopes</h2>\n<p>Per frequency, each component's largest value "
            "over the points.</p>\n");
    for (const HtmlEnvelopes& subcase : end.envelopes) {
      const bool named = !subcase.subcase_directory.empty();
      std::string text = "<section class=\"envelope\">";
      if (named) {
        text += "<h3 id=\"envelopes-s" + std::to_string(subcase.subcase) + "\">Subcase " +
                std::to_string(subcase.subcase) + "</h3>";
      }
      text += "\n<p>";
      for (const std::filesystem::path& table : subcase.tables) {
        text += "<a href=\"" + html_escaped(link_of(table)) + "\">" + html_escaped(table.generic_string()) + "</a>\n";
      }
      text += "</p>\n";
      text += pictures_html(subcase.pictures, subcase.picture_width, subcase.picture_height);
      text += "</section>\n";
      out.put(text);
    }
    out.put("</section>\n");
  }

  if (!end.mode_responses.empty()) {
    const std::vector<std::string> columns = csv_cells(modes_csv_header());
    // Whether the subcase column is shown depends on whether any node or picture set was named
    // during the run.
    const std::vector<std::size_t> order = page_order(columns, several_subcases_);
    out.put("<section id=\"mode-responses\"><h2>Modes</h2>\n<p>Each natural frequency and the strongest "
            "resonance nearest it.</p>\n<table id=\"mode-responses-table\">\n<thead>");
    out.put(header_row(columns, order));
    out.put("</thead>\n<tbody>\n");
    for (const ModeResponse& row : end.mode_responses) out.put(body_row(columns, csv_cells(modes_csv_line(row)), order));
    out.put("</tbody>\n</table>\n</section>\n");
  }

  // A long table of CSV cells, folded: its section's heading and count, the CSV's header, the rows streamed to part.
  const auto table = [&](const char* section, const char* heading, const std::string& count_text,
                         const char* table_id, const std::string& csv_header, std::FILE* part) {
    const std::vector<std::string> columns = csv_cells(csv_header);
    out.put(std::string("<section id=\"") + section + "\"><h2>" + heading + "</h2>\n<details>\n<summary>" +
            count_text + "</summary>\n");
    out.put(std::string("<table id=\"") + table_id + "\">\n<thead>");
    out.put(header_row(columns, page_order(columns, several_subcases_)));
    out.put("</thead>\n<tbody>\n");
    out.copy(part);
    out.put("</tbody>\n</table>\n</details>\n</section>\n");
  };
  // For example, 10 rows with 2 not ok give "10 curves: ...; 2 of them zero or noise, without a
  // peak."
  table("curves", "Curves",
        std::to_string(row_count_) +
            " curves: each one's peak (its highest resonance, interpolated) and the natural frequency nearest it" +
            (without_peak_count_ > 0 ? "; " + std::to_string(without_peak_count_) + " of them zero or noise, without a peak."
                                     : std::string(".")),
        "summary", summary_csv_header(start_.with_grms), rows_.stream);
  table("resonance-list", "Resonances", std::to_string(resonance_count_) + " resonances, each with its half-power band.",
        "resonances", resonances_csv_header(), resonances_.stream);
  out.put("</body>\n</html>\n");
  // The parts have already been copied into the page, so they can be closed before the page is.
  close_parts();

  int error = out.error();
  // Buffered text reaches the file only here, so a full disk may show first at the close.
  if (std::fclose(stream) != 0 && error == 0) error = errno != 0 ? errno : EIO;
  if (error != 0) {
    reason = std::strerror(error);
    failed_ = true;
    return false;
  }
  // The page is committed only when it was written and closed without error.
  if (!page.commit(reason)) {
    failed_ = true;
    return false;
  }
  return true;
}

}  // namespace vandorak::report
