// The byte-pair merge loop of one piece. Starting from one symbol per byte,
// it repeatedly joins the adjacent pair with the lowest rank, the leftmost one
// among equal ranks, until no adjacent pair has a rule below kNoMerge.
//
// It is the last route of the encode path (the map is at the top of
// bpe_tokenizer.cpp): it only sees the parts that the backtracking search
// gives up on, which ordinary text almost never makes (none of the pieces of
// the benchmark corpora, for any of the real vocabularies). Two methods give
// the same symbols:
//  - a piece of up to kShortPieceBytes is merged as one row held on the
//    stack; n is small, so a scan for the lowest rank beats any heap;
//  - a longer one is merged on a linked row with a queue of candidate pairs
//    keyed by (rank, start byte), O(n log n) whatever the piece.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bpe/merge/merge_queue.h"
#include "bpe/tables/pair_ranks.h"
#include "bpe/tables/symbol_table.h"
#include "common/types.h"

namespace quillex {

// Reusable scratch space of one call: the merge loop's row and queue for long
// pieces, and the backtracking search's output and dead ends.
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
  std::vector<SymbolId> merged;          // the symbols of the last piece merged
  std::vector<std::uint64_t> dead_ends;  // for the backtracking merge
  IdSequence piece_ids;                  // the ids of one piece, for a memo
};

// The longest piece merged as one row on the stack.
inline constexpr std::size_t kShortPieceBytes = 64;

// Appends the final symbols of `piece` (at least one byte) to `out`.
void merge_piece(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out, MergeScratch& scratch);

}  // namespace quillex
