#include "listing/response_recording.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/temp_file.h"

namespace vandorak {

void PassState::take_from(const LineWindow& window, const TokenHolders& holders) {
  std::memcpy(lines[0].data(), window.two_back, kLineSize);
  std::memcpy(lines[1].data(), window.one_back, kLineSize);
  std::memcpy(lines[2].data(), window.current, kLineSize);
  tokens = holders;
}

ResponseRecording::ResponseRecording(std::size_t budget, std::string spill_directory)
    : budget_(budget),
      spill_directory_(std::move(spill_directory)),
      read_back_(std::make_unique<unsigned char[]>(kLargestPage)) {}

ResponseRecording::~ResponseRecording() {
  if (spill_fd_ >= 0) ::close(spill_fd_);
}

void ResponseRecording::clear() {
  active_ = finished_ = false;
  slots_.clear();
  slot_ids_.clear();
  slot_index_.clear();
  wanted_.clear();
  // The pages stay allocated for the next recording, and the temporary
  // file is written again from its start.
  pooled_.clear();
  for (std::uint32_t i = 0; i < pages_.size(); ++i) pooled_.push_back(i);
  page_uses_ = 0;
  spillable_.clear();
  spill_end_ = 0;
  block_count_ = 0;
  used_lines_ = {};
  used_holder7_ = false;
}

void ResponseRecording::start(const NodeList& nodes, std::size_t first, const LineWindow& window,
                              const TokenHolders& tokens) {
  clear();
  active_ = true;
  start_.take_from(window, tokens);
  for (std::size_t i = first; i < nodes.size(); ++i) {
    if (wanted_.contains(nodes[i])) continue;
    wanted_.insert(nodes[i]);
    Slot slot;
    slot.id = nodes[i];
    slots_.push_back(std::move(slot));
  }
  // Two pages a node at least, so that full pages can make way for new
  // ones through the temporary file.
  const std::size_t page_size =
      std::clamp(std::bit_floor(budget_ / (2 * std::max<std::size_t>(slots_.size(), 1))), kSmallestPage, kLargestPage);
  if (page_size != page_size_) {
    page_size_ = page_size;
    pages_.clear();
    pooled_.clear();
  }
  std::vector<std::uint32_t> order(slots_.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return slots_[a].id < slots_[b].id; });
  for (std::uint32_t i : order) {
    slot_ids_.insert(slots_[i].id);
    slot_index_.push_back(i);
  }
  if (slots_.empty()) active_ = false;
}

ResponseRecording::Slot* ResponseRecording::slot_of(std::int32_t id) {
  const std::size_t at = slot_ids_.position(id);
  if (at == IdSet::npos) return nullptr;
  Slot& slot = slots_[slot_index_[at]];
  return slot.held ? &slot : nullptr;
}

const ResponseRecording::Slot* ResponseRecording::slot_of(std::int32_t id) const {
  return const_cast<ResponseRecording*>(this)->slot_of(id);
}

std::size_t ResponseRecording::bytes_held() const {
  return pages_.size() * page_size_ + page_uses_ * sizeof(PageUse) +
         spillable_.size() * sizeof(decltype(spillable_)::value_type);
}

// Gives up the node that comes last in the list; its pages in memory go to
// the pool. Returns false when no node is left.
bool ResponseRecording::evict_last() {
  for (auto slot = slots_.rbegin(); slot != slots_.rend(); ++slot) {
    if (!slot->held) continue;
    slot->held = false;
    wanted_.erase(slot->id);
    for (const PageUse& use : slot->pages) {
      if (use.page != kSpilled) pooled_.push_back(use.page);
    }
    page_uses_ -= slot->pages.size();
    slot->pages.clear();
    slot->pages.shrink_to_fit();
    return true;
  }
  return false;
}

// The temporary file, made on first need: unnamed in the spill directory
// (or the temporary directory) where the file system allows it, else the
// C library's. False when neither
// can be had.
bool ResponseRecording::open_spill() {
  if (spill_fd_ >= 0) return true;
  if (spill_failed_) return false;
  spill_fd_ = open_unnamed_temp_file(spill_directory_);
  spill_failed_ = spill_fd_ < 0;
  return !spill_failed_;
}

