// The byte-pair merge of one piece. Starting from one symbol per byte, it
// repeatedly joins the adjacent pair with the lowest rank, the leftmost one
// among equal ranks, until no adjacent pair has a rule below kNoMerge.
//
// The methods all give the same symbols:
//  - short pieces (the vast majority: words, numbers, punctuation) are merged
//    as one row held on the stack; n is small, so a scan for the lowest rank
//    beats any heap;
//  - long pieces are merged a window at a time, each window as a short row,
//    and the windows stitched together exactly (see merge_windowed), which
//    stays linear and near in memory however long the piece;
//  - a long piece whose windows keep disagreeing at their seams falls back to
//    a linked row and a queue of candidate pairs keyed by (rank, start byte),
//    O(n log n) whatever the piece.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bpe/merge_queue.h"
#include "bpe/pair_ranks.h"
#include "bpe/symbol_table.h"

namespace quillex {

// Reusable scratch space for merging long pieces; owned by one call.
struct MergeScratch {
  // The row of symbols, by start byte; together so a visit is one cache miss.
  struct Node {
    SymbolId symbol;     // kNoSymbol once absorbed into the symbol on its left
    std::uint32_t next;  // start of the following symbol
    std::uint32_t prev;  // start of the preceding symbol
    MergeRule rule;      // of the pair this symbol starts, kept current
  };
  std::vector<Node> row;
  MergeQueue candidates;
  std::vector<std::uint32_t> starts;  // where each symbol kept from a window starts
  std::vector<SymbolId> merged;       // the symbols of the last piece merged
  std::vector<std::uint64_t> dead_ends;  // for the backtracking merge
};

// The longest row merged on the stack: a short piece, or two neighbours from
// two windows checked together.
inline constexpr std::size_t kRowBytes = 128;
inline constexpr std::size_t kShortPieceBytes = 64;
// Windows of a long piece, and how far from a window's right edge its
// symbols must end to be kept.
inline constexpr std::size_t kWindowBytes = 64;
inline constexpr std::size_t kWindowMargin = 16;
static_assert(kShortPieceBytes <= kRowBytes && 2 * kWindowBytes <= kRowBytes, "rows hold what is merged in one go");

// One merge: `left` and `right` joined at `rank`.
struct PairMerge {
  SymbolId left;
  SymbolId right;
  Rank rank;
};

// Merges the row of `n` bytes (2 <= n <= kRowBytes) and writes its final
// symbols to `symbols`, each one's end offset to `ends`; returns how many.
// When `last_merge` is not null it receives the last merge made, if any.
std::size_t merge_row(const char* bytes, std::size_t n, const PairRanks& ranks, SymbolId* symbols,
                      std::uint8_t* ends, PairMerge* last_merge = nullptr);

// Appends the final symbols of `piece` (at least one byte) to `out`.
void merge_piece(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                 MergeScratch& scratch);

}  // namespace quillex
