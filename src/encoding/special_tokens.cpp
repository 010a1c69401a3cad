/*
 * Builds lookups over the special tokens once: maps from text and from id to index, a trie for the
 * longest token at a place, per-token prefix lists, and a first-byte filter. find skips to
 * candidate bytes and asks match_at, which falls back from the trie's longest token to its
 * prefixes.
 */
#include "encoding/special_tokens.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace quillex {

// Rounds up to whole words, so 65 tokens take 2; a full set adds bits one by one, so bits past
// `tokens` stay zero.
TokenSet::TokenSet(std::size_t tokens, bool full) : bits_((tokens + 63) / 64, 0) {
  if (!full) return;
  for (std::size_t index = 0; index < tokens; ++index) add(index);
}

SpecialTokens::SpecialTokens(std::vector<std::pair<std::string, TokenId>> tokens) : tokens_(std::move(tokens)) {
  std::vector<std::pair<std::string_view, TokenId>> keys;
  keys.reserve(tokens_.size());
  for (std::size_t index = 0; index < tokens_.size(); ++index) {
    const std::string_view text = tokens_[index].first;
    if (text.empty()) throw std::invalid_argument("a special token cannot be empty");
    // These keys view the strings in tokens_, so tokens_ must not change after this point.
    if (!index_by_text_.emplace(text, index).second) {
      throw std::invalid_argument("special token given twice: " + std::string(text));
    }
    index_by_id_.emplace(tokens_[index].second, index);  // an id two tokens share decodes as the first
    // The trie's id is the token's index, which match_at casts back.
    keys.emplace_back(text, static_cast<TokenId>(index));
    starts_with_[static_cast<unsigned char>(text[0])] = true;
  }
  trie_ = PieceTrie(keys, {});

  prefixes_.resize(tokens_.size());
  for (std::size_t index = 0; index < tokens_.size(); ++index) {
    const std::string_view text = tokens_[index].first;
    // Counting down lists prefixes longest first; a one-byte token has none, and the loop does not
    // run.
    for (std::size_t length = text.size() - 1; length > 0; --length) {
      const auto found = index_by_text_.find(text.substr(0, length));
      if (found != index_by_text_.end()) prefixes_[index].push_back(found->second);
    }
  }

  const auto first = std::find(std::begin(starts_with_), std::end(starts_with_), true);
  // Set only when every token shares one first byte; otherwise it stays -1 and find tests
  // starts_with_ byte by byte.
  if (first != std::end(starts_with_) && std::count(std::begin(starts_with_), std::end(starts_with_), true) == 1) {
    only_first_byte_ = static_cast<int>(first - std::begin(starts_with_));
  }
}

bool SpecialTokens::index_of(std::string_view text, std::size_t& index) const {
  const auto found = index_by_text_.find(text);
  if (found == index_by_text_.end()) return false;
  index = found->second;
  return true;
}

bool SpecialTokens::text_of_id(TokenId id, std::string_view& text) const {
  const auto found = index_by_id_.find(id);
  if (found == index_by_id_.end()) return false;
  text = tokens_[found->second].first;
  return true;
}

bool SpecialTokens::match_at(std::string_view text, std::size_t at, const TokenSet& set, Match& match) const {
  const PieceMatch longest = trie_.longest_word_start(text.substr(at));
  if (longest.length == 0) return false;
  const auto index = static_cast<std::size_t>(longest.id);
  if (set.contains(index)) {
    match = Match{at, longest.length, index};
    return true;
  }
  // The longest token here may not be in `set` while a shorter one it begins with is; longest
  // first, so the first hit is the longest allowed.
  for (const std::size_t shorter : prefixes_[index]) {
    if (set.contains(shorter)) {
      match = Match{at, tokens_[shorter].first.size(), shorter};
      return true;
    }
  }
  return false;
}

// Published special tokens all begin with "<", so the search is memchr for
// that byte, which skips ordinary text many bytes at a time.
bool SpecialTokens::find(std::string_view text, std::size_t from, const TokenSet& set, Match& match) const {
  if (tokens_.empty()) return false;
  const char* const data = text.data();
  const std::size_t size = text.size();
  for (std::size_t at = from; at < size; ++at) {
    if (only_first_byte_ >= 0) {
      const void* next = std::memchr(data + at, only_first_byte_, size - at);
      if (next == nullptr) return false;
      // When no token matches at this byte, the loop's ++at searches on from the byte after it.
      at = static_cast<std::size_t>(static_cast<const char*>(next) - data);
    } else if (!starts_with_[static_cast<unsigned char>(data[at])]) {
      continue;
    }
    if (match_at(text, at, set, match)) return true;
  }
  return false;
}

}  // namespace quillex
