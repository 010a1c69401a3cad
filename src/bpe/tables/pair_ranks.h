// The merge rules of a BPE tokenizer, keyed by interned symbol ids: for an
// adjacent pair (left, right) the rule's rank and the symbol that joining
// them makes. An open-addressing table with 64-bit keys, so a lookup in the
// merge loop is one multiplication and usually one probe; pairs of two single
// bytes, which every piece starts with, sit in a direct 256 x 256 table small
// enough to stay in cache.
#pragma once

#include <cstdint>
#include <vector>

#include "bpe/tables/symbol_table.h"
#include "common/huge_page_allocator.h"
#include "common/open_addressing.h"
#include "common/table_array.h"

namespace quillex {

using Rank = std::int32_t;
// A rule at this rank never applies: the merge loop only takes ranks below it.
inline constexpr Rank kNoMerge = INT32_MAX;

struct MergeRule {
  Rank rank = kNoMerge;
  SymbolId merged = kNoSymbol;
};

struct PairRule {
  SymbolId left;
  SymbolId right;
  MergeRule rule;
};

class PairRanks {
 public:
  PairRanks() = default;

  // Inserts or replaces: later rules win, as in every map a loader fills.
  void set(SymbolId left, SymbolId right, MergeRule rule);
  // The same for every rule of `rules`, in order, a good deal faster for
  // many: the rules are placed in the order of the slots they land in, so
  // the table is written front to back instead of at random.
  void set_all(const std::vector<PairRule>& rules);

  // The rule for (left, right), or a rule with rank kNoMerge.
  MergeRule find(SymbolId left, SymbolId right) const {
    if ((left | right) < kByteSymbols) {
      return byte_pairs_.empty() ? MergeRule{} : byte_pairs_[left << 8 | right];
    }
    if (size_ == 0) return MergeRule{};
    const std::uint64_t key = pack(left, right);
    const std::uint64_t hash = hash_key(key);
    if (!filter_.empty()) {
      const std::uint64_t bit = hash_key(hash) >> filter_shift_;
      if (((filter_[bit >> 6] >> (bit & 63)) & 1) == 0) return MergeRule{};
    }
    const std::size_t slot = probe(*this, shape_, hash, [&](std::size_t at) { return entries_[at].key == key; });
    return entries_[slot].rule;  // an empty slot's rule is MergeRule{}
  }

  void prefetch(SymbolId left, SymbolId right) const {
    if ((left | right) >= kByteSymbols && size_ != 0)
      __builtin_prefetch(&entries_[shape_.home(hash_key(pack(left, right)))]);
  }

  // Once every rule is set: gives back the room that growth left unused,
  // and builds the filter that answers most misses.
  void freeze();

  // Calls on_rule(left, right, const MergeRule&) for every rule stored, in
  // no set order.
  template <class OnRule>
  void for_each_rule(OnRule&& on_rule) const {
    for (std::size_t pair = 0; pair < byte_pairs_.size(); ++pair) {
      const MergeRule& rule = byte_pairs_[pair];
      if (rule.merged != kNoSymbol) on_rule(static_cast<SymbolId>(pair >> 8), static_cast<SymbolId>(pair & 0xff), rule);
    }
    for (const Entry& entry : entries_) {
      if (entry.key != kEmptyKey)
        on_rule(static_cast<SymbolId>(entry.key >> 32), static_cast<SymbolId>(entry.key), entry.rule);
    }
  }

  // For probe(): whether a slot holds no entry.
  bool empty_slot(std::size_t slot) const { return entries_[slot].key == kEmptyKey; }

  // The compiled form of a frozen table (src/compiled); load() checks the
  // shapes that find() relies on, and that a probe always ends.
  void save(EntryWriter& out) const;
  static PairRanks load(EntryReader& in);

 private:
  struct Entry {
    std::uint64_t key;
    MergeRule rule;
  };
  static constexpr std::uint64_t kEmptyKey = UINT64_MAX;  // both halves kNoSymbol

  static std::uint64_t pack(SymbolId left, SymbolId right) { return (static_cast<std::uint64_t>(left) << 32) | right; }
  void rehash(SlotCount shape);

  SlotCount shape_;
  // Most lookups of the merge paths are misses, and at three quarters full a
  // miss probes several slots. A bit array of at least sixteen bits per rule,
  // a bit set for each rule present, turns away all but one miss in sixteen
  // or so from a table a tenth of the size, which mostly stays in cache.
  TableArray<std::uint64_t> filter_;
  unsigned filter_shift_ = 64;
  TableArray<Entry, HugePageAllocator<Entry>>
      entries_;                       // pairs with a symbol longer than one byte; empty until the first
  TableArray<MergeRule> byte_pairs_;  // by left << 8 | right; allocated with the first rule
  std::size_t size_ = 0;
};

}  // namespace quillex
