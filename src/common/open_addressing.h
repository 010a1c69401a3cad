// Hashing and sizing for the engine's open-addressing tables: the symbol
// index, the pair rules, the whole-token table and the merge queue's rank
// index all use these, so no table drifts to a hash or load factor of its own.
//
// Keys are hashed by Fibonacci hashing: one multiplication by 2^64 / phi,
// whose top bits depend on every bit of the key. A table takes its home slot
// from the top bits of the hash and probes linearly from there.
//
// Vocabulary files are trusted input picked by the caller, so no seed or
// flooding defence is attempted: a bad distribution costs probes, never a
// wrong answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillex {

inline constexpr std::uint64_t kFibonacciMultiplier = 0x9e3779b97f4a7c15ULL;

inline std::uint64_t hash_key(std::uint64_t key) { return key * kFibonacciMultiplier; }

// The first min(8, size) bytes of `bytes` as a little-endian word, zero-padded.
inline std::uint64_t head_word(const char* bytes, std::size_t size) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, size < 8 ? size : 8);
  return word;
}

// The hash of a string of `size` bytes whose first eight bytes, zero-padded,
// are `head`: for a string of up to eight bytes, the whole of hash_bytes().
inline std::uint64_t hash_head(std::uint64_t head, std::size_t size) {
  return hash_key(head ^ (static_cast<std::uint64_t>(size) << 56));
}

// A byte string's hash: its 8-byte words (the last zero-padded) folded in one
// after another, the length first so that zero padding cannot collide. A
// string of up to eight bytes costs one multiplication.
inline std::uint64_t hash_bytes(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  std::uint64_t hash = hash_head(head_word(data, size), size);
  while (size > 8) {
    data += 8;
    size -= 8;
    hash = hash_key(hash ^ head_word(data, size));
  }
  return hash;
}

// The shape of a table: how many slots, how full it may get, where a hash
// lands. The home slot is the top of hash * size (the multiply-shift range
// reduction), so any size works and a table need not double to grow.
class SlotCount {
 public:
  // A table that holds `entries` with at most `percent_full` per cent of its
  // slots taken (and at least 16 slots). Half full keeps misses, the common
  // lookup in most tables, near one probe; three quarters saves a third of
  // the memory of the largest table for a probe or two more.
  static SlotCount for_entries(std::size_t entries, unsigned percent_full = 50) {
    const std::size_t slots = entries * 100 / percent_full + 1;
    return SlotCount(slots < 16 ? 16 : slots, percent_full);
  }
  SlotCount() : SlotCount(16, 50) {}
  // The shape of a table stored with `slots` slots (at least one), which is
  // only read: compiled tables (src/compiled).
  static SlotCount of_stored(std::size_t slots) { return SlotCount(slots, 100); }

  std::size_t size() const { return size_; }
  bool holds(std::size_t entries) const { return entries * 100 <= size_ * percent_full_; }
  std::size_t home(std::uint64_t hash) const {
    return static_cast<std::size_t>((static_cast<unsigned __int128>(hash) * size_) >> 64);
  }
  std::size_t next(std::size_t slot) const { return slot + 1 == size_ ? 0 : slot + 1; }

 private:
  SlotCount(std::size_t size, unsigned percent_full) : size_(size), percent_full_(percent_full) {}
  std::size_t size_;
  unsigned percent_full_;
};

// The probe loop of every table here: the first slot, from the home of
// `hash` on, that is empty or holds the key (`matches(slot)`). Each table
// says what an empty slot looks like, in `table.empty_slot(slot)`, from a
// field its slots carry anyway (a length of 0, a key no entry has, ...).
// Tables stay below full (SlotCount), so the walk always ends.
//   find:   slot = probe(...); the key is there unless the slot is empty
//   insert: the same slot, when it is empty
template <class Table, class Matches>
inline std::size_t probe(const Table& table, const SlotCount& shape, std::uint64_t hash, Matches&& matches) {
  std::size_t slot = shape.home(hash);
  while (!table.empty_slot(slot) && !matches(slot)) slot = shape.next(slot);
  return slot;
}

// The first empty slot from the home of `hash` on: where a key known to be
// absent goes, as when a table is refilled after it grows.
template <class Table>
inline std::size_t free_slot(const Table& table, const SlotCount& shape, std::uint64_t hash) {
  return probe(table, shape, hash, [](std::size_t) { return false; });
}

}  // namespace quillex
