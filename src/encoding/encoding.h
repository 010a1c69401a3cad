// Encoding: a publisher's way of turning text into token ids, exactly as its
// own tool does: a pre-tokenizer pattern (pat_str), ranked tokens whose ranks
// imply the merges (a .tiktoken rank file), and special tokens.
//
// A text is cut at the allowed special tokens; each stretch between them is
// cut into pieces by the pattern, each piece that spells a token is that
// token, and every other piece takes the engine's merge (BpeModel, the same
// one BPETokenizer uses):
//   cl100k_base, "hello<|endoftext|> world", all specials allowed
//     => "hello" | <|endoftext|> | " world"  => [15339, 100257, 1917]
// A stretch is cut on its own, so the pattern sees its end at the special
// token ("\s+$" matches the spaces before one).
//
// An Encoding may instead run a tokenizer.json's own pipeline (src/pipeline:
// added tokens, normalizer, pre-tokenizer, BPE model, decoder), with the same
// methods: its special added tokens are the special tokens, and decode is
// the file's decoder.
//
// Complete when constructed and only read afterwards: every method is const
// and keeps no state between calls, so any number of threads may encode with
// one Encoding at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bpe/bpe_model.h"
#include "bpe/bpe_vocabulary.h"
#include "common/types.h"
#include "encoding/special_tokens.h"
#include "encoding/split/piece_splitter.h"

namespace quillex {

class Pipeline;

class Encoding {
 public:
  // `ranks`: ranked tokens whose ranks are their ids and imply the merges
  // (BpeVocabulary::merges_follow_ids). Throws std::invalid_argument for an
  // invalid pattern, a rank outside 0..INT32_MAX or two tokens with one rank.
  Encoding(const BpeVocabulary& ranks, std::string_view pattern, SpecialTokens special_tokens);
  // The same with the tables of the ranks already built (or loaded compiled).
  Encoding(BpeModel ranked_tokens, std::string_view pattern, SpecialTokens special_tokens);
  // A tokenizer.json's pipeline in place of pattern and ranks.
  explicit Encoding(std::shared_ptr<const Pipeline> pipeline);
  bool is_pipeline() const { return pipeline_ != nullptr; }
  const Pipeline* pipeline() const { return pipeline_.get(); }

  // The ids of `text` with the special tokens of `allowed` recognised; all
  // other text, special-looking or not, is ordinary. `last_piece_tokens`,
  // when given, receives how many ids the last piece of ordinary text gave
  // (0 when the text ends with a special token).
  IdSequence encode(std::string_view text, const TokenSet& allowed, std::size_t* last_piece_tokens = nullptr) const;
  Count count(std::string_view text, const TokenSet& allowed) const;
  IdSequence encode_ordinary(std::string_view text) const { return encode(text, no_specials_); }
  Count count_ordinary(std::string_view text) const { return count(text, no_specials_); }

  // The ids of one piece, not cut by the pattern: the token it spells, or its
  // merge. Bytes without a token of their own throw std::invalid_argument
  // (so does every encode, when the vocabulary lacks a single byte).
  IdSequence encode_piece(std::string_view piece) const;
  // The ids of bytes that may not be UTF-8: the valid start is encoded as
  // text; the ids of its last piece (widened as widen_last_piece() does) and
  // the bytes after it are merged as one piece, as the publishers' tool does.
  IdSequence encode_bytes(std::string_view bytes) const;
  // How many ids at the end of `ids` may still change when text is appended,
  // given that the last piece gave `last_piece_tokens` of them: a piece of
  // whitespace can join the whitespace tokens before it, so those count too.
  std::size_t widen_last_piece(const IdSequence& ids, std::size_t last_piece_tokens) const;
  // The id of the mergeable token or special token spelled `bytes`, or false.
  bool find_token(std::string_view bytes, TokenId& id) const;

  // The bytes of the token `id` (mergeable first, then special), or false.
  bool token_bytes(TokenId id, std::string_view& bytes) const;
  // Appends the bytes of `ids` to `out`; on an id without a token, returns
  // false with `unknown` set to it (`out` then holds the bytes before it).
  bool decode(const IdSequence& ids, std::string& out, TokenId& unknown) const;

  // Every mergeable token's bytes, in byte order.
  std::vector<std::string_view> sorted_token_bytes() const;
  // Calls on_token(TokenId, std::string_view bytes) for every mergeable
  // token, by rank.
  template <class OnToken>
  void for_each_mergeable_token(OnToken&& on_token) const {
    std::vector<std::pair<TokenId, std::string_view>> tokens;
    tokens.reserve(model_.token_count());
    for_each_token_unordered([&](TokenId id, std::string_view bytes) { tokens.emplace_back(id, bytes); });
    std::sort(tokens.begin(), tokens.end());
    for (const auto& [id, bytes] : tokens) on_token(id, bytes);
  }
  const SpecialTokens& special_tokens() const { return special_tokens_; }
  std::size_t mergeable_token_count() const;
  TokenId max_token_value() const { return max_token_value_; }
  std::string_view pattern_kind() const { return pipeline_ ? "tokenizer.json" : splitter_.kind(); }

 private:
  void for_each_token_unordered(const std::function<void(TokenId, std::string_view)>& on_token) const;

  template <class Sink>
  void tokenize(std::string_view text, const TokenSet& allowed, Sink& sink) const;

  BpeModel model_;
  PieceSplitter splitter_;
  SpecialTokens special_tokens_;
  TokenSet no_specials_;
  TokenId max_token_value_ = 0;
  bool every_byte_has_token_ = true;
  std::shared_ptr<const Pipeline> pipeline_;
};

}  // namespace quillex
