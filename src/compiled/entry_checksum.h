// The checksum of a compiled entry: catches a truncated, torn or flipped
// entry before any table reads it. Not a defence against someone who writes
// entries on purpose (the tables' own checks are that); it is there so that
// damage is rebuilt instead of giving wrong ids.
//
// Eight lanes, word i of the entry going to lane i % 8, each lane stepping
//   lane = mix((lane ^ word) * kOdd),  mix(x) = x ^ (x >> 29)
// and the lanes folded into one word the same way at the end. Every step is a
// bijection of the lane for a given word, and a different word gives a
// different lane, so changing any one word, a single flipped bit included,
// always changes the checksum; the shift carries high bits down, so changes
// in two words rarely cancel. Eight independent lanes keep the multiplier
// busy: o200k_base's tables (about 30 MB) take a few milliseconds, about as
// long as reading them from memory.
//
// Rejected: CRC32C with the SSE4.2 instruction (a build for any x86-64 cannot
// assume it, and the table-driven form is several times slower), and a
// cryptographic hash (ten times slower, and the entry needs no such
// defence: the key already is the source file's SHA-256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillex {

class EntryChecksum {
 public:
  static constexpr std::size_t kLanes = 8;
  static constexpr std::size_t kBlockBytes = kLanes * 8;

  // Adds `bytes` (a multiple of kBlockBytes) of the entry, in order.
  void add(const void* bytes, std::size_t size) {
    const auto* data = static_cast<const unsigned char*>(bytes);
    std::uint64_t lane[kLanes];
    std::memcpy(lane, lanes_, sizeof lane);
    for (std::size_t at = 0; at + kBlockBytes <= size; at += kBlockBytes) {
      for (std::size_t i = 0; i < kLanes; ++i) {
        std::uint64_t word;
        std::memcpy(&word, data + at + 8 * i, 8);
        lane[i] = step(lane[i], word);
      }
    }
    std::memcpy(lanes_, lane, sizeof lane);
    total_ += size;
  }

  std::uint64_t value() const {
    std::uint64_t folded = step(kSeed, total_);
    for (const std::uint64_t lane : lanes_) folded = step(folded, lane);
    return folded;
  }

 private:
  static constexpr std::uint64_t kOdd = 0x9e3779b97f4a7c15ULL;
  static constexpr std::uint64_t kSeed = 0x51ed27051ed27051ULL;

  static std::uint64_t step(std::uint64_t lane, std::uint64_t word) {
    const std::uint64_t x = (lane ^ word) * kOdd;
    return x ^ (x >> 29);
  }

  std::uint64_t lanes_[kLanes] = {kSeed, kSeed + 1, kSeed + 2, kSeed + 3, kSeed + 4, kSeed + 5, kSeed + 6, kSeed + 7};
  std::uint64_t total_ = 0;
};

}  // namespace quillex
