// Interns every byte string the BPE tokenizer can meet as a symbol: the 256
// single bytes, every vocabulary token, both halves of every merge rule and
// their concatenation. The merge loop then works on 32-bit symbol ids and
// never copies bytes.
//
// Lookups by bytes are the hot path of building (every split of every token
// of a rank file is looked up), so each slot of the open-addressing index
// keeps the first eight bytes and the length of its string: a lookup of a
// string of up to eight bytes touches one cache line and never the byte
// arena. Encoding never looks a symbol up by its bytes: the index is dropped
// once the model is built (drop_index), and only the bytes of each symbol
// stay, for decoding and the merge checks.
//
// Invariants: symbol ids are dense from 0; ids 0..255 are the single bytes
// 0x00..0xFF; a byte string has at most one id; the table only grows while a
// tokenizer is being built and is read-only afterwards, when only the bytes
// of each symbol are kept.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/huge_page_allocator.h"
#include "common/open_addressing.h"
#include "common/table_array.h"

namespace quillex {

class EntryReader;
class EntryWriter;

using SymbolId = std::uint32_t;
inline constexpr SymbolId kNoSymbol = UINT32_MAX;
// Symbols 0..255 are the single bytes 0x00..0xFF.
inline constexpr SymbolId kByteSymbols = 256;

class SymbolTable {
 public:
  SymbolTable();

  SymbolId intern(std::string_view bytes);

  // What a lookup by bytes compares and where it starts: computed apart so
  // that a batch of lookups can prefetch their slots first and overlap the
  // cache misses, and so that the halves of one token can share the work.
  struct Key {
    std::uint64_t head;  // head_word() of the bytes
    std::uint64_t hash;  // hash_bytes() of the bytes
  };
  static Key key_of(std::string_view bytes) { return {head_word(bytes.data(), bytes.size()), hash_bytes(bytes)}; }

  SymbolId find(std::string_view bytes) const { return find(bytes, key_of(bytes)); }  // kNoSymbol when absent
  SymbolId find(std::string_view bytes, const Key& key) const {
    const std::uint64_t head = key.head;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    const std::size_t slot = probe(*this, shape_, key.hash, [&](std::size_t at) {
      const Slot& entry = slots_[at];
      return entry.head == head && entry.length == length &&
             (length <= 8 || tail_equal(entry.symbol_plus_one - 1, bytes));
    });
    return slots_[slot].symbol_plus_one - 1;  // kNoSymbol for an empty slot
  }

  void prefetch(const Key& key) const { __builtin_prefetch(&slots_[shape_.home(key.hash)]); }

  std::string_view bytes(SymbolId symbol) const {
    return std::string_view(arena_.data() + offsets_[symbol], offsets_[symbol + 1] - offsets_[symbol]);
  }
  std::uint32_t length(SymbolId symbol) const { return offsets_[symbol + 1] - offsets_[symbol]; }
  // Where the symbol's bytes begin. After shrink_to_fit() at least
  // kReadSlack bytes are readable from there, past the end of the last
  // symbol too, so that short symbols can be copied with one fixed-width
  // copy instead of a memcpy that branches on the length.
  const char* data(SymbolId symbol) const { return arena_.data() + offsets_[symbol]; }
  static constexpr std::size_t kReadSlack = 16;
  std::size_t size() const { return offsets_.size() - 1; }
  std::size_t max_length() const { return max_length_; }

  void reserve(std::size_t symbols);
  // Gives back unused room; afterwards no symbol may be interned.
  void shrink_to_fit();
  // Frees the index by bytes once no more symbols will be interned or found;
  // bytes() and length() stay.
  void drop_index();

  // The compiled form (src/compiled) of a table whose index is dropped: its
  // bytes and offsets. load() checks that every symbol's bytes, and the
  // slack after them, lie inside the arena.
  void save(EntryWriter& out) const;
  static SymbolTable load(EntryReader& in);

  // For probe(): whether a slot holds no entry.
  bool empty_slot(std::size_t slot) const { return slots_[slot].symbol_plus_one == 0; }

 private:
  struct Slot {
    std::uint64_t head;  // the first eight bytes, zero-padded
    std::uint32_t length;
    std::uint32_t symbol_plus_one;  // 0 marks an empty slot
  };

  bool tail_equal(SymbolId symbol, std::string_view bytes) const {
    return std::memcmp(arena_.data() + offsets_[symbol] + 8, bytes.data() + 8, bytes.size() - 8) == 0;
  }
  void rehash(SlotCount shape);

  struct Loaded {};
  explicit SymbolTable(Loaded) {}

  TableArray<char> arena_;             // all symbol bytes, back to back
  TableArray<std::uint32_t> offsets_;  // symbol i spans offsets_[i]..offsets_[i+1]
  SlotCount shape_;
  std::vector<Slot, HugePageAllocator<Slot>> slots_;  // shape_.size() of them
  std::size_t max_length_ = 1;
};

}  // namespace quillex
