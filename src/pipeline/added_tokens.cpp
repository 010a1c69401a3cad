/*
 * Builds two prefix tries over a tokenizer.json's added tokens. One holds the raw text of tokens
 * with normalized=false; the other holds the normalized text of the rest. split walks a text
 * through one of these searches. next_match finds the leftmost longest key, and is_allowed and
 * accept decide whether the match stands and how far it widens. The tries map a key to an index in
 * tokens_, not to a token id, so each token's flags can be looked up.
 */
#include "pipeline/added_tokens.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "pipeline/normalizers/normalizer.h"
#include "pipeline/unicode/char_properties.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;

namespace {

// The second argument of PieceTrie's constructor is passed empty.
PieceTrie trie_of(const std::vector<std::pair<std::string_view, TokenId>>& keys) { return PieceTrie(keys, {}); }

// The last code point of the text is checked, found by stepping back to its lead byte. An empty
// text has no word character.
bool ends_with_word(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = u::previous_char_start(text, text.size());
  return u::is_regex_word(u::next_code_point(text, at));
}

bool starts_with_word(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  return u::is_regex_word(u::next_code_point(text, at));
}

}  // namespace

AddedTokens::AddedTokens(const std::vector<AddedTokenDescription>& tokens, const Normalizer& normalizer)
    : tokens_(tokens) {
  // The views in `seen` point into tokens_, which is not resized while they are in use.
  std::unordered_set<std::string_view> seen;
  for (const AddedTokenDescription& token : tokens_) {
    if (!seen.insert(token.content).second)
      throw std::invalid_argument("an added token is given twice: " + token.content);
    if (token.special) {
      // special_index_ lines up with tokens_ and gives each special token its position in
      // specials_, which is the index a TokenSet names.
      special_index_.push_back(static_cast<int>(specials_.size()));
      specials_.emplace_back(token.content, token.id);
    } else {
      special_index_.push_back(-1);
    }
  }
  normalized_texts_.resize(tokens_.size());
  std::vector<std::pair<std::string_view, TokenId>> raw_keys, normalized_keys;
  for (std::size_t index = 0; index < tokens_.size(); ++index) {
    const AddedTokenDescription& token = tokens_[index];
    if (!token.normalized) {
      raw_keys.emplace_back(token.content, static_cast<TokenId>(index));
      // The starts table lets next_match skip, at the cost of one lookup, any byte at which no key
      // begins.
      raw_.starts[static_cast<unsigned char>(token.content[0])] = true;
      continue;
    }
    std::string scratch;
    // normalized_texts_ owns the normalized keys, because normalized_keys holds string_views into
    // it. It is sized up front and never resized afterwards, so those views stay valid.
    normalized_texts_[index] = std::string(normalizer.normalize(token.content, scratch));
    const std::string& key = normalized_texts_[index];
    if (key.empty()) throw std::invalid_argument("the added token '" + token.content + "' normalizes to nothing");
    normalized_.starts[static_cast<unsigned char>(key[0])] = true;
  }
  // Two tokens may normalize alike; HuggingFace's search takes the one it
  // was given first, the trie the last: so they go in backwards.
  for (std::size_t index = tokens_.size(); index-- > 0;) {
    if (tokens_[index].normalized) normalized_keys.emplace_back(normalized_texts_[index], static_cast<TokenId>(index));
  }
  raw_.empty = raw_keys.empty();
  normalized_.empty = normalized_keys.empty();
  raw_.trie = trie_of(raw_keys);
  normalized_.trie = trie_of(normalized_keys);
}

// Scans the text byte by byte and stops at the first position where the trie finds a key, so the
// match is the leftmost one and, at that position, the longest.
bool AddedTokens::next_match(const Search& search, std::string_view text, std::size_t from, Match& match) const {
  for (std::size_t at = from; at < text.size(); ++at) {
    if (!search.starts[static_cast<unsigned char>(text[at])]) continue;
    const PieceMatch found = search.trie.longest_word_start(text.substr(at));
    if (found.length == 0) continue;
    match = Match{at, at + found.length, static_cast<std::size_t>(found.id)};
    return true;
  }
  return false;
}

bool AddedTokens::accept(const Match& match, std::string_view text, std::size_t cursor, std::size_t& start,
                         std::size_t& end) const {
  const AddedTokenDescription& token = tokens_[match.index];
  start = match.start;
  end = match.end;
  // single_word is judged on the match's own span against the whole text, including text before
  // `cursor`.
  if (token.single_word) {
    if (ends_with_word(text.substr(0, start)) || starts_with_word(text.substr(end))) return false;
  }
  if (token.lstrip) {
    std::size_t left = start;
    while (left > 0) {
      const std::size_t before = u::previous_char_start(text, left);
      std::size_t at = before;
      if (!u::is_white_space(u::next_code_point(text, at))) break;
      left = before;
    }
    // The whitespace taken by lstrip never reaches back past `cursor`. Example: if a previous
    // token ended at 3 and the whitespace runs from 1 to 5, start becomes 3, not 1.
    start = std::max(left, cursor);
  }
  if (token.rstrip) {
    // rstrip moves `end` over the White_Space that follows. split resumes its search from
    // match.end but emits text only from this widened `end`.
    while (end < text.size()) {
      std::size_t at = end;
      if (!u::is_white_space(u::next_code_point(text, at))) break;
      end = at;
    }
  }
  return true;
}

}  // namespace quillex
