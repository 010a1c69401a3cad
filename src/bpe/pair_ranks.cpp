#include "bpe/pair_ranks.h"

namespace quillex {

void PairRanks::reserve(std::size_t rules) {
  std::size_t capacity = 16;
  // Kept at most 5/8 full so that misses, the common case, stay short.
  while (capacity * 5 < rules * 8) capacity *= 2;
  if (capacity > entries_.size()) rehash(capacity);
}

void PairRanks::set(SymbolId left, SymbolId right, MergeRule rule) {
  if ((left | right) < kByteSymbols) {
    if (byte_pairs_.empty()) byte_pairs_.resize(kByteSymbols * kByteSymbols);
    byte_pairs_[left << 8 | right] = rule;
    return;
  }
  if ((size_ + 1) * 8 > entries_.size() * 5) rehash(entries_.empty() ? 16 : entries_.size() * 2);
  const std::uint64_t key = pack(left, right);
  const std::size_t mask = entries_.size() - 1;
  for (std::size_t slot = spread(key) & mask;; slot = (slot + 1) & mask) {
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

void PairRanks::rehash(std::size_t capacity) {
  std::vector<Entry, HugePageAllocator<Entry>> old;
  old.swap(entries_);
  entries_.assign(capacity, Entry{kEmptyKey, MergeRule{}});
  const std::size_t mask = capacity - 1;
  for (const Entry& entry : old) {
    if (entry.key == kEmptyKey) continue;
    std::size_t slot = spread(entry.key) & mask;
    while (entries_[slot].key != kEmptyKey) slot = (slot + 1) & mask;
    entries_[slot] = entry;
  }
}

}  // namespace quillex
