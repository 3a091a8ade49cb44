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

}  // namespace

Layout detect_layout(ListingStream& listing) {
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
