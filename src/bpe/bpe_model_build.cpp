// Building a BpeModel's tables from a vocabulary value.
#include <algorithm>
#include <cstring>
#include <vector>

#include "bpe/bpe_model.h"
#include "common/build_threads.h"
#include "common/open_addressing.h"
#include "common/parallel_for.h"

namespace quillex {

BpeModel::BpeModel(const BpeVocabulary& vocabulary) {
  if (vocabulary.tokens.empty()) return;
  // Each merge usually adds one new symbol: its result, when not a token.
  symbols.reserve(vocabulary.tokens.size() + vocabulary.merges.size());
  token_to_id.resize_for(vocabulary.tokens.size() + vocabulary.merges.size() + kByteSymbols);
  for (const BpeVocabulary::Token& token : vocabulary.tokens) add_token(token.bytes, token.id);
  add_merges(vocabulary.merges);
  if (vocabulary.merges_follow_ids) derive_merges_from_ids();
  finish_building();
}

void BpeModel::add_token(std::string_view token, TokenId id) {
  const SymbolId symbol = symbols.intern(token);
  token_to_id.set(symbol, id);
  id_to_token.set(id, symbol);
}

void BpeModel::add_merges(const std::vector<BpeVocabulary::Merge>& merges) {
  std::vector<PairRule> rules;
  rules.reserve(merges.size());
  std::string joined;
  for (const BpeVocabulary::Merge& merge : merges) {
    const SymbolId left = symbols.intern(merge.left);
    const SymbolId right = symbols.intern(merge.right);
    joined.assign(merge.left).append(merge.right);
    rules.push_back({left, right, MergeRule{merge.rank, symbols.intern(joined)}});
  }
  merge_ranks.set_all(rules);
}

// A rank file holds no merge list; its ranks imply one. Every token t of two
// or more bytes is made by joining any split t = a + b whose halves are
// themselves tokens or single bytes, at t's own rank. The merge loop then
// gives the usual rank-based byte-pair encoding.
//
// The splits of each token are found apart from every other's (the symbols
// are only read), so the tokens are shared out to a few threads in runs,
// and the runs' rules set in token order, as one thread would.
void BpeModel::derive_merges_from_ids() {
  const std::size_t symbol_count = symbols.size();
  // A half can only be a symbol if some symbol has its length. Testing that
  // first keeps a very long token from costing the square of its length: a
  // 1 MB token would otherwise hash a million halves of up to 1 MB each.
  std::vector<std::uint8_t> is_symbol_length(symbols.max_length() + 1, 0);
  for (SymbolId s = 0; s < symbol_count; ++s) is_symbol_length[symbols.length(s)] = 1;

  constexpr std::size_t kRun = 4096;
  const std::size_t runs = (symbol_count + kRun - 1) / kRun;
  std::vector<std::vector<PairRule>> found(runs);
  // Room for every cut of a run is made here, so the threads never allocate:
  // memory a thread allocates comes from an arena of its own, whose freed
  // pages malloc_trim does not give back.
  for (std::size_t run = 0; run < runs; ++run) {
    std::size_t cuts = 0;
    for (SymbolId t = static_cast<SymbolId>(run * kRun); t < std::min(symbol_count, (run + 1) * kRun); ++t) {
      cuts += symbols.length(t) > 1 ? symbols.length(t) - 1 : 0;
    }
    found[run].reserve(cuts);
  }
  parallel_for(runs, build_threads(symbol_count), [&](std::size_t run) {
    const SymbolId end = static_cast<SymbolId>(std::min(symbol_count, (run + 1) * kRun));
    for (SymbolId t = static_cast<SymbolId>(run * kRun); t < end; ++t) add_splits(t, is_symbol_length, found[run]);
  });
  std::size_t total = 0;
  for (const std::vector<PairRule>& rules : found) total += rules.size();
  std::vector<PairRule> rules;
  rules.reserve(total);
  for (std::vector<PairRule>& run : found) {
    rules.insert(rules.end(), run.begin(), run.end());
    std::vector<PairRule>().swap(run);
  }
  merge_ranks.set_all(rules);
}

// Building is bound by cache misses in the symbol index, so the keys of all
// halves of one token are made and their slots prefetched first. Halves of
// up to eight bytes take their keys from two words of the token.
void BpeModel::add_splits(SymbolId t, const std::vector<std::uint8_t>& is_symbol_length,
                          std::vector<PairRule>& rules) const {
  const std::size_t size = symbols.length(t);
  if (size < 2 || !token_to_id.contains(t)) return;
  // Listed merges may have interned halves that are neither.
  const auto is_token_or_byte = [&](SymbolId symbol) {
    return symbol != kNoSymbol && (symbol < kByteSymbols || token_to_id.contains(symbol));
  };
  const std::string_view bytes = symbols.bytes(t);
  const std::uint64_t first_word = head_word(bytes.data(), size);
  std::uint64_t last_word;  // the last eight bytes, the last one on top
  if (size >= 8) {
    std::memcpy(&last_word, bytes.data() + size - 8, 8);
  } else {
    last_word = first_word << (8 * (8 - size));
  }
  constexpr std::size_t kMostCuts = 64;
  std::size_t cuts[kMostCuts];
  SymbolTable::Key left_keys[kMostCuts];
  SymbolTable::Key right_keys[kMostCuts];
  const MergeRule rule{token_to_id.id_or_zero(t), t};
  for (std::size_t from = 1; from < size; from += kMostCuts) {
    std::size_t count = 0;
    for (std::size_t cut = from; cut < size && cut < from + kMostCuts; ++cut) {
      if (!is_symbol_length[cut] || !is_symbol_length[size - cut]) continue;
      const std::size_t rest = size - cut;
      SymbolTable::Key left;
      if (cut < 8) {
        left.head = first_word & ((std::uint64_t{1} << (8 * cut)) - 1);
        left.hash = hash_head(left.head, cut);
      } else if (cut == 8) {
        left = {first_word, hash_head(first_word, 8)};
      } else {
        left = SymbolTable::key_of(bytes.substr(0, cut));
      }
      SymbolTable::Key right;
      if (rest <= 8) {
        right.head = last_word >> (8 * (8 - rest));
        right.hash = hash_head(right.head, rest);
      } else {
        right = SymbolTable::key_of(bytes.substr(cut));
      }
      symbols.prefetch(left);
      symbols.prefetch(right);
      cuts[count] = cut;
      left_keys[count] = left;
      right_keys[count] = right;
      ++count;
    }
    for (std::size_t i = 0; i < count; ++i) {
      const SymbolId left = symbols.find(bytes.substr(0, cuts[i]), left_keys[i]);
      const SymbolId right = symbols.find(bytes.substr(cuts[i]), right_keys[i]);
      if (is_token_or_byte(left) && is_token_or_byte(right)) rules.push_back({left, right, rule});
    }
  }
}

// The properties of the immutable vocabulary that encoding relies on,
// computed once here, not a cache: where pieces may be cut, and the tokens
// that a piece may be found as, whole, or be spelled with by the
// backtracking merge. Tokens that are no candidates (real vocabularies have
// few or none) go to a table of their own, which only the rule "a piece
// that spells a token is that token" reads.
void BpeModel::finish_building() {
  token_to_id.fit(symbols.size());
  id_to_token.freeze();
  merge_ranks.freeze();
  merge_ranks.for_each_rule([&](SymbolId, SymbolId, const MergeRule& rule) {
    if (rule.rank != kNoMerge) junctions.add_merge_result(symbols.bytes(rule.merged));
  });
  backtracking = BacktrackingMerge(symbols, merge_ranks);
  whole_tokens.reserve(token_to_id.size());
  for (SymbolId symbol = 0; symbol < symbols.size(); ++symbol) {
    if (symbols.length(symbol) == 0 || !token_to_id.contains(symbol)) continue;
    WholeTokens& table = backtracking.is_candidate(symbol) ? whole_tokens : tokens_merged_otherwise;
    table.add(symbols.bytes(symbol), token_to_id.id_or_zero(symbol));
  }
  // Encoding never looks a symbol up by its bytes again.
  symbols.drop_index();
  symbols.shrink_to_fit();
}

}  // namespace quillex
