// The whitespace passes of Compressor::compress, fused into one direct scan.
//
// The text is framed by one space on each side, then every maximal run of
// spaces and tabs becomes one space and every maximal run of CR and LF becomes
// one LF. The two kinds of run are collapsed independently, so a space next to
// a line break stays:
//   "··hello·\t\t·world··\r\n\r\n··next"  =>  "·hello·world·\n·next·"
//   "a\rb"                                =>  "·a\nb·"
//
// Doing this as two regex passes, "[ \t]+" then "[\r\n]+", gives the same
// bytes: neither pass can empty a run, so neither joins two runs of the other
// kind, and one scan suffices. The scan uses constant stack and accepts runs
// of any length; a backtracking regex engine would recurse per byte of a run.
#pragma once

#include <string>
#include <string_view>

namespace quillex {

std::string frame_and_collapse_whitespace(std::string_view text);

}  // namespace quillex
