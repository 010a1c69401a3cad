// The pattern of a Split pre-tokenizer or a Replace step: a literal string
// or a regex, and its matches in a text as HuggingFace finds them (the
// onig crate's find_iter): leftmost first, each search starting where the
// last match ended; an empty match right where the last one ended is
// skipped and the search moves on one character.
//   String "-" in "a--b"   => [1,2) [2,3)
//   Regex "x*" in "ab"     => [0,0) [1,1) [2,2)
//
// A regex that is one of the published pre-tokenizer patterns runs on its
// hand-written scanner (PieceSplitter), whose pieces are its matches: they
// are never empty and cover the text. Any other regex is rewritten for PCRE2
// (onig_translation.h) and run with its JIT.
//
// Built once, then only read: any number of threads may search at once.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/split/piece_splitter.h"

namespace quillex {

class TextPattern {
 public:
  // Throws std::invalid_argument for a regex that does not compile or uses
  // what the rewriting refuses.
  static TextPattern literal(std::string_view text);
  static TextPattern regex(std::string_view pattern);

  // Calls on_match(start, end) for each match of `text` (valid UTF-8).
  template <class OnMatch>
  void for_each_match(std::string_view text, OnMatch&& on_match) const {
    if (scanner_) {
      std::size_t start = 0;
      scanner_->for_each_piece(text, [&](std::string_view piece) {
        start = static_cast<std::size_t>(piece.data() - text.data());
        on_match(start, start + piece.size());
      });
      return;
    }
    const Search search(*this);
    std::size_t from = 0;
    std::size_t last_end = SIZE_MAX;
    std::size_t start, end;
    while (from <= text.size() && search.find(text, from, start, end)) {
      if (start == end && end == last_end) {
        if (from >= text.size()) break;
        from = next_char(text, from);
        continue;
      }
      on_match(start, end);
      from = last_end = end;
    }
  }

 private:
  struct Compiled;
  // One text's searches, with their PCRE2 match data.
  class Search {
   public:
    explicit Search(const TextPattern& pattern);
    ~Search();
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;
    // The first match at or after `from`.
    bool find(std::string_view text, std::size_t from, std::size_t& start, std::size_t& end) const;

   private:
    const TextPattern& pattern_;
    void* match_data_ = nullptr;
  };
  static std::size_t next_char(std::string_view text, std::size_t at);

  std::string literal_;
  std::shared_ptr<const PieceSplitter> scanner_;
  std::shared_ptr<const Compiled> regex_;
};

}  // namespace quillex
