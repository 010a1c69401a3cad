// The fixed pre-tokenizer of the BPE tokenizer: cuts a text into the pieces
// that merges never cross. It follows the pattern
//   's|'t|'re|'ve|'m|'ll|'d| ?[A-Za-z]+| ?[0-9]+| ?[^\sA-Za-z0-9]+|\s+(?!\S)|\s+
// with a hand-written scanner over byte classes instead of a regex engine: one
// pass, linear time, no recursion and no bound on the length of a piece.
//
// Every byte of the text lies in exactly one piece (the underscore is an
// "other" byte like punctuation; dropping it would lose text), and a piece
// never splits a UTF-8 character because all bytes >= 0x80 are "other":
//   "Hello, world!"    => ["Hello", ",", " world", "!"]
//   "they're"          => ["they", "'re"]
//   "a   b"            => ["a", "  ", " b"]
//   "snake_case"       => ["snake", "_", "case"]
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillex {

enum class ByteClass : std::uint8_t { kWhitespace, kLetter, kDigit, kOther };

namespace pre_tokenizer_detail {

constexpr std::array<ByteClass, 256> make_class_table() {
  std::array<ByteClass, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = ByteClass::kOther;
  for (int b : {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20}) table[b] = ByteClass::kWhitespace;
  for (int b = 'A'; b <= 'Z'; ++b) table[b] = ByteClass::kLetter;
  for (int b = 'a'; b <= 'z'; ++b) table[b] = ByteClass::kLetter;
  for (int b = '0'; b <= '9'; ++b) table[b] = ByteClass::kDigit;
  return table;
}
inline constexpr std::array<ByteClass, 256> kByteClass = make_class_table();

inline ByteClass class_of(char byte) { return kByteClass[static_cast<unsigned char>(byte)]; }

inline const char* run_end(const char* from, const char* end, ByteClass cls) {
  while (from < end && class_of(*from) == cls) ++from;
  return from;
}

// Length of the contraction at `at` ('s 't 're 've 'm 'll 'd, tried in
// pattern order), or 0. `at` holds an apostrophe.
inline std::size_t contraction_length(const char* at, const char* end) {
  if (end - at < 2) return 0;
  switch (at[1]) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return 2;
    case 'r':
    case 'v':
      return end - at >= 3 && at[2] == 'e' ? 3 : 0;
    case 'l':
      return end - at >= 3 && at[2] == 'l' ? 3 : 0;
    default:
      return 0;
  }
}

}  // namespace pre_tokenizer_detail

// The end of the piece that starts at `start` (< end). Inline: it runs once
// per piece of every text encoded.
inline const char* piece_end(const char* start, const char* end) {
  using namespace pre_tokenizer_detail;
  const char byte = *start;
  const ByteClass cls = class_of(byte);
  if (cls != ByteClass::kWhitespace) {
    if (byte == '\'') {
      if (const std::size_t length = contraction_length(start, end)) return start + length;
    }
    return run_end(start + 1, end, cls);
  }
  if (byte == ' ' && end - start >= 2 && class_of(start[1]) != ByteClass::kWhitespace) {
    // A single space leads the run of letters, digits or other bytes after it.
    return run_end(start + 2, end, class_of(start[1]));
  }
  // A whitespace run leaves its last byte to the next piece when something
  // other than whitespace follows: "a···b" => ["a", "··", "·b"].
  const char* run = run_end(start + 1, end, ByteClass::kWhitespace);
  return run < end && run - start >= 2 ? run - 1 : run;
}

// The pieces of `text`, as views into it, in text order.
std::vector<std::string_view> pre_tokenize(std::string_view text);

}  // namespace quillex
