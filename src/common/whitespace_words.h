// The whitespace word reader shared by the WordPiece encoder and the word
// numbering of an unloaded BPE tokenizer.
//
// Whitespace is exactly the six ASCII bytes 0x20, 0x09, 0x0A, 0x0B, 0x0C, 0x0D.
// Every other byte, NUL and the bytes of U+00A0 included, belongs to a word:
//   "··a\tb\n\nc··" => ["a", "b", "c"]
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

namespace quillex {

inline constexpr bool is_whitespace_byte(unsigned char byte) { return byte == 0x20 || (byte >= 0x09 && byte <= 0x0D); }

// Word positions are counted in signed 32-bit integers downstream, so a longer
// text is refused up front rather than miscounted.
inline void refuse_text_longer_than_int32(std::string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::bad_alloc();
}

// Calls on_word(std::string_view word) for each word, left to right.
template <class OnWord>
void for_each_whitespace_word(std::string_view text, OnWord&& on_word) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t pos = 0;
  while (pos < size) {
    while (pos < size && is_whitespace_byte(bytes[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < size && !is_whitespace_byte(bytes[pos])) ++pos;
    if (pos > start) on_word(text.substr(start, pos - start));
  }
}

inline std::size_t count_whitespace_words(std::string_view text) {
  std::size_t words = 0;
  for_each_whitespace_word(text, [&](std::string_view) { ++words; });
  return words;
}

}  // namespace quillex