// Writes the oldest full page in memory to the temporary file and puts its
// memory in the pool. False when there is none, or the file cannot take it
// (the file is then given up for the rest of the run).
bool ResponseRecording::spill_one_page() {
  while (!spillable_.empty()) {
    const auto [slot_index, use_index] = spillable_.front();
    Slot& slot = slots_[slot_index];
    if (!slot.held || use_index >= slot.pages.size() || slot.pages[use_index].page == kSpilled) {
      spillable_.pop_front();  // its node was given up
      continue;
    }
    if (!open_spill()) return false;
    PageUse& use = slot.pages[use_index];
    const unsigned char* bytes = pages_[use.page].get();
    std::size_t written = 0;
    while (written < use.used) {
      const ssize_t n = ::pwrite(spill_fd_, bytes + written, use.used - written,
                                 static_cast<off_t>(spill_end_ + written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        spill_failed_ = true;
        return false;
      }
      written += static_cast<std::size_t>(n);
    }
    spillable_.pop_front();
    pooled_.push_back(use.page);
    use.page = kSpilled;
    use.offset = spill_end_;
    spill_end_ += use.used;
    return true;
  }
  return false;
}

int ResponseRecording::read_spilled(const PageUse& use) const {
  std::size_t got = 0;
  while (got < use.used) {
    const ssize_t n =
        ::pread(spill_fd_, read_back_.get() + got, use.used - got, static_cast<off_t>(use.offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;  // the file is shorter than what was written to it
    got += static_cast<std::size_t>(n);
  }
  return 0;
}

// A page for new pairs, within the budget: a pooled one, a new one, or the
// memory of a full page sent to the temporary file; failing all of these,
// the last nodes are given up for it. kNoPage when no node is left.
std::uint32_t ResponseRecording::take_page() {
  for (;;) {
    if (!pooled_.empty()) {
      const std::uint32_t page = pooled_.back();
      pooled_.pop_back();
      return page;
    }
    if (bytes_held() + page_size_ + sizeof(PageUse) <= budget_) {
      const auto page = static_cast<std::uint32_t>(pages_.size());
      pages_.push_back(std::make_unique<unsigned char[]>(page_size_));
      return page;
    }
    if (spill_one_page()) continue;
    if (!evict_last()) return kNoPage;
  }
}

void ResponseRecording::add_block() {
  if (!active_) return;
  ++block_count_;
  // Block indices must fit their tag.
  if (block_count_ >= kMostBlocks) clear();
}

void ResponseRecording::add_pair(std::int32_t id, int converted, const NodeRecord& record, ResponseKind kind,
                                 float frequency) {
  if (!active_) return;
  Slot* slot = slot_of(id);
  if (slot == nullptr) return;
  std::uint32_t tag = static_cast<std::uint32_t>(block_count_ - 1) << kTagBlockShift |
                      static_cast<std::uint32_t>(converted);
  if (kind == ResponseKind::displacement) tag |= kDisplacementTag;
  std::size_t size = sizeof tag + sizeof frequency;
  if (converted == kRecordFields) {
    const bool wide = std::find(record.short_forms.begin(), record.short_forms.end(), 0u) != record.short_forms.end();
    if (wide) tag |= kWideTag;
    size += wide ? 6 * sizeof(double) : sizeof record.short_forms;
    if (keep_phases_) size += sizeof(std::uint32_t) + sizeof record.phase;
  }
  if (slot->pages.empty() || slot->pages.back().used + size > page_size_) {
    if (!slot->pages.empty()) {
      // The slot's last page is full: it may go to the temporary file, even
      // to make room for the slot's next one.
      spillable_.emplace_back(static_cast<std::uint32_t>(slot - slots_.data()),
                              static_cast<std::uint32_t>(slot->pages.size() - 1));
    }
    const std::uint32_t page = take_page();
    if (page == kNoPage) {
      clear();
      return;
    }
    // The slot itself may have been the one given up to make room.
    slot = slot_of(id);
    if (slot == nullptr) {
      pooled_.push_back(page);
      return;
    }
    slot->pages.push_back({0, page, 0});
    ++page_uses_;
  }
  PageUse& use = slot->pages.back();
  unsigned char* at = pages_[use.page].get() + use.used;
  std::memcpy(at, &tag, sizeof tag);
  at += sizeof tag;
  std::memcpy(at, &frequency, sizeof frequency);
  at += sizeof frequency;
  if (converted == kRecordFields) {
    if ((tag & kWideTag) != 0) {
      const std::array<double, 6> magnitudes = record.magnitudes();
      std::memcpy(at, magnitudes.data(), sizeof magnitudes);
      at += sizeof magnitudes;
    } else {
      std::memcpy(at, record.short_forms.data(), sizeof record.short_forms);
      at += sizeof record.short_forms;
    }
    if (keep_phases_) {
      const auto count = static_cast<std::uint32_t>(record.phase_count);
      std::memcpy(at, &count, sizeof count);
      at += sizeof count;
      std::memcpy(at, record.phase.data(), sizeof record.phase);
    }
  }
  use.used += static_cast<std::uint32_t>(size);
}

void ResponseRecording::finish(const LineWindow& window, const TokenHolders& tokens,
                               const std::array<int, 3>& line_origins, unsigned holders_written) {
  if (!active_) return;
  end_.take_from(window, tokens);
  line_origins_ = line_origins;
  holders_written_ = holders_written;
  finished_ = true;
}

bool ResponseRecording::can_replay(std::int32_t id, const LineWindow& window, const TokenHolders& tokens) const {
  if (!active_ || !finished_ || slot_of(id) == nullptr) return false;
  const char* lines[3] = {window.two_back, window.one_back, window.current};
  for (std::size_t i = 0; i < 3; ++i) {
    if (used_lines_[i] && std::memcmp(lines[i], start_.lines[i].data(), kLineSize) != 0) return false;
  }
  return !used_holder7_ || std::memcmp(tokens.fields[6].data(), start_.tokens.fields[6].data(), kTokenSize) == 0;
}

void ResponseRecording::restore_end_state(LineWindow& window, TokenHolders& tokens) const {
  PassState now;
  now.take_from(window, tokens);
  char* lines[3] = {window.two_back, window.one_back, window.current};
  for (std::size_t i = 0; i < 3; ++i) {
    const int origin = line_origins_[i];
    const char* source = origin < 0 ? end_.lines[i].data() : now.lines[static_cast<std::size_t>(origin)].data();
    std::memcpy(lines[i], source, kLineSize);
  }
  for (std::size_t h = 0; h < kTokenCount; ++h) {
    if ((holders_written_ >> h & 1u) != 0) tokens.fields[h] = end_.tokens.fields[h];
  }
}

}  // namespace vandorak
