/*
 * Implements Encoding in two modes: ranked tokens with a piece splitter and special tokens, or a
 * tokenizer.json Pipeline that the public methods hand off to first. In the ranked mode, tokenize
 * cuts the text at allowed special tokens, splits each stretch into pieces and encodes each piece
 * with model_, feeding a sink. The sink decides the output: collected ids, a bare count, or ids
 * plus how many the last piece gave. encode_bytes builds on that last count to re-merge the end of
 * a valid UTF-8 prefix with the invalid bytes after it. For texts of 16 KiB or more, a per-call
 * memo replays the ids of pieces already seen.
 */
#include "encoding/encoding.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "common/valid_utf8.h"
#include "encoding/piece_memo.h"
#include "pipeline/pipeline.h"

namespace quillex {

namespace {

// Below this size a text holds too few repeats to pay for the memo's table.
constexpr std::size_t kMemoFrom = 16 * 1024;

// A vocabulary without some single byte leaves that byte without an id; the
// publishers' tool refuses such a text rather than guess one.
struct StrictIdSink {
  // Only symbols() is checked: each symbol of the range must be a token before any of them is
  // forwarded, so the first one without a token throws and nothing of that range reaches ids.
  const BpeModel& model;
  IdSink ids;
  void token(TokenId id) { ids.token(id); }
  void symbols(const SymbolId* first, const SymbolId* last) {
    for (const SymbolId* symbol = first; symbol != last; ++symbol) {
      if (!model.is_token(*symbol)) throw std::invalid_argument("a byte of the text has no token in this vocabulary");
    }
    ids.symbols(first, last);
  }
};

}  // namespace

Encoding::Encoding(const BpeVocabulary& ranks, std::string_view pattern, SpecialTokens special_tokens)
    : Encoding(BpeModel(ranks), pattern, std::move(special_tokens)) {}

// model_ is moved in before the checks run, so they test the tables this Encoding keeps.
Encoding::Encoding(BpeModel ranked_tokens, std::string_view pattern, SpecialTokens special_tokens)
    : model_(std::move(ranked_tokens)), splitter_(pattern), special_tokens_(std::move(special_tokens)) {
  // Ranks are ids: two tokens of one rank would decode ambiguously.
  if (model_.lowest_id() < 0) throw std::invalid_argument("a rank must not be negative");
  if (model_.repeats_ids()) {
    throw std::invalid_argument(
        "Encoder and decoder must be of equal length; maybe you had duplicate token indices in your encoder?");
  }
  // Chooses the sink for encode and count: when true, the per-symbol check of StrictIdSink is
  // skipped.
  every_byte_has_token_ = model_.has_every_byte();
  no_specials_ = TokenSet::none(special_tokens_.size());
  // The highest id over ranks and specials, never below 0: highest rank 100255 and a special
  // 100257 give 100257.
  max_token_value_ = std::max<TokenId>(model_.highest_id(), 0);
  for (std::size_t index = 0; index < special_tokens_.size(); ++index) {
    max_token_value_ = std::max(max_token_value_, special_tokens_.id(index));
  }
}

// splitter_ gets an empty pattern and model_ stays default-built; encode, count, decode and the
// lookups test pipeline_ before they reach either.
Encoding::Encoding(std::shared_ptr<const Pipeline> pipeline)
    : splitter_(""), special_tokens_(pipeline->special_tokens()), pipeline_(std::move(pipeline)) {
  no_specials_ = TokenSet::none(special_tokens_.size());
  max_token_value_ = pipeline_->max_token_value();
}

namespace {

// The pipeline's output, as ids or as their number.
struct PipelineIds {
  IdSequence& ids;
  void push(TokenId id) { ids.push_back(id); }
};
struct PipelineCount {
  Count total = 0;
  void push(TokenId) { ++total; }
};

}  // namespace

template <class Sink>
void Encoding::tokenize(std::string_view text, const TokenSet& allowed, Sink& sink) const {
  MergeScratch scratch;
  PieceMemo memo;
  const bool remember = text.size() >= kMemoFrom;
  const char* const text_end = text.data() + text.size();
  const auto encode_stretch = [&](std::string_view stretch) {
    splitter_.for_each_piece(stretch, [&](std::string_view piece) {
      sink.piece_starts();
      // Counted to the end of the whole text, not to the end of the piece or of its stretch.
      const auto readable = static_cast<std::size_t>(text_end - piece.data());
      // encode_whole is tried only when the memo is in use and the piece fits it; a true result
      // means the piece needs nothing more here, so only the first two cases reach the inner
      // encode.
      if (!remember || piece.size() > PieceMemo::kLongest || model_.encode_whole(piece, readable, sink)) {
        if (!remember || piece.size() > PieceMemo::kLongest)
          model_.encode_piece_or_token(piece, readable, sink, scratch);
        return;
      }
      std::uint64_t words[3];
      bool found;
      // found means the entry already holds this piece's ids; otherwise the entry is the slot to
      // fill, keyed by the words that slot computed.
      PieceMemo::Entry& entry = memo.slot(piece, readable, words, found);
      if (found) {
        for (std::uint32_t i = 0; i < entry.count; ++i) sink.token(entry.ids[i]);
        return;
      }
      // On a miss the ids are recorded in scratch first and then replayed into the sink, so the
      // sink and the memo entry get the same ids.
      IdSequence& ids = scratch.piece_ids;
      ids.clear();
      IdSink record = model_.id_sink(ids);
      model_.encode_piece_or_token(piece, readable, record, scratch);
      for (const TokenId id : ids) sink.token(id);
      // A piece giving more ids than an entry holds is left out of the memo and is merged again
      // each time it occurs.
      if (ids.size() <= PieceMemo::kMostIds) {
        std::memcpy(entry.words, words, sizeof words);
        entry.length = static_cast<std::uint32_t>(piece.size());
        entry.count = static_cast<std::uint32_t>(ids.size());
        std::memcpy(entry.ids, ids.data(), ids.size() * sizeof(TokenId));
      }
    });
  };
  SpecialTokens::Match special;
  std::size_t start = 0;
  // An empty allowed set skips the search. Two adjacent specials give an empty stretch between
  // them, which encodes to nothing.
  while (!allowed.empty() && special_tokens_.find(text, start, allowed, special)) {
    encode_stretch(text.substr(start, special.start - start));
    sink.special(special_tokens_.id(special.index));
    start = special.start + special.length;
  }
  encode_stretch(text.substr(start));
}

namespace {

// Ids, and how many the last piece of ordinary text gave: every id since that
// piece started, whatever route gave them, and none after a special token.
template <class Ids>
struct LastPieceSink {
  // In encode, ids writes into the same vector as out, so piece_begin and out.size() measure every
  // id of the piece: 5 ids, then a piece giving 2, makes last_piece_tokens() return 7 - 5 = 2.
  Ids ids;
  IdSequence& out;
  std::size_t piece_begin = 0;
  bool special_last = true;  // a text of no piece has no last piece either
  void piece_starts() {
    piece_begin = out.size();
    special_last = false;
  }
  void token(TokenId id) { ids.token(id); }
  void symbols(const SymbolId* first, const SymbolId* last) { ids.symbols(first, last); }
  void special(TokenId id) {
    out.push_back(id);
    special_last = true;
  }
  std::size_t last_piece_tokens() const { return special_last ? 0 : out.size() - piece_begin; }
};

struct SpecialCountSink : CountSink {
  void piece_starts() {}
  void special(TokenId) { ++total; }
};

}  // namespace

IdSequence Encoding::encode(std::string_view text, const TokenSet& allowed, std::size_t* last_piece_tokens) const {
  IdSequence ids;
  // A first guess of one id per four bytes, plus 8 for short texts.
  ids.reserve(text.size() / 4 + 8);
  if (pipeline_) {
    // The pipeline reports no last piece.
    if (last_piece_tokens != nullptr) *last_piece_tokens = 0;
    PipelineIds out{ids};
    pipeline_->encode(text, allowed, out);
    return ids;
  }
  if (every_byte_has_token_) {
    LastPieceSink<IdSink> sink{model_.id_sink(ids), ids};
    tokenize(text, allowed, sink);
    if (last_piece_tokens != nullptr) *last_piece_tokens = sink.last_piece_tokens();
  } else {
    LastPieceSink<StrictIdSink> sink{StrictIdSink{model_, model_.id_sink(ids)}, ids};
    tokenize(text, allowed, sink);
    if (last_piece_tokens != nullptr) *last_piece_tokens = sink.last_piece_tokens();
  }
  return ids;
}

Count Encoding::count(std::string_view text, const TokenSet& allowed) const {
  if (pipeline_) {
    PipelineCount out;
    pipeline_->encode(text, allowed, out);
    return out.total;
  }
  // Without every byte as a token the full encode runs, so its check still throws where a bare
  // count would not.
  if (!every_byte_has_token_) return encode(text, allowed).size();
  SpecialCountSink sink;
  tokenize(text, allowed, sink);
  return sink.total;
}

IdSequence Encoding::encode_piece(std::string_view piece) const {
  IdSequence ids;
  if (piece.empty()) return ids;
  if (pipeline_) {
    PipelineIds out{ids};
    pipeline_->encode_word(piece, out);
    return ids;
  }
  MergeScratch scratch;
  StrictIdSink sink{model_, model_.id_sink(ids)};
  // The whole piece is readable and no further: readable equals its size.
  model_.encode_piece_or_token(piece, piece.size(), sink, scratch);
  return ids;
}

std::size_t Encoding::widen_last_piece(const IdSequence& ids, std::size_t last_piece_tokens) const {
  const auto all_space = [&](TokenId id) {
    std::string_view bytes;
    if (!model_.token_bytes(id, bytes)) return false;
    return bytes.find_first_not_of(" \n\t") == std::string_view::npos;
  };
  const std::size_t size = ids.size();
  // Widening starts only when the first id of the last piece is all spaces, tabs or line feeds.
  // Then it runs back over the ids before it while they are too: [A, " ", "\n", " "] with 1 gives
  // 3, since A stops it. An id without mergeable bytes also stops it.
  if (last_piece_tokens == 0 || !all_space(ids[size - last_piece_tokens])) return last_piece_tokens;
  while (last_piece_tokens < size && all_space(ids[size - last_piece_tokens - 1])) ++last_piece_tokens;
  return last_piece_tokens;
}

IdSequence Encoding::encode_bytes(std::string_view bytes) const {
  const std::size_t valid = valid_utf8_prefix(bytes);
  if (valid == bytes.size()) return encode_ordinary(bytes);
  if (pipeline_) throw std::invalid_argument("a tokenizer.json pipeline encodes text: these bytes are not UTF-8");
  std::size_t last = 0;
  // Specials are not recognised here, so the ids before the last piece stay ordinary text.
  IdSequence ids = encode(bytes.substr(0, valid), no_specials_, &last);
  last = widen_last_piece(ids, last);
  std::string unstable;
  if (!ids.empty() && last > 0) {
    TokenId unknown;
    // The unstable ids go back to their bytes and are dropped, so they are merged again together
    // with the invalid tail as one piece.
    decode(IdSequence(ids.end() - static_cast<std::ptrdiff_t>(last), ids.end()), unstable, unknown);
    ids.resize(ids.size() - last);
  }
  unstable.append(bytes.substr(valid));
  const IdSequence tail = encode_piece(unstable);
  ids.insert(ids.end(), tail.begin(), tail.end());
  return ids;
}

bool Encoding::find_token(std::string_view bytes, TokenId& id) const {
  if (pipeline_) return pipeline_->find_token(bytes, id);
  if (model_.find_token(bytes, id)) return true;
  std::size_t index;
  if (!special_tokens_.index_of(bytes, index)) return false;
  id = special_tokens_.id(index);
  return true;
}

bool Encoding::token_bytes(TokenId id, std::string_view& bytes) const {
  if (pipeline_) return pipeline_->token_bytes(id, bytes);
  return model_.token_bytes(id, bytes) || special_tokens_.text_of_id(id, bytes);
}

// The first pass checks every id and sums their sizes before anything is appended, so on this path
// an unknown id leaves out unchanged and a single reserve covers the rest.
bool Encoding::decode(const IdSequence& ids, std::string& out, TokenId& unknown) const {
  if (pipeline_) return pipeline_->decode(ids, out, unknown);
  std::size_t size = 0;
  std::string_view bytes;
  for (const TokenId id : ids) {
    if (!token_bytes(id, bytes)) {
      unknown = id;
      return false;
    }
    size += bytes.size();
  }
  out.reserve(out.size() + size);
  for (const TokenId id : ids) {
    // The result is ignored because the first pass found every id.
    token_bytes(id, bytes);
    out.append(bytes);
  }
  return true;
}

std::vector<std::string_view> Encoding::sorted_token_bytes() const {
  std::vector<std::string_view> tokens;
  tokens.reserve(mergeable_token_count());
  for_each_token_unordered([&](TokenId, std::string_view bytes) { tokens.push_back(bytes); });
  // string_view comparison orders the bytes lexicographically as chars.
  std::sort(tokens.begin(), tokens.end());
  return tokens;
}

std::size_t Encoding::mergeable_token_count() const {
  // On the ranked path the special tokens are not counted.
  return pipeline_ ? pipeline_->vocabulary_size() : model_.token_count();
}

void Encoding::for_each_token_unordered(const std::function<void(TokenId, std::string_view)>& on_token) const {
  if (pipeline_) {
    pipeline_->for_each_vocabulary_token(on_token);
  } else {
    model_.for_each_token(on_token);
  }
}

}  // namespace quillex
