// The pre-tokenizer pattern of o200k_base and o200k_harmony, scanned by hand:
// one pass, linear, no recursion, no bound on a piece. It stands for the one
// pattern text that piece_splitter.cpp lists, whose branches are
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   [^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*(?i:'s|'t|'re|'ve|'m|'ll|'d)?
//   \p{N}{1,3}
//    ?[^\s\p{L}\p{N}]+[\r\n/]*
//   \s*[\r\n]+
//   \s+(?!\S)
//   \s+
// Call the first class "upperish" and the second "lowerish"; Lm, Lo and the
// marks are both. The first two branches are not possessive, so the scanner
// gives what backtracking finds first:
// - the upperish run is as long as it can be with a lowerish character after
//   it: all of it when a lowercase letter follows it, else up to its last
//   character that is lowerish too, which then ends the word:
//   "HeLLo" => ["He", "LLo"]   "\u6f22\u5b57ABC" => ["\u6f22\u5b57", "ABC"]
// - with no such character, the second branch takes the whole upperish run:
//   "HELLO world" => ["HELLO", " world"]
// - a mark is both a possible first character (it is no letter) and
//   upperish: with a word after it, it leads the word; else the first branch
//   starts again at the mark, and "\u0301ABC" => ["\u0301", "ABC"], where
//   the second branch would have kept "\u0301ABC" whole.
// A contraction in any case (s also matching U+017F) ends a word: "We'RE".
// Whitespace runs are cut after their last line break even at the end of the
// text: "a\n  " => ["a", "\n", "  "].
#pragma once

#include "encoding/split/contractions.h"
#include "encoding/split/runs.h"
#include "encoding/split/space_run.h"
#include "encoding/split/unicode_classes.h"

namespace quillex {

struct O200kScanner {
  // The end of the piece that starts at `start` (< end).
  static const char* piece_end(const char* start, const char* end) {
    const Char c = char_at(start, end);
    const char* const next = start + c.length;
    if (c.cls & kLetter) return with_contraction(word_end(start, end, true), end);
    if (c.cls & kMark) {
      if (next < end) {
        if (const char* stop = word_end(next, end, false)) return with_contraction(stop, end);
      }
      return with_contraction(word_end(start, end, false), end);
    }
    if (c.cls & kNumber) return digits_end(next, end);
    if (!(c.cls & kLineBreak) && next < end) {
      const Char after = char_at(next, end);
      if (after.cls & (kLetter | kMark)) return with_contraction(word_end(next, end, true), end);
      if (*start == ' ' && !(after.cls & (kSpace | kNumber))) return others_end(next + after.length, end);
    }
    if (!(c.cls & kSpace)) return others_end(next, end);
    const SpaceRun run = space_run(start, end);
    if (run.after_line_break) return run.after_line_break;
    return run.end == end || run.last_start == start ? run.end : run.last_start;
  }

 private:
  // The end of the word of the first branch (and, if `or_second`, of the
  // second) from `at`, before its contraction; nullptr if neither matches.
  static const char* word_end(const char* at, const char* end, bool or_second) {
    const char* const first = at;
    const char* after_both = nullptr;  // the end of the run's last lowerish character
    while (at < end) {
      // ASCII capitals in bulk: none of them is lowerish too.
      if (static_cast<unsigned char>(*at) < 0x80) {
        at = ascii_run_end<kUpperish>(at, end);
        if (at == end) break;
      }
      const Char c = char_at(at, end);
      if (!(c.cls & kUpperish)) {
        if (c.cls & kLowerish) return run_end<kLowerish>(at + c.length, end);
        break;
      }
      at += c.length;
      if (c.cls & kLowerish) after_both = at;
    }
    if (after_both) return after_both;
    return or_second && at != first ? at : nullptr;
  }

  static const char* with_contraction(const char* at, const char* end) {
    return at + contraction_length_any_case(at, end);
  }

  static const char* digits_end(const char* at, const char* end) {
    for (int count = 1; count < 3 && at < end; ++count) {
      const Char c = char_at(at, end);
      if (!(c.cls & kNumber)) break;
      at += c.length;
    }
    return at;
  }

  // A run of other characters (marks among them) from `at`, then its
  // trailing \r, \n and /.
  static const char* others_end(const char* at, const char* end) {
    at = run_end<kSpace | kLetter | kNumber, true>(at, end);
    while (at < end && (*at == '\r' || *at == '\n' || *at == '/')) ++at;
    return at;
  }
};

}  // namespace quillex
