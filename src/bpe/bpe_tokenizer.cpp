#include "bpe/bpe_tokenizer.h"

#include "bpe/bpe_merge.h"
#include "bpe/hf_json_loader.h"
#include "bpe/pre_tokenizer.h"
#include "bpe/tiktoken_loader.h"
#include "common/whitespace_words.h"

namespace quillex {

BPETokenizer BPETokenizer::from_tiktoken_file(const std::string& path) {
  return BPETokenizer(read_tiktoken_file(path));
}

BPETokenizer BPETokenizer::from_hf_json(const std::string& tokenizer_json_path) {
  return BPETokenizer(read_hf_json_file(tokenizer_json_path));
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
