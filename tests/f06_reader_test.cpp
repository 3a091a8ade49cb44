/*
 * Checks the listing reader, the layout and title detection and the series store against listings
 * built from the fixtures. Captured keeps every block start and every record the reader emits, in
 * order, so tests can check continuation flags, frequencies, points and magnitudes. Most reads go
 * through a TextListing with a 300-byte buffer, so lines cross buffer refills. The error cases
 * compare only the start of each message. The store tests fill a store in memory and again under
 * byte budgets that make it spill to a file, and expect identical visits in a chosen series order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "recording/point_collector.h"
#include "f06/reader.h"
#include "f06_fixtures.h"
#include "layout/detect.h"
#include "recording/series_store.h"
#include "test_support.h"

namespace vandorak {
namespace {

using namespace f06_fixtures;
using testing::TextListing;

// A sink that appends each block start and each record as they arrive, so their order and count
// can be asserted afterwards.
struct Captured : ResponseSink {
  // Holds only the block fields the tests check.
  struct Block {
    long line;
    int subcase;
    ResponseKind kind;
    bool by_point;
    // Kept as float so the tests can compare it exactly with values such as 20.0f.
    float frequency;
    PointId point;
    // The first test expects this to be set for a later page whose FREQUENCY = value repeats that
    // of the block before it.
    bool continued;
  };
  std::vector<Block> blocks;
  std::vector<PointResponse> records;

  void block(const BlockStart& start) override {
    blocks.push_back({start.line, start.subcase, start.kind, start.by_point, start.frequency, start.point,
                      start.continued});
  }
  void response(const PointResponse& record) override { records.push_back(record); }
};

// Tests pass a small buffer to make the listing arrive in pieces. The default of 4096 still holds
// any fixture line except the padded ones in the long-line test.
f06::ReadResult read(const std::string& text, Captured& captured, std::size_t buffer = 4096) {
  TextListing listing(text, buffer);
  return f06::read_responses(listing, captured);
}

// Two frequencies; the first runs over two pages (points 1 and 2, then 3).
std::string sort1_listing() {
  // The eigenvalue table comes first, so the reader must pass over it. Every page names subcase 1.
  // The 10 Hz block spans pages 2 and 3, with point 3 alone on page 3.
  return eigen_table(1, {12.5, 40.0}) +
         frequency_header(2, 1, 10.0, kAcceleration) +
         point_record(1, 'G', {1.5, 2.5, 0.0, 1e-3, 2e-3, 3e-3}, {10, 20, 30, 40, 50, 60}) +
         point_record(2, 'G', {3.858982e2, 1.0, 1.0, 1.0, 1.0, 1.0}, {0, 0, 0, 0, 0, 359.9999}) +
         frequency_header(3, 1, 10.0, kAcceleration) +
         point_record(3, 'G', {7.0, 8.0, 9.0, 1.0, 2.0, 3.0}, {1, 2, 3, 4, 5, 6}) +
         frequency_header(4, 1, 20.0, kAcceleration) +
         point_record(1, 'G', {0.5, 0.25, 0.125, 1.0, 1.0, 1.0}, {1, 2, 3, 4, 5, 6}) +
         point_record(2, 'G', {4.0, 4.0, 4.0, 4.0, 4.0, 4.0}, {1, 2, 3, 4, 5, 6}) +
         point_record(3, 'G', {5.0, 5.0, 5.0, 5.0, 5.0, 5.0}, {1, 2, 3, 4, 5, 6}) + kEndOfJob;
}

// Four pages but three blocks: page 3 repeats 10 Hz and arrives as a continued block, while page 4
// at 20 Hz starts a new one.
TEST(F06Reader, PagesOfAFrequencyMergeAndEveryRecordCarriesItsBlock) {
  Captured got;
  // With a 300-byte buffer, no page lands whole in one read.
  const f06::ReadResult result = read(sort1_listing(), got, 300);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.warnings.empty());
  ASSERT_EQ(got.blocks.size(), 3u);
  EXPECT_FALSE(got.blocks[0].continued);
  EXPECT_TRUE(got.blocks[1].continued);
  EXPECT_FALSE(got.blocks[2].continued);
  EXPECT_EQ(got.blocks[2].frequency, 20.0f);
  ASSERT_EQ(got.records.size(), 6u);
  // Point 3 appearing fourth at 10 Hz shows that the page-3 record is counted under the first
  // frequency's block.
  const std::int32_t points[] = {1, 2, 3, 1, 2, 3};
  const float frequencies[] = {10, 10, 10, 20, 20, 20};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(got.records[i].point, points[i]) << i;
    EXPECT_EQ(got.records[i].frequency, frequencies[i]) << i;
    EXPECT_EQ(got.records[i].kind, ResponseKind::acceleration);
    // A G record fills all six components.
    EXPECT_EQ(got.records[i].values, 6);
  }
  // field prints 1e-3 as 1.000000E-03, and strtod of that text gives back the same double as the
  // literal, so an exact comparison is sound; 0.0 is printed as text and read as zero.
  EXPECT_EQ(got.records[0].magnitudes, (std::array<double, 6>{1.5, 2.5, 0.0, 1e-3, 2e-3, 3e-3}));
  EXPECT_EQ(got.records[1].magnitudes[0], 3.858982e2);  // exactly as strtod reads it
}

// The collector takes its point list from the first frequency block across both of its pages.
// Nothing arrives late, and all six records reach the store.
TEST(F06Reader, PointsComeFromTheFirstBlockOverAllItsPages) {
  SeriesStore store;
  PointCollector collector(store);
  TextListing listing(sort1_listing(), 4096);
  ASSERT_TRUE(f06::read_responses(listing, collector).ok);
  ASSERT_EQ(collector.points().size(), 3u);
  EXPECT_EQ(collector.points()[2].id, 3);
  EXPECT_TRUE(collector.late_points().empty());
  EXPECT_EQ(store.total(), 6u);
  // The first title keeps the 39 leading blanks that title_lines puts before it.
  EXPECT_EQ(collector.first_title(), std::string("                                       ") + kAcceleration);
}

// With a REAL/IMAGINARY format the magnitude is the hypotenuse of the two lines. (3,4) and (-3,-4)
// both give 5, and (-6,8) gives 10. Squaring 1e-300 would underflow to 0, which is why the test
// expects hypot's value.
TEST(F06Reader, ByPointRealImaginaryTakesTheModulusAndSignsThatTouch) {
  std::string text = point_header(5, 2, 6, kVelocity, true) +
                     frequency_record(0, 'G', {3, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0}, false) +
                     frequency_record(5, 'G', {-3, 1e-300, 0, 0, 0, -6}, {-4, 1e-300, 0, 0, 0, 8}, false);
  // A negative number one column early: its sign touches the field before.
  const std::string touching =
      "0  1.000000E+01    G      1.000000E+00-2.000000E+00   0.0            0.0            0.0            0.0\n"
      "                          0.0           -0.0            0.0            0.0            0.0            0.0\n";
  // The point header used here is page 5, subcase 2, point 6, so every record in it belongs to
  // point 6.
  text += touching + kEndOfJob;
  Captured got;
  const f06::ReadResult result = read(text, got);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(got.records.size(), 3u);
  EXPECT_EQ(got.blocks[0].subcase, 2);
  EXPECT_TRUE(got.blocks[0].by_point);
  for (const PointResponse& record : got.records) {
    EXPECT_EQ(record.point, 6);
    EXPECT_EQ(record.kind, ResponseKind::velocity);
  }
  // frequency_record prints a zero frequency as "0.0", and the reader must accept it as 0 Hz.
  EXPECT_EQ(got.records[0].frequency, 0.0f);
  EXPECT_EQ(got.records[0].magnitudes[0], 5.0);
  EXPECT_EQ(got.records[1].magnitudes[0], 5.0);
  EXPECT_EQ(got.records[1].magnitudes[1], std::hypot(1e-300, 1e-300));  // no underflow to 0
  EXPECT_EQ(got.records[1].magnitudes[5], 10.0);
  EXPECT_EQ(got.records[2].magnitudes[0], 1.0);
  EXPECT_EQ(got.records[2].magnitudes[1], 2.0);
}

// The first block is a by-point SOLUTION SET block holding a modal coordinate. The test expects
// only the second block, at 5 Hz, to be reported, with its G, S and E records.
TEST(F06Reader, ScalarPointsCarryOneValueAndModalCoordinatesArePassedOver) {
  const std::string text = point_header(1, 1, 1, (std::string(kDisplacement) + "  (SOLUTION SET)").c_str(), true) +
                           frequency_record(5, 'M', {0.5}, {0.25}, false) +
                           frequency_header(2, 1, 5.0, kDisplacement) +
                           point_record(7, 'G', {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}) +
                           point_record(900, 'S', {2.5}, {90}) + point_record(901, 'E', {3.5}, {90}) + kEndOfJob;
  Captured got;
  const f06::ReadResult result = read(text, got);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(got.blocks.size(), 1u);  // the solution set is no grid response
  EXPECT_EQ(got.blocks[0].subcase, 1);
  ASSERT_EQ(got.records.size(), 3u);
  // S and E records carry one value.
  EXPECT_EQ(got.records[1].type, 'S');
  EXPECT_EQ(got.records[1].values, 1);
  // The unused components stay zero.
  EXPECT_EQ(got.records[1].magnitudes, (std::array<double, 6>{2.5, 0, 0, 0, 0, 0}));
  EXPECT_EQ(got.records[2].type, 'E');
}

// Carriage returns and blank padding to column 132, as the 1995 listings
// have them, read the same.
TEST(F06Reader, CrLfAndPaddedLinesReadTheSame) {
  // Each line is padded with blanks to 132 columns and ended with CR LF. The padded listing must
  // give the same records as the plain one.
  const std::string plain = sort1_listing();
  std::string padded;
  std::size_t start = 0;
  // The listing ends in a newline, so the loop covers every line and leaves no tail.
  for (std::size_t end = plain.find('\n'); end != std::string::npos; end = plain.find('\n', start)) {
    std::string line = plain.substr(start, end - start);
    if (line.size() < 132) line.append(132 - line.size(), ' ');
    padded += line + "\r\n";
    start = end + 1;
  }
  Captured expected;
  Captured got;
  ASSERT_TRUE(read(plain, expected).ok);
  // The padded listing is read through the small buffer, so long CR LF lines straddle refills.
  const f06::ReadResult result = read(padded, got, 300);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(got.records.size(), expected.records.size());
  for (std::size_t i = 0; i < got.records.size(); ++i) {
    EXPECT_EQ(got.records[i].magnitudes, expected.records[i].magnitudes) << i;
    EXPECT_EQ(got.records[i].point, expected.records[i].point) << i;
  }
}

// The header with its FREQUENCY = value replaced by text.
std::string with_frequency(const std::string& header, const std::string& text) {
  // Replaces everything after the 11 characters of "FREQUENCY =" up to the end of the line. For
  // example, "nan" becomes "      FREQUENCY =  nan". Only the first occurrence is changed.
  std::string changed = header;
  const std::size_t at = changed.find("FREQUENCY =") + 11;
  changed.replace(at, changed.find('\n', at) - at, "  " + text);
  return changed;
}

// A record whose first value is text (right-aligned in its field).
std::string with_value(const std::string& record, const std::string& text) {
  // The first "1.000000E+00" is the T1 number of a record of ones, in columns 28 to 39. A
  // 3-character text such as "nan" gets 9 blanks before it and lands in columns 37 to 39, the
  // column the error messages name. The text may be at most 12 characters long.
  std::string changed = record;
  const std::size_t at = changed.find("1.000000E+00");
  changed.replace(at, 12, std::string(12 - text.size(), ' ') + text);
  return changed;
}

// A frequency block whose subcase line reads line.
std::string header_with_subcase_line(const std::string& line) {
  // The 9 characters "SUBCASE 1" are swapped for the given text, and the rest of the line is left
  // as it was.
  std::string header = frequency_header(1, 1, 10.0, kAcceleration);
  const std::size_t at = header.find("SUBCASE 1");
  header.replace(at, 9, line);
  return header;
}

// Each case breaks one part of an otherwise valid listing. The reader must fail and report a
// message beginning with the expected text.
TEST(F06Reader, WhatBreaksTheLayoutStopsWithItsLineAndWhatWasExpected) {
  const std::string good_record = point_record(1, 'G', {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0});
  const std::string header = frequency_header(1, 1, 10.0, kAcceleration);  // 8 lines: the title is line 5
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  std::string bad_number = good_record;
  bad_number.replace(bad_number.find("1.000000E+00"), 12, "1.0000X0E+00");
  std::string bad_type = good_record;
  // The record head is '0', then the id in 13 columns, then 6 blanks, so index 20 holds the TYPE
  // letter.
  bad_type[20] = 'Q';
  std::string no_second_field_line = good_record.substr(0, good_record.find('\n') + 1) + header;
  const Case cases[] = {
      {"a field that is no number", header + bad_number, "line 9: expected a number in column 28"},
      {"a TYPE letter not known", header + bad_type, "line 9: unknown TYPE letter 'Q'"},
      {"no frequency above the title",
       page_top(1, 1) + title_lines(kAcceleration, false, false) + good_record,
       "line 3: expected 'FREQUENCY = f' or 'POINT-ID = id' on the line above the title"},
      {"pages that disagree", header + good_record + frequency_header(2, 1, 10.0, kAcceleration, true) + good_record,
       "line 16: a page of the block begun at line 5 is REAL/IMAGINARY where its first page was not"},
      {"a heading of the other sort", page_top(1, 1) + "      FREQUENCY =  1.0E+01\n" +
                                          title_lines(kAcceleration, false, true) + good_record,
       "line 8: expected the column heading starting 'POINT ID.'"},
      {"a record without its second line", header + no_second_field_line,
       "line 10: expected the second line of the record begun at line 9"},
      {"a title on the first line", std::string("   ") + kAcceleration + "\n",
       "line 1: expected 'FREQUENCY = f' or 'POINT-ID = id' on the line above the title"},
      {"a plus sign before a minus sign", header + "0          900      S     +-2.500000E+00\n  90.0\n",
       "line 9: expected a number in column 27, found '+-2.5"},
      {"no format line", page_top(1, 1) + "      FREQUENCY =  1.0E+01\n                 " + kAcceleration + "\n\n\n",
       "line 6: expected '(MAGNITUDE/PHASE)' or '(REAL/IMAGINARY)'"},
      // Numbers that are no results.
      {"a frequency of nan", with_frequency(header, "nan") + good_record,
       "line 4: expected a frequency of 0 Hz or more after 'FREQUENCY =', found a frequency that is no finite number"},
      {"a frequency of inf", with_frequency(header, "inf") + good_record,
       "line 4: expected a frequency of 0 Hz or more after 'FREQUENCY =', found a frequency that is no finite"},
      {"a frequency beyond single precision", with_frequency(header, "1.0E+39") + good_record,
       "line 4: expected a frequency of 0 Hz or more after 'FREQUENCY =', found a frequency beyond single"},
      {"a negative frequency", with_frequency(header, "-5.0E+00") + good_record,
       "line 4: expected a frequency of 0 Hz or more after 'FREQUENCY =', found a negative frequency"},
      {"a value of nan", header + with_value(good_record, "nan"), "line 9: expected a number in column 37, found 'nan"},
      {"a magnitude beyond a double",
       frequency_header(1, 1, 10.0, kAcceleration, true) +
           point_record(1, 'G', {1.5e308, 1, 1, 1, 1, 1}, {1.5e308, 0, 0, 0, 0, 0}, false),
       "line 9: the magnitude of the record's value 1 is beyond a double's range"},
      {"a by-point frequency of nan",
       point_header(1, 1, 6, kAcceleration) + with_value(frequency_record(1.0, 'G', {2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}),
                                                         "nan"),
       "line 9: expected a frequency of 0 Hz or more at the record's start, found a frequency that is no finite"},
      // Subcases: the page's own line, in 64 bits, never defaulted.
      {"a subcase id beyond 2^31", header_with_subcase_line("SUBCASE 4294967297") + good_record,
       "line 3: expected a subcase id from 1 to 2147483647 after 'SUBCASE', found 4294967297"},
      {"a subcase id beyond 64 bits", header_with_subcase_line("SUBCASE 99999999999999999999") + good_record,
       "line 3: expected a subcase id from 1 to 2147483647 after 'SUBCASE', found a larger one"},
      {"a subcase id of 0", header_with_subcase_line("SUBCASE 0") + good_record,
       "line 3: expected a subcase id from 1 to 2147483647 after 'SUBCASE', found 0"},
      {"a negative subcase id", header_with_subcase_line("SUBCASE -1") + good_record,
       "line 3: expected a subcase id from 1 to 2147483647 after 'SUBCASE', found -1"},
      {"a page naming its subcase after blocks that named none",
       frequency_header(1, 0, 10.0, kAcceleration) + good_record + frequency_header(2, 1, 20.0, kAcceleration) +
           good_record,
       "line 15: this page names SUBCASE 1 where the pages of the blocks before it named none"},
      {"a new block on a page without a subcase line", header + good_record + frequency_header(2, 0, 20.0, kAcceleration) +
                                                          good_record,
       "line 15: expected a 'SUBCASE' line in the header of this page"},
      // Records that would be passed over: under no title.
      {"a record after the blank line that ended its block", header + good_record + "\n" + good_record,
       "line 12: a record under no title, after the block begun at line 5 ended"},
      {"records after a bare page break", header + good_record + "1\n" + good_record,
       "line 12: a record under no title, after the block begun at line 5 ended"},
      {"a page whose title is missing",
       header + good_record + page_top(2, 1) + "      FREQUENCY =  2.0E+01\n" +
           title_lines(kAcceleration, false, false).substr(title_lines(kAcceleration, false, false).find('\n') + 1) +
           good_record,
       "line 18: a record under no title, after the block begun at line 5 ended"},
      {"a modal coordinate in a block of points", header + "0            5      M      5.000000E-01\n  0.0\n",
       "line 9: a record of TYPE M (a modal coordinate) in a block of points"},
  };
  // rfind with position 0 matches only at the start. This lets several messages above be given as
  // a prefix cut partway through.
  for (const Case& c : cases) {
    Captured got;
    const f06::ReadResult result = read(c.text, got);
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_EQ(result.error.rfind(c.message, 0), 0u) << c.name << ": " << result.error;
  }
}

// A line longer than the stream's buffer is one line, not pieces: the
// blanks after a record do not end its block.
TEST(F06Reader, LongLinesAreReadWhole) {
  const std::string header = frequency_header(1, 1, 10.0, kAcceleration);
  std::string padded = point_record(1, 'G', {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0});
  // Inserts 300 KiB of blanks before the first record's newline, far beyond the 4096-byte buffer.
  // The blanks trail the record's first line and must not end its block.
  padded.insert(padded.find('\n'), std::string(300 << 10, ' '));
  const std::string text = header + padded + point_record(2, 'G', {2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0}) + kEndOfJob;
  Captured got;
  const f06::ReadResult result = read(text, got, 4096);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(got.records.size(), 2u);
  EXPECT_EQ(got.records[1].point, 2);
  EXPECT_TRUE(result.warnings.empty());

  std::string overlong = header + padded;
  overlong.insert(overlong.find("0            1"), std::string(ListingStream::kMaxLineLength + 1, ' '));
  Captured none;
  const f06::ReadResult refused = read(overlong, none, 4096);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "line 9: a line longer than 16 MiB, the longest a listing line may be");
}

// A listing that stops without the solver's closing line says it may be cut.
TEST(F06Reader, AListingWithoutItsEndOfJobLineMayBeCut) {
  const std::string text = frequency_header(1, 1, 10.0, kAcceleration) +
                           point_record(1, 'G', {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0});
  Captured got;
  const f06::ReadResult result = read(text, got);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(got.records.size(), 1u);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0], "the listing may be cut after line 10: it ends without the solver's end-of-job line");
}

TEST(F06Reader, AListingCutInsideARecordWarnsAndKeepsTheRest) {
  const std::string record = point_record(2, 'G', {2, 2, 2, 2, 2, 2}, {0, 0, 0, 0, 0, 0});
  const std::string text = frequency_header(1, 1, 10.0, kAcceleration) +
                           point_record(1, 'G', {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}) +
                           record.substr(0, record.find('\n'));
  Captured got;
  const f06::ReadResult result = read(text, got);
  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_EQ(got.records.size(), 1u);
  ASSERT_EQ(result.warnings.size(), 1u);
  EXPECT_EQ(result.warnings[0], "line 11: the listing ends inside this record; it is left out");
}

// Only the first eigenvalue table counts. It may run on over page breaks, and it is read from its
// cycles column.
TEST(F06NaturalFrequencies, TheFirstTableOnlyWithItsRowsOverPageBreaks) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<double> hz;
  };
  // NASTRAN-95: RADIAN/CYCLIC over FREQUENCY, blank lines and a message box before the rows.
  const std::string nastran95 =
      "                                              R E A L   E I G E N V A L U E S\n\n"
      "   MODE    EXTRACTION       EIGENVALUE            RADIAN              CYCLIC           GENERALIZED\n"
      "    NO.       ORDER                              FREQUENCY           FREQUENCY            MASS\n\n\n"
      "                                     ****************************************\n"
      "+                                             NASTRAN INFORMATION MESSAGE 3307 *\n"
      "                                     *         5 EIGENVALUE(S) AT LOW FREQ.  *\n"
      "                                     ****************************************\n\n"
      "        1         4        9.829971E+04        3.135278E+02        4.989950E+01        1.000000E+00        "
      "9.829971E+04\n"
      "        2         3        0.0                 0.0                 0.0                 1.085996E+02        0.0\n" +
      page_top(9, 1) + "0 MATRIX PHIA\n";
  // The table goes on over a page break, under its repeated title and heading.
  const std::string continued = eigen_table(1, {1.0, 2.0}) + eigen_table(2, {3.0});
  // With BEFORE/AFTER augmentation, only the first table's two rows are kept. In the older layout,
  // the CYCLIC FREQUENCY column gives 4.989950E+01 and 0.0.
  const Case cases[] = {
      {"before and after augmentation", eigen_table(1, {1.0, 2.0}, "BEFORE") + "\n" +
                                            eigen_table(2, {1.0, 2.0, 3.0}, "AFTER") + kEndOfJob,
       {1.0, 2.0}},
      {"NASTRAN-95 with a message box", nastran95, {49.8995, 0.0}},
      {"continued over a page break", continued + "\n", {1.0, 2.0, 3.0}},
      {"no table", frequency_header(1, 1, 10.0, kAcceleration), {}},
  };
  for (const Case& c : cases) {
    // The 300-byte buffer makes the tables cross refills.
    TextListing listing(c.text, 300);
    const std::vector<f06::NaturalFrequency> rows = f06::read_natural_frequencies(listing);
    ASSERT_EQ(rows.size(), c.hz.size()) << c.name;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      // The tolerance covers the seven significant digits printed, for example 49.8995 against
      // 4.989950E+01.
      EXPECT_NEAR(rows[i].hz, c.hz[i], 1e-4) << c.name << " row " << i;
    }
  }
}

// The first complex block decides the layout. The frequency on the subcase line and the unmarked
// records give classic. A header with FREQUENCY = and POINT-ID = lines gives the other family,
// even when the record under it lacks its carriage control or is broken. A listing with no complex
// block falls back to classic.
TEST(LayoutDetection, TheFirstComplexBlockSaysWhichReader) {
  const std::string classic_block =
      "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =  5.000000E+00\n\n"
      "              C O M P L E X   A C C E L E R A T I O N   V E C T O R\n"
      "                         (MAGNITUDE/PHASE)\n\n"
      "      POINT ID.   TYPE          T1             T2             T3             R1             R2             R3\n"
      "\n"
      "           101       1    3.607308E+02   3.889839E+02   3.945736E+02   1.508049E-03   1.500799E-03   1.5E-03\n"
      "                             0.1346        -0.0078        -0.0338       178.2079        -1.8058       178.0234\n";
  // An odd header: "FREQUENCY =" right above the title, as the other family prints it.
  const std::string classic_odd =
      "      SEMFREQ RUN     SUBCASE 1     FREQUENCY =  5.000000E+00\n"
      "      FREQUENCY =  5.000000E+00\n" + classic_block.substr(classic_block.find("   C O M P"));
  struct Case {
    const char* name;
    std::string text;
    Layout layout;
  };
  const Case cases[] = {
      {"classic", classic_block, Layout::classic},
      {"classic with a FREQUENCY = line above the title", classic_odd, Layout::classic},
      {"no complex block", eigen_table(1, {1.0}), Layout::classic},
      {"by frequency", sort1_listing(), Layout::f06},
      {"by point", point_header(1, 1, 6, kDisplacement) + frequency_record(0, 'G', {1, 0, 0, 0, 0, 0}, {0}),
       Layout::f06},
      {"a record without its carriage control",
       frequency_header(1, 1, 5.0, kAcceleration) + " " + point_record(3, 'G', {1, 1, 1, 1, 1, 1}, {0}).substr(1),
       Layout::f06},
      {"this family's header with a broken record",
       frequency_header(1, 1, 5.0, kAcceleration) + "0   junk\n", Layout::f06},
  };
  for (const Case& c : cases) {
    TextListing listing(c.text, 300);
    EXPECT_EQ(detect_layout(listing), c.layout) << c.name;
    EXPECT_EQ(listing.consumed(), 0u) << c.name;  // left rewound
  }
}

// Only a line whose setting is TITLE itself counts. A leading line number, carriage control,
// blanks around '=' and a trailing CR LF are passed over. SUBTITLE, XTITLE and JOB TITLE do not
// count, and neither does an empty value or a TITLE with no '='.
TEST(Detection, TheRunsTitleIsTheFirstTitleSettingBeforeTheBlocks) {
  struct Case {
    const char* line;
    const char* title;
  };
  const Case cases[] = {
      {"     TITLE = VANDORAK SAMPLE  BRACKET   ", "VANDORAK SAMPLE  BRACKET"},
      {"                  2      TITLE    = FREQUENCY RESPONSE OF A BEAM\r\n", "FREQUENCY RESPONSE OF A BEAM"},
      {"0                 1      TITLE=A", "A"},
      {"     SUBTITLE = NOT THE TITLE", ""},
      {"                 37           XTITLE =   FREQUENCY (HERTZ)", ""},
      {" JOB TITLE =  SET ELSEWHERE", ""},
      {"     TITLE =   ", ""},
      {"     TITLE OF THE RUN", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(title_setting(c.line), c.title) << c.line;

  // The first TITLE setting is taken. The SUBTITLE before it and the second TITLE after it are
  // ignored.
  const std::string text = "     SUBTITLE = FIRST\n     TITLE = THE RUN\n     TITLE = LATER\n" + sort1_listing();
  TextListing listing(text, 300);
  std::string title;
  EXPECT_EQ(detect_layout(listing, &title), Layout::f06);
  EXPECT_EQ(title, "THE RUN");
  TextListing untitled(sort1_listing(), 300);
  // With no TITLE setting, the output must be overwritten with an empty string, not left as it
  // was.
  title = "left over";
  detect_layout(untitled, &title);
  EXPECT_EQ(title, "");
}

// Collects what a visit hands back.
struct Visit : SeriesVisitor {
  std::vector<std::pair<std::uint32_t, float>> seen;
  bool begin_series(std::uint32_t series) override {
    seen.emplace_back(series, -1.0f);
    return true;
  }
  bool record(const StoredRecord& record) override {
    seen.emplace_back(record.series, record.frequency);
    return true;
  }
  bool end_series(std::uint32_t) override { return true; }
};

// Each of the 500 blocks adds one record to series 0 and series 2 and five to series 1. That is
// 3,500 records, with series 1 at frequencies block*10 + copy.
TEST(SeriesStore, BeyondItsBudgetGivesBackWhatItHeldInMemory) {
  // Three series interleaved as blocks by frequency list them, one of them
  // much larger than the smallest budget.
  auto fill = [](SeriesStore& store) {
    for (int block = 0; block < 500; ++block) {
      for (std::uint32_t series = 0; series < 3; ++series) {
        for (int copies = 0; copies < (series == 1 ? 5 : 1); ++copies) {
          StoredRecord record;
          record.series = series;
          record.frequency = static_cast<float>(block * 10 + copies);
          record.magnitudes[0] = block;
          ASSERT_EQ(store.add(record), 0);
        }
      }
    }
  };
  SeriesStore in_memory;
  fill(in_memory);
  EXPECT_EQ(in_memory.spilled_bytes(), 0u);
  const std::vector<std::uint32_t> order = {2, 0, 1};
  Visit expected;
  ASSERT_EQ(in_memory.visit(order, expected), 0);
  // Three series starts plus 500 × 7 records.
  ASSERT_EQ(expected.seen.size(), 3u + 500 * 7);
  // Entry 0 is the start of series 2, first in the order. Its first record comes from block 0 at
  // frequency 0.
  EXPECT_EQ(expected.seen[1], std::make_pair(2u, 0.0f));
  // Series 1 is visited last. Its final record is block 499, copy 4, so 499 × 10 + 4 = 4994, which
  // shows records come back in the order they were added.
  EXPECT_EQ(expected.seen.back(), std::make_pair(1u, 4994.0f));
  // Runs sorted and indexed, and (an index of at most 4 series) the file
  // read whole; budgets of 64 records, 100 (runs ending mid-block, series
  // of 3 records left in memory) and 3,000 (series 1 alone over it).
  for (const std::size_t budget : {64, 100, 3000}) {
    for (const std::size_t index : {SeriesStore::kDefaultRunSeries, std::size_t{4}}) {
      SCOPED_TRACE("budget " + std::to_string(budget) + ", index " + std::to_string(index));
      // The budget is given in bytes, as a count of whole records.
      SeriesStore spilled(budget * sizeof(StoredRecord), index);
      fill(spilled);
      EXPECT_GT(spilled.spilled_bytes(), 0u);
      Visit got;
      ASSERT_EQ(spilled.visit(order, got), 0);
      // Spilled or not, the visit must produce the same sequence as the in-memory store.
      EXPECT_EQ(got.seen, expected.seen);
    }
  }
}

// Spilled records come back whole: without their phases in the file when
// none are kept (64 bytes a record there), with them when they are.
TEST(SeriesStore, SpilledRecordsComeBackWithWhatIsKept) {
  // Keeps full copies of each record so every field can be compared after spilling.
  struct Whole : SeriesVisitor {
    std::vector<StoredRecord> seen;
    bool begin_series(std::uint32_t) override { return true; }
    bool record(const StoredRecord& record) override {
      seen.push_back(record);
      return true;
    }
    bool end_series(std::uint32_t) override { return true; }
  };
  struct Case {
    bool kept;
    std::size_t budget;
    std::size_t index;
  };
  // Budgets below a series (143 records) and of about two; runs indexed,
  // and the file read whole.
  const std::vector<Case> cases = {{false, 64, SeriesStore::kDefaultRunSeries},
                                   {true, 64, SeriesStore::kDefaultRunSeries},
                                   {false, 300, SeriesStore::kDefaultRunSeries},
                                   {true, 300, SeriesStore::kDefaultRunSeries},
                                   {false, 64, 10},
                                   {true, 300, 10}};
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(test.kept ? "phases kept" : "no phases") + ", budget " + std::to_string(test.budget) +
                 ", index " + std::to_string(test.index));
    const bool kept = test.kept;
    SeriesStore store(test.budget * sizeof(StoredRecord), test.index);
    store.phases_kept(kept);
    // Records go to series n % 7. Series 0 to 5 get 143 records each and series 6 gets 142. Kind
    // and values vary with n so each field's round trip is checked.
    for (int n = 0; n < 1000; ++n) {
      StoredRecord record;
      record.series = static_cast<std::uint32_t>(n % 7);
      record.kind = static_cast<std::uint8_t>(n % 3);
      record.values = n % 5 == 0 ? 1 : 6;
      record.frequency = static_cast<float>(n) * 0.5f;
      for (int c = 0; c < 6; ++c) {
        // The values end in .125, which is exact in binary, so exact comparison after the file
        // round trip is sound.
        record.magnitudes[c] = n * 10.0 + c + 0.125;
        // Phases are written as zero when they are not kept, so the same check covers both
        // settings.
        record.phases[c] = kept ? (n + c) % 360 : 0.0;
      }
      ASSERT_EQ(store.add(record), 0);
    }
    // A spilled record with phases is 112 bytes: the 64 without them plus six 8-byte phases, 48
    // bytes. The file size must be a whole number of records.
    EXPECT_EQ(store.spilled_bytes() % (kept ? 112 : 64), 0u);
    EXPECT_GT(store.spilled_bytes(), 0u);
    Whole whole;
    // The visit order is a permutation of all seven series, unlike their numeric order.
    ASSERT_EQ(store.visit({3, 0, 6, 1, 2, 4, 5}, whole), 0);
    ASSERT_EQ(whole.seen.size(), 1000u);
    std::size_t at = 0;
    for (const std::uint32_t series : {3u, 0u, 6u, 1u, 2u, 4u, 5u}) {
      // Within a series, n steps by 7, so records must come back in the order they were added.
      for (int n = static_cast<int>(series); n < 1000; n += 7, ++at) {
        const StoredRecord& got = whole.seen[at];
        ASSERT_EQ(got.series, series);
        EXPECT_EQ(got.kind, n % 3);
        EXPECT_EQ(got.values, n % 5 == 0 ? 1 : 6);
        EXPECT_EQ(got.frequency, static_cast<float>(n) * 0.5f);
        for (int c = 0; c < 6; ++c) {
          EXPECT_EQ(got.magnitudes[c], n * 10.0 + c + 0.125);
          EXPECT_EQ(got.phases[c], kept ? (n + c) % 360 : 0.0);
        }
      }
    }
  }
}

}  // namespace
}  // namespace vandorak
