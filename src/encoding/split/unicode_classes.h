// The Unicode character classes of the publishers' pre-tokenizer patterns, by
// code point, and the UTF-8 stepping the scanners share.
//
// The classes follow Unicode 16.0.0, the version of the tables that tiktoken
// 0.14's regular-expression engine uses (tools/make_unicode_tables.py, which
// generates unicode_tables.cpp, says how that was established). A class is a
// byte of bits; a code point may have several:
//   'a' => kLetter | kLowerish        U+0301 => kMark | kUpperish | kLowerish
//   'A' => kLetter | kUpperish        U+4E00 => kLetter | kUpperish | kLowerish
//   '\n' => kSpace | kLineBreak       U+3000 => kSpace
//
// Lookups never read outside [at, end), whatever the bytes: a truncated or
// stray byte is one "character" of no class. Only valid UTF-8 gets the
// patterns' pieces, but nothing else can make a scanner misbehave.
#pragma once

#include <cstdint>

namespace quillex {

inline constexpr const char* kUnicodeTablesVersion = "16.0.0";

enum CharClassBit : std::uint8_t {
  kLetter = 1,      // \p{L}
  kNumber = 2,      // \p{N}
  kSpace = 4,       // \s, which Rust's regex reads as the White_Space property
  kMark = 8,        // \p{M}
  kUpperish = 16,   // o200k's [\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]
  kLowerish = 32,   // o200k's [\p{Ll}\p{Lm}\p{Lo}\p{M}]
  kLineBreak = 64,  // \r or \n
  kMultiByte = 128  // byte table only: the byte starts or continues a longer character
};

namespace unicode_tables {
// kByteClass: the class of each ASCII byte, kMultiByte for bytes >= 0x80.
// kBlockOf[cp >> 7] picks a 128-entry block of kClassInBlock.
extern const std::uint8_t kByteClass[256];
extern const std::uint8_t kBlockOf[0x110000 >> 7];
extern const std::uint8_t kClassInBlock[];
}  // namespace unicode_tables

// The class of code point `cp` (< 0x110000).
inline std::uint8_t class_of_code_point(std::uint32_t cp) {
  return unicode_tables::kClassInBlock[unicode_tables::kBlockOf[cp >> 7] * 128u + (cp & 127u)];
}

// One character of UTF-8 text: its class and its length in bytes.
struct Char {
  std::uint8_t cls;
  std::uint8_t length;
};

#define QUILLEX_ALWAYS_INLINE inline __attribute__((always_inline))

// A character of two to four bytes at `at` (< end), or a byte that starts
// none.
QUILLEX_ALWAYS_INLINE Char multi_byte_char_at(const char* at, const char* end) {
  const auto* p = reinterpret_cast<const unsigned char*>(at);
  const long available = end - at;
  const unsigned lead = p[0];
  if (lead < 0xE0) {
    // Continuation bytes, and leads whose sequence is cut short, count as
    // one classless byte.
    if (lead < 0xC0 || available < 2) return {0, 1};
    return {class_of_code_point(((lead & 0x1Fu) << 6) | (p[1] & 0x3Fu)), 2};
  }
  if (lead < 0xF0) {
    if (available < 3) return {0, 1};
    return {class_of_code_point(((lead & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu)), 3};
  }
  if (available < 4) return {0, 1};
  const std::uint32_t cp = ((lead & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
  return {cp < 0x110000 ? class_of_code_point(cp) : std::uint8_t{0}, 4};
}

// The character at `at` (< end). ASCII costs one table load; a longer
// character is decoded and looked up in the two-stage table.
QUILLEX_ALWAYS_INLINE Char char_at(const char* at, const char* end) {
  const std::uint8_t cls = unicode_tables::kByteClass[static_cast<unsigned char>(*at)];
  if (!(cls & kMultiByte)) return {cls, 1};
  return multi_byte_char_at(at, end);
}

}  // namespace quillex
