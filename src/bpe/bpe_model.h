// BpeModel: a BPE vocabulary's tables, and the encoding of one piece with
// them. Both ways into the engine share it: BPETokenizer cuts a text with its
// fixed pre-tokenizer, the encodings of src/encoding with a publisher's
// pattern; each hands every piece to encode_piece(). The routes a piece takes
// are mapped at the top of bpe_tokenizer.cpp.
//
// Built once from a BpeVocabulary (bpe_build.cpp) and only read afterwards:
// every method is const and no call changes anything, so any number of
// threads may encode with one model at once.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bpe/bpe_vocabulary.h"
#include "bpe/merge/backtracking_merge.h"
#include "bpe/merge/merge_loop.h"
#include "bpe/tables/byte_junctions.h"
#include "bpe/tables/pair_ranks.h"
#include "bpe/tables/symbol_table.h"
#include "bpe/tables/token_index.h"
#include "bpe/tables/whole_tokens.h"
#include "common/types.h"

namespace quillex {

// Receives the tokens of a piece in text order: token(id) for a part found
// whole, symbols(first, last) for the symbols a merge left. Two sinks serve
// every caller: ids (IdSink) and their number (CountSink).
struct IdSink {
  const TokenIds& token_to_id;
  IdSequence& ids;
  void token(TokenId id) { ids.push_back(id); }
  void symbols(const SymbolId* first, const SymbolId* last) {
    for (; first != last; ++first) ids.push_back(token_to_id.id_or_zero(*first));
  }
};

struct CountSink {
  Count total = 0;
  void token(TokenId) { ++total; }
  void symbols(const SymbolId* first, const SymbolId* last) { total += static_cast<Count>(last - first); }
};

class BpeModel {
 public:
  BpeModel() = default;
  // Empty exactly when `vocabulary` holds no token.
  explicit BpeModel(const BpeVocabulary& vocabulary);

  bool empty() const { return token_to_id.empty(); }
  std::size_t token_count() const { return token_to_id.size(); }
  // The lowest and highest token ids (0 and -1 for an empty model), and
  // whether the vocabulary gave two tokens one id.
  TokenId lowest_id() const { return id_to_token.lowest_id(); }
  TokenId highest_id() const { return id_to_token.highest_id(); }
  bool repeats_ids() const { return id_to_token.repeats_ids(); }

  // The compiled form (src/compiled): every table, in an order load() reads
  // back. A loaded model's tables are views into the entry, which `entry`
  // keeps alive as long as the model; load() checks every index and offset
  // the encode and decode paths follow (CompiledEntryError otherwise).
  void save(EntryWriter& out) const;
  static BpeModel load(EntryReader& in, std::shared_ptr<const void> entry);
  bool is_mapped() const { return entry_ != nullptr; }

  // Hands the tokens of `piece` (not empty) to `sink`: the symbols that the
  // merge rules make of its bytes, each as its id. `readable` is how many
  // bytes may be read from piece.data() on (at least piece.size()).
  template <class Sink>
  void encode_piece(std::string_view piece, std::size_t readable, Sink& sink, MergeScratch& scratch) const;

  // The same, except that a piece that spells a token is that token, even
  // when its bytes would merge into something else: the rule of rank-file
  // encoders, which look a piece up whole before merging it.
  template <class Sink>
  void encode_piece_or_token(std::string_view piece, std::size_t readable, Sink& sink, MergeScratch& scratch) const {
    TokenId id;
    if (piece.size() <= tokens_merged_otherwise.max_length() && tokens_merged_otherwise.find(piece, readable, id)) {
      sink.token(id);
      return;
    }
    encode_piece(piece, readable, sink, scratch);
  }

  // The whole-piece route alone: whether `piece` was handed to `sink` as one
  // token (encode_piece_or_token's first two looks).
  template <class Sink>
  bool encode_whole(std::string_view piece, std::size_t readable, Sink& sink) const {
    TokenId id;
    if ((piece.size() <= tokens_merged_otherwise.max_length() && tokens_merged_otherwise.find(piece, readable, id)) ||
        (piece.size() <= whole_tokens.max_length() && whole_tokens.find(piece, readable, id))) {
      sink.token(id);
      return true;
    }
    return false;
  }

