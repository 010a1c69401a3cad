// Cuts a text into the pieces of a pre-tokenizer pattern, exactly as tiktoken
// 0.14 does: with a hand-written scanner when the pattern is one of the
// published ones (published_patterns.h), with PCRE2 otherwise.
//   PieceSplitter(published_patterns::kCl100k)
//       "Hello, world!!\n" => ["Hello", ",", " world", "!!\n"]
//
// A value: immutable once built, its reads safe from any number of threads
// at once; copies share a compiled pattern.
#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "encoding/split/cl100k_scanner.h"
#include "encoding/split/o200k_scanner.h"
#include "encoding/split/r50k_scanner.h"
#include "encoding/split/regex_splitter.h"

namespace quillex {

class PieceSplitter {
 public:
  // Throws std::invalid_argument when the pattern does not compile.
  explicit PieceSplitter(std::string_view pattern);

  // Calls on_piece(std::string_view) for every piece of `text` (valid UTF-8),
  // in order. The scanner is chosen once per text, so the loop over pieces is
  // the scanner's own, inlined into the caller.
  template <class OnPiece>
  void for_each_piece(std::string_view text, OnPiece&& on_piece) const {
    switch (scanner_) {
      case Scanner::kR50k:
        return scan<R50kScanner>(text, on_piece);
      case Scanner::kCl100k:
        return scan<Cl100kScanner<3, true>>(text, on_piece);
      case Scanner::kLlama3:
        return scan<Cl100kScanner<3, false>>(text, on_piece);
      case Scanner::kQwen2:
        return scan<Cl100kScanner<1, false>>(text, on_piece);
      case Scanner::kO200k:
        return scan<O200kScanner>(text, on_piece);
      case Scanner::kRegex:
        return regex_->for_each_piece(text, std::forward<OnPiece>(on_piece));
    }
  }

  // "r50k", "cl100k" (Llama 3's and Qwen2's too), "o200k", or "regex".
  std::string_view kind() const;

 private:
  enum class Scanner { kR50k, kCl100k, kLlama3, kQwen2, kO200k, kRegex };

  template <class Scan, class OnPiece>
  static void scan(std::string_view text, OnPiece& on_piece) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    for (const char* start = begin; start < end;) {
      const char* const stop = Scan::piece_end(start, end);
      on_piece(std::string_view(start, static_cast<std::size_t>(stop - start)));
      start = stop;
    }
  }

  Scanner scanner_;
  std::optional<RegexSplitter> regex_;  // for kRegex only
};

}  // namespace quillex
