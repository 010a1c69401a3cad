#include "bpe/backtracking_merge.h"

#include <algorithm>
#include <utility>

namespace quillex {

BacktrackingMerge::BacktrackingMerge(const SymbolTable& symbols, const std::vector<SelfMerging>& self_merging) {
  trees_.resize(symbols.size());
  // A tree rises when its last merge ranks above the last merges of both
  // halves, and both halves' trees rise; halves are shorter, so going by
  // length settles them first.
  std::vector<const SelfMerging*> by_length;
  by_length.reserve(self_merging.size());
  for (const SelfMerging& entry : self_merging) by_length.push_back(&entry);
  std::stable_sort(by_length.begin(), by_length.end(), [&](const SelfMerging* a, const SelfMerging* b) {
    return symbols.length(a->symbol) < symbols.length(b->symbol);
  });
  const auto rises_below = [&](SymbolId half, Rank rank) {
    return half < kByteSymbols || (trees_[half].length != 0 && trees_[half].rank < rank);
  };
  std::vector<std::pair<std::string_view, TokenId>> keys;
  for (const SelfMerging* entry : by_length) {
    const PairMerge& last = entry->last;
    if (!rises_below(last.left, last.rank) || !rises_below(last.right, last.rank)) continue;
    trees_[entry->symbol] = Tree{last.left, last.right, kNoSymbol, last.rank, symbols.length(entry->symbol)};
    keys.emplace_back(symbols.bytes(entry->symbol), static_cast<TokenId>(entry->symbol));
  }
  candidates_ = PieceTrie(keys, {});
  for (const auto& [bytes, id] : keys) trees_[static_cast<SymbolId>(id)].shorter = longest(bytes.substr(0, bytes.size() - 1));
}

// Walks down the two trees from (left, right), undoing the later of the two
// last merges each time. Each pair (x, y) met is the pair across the seam
// from the moment both existed until the merge that built one of them into
// its parent, `ends_at`; its rule fires in that time exactly when it ranks
// below that merge, or equal when that merge is on the right (the rule's
// pair then stands further left). The first pair, (left, right), lasts to
// the end, so any rule at all fires.
bool BacktrackingMerge::stay_apart(SymbolId left, SymbolId right, const PairRanks& ranks) const {
  enum class End { kNever, kLeftMerge, kRightMerge };
  End end = End::kNever;
  Rank ends_at = 0;
  SymbolId x = left;
  SymbolId y = right;
  for (;;) {
    const Rank rank = ranks.find(x, y).rank;
    if (rank != kNoMerge) {
      if (end == End::kNever) return false;
      if (end == End::kLeftMerge ? rank < ends_at : rank <= ends_at) return false;
    }
    const bool x_is_byte = x < kByteSymbols;
    const bool y_is_byte = y < kByteSymbols;
    if (x_is_byte && y_is_byte) return true;
    // Of equal ranks the left merge comes first, so the right one is undone.
    if (y_is_byte || (!x_is_byte && trees_[x].rank > trees_[y].rank)) {
      end = End::kLeftMerge;
      ends_at = trees_[x].rank;
      x = trees_[x].right;
    } else {
      end = End::kRightMerge;
      ends_at = trees_[y].rank;
      y = trees_[y].left;
    }
  }
}

bool BacktrackingMerge::merge(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                              std::vector<std::uint64_t>& dead_ends) const {
  const std::size_t size = piece.size();
  const std::size_t first = out.size();
  dead_ends.assign(size / 64 + 1, 0);
  const auto is_dead_end = [&](std::size_t pos) { return (dead_ends[pos >> 6] >> (pos & 63)) & 1; };

  // Text without structure (random letters or digits) sends the search back
  // and forth: the longest candidate rarely stays apart from the previous
  // token. Past about one check a byte the merge loop is cheaper (text has
  // about one check in seven bytes), so the search gives up and leaves the
  // piece to it.
  std::size_t checks_left = 64;
  std::size_t pos = 0;
  SymbolId next = longest(piece);
  while (pos < size) {
    SymbolId token = next;
    const bool has_previous = out.size() > first;
    const SymbolId previous = has_previous ? out.back() : kNoSymbol;
    for (;;) {
      const std::size_t end = pos + length(token);
      if (has_previous && checks_left-- == 0) {
        out.resize(first);
        return false;
      }
      if (!is_dead_end(end) && (!has_previous || stay_apart(previous, token, ranks))) {
        out.push_back(token);
        checks_left += end - pos;
        pos = end;
        if (pos < size) next = longest(piece.substr(pos));
        break;
      }
      if (length(token) > 1) {
        token = trees_[token].shorter;
        continue;
      }
      // Nothing fits here after `previous`: give it back and try shorter
      // ones in its place; its end is a dead end now.
      dead_ends[pos >> 6] |= std::uint64_t{1} << (pos & 63);
      if (!has_previous) {
        out.resize(first);
        return false;
      }
      out.pop_back();
      pos -= length(previous);
      next = previous;
      break;
    }
  }
  return true;
}

}  // namespace quillex
