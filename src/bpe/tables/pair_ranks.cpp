#include "bpe/tables/pair_ranks.h"

namespace quillex {
namespace {

// The rule table is a tokenizer's largest, so it is kept three quarters full.
constexpr unsigned kPercentFull = 75;

}  // namespace

void PairRanks::reserve(std::size_t rules) {
  const SlotCount shape = SlotCount::for_entries(rules, kPercentFull);
  if (shape.size() > entries_.size()) rehash(shape);
}

void PairRanks::freeze() {
  const SlotCount shape = SlotCount::for_entries(size_, kPercentFull);
  if (!entries_.empty() && shape.size() * 5 < entries_.size() * 4) rehash(shape);
  if (size_ == 0) return;
  unsigned bits = 6;
  while ((std::size_t{1} << bits) < size_ * 16) ++bits;
  filter_.assign((std::size_t{1} << bits) / 64, 0);
  filter_shift_ = 64 - bits;
  for (const Entry& entry : entries_) {
    if (entry.key == kEmptyKey) continue;
    const std::uint64_t bit = hash_key(hash_key(entry.key)) >> filter_shift_;
    filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

void PairRanks::set(SymbolId left, SymbolId right, MergeRule rule) {
  filter_.clear();  // rebuilt by freeze()
  if ((left | right) < kByteSymbols) {
    if (byte_pairs_.empty()) byte_pairs_.resize(kByteSymbols * kByteSymbols);
    byte_pairs_[left << 8 | right] = rule;
    return;
  }
  if (entries_.empty() || !shape_.holds(size_ + 1)) rehash(SlotCount::for_entries((size_ + 1) * 2, kPercentFull));
  const std::uint64_t key = pack(left, right);
  Entry& entry = entries_[probe(*this, shape_, hash_key(key), [&](std::size_t at) { return entries_[at].key == key; })];
  if (entry.key == kEmptyKey) ++size_;
  entry = Entry{key, rule};
}

void PairRanks::rehash(SlotCount shape) {
  std::vector<Entry, HugePageAllocator<Entry>> old;
  old.swap(entries_);
  entries_.assign(shape.size(), Entry{kEmptyKey, MergeRule{}});
  shape_ = shape;
  for (const Entry& entry : old) {
    if (entry.key != kEmptyKey) entries_[free_slot(*this, shape_, hash_key(entry.key))] = entry;
  }
}

}  // namespace quillex
