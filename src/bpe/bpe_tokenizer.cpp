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

namespace {

struct IdSink {
  const TokenIds& token_to_id;
  IdSequence& ids;
  void token(TokenId id) { ids.push_back(id); }
  void symbols(const SymbolId* first, const SymbolId* last) {
    for (; first != last; ++first) ids.push_back(token_to_id.id_or_zero(*first));
  }
};

struct CountSink {
  Count total = 0;
  void token(TokenId) { ++total; }
  void symbols(const SymbolId* first, const SymbolId* last) { total += static_cast<Count>(last - first); }
};

}  // namespace

template <class Sink>
void BPETokenizer::tokenize(std::string_view text, Sink& sink) const {
  MergeScratch scratch;
  const char* const text_end = text.data() + text.size();
  const std::size_t whole_max = whole_tokens.max_length();
  for (const char* start = text.data(); start < text_end;) {
    const char* const end = piece_end(start, text_end);
    const std::string_view piece(start, static_cast<std::size_t>(end - start));
    const auto readable = static_cast<std::size_t>(text_end - start);
    TokenId id;
    if (piece.size() <= whole_max && whole_tokens.find(piece, readable, id)) {
      sink.token(id);
    } else {
      tokenize_cut_piece(piece, readable, sink, scratch);
    }
    start = end;
  }
}

// A piece that is no whole token. Cutting it where no merge can join lets
// each part take the whole-token path or a cheaper merge; an uncut piece has
// been looked up whole already.
template <class Sink>
void BPETokenizer::tokenize_cut_piece(std::string_view piece, std::size_t readable, Sink& sink,
                                      MergeScratch& scratch) const {
  std::size_t start = 0;
  const std::size_t size = piece.size();
  for (std::size_t end = 1; end <= size; ++end) {
    if (end < size && junctions.can_join(piece[end - 1], piece[end])) continue;
    const std::string_view part = piece.substr(start, end - start);
    TokenId id;
    if (part.size() == 1) {
      const SymbolId byte = static_cast<unsigned char>(part[0]);
      sink.symbols(&byte, &byte + 1);
    } else if (part.size() < size && part.size() <= whole_tokens.max_length() &&
               whole_tokens.find(part, readable - start, id)) {
      sink.token(id);
    } else {
      scratch.merged.clear();
      if (!backtracking.merge(part, merge_ranks, scratch.merged, scratch.dead_ends)) {
        merge_piece(part, merge_ranks, scratch.merged, scratch);
      }
      sink.symbols(scratch.merged.data(), scratch.merged.data() + scratch.merged.size());
    }
    start = end;
  }
}

IdSequence BPETokenizer::encode(std::string_view text) const {
  if (!is_loaded()) return fallback_encode(text);
  IdSequence ids;
  ids.reserve(text.size() / 3 + 8);  // English averages over 4 bytes a token
  IdSink sink{token_to_id, ids};
  tokenize(text, sink);
  return ids;
}

Count BPETokenizer::count(std::string_view text) const {
  if (!is_loaded()) {
    refuse_text_longer_than_int32(text);
    return count_whitespace_words(text);
  }
  CountSink sink;
  tokenize(text, sink);
  return sink.total;
}

IdSequence BPETokenizer::fallback_encode(std::string_view text) const {
  refuse_text_longer_than_int32(text);
  const std::size_t words = count_whitespace_words(text);
  IdSequence ids(words);
  for (std::size_t i = 0; i < words; ++i) ids[i] = static_cast<TokenId>(i);
  return ids;
}

}  // namespace quillex
