#include "layout/detect.h"

#include <string>
#include <string_view>

#include "f06/reader.h"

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
  return layout == Layout::f06 ? "solver listing (.f06 family)" : "first layout";
}

Layout detect_layout(ListingStream& listing, std::string* title) {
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
  return found && f06::claims(head) ? Layout::f06 : Layout::classic;
}

}  // namespace vandorak
