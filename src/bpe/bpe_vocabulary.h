// A BPE vocabulary as a loader reads it from a file, before the tokenizer
// builds any table from it: tokens with their ids, and merge pairs with their
// ranks. Loaders produce it, BPETokenizer's constructor consumes it, and
// fuzz targets and tests can write one in memory.
//
// Entries keep file order, and later entries win, as in every map a loader
// fills: for equal token bytes the last id is the token's id, for equal ids
// the last token is what the id decodes to, and for equal pairs the last
// rank is the pair's rank.
//   {tokens: [("a", 0), ("b", 1), ("ab", 2)], merges: [("a", "b", 0)]}
#pragma once

#include <string>
#include <vector>

#include "common/types.h"

namespace quillex {

struct BpeVocabulary {
  struct Token {
    std::string bytes;
    TokenId id;
  };
  struct Merge {
    std::string left;
    std::string right;
    std::int32_t rank;  // lower ranks merge first
  };

  std::vector<Token> tokens;
  std::vector<Merge> merges;
  // A rank file lists no merges; its ids are ranks that imply them: every
  // split of a token into two tokens (or single bytes) merges at the token's
  // id. Such rules come after those of `merges`, which a rank file leaves
  // empty.
  bool merges_follow_ids = false;
};

}  // namespace quillex
