#include "bpe/tables/token_index.h"

#include <algorithm>

namespace quillex {

void TokenIds::resize_for(std::size_t symbols) {
  if (symbols <= ids_.size()) return;
  ids_.resize(symbols, 0);
  is_token_.resize(symbols, false);
}

void TokenIds::set(SymbolId symbol, TokenId id) {
  resize_for(static_cast<std::size_t>(symbol) + 1);
  if (!is_token_[symbol]) ++size_;
  is_token_[symbol] = true;
  ids_[symbol] = id;
}

void IdSymbols::freeze() {
  dense_.clear();
  sparse_.clear();
  if (pending_.empty()) return;
  TokenId low = pending_.front().first;
  TokenId high = low;
  for (const auto& entry : pending_) {
    low = std::min(low, entry.first);
    high = std::max(high, entry.first);
  }
  const std::int64_t span = static_cast<std::int64_t>(high) - low + 1;
  // Dense when the table would be at most a few times the entries: real
  // vocabularies number their tokens 0..n-1 with few gaps.
  if (span <= static_cast<std::int64_t>(pending_.size()) * 4 + 1024) {
    dense_base_ = low;
    dense_.assign(static_cast<std::size_t>(span), kNoSymbol);
    for (const auto& [id, symbol] : pending_) dense_[static_cast<std::size_t>(id - low)] = symbol;
  } else {
    sparse_ = pending_;
    // Stable, so equal ids keep file order and the last one can be kept.
    std::stable_sort(sparse_.begin(), sparse_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<TokenId, SymbolId>> unique;
    unique.reserve(sparse_.size());
    for (const auto& entry : sparse_) {
      if (!unique.empty() && unique.back().first == entry.first) {
        unique.back() = entry;
      } else {
        unique.push_back(entry);
      }
    }
    sparse_.swap(unique);
    sparse_.shrink_to_fit();
  }
  pending_.clear();
  pending_.shrink_to_fit();
}

SymbolId IdSymbols::find_sparse(TokenId id) const {
  const auto it = std::lower_bound(sparse_.begin(), sparse_.end(), id,
                                   [](const auto& entry, TokenId key) { return entry.first < key; });
  return it != sparse_.end() && it->first == id ? it->second : kNoSymbol;
}

}  // namespace quillex
