/*
 * Maps a pair of symbol ids to its merge rule. Pairs of two single bytes go to a direct
 * 65,536-entry table indexed by left << 8 | right. All other pairs go to a linearly probed table
 * keyed by both ids packed into 64 bits.
 */
#include "bpe/pair_ranks.h"

namespace quillex {

void PairRanks::reserve(std::size_t rules) {
  const SlotCount shape = SlotCount::for_entries(rules);
  if (shape.size() > entries_.size()) rehash(shape);
}

void PairRanks::set(SymbolId left, SymbolId right, MergeRule rule) {
  // Because kByteSymbols is a power of two, the OR of both ids is below it only when each id is.
  if ((left | right) < kByteSymbols) {
    if (byte_pairs_.empty()) byte_pairs_.resize(kByteSymbols * kByteSymbols);
    byte_pairs_[left << 8 | right] = rule;
    return;
  }
  // Growth doubles the room for the new count so rehashes stay rare.
  if (entries_.empty() || !shape_.holds(size_ + 1)) rehash(SlotCount::for_entries((size_ + 1) * 2));
  const std::uint64_t key = pack(left, right);
  // The probe stops at the pair's own slot, which is overwritten, or at the first empty one, which
  // takes the new pair.
  for (std::size_t slot = shape_.home(hash_key(key));; slot = shape_.next(slot)) {
    Entry& entry = entries_[slot];
    if (entry.key == key) {
      entry.rule = rule;
      return;
    }
    if (entry.key == kEmptyKey) {
      entry = Entry{key, rule};
      ++size_;
      return;
    }
  }
}

void PairRanks::rehash(SlotCount shape) {
  std::vector<Entry, HugePageAllocator<Entry>> old;
  old.swap(entries_);
  entries_.assign(shape.size(), Entry{kEmptyKey, MergeRule{}});
  shape_ = shape;
  for (const Entry& entry : old) {
    if (entry.key == kEmptyKey) continue;
    std::size_t slot = shape_.home(hash_key(entry.key));
    while (entries_[slot].key != kEmptyKey) slot = shape_.next(slot);
    entries_[slot] = entry;
  }
}

}  // namespace quillex
