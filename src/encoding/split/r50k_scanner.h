// The pre-tokenizer pattern of GPT-2, r50k_base, p50k_base and p50k_edit,
// scanned by hand: one pass, linear, no recursion, no bound on a piece.
// It stands for these pattern texts (published_patterns.h holds them exactly):
//   tiktoken's   '(?:[sdmt]|ll|ve|re)| ?\p{L}++| ?\p{N}++| ?[^\s\p{L}\p{N}]++|\s++$|\s+(?!\S)|\s
//   GPT-2's own  's|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+
// which cut every text alike: a whitespace run at the end of the text is one
// piece under both (`\s++$`, or `\s+(?!\S)` with nothing after it).
//
// Pieces, tried in this order at `start`:
//   a lower-case contraction          "'ll" of "we'll"
//   an optional space, then a run of letters, of numbers, or of other
//   characters (none of \s, \p{L}, \p{N})   " world", " 42", " ..."
//   whitespace: all of a run that ends the text; otherwise the run less its
//   last character, which leads the next piece, or the one character alone
//   "a   b" => ["a", "  ", " b"]      "a\t b" => ["a", "\t", " b"]
#pragma once

#include "encoding/split/contractions.h"
#include "encoding/split/runs.h"
#include "encoding/split/space_run.h"
#include "encoding/split/unicode_classes.h"

namespace quillex {

struct R50kScanner {
  // The end of the piece that starts at `start` (< end).
  static const char* piece_end(const char* start, const char* end) {
    const Char c = char_at(start, end);
    const char* const next = start + c.length;
    if (c.cls & kLetter) return run_end<kLetter>(next, end);
    if (c.cls & kNumber) return run_end<kNumber>(next, end);
    if (!(c.cls & kSpace)) {
      if (const std::size_t length = contraction_length(start, end)) return start + length;
      return run_end<kSpace | kLetter | kNumber, true>(next, end);
    }
    if (*start == ' ' && next < end) {
      const Char after = char_at(next, end);
      if (after.cls & kLetter) return run_end<kLetter>(next + after.length, end);
      if (after.cls & kNumber) return run_end<kNumber>(next + after.length, end);
      if (!(after.cls & kSpace)) return run_end<kSpace | kLetter | kNumber, true>(next + after.length, end);
    }
    const SpaceRun run = space_run(start, end);
    return run.end == end || run.last_start == start ? run.end : run.last_start;
  }
};

}  // namespace quillex
