// A tokenizer.json BPE model (HuggingFace's models::BPE) on the engine's
// BpeModel, giving HuggingFace's ids for each word that the pipeline hands
// it.
//
// HuggingFace starts a word from its characters, each looked up in the
// vocabulary, and merges by the rank of the merge list. The engine starts
// from bytes. Two spellings bridge them:
//  - byte-level files (the pre-tokenizer ends with ByteLevel): every
//    character of a word stands for one byte, so tokens are spelled in the
//    bytes their stand-ins name ("Ġworld" => " world") and the engine merges
//    the text's own bytes;
//  - character-level files (SentencePiece-style: Metaspace, byte fallback):
//    tokens keep their UTF-8, and each character that is a token gets rules
//    that build it from its bytes, ranked before every merge of the file:
//      "é" => (C3, A9); "中" => (E4, B8), (E4 B8, AD)
//    A rule's left side starts at a lead byte and its right side is one
//    continuation byte, so the rules never reach across characters, and
//    every known character is whole before the first real merge, as it is in
//    HuggingFace from the start.
// A character that is no token stays bytes, or a prefix of a known
// character's bytes, which no merge takes, exactly as HuggingFace's unknown
// character takes none; the words' symbols that are no tokens are then
// resolved as HuggingFace does: byte fallback (<0xE4> <0xB8> <0xAD>) when
// every byte of the character has a token, else the unknown token (one per
// character, or one per run with fuse_unk), else nothing. With no unknown
// token such characters are dropped before merging, as HuggingFace never
// puts them in the word and its neighbours can merge.
// ignore_merges looks a whole word up first (BpeModel::encode_piece_or_token).
//
// Built once; read-only afterwards, so any number of threads may encode.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bpe/bpe_model.h"
#include "common/types.h"

namespace quillex {

struct HfBpeDescription {
  bool byte_level = false;
  std::vector<std::pair<std::string, TokenId>> vocab;       // as the file spells them
  std::vector<std::pair<std::string, std::string>> merges;  // in rank order
  bool ignore_merges = false;
  bool byte_fallback = false;
  bool fuse_unk = false;
  std::optional<std::string> unk_token;
};

class HfBpe {
 public:
  HfBpe() = default;
  // Throws std::invalid_argument for what HuggingFace refuses too: a token
  // id twice, a merge whose halves or result are no tokens, an unknown token
  // that is no token.
  explicit HfBpe(const HfBpeDescription& parsed);

  // Appends the ids of `word` (not empty) to `out` through out.push(TokenId).
  template <class Out>
  void encode_word(std::string_view word, Out& out, MergeScratch& scratch, std::string& filtered) const;

  // The id of the vocabulary token spelled `spelling`, or false.
  bool find_spelling(std::string_view spelling, TokenId& id) const;

 private:
  template <class Out>
  struct ResolvingSink;

  // Appends the ids that HuggingFace gives the characters of `bytes` (whole
  // characters, none of them a token) to `out`.
  template <class Out>
  void resolve_unknown(std::string_view bytes, Out& out) const;
  // The bytes of the unit at `at` (a byte, or a UTF-8 character), as
  // HuggingFace's character spells them (a stand-in's UTF-8 for byte-level).
  std::string_view unit_spelling(std::string_view bytes, std::size_t at, std::size_t& length, char* buffer) const;
  bool unit_is_kept(std::string_view unit) const;
  // The word without the characters HuggingFace drops (see above).
  std::string_view without_dropped(std::string_view word, std::string& filtered) const;

  BpeModel model_;
  bool byte_level_ = false;
  bool ignore_merges_ = false;
  bool every_unit_known_ = false;  // byte-level with all 256 bytes: nothing to resolve
  bool drops_unknown_ = false;     // no unknown token: unknown characters vanish
  bool fuse_unk_ = false;
  TokenId unk_id_ = -1;
  TokenId fallback_ids_[256];  // -1 where <0xXX> is no token, or without byte_fallback
  bool byte_is_token_[256] = {};
};

// --- encoding ----------------------------------------------------------------------

template <class Out>
struct HfBpe::ResolvingSink {
  const HfBpe& bpe;
  Out& out;
  std::string unknown;  // bytes of the current run of symbols that are no tokens

  void token(TokenId id) {
    flush();
    out.push(id);
  }
  void symbols(const SymbolId* first, const SymbolId* last) {
    for (; first != last; ++first) {
      if (bpe.model_.is_token(*first)) {
        flush();
        out.push(bpe.model_.symbol_token_id(*first));
      } else {
        unknown.append(bpe.model_.symbol_bytes(*first));
      }
    }
  }
  void flush() {
    if (unknown.empty()) return;
    bpe.resolve_unknown(unknown, out);
    unknown.clear();
  }
};

template <class Out>
void HfBpe::resolve_unknown(std::string_view bytes, Out& out) const {
  // HuggingFace's loop over characters: byte fallback is emitted at once,
  // the unknown token waits for the next known character (or the end), so a
  // fallback character after an unknown one comes first.
  bool unk_pending = false;
  char buffer[8];
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t length;
    const std::string_view spelling = unit_spelling(bytes, at, length, buffer);
    at += length;
    bool fallback = true;
    for (const char byte : spelling) fallback = fallback && fallback_ids_[static_cast<unsigned char>(byte)] >= 0;
    if (fallback) {
      for (const char byte : spelling) out.push(fallback_ids_[static_cast<unsigned char>(byte)]);
      continue;
    }
    if (unk_id_ < 0) continue;
    if (unk_pending && !fuse_unk_) out.push(unk_id_);
    unk_pending = true;
  }
  if (unk_pending) out.push(unk_id_);
}

template <class Out>
void HfBpe::encode_word(std::string_view word, Out& out, MergeScratch& scratch, std::string& filtered) const {
  if (every_unit_known_) {
    struct Plain {
      const BpeModel& model;
      Out& out;
      void token(TokenId id) { out.push(id); }
      void symbols(const SymbolId* first, const SymbolId* last) {
        for (; first != last; ++first) out.push(model.symbol_token_id(*first));
      }
    } sink{model_, out};
    if (ignore_merges_) {
      model_.encode_piece_or_token(word, word.size(), sink, scratch);
    } else {
      model_.encode_piece(word, word.size(), sink, scratch);
    }
    return;
  }
  if (drops_unknown_) {
    // HuggingFace looks the whole word up (ignore_merges) before it drops
    // anything from it.
    TokenId id;
    if (ignore_merges_ && model_.find_token(word, id)) {
      out.push(id);
      return;
    }
    word = without_dropped(word, filtered);
    if (word.empty()) return;
  }
  ResolvingSink<Out> sink{*this, out, {}};
  if (ignore_merges_) {
    model_.encode_piece_or_token(word, word.size(), sink, scratch);
  } else {
    model_.encode_piece(word, word.size(), sink, scratch);
  }
  sink.flush();
}

}  // namespace quillex
