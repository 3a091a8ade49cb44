// The dialogue's stages for the families read point by point: listings of
// the solvers' family, OP2 files and punch files. One read of the file
// records every block; then each subcase's points get their files (in
// subcase_<id>/ when the file has more than one subcase), with the texts
// the dialogue prints.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/listing_stream.h"
#include "common/response_stream.h"
#include "driver/input_family.h"

namespace vandorak {

// The reader of one family read point by point.
class PointReader {
 public:
  virtual ~PointReader() = default;
  // The family's name, for reports.
  virtual const char* name() const = 0;
  // What the file is called in messages: "listing", "OP2 file", "punch file".
  virtual const char* noun() const = 0;
  // Reads the whole file from its start: its natural frequencies (kept
  // for natural_frequencies) and its responses, handed to sink; with
  // threads > 1 a reader may read parts of the file at once.
  virtual ReadResult read(ListingStream& input, ResponseSink& sink, std::uint64_t file_size, unsigned threads) = 0;
  virtual const std::vector<NaturalFrequency>& natural_frequencies() const = 0;
  // The run's title, once read.
  virtual std::string title() const = 0;
  // Why a file that was read without fault holds no response: completes
  // "<noun> 'NAME' holds no frequency response: ".
  virtual std::string no_response(const ReadResult& read) const = 0;
};

std::unique_ptr<InputFamily> make_by_point_family(std::unique_ptr<PointReader> reader);

}  // namespace vandorak
