// What one response pass over the listing found, kept so that later passes
// for other nodes can be answered without reading the listing again.
//
// A pass reads the listing the same way for every node: the node of
// interest decides only which pairs are written. So one pass can record,
// for a group of nodes at once, every block it met and every pair of those
// nodes. What a pass also depends on is the state it starts in: the
// window's lines from before the rewind (a block title among the first two
// lines takes its frequency from them) and token holder 7 (when a block's
// frequency line is short). The recording notes which of these it used,
// and a replay is allowed only when they are the same as then.
//
// Memory stays within a fixed budget whatever the listing's size: a node's
// pairs are kept in pages, and the full pages beyond the budget go to an
// unnamed temporary file where TMPDIR says (gone when the run ends), read
// back page by page when the node's pass comes. Only when that file cannot
// be had or fills its disk, or the budget cannot even hold a page for every
// node, are the nodes that come last in the list given up, to be recorded
// by a later scan.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/run_state.h"
#include "listing/scanner.h"

namespace vandorak {

// The start state of a pass that can matter to it, or the end state it
// leaves: the window's three lines and the token holders.
struct PassState {
  std::array<std::array<char, kLineSize>, 3> lines{};  // two-back, one-back, current
  TokenHolders tokens;

  void take_from(const LineWindow& window, const TokenHolders& holders);
};

// One pair of a recorded node in a read block.
struct RecordedPair {
  std::uint32_t block;  // the block's place among all blocks met, from 0
  int converted;        // fields the pair's first part converted
  ResponseKind kind;
  float frequency;
  std::array<double, 6> magnitudes;  // T1 T2 T3 R1 R2 R3, when the first part is complete
  // With phases recorded, the pair's phases as printed and how many of
  // them converted (0 when none are recorded).
  std::array<double, 6> phases;
  int phase_count;
};

class ResponseRecording {
 public:
  // 1 MiB of pages in memory: a page for each of 100 nodes and room to
  // spare, so that a run's peak memory is the same for a listing of 5 MB
  // and of 500 MB; the rest waits in the temporary file, which costs about
  // a seventh of the listing's size in disk writes and reads.
  static constexpr std::size_t kDefaultBudget = std::size_t{1} << 20;

  // The temporary file is made in spill_directory, or (empty) where TMPDIR
  // says, else /tmp: never by default beside the run's output, whose disk
  // it would take. A file that cannot be had, or that fills its disk, is
  // given up: the nodes then go to later scans.
  explicit ResponseRecording(std::size_t budget = kDefaultBudget, std::string spill_directory = {});
  ~ResponseRecording();
  ResponseRecording(const ResponseRecording&) = delete;
  ResponseRecording& operator=(const ResponseRecording&) = delete;

  // Starts a recording for the ids at list positions first and later, in
  // list order, as far as the budget holds them.
  void start(const NodeList& nodes, std::size_t first, const LineWindow& window, const TokenHolders& tokens);
  // Drops everything recorded.
  void clear();
  // Whether recordings from the next start on keep each complete pair's
  // phases (52 bytes more a pair).
  void keep_phases(bool keep) { keep_phases_ = keep; }
  bool keeps_phases() const { return keep_phases_; }

  // The ids whose pairs are being recorded.
  const IdSet& wanted() const { return wanted_; }

  // Counts a block met, read or below the frequency threshold.
  void add_block();
  // A pair of a wanted id in the last block counted.
  void add_pair(std::int32_t id, int converted, const NodeRecord& record, ResponseKind kind, float frequency);

  // What the pass used of its start state: a start line (0 two-back,
  // 1 one-back, 2 current) taken as a block's frequency line, or holder 7
  // as the pass found it.
  void used_start_line(int slot) { used_lines_[static_cast<std::size_t>(slot)] = true; }
  void used_start_holder7() { used_holder7_ = true; }
  // Ends the recording: line_origins tells, for each of the window's three
  // lines, the start line it holds (or -1 for a line of the pass), and
  // holders_written which token holders the pass wrote (bit h for holder h).
  void finish(const LineWindow& window, const TokenHolders& tokens, const std::array<int, 3>& line_origins,
              unsigned holders_written);

  // True when a pass for id, starting from this window and these tokens,
  // can be replayed from the recording.
  bool can_replay(std::int32_t id, const LineWindow& window, const TokenHolders& tokens) const;

  // Blocks the recorded pass met.
  std::size_t block_count() const { return block_count_; }
  // Calls visit(const RecordedPair&) for every pair of id, in listing
  // order. Returns 0, or the errno of a page that could not be read back
  // from the temporary file (the pairs before it have been visited).
  template <typename Visit>
  int for_each_pair(std::int32_t id, Visit&& visit) const;

  // Leaves the window and tokens as the recorded pass would have left them
  // from their present state.
  void restore_end_state(LineWindow& window, TokenHolders& tokens) const;

  // Memory the recording holds now.
  std::size_t bytes_held() const;

