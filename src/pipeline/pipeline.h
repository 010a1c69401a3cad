// Pipeline: a tokenizer.json's whole way from text to ids and back, as
// HuggingFace tokenizers 0.23 runs it with add_special_tokens=False:
//   text -> added tokens in the raw text -> normalizer (each stretch between
//   them) -> added tokens in the normalized text -> pre-tokenizer -> BPE
//   model (each word) -> ids
//   ids -> spellings -> decoder -> text
// Every step is the engine's own (src/pipeline/*); the BPE model is the
// engine's BpeModel (model/hf_bpe.h).
//   Llama 3 style: "Hello world<|eot_id|>", all specials allowed
//     => "Hello" " world" | <|eot_id|> => [9906, 1917, 128009]
//
// Built once from a description (pipeline_description.h) and the vocabulary;
// read-only afterwards, so any number of threads may encode and decode.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/types.h"
#include "encoding/special_tokens.h"
#include "pipeline/added_tokens.h"
#include "pipeline/decoders/decoder.h"
#include "pipeline/model/hf_bpe.h"
#include "pipeline/normalizers/normalizer.h"
#include "pipeline/pre_tokenizers/pre_tokenizer.h"

namespace quillex {

class Pipeline {
 public:
  // Throws std::invalid_argument for a description or vocabulary it cannot
  // build from, naming what is wrong.
  Pipeline(std::string_view description, std::vector<std::pair<std::string, TokenId>> vocab,
           std::vector<std::pair<std::string, std::string>> merges);

  // The special added tokens, (content, id), in the order TokenSets number them.
  const std::vector<std::pair<std::string, TokenId>>& special_tokens() const { return added_.special_tokens(); }

  // Feeds out.push(TokenId) the ids of `text`, with the special tokens of
  // `allowed` recognised; the others are text.
  template <class Out>
  void encode(std::string_view text, const TokenSet& allowed, Out& out) const;

  // Feeds out.push(TokenId) the model's ids for `word` alone, as one word.
  template <class Out>
  void encode_word(std::string_view word, Out& out) const {
    MergeScratch scratch;
    std::string filtered;
    model_.encode_word(word, out, scratch, filtered);
  }

  // The normalizer's and the pre-tokenizer's own results, for checking each
  // step against HuggingFace's (its normalize_str and pre_tokenize_str).
  std::string normalize(std::string_view text) const {
    std::string scratch;
    return std::string(normalizer_.normalize(text, scratch));
  }
  std::vector<std::string> pre_tokenize(std::string_view text) const {
    std::vector<std::string> words;
    pre_tokenizer_.for_each_word(text, true, [&](std::string_view word) { words.emplace_back(word); });
    return words;
  }

  // Appends the decoder's bytes for `ids` to `out`; on an id without a token
  // returns false with `unknown` set to it.
  bool decode(const IdSequence& ids, std::string& out, TokenId& unknown) const;
  // A token's own bytes: what its spelling stands for (the bytes of its
  // stand-ins in a byte-level file, else its UTF-8), or false.
  bool token_bytes(TokenId id, std::string_view& bytes) const;
  // The id of the vocabulary or added token whose bytes are `bytes`.
  bool find_token(std::string_view bytes, TokenId& id) const;
  // Calls on_token(TokenId, std::string_view bytes) for every vocabulary
  // token (not the added ones), by id.
  template <class OnToken>
  void for_each_vocabulary_token(OnToken&& on_token) const {
    for (const auto& [id, bytes] : vocabulary_bytes_) on_token(id, std::string_view(bytes));
  }
  std::size_t vocabulary_size() const { return vocabulary_bytes_.size(); }
  TokenId max_token_value() const { return max_token_value_; }

 private:
  struct Spelling {
    std::string text;   // as the file spells it, for the decoder
    std::string bytes;  // what it stands for
  };

  PipelineSteps steps_;
  Normalizer normalizer_;
  PreTokenizer pre_tokenizer_;
  HfBpe model_;
  AddedTokens added_;
  Decoder decoder_;
  const Spelling* spelling_of(TokenId id) const {
    const auto found = spellings_.find(id);
    return found == spellings_.end() ? nullptr : &found->second;
  }

  std::unordered_map<TokenId, Spelling> spellings_;                // every token, added ones taking precedence
  std::vector<std::pair<TokenId, std::string>> vocabulary_bytes_;  // by id
  std::unordered_map<std::string, TokenId> id_by_bytes_;           // vocabulary first, then added tokens
  TokenId max_token_value_ = 0;
};

template <class Out>
void Pipeline::encode(std::string_view text, const TokenSet& allowed, Out& out) const {
  MergeScratch scratch;
  std::string filtered;
  std::string normalized_storage;
  const auto on_word = [&](std::string_view word) { model_.encode_word(word, out, scratch, filtered); };
  const auto on_token = [&](TokenId id) { out.push(id); };
  added_.split(
      AddedTokens::Pass::kRaw, text, allowed,
      [&](std::string_view stretch, bool at_start) {
        const std::string_view normalized = normalizer_.normalize(stretch, normalized_storage);
        added_.split(
            AddedTokens::Pass::kNormalized, normalized, allowed,
            [&](std::string_view part, bool part_at_start) {
              pre_tokenizer_.for_each_word(part, at_start && part_at_start, on_word);
            },
            on_token);
      },
      on_token);
}

}  // namespace quillex
