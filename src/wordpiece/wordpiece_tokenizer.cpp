#include "wordpiece/wordpiece_tokenizer.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "common/release_free_memory.h"
#include "common/whitespace_words.h"
#include "wordpiece/vocab_txt_loader.h"

namespace quillex {

// The parsed vocabulary is gone by the time the body runs.
WordPieceTokenizer::WordPieceTokenizer(const std::string& vocab_txt_path)
    : WordPieceTokenizer(read_vocab_txt(vocab_txt_path)) {
  release_free_memory();
}

WordPieceTokenizer::WordPieceTokenizer(const WordPieceVocabulary& vocabulary) {
  std::vector<std::pair<std::string_view, TokenId>> tokens;
  tokens.reserve(vocabulary.tokens.size());
  std::size_t bytes = 0;
  for (const auto& [token, id] : vocabulary.tokens) {
    const bool in_order = tokens.empty() ? id >= 0 : id > tokens.back().second;
    if (!in_order || static_cast<std::size_t>(id) >= vocabulary.line_count || token.empty()) {
      throw std::invalid_argument("WordPiece tokens must be non-empty, in ascending id order, below the line count");
    }
    tokens.emplace_back(token, id);
    bytes += token.size();
  }
  // id_to_token is one entry per line: blank lines hold the empty token.
  id_to_token.reserve(vocabulary.line_count, bytes);
  std::size_t line = 0;
  for (const auto& [token, id] : tokens) {
    for (; line < static_cast<std::size_t>(id); ++line) id_to_token.add_line({});
    id_to_token.add_line(token);
    ++line;
  }
  for (; line < vocabulary.line_count; ++line) id_to_token.add_line({});
  id_to_token.shrink_to_fit();
  token_to_id = PieceTrie(tokens, continuation_prefix);
}

// Greedy longest match: the longest token at each position is taken and never
// revisited, so with the lines a, ab, ##bcd, ##c the word "abcd" is ab, ##c
// and then nothing for "d": [100], although a, ##bcd would have fitted.
template <class OnPiece>
bool WordPieceTokenizer::for_each_piece(std::string_view word, OnPiece&& on_piece) const {
  PieceMatch piece = token_to_id.longest_word_start(word);
  while (piece.length != 0) {
    on_piece(piece.id);
    word.remove_prefix(piece.length);
    if (word.empty()) return true;
    piece = token_to_id.longest_continuation(word);
  }
  return false;
}

void WordPieceTokenizer::split_word(std::string_view word, IdSequence& ids) const {
  const std::size_t word_start = ids.size();
  if (!for_each_piece(word, [&](TokenId id) { ids.push_back(id); })) {
    ids.resize(word_start);  // the pieces found before the dead end are dropped
    ids.push_back(unk_id);
  }
}

IdSequence WordPieceTokenizer::encode(std::string_view text) const {
  refuse_text_longer_than_int32(text);
  IdSequence ids;
  ids.reserve(text.size() / 3 + 8);  // English runs near 4 bytes a piece
  for_each_whitespace_word(text, [&](std::string_view word) { split_word(word, ids); });
  return ids;
}

Count WordPieceTokenizer::count(std::string_view text) const {
  refuse_text_longer_than_int32(text);
  Count total = 0;
  for_each_whitespace_word(text, [&](std::string_view word) {
    Count pieces = 0;
    total += for_each_piece(word, [&](TokenId) { ++pieces; }) ? pieces : 1;
  });
  return total;
}

}  // namespace quillex
