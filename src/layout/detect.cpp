#include "layout/detect.h"

#include <string>
#include <string_view>

#include "f06/reader.h"
#include "f06/survey.h"
#include "op2/reader.h"
#include "punch/reader.h"

namespace vandorak {

namespace {

constexpr std::string_view kTitles[] = {"C O M P L E X   A C C E L", "C O M P L E X   D I S P",
                                        "C O M P L E X   V E L"};

bool response_title(std::string_view line) {
  for (const std::string_view title : kTitles) {
    if (line.find(title) != std::string_view::npos) return true;
  }
  return false;
}

constexpr std::string_view kBlanks = " \t\r\n";

}  // namespace

std::string_view title_setting(std::string_view line) {
  constexpr std::string_view kWord = "TITLE";
  const std::size_t at = line.find(kWord);
  if (at == std::string_view::npos) return {};
  // Only blanks or the echo's line count may come before it.
  for (std::size_t i = 0; i < at; ++i) {
    const char c = line[i];
    if (c != ' ' && c != '\t' && (c < '0' || c > '9')) return {};
  }
  std::string_view rest = line.substr(at + kWord.size());
  const std::size_t equals = rest.find_first_not_of(kBlanks);
  if (equals == std::string_view::npos || rest[equals] != '=') return {};
  rest.remove_prefix(equals + 1);
  const std::size_t first = rest.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return rest.substr(first, rest.find_last_not_of(kBlanks) - first + 1);
}

const char* layout_name(Layout layout) {
  switch (layout) {
    case Layout::f06: return "solver listing (.f06 family)";
    case Layout::op2: return "OP2 results file";
    case Layout::punch: return "punch results file";
    case Layout::classic: break;
  }
  return "first layout";
}

namespace {

// survey, when given, sees every line before the first response title; a
// listing without one is the solvers' when the survey says so.
Layout detect_listing(ListingStream& listing, std::string* title, f06::ListingSurvey* survey, bool* has_block) {
  if (title != nullptr) title->clear();
  listing.rewind();
  f06::TitleLines head;
  std::string_view line;
  long number = 0;
  bool found = false;
  while (listing.next_view(line)) {
    ++number;
    if (response_title(line)) {
      found = true;
      break;
    }
    if (survey != nullptr) survey->line(line);
    if (title != nullptr && title->empty() && line.find("TITLE") != std::string_view::npos) {
      title->assign(title_setting(line));
    }
    head.lines[0].swap(head.lines[1]);
    head.lines[1].assign(line);
  }
  if (found) {
    head.title_line = number;
    head.lines[2].assign(line);
    for (std::size_t k = 3; k < head.lines.size() && listing.next_view(line); ++k) head.lines[k].assign(line);
  }
  listing.rewind();
  if (has_block != nullptr) *has_block = found;
  // What the solvers alone print (carriage control, their page headers)
  // also claims a listing whose first block is broken: their reader then
  // names the line that breaks it.
  const bool solvers = survey != nullptr && survey->solvers_family();
  if (!found) return solvers ? Layout::f06 : Layout::classic;
  return f06::claims(head) || solvers ? Layout::f06 : Layout::classic;
}

// Bytes looked at to tell a binary file from a text one.
constexpr std::size_t kSniffBytes = 4096;

// A file that starts as a known binary format does, or whose first bytes
// are more than a tenth control characters (a stray NUL in a listing's
// line does not make it binary).
bool binary(std::string_view head) {
  for (const std::string_view magic : {std::string_view("%PDF-"), std::string_view("\x89PNG"),
                                       std::string_view("PK\x03\x04"), std::string_view("\x1f\x8b"),
                                       std::string_view("\x7f" "ELF")}) {
    if (head.substr(0, magic.size()) == magic) return true;
  }
  std::size_t control = 0;
  for (const char c : head) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || byte == 0x7f) ++control;
  }
  return control * 10 > head.size();
}

}  // namespace

Layout detect_layout(ListingStream& listing, std::string* title) { return detect_listing(listing, title, nullptr, nullptr); }

Detection detect_input(ListingStream& listing) {
  Detection detection;
  listing.rewind();
  if (!listing.fill()) {
    if (!listing.read_failed()) detection.refusal = "is empty: it holds no results to read";
    return detection;
  }
  const auto* first = reinterpret_cast<const unsigned char*>(listing.cursor());
  const auto available = static_cast<std::size_t>(listing.limit() - listing.cursor());
  if (op2::claims(first, available)) {
    detection.layout = Layout::op2;
    listing.rewind();
    return detection;
  }
  const std::size_t sniffed = available < kSniffBytes ? available : kSniffBytes;
  const std::string_view head(listing.cursor(), sniffed);
  if (binary(head)) {
    detection.refusal =
        "is a binary file but no OP2 file (its first record is no Fortran record holding the key 2 or 3): "
        "it holds no results that vandorak reads";
    listing.rewind();
    return detection;
  }
  std::string_view line;
  if (listing.next_view(line) && punch::claims(line)) {
    detection.layout = Layout::punch;
    listing.rewind();
    return detection;
  }
  f06::ListingSurvey survey;
  bool has_block = false;
  detection.layout = detect_listing(listing, &detection.title, &survey, &has_block);
  if (!has_block) detection.refusal = survey.input_deck_reason();
  if (detection.layout == Layout::f06 && !has_block) detection.no_response = survey.no_response_reason();
  return detection;
}

}  // namespace vandorak
