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
// constructor builds the tables from that value, so a tokenizer can also be
// built from a vocabulary held in memory. Nothing here knows Python; the
// module binds it as is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "bpe/backtracking_merge.h"
#include "bpe/bpe_merge.h"
#include "bpe/bpe_vocabulary.h"
#include "bpe/byte_junctions.h"
#include "bpe/pair_ranks.h"
#include "bpe/symbol_table.h"
#include "bpe/token_index.h"
#include "bpe/whole_tokens.h"
#include "common/types.h"

namespace quillex {

class BPETokenizer {
 public:
  BPETokenizer() = default;
  // Loaded exactly when `vocabulary` holds a token.
  explicit BPETokenizer(const BpeVocabulary& vocabulary);

  static BPETokenizer from_tiktoken_file(const std::string& path);
  static BPETokenizer from_hf_json(const std::string& tokenizer_json_path);

  IdSequence encode(std::string_view text) const;
  Count count(std::string_view text) const;
  std::string decode(const IdSequence& ids) const;
  bool is_loaded() const { return !token_to_id.empty(); }

 private:
  // Building steps.
  void add_token(std::string_view token, TokenId id);
  void add_merges(const std::vector<BpeVocabulary::Merge>& merges);
  void derive_merges_from_ids();
  void finish_building();

  IdSequence fallback_encode(std::string_view text) const;
  // Hands the tokens of `text` to `sink` in text order: sink.token(id) for a
  // part found whole, sink.symbols(first, last) for the symbols of a merge.
  template <class Sink>
  void tokenize(std::string_view text, Sink& sink) const;
  template <class Sink>
  void tokenize_cut_piece(std::string_view piece, std::size_t readable, Sink& sink, MergeScratch& scratch) const;

  SymbolTable symbols;  // every byte string named by the maps below
  TokenIds token_to_id;
  IdSymbols id_to_token;
  PairRanks merge_ranks;
  // Derived from the maps above when the tokenizer is built:
  ByteJunctions junctions;         // where pieces may be cut
  WholeTokens whole_tokens;        // the tokens a piece may be found as, whole
  BacktrackingMerge backtracking;  // the merge of a piece, found token by token
};

}  // namespace quillex
