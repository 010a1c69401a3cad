// The byte-pair merge of one piece. Starting from one symbol per byte, it
// repeatedly joins the adjacent pair with the lowest rank, the leftmost one
// among equal ranks, until no adjacent pair has a rule below kNoMerge.
//
// Two methods give the same symbols:
//  - short pieces (the vast majority: words, numbers, punctuation) use a flat
//    row of symbols and pair rules; n is small, so a linear scan for the
//    minimum beats any heap on cache behaviour;
//  - long pieces use a linked row and a queue of candidate pairs keyed by
//    (rank, start byte), discarding stale candidates when popped, which keeps
//    a piece of n bytes at O(n log n) instead of the O(n^2) of the scan.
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
  std::vector<SymbolId> merged;  // the symbols of the last piece merged
};

inline constexpr std::size_t kShortPieceBytes = 64;

// Appends the final symbols of `piece` (at least one byte) to `out`.
void merge_piece(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
                 MergeScratch& scratch);

}  // namespace quillex
