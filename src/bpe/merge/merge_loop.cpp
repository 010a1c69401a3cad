#include "bpe/merge/merge_loop.h"

#include <algorithm>
#include <cstring>

namespace quillex {

namespace {

inline SymbolId byte_symbol(char byte) { return static_cast<unsigned char>(byte); }

// Merges the row of `n` bytes (2 <= n <= kShortPieceBytes) and writes its final
// symbols to `symbols`, each one's end offset to `ends`; returns how many.
//
// The row is kept in place: a symbol absorbed by its left neighbour is
// unlinked and its slot's rank becomes kNoMerge, so no merge moves memory.
// The lowest rank is found through the minimum of each group of eight
// slots, of which a merge changes at most three: a row of n bytes costs
// about n / 8 + 8 comparisons a merge instead of n.
std::size_t merge_row(const char* bytes, std::size_t n, const PairRanks& ranks, SymbolId* symbols, std::uint8_t* ends) {
  constexpr std::size_t kGroup = 8;
  SymbolId symbol[kShortPieceBytes];
  Rank rank[kShortPieceBytes];          // of the pair the live symbol at i starts
  SymbolId merged[kShortPieceBytes];    // what that pair merges into
  std::uint8_t next[kShortPieceBytes];  // the following live symbol
  std::uint8_t prev[kShortPieceBytes];  // the preceding live symbol
  Rank group_lowest[kShortPieceBytes / kGroup];
  for (std::size_t i = 0; i < n; ++i) {
    symbol[i] = byte_symbol(bytes[i]);
    next[i] = static_cast<std::uint8_t>(i + 1);
    prev[i] = static_cast<std::uint8_t>(i - 1);  // wraps at 0, never read there
  }
  auto update_pair = [&](std::size_t left) {
    const MergeRule rule = ranks.find(symbol[left], symbol[next[left]]);
    rank[left] = rule.rank;
    merged[left] = rule.merged;
  };
  for (std::size_t i = 0; i + 1 < n; ++i) update_pair(i);
  const std::size_t groups = (n + kGroup - 1) / kGroup;
  for (std::size_t i = n - 1; i < groups * kGroup; ++i) rank[i] = kNoMerge;
  auto update_group = [&](std::size_t group) {
    const Rank* first = rank + group * kGroup;
    Rank lowest = first[0];
    for (std::size_t i = 1; i < kGroup; ++i) lowest = first[i] < lowest ? first[i] : lowest;
    group_lowest[group] = lowest;
  };
  for (std::size_t group = 0; group < groups; ++group) update_group(group);

  for (;;) {
    std::size_t group = 0;
    for (std::size_t g = 1; g < groups; ++g) group = group_lowest[g] < group_lowest[group] ? g : group;
    const Rank lowest = group_lowest[group];
    if (lowest == kNoMerge) break;
    std::size_t best = group * kGroup;
    while (rank[best] != lowest) ++best;  // the leftmost of equal ranks

    const std::size_t right = next[best];
    const std::size_t after = next[right];
    symbol[best] = merged[best];
    rank[right] = kNoMerge;
    next[best] = static_cast<std::uint8_t>(after);
    if (after < n) {
      prev[after] = static_cast<std::uint8_t>(best);
      update_pair(best);
    } else {
      rank[best] = kNoMerge;
    }
    if (best > 0) update_pair(prev[best]);
    // The three slots changed: best, right and the one before best, which
    // may share groups.
    update_group(best / kGroup);
    if (right / kGroup != best / kGroup) update_group(right / kGroup);
    if (best > 0 && prev[best] / kGroup != best / kGroup) update_group(prev[best] / kGroup);
  }
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; i = next[i]) {
    symbols[count] = symbol[i];
    ends[count++] = next[i];
  }
  return count;
}

void merge_short(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out) {
  SymbolId symbols[kShortPieceBytes];
  std::uint8_t ends[kShortPieceBytes];
  const std::size_t count = merge_row(piece.data(), piece.size(), ranks, symbols, ends);
  out.insert(out.end(), symbols, symbols + count);
}

void merge_queued(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out, MergeScratch& scratch) {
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

void merge_piece(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out, MergeScratch& scratch) {
  if (piece.size() == 1) {
    out.push_back(byte_symbol(piece[0]));
  } else if (piece.size() <= kShortPieceBytes) {
    merge_short(piece, ranks, out);
  } else {
    merge_queued(piece, ranks, out, scratch);
  }
}

}  // namespace quillex
