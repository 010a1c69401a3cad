// Runs of characters of one class: the loops every scanner spends its time
// in. ASCII goes sixteen bytes at a time (ascii_block.h); a character of
// more bytes is looked up in the tables, and the run goes on character by
// character while such characters last.
#pragma once

#include <cstdint>

#include "encoding/split/ascii_block.h"
#include "encoding/split/unicode_classes.h"

namespace quillex {

// Whether a character of class `cls` belongs to the run: it has a bit of
// kMask, or with kWithout, none.
template <std::uint8_t kMask, bool kWithout>
QUILLEX_ALWAYS_INLINE bool in_run(std::uint8_t cls) {
  return ((cls & kMask) != 0) != kWithout;
}

// The end of the ASCII members of the run from `at`: the first byte that is
// not one (a byte >= 0x80 never is), or `end`.
template <std::uint8_t kMask, bool kWithout = false>
QUILLEX_ALWAYS_INLINE const char* ascii_run_end(const char* at, const char* end) {
  while (end - at >= AsciiBlock::kSize) {
    const AsciiBlock block = ascii_block(at);
    const std::uint32_t in = block.with(kMask);
    const std::uint32_t stops = (kWithout ? in | block.non_ascii : ~in) & 0xFFFFu;
    if (stops) return at + trailing_zeros(stops);
    at += AsciiBlock::kSize;
  }
  while (at < end) {
    const std::uint8_t cls = unicode_tables::kByteClass[static_cast<unsigned char>(*at)];
    if ((cls & kMultiByte) || !in_run<kMask, kWithout>(cls)) break;
    ++at;
  }
  return at;
}

// The end of the run from `at` of characters with a class bit in kMask
// (kWithout: with no class bit in kMask).
template <std::uint8_t kMask, bool kWithout = false>
QUILLEX_ALWAYS_INLINE const char* run_end(const char* at, const char* end) {
  while (at < end) {
    if (static_cast<unsigned char>(*at) < 0x80) {
      at = ascii_run_end<kMask, kWithout>(at, end);
      if (at == end || static_cast<unsigned char>(*at) < 0x80) break;
    }
    // Characters of more bytes, one by one until an ASCII byte.
    const Char c = char_at(at, end);
    if (!in_run<kMask, kWithout>(c.cls)) break;
    at += c.length;
  }
  return at;
}

}  // namespace quillex
