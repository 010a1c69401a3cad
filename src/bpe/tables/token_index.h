// The two vocabulary maps of the BPE tokenizer, over interned symbols:
//  - TokenIds, `token_to_id`: symbol -> token id, for the symbols that are
//    tokens;
//  - IdSymbols, `id_to_token`: token id -> symbol, dense when the ids are
//    (every real vocabulary), a sorted table when they are sparse.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bpe/tables/symbol_table.h"
#include "common/table_array.h"
#include "common/types.h"

namespace quillex {

class TokenIds {
 public:
  void set(SymbolId symbol, TokenId id);
  bool contains(SymbolId symbol) const {
    return symbol < ids_.size() && ((is_token_[symbol >> 6] >> (symbol & 63)) & 1) != 0;
  }
  // The id of a symbol, 0 for a symbol outside the vocabulary (its entry
  // keeps id 0 unless it is a token).
  TokenId id_or_zero(SymbolId symbol) const { return symbol < ids_.size() ? ids_[symbol] : 0; }
  void resize_for(std::size_t symbols);  // covers every interned symbol
  // Covers exactly the `symbols` interned, without spare room; once every
  // symbol is interned.
  void fit(std::size_t symbols);
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  // The compiled form (src/compiled); load() checks that the two arrays
  // cover `symbol_count` symbols.
  void save(EntryWriter& out) const;
  static TokenIds load(EntryReader& in, std::size_t symbol_count);

 private:
  TableArray<TokenId> ids_;             // by symbol
  TableArray<std::uint64_t> is_token_;  // by symbol, a bit each
  std::size_t size_ = 0;
};

class IdSymbols {
 public:
  // Entries may arrive in any order; a later entry for the same id wins.
  void set(TokenId id, SymbolId symbol) { pending_.push_back({id, symbol}); }
  // Builds the lookup structure; called once when the loader is done.
  void freeze();
  // The lowest and highest ids that have a symbol; 0 and -1 when none has.
  TokenId lowest_id() const;
  TokenId highest_id() const;
  // Whether some id was set more than once (two tokens of one id).
  bool repeats_ids() const { return repeats_ids_; }

  SymbolId find(TokenId id) const {
    if (!dense_.empty() || sparse_.empty()) {
      const std::int64_t index = static_cast<std::int64_t>(id) - dense_base_;
      if (index < 0 || index >= static_cast<std::int64_t>(dense_.size())) return kNoSymbol;
      return dense_[static_cast<std::size_t>(index)];
    }
    return find_sparse(id);
  }

  // The compiled form of a frozen map (src/compiled); load() checks that
  // every symbol named is one of `symbol_count`.
  void save(EntryWriter& out) const;
  static IdSymbols load(EntryReader& in, std::size_t symbol_count);

 private:
  struct IdSymbol {
    TokenId id;
    SymbolId symbol;
  };
  SymbolId find_sparse(TokenId id) const;

  std::vector<IdSymbol> pending_;
  TableArray<SymbolId> dense_;  // symbol of id dense_base_ + i, kNoSymbol for gaps
  std::int64_t dense_base_ = 0;
  TableArray<IdSymbol> sparse_;  // sorted by id, one per id
  bool repeats_ids_ = false;
};

}  // namespace quillex
