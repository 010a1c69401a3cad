// Splits a text into the pieces of any pre-tokenizer pattern, written in the
// syntax of Rust's regex crate as tiktoken takes it, with PCRE2 and its JIT.
// The pieces are the matches that tiktoken's engine (fancy-regex) iterates:
// leftmost-first, each search starting where the last match ended, text
// between matches dropped; after an empty match the next search starts one
// character further on, and an empty match right at the end of the previous
// match does not count. Empty matches carry no text and are not reported.
//
// The pattern is rewritten where the two engines read the same text
// differently and PCRE2 can say the Rust meaning exactly (rust_syntax.h),
// and compiled with $ as the end of the text only, ^ in (?m) after every \n
// (a last one too), and \n as the only newline. What stays different:
// - Unicode version: PCRE2's tables are its own (Debian's 10.42 has Unicode
//   14.0.0; Rust's regex in tiktoken 0.14 has 16.0.0), so characters
//   assigned or re-categorised since then match \p{...}, \w, \d and case
//   folding differently; kUnicodeTablesVersion names the scanners' version;
// - inside a class, \W and \H keep PCRE2's meanings ([^\p{L}\p{N}_], not a
//   horizontal space); Rust's nested classes and set operations
//   ([a-z&&[^aeiou]], --, ~~) are literal characters to PCRE2;
// - (?i) on \p{Lu}, \p{Ll}, \p{Lt}: Rust widens them to both cases, PCRE2
//   does not;
// - the patterns each engine refuses: PCRE2 accepts some that fancy-regex
//   does not (\Q...\E, recursion, callouts, Perl's (*VERBS)), fancy-regex
//   some that PCRE2 does not (property names PCRE2 does not know);
// - \G right after an empty match: fancy-regex does not let it match where
//   the next search starts, PCRE2 does;
// - a pattern that can match the empty string: tiktoken panics on the first
//   empty match; here empty matches only move the search on;
// - limits: where fancy-regex stops after a million backtracking steps (and
//   tiktoken panics), PCRE2 has its own match and depth limits; a search that
//   exceeds them throws std::runtime_error.
//
// Compiled once; afterwards only read, so one splitter serves any number of
// threads at once (each search has its own match data). Copies share the
// compiled pattern.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace quillex {

class RegexSplitter {
 public:
  // Throws std::invalid_argument with PCRE2's message and the offset in
  // `pattern` when the pattern does not compile.
  explicit RegexSplitter(std::string_view pattern);

  // Calls on_piece(std::string_view) for every non-empty match of `text`
  // (valid UTF-8, else std::invalid_argument), in order.
  template <class OnPiece>
  void for_each_piece(std::string_view text, OnPiece&& on_piece) const {
    Search search(*this, text);
    Match match;
    while (search.next(match)) on_piece(text.substr(match.start, match.end - match.start));
  }

 private:
  struct Compiled;
  struct Match {
    std::size_t start = 0, end = 0;
  };

  // The find_iter loop over one text: where to search next and where the
  // last match ended. Holds no resource, so it can live on any stack.
  class Search {
   public:
    Search(const RegexSplitter& splitter, std::string_view text);
    // The next non-empty match, or false at the end of the text.
    bool next(Match& match);

   private:
    const Compiled& compiled_;
    std::string_view text_;
    std::size_t from_ = 0;
  };

  std::shared_ptr<const Compiled> compiled_;
};

}  // namespace quillex
