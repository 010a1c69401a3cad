// Building a BPETokenizer's tables from a vocabulary value.
#include <vector>

#include "bpe/bpe_tokenizer.h"
#include "common/open_addressing.h"

namespace quillex {

BPETokenizer::BPETokenizer(const BpeVocabulary& vocabulary) {
  if (vocabulary.tokens.empty()) return;
  // Each merge usually adds one new symbol: its result, when not a token.
  symbols.reserve(vocabulary.tokens.size() + vocabulary.merges.size());
  for (const BpeVocabulary::Token& token : vocabulary.tokens) add_token(token.bytes, token.id);
  add_merges(vocabulary.merges);
  if (vocabulary.merges_follow_ids) derive_merges_from_ids();
  finish_building();
}

void BPETokenizer::add_token(std::string_view token, TokenId id) {
  const SymbolId symbol = symbols.intern(token);
  token_to_id.set(symbol, id);
  id_to_token.set(id, symbol);
}

void BPETokenizer::add_merges(const std::vector<BpeVocabulary::Merge>& merges) {
  merge_ranks.reserve(merges.size());
  std::string joined;
  for (const BpeVocabulary::Merge& merge : merges) {
    const SymbolId left = symbols.intern(merge.left);
    const SymbolId right = symbols.intern(merge.right);
    joined.assign(merge.left).append(merge.right);
    merge_ranks.set(left, right, MergeRule{merge.rank, symbols.intern(joined)});
  }
}

// A rank file holds no merge list; its ranks imply one. Every token t of two
// or more bytes is made by joining any split t = a + b whose halves are
// themselves tokens or single bytes, at t's own rank. The merge loop then
// gives the usual rank-based byte-pair encoding.
void BPETokenizer::derive_merges_from_ids() {
  const std::size_t symbol_count = symbols.size();
  std::size_t tokens_of_two_bytes_or_more = 0;
  for (SymbolId t = 0; t < symbol_count; ++t) tokens_of_two_bytes_or_more += symbols.length(t) >= 2;
  // Real vocabularies have about two such splits per token.
  merge_ranks.reserve(tokens_of_two_bytes_or_more * 2);

  // A half can only be a symbol if some symbol has its length. Testing that
  // first keeps a very long token from costing the square of its length: a
  // 1 MB token would otherwise hash a million halves of up to 1 MB each.
  std::vector<bool> is_symbol_length(symbols.max_length() + 1, false);
  for (SymbolId s = 0; s < symbol_count; ++s) is_symbol_length[symbols.length(s)] = true;
  const auto may_split_at = [&](std::size_t cut, std::size_t size) {
    return is_symbol_length[cut] && is_symbol_length[size - cut];
  };
  // Listed merges may have interned halves that are neither.
  const auto is_token_or_byte = [&](SymbolId symbol) {
    return symbol != kNoSymbol && (symbol < 256 || token_to_id.contains(symbol));
  };

  // Building is bound by cache misses in the symbol index, so the hashes of
  // all halves of one token are computed and their slots prefetched first.
  std::vector<std::uint64_t> left_hashes;
  std::vector<std::uint64_t> right_hashes;
  std::vector<std::pair<SymbolId, SymbolId>> splits;
  for (SymbolId t = 0; t < symbol_count; ++t) {
    if (!token_to_id.contains(t) || symbols.length(t) < 2) continue;
    const std::string_view bytes = symbols.bytes(t);
    left_hashes.resize(bytes.size());
    right_hashes.resize(bytes.size());
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      if (!may_split_at(cut, bytes.size())) continue;
      left_hashes[cut] = hash_bytes(bytes.substr(0, cut));
      right_hashes[cut] = hash_bytes(bytes.substr(cut));
      symbols.prefetch(left_hashes[cut]);
      symbols.prefetch(right_hashes[cut]);
    }
    splits.clear();
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      if (!may_split_at(cut, bytes.size())) continue;
      const SymbolId left = symbols.find(bytes.substr(0, cut), left_hashes[cut]);
      const SymbolId right = symbols.find(bytes.substr(cut), right_hashes[cut]);
      if (!is_token_or_byte(left) || !is_token_or_byte(right)) continue;
      splits.emplace_back(left, right);
      merge_ranks.prefetch(left, right);
    }
    const MergeRule rule{token_to_id.id_or_zero(t), t};
    for (const auto& [left, right] : splits) merge_ranks.set(left, right, rule);
  }
}

// A token whose own bytes merge back into exactly that token may be emitted
// directly when a whole piece equals it, skipping the merge loop, and may be
// a candidate of the backtracking merge. These are properties of the
// immutable vocabulary, computed once here, not a cache.
void BPETokenizer::finish_building() {
  token_to_id.resize_for(symbols.size());
  id_to_token.freeze();
  merge_ranks.for_each_rule([&](const MergeRule& rule) {
    if (rule.rank != kNoMerge) junctions.add_merge_result(symbols.bytes(rule.merged));
  });
  whole_tokens.reserve(token_to_id.size());
  std::vector<BacktrackingMerge::SelfMerging> self_merging;
  self_merging.reserve(token_to_id.size());
  MergeScratch scratch;
  SymbolId row[kRowBytes];
  std::uint8_t ends[kRowBytes];
  for (SymbolId symbol = 0; symbol < symbols.size(); ++symbol) {
    if (!token_to_id.contains(symbol) || symbols.length(symbol) == 0) continue;
    const std::string_view bytes = symbols.bytes(symbol);
    if (bytes.size() == 1) {
      whole_tokens.add(bytes, token_to_id.id_or_zero(symbol));
      continue;
    }
    if (bytes.size() <= kRowBytes) {
      PairMerge last{};
      if (merge_row(bytes.data(), bytes.size(), merge_ranks, row, ends, &last) != 1 || row[0] != symbol) continue;
      self_merging.push_back({symbol, last});
    } else {
      scratch.merged.clear();
      merge_piece(bytes, merge_ranks, scratch.merged, scratch);
      if (scratch.merged.size() != 1 || scratch.merged[0] != symbol) continue;
    }
    whole_tokens.add(bytes, token_to_id.id_or_zero(symbol));
  }
  backtracking = BacktrackingMerge(symbols, self_merging);
  // Encoding never looks a symbol up by its bytes again.
  symbols.drop_index();
  symbols.shrink_to_fit();
}

}  // namespace quillex
