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
  void symbols(const SymbolId* first, const SymbolId* last) {
    for (; first != last; ++first) ids.push_back(token_to_id.id_or_zero(*first));
  }
};

struct CountSink {
  Count total = 0;
  void symbols(const SymbolId* first, const SymbolId* last) { total += static_cast<Count>(last - first); }
};

}  // namespace

template <class Sink>
void BPETokenizer::tokenize(std::string_view text, Sink& sink) const {
  MergeScratch scratch;
  const char* const text_end = text.data() + text.size();
  for (const char* start = text.data(); start < text_end;) {
    const char* const end = piece_end(start, text_end);
    const std::string_view piece(start, static_cast<std::size_t>(end - start));
    SymbolId whole;
    if (backtracking.find_whole(piece, whole)) {
      sink.symbols(&whole, &whole + 1);
    } else {
      tokenize_cut_piece(piece, sink, scratch);
    }
    start = end;
  }
}

// A piece that is no whole token. Cutting it where no merge can join lets
// each part be found whole or merged on its own; an uncut piece has been
// looked up whole already.
template <class Sink>
void BPETokenizer::tokenize_cut_piece(std::string_view piece, Sink& sink, MergeScratch& scratch) const {
  std::size_t start = 0;
  const std::size_t size = piece.size();
  for (std::size_t end = 1; end <= size; ++end) {
    if (end < size && junctions.can_join(piece[end - 1], piece[end])) continue;
    const std::string_view part = piece.substr(start, end - start);
    SymbolId whole;
    if (part.size() < size && backtracking.find_whole(part, whole)) {
      sink.symbols(&whole, &whole + 1);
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
