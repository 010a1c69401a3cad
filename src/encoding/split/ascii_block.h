// Sixteen bytes of text classified at once: one bit per byte for each ASCII
// class the scanners run over. A run of letters, digits or whitespace then
// ends at the first zero bit, found with one count of trailing zeros instead
// of a branch per byte, whose last, mispredicted turn would otherwise cost
// more than the rest of a short run. Bytes >= 0x80 have only their
// kNonAscii bit: the scanners look such a character up in the full tables.
//   "ab1 \xC3\xA9"  => lower 0b000011, digit 0b000100, space 0b001000,
//                      non_ascii 0b110000
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoding/split/unicode_classes.h"

namespace quillex {

struct AsciiBlock {
  static constexpr int kSize = 16;
  std::uint32_t upper = 0, lower = 0, digit = 0, space = 0, line_break = 0, non_ascii = 0;

  // The bytes of the block with any class in `mask` (kLetter, kNumber,
  // kSpace, kUpperish, kLowerish, kLineBreak bits).
  std::uint32_t with(std::uint8_t mask) const {
    std::uint32_t bits = 0;
    if (mask & (kLetter | kUpperish)) bits |= upper;
    if (mask & (kLetter | kLowerish)) bits |= lower;
    if (mask & kNumber) bits |= digit;
    if (mask & kSpace) bits |= space;
    if (mask & kLineBreak) bits |= line_break;
    return bits;
  }
};

#if defined(__SSE2__)
namespace ascii_block_detail {
// Bytes in [lo, hi] (hi - lo < 127), as a byte mask.
inline __m128i in_range(__m128i bytes, char lo, char hi) {
  const __m128i shifted = _mm_xor_si128(_mm_sub_epi8(bytes, _mm_set1_epi8(lo)), _mm_set1_epi8(char(0x80)));
  return _mm_cmplt_epi8(shifted, _mm_set1_epi8(static_cast<char>((hi - lo + 1) ^ 0x80)));
}
inline std::uint32_t bits(__m128i byte_mask) { return static_cast<std::uint32_t>(_mm_movemask_epi8(byte_mask)); }
}  // namespace ascii_block_detail

// The block of the kSize bytes at `at`, all readable.
QUILLEX_ALWAYS_INLINE AsciiBlock ascii_block(const char* at) {
  using namespace ascii_block_detail;
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  AsciiBlock block;
  block.upper = bits(in_range(bytes, 'A', 'Z'));
  block.lower = bits(in_range(bytes, 'a', 'z'));
  block.digit = bits(in_range(bytes, '0', '9'));
  const __m128i line_break =
      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
  block.line_break = bits(line_break);
  block.space = bits(_mm_or_si128(in_range(bytes, '\t', '\r'), _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' '))));
  block.non_ascii = bits(bytes);
  return block;
}
#else
QUILLEX_ALWAYS_INLINE AsciiBlock ascii_block(const char* at) {
  AsciiBlock block;
  for (int i = 0; i < AsciiBlock::kSize; ++i) {
    const std::uint8_t cls = unicode_tables::kByteClass[static_cast<unsigned char>(at[i])];
    const std::uint32_t bit = 1u << i;
    if (cls & kMultiByte) block.non_ascii |= bit;
    if (cls & kLetter) (cls & kUpperish ? block.upper : block.lower) |= bit;
    if (cls & kNumber) block.digit |= bit;
    if (cls & kSpace) block.space |= bit;
    if (cls & kLineBreak) block.line_break |= bit;
  }
  return block;
}
#endif

inline int trailing_zeros(std::uint32_t bits) { return __builtin_ctz(bits); }

}  // namespace quillex
