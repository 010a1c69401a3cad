// WordPieceTokenizer: text to token ids and back with a vocab.txt vocabulary,
// one token per line, the id of a token being its line number.
//
// Encoding cuts the text into whitespace words, then each word, left to right,
// into the longest pieces the vocabulary holds, on bytes; every piece but a
// word's first is looked up as "##" + its bytes. A word with a position where
// no piece starts becomes `unk_id` alone. With the lines un, ##aff, ##able:
//   "unaffable" => [0, 1, 2];  "unx" => [100]
// There is no case folding, normalisation, punctuation split or special token.
//
// A tokenizer is complete when constructed (a file that cannot be read or
// holds no token fails the construction) and never changes afterwards: every
// operation is const and nothing is cached, so any number of readers may
// share one object. The file is parsed into a WordPieceVocabulary first and
// the tables are built from that value, so a tokenizer can also be built
// from a vocabulary held in memory. Nothing here knows Python; the module
// binds it as is.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/piece_trie.h"
#include "common/types.h"
#include "wordpiece/tokens_by_line.h"
#include "wordpiece/wordpiece_vocabulary.h"

namespace quillex {

class WordPieceTokenizer {
 public:
  // Marks every piece of a word but the first, in tokens and when decoding.
  static constexpr std::string_view continuation_prefix = "##";
  // Emitted for a word that cannot be split, whatever line 100 holds.
  static constexpr TokenId unk_id = 100;

  // Reads the vocab.txt at the path (see vocab_txt_loader.h for its failures).
  explicit WordPieceTokenizer(const std::string& vocab_txt_path);
  // Throws std::invalid_argument when the tokens break the order or range
  // that WordPieceVocabulary promises.
  explicit WordPieceTokenizer(const WordPieceVocabulary& vocabulary);

  IdSequence encode(std::string_view text) const;
  // As encode(text).size(), without building the ids.
  Count count(std::string_view text) const;
  // Tokens joined by single spaces, continuation pieces glued to the previous
  // token without their prefix; ids without a token are skipped.
  //   [un, ##aff, ##able, un] => "unaffable un"
  std::string decode(const IdSequence& ids) const;

  // The compiled form (src/compiled), as BpeModel's: a loaded tokenizer's
  // tables are views into the entry, which `entry` keeps alive.
  void save(EntryWriter& out) const;
  static WordPieceTokenizer load(EntryReader& in, std::shared_ptr<const void> entry);
  bool is_mapped() const { return entry_ != nullptr; }

 private:
  WordPieceTokenizer(PieceTrie token_to_id, TokensByLine id_to_token, std::shared_ptr<const void> entry);

  // Appends the ids of `word`'s pieces to `ids`, or `unk_id` alone when some
  // position starts no piece.
  void split_word(std::string_view word, IdSequence& ids) const;
  // Calls on_piece(TokenId) for each piece of `word`, left to right; false,
  // after any number of calls, when some position starts no piece.
  template <class OnPiece>
  bool for_each_piece(std::string_view word, OnPiece&& on_piece) const;

  PieceTrie token_to_id;
  TokensByLine id_to_token;
  std::shared_ptr<const void> entry_;  // what a loaded tokenizer's tables view, or nothing
};

}  // namespace quillex
