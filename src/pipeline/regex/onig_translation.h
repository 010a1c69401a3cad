// A pattern in Oniguruma's syntax (Ruby's, as HuggingFace's Split and
// Replace compile their regexes) rewritten for PCRE2, with every character
// class spelled out as code point ranges of Unicode 16.0, Oniguruma's
// version; PCRE2's own tables are older (Debian's 10.42: Unicode 14.0).
//   \p{L}  => [\x{41}-\x{5a}\x{61}-\x{7a}...]       \s => [\x{9}-\x{d}\x{20}...]
//   \d     => Unicode decimal digits                \w => [\p{L}\p{M}\p{N}\p{Pc}]
//   \h     => [0-9a-fA-F]                           ^, $ => line starts and ends
//   a{,2}  => a{0,2}
// What the rewriting cannot vouch for is refused with std::invalid_argument
// naming it: scripts and other properties than general categories, POSIX
// brackets, back references, \G, \K, \R, \X, flags other than i, (?i) on
// anything but ASCII letters, nested classes and class set operations.
#pragma once

#include <string>
#include <string_view>

namespace quillex {

std::string pcre2_pattern_of_onig(std::string_view pattern);

}  // namespace quillex
