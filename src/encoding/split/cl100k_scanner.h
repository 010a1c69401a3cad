// The pre-tokenizer pattern of cl100k_base, and of the models that took it
// over, scanned by hand: one pass, linear, no recursion, no bound on a piece.
// Two parameters tell the variants apart (published_patterns.h holds the
// pattern texts each instance stands for):
//   kMaxDigits: the longest run of numbers in one piece, 3 for \p{N}{1,3}
//     (cl100k_base, Llama 3) and 1 for \p{N} (Qwen2);
//   kTrailingSpaceWhole: whether a whitespace run that ends the text is one
//     piece, as tiktoken's cl100k_base spells it (`\s++$` first), or is cut
//     after its last line break, as `\s*[\r\n]+|\s+(?!\S)|\s+` alone does
//     (Llama 3, Qwen2): "a\n  " => ["a", "\n  "] or ["a", "\n", "  "].
// The possessive and the plain spellings cut alike elsewhere: no branch can
// backtrack into a shorter match that another branch would not also refuse.
//
// Pieces, tried in this order at `start`:
//   a contraction in any case         "'S", "'ll", "'\u017f"
//   a run of letters, with one character before it that is none of \r, \n,
//   a letter or a number (a space, a tab, punctuation, a mark)
//                                     " world", "(hello", "\u3000text"
//   up to kMaxDigits numbers          "12345" => ["123", "45"]
//   an optional space, a run of other characters (none of \s, \p{L},
//   \p{N}), then any \r and \n        " ...", "!\n\n"
//   whitespace: the run up to its last line break; otherwise the run less its
//   last character, which leads the next piece, or the one character alone
//   "a  \n  b" => ["a", "  \n", " ", " b"]
#pragma once

#include "encoding/split/contractions.h"
#include "encoding/split/runs.h"
#include "encoding/split/space_run.h"
#include "encoding/split/unicode_classes.h"

namespace quillex {

template <int kMaxDigits, bool kTrailingSpaceWhole>
struct Cl100kScanner {
  static_assert(kMaxDigits >= 1);

  // The end of the piece that starts at `start` (< end).
  static const char* piece_end(const char* start, const char* end) {
    const Char c = char_at(start, end);
    const char* const next = start + c.length;
    if (c.cls & kLetter) return run_end<kLetter>(next, end);
    if (c.cls & kNumber) return digits_end(next, end);
    if (*start == '\'') {
      if (const std::size_t length = contraction_length_any_case(start, end)) return start + length;
    }
    if (!(c.cls & kLineBreak) && next < end) {
      const Char after = char_at(next, end);
      if (after.cls & kLetter) return run_end<kLetter>(next + after.length, end);
      if (*start == ' ' && !(after.cls & (kSpace | kNumber))) return others_end(next + after.length, end);
    }
    if (!(c.cls & kSpace)) return others_end(next, end);
    const SpaceRun run = space_run(start, end);
    if (kTrailingSpaceWhole && run.end == end) return end;
    if (run.after_line_break) return run.after_line_break;
    return run.end == end || run.last_start == start ? run.end : run.last_start;
  }

 private:
  static const char* digits_end(const char* at, const char* end) {
    for (int count = 1; count < kMaxDigits && at < end; ++count) {
      const Char c = char_at(at, end);
      if (!(c.cls & kNumber)) break;
      at += c.length;
    }
    return at;
  }

  // A run of other characters from `at`, then its trailing \r and \n.
  static const char* others_end(const char* at, const char* end) {
    at = run_end<kSpace | kLetter | kNumber, true>(at, end);
    while (at < end && (*at == '\r' || *at == '\n')) ++at;
    return at;
  }
};

}  // namespace quillex