  IdSink id_sink(IdSequence& ids) const { return IdSink{token_to_id, ids}; }
  // Whether every single byte is a token, so that no symbol a merge leaves
  // can be without an id.
  bool has_every_byte() const {
    for (SymbolId byte = 0; byte < kByteSymbols; ++byte) {
      if (!token_to_id.contains(byte)) return false;
    }
    return true;
  }
  bool is_token(SymbolId symbol) const { return token_to_id.contains(symbol); }
  // For callers that read the symbols a merge left themselves: a symbol's
  // bytes, and its id when is_token().
  std::string_view symbol_bytes(SymbolId symbol) const { return symbols.bytes(symbol); }
  TokenId symbol_token_id(SymbolId symbol) const { return token_to_id.id_or_zero(symbol); }

  // The id of the token spelled `bytes`, or false.
  bool find_token(std::string_view bytes, TokenId& id) const {
    return (bytes.size() <= whole_tokens.max_length() && whole_tokens.find(bytes, bytes.size(), id)) ||
           (bytes.size() <= tokens_merged_otherwise.max_length() &&
            tokens_merged_otherwise.find(bytes, bytes.size(), id));
  }
  // Calls on_token(TokenId, std::string_view bytes) for every token.
  template <class OnToken>
  void for_each_token(OnToken&& on_token) const {
    for (SymbolId symbol = 0; symbol < symbols.size(); ++symbol) {
      if (token_to_id.contains(symbol)) on_token(token_to_id.id_or_zero(symbol), symbols.bytes(symbol));
    }
  }

  // The bytes of the tokens of `ids`, joined; ids without a token are skipped.
  std::string decode(const IdSequence& ids) const;
  // The bytes of one token, or false when no token has the id.
  bool token_bytes(TokenId id, std::string_view& bytes) const {
    const SymbolId symbol = id_to_token.find(id);
    if (symbol == kNoSymbol) return false;
    bytes = symbols.bytes(symbol);
    return true;
  }

 private:
  void add_token(std::string_view token, TokenId id);
  void add_merges(const std::vector<BpeVocabulary::Merge>& merges);
  void derive_merges_from_ids();
  // Appends the rules that join two tokens (or bytes) into token `t`.
  void add_splits(SymbolId t, const std::vector<std::uint8_t>& is_symbol_length, std::vector<PairRule>& rules) const;
  void finish_building();

  template <class Sink>
  void encode_cut_piece(std::string_view piece, std::size_t readable, Sink& sink, MergeScratch& scratch) const;

  SymbolTable symbols;  // every byte string named by the maps below
  TokenIds token_to_id;
  IdSymbols id_to_token;
  PairRanks merge_ranks;
  // Derived from the maps above when the model is built:
  ByteJunctions junctions;         // where pieces may be cut
  WholeTokens whole_tokens;        // the tokens a piece may be found as, whole
  BacktrackingMerge backtracking;  // the merge of a piece, found token by token
  // The tokens that are not in whole_tokens: for encode_piece_or_token only.
  WholeTokens tokens_merged_otherwise;
  std::shared_ptr<const void> entry_;  // what a loaded model's tables view, or nothing
};

template <class Sink>
void BpeModel::encode_piece(std::string_view piece, std::size_t readable, Sink& sink, MergeScratch& scratch) const {
  TokenId id;
  if (piece.size() <= whole_tokens.max_length() && whole_tokens.find(piece, readable, id)) {
    sink.token(id);
  } else {
    encode_cut_piece(piece, readable, sink, scratch);
  }
}

// A piece that is no whole token. Cutting it where no merge can join lets
// each part take the whole-token path or a cheaper merge; an uncut piece has
// been looked up whole already.
template <class Sink>
void BpeModel::encode_cut_piece(std::string_view piece, std::size_t readable, Sink& sink, MergeScratch& scratch) const {
  std::size_t start = 0;
  const std::size_t size = piece.size();
  for (std::size_t end = 1; end <= size; ++end) {
    if (end < size && junctions.can_join(piece[end - 1], piece[end])) continue;
    const std::string_view part = piece.substr(start, end - start);
    TokenId id;
    if (part.size() == 1) {
      const SymbolId byte = static_cast<unsigned char>(part[0]);
      sink.symbols(&byte, &byte + 1);
    } else if (part.size() < size && part.size() <= whole_tokens.max_length() &&
               whole_tokens.find(part, readable - start, id)) {
      sink.token(id);
    } else {
      scratch.merged.clear();
      if (!backtracking.merge(part, merge_ranks, scratch.merged, scratch.dead_ends)) {
        merge_piece(part, merge_ranks, scratch.merged, scratch);
      }
      sink.symbols(scratch.merged.data(), scratch.merged.data() + scratch.merged.size());
    }
    start = end;
  }
}

}  // namespace quillex
