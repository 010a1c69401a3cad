// The merge of a piece found token by token instead of merge by merge.
//
// The valid-sequence lemma, on which every route of the encode path but the
// merge loop rests. Call a sequence of symbols that spells a piece valid
// when every symbol, merged on its own bytes, gives itself back, and every
// two neighbours, merged on their joined bytes, stay two. The merge of the
// piece is valid,
// and it is the only valid sequence: if a sequence is valid, the first merge
// across a boundary of it would also be the first merge across that boundary
// when the two neighbours are merged on their own, which they survive. Every
// prefix of a valid sequence is the merge of the bytes it spells, so the
// sequence that reaches a position is always the same one.
//
// So the merge can be searched for left to right: at each position take the
// longest candidate token that stays apart from the previous one, else the
// next shorter, and back up a token when none fits. A position from which no
// candidate reaches the end is marked, and never tried again. The search
// touches only the text near the current position and a few tables, in time
// linear in the piece for any real vocabulary, where the merge loop keeps a
// row of the whole piece and a queue of candidate pairs.
//
// Whether two tokens stay apart is read off their merge trees (the merges
// that build each token from its bytes), without merging anything: walking
// down the right edge of the left token's tree and the left edge of the right
// one's, in the reverse order of the merges that built them, each pair of
// edge symbols met must have no rule that would fire before one of the two
// is built into something else. That order is the order of the ranks only
// when every merge in a tree ranks above the merges below it, so only tokens
// whose trees rise that way are candidates; real vocabularies have no other.
// A piece whose merge needs another token is left to the merge loop.
//
// Built once from the immutable vocabulary; read-only afterwards, not a cache.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "bpe/merge/merge_loop.h"
#include "bpe/tables/pair_ranks.h"
#include "bpe/tables/symbol_table.h"
#include "common/piece_trie.h"
#include "common/table_array.h"

namespace quillex {

class EntryReader;
class EntryWriter;

class BacktrackingMerge {
 public:
  BacktrackingMerge() = default;
  // Finds the candidates among the symbols that the rules make: those that
  // merge back into themselves with trees that rise in rank.
  BacktrackingMerge(const SymbolTable& symbols, const PairRanks& ranks);

  // Whether `symbol` is a candidate: a single byte, or a symbol whose own
  // bytes merge back into it with a tree that rises in rank.
  bool is_candidate(SymbolId symbol) const {
    return symbol < kByteSymbols || (symbol < trees_.size() && trees_[symbol].shorter_and_length != 0);
  }

  // Appends the merge of `piece` (two bytes or more) to `out` and returns
  // true; or returns false, leaving `out` as it was, when the candidates
  // cannot spell the piece's merge or the search costs more than the merge
  // loop would. `dead_ends` is scratch space.
  bool merge(std::string_view piece, const PairRanks& ranks, std::vector<SymbolId>& out,
             std::vector<std::uint64_t>& dead_ends) const;

  // The compiled form (src/compiled). load() checks what the search relies
  // on to stay inside the piece and to end: every candidate's halves and
  // next shorter candidate are shorter candidates (or bytes), its halves
  // spell its length, and the trie finds each candidate at its length.
  void save(EntryWriter& out) const;
  static BacktrackingMerge load(EntryReader& in, std::size_t symbol_count);

 private:
  struct Tree {
    SymbolId left = kNoSymbol;  // the last merge that builds the symbol
    SymbolId right = kNoSymbol;
    Rank rank = 0;  // of that last merge
    // The longest candidate that is a proper prefix, in the low 24 bits; the
    // symbol's length in the high 8 (candidates are at most 255 bytes long).
    // 0 for a symbol that is no candidate.
    std::uint32_t shorter_and_length = 0;
  };
  static constexpr std::size_t kLongestCandidate = 255;
  static constexpr SymbolId kMostSymbols = SymbolId{1} << 24;

  // The longest candidate that `rest` (not empty) begins with.
  SymbolId longest(std::string_view rest) const {
    const PieceMatch match = candidates_.longest_word_start(rest);
    return match.length != 0 ? static_cast<SymbolId>(match.id) : static_cast<unsigned char>(rest[0]);
  }
  std::uint32_t length(SymbolId symbol) const {
    return symbol < kByteSymbols ? 1 : trees_[symbol].shorter_and_length >> 24;
  }
  SymbolId shorter(SymbolId symbol) const { return trees_[symbol].shorter_and_length & (kMostSymbols - 1); }
  // Whether `left` and `right`, merged on their joined bytes, stay two
  // symbols: neighbours in a valid sequence.
  bool neighbours_stay_apart(SymbolId left, SymbolId right, const PairRanks& ranks) const;
  // Whether the joined bytes of `left` and `right` merge into exactly those
  // two before the rule of the pair joins them: then the symbol that rule
  // makes merges back into itself, with that rule last.
  bool halves_form_before_joining(SymbolId left, SymbolId right, const PairRanks& ranks) const;
  // How long the first pair across the seam lasts: to the end, until the
  // merge that builds its left or right symbol into something else, or
  // until its own rule joins it.
  enum class SeamEnd { kNever, kLeftMerge, kRightMerge, kJoined };
  bool seam_holds(SymbolId left, SymbolId right, const PairRanks& ranks, SeamEnd end) const;

  TableArray<Tree> trees_;  // by symbol
  PieceTrie candidates_;    // of two bytes or more, by bytes, with their symbols as ids
};

}  // namespace quillex
