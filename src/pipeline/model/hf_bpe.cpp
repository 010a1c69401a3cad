/*
 * Builds the engine's BpeModel from a parsed tokenizer.json BPE description and answers the
 * lookups that encode_word needs. The constructor checks the vocabulary and merges, respells
 * tokens and merges in the engine's byte spelling, and adds character-building rules for
 * character-level files. It then fills per-byte tables (fallback ids, which single bytes are
 * tokens) and sets the flags that choose encode_word's path. unit_spelling, unit_is_kept and
 * without_dropped share one notion of a unit: a byte for byte-level files, a UTF-8 character
 * otherwise. Dropping and resolving therefore work on the same units.
 */
#include "pipeline/model/hf_bpe.h"

#include <algorithm>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "pipeline/model/byte_stand_ins.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

namespace u = pipeline_unicode;

namespace {

[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument(what); }

// Quotes a spelling for error messages, cut to its first 40 bytes with "..." after it.
std::string shown(std::string_view spelling) {
  std::string out = "'";
  out.append(spelling.substr(0, 40));
  if (spelling.size() > 40) out += "...";
  return out + "'";
}

// Byte 0xE4 gives "<0xE4>": two upper-case hex digits, high nibble first.
std::string fallback_spelling(unsigned byte) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string spelling = "<0x";
  spelling.push_back(kHex[byte >> 4]);
  spelling.push_back(kHex[byte & 15]);
  spelling.push_back('>');
  return spelling;
}

// Rules that build every character of `chars` from its bytes, the lead byte
// first: "中" => (E4, B8), (E4 B8, AD).
void add_character_rules(const std::set<std::string>& chars, BpeVocabulary& vocabulary) {
  // Characters that share leading bytes need the same rules, so each rule is added once; its rank
  // is its position in the merge list at the time it is added.
  std::set<std::pair<std::string, std::string>> added;
  for (const std::string& c : chars) {
    for (std::size_t length = 2; length <= c.size(); ++length) {
      std::pair<std::string, std::string> rule{c.substr(0, length - 1), c.substr(length - 1, 1)};
      if (added.insert(rule).second) {
        vocabulary.merges.push_back({rule.first, rule.second, static_cast<std::int32_t>(vocabulary.merges.size())});
      }
    }
  }
}

}  // namespace

HfBpe::HfBpe(const HfBpeDescription& parsed)
    : byte_level_(parsed.byte_level), ignore_merges_(parsed.ignore_merges), fuse_unk_(parsed.fuse_unk) {
  // id_of holds views into the strings of `parsed`, so it is valid only while `parsed` lives; it
  // is used only inside the constructor.
  std::unordered_map<std::string_view, TokenId> id_of;
  std::unordered_set<TokenId> ids;
  id_of.reserve(parsed.vocab.size());
  for (const auto& [spelling, id] : parsed.vocab) {
    if (id < 0) refuse("a token id is negative or above 2**31 - 1");
    if (!u::is_valid_utf8(spelling)) refuse("a token is not valid UTF-8");
    if (!id_of.emplace(spelling, id).second) refuse("the token " + shown(spelling) + " is listed twice");
    if (!ids.insert(id).second) refuse("two tokens have the id " + std::to_string(id));
  }

  BpeVocabulary vocabulary;
  std::string bytes;
  // The engine's spelling of a token: its bytes, or false for a byte-level
  // token that some character keeps out of any word.
  const auto engine_spelling = [&](std::string_view spelling, std::string& out) {
    if (byte_level_) return bytes_of_stand_ins(spelling, out);
    out.assign(spelling);
    return true;
  };
  std::set<std::string> single_chars;
  for (const auto& [spelling, id] : parsed.vocab) {
    if (!engine_spelling(spelling, bytes) || bytes.empty()) continue;
    vocabulary.tokens.push_back({bytes, id});
    // Only multi-byte tokens that are exactly one UTF-8 character get building rules; single bytes
    // are already symbols from the start.
    if (!byte_level_ && bytes.size() > 1 && u::utf8_length(static_cast<unsigned char>(bytes[0])) == bytes.size()) {
      single_chars.insert(bytes);
    }
  }
  if (!byte_level_) add_character_rules(single_chars, vocabulary);
  // File merges rank after the character rules: merge r gets rank first_rank + r, so a skipped
  // merge leaves a gap but keeps the order of the others.
  const auto first_rank = static_cast<std::int64_t>(vocabulary.merges.size());
  std::string left, right, joined;
  for (std::size_t rank = 0; rank < parsed.merges.size(); ++rank) {
    const auto& [a, b] = parsed.merges[rank];
    joined = a + b;
    // Both halves and their concatenation must be vocabulary tokens, checked against the file's
    // own spellings before any respelling.
    for (const std::string* half : {&a, &b, static_cast<const std::string*>(&joined)}) {
      if (id_of.find(*half) == id_of.end()) {
        refuse("merge " + std::to_string(rank) + " (" + shown(a) + " " + shown(b) + ") names " + shown(*half) +
               ", which is no token");
      }
    }
    // Checked before the push, so the cast of the rank to int32 cannot overflow.
    if (first_rank + static_cast<std::int64_t>(rank) >= INT32_MAX) refuse("too many merges");
    if (!engine_spelling(a, left) || !engine_spelling(b, right)) continue;  // never applies
    vocabulary.merges.push_back({left, right, static_cast<std::int32_t>(first_rank + static_cast<std::int64_t>(rank))});
  }

  if (parsed.unk_token) {
    const auto found = id_of.find(*parsed.unk_token);
    if (found == id_of.end()) refuse("the unknown token " + shown(*parsed.unk_token) + " is no token");
    unk_id_ = found->second;
  }
  // Without byte_fallback every entry stays -1, so resolve_unknown never emits fallback ids and
  // unit_is_kept keeps only units that are tokens.
  for (unsigned byte = 0; byte < 256; ++byte) {
    fallback_ids_[byte] = -1;
    if (!parsed.byte_fallback) continue;
    const auto found = id_of.find(fallback_spelling(byte));
    if (found != id_of.end()) fallback_ids_[byte] = found->second;
  }

  model_ = BpeModel(vocabulary);
  for (unsigned byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    TokenId id;
    // Records which single bytes are engine tokens; unit_is_kept and every_unit_known_ both read
    // this table.
    byte_is_token_[byte] = model_.find_token(std::string_view(&c, 1), id);
  }
  // In a byte-level file where every byte is a token, no symbol can be left unknown, so
  // encode_word takes its plain path.
  every_unit_known_ =
      byte_level_ && std::all_of(std::begin(byte_is_token_), std::end(byte_is_token_), [](bool b) { return b; });
  // Dropping happens only without an unknown token; with one, unknown characters become that token
  // instead.
  drops_unknown_ = !every_unit_known_ && unk_id_ < 0;
}

