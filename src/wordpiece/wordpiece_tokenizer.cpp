#include "wordpiece/wordpiece_tokenizer.h"

#include "common/whitespace_words.h"

namespace quillex {

WordPieceTokenizer::WordPieceTokenizer(const std::string& vocab_txt_path) {
  load_vocab(vocab_txt_path);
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
