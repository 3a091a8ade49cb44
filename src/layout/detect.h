// Which reader a listing is for: each family's reader is asked whether the
// first complex response block is laid out as it prints it.
#pragma once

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
// it rewound.
Layout detect_layout(ListingStream& listing);

}  // namespace vandorak