bool HfBpe::find_spelling(std::string_view spelling, TokenId& id) const {
  std::string bytes;
  if (byte_level_) {
    if (!bytes_of_stand_ins(spelling, bytes)) return false;
    spelling = bytes;
  }
  return !spelling.empty() && model_.find_token(spelling, id);
}

std::string_view HfBpe::unit_spelling(std::string_view bytes, std::size_t at, std::size_t& length, char* buffer) const {
  if (!byte_level_) {
    // The length is clamped to what remains, so a character cut short at the end of `bytes` does
    // not read past it.
    length = std::min(u::utf8_length(static_cast<unsigned char>(bytes[at])), bytes.size() - at);
    return bytes.substr(at, length);
  }
  length = 1;
  std::string spelling;
  u::append_utf8(spelling, stand_in_of_byte(static_cast<unsigned char>(bytes[at])));
  std::copy(spelling.begin(), spelling.end(), buffer);
  return std::string_view(buffer, spelling.size());
}

bool HfBpe::unit_is_kept(std::string_view unit) const {
  if (unit.size() == 1 && byte_is_token_[static_cast<unsigned char>(unit[0])]) return true;
  TokenId id;
  if (!byte_level_ && unit.size() > 1 && model_.find_token(unit, id)) return true;
  char buffer[8];
  std::size_t length;
  const std::string_view spelling = unit_spelling(unit, 0, length, buffer);
  for (const char byte : spelling) {
    if (fallback_ids_[static_cast<unsigned char>(byte)] < 0) return false;
  }
  return true;
}

std::string_view HfBpe::without_dropped(std::string_view word, std::string& filtered) const {
  filtered.clear();
  bool dropped = false;
  for (std::size_t at = 0; at < word.size();) {
    // Units are cut as unit_spelling cuts them: one byte for byte-level files, else one UTF-8
    // character clamped to the word's end.
    const std::size_t length =
        byte_level_ ? 1 : std::min(u::utf8_length(static_cast<unsigned char>(word[at])), word.size() - at);
    const std::string_view unit = word.substr(at, length);
    if (unit_is_kept(unit)) {
      filtered.append(unit);
    } else {
      dropped = true;
    }
    at += length;
  }
  // When nothing was dropped, the caller gets its own word back and `filtered` is not used.
  return dropped ? std::string_view(filtered) : word;
}

}  // namespace quillex
