// Which reader a listing is for: each family's reader is asked whether the
// first complex response block is laid out as it prints it.
#pragma once

#include <string>
#include <string_view>

#include "common/listing_stream.h"

namespace vandorak {

enum class Layout {
  // The layout the dialogue was first written for: no carriage control,
  // numeric record types; also every listing that no other reader claims,
  // so such listings are read as they always were.
  classic,
  // What MSC, MD, NX/Simcenter and NASTRAN-95 print.
  f06,
};

// Reads the listing from its start up to its first complex acceleration,
// velocity or displacement title and the four lines after it, and leaves
// it rewound. title, when given, receives the run's title: what follows
// "TITLE =" on the first line before that block that sets it (the case
// control echo), trimmed; empty when no line does.
Layout detect_layout(ListingStream& listing, std::string* title = nullptr);

// The run's title a line sets ("TITLE = text", alone or after the echo's
// line count), trimmed; empty when the line sets none (SUBTITLE and XTITLE
// are other settings).
std::string_view title_setting(std::string_view line);

// A short name of the layout, for reports.
const char* layout_name(Layout layout);

}  // namespace vandorak
