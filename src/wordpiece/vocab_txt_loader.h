// The vocab.txt format: one token per line, the id of a token being its line
// number counted from 0. Lines are read in text mode (a CR before an LF goes
// with the LF); nothing else is trimmed, so spaces, a lone CR and a byte-order
// mark belong to the token. A blank line holds no token but keeps its number.
#pragma once

#include <string>
#include <string_view>

#include "wordpiece/wordpiece_vocabulary.h"

namespace quillex {

// The lines of a vocab.txt's content. A file of more lines than signed 32-bit
// ids can number is refused with std::bad_alloc, as input too large to hold.
WordPieceVocabulary parse_vocab_txt(std::string_view content);

// The same, read from the file at `path`. Throws std::runtime_error with
// "Cannot open vocab.txt: " + path when the file cannot be opened, and with
// "vocab.txt is empty: " + path when no line holds a token.
WordPieceVocabulary read_vocab_txt(const std::string& path);

}  // namespace quillex
