// BPETokenizer: text to token ids and back with a byte-pair-encoding
// vocabulary read from a tokenizer.json (vocabulary and merge list) or a
// tiktoken rank file (ranked tokens, whose merges the ranks imply).
//
// A tokenizer is complete when constructed and never changes afterwards: all
// operations are const and it holds no cache, so one object may serve any
// number of readers. It is "loaded" exactly when its vocabulary is not empty;
// a default-constructed tokenizer stays unloaded and numbers whitespace words
// instead: "hello world" => [0, 1].
//
// Building is two steps: a loader parses a file into a BpeVocabulary, and the
// constructor builds the tables from that value (a BpeModel), so a tokenizer
// can also be built from a vocabulary held in memory. Nothing here knows
// Python; the module binds it as is.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "bpe/bpe_model.h"
#include "bpe/bpe_vocabulary.h"
#include "common/types.h"

namespace quillex {

class BPETokenizer {
 public:
  BPETokenizer() = default;
  // Loaded exactly when `vocabulary` holds a token.
  explicit BPETokenizer(const BpeVocabulary& vocabulary) : model(vocabulary) {}
  // Over tables built already, or loaded compiled (src/compiled).
  explicit BPETokenizer(BpeModel tables) : model(std::move(tables)) {}

  static BPETokenizer from_tiktoken_file(const std::string& path);
  static BPETokenizer from_hf_json(const std::string& tokenizer_json_path);

  IdSequence encode(std::string_view text) const;
  Count count(std::string_view text) const;
  std::string decode(const IdSequence& ids) const { return model.decode(ids); }
  bool is_loaded() const { return !model.empty(); }
  const BpeModel& tables() const { return model; }

 private:
  IdSequence fallback_encode(std::string_view text) const;
  template <class Sink>
  void tokenize(std::string_view text, Sink& sink) const;

  // The vocabulary: `token_to_id`, `id_to_token` and `merge_ranks`, and the
  // tables derived from them.
  BpeModel model;
};

}  // namespace quillex
