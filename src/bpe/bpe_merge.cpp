#include "bpe/bpe_merge.h"

#include <algorithm>
#include <cstring>

namespace quillex {

namespace {

inline SymbolId byte_symbol(char byte) { return static_cast<unsigned char>(byte); }

void merge_short(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out) {
  const std::size_t n = piece.size();
  SymbolId symbols[kShortPieceBytes];
  MergeRule rules[kShortPieceBytes];  // rules[i] joins symbols[i] and symbols[i + 1]
  for (std::size_t i = 0; i < n; ++i) symbols[i] = byte_symbol(piece[i]);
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

void merge_long(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                MergeScratch& scratch) {
  using Node = MergeScratch::Node;
  const auto n = static_cast<std::uint32_t>(piece.size());
  std::vector<Node>& row = scratch.row;
  MergeQueue& candidates = scratch.candidates;
  row.resize(n);
  candidates.clear();
  for (std::uint32_t i = 0; i < n; ++i) {
    row[i] = Node{byte_symbol(piece[i]), i + 1, i - 1, MergeRule{}};  // prev wraps at 0, never read there
  }

  // Keeps row[left].rule equal to the rule of the pair starting at `left`,
  // and queues that pair when it can merge.
  auto update_pair = [&](std::uint32_t left) {
    Node& node = row[left];
    node.rule = ranks.find(node.symbol, row[node.next].symbol);
    if (node.rule.rank != kNoMerge) candidates.push(node.rule.rank, left);
  };
  // The initial lookups are independent; prefetching their slots a few pairs
  // ahead overlaps the cache misses of a large rule table.
  constexpr std::uint32_t kLookAhead = 32;
  for (std::uint32_t i = 0; i + 1 < n; ++i) {
    if (i + kLookAhead + 1 < n) ranks.prefetch(row[i + kLookAhead].symbol, row[i + kLookAhead + 1].symbol);
    update_pair(i);
  }

  // Candidates of one rank come in ascending positions spread over the whole
  // piece; fetching the rows a few candidates ahead hides most cache misses.
  Rank rank;
  std::uint32_t left;
  while (candidates.pop(rank, left)) {
    // A merge touches the left node, the one after its right neighbour and
    // the one before it: about two cache lines around the candidate.
    const std::uint32_t upcoming = candidates.upcoming(kLookAhead);
    if (upcoming < n) {
      __builtin_prefetch(&row[upcoming > 0 ? upcoming - 1 : 0]);
      __builtin_prefetch(&row[upcoming + 2 < n ? upcoming + 2 : n - 1]);
    }
    // A candidate is stale when the pair now starting at `left` is another
    // one (or none). If that other pair has the same rank it is itself the
    // smallest candidate (its own entry has the same key), so merging it is
    // right.
    Node& node = row[left];
    if (node.symbol == kNoSymbol || node.next >= n || node.rule.rank != rank) continue;

    const std::uint32_t right = node.next;
    const std::uint32_t after = row[right].next;
    node.symbol = node.rule.merged;
    node.next = after;
    row[right].symbol = kNoSymbol;
    if (after < n) {
      row[after].prev = left;
      update_pair(left);
    } else {
      node.rule = MergeRule{};
    }
    if (left > 0) update_pair(node.prev);
  }
  for (std::uint32_t i = 0; i < n; i = row[i].next) out.push_back(row[i].symbol);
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
