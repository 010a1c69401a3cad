// SpecialTokens: the texts that an encoding may turn into reserved ids
// ("<|endoftext|>" => 100257) instead of encoding them as ordinary text, and
// the search for them in a text.
//
// Which ones count is chosen per call: a TokenSet names the allowed ones
// (all, none, or a subset). A special token is found where it occurs; when
// several allowed ones start at one place (one a prefix of another), the
// longest wins. (tiktoken leaves that choice to the order of its hash map;
// no published encoding has two such tokens.)
//
// Built once; read-only afterwards, so any number of threads may search at
// once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/piece_trie.h"
#include "common/types.h"

namespace quillex {

// A subset of an encoding's special tokens, by index.
class TokenSet {
 public:
  TokenSet() = default;
  static TokenSet none(std::size_t tokens) { return TokenSet(tokens, false); }
  static TokenSet all(std::size_t tokens) { return TokenSet(tokens, true); }

  void add(std::size_t index) { bits_[index >> 6] |= std::uint64_t{1} << (index & 63); }
  void remove(std::size_t index) { bits_[index >> 6] &= ~(std::uint64_t{1} << (index & 63)); }
  bool contains(std::size_t index) const { return (bits_[index >> 6] >> (index & 63)) & 1; }
  bool empty() const {
    for (const std::uint64_t word : bits_) {
      if (word != 0) return false;
    }
    return true;
  }

 private:
  TokenSet(std::size_t tokens, bool full);
  std::vector<std::uint64_t> bits_;
};

class SpecialTokens {
 public:
  struct Match {
    std::size_t start = 0;
    std::size_t length = 0;
    std::size_t index = 0;  // of the token
  };

  SpecialTokens() = default;
  // `tokens` in the caller's order; the order gives each token its index.
  // Throws std::invalid_argument for an empty or repeated token text.
  explicit SpecialTokens(std::vector<std::pair<std::string, TokenId>> tokens);

  std::size_t size() const { return tokens_.size(); }
  bool empty() const { return tokens_.empty(); }
  std::string_view text(std::size_t index) const { return tokens_[index].first; }
  TokenId id(std::size_t index) const { return tokens_[index].second; }
  // The index of the token spelled `text`, or false.
  bool index_of(std::string_view text, std::size_t& index) const;
  // The token with `id`, for decoding, or false.
  bool text_of_id(TokenId id, std::string_view& text) const;

  // The first place at or after `from` where a token of `set` starts, the
  // longest of those starting there. False when there is none.
  bool find(std::string_view text, std::size_t from, const TokenSet& set, Match& match) const;

 private:
  // Whether the longest token at `at`, or one of its prefixes, is in `set`.
  bool match_at(std::string_view text, std::size_t at, const TokenSet& set, Match& match) const;

  std::vector<std::pair<std::string, TokenId>> tokens_;
  std::unordered_map<std::string_view, std::size_t> index_by_text_;
  std::unordered_map<TokenId, std::size_t> index_by_id_;
  PieceTrie trie_;  // token text -> index
  // For each token, the shorter tokens it begins with, longest first; almost
  // always none.
  std::vector<std::vector<std::size_t>> prefixes_;
  bool starts_with_[256] = {};
  int only_first_byte_ = -1;  // the first byte of every token, when they share one
};

}  // namespace quillex
