// The encode path, one piece at a time. Four id spaces meet on it: bytes
// (0x00..0xFF), symbols (the SymbolTable's dense numbering of every byte
// string the vocabulary names; symbols 0..255 are the single bytes), token
// ids (what the caller gets) and ranks (the order of the merge rules; a rank
// file's ranks are its ids). The stages, in the order a piece meets them:
//
// | stage              | file                        | applies to                          | works in        |
// |--------------------|-----------------------------|-------------------------------------|-----------------|
// | cut into pieces    | pre_tokenizer.h             | the text                            | bytes           |
// | whole piece        | tables/whole_tokens.h       | a piece that merges into one token  | bytes -> id     |
// | cut at junctions   | tables/byte_junctions.h     | a piece that is no token            | bytes           |
// | whole part         | tables/whole_tokens.h       | a part that merges into one token   | bytes -> id     |
// | backtracking       | merge/backtracking_merge.h  | any other part of two bytes or more | symbols, ranks  |
// | merge loop         | merge/merge_loop.h          | a part the backtracking gives up on | symbols, ranks  |
// | symbols to ids     | tables/token_index.h        | the symbols a merge left            | symbols -> id   |
//
// Every route gives the symbols of the merge loop's rule (lowest rank first,
// leftmost among equals); the whole-token table and the backtracking search
// rely on the valid-sequence lemma of merge/backtracking_merge.h for that. The
// encodings of src/encoding take the same stages after their own cut
// (BpeModel::encode_piece_or_token).
#include "bpe/bpe_tokenizer.h"

#include "bpe/formats/hf_json_loader.h"
#include "bpe/formats/tiktoken_loader.h"
#include "bpe/pre_tokenizer.h"
#include "common/release_free_memory.h"
#include "common/whitespace_words.h"

namespace quillex {

// The parsed vocabulary is gone once the tables are built; what it and the
// building took goes back to the system before the tokenizer is handed out.
BPETokenizer BPETokenizer::from_tiktoken_file(const std::string& path) {
  BPETokenizer tokenizer(read_tiktoken_file(path));
  release_free_memory();
  return tokenizer;
}

BPETokenizer BPETokenizer::from_hf_json(const std::string& tokenizer_json_path) {
  BPETokenizer tokenizer(read_hf_json_file(tokenizer_json_path));
  release_free_memory();
  return tokenizer;
}

template <class Sink>
void BPETokenizer::tokenize(std::string_view text, Sink& sink) const {
  MergeScratch scratch;
  const char* const text_end = text.data() + text.size();
  for (const char* start = text.data(); start < text_end;) {
    const char* const end = piece_end(start, text_end);
    const std::string_view piece(start, static_cast<std::size_t>(end - start));
    model.encode_piece(piece, static_cast<std::size_t>(text_end - start), sink, scratch);
    start = end;
  }
}

IdSequence BPETokenizer::encode(std::string_view text) const {
  if (!is_loaded()) return fallback_encode(text);
  IdSequence ids;
  ids.reserve(text.size() / 3 + 8);  // English averages over 4 bytes a token
  IdSink sink = model.id_sink(ids);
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
