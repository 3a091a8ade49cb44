// The node list read back at every pass: the fast reading of the
// node-list file against the C library's fscanf on odd contents.
#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <random>
#include <string>

#include "listing/passes.h"
#include "test_support.h"

namespace vandorak {
namespace {

// What the loop of "%ld" conversions with fscanf gives.
NodeList with_fscanf(const std::string& text, NodeList nodes, std::size_t count) {
  std::FILE* file = testing::file_with(text);
  for (std::size_t i = 0; i < count && i < nodes.size(); ++i) {
    std::int64_t id = 0;
    if (std::fscanf(file, "%" SCNd64, &id) != 1) continue;
    if (id < INT32_MIN || id > INT32_MAX) continue;
    nodes[i] = static_cast<std::int32_t>(id);
  }
  std::fclose(file);
  return nodes;
}

NodeList with_parser(const std::string& text, NodeList nodes, std::size_t count) {
  parse_node_list(text.data(), text.size(), nodes, count);
  return nodes;
}

TEST(NodeListParse, GivesWhatFscanfGivesOnOddContents) {
  const char* const texts[] = {
      "\n 101\n 106\n 113",   "  -7 +12 007 0101 0x65", "2147483647 2147483648 -2147483648 -2147483649",
      "99999999999999999999999 5", "- 5 + 6", "+a 5", "12abc 7", "\t\v\f\r 3\n",
      "", "   ", "-", "1-2", "3 +", "9223372036854775808 1",
      "-9223372036854775809 2", "00000000000000000000000000042",
  };
  const NodeList start = {-1, -2, -3, -4, -5};
  for (const char* text : texts) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{2}, std::size_t{5}, std::size_t{9}}) {
      EXPECT_EQ(with_parser(text, start, count), with_fscanf(text, start, count)) << "'" << text << "' " << count;
    }
  }
  const std::string with_nul("4\0 5", 4);
  EXPECT_EQ(with_parser(with_nul, start, 5), with_fscanf(with_nul, start, 5));
}

TEST(NodeListParse, GivesWhatFscanfGivesOnRandomTexts) {
  std::mt19937 random(20261212);
  const char pieces[][24] = {" ", "\n", "\t", "+", "-", "0", "7", "42", "2147483648", "99999999999999999999",
                             "x", "\r\n", "-0", "+00012", "\v"};
  for (int trial = 0; trial < 2000; ++trial) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) text += pieces[random() % std::size(pieces)];
    const NodeList start = {11, 22, 33, 44};
    EXPECT_EQ(with_parser(text, start, 4), with_fscanf(text, start, 4)) << "'" << text << "'";
    if (::testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace vandorak