 private:
  // A node's pairs are kept in pages, one record after another: a tag
  // (block index, kind, whether the magnitudes are wide, fields
  // converted), the block's frequency, then the six magnitudes as short
  // decimals (24 bytes) or, when one of them has no short form, as doubles
  // (48 bytes), and with phases kept, their count (4 bytes) and the six
  // phases as doubles (48 bytes). A pair whose first part is incomplete
  // keeps no magnitudes and no phases: they are never written.
  // Pages are 4 KiB, smaller when the budget would not hold two pages
  // for every node to record (256 bytes at the least).
  static constexpr std::size_t kLargestPage = 4096;
  static constexpr std::size_t kSmallestPage = 256;
  using Page = std::unique_ptr<unsigned char[]>;
  static constexpr std::uint32_t kSpilled = UINT32_MAX;  // a page in the temporary file
  struct PageUse {
    std::uint64_t offset;  // in the temporary file, once spilled
    std::uint32_t page;    // index into pages_, or kSpilled
    std::uint32_t used;    // bytes of records in it
  };
  struct Slot {
    std::int32_t id = 0;
    std::vector<PageUse> pages;
    bool held = true;
  };
  static constexpr std::uint32_t kConvertedMask = 0xf;
  static constexpr std::uint32_t kWideTag = 1u << 4;
  static constexpr std::uint32_t kDisplacementTag = 1u << 5;
  static constexpr int kTagBlockShift = 6;
  static constexpr std::size_t kMostBlocks = std::size_t{1} << (32 - kTagBlockShift);

  Slot* slot_of(std::int32_t id);
  const Slot* slot_of(std::int32_t id) const;
  std::uint32_t take_page();
  bool spill_one_page();
  bool open_spill();
  bool evict_last();
  int read_spilled(const PageUse& use) const;

  std::size_t budget_;
  std::string spill_directory_;
  bool active_ = false;
  bool finished_ = false;
  bool keep_phases_ = false;
  std::vector<Slot> slots_;                 // in list order
  IdSet slot_ids_;                          // the slots' ids, with slot_index_
  std::vector<std::uint32_t> slot_index_;   // by place in slot_ids_
  IdSet wanted_;
  static constexpr std::uint32_t kNoPage = UINT32_MAX;
  std::size_t page_size_ = kLargestPage;
  std::vector<Page> pages_;                   // every page allocated
  std::vector<std::uint32_t> pooled_;         // allocated, not in use
  std::size_t page_uses_ = 0;  // PageUse entries of all slots
  // Full pages still in memory, oldest first: (slot, page of the slot).
  std::deque<std::pair<std::uint32_t, std::uint32_t>> spillable_;
  int spill_fd_ = -1;
  bool spill_failed_ = false;
  std::uint64_t spill_end_ = 0;
  Page read_back_;  // a spilled page read back, kLargestPage bytes
  std::size_t block_count_ = 0;
  PassState start_;
  PassState end_;
  std::array<bool, 3> used_lines_{};
  bool used_holder7_ = false;
  std::array<int, 3> line_origins_{};
  unsigned holders_written_ = 0;
};

template <typename Visit>
int ResponseRecording::for_each_pair(std::int32_t id, Visit&& visit) const {
  const Slot* slot = slot_of(id);
  if (slot == nullptr) return 0;
  for (const PageUse& use : slot->pages) {
    const unsigned char* at = nullptr;
    if (use.page == kSpilled) {
      if (const int error = read_spilled(use); error != 0) return error;
      at = read_back_.get();
    } else {
      at = pages_[use.page].get();
    }
    const unsigned char* const end = at + use.used;
    while (at != end) {
      std::uint32_t tag = 0;
      std::memcpy(&tag, at, sizeof tag);
      at += sizeof tag;
      RecordedPair pair{tag >> kTagBlockShift, static_cast<int>(tag & kConvertedMask),
                        (tag & kDisplacementTag) != 0 ? ResponseKind::displacement : ResponseKind::acceleration,
                        0.0f, {}, {}, 0};
      std::memcpy(&pair.frequency, at, sizeof pair.frequency);
      at += sizeof pair.frequency;
      if (pair.converted == kRecordFields) {
        if ((tag & kWideTag) != 0) {
          std::memcpy(pair.magnitudes.data(), at, sizeof pair.magnitudes);
          at += sizeof pair.magnitudes;
        } else {
          for (double& magnitude : pair.magnitudes) {
            std::uint32_t packed = 0;
            std::memcpy(&packed, at, sizeof packed);
            at += sizeof packed;
            magnitude = short_decimal::unpack(packed);
          }
        }
        if (keep_phases_) {
          std::uint32_t count = 0;
          std::memcpy(&count, at, sizeof count);
          at += sizeof count;
          pair.phase_count = static_cast<int>(count);
          std::memcpy(pair.phases.data(), at, sizeof pair.phases);
          at += sizeof pair.phases;
        }
      }
      visit(pair);
    }
  }
  return 0;
}

}  // namespace vandorak
