#include "bpe/bpe_tokenizer.h"

#include "bpe/bpe_merge.h"
#include "bpe/pre_tokenizer.h"
#include "common/byte_hash.h"
#include "common/whitespace_words.h"

namespace quillex {

BPETokenizer BPETokenizer::from_tiktoken_file(const std::string& path) {
  BPETokenizer tokenizer;
  tokenizer.load_tiktoken(path);
  return tokenizer;
}

BPETokenizer BPETokenizer::from_hf_json(const std::string& tokenizer_json_path) {
  BPETokenizer tokenizer;
  tokenizer.load_hf_json(tokenizer_json_path);
  return tokenizer;
}

void BPETokenizer::add_token(std::string_view token, TokenId id) {
  const SymbolId symbol = symbols.intern(token);
  token_to_id.set(symbol, id);
  id_to_token.set(id, symbol);
}

// A rank file holds no merge list; its ranks imply one. Every token t of two
// or more bytes is made by joining any split t = a + b whose halves are
// themselves tokens or single bytes, at t's own rank. The merge loop then
// gives the usual rank-based byte-pair encoding.
void BPETokenizer::derive_merges_from_ranks() {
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

  // Loading is bound by cache misses in the symbol index, so the hashes of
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
      // Every interned symbol is a token or a single byte at this point.
      const SymbolId left = symbols.find(bytes.substr(0, cut), left_hashes[cut]);
      const SymbolId right = symbols.find(bytes.substr(cut), right_hashes[cut]);
      if (left == kNoSymbol || right == kNoSymbol) continue;
      splits.emplace_back(left, right);
      merge_ranks.prefetch(left, right);
    }
    const MergeRule rule{token_to_id.id_or_zero(t), t};
    for (const auto& [left, right] : splits) merge_ranks.set(left, right, rule);
  }
}

// A token whose own bytes merge back into exactly that token may be emitted
// directly when a whole piece equals it, skipping the merge loop. This is a
// property of the immutable vocabulary, computed once here, not a cache.
void BPETokenizer::finish_loading() {
  token_to_id.resize_for(symbols.size());
  id_to_token.freeze();
  symbols.shrink_to_fit();
  merge_ranks.for_each_rule([&](const MergeRule& rule) {
    if (rule.rank != kNoMerge) junctions.add_merge_result(symbols.bytes(rule.merged));
  });
  MergeScratch scratch;
  std::vector<SymbolId> merged;
  for (SymbolId symbol = 0; symbol < symbols.size(); ++symbol) {
    if (!token_to_id.contains(symbol) || symbols.length(symbol) == 0) continue;
    merged.clear();
    merge_piece(symbols.bytes(symbol), merge_ranks, merged, scratch);
    if (merged.size() == 1 && merged[0] == symbol) token_to_id.mark_merges_to_itself(symbol);
  }
}

template <class OnSymbol>
void BPETokenizer::for_each_symbol(std::string_view text, OnSymbol&& on_symbol) const {
  PieceScanner scanner(text);
  MergeScratch scratch;
  std::vector<SymbolId> merged;
  std::string_view piece;
  while (scanner.next(piece)) {
    merged.clear();
    // Cutting where no merge can join lets each part take the whole-token
    // path or a cheaper merge. A piece with such a place cannot merge into
    // one token, so only an uncut piece is looked up whole.
    std::size_t start = 0;
    for (std::size_t i = 1; i < piece.size(); ++i) {
      if (junctions.can_join(piece[i - 1], piece[i])) continue;
      merge_part(piece.substr(start, i - start), merged, scratch);
      start = i;
    }
    merge_part(piece.substr(start), merged, scratch);
    for (const SymbolId symbol : merged) on_symbol(symbol);
  }
}

// A single byte, or a token whose own bytes merge back into exactly it, is
// its own result.
bool BPETokenizer::emit_whole(std::string_view part, std::vector<SymbolId>& out) const {
  if (part.size() == 1) {
    out.push_back(static_cast<unsigned char>(part[0]));
    return true;
  }
  if (part.size() > symbols.max_length()) return false;
  const SymbolId whole = symbols.find(part);
  if (whole == kNoSymbol || !token_to_id.merges_to_itself(whole)) return false;
  out.push_back(whole);
  return true;
}

void BPETokenizer::merge_part(std::string_view part, std::vector<SymbolId>& out, MergeScratch& scratch) const {
  if (!emit_whole(part, out)) merge_piece(part, merge_ranks, out, scratch);
}

IdSequence BPETokenizer::encode(std::string_view text) const {
  if (!is_loaded()) return fallback_encode(text);
  IdSequence ids;
  ids.reserve(text.size() / 3 + 8);  // English averages over 4 bytes a token
  for_each_symbol(text, [&](SymbolId symbol) { ids.push_back(token_to_id.id_or_zero(symbol)); });
  return ids;
}

Count BPETokenizer::count(std::string_view text) const {
  if (!is_loaded()) {
    refuse_text_longer_than_int32(text);
    return count_whitespace_words(text);
  }
  Count total = 0;
  for_each_symbol(text, [&](SymbolId) { ++total; });
  return total;
}

IdSequence BPETokenizer::fallback_encode(std::string_view text) const {
  refuse_text_longer_than_int32(text);
  const std::size_t words = count_whitespace_words(text);
  IdSequence ids(words);
  for (std::size_t i = 0; i < words; ++i) ids[i] = static_cast<TokenId>(i);
  return ids;
}

}  // namespace quillex
