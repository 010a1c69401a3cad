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
#include "common/types.h"

namespace quillex {

class TokenIds {
 public:
  void set(SymbolId symbol, TokenId id);
  bool contains(SymbolId symbol) const { return symbol < is_token_.size() && is_token_[symbol]; }
  // The id of a symbol, 0 for a symbol outside the vocabulary (its entry
  // keeps id 0 unless it is a token).
  TokenId id_or_zero(SymbolId symbol) const { return symbol < ids_.size() ? ids_[symbol] : 0; }
  void resize_for(std::size_t symbols);  // covers every interned symbol
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  std::vector<TokenId> ids_;     // by symbol
  std::vector<bool> is_token_;   // by symbol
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
