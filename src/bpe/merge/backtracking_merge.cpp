#include "bpe/merge/backtracking_merge.h"

#include <utility>

#include "common/build_threads.h"
#include "common/parallel_for.h"

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"

namespace quillex {

// A symbol is a candidate when one of the rules that make it, (left, right)
// at some rank, has halves that are candidates (or single bytes) ranking
// below it, and merging its bytes reaches exactly left, right before that
// rule joins them: then the symbol merges back into itself, with that rule
// as its last merge, and its tree rises. Halves are shorter, so going
// through the symbols by length settles them first, and no merge is run.
BacktrackingMerge::BacktrackingMerge(const SymbolTable& symbols, const PairRanks& ranks) {
  const std::size_t symbol_count = symbols.size();
  if (symbol_count >= kMostSymbols) return;  // no candidates: every piece is left to the merge loop
  trees_.resize(symbol_count, Tree{});

  // The symbols that some rule makes, by length, and their rules laid out in
  // that order, so that the pass over them reads the rules in sequence.
  std::vector<std::uint32_t> rule_count(symbol_count, 0);
  ranks.for_each_rule([&](SymbolId, SymbolId, const MergeRule& rule) {
    if (rule.rank != kNoMerge) ++rule_count[rule.merged];
  });
  // Symbols of length L are by_length[length_from[L] .. length_from[L + 1]).
  std::vector<std::uint32_t> length_from(kLongestCandidate + 2, 0);
  const auto is_made = [&](SymbolId s) { return rule_count[s] != 0 && symbols.length(s) <= kLongestCandidate; };
  for (SymbolId s = kByteSymbols; s < symbol_count; ++s) {
    if (is_made(s)) ++length_from[symbols.length(s) + 1];
  }
  for (std::size_t length = 0; length <= kLongestCandidate; ++length) length_from[length + 1] += length_from[length];
  std::vector<SymbolId> by_length(length_from.back());
  {
    std::vector<std::uint32_t> next(length_from.begin(), length_from.end() - 1);
    for (SymbolId s = kByteSymbols; s < symbol_count; ++s) {
      if (is_made(s)) by_length[next[symbols.length(s)]++] = s;
    }
  }
  struct Rule {
    SymbolId left, right;
    Rank rank;
  };
  std::vector<std::uint32_t> rules_from(by_length.size() + 1, 0);
  std::vector<std::uint32_t> fill(symbol_count, 0);  // where the next rule of a symbol goes
  for (std::size_t i = 0; i < by_length.size(); ++i) {
    fill[by_length[i]] = rules_from[i];
    rules_from[i + 1] = rules_from[i] + rule_count[by_length[i]];
  }
  std::vector<Rule> rules(rules_from.back());
  ranks.for_each_rule([&](SymbolId left, SymbolId right, const MergeRule& rule) {
    if (rule.rank != kNoMerge && is_made(rule.merged)) rules[fill[rule.merged]++] = Rule{left, right, rule.rank};
  });

  // The rank of each candidate's tree as it is settled, in an array a
  // quarter the size of the trees, which the random reads of halves favour:
  // bytes rise below everything, and symbols not (yet) candidates below nothing.
  std::vector<Rank> tree_rank(symbol_count, kNoMerge);
  for (SymbolId byte = 0; byte < kByteSymbols && byte < symbol_count; ++byte) tree_rank[byte] = INT32_MIN;
  const auto settle = [&](std::size_t i) {
    const SymbolId symbol = by_length[i];
    for (std::uint32_t r = rules_from[i]; r < rules_from[i + 1]; ++r) {
      const Rule& rule = rules[r];
      if (tree_rank[rule.left] >= rule.rank || tree_rank[rule.right] >= rule.rank) continue;
      if (!halves_form_before_joining(rule.left, rule.right, ranks)) continue;
      trees_[symbol] = Tree{rule.left, rule.right, rule.rank, symbols.length(symbol) << 24};
      tree_rank[symbol] = rule.rank;
      return;
    }
  };
  // Symbols of one length only read the trees of shorter ones, settled
  // before: each length's are settled on a few threads, in runs.
  constexpr std::size_t kRun = 1024;
  const std::size_t threads = build_threads(by_length.size());
  for (std::size_t length = 2; length <= kLongestCandidate; ++length) {
    const std::size_t first = length_from[length];
    const std::size_t count = length_from[length + 1] - first;
    parallel_for((count + kRun - 1) / kRun, count >= 2 * kRun ? threads : 1, [&](std::size_t run) {
      for (std::size_t i = first + run * kRun; i < first + count && i < first + (run + 1) * kRun; ++i) settle(i);
    });
  }
  std::vector<std::pair<std::string_view, TokenId>> keys;
  keys.reserve(by_length.size());
  for (const SymbolId symbol : by_length) {
    if (tree_rank[symbol] != kNoMerge) keys.emplace_back(symbols.bytes(symbol), static_cast<TokenId>(symbol));
  }
  candidates_ = PieceTrie(keys, {});
  for (const auto& [bytes, id] : keys) {
    trees_[static_cast<SymbolId>(id)].shorter_and_length |= longest(bytes.substr(0, bytes.size() - 1));
  }
}

// Neighbours: the first pair, (left, right), lasts to the end, so any rule
// of it at all would fire.
bool BacktrackingMerge::neighbours_stay_apart(SymbolId left, SymbolId right, const PairRanks& ranks) const {
  return seam_holds(left, right, ranks, SeamEnd::kNever);
}

// A rule's own halves: the first pair lasts until the rule joins it, so its
// rule is the one expected to fire, and only the pairs below it are checked.
bool BacktrackingMerge::halves_form_before_joining(SymbolId left, SymbolId right, const PairRanks& ranks) const {
  return seam_holds(left, right, ranks, SeamEnd::kJoined);
}

// Walks down the two trees from (left, right), undoing the later of the two
// last merges each time. Each pair (x, y) met is the pair across the seam
// from the moment both existed until the merge that built one of them into
// its parent, `ends_at`; its rule fires in that time exactly when it ranks
// below that merge, or equal when that merge is on the right (the rule's
// pair then stands further left).

bool BacktrackingMerge::seam_holds(SymbolId left, SymbolId right, const PairRanks& ranks, SeamEnd end) const {
  Rank ends_at = 0;
  SymbolId x = left;
  SymbolId y = right;
  for (;;) {
    const Rank rank = end == SeamEnd::kJoined ? kNoMerge : ranks.find(x, y).rank;
    if (rank != kNoMerge) {
      if (end == SeamEnd::kNever) return false;
      if (end == SeamEnd::kLeftMerge ? rank < ends_at : rank <= ends_at) return false;
    }
    const bool x_is_byte = x < kByteSymbols;
    const bool y_is_byte = y < kByteSymbols;
    if (x_is_byte && y_is_byte) return true;
    // Of equal ranks the left merge comes first, so the right one is undone.
    if (y_is_byte || (!x_is_byte && trees_[x].rank > trees_[y].rank)) {
      end = SeamEnd::kLeftMerge;
      ends_at = trees_[x].rank;
      x = trees_[x].right;
    } else {
      end = SeamEnd::kRightMerge;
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
      if (!is_dead_end(end) && (!has_previous || neighbours_stay_apart(previous, token, ranks))) {
        out.push_back(token);
        checks_left += end - pos;
        pos = end;
        if (pos < size) next = longest(piece.substr(pos));
        break;
      }
      if (length(token) > 1) {
        token = shorter(token);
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

void BacktrackingMerge::save(EntryWriter& out) const {
  out.array(trees_);
  candidates_.save(out);
}

BacktrackingMerge BacktrackingMerge::load(EntryReader& in, std::size_t symbol_count) {
  BacktrackingMerge search;
  search.trees_ = in.array<Tree>();
  search.candidates_ = PieceTrie::load(in);
  const TableArray<Tree>& trees = search.trees_;
  EntryReader::require(trees.empty() || (trees.size() == symbol_count && symbol_count < kMostSymbols),
                       "the merge trees do not match the symbols");
  // The checks compare each tree with the trees of its halves, at random
  // places: read from a byte per symbol (its length as a candidate, 0 for
  // none), which stays in cache, they cost a few milliseconds where reading
  // the trees themselves would cost ten times as much.
  std::vector<std::uint8_t> lengths(trees.size(), 0);
  for (SymbolId symbol = 0; symbol < trees.size(); ++symbol) {
    lengths[symbol] = symbol < kByteSymbols ? 1 : static_cast<std::uint8_t>(trees[symbol].shorter_and_length >> 24);
  }
  const auto shorter_candidate = [&](SymbolId half, std::uint32_t length) {
    return half < trees.size() && lengths[half] != 0 && lengths[half] < length;
  };
  for (SymbolId symbol = kByteSymbols; symbol < trees.size(); ++symbol) {
    const Tree& tree = trees[symbol];
    if (tree.shorter_and_length == 0) continue;
    const std::uint32_t length = lengths[symbol];
    EntryReader::require(length >= 2 && shorter_candidate(search.shorter(symbol), length) &&
                             shorter_candidate(tree.left, length) && shorter_candidate(tree.right, length) &&
                             lengths[tree.left] + lengths[tree.right] == length,
                         "a merge tree does not rise to its symbol");
  }
  search.candidates_.for_each_word_start([&](std::size_t length, TokenId id) {
    const auto symbol = static_cast<SymbolId>(id);
    EntryReader::require(id >= static_cast<TokenId>(kByteSymbols) && symbol < trees.size() && lengths[symbol] == length,
                         "the candidate trie finds a symbol at another length");
  });
  return search;
}

}  // namespace quillex
