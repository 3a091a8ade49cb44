#include <array>
#include <cerrno>
#include <cinttypes>
#include <climits>

#include "listing/passes.h"
#include "listing/scanner.h"

namespace vandorak {

namespace {

constexpr int kLinesAfterTitle = 4;
constexpr int kFrequencyToken = 7;

// Reads record pairs while each starts with a node id, appending the ids to
// the console, the node-list file and state.nodes. written turns false at
// the first failed write to the file, whose errno the unit keeps.
void list_block_nodes(RunState& state, const Console& console, std::FILE* node_file, bool& written) {
  ListingStream& listing = state.listing;
  while (read_node_record(state.record, listing) >= 1) {
    const long id = state.record.node_id;
    std::fprintf(console.out, "\n %ld", id);
    if (std::fprintf(node_file, "\n %ld", id) < 0 && written) {
      written = false;
      state.units[kNodeListUnit].error = errno;
    }
    state.nodes.push_back(state.record.node_id);
  }
}

// Lists one page of the block whose title is the window's current line:
// echoes the title, splits the line two reads back into the token holders,
// skips the lines after the title and lists the records. Returns how many
// tokens the split stored.
int list_block_page(RunState& state, const Console& console, std::FILE* node_file, bool& written) {
  std::fprintf(console.out, "\n %s \n", state.window.current);
  const int stored = split_header_tokens(state.tokens, state.window.two_back, kTokenCount);
  skip_lines(state.window, state.listing, kLinesAfterTitle);
  list_block_nodes(state, console, node_file, written);
  return stored;
}

// The line window and the token holders, kept while discovery looks past a
// block so that a look-ahead that finds no further page leaves no trace.
class WindowSnapshot {
 public:
  WindowSnapshot(const LineWindow& window, const TokenHolders& tokens)
      : buffers_(window.buffers),
        two_back_(window.two_back),
        one_back_(window.one_back),
        current_(window.current),
        scratch_(window.scratch),
        tokens_(tokens) {}

  void restore(LineWindow& window, TokenHolders& tokens) const {
    window.buffers = buffers_;
    window.two_back = two_back_;
    window.one_back = one_back_;
    window.current = current_;
    window.scratch = scratch_;
    tokens = tokens_;
  }

 private:
  std::array<std::array<char, kLineSize>, 4> buffers_;
  // The roles point into the window's own buffers, which next_line rotates.
  char* two_back_;
  char* one_back_;
  char* current_;
  char* scratch_;
  TokenHolders tokens_;
};

// Reads on from the end of a block's records to the next block title or run
// summary. A block that does not fit a page goes on after the page break
// under its whole header again, the line two reads before the title holding
// the same frequency: true when the title found is such a page of the block
// at frequency, the window then standing at that title. Otherwise the
// window and token holders are put back as they were, and false.
bool next_block_page(RunState& state, float frequency) {
  const WindowSnapshot before(state.window, state.tokens);
  while (next_line(state.window, state.listing)) {
    const char* line = state.window.current;
    if (line_contains(line, kSummaryWarnings) || line_contains(line, kSummaryFatal)) break;
    if (line_contains(line, kAccelerationTitle)) {
      TokenHolders probe;
      const bool same_block =
          split_header_tokens(probe, state.window.two_back, kTokenCount) >= kFrequencyToken &&
          static_cast<float>(convert_token(probe.token(kFrequencyToken))) == frequency;
      if (same_block) return true;
      break;
    }
    if (line_contains(line, kDisplacementTitle)) break;
  }
  before.restore(state.window, state.tokens);
  return false;
}

}  // namespace

DiscoveryResult discover_nodes(RunState& state, const Console& console) {
  std::fprintf(console.out, "\n\n nodes \n");
  FileUnit& node_unit = state.units[kNodeListUnit];
  node_unit.stream = state.units.open(kNodeListUnit, "w");
  if (node_unit.stream == nullptr) return DiscoveryResult::node_file_error;
  std::fprintf(console.out, "\n open %s \n", node_unit.name.c_str());

  ListingStream& listing = state.listing;
  DiscoveryResult result = DiscoveryResult::no_block;
  bool written = true;
  while (next_line(state.window, listing)) {
    if (!line_contains(state.window.current, kAccelerationTitle)) continue;
    state.nodes.clear();
    const int stored = list_block_page(state, console, node_unit.stream, written);
    // A frequency line too short to name the block cannot be matched on a
    // later page: the block is taken as one page.
    if (!state.nodes.empty() && stored >= kFrequencyToken) {
      const float frequency = static_cast<float>(convert_token(state.tokens.token(kFrequencyToken)));
      while (next_block_page(state, frequency)) list_block_page(state, console, node_unit.stream, written);
    }
    std::fprintf(console.out, "\n\n %d nodes detected \n\n", static_cast<int>(state.nodes.size()));
    if (state.nodes.empty()) {
      result = DiscoveryResult::zero_nodes;
      break;
    }
    listing.rewind();
    result = DiscoveryResult::found;
    break;
  }

  const bool closed = std::fclose(node_unit.stream) == 0;
  if (!closed && written) node_unit.error = errno;
  node_unit.stream = nullptr;
  if (!written || !closed) return DiscoveryResult::node_file_error;
  return result;
}

std::size_t parse_node_list(const char* text, std::size_t size, NodeList& nodes, std::size_t count) {
  const char* p = text;
  const char* const end = text + size;
  std::size_t converted = 0;
  for (std::size_t i = 0; i < count && i < nodes.size(); ++i) {
    // One "%ld" conversion: white space, a sign, digits. A sign without a
    // digit after it is consumed all the same, as the C library does.
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    if (p == end) break;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p == end || *p < '0' || *p > '9') continue;
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      const auto digit = static_cast<std::uint64_t>(*p - '0');
      if (magnitude > (UINT64_MAX - digit) / 10) overflow = true;
      if (!overflow) magnitude = magnitude * 10 + digit;
    }
    // Beyond 32 bits (the conversion clamps to 64 bits): the place keeps its id.
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    ++converted;
    if (overflow || magnitude > limit) continue;
    nodes[i] = negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(magnitude))
                        : static_cast<std::int32_t>(magnitude);
  }
  return converted;
}

void read_node_list(RunState& state, std::size_t count) {
  FileUnit& node_unit = state.units[kNodeListUnit];
  node_unit.stream = state.units.open(kNodeListUnit, "rb");
  // The list in memory holds the same ids: carry on with it.
  if (node_unit.stream == nullptr) return;
  // Read whole; the same text as at the last pass gives the same ids.
  std::string& text = state.node_list_text;
  std::string& previous = state.node_list_previous;
  text.clear();
  char chunk[65536];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, node_unit.stream)) > 0;) text.append(chunk, got);
  std::fclose(node_unit.stream);
  node_unit.stream = nullptr;
  if (state.node_list_parsed && text == previous && count == state.node_list_count) return;
  parse_node_list(text.data(), text.size(), state.nodes, count);
  previous.swap(text);
  state.node_list_parsed = true;
  state.node_list_count = count;
}

}  // namespace vandorak
