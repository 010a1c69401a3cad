#include "bpe/bpe_merge.h"

#include <algorithm>
#include <cstring>

namespace quillex {

namespace {

inline SymbolId byte_symbol(char byte) { return static_cast<unsigned char>(byte); }

}  // namespace

// Merges the row of `n` bytes (2 <= n <= kRowBytes) and writes its final
// symbols to `symbols`, each one's end offset to `ends`; returns how many.
//
// The row is kept in place: a symbol absorbed by its left neighbour is
// unlinked and its slot's rank becomes kNoMerge, so no merge moves memory.
// The lowest rank is found through the minimum of each group of eight
// slots, of which a merge changes at most three: a row of n bytes costs
// about n / 8 + 8 comparisons a merge instead of n.
std::size_t merge_row(const char* bytes, std::size_t n, const PairRanks& ranks, SymbolId* symbols,
                      std::uint8_t* ends, PairMerge* last_merge) {
  constexpr std::size_t kGroup = 8;
  SymbolId symbol[kRowBytes];
  Rank rank[kRowBytes];           // of the pair the live symbol at i starts
  SymbolId merged[kRowBytes];     // what that pair merges into
  std::uint8_t next[kRowBytes];   // the following live symbol
  std::uint8_t prev[kRowBytes];   // the preceding live symbol
  Rank group_lowest[kRowBytes / kGroup];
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
    if (last_merge != nullptr) *last_merge = PairMerge{symbol[best], symbol[right], lowest};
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

namespace {

void merge_short(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out) {
  SymbolId symbols[kRowBytes];
  std::uint8_t ends[kRowBytes];
  const std::size_t count = merge_row(piece.data(), piece.size(), ranks, symbols, ends);
  out.insert(out.end(), symbols, symbols + count);
}

// Whether `a` and `b`, standing next to each other as `joined`, stay two
// symbols when `joined` is merged on its own.
bool stay_apart(std::string_view joined, SymbolId a, SymbolId b, const PairRanks& ranks) {
  SymbolId symbols[kRowBytes];
  std::uint8_t ends[kRowBytes];
  return merge_row(joined.data(), joined.size(), ranks, symbols, ends) == 2 && symbols[0] == a && symbols[1] == b;
}

void merge_queued(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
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

// A long piece merged window by window, each window with merge_row, which
// touches only memory near the window instead of the whole piece.
//
// This is exact. Call a symbol sequence valid when each symbol, merged on its
// own bytes, gives itself, and each two neighbours, merged on their joined
// bytes, stay apart: the merge of the piece is valid, and it is the only
// valid sequence (a first merge across a boundary of a valid sequence would
// also be the first merge across it when the two neighbours are merged on
// their own). Every symbol a window gives is valid on its own, neighbours
// from one window stay apart, and neighbours from two windows are checked
// with stay_apart before the second window's symbols are kept; so the
// sequence built is valid, and it is the piece's merge.
//
// A window keeps only its symbols that end well before its right edge, which
// the bytes beyond the edge could change; the next window starts where the
// kept ones end. When a check fails, the last kept symbol is given back and
// the window starts again where it began. Ordinary text never needs that
// more than once in a while; a piece that needs it too often is merged with
// the queue after all.
void merge_windowed(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                    MergeScratch& scratch) {
  const std::size_t n = piece.size();
  const std::size_t first = out.size();
  std::vector<std::uint32_t>& starts = scratch.starts;  // of the symbols kept, out[first..]
  starts.clear();
  std::size_t backtracks_left = n / 16 + 16;
  SymbolId symbols[kRowBytes];
  std::uint8_t ends[kRowBytes];
  for (std::size_t pos = 0; pos < n;) {
    const std::size_t length = n - pos < kWindowBytes ? n - pos : kWindowBytes;
    const std::size_t count =
        length == 1 ? (symbols[0] = byte_symbol(piece[pos]), ends[0] = 1, 1)
                    : merge_row(piece.data() + pos, length, ranks, symbols, ends);
    if (!starts.empty()) {
      const std::size_t last_start = starts.back();
      const std::string_view joined = piece.substr(last_start, pos + ends[0] - last_start);
      if (!stay_apart(joined, out.back(), symbols[0], ranks)) {
        if (backtracks_left-- == 0) {
          out.resize(first);
          merge_queued(piece, ranks, out, scratch);
          return;
        }
        out.pop_back();
        starts.pop_back();
        pos = last_start;
        continue;
      }
    }
    std::size_t keep = count;
    if (pos + length < n) {
      keep = 0;
      while (keep < count && ends[keep] + kWindowMargin <= length) ++keep;
      if (keep == 0) keep = 1;
    }
    for (std::size_t k = 0; k < keep; ++k) {
      out.push_back(symbols[k]);
      starts.push_back(static_cast<std::uint32_t>(pos + (k > 0 ? ends[k - 1] : 0)));
    }
    pos += ends[keep - 1];
  }
}

}  // namespace

void merge_piece(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                 MergeScratch& scratch) {
  if (piece.size() == 1) {
    out.push_back(byte_symbol(piece[0]));
  } else if (piece.size() <= kShortPieceBytes) {
    merge_short(piece, ranks, out);
  } else {
    merge_windowed(piece, ranks, out, scratch);
  }
}

}  // namespace quillex
