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

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quillex {

enum class ByteClass : std::uint8_t { kWhitespace, kLetter, kDigit, kOther };

// Walks the pieces of one text. next() is cheap and allocation-free, so the
// encoder streams pieces straight into the merge loop.
class PieceScanner {
 public:
  explicit PieceScanner(std::string_view text) : text_(text) {}

  // Stores the next piece in `piece` and returns true, or returns false at
  // the end of the text.
  bool next(std::string_view& piece);

 private:
  std::size_t run_end(std::size_t from, ByteClass cls) const;

  std::string_view text_;
  std::size_t pos_ = 0;
};

// The pieces of `text`, as views into it, in text order.
std::vector<std::string_view> pre_tokenize(std::string_view text);

}  // namespace quillex
