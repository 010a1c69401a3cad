/*
 * Stores merge rules for pairs of symbol ids. Pairs of two single bytes go to a direct table; all
 * other pairs go to an open-addressing table kept about three quarters full. freeze() shrinks that
 * table and builds a bit filter, and each set or set_all call clears the filter again. save() and
 * load() write and read every field in one fixed order. load() checks the sizes and that some slot
 * is empty, so every probe ends.
 */
#include "bpe/tables/pair_ranks.h"

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {
namespace {

// The rule table is a tokenizer's largest, so it is kept three quarters full.
constexpr unsigned kPercentFull = 75;

}  // namespace

void PairRanks::freeze() {
  const SlotCount shape = SlotCount::for_entries(size_, kPercentFull);
  // Rebuilds only when the fitted shape is under four fifths of the current one: 1024 slots fitted
  // to 512 give 2560 < 4096, while a fit of 1024 is left alone.
  if (!entries_.empty() && shape.size() * 5 < entries_.size() * 4) rehash(shape);
  if (size_ == 0) return;
  unsigned bits = 6;
  while ((std::size_t{1} << bits) < size_ * 16) ++bits;
  filter_.assign((std::size_t{1} << bits) / 64, 0);
  filter_shift_ = 64 - bits;
  for (const Entry& entry : entries_) {
    if (entry.key == kEmptyKey) continue;
    // The bit index comes from a second hash of the hash, so it does not follow the home slot;
    // find() must compute it the same way.
    const std::uint64_t bit = hash_key(hash_key(entry.key)) >> filter_shift_;
    filter_[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
}

void PairRanks::set(SymbolId left, SymbolId right, MergeRule rule) {
  // A filter built without the new key would turn it away in find(); an empty filter is skipped.
  filter_.clear();  // rebuilt by freeze()
  if ((left | right) < kByteSymbols) {
    if (byte_pairs_.empty()) byte_pairs_.resize(kByteSymbols * kByteSymbols);
    byte_pairs_[left << 8 | right] = rule;
    return;
  }
  if (entries_.empty() || !shape_.holds(size_ + 1)) rehash(SlotCount::for_entries((size_ + 1) * 2, kPercentFull));
  const std::uint64_t key = pack(left, right);
  // probe() returns either the slot already holding the key or the first empty one, and only the
  // empty case adds to size_.
  Entry& entry = entries_[probe(*this, shape_, hash_key(key), [&](std::size_t at) { return entries_[at].key == key; })];
  if (entry.key == kEmptyKey) ++size_;
  entry = Entry{key, rule};
}

void PairRanks::set_all(const std::vector<PairRule>& rules) {
  filter_.clear();  // rebuilt by freeze()
  std::size_t wide = 0;
  for (const PairRule& pair : rules) {
    if ((pair.left | pair.right) < kByteSymbols) {
      if (byte_pairs_.empty()) byte_pairs_.resize(kByteSymbols * kByteSymbols);
      byte_pairs_[pair.left << 8 | pair.right] = pair.rule;
    } else {
      ++wide;
    }
  }
  if (wide == 0) return;
  // The room counts every wide rule, repeats included, so it may exceed what is stored.
  if (entries_.empty() || !shape_.holds(size_ + wide)) rehash(SlotCount::for_entries(size_ + wide, kPercentFull));
  // A home slot grows with the hash, so the hash's top bits order the rules
  // by home; a stable counting sort on them keeps equal pairs in order.
  unsigned bits = 1;
  while ((std::size_t{1} << bits) < wide / 4 && bits < 24) ++bits;
  const auto bucket = [&](const PairRule& pair) { return hash_key(pack(pair.left, pair.right)) >> (64 - bits); };
  std::vector<std::uint32_t> starts((std::size_t{1} << bits) + 1, 0);
  for (const PairRule& pair : rules) {
    if ((pair.left | pair.right) >= kByteSymbols) ++starts[bucket(pair) + 1];
  }
  // Prefix sums turn the counts into each bucket's first place in order.
  for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
  std::vector<std::uint32_t> order(wide);
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if ((rules[i].left | rules[i].right) >= kByteSymbols)
      order[starts[bucket(rules[i])]++] = static_cast<std::uint32_t>(i);
  }
  Entry* const entries = entries_.mutable_data();
  // Since the sort is stable, a repeated pair is written again later in input order, so the last
  // rule for a pair wins, as in set().
  for (const std::uint32_t i : order) {
    const std::uint64_t key = pack(rules[i].left, rules[i].right);
    Entry& entry = entries[probe(*this, shape_, hash_key(key), [&](std::size_t at) { return entries[at].key == key; })];
    if (entry.key == kEmptyKey) ++size_;
    entry = Entry{key, rules[i].rule};
  }
}

void PairRanks::rehash(SlotCount shape) {
  TableArray<Entry, HugePageAllocator<Entry>> old;
  old.swap(entries_);
  entries_.assign(shape.size(), Entry{kEmptyKey, MergeRule{}});
  shape_ = shape;
  for (const Entry& entry : old) {
    // Keys in the old table are already unique, so each needs only a free slot and no key compare.
    if (entry.key != kEmptyKey) entries_[free_slot(*this, shape_, hash_key(entry.key))] = entry;
  }
}

void PairRanks::save(EntryWriter& out) const {
  out.scalar(shape_.size());
  out.scalar(size_);
  out.scalar(filter_shift_);
  out.array(filter_);
  out.array(entries_);
  out.array(byte_pairs_);
}

PairRanks PairRanks::load(EntryReader& in) {
  PairRanks table;
  // count() bounds each read value, here at UINT32_MAX and the shift at 64.
  const std::size_t slots = in.count(UINT32_MAX);
  table.size_ = in.count(UINT32_MAX);
  table.filter_shift_ = static_cast<unsigned>(in.count(64));
  table.filter_ = in.array<std::uint64_t>();
  table.entries_ = in.array<Entry, HugePageAllocator<Entry>>();
  table.byte_pairs_ = in.array<MergeRule>();
  // A stored size of 0 becomes a shape of one slot.
  table.shape_ = SlotCount::of_stored(slots == 0 ? 1 : slots);
  EntryReader::require(table.byte_pairs_.empty() || table.byte_pairs_.size() == kByteSymbols * kByteSymbols,
                       "the byte-pair table has the wrong size");
  // With no wide rules, find() returns before reading any slot, so the slot checks below are
  // skipped.
  if (table.size_ == 0) return table;  // find() reads no slot
  EntryReader::require(table.entries_.size() == slots, "the rule table and its shape disagree");
  // A probe ends at the first empty slot it meets, going round the table:
  // there must be one, and in a table three quarters full it comes soon.
  const Entry* const entries = table.entries_.data();
  std::size_t empty = 0;
  while (empty < slots && entries[empty].key != kEmptyKey) ++empty;
  EntryReader::require(empty < slots, "a probe of the rule table may never end");
  if (!table.filter_.empty()) {
    // A shift of 50 means 14 bits, so the filter must hold 2^14 / 64 = 256 words.
    const unsigned bits = 64 - table.filter_shift_;
    EntryReader::require(bits >= 6 && bits < 64 && table.filter_.size() == (std::size_t{1} << bits) / 64,
                         "the rule filter has the wrong size");
  }
  return table;
}

}  // namespace quillex
