// The tokens that a piece can be looked up as, whole: those whose own bytes
// merge back into exactly that one token (the backtracking merge's
// candidates that are tokens). A piece equal to such a token is
// that token, so most pieces of ordinary text (nine in ten of English prose)
// cost one lookup here and never reach the merge loop. What is not here is
// merged; the table is a property of the immutable vocabulary, computed once
// when the tokenizer is built, not a cache.
//
// One open-addressing table keyed by bytes: a slot holds a token's first
// eight bytes, its length and its id, so a piece of up to eight bytes costs
// one multiplication and, usually, one cache line. Longer tokens keep the
// rest of their bytes apart, compared only when the head already matched.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/huge_page_allocator.h"
#include "common/open_addressing.h"
#include "common/table_array.h"
#include "common/types.h"

namespace quillex {

class EntryReader;
class EntryWriter;

class WholeTokens {
 public:
  // Inserts a token; a later insert of the same bytes replaces the id.
  void add(std::string_view bytes, TokenId id);
  void reserve(std::size_t tokens);

  // The id of the token equal to `bytes`, if there is one. `readable` is how
  // many bytes may be read from bytes.data() on (at least bytes.size()), so
  // that a short piece inside a longer text loads its head in one go.
  bool find(std::string_view bytes, std::size_t readable, TokenId& id) const {
    if (size_ == 0) return false;
    const std::size_t length = bytes.size();
    const std::uint64_t head = load_head(bytes.data(), length, readable);
    const std::uint64_t hash = length <= 8 ? hash_head(head, length) : hash_bytes(bytes);
    const std::size_t slot = probe(*this, shape_, hash, [&](std::size_t at) {
      const Slot& entry = slots_[at];
      return entry.length == length && entry.head == head && (length <= 8 || tail_equal(at, bytes));
    });
    id = slots_[slot].id;
    return slots_[slot].length != 0;
  }

  std::size_t max_length() const { return max_length_; }

  // For probe(): whether a slot holds no entry.
  bool empty_slot(std::size_t slot) const { return slots_[slot].length == 0; }

  // The compiled form (src/compiled); load() checks the shapes that find()
  // relies on, that a probe always ends, and that every tail lies inside
  // the tail bytes.
  void save(EntryWriter& out) const;
  static WholeTokens load(EntryReader& in);

 private:
  struct Slot {
    std::uint64_t head;    // the first eight bytes, zero-padded
    std::uint32_t length;  // 0 marks an empty slot: tokens here are never empty
    TokenId id;
  };

  static std::uint64_t load_head(const char* bytes, std::size_t length, std::size_t readable) {
    if (readable < 8) return head_word(bytes, length);
    std::uint64_t word;
    std::memcpy(&word, bytes, 8);
    return length >= 8 ? word : word & ((std::uint64_t{1} << (8 * length)) - 1);
  }
  bool tail_equal(std::size_t slot, std::string_view bytes) const {
    return std::memcmp(tails_.data() + tail_offsets_[slot], bytes.data() + 8, bytes.size() - 8) == 0;
  }
  void rehash(SlotCount shape);
  void place(const Slot& entry, std::uint32_t tail_offset);

  SlotCount shape_;
  TableArray<Slot, HugePageAllocator<Slot>> slots_;
  TableArray<std::uint32_t> tail_offsets_;  // by slot: where bytes 8.. of a longer token start in tails_
  TableArray<char> tails_;
  std::size_t size_ = 0;
  std::size_t max_length_ = 0;
};

}  // namespace quillex
