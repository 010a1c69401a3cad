// A WordPiece vocabulary as a loader reads it from a file, before the
// tokenizer builds its tables from it: the tokens of vocab.txt's non-blank
// lines, each with its line number as id, and the number of lines. A blank
// line holds no token but keeps its number. A token on several lines is found
// by the id of its last line and decoded from each of them.
//   lines "cat", "", "dog", "cat" => tokens {(cat, 0), (dog, 2), (cat, 3)},
//                                    line_count 4
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"

namespace quillex {

struct WordPieceVocabulary {
  // In ascending id order, every id below line_count, no token empty.
  std::vector<std::pair<std::string, TokenId>> tokens;
  std::size_t line_count = 0;
};

}  // namespace quillex
