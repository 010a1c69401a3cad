// The added tokens of a tokenizer.json (special or not) and the search for
// them in a text, as HuggingFace's AddedVocabulary splits it: leftmost
// longest matches, not overlapping, in two passes:
//  - tokens with normalized=false are found in the raw text;
//  - the stretches between them are normalized, and tokens with
//    normalized=true are found in that (matching their own normalized text).
// A match is then checked and widened as the token's flags say:
//   single_word: dropped unless no word character (Rust regex's \w) touches it;
//   lstrip / rstrip: takes the White_Space before / after it;
// a dropped match still uses up its text: the search goes on after it.
//   {"<mask>" lstrip rstrip}  "Hi <mask> there" => "Hi" | <mask> | "there"
//
// Special tokens that a call does not allow are passed over the same way,
// as HuggingFace does with encode_special_tokens: their text stays text.
//
// Built once; read-only afterwards, so any number of threads may search.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/piece_trie.h"
#include "encoding/special_tokens.h"
#include "pipeline/pipeline_description.h"

namespace quillex {

class Normalizer;

class AddedTokens {
 public:
  AddedTokens() = default;
  // `tokens` in HuggingFace's order; the special ones are numbered in that
  // order (the index a TokenSet names). Throws std::invalid_argument for a
  // token given twice, or one that the normalizer turns into nothing.
  AddedTokens(const std::vector<AddedTokenDescription>& tokens, const Normalizer& normalizer);

  // The special tokens, (content, id), by their index.
  const std::vector<std::pair<std::string, TokenId>>& special_tokens() const { return specials_; }
  const std::vector<AddedTokenDescription>& tokens() const { return tokens_; }

  enum class Pass { kRaw, kNormalized };
  // Calls on_text(std::string_view, bool at_start) for each stretch of text
  // between tokens (never empty; at_start when it begins at 0) and
  // on_token(TokenId) for each token, in order.
  template <class OnText, class OnToken>
  void split(Pass pass, std::string_view text, const TokenSet& allowed, OnText&& on_text, OnToken&& on_token) const;

 private:
  struct Search {
    PieceTrie trie;  // text -> index in tokens_
    bool starts[256] = {};
    bool empty = true;
  };
  struct Match {
    std::size_t start, end, index;
  };
  bool next_match(const Search& search, std::string_view text, std::size_t from, Match& match) const;
  bool is_allowed(std::size_t index, const TokenSet& allowed) const {
    return special_index_[index] < 0 || allowed.contains(static_cast<std::size_t>(special_index_[index]));
  }
  // The widened span of a match, or false when single_word drops it.
  bool accept(const Match& match, std::string_view text, std::size_t cursor, std::size_t& start,
              std::size_t& end) const;

  std::vector<AddedTokenDescription> tokens_;
  std::vector<int> special_index_;  // by token, -1 for an ordinary one
  std::vector<std::pair<std::string, TokenId>> specials_;
  std::vector<std::string> normalized_texts_;  // keys of the normalized pass
  Search raw_, normalized_;
};

template <class OnText, class OnToken>
void AddedTokens::split(Pass pass, std::string_view text, const TokenSet& allowed, OnText&& on_text,
                        OnToken&& on_token) const {
  const Search& search = pass == Pass::kRaw ? raw_ : normalized_;
  std::size_t cursor = 0;
  Match match;
  if (!search.empty) {
    std::size_t from = 0;
    while (next_match(search, text, from, match)) {
      from = match.end;
      std::size_t start, end;
      if (!is_allowed(match.index, allowed) || !accept(match, text, cursor, start, end)) continue;
      if (cursor < start) on_text(text.substr(cursor, start - cursor), cursor == 0);
      on_token(tokens_[match.index].id);
      cursor = end;
    }
  }
  if (cursor < text.size()) on_text(text.substr(cursor), cursor == 0);
}

}  // namespace quillex
