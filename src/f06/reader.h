// The reader of the listings that MSC, MD, NX/Simcenter and NASTRAN-95
// print: carriage control in column 1, pages that repeat a block's whole
// header, SORT1 blocks (one frequency, "FREQUENCY =" above the title) and
// SORT2 blocks (one point, "POINT-ID =" above the title), magnitude/phase
// or real/imaginary records whose first line carries a TYPE letter.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/listing_stream.h"
#include "common/response_stream.h"

namespace vandorak::f06 {

// The lines around the first complex response title of a listing: the two
// before it, the title, and the four after it (empty where the listing
// ended).
struct TitleLines {
  long title_line = 0;
  std::array<std::string, 7> lines;  // T-2 .. T+4

  const std::string& at(int offset) const { return lines[static_cast<std::size_t>(offset + 2)]; }
};

// True when the block around a listing's first complex response title is
// laid out as this family prints it: its first record (at once after the
// heading) carries a TYPE letter after its id or frequency, or its header
// has this family's shape ("FREQUENCY =" or "POINT-ID =" above the title,
// a format line, a heading, a record at once after it).
bool claims(const TitleLines& head);

using vandorak::NaturalFrequency;

// The rows of the listing's first real-eigenvalue table, from the
// listing's current position (the table continued over page breaks;
// message boxes and blank lines before its rows passed over). Hz is the
// fifth number of a row, the CYCLES or CYCLIC column.
std::vector<NaturalFrequency> read_natural_frequencies(ListingStream& listing);

using vandorak::ReadResult;

// Reads every complex acceleration, velocity and displacement block from
// the listing's current position to its end, handing each block start and
// each point record to sink in listing order. Blocks of modal coordinates
// ("(SOLUTION SET)") are passed over. Stops at the first line that breaks
// the layout, with its number and what was expected there.
//
// With split_near > 0 (and a listing read from its start), a second
// thread reads the part from the first page header at or after that byte
// offset on while this one reads the part before it; what the second read
// is handed on when this one comes to that header between blocks in the
// same state, and read again here otherwise: sink gets the same calls
// either way. sink's wants_phases is asked from the second thread.
// *in_two, when given, tells whether the second reader's part was taken.
ReadResult read_responses(ListingStream& listing, ResponseSink& sink, std::uint64_t split_near = 0,
                          bool* in_two = nullptr);

}  // namespace vandorak::f06
