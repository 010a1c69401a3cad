// The two vocabulary maps of the BPE tokenizer, over interned symbols:
//  - TokenIds, `token_to_id`: symbol -> token id, for the symbols that are
//    tokens; together with a per-symbol flag saying that the token's own
//    bytes merge back into exactly that one token (computed once at load
//    time), which lets a piece equal to such a token skip the merge loop;
//  - IdSymbols, `id_to_token`: token id -> symbol, dense when the ids are
//    (every real vocabulary), a sorted table when they are sparse.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "bpe/symbol_table.h"
#include "common/types.h"

namespace quillex {

class TokenIds {
 public:
  void set(SymbolId symbol, TokenId id);
  bool contains(SymbolId symbol) const {
    return symbol < entries_.size() && (entries_[symbol].flags & kIsToken) != 0;
  }
  // The id of a symbol, 0 for a symbol outside the vocabulary (its entry
  // keeps id 0 unless it is a token).
  TokenId id_or_zero(SymbolId symbol) const { return symbol < entries_.size() ? entries_[symbol].id : 0; }
  bool merges_to_itself(SymbolId symbol) const {
    return symbol < entries_.size() && (entries_[symbol].flags & kMergesToItself) != 0;
  }
  void mark_merges_to_itself(SymbolId symbol) { entries_[symbol].flags |= kMergesToItself; }
  void resize_for(std::size_t symbols);  // covers every interned symbol
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  static constexpr std::uint8_t kIsToken = 1;
  static constexpr std::uint8_t kMergesToItself = 2;

  struct Entry {
    TokenId id = 0;
    std::uint32_t flags = 0;
  };
  std::vector<Entry> entries_;  // by symbol: the id and flags share a cache line
  std::size_t size_ = 0;
};

class IdSymbols {
 public:
  // Entries may arrive in any order; a later entry for the same id wins.
  void set(TokenId id, SymbolId symbol) { pending_.emplace_back(id, symbol); }
  // Builds the lookup structure; called once when the loader is done.
  void freeze();

  SymbolId find(TokenId id) const {
    if (!dense_.empty() || sparse_.empty()) {
      const std::int64_t index = static_cast<std::int64_t>(id) - dense_base_;
      if (index < 0 || index >= static_cast<std::int64_t>(dense_.size())) return kNoSymbol;
      return dense_[static_cast<std::size_t>(index)];
    }
    return find_sparse(id);
  }

 private:
  SymbolId find_sparse(TokenId id) const;

  std::vector<std::pair<TokenId, SymbolId>> pending_;
  std::vector<SymbolId> dense_;  // symbol of id dense_base_ + i, kNoSymbol for gaps
  std::int64_t dense_base_ = 0;
  std::vector<std::pair<TokenId, SymbolId>> sparse_;  // sorted by id, one per id
};

}  // namespace quillex
