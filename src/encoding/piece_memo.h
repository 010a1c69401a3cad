// PieceMemo: the ids of the pieces one call has already encoded, so that a
// piece that comes again costs one look-up in a small table instead of the
// BPE model's (larger, colder) tables and, for pieces of several tokens, the
// merge. Text repeats its pieces heavily: in a megabyte of English about 12,000
// distinct pieces make 220,000.
//
// Direct-mapped and lossy: a slot keeps the last piece that hashed to it.
// Pieces up to kLongest bytes whose ids number up to kMostIds are kept; the
// others always go to the model. It lives for one call: no state outlives it.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "common/open_addressing.h"
#include "common/types.h"

namespace quillex {

class PieceMemo {
 public:
  static constexpr std::size_t kLongest = 24;
  static constexpr std::size_t kMostIds = 8;

  struct Entry {
    std::uint64_t words[3];  // the piece's bytes, zero-padded
    std::uint32_t length;    // 0: empty
    std::uint32_t count;     // of ids
    TokenId ids[kMostIds];
  };
  static_assert(sizeof(Entry) == 64, "one cache line a slot");

  // The slot of `piece` (at most kLongest bytes): `found` when it holds it.
  Entry& slot(std::string_view piece, std::size_t readable, std::uint64_t words[3], bool& found) {
    if (!entries_) entries_.reset(new Entry[kSlots]());
    load_words(piece, readable, words);
    std::uint64_t hash = hash_key(words[0] ^ (static_cast<std::uint64_t>(piece.size()) << 56));
    if (piece.size() > 8) hash = hash_key(hash ^ words[1] ^ (words[2] * 31));
    Entry& entry = entries_[hash >> (64 - kSlotBits)];
    found = entry.length == piece.size() && entry.words[0] == words[0] && entry.words[1] == words[1] &&
            entry.words[2] == words[2];
    return entry;
  }

 private:
  static constexpr unsigned kSlotBits = 12;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

  // The piece's bytes in three words, zero-padded, read with whole-word loads
  // where the text allows.
  static void load_words(std::string_view piece, std::size_t readable, std::uint64_t words[3]) {
    const std::size_t size = piece.size();
    words[0] = words[1] = words[2] = 0;
    if (readable < 24) {
      std::memcpy(words, piece.data(), size);
      return;
    }
    std::memcpy(words, piece.data(), 24);
    const std::size_t last = (size - 1) >> 3;                      // the word holding the last byte
    const unsigned kept = static_cast<unsigned>(size - last * 8);  // 1..8 bytes of it
    words[last] &= kept == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * kept)) - 1;
    for (std::size_t w = last + 1; w < 3; ++w) words[w] = 0;
  }

  std::unique_ptr<Entry[]> entries_;
};

}  // namespace quillex
