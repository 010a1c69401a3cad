// A WordPieceTokenizer's tables written to and read from a compiled entry.
#include <utility>

#include "compiled/entry_reader.h"
#include "compiled/entry_writer.h"
#include "wordpiece/wordpiece_tokenizer.h"

namespace quillex {

WordPieceTokenizer::WordPieceTokenizer(PieceTrie token_to_id, TokensByLine id_to_token,
                                       std::shared_ptr<const void> entry)
    : token_to_id(std::move(token_to_id)), id_to_token(std::move(id_to_token)), entry_(std::move(entry)) {}

// Writes the trie before the line table. load reads them back in this same order, so the two must
// change together.
void WordPieceTokenizer::save(EntryWriter& out) const {
  token_to_id.save(out);
  id_to_token.save(out);
}

WordPieceTokenizer WordPieceTokenizer::load(EntryReader& in, std::shared_ptr<const void> entry) {
  PieceTrie token_to_id = PieceTrie::load(in);
  TokensByLine id_to_token = TokensByLine::load(in);
  in.finish();
  // The entry is kept in entry_, so the views held by the loaded tables stay valid for the
  // tokenizer's lifetime, and is_mapped reports true.
  return WordPieceTokenizer(std::move(token_to_id), std::move(id_to_token), std::move(entry));
}

}  // namespace quillex
