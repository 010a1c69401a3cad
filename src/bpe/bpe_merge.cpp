#include "bpe/bpe_merge.h"

#include <algorithm>
#include <cstring>

namespace quillex {

namespace {

inline SymbolId byte_symbol(char byte) { return static_cast<unsigned char>(byte); }

void merge_short(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out) {
  const std::size_t n = piece.size();
  SymbolId symbols[kShortPieceBytes];
  MergeRule rules[kShortPieceBytes];           // rules[i] joins symbols[i] and symbols[i + 1]
  for (std::size_t i = 0; i < n; ++i) {
    symbols[i] = byte_symbol(piece[i]);
  }
  auto rule_at = [&](std::size_t i) { return ranks.find(symbols[i], symbols[i + 1]); };
  for (std::size_t i = 0; i + 1 < n; ++i) rules[i] = rule_at(i);

  std::size_t count = n;
  while (count > 1) {
    std::size_t best = 0;
    for (std::size_t i = 1; i + 1 < count; ++i) {
      if (rules[i].rank < rules[best].rank) best = i;
    }
    if (rules[best].rank == kNoMerge) break;
    symbols[best] = rules[best].merged;
    const std::size_t tail = count - best - 2;
    std::memmove(&symbols[best + 1], &symbols[best + 2], tail * sizeof(SymbolId));
    std::memmove(&rules[best], &rules[best + 1], tail * sizeof(MergeRule));
    --count;
    if (best > 0) rules[best - 1] = rule_at(best - 1);
    if (best + 1 < count) rules[best] = rule_at(best);
  }
  out.insert(out.end(), symbols, symbols + count);
}

// Orders the min-heap by rank, then by position: the leftmost pair wins a tie.
struct LaterCandidate {
  bool operator()(const MergeScratch::Candidate& a, const MergeScratch::Candidate& b) const {
    return a.rank != b.rank ? a.rank > b.rank : a.left > b.left;
  }
};

void merge_long(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                MergeScratch& scratch) {
  const auto n = static_cast<std::uint32_t>(piece.size());
  auto& symbol_at = scratch.symbol_at;
  auto& next = scratch.next;
  auto& prev = scratch.prev;
  auto& heap = scratch.heap;
  symbol_at.resize(n);
  next.resize(n);
  prev.resize(n);
  heap.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    symbol_at[i] = byte_symbol(piece[i]);
    next[i] = i + 1;
    prev[i] = i - 1;  // wraps for i == 0, where it is never read
  }

  auto rule_from = [&](std::uint32_t left) { return ranks.find(symbol_at[left], symbol_at[next[left]]); };
  auto push = [&](std::uint32_t left) {
    const MergeRule rule = rule_from(left);
    if (rule.rank == kNoMerge) return;
    heap.push_back({rule.rank, left, symbol_at[left], symbol_at[next[left]]});
    std::push_heap(heap.begin(), heap.end(), LaterCandidate{});
  };
  for (std::uint32_t i = 0; i + 1 < n; ++i) push(i);

  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), LaterCandidate{});
    const MergeScratch::Candidate top = heap.back();
    heap.pop_back();
    const std::uint32_t left = top.left;
    // Stale once either symbol changed. Symbols only grow, so the same ids at
    // the same starts are the very same pair.
    if (symbol_at[left] != top.left_symbol) continue;
    const std::uint32_t right = next[left];
    if (right >= n || symbol_at[right] != top.right_symbol) continue;

    symbol_at[left] = rule_from(left).merged;
    symbol_at[right] = kNoSymbol;
    next[left] = next[right];
    if (next[left] < n) prev[next[left]] = left;
    if (left > 0) push(prev[left]);
    if (next[left] < n) push(left);
  }
  for (std::uint32_t i = 0; i < n; i = next[i]) out.push_back(symbol_at[i]);
}

}  // namespace

void merge_piece(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                 MergeScratch& scratch) {
  if (piece.size() == 1) {
    out.push_back(byte_symbol(piece[0]));
  } else if (piece.size() <= kShortPieceBytes) {
    merge_short(piece, ranks, out);
  } else {
    merge_long(piece, ranks, out, scratch);
  }
}

}  // namespace quillex
