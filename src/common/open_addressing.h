// Hashing and sizing for the engine's open-addressing tables: the symbol
// index, the pair rules, the whole-token table and the merge queue's rank
// index all use these, so no table drifts to a hash or load factor of its own.
//
// Keys are hashed by Fibonacci hashing: one multiplication by 2^64 / phi,
// whose top bits depend on every bit of the key. A table of 2^k slots takes
// its home slot from the top k bits and probes linearly from there.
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

// A byte string's hash: its 8-byte words (the last zero-padded) folded in one
// after another, the length first so that zero padding cannot collide. A
// string of up to eight bytes costs one multiplication.
inline std::uint64_t hash_bytes(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  std::uint64_t hash = hash_key(head_word(data, size) ^ (static_cast<std::uint64_t>(size) << 56));
  while (size > 8) {
    data += 8;
    size -= 8;
    hash = hash_key(hash ^ head_word(data, size));
  }
  return hash;
}

// The shape of a table of 2^k slots, k at least 4.
class SlotCount {
 public:
  // The smallest table that holds `entries` with at most half its slots full.
  static SlotCount for_entries(std::size_t entries) {
    unsigned bits = 4;
    while ((std::size_t{1} << bits) < entries * 2) ++bits;
    return SlotCount(bits);
  }
  SlotCount() : SlotCount(4) {}

  std::size_t size() const { return std::size_t{1} << bits_; }
  bool holds(std::size_t entries) const { return entries * 2 <= size(); }
  std::size_t home(std::uint64_t hash) const { return static_cast<std::size_t>(hash >> (64 - bits_)); }
  std::size_t next(std::size_t slot) const { return (slot + 1) & (size() - 1); }

 private:
  explicit SlotCount(unsigned bits) : bits_(bits) {}
  unsigned bits_;
};

}  // namespace quillex
