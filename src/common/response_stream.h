// What a listing reader hands on of a complex response block: the stream
// of point records that the recording, the response files and the reports
// take, whatever the listing's layout.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vandorak {

enum class ResponseKind { acceleration, displacement, velocity };

// "acc", "dis", "vel": the kind's word in file names and tables.
constexpr const char* kind_word(ResponseKind kind) {
  return kind == ResponseKind::acceleration ? "acc" : kind == ResponseKind::velocity ? "vel" : "dis";
}

// The start of a block, or of one more page of a block.
struct BlockStart {
  long line = 0;          // the title's line number, from 1
  int subcase = 1;
  ResponseKind kind = ResponseKind::displacement;
  bool by_point = false;  // one point over many frequencies (else one frequency, many points)
  float frequency = 0;    // the block's frequency when not by_point
  std::int32_t point = 0; // the block's point when by_point
  bool continued = false; // a further page of the block before it
  std::string_view title; // the title line, trailing blanks left out
};

// One record of a point in a block.
struct PointResponse {
  long line = 0;  // the record's first line
  int subcase = 1;
  ResponseKind kind = ResponseKind::displacement;
  std::int32_t point = 0;
  char type = 'G';  // G grid, S scalar, E extra, H fluid
  int values = 6;   // magnitudes given: 6, or 1 for points that carry one value (T1)
  float frequency = 0;
  std::array<double, 6> magnitudes{};  // T1 T2 T3 R1 R2 R3; those not given are 0
};

// Takes what a reader found, in listing order.
class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  virtual void block(const BlockStart& /*start*/) {}
  virtual void response(const PointResponse& record) = 0;
};

}  // namespace vandorak
