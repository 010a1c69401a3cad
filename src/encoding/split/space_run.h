// A run of whitespace (\s: White_Space) as the publishers' patterns see it.
// Their last branches all cut a run by the same three facts: where it ends,
// where its last character starts (`\s+(?!\S)` gives that character back
// when something follows the run), and where its last line break ends
// (`\s*[\r\n]` and `\s*[\r\n]+` stop there):
//   "  \n  x" => end after the run, last_start before the last " ",
//                after_line_break after "\n"
#pragma once

#include "encoding/split/ascii_block.h"
#include "encoding/split/unicode_classes.h"

namespace quillex {

struct SpaceRun {
  const char* end;
  const char* last_start;
  const char* after_line_break;  // nullptr when the run holds no \r or \n
};

// The run that starts at `at` (< end), whose first character is whitespace.
QUILLEX_ALWAYS_INLINE SpaceRun space_run(const char* at, const char* end) {
  SpaceRun run{at, at, nullptr};
  for (;;) {
    // ASCII whitespace sixteen bytes at a time.
    while (end - at >= AsciiBlock::kSize) {
      const AsciiBlock block = ascii_block(at);
      const std::uint32_t stops = ~block.space & 0xFFFFu;
      const int length = stops ? trailing_zeros(stops) : AsciiBlock::kSize;
      if (length > 0) {
        run.last_start = at + length - 1;
        const std::uint32_t breaks = block.line_break & ((1u << length) - 1);
        if (breaks) run.after_line_break = at + (32 - __builtin_clz(breaks));
        at += length;
      }
      if (length < AsciiBlock::kSize) break;
    }
    // One character: ASCII near the end of the text, or of more bytes.
    if (at == end) break;
    const Char c = char_at(at, end);
    if (!(c.cls & kSpace)) break;
    run.last_start = at;
    at += c.length;
    if (c.cls & kLineBreak) run.after_line_break = at;
  }
  run.end = at;
  return run;
}

}  // namespace quillex
