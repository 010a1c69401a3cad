/*
 * Keeps the two vocabulary maps: TokenIds stores a token id and a presence bit for each symbol
 * index, with the bits packed 64 to a word, and IdSymbols collects id and symbol pairs in pending_
 * until freeze() turns them into a dense array based at dense_base_ or into a sorted table with
 * one entry per id. save() and load() move each map's fields in one fixed order. load() checks
 * sizes, ranges and order before any lookup relies on them. set() entries are seen by find(), the
 * id bounds and save() only after freeze().
 */
#include "bpe/tables/token_index.h"

#include <algorithm>

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {

// Only grows, so an earlier, larger resize_for() or set() never loses entries.
void TokenIds::resize_for(std::size_t symbols) {
  if (symbols <= ids_.size()) return;
  ids_.resize(symbols, 0);
  // One 64-bit word per 64 symbols, rounded up: 65 symbols need 2 words.
  is_token_.resize((symbols + 63) / 64, 0);
}

// Unlike resize_for(), this can shrink, dropping entries of symbols at or past `symbols`.
void TokenIds::fit(std::size_t symbols) {
  ids_.resize(symbols, 0);
  is_token_.resize((symbols + 63) / 64, 0);
  ids_.shrink_to_fit();
  is_token_.shrink_to_fit();
}

void TokenIds::set(SymbolId symbol, TokenId id) {
  resize_for(static_cast<std::size_t>(symbol) + 1);
  std::uint64_t& word = is_token_[symbol >> 6];
  const std::uint64_t bit = std::uint64_t{1} << (symbol & 63);
  // size_ counts distinct symbols, so setting a symbol a second time only replaces its id. For
  // symbol 70 the bit is bit 6 of word 1.
  if ((word & bit) == 0) ++size_;
  word |= bit;
  ids_[symbol] = id;
}

void TokenIds::save(EntryWriter& out) const {
  out.scalar(size_);
  out.array(ids_);
  out.array(is_token_);
}

TokenIds TokenIds::load(EntryReader& in, std::size_t symbol_count) {
  TokenIds table;
  table.size_ = in.count(symbol_count);
  table.ids_ = in.array<TokenId>();
  table.is_token_ = in.array<std::uint64_t>();
  // contains() indexes is_token_ by any symbol below ids_.size(), so the two lengths must agree.
  EntryReader::require(table.ids_.size() == symbol_count && table.is_token_.size() == (symbol_count + 63) / 64,
                       "the token ids do not match the symbols");
  return table;
}

void IdSymbols::freeze() {
  dense_.release();
  sparse_.release();
  if (pending_.empty()) return;
  TokenId low = pending_.front().id;
  TokenId high = low;
  for (const IdSymbol& entry : pending_) {
    low = std::min(low, entry.id);
    high = std::max(high, entry.id);
  }
  // Computed in 64 bits because high - low + 1 can overflow TokenId when the ids sit far apart.
  const std::int64_t span = static_cast<std::int64_t>(high) - low + 1;
  // Dense when the table would be at most a few times the entries: real
  // vocabularies number their tokens 0..n-1 with few gaps.
  if (span <= static_cast<std::int64_t>(pending_.size()) * 4 + 1024) {
    dense_base_ = low;
    dense_.assign(static_cast<std::size_t>(span), kNoSymbol);
    for (const IdSymbol& entry : pending_) {
      SymbolId& symbol = dense_[static_cast<std::size_t>(entry.id - low)];
      // A slot already filled means a repeated id; the later entry overwrites it.
      repeats_ids_ |= symbol != kNoSymbol;
      symbol = entry.symbol;
    }
  } else {
    // Stable, so equal ids keep file order and the last one can be kept.
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const IdSymbol& a, const IdSymbol& b) { return a.id < b.id; });
    sparse_.reserve(pending_.size());
    for (const IdSymbol& entry : pending_) {
      if (!sparse_.empty() && sparse_.back().id == entry.id) {
        repeats_ids_ = true;
        sparse_[sparse_.size() - 1] = entry;
      } else {
        sparse_.push_back(entry);
      }
    }
    sparse_.shrink_to_fit();
  }
  pending_.clear();
  pending_.shrink_to_fit();
}

TokenId IdSymbols::lowest_id() const {
  if (!sparse_.empty()) return sparse_[0].id;
  // low is always the id of an entry, so the base is the lowest id set.
  return dense_.empty() ? 0 : static_cast<TokenId>(dense_base_);  // the lowest id set is the base
}

TokenId IdSymbols::highest_id() const {
  if (!sparse_.empty()) return sparse_.back().id;
  // Walks back past kNoSymbol gaps; an empty dense array falls through to -1.
  for (std::size_t i = dense_.size(); i-- > 0;) {
    if (dense_[i] != kNoSymbol) return static_cast<TokenId>(dense_base_ + static_cast<std::int64_t>(i));
  }
  return -1;
}

SymbolId IdSymbols::find_sparse(TokenId id) const {
  // Binary search, which is valid only because sparse_ is sorted with one entry per id.
  const IdSymbol* it = std::lower_bound(sparse_.begin(), sparse_.end(), id,
                                        [](const IdSymbol& entry, TokenId key) { return entry.id < key; });
  return it != sparse_.end() && it->id == id ? it->symbol : kNoSymbol;
}

void IdSymbols::save(EntryWriter& out) const {
  out.scalar(repeats_ids_);
  // Stored as the two's-complement bits of the base, so a negative base survives the round trip.
  out.scalar(static_cast<std::uint64_t>(dense_base_));
  out.array(dense_);
  out.array(sparse_);
}

IdSymbols IdSymbols::load(EntryReader& in, std::size_t symbol_count) {
  IdSymbols map;
  map.repeats_ids_ = in.count(1) != 0;
  map.dense_base_ = static_cast<std::int64_t>(in.scalar());
  map.dense_ = in.array<SymbolId>();
  map.sparse_ = in.array<IdSymbol>();
  // The base is the lowest TokenId, so a base outside the 32-bit range cannot come from freeze().
  EntryReader::require(map.dense_base_ >= INT32_MIN && map.dense_base_ <= INT32_MAX, "an id out of range");
  EntryReader::require(map.dense_.empty() || map.sparse_.empty(), "both forms of the id map");
  const auto names_symbol = [&](SymbolId symbol) { return symbol == kNoSymbol || symbol < symbol_count; };
  for (const SymbolId symbol : map.dense_) EntryReader::require(names_symbol(symbol), "an id names no symbol");
  const TableArray<IdSymbol>& sparse = map.sparse_;
  for (std::size_t i = 0; i < sparse.size(); ++i) {
    EntryReader::require(names_symbol(sparse[i].symbol), "an id names no symbol");
    // Strictly increasing, as find_sparse() and highest_id() need.
    EntryReader::require(i == 0 || sparse[i - 1].id < sparse[i].id, "the sparse ids are out of order");
  }
  return map;
}

}  // namespace quillex
