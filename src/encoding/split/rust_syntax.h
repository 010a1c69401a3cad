// A pattern in the syntax of Rust's regex crate (as tiktoken's fancy-regex
// reads it) rewritten for PCRE2 compiled with UTF, UCP, DOLLAR_ENDONLY,
// ALT_CIRCUMFLEX and \n as the only newline, so that it matches the same
// characters where the two engines' meanings differ and the difference can
// be written in PCRE2 exactly:
//   \s \S            Rust: the White_Space property; PCRE2's \s adds U+180E
//                    => \p{White_Space}, \P{White_Space}
//   \w, \W outside a class, \b, \B, \b{start}, \b{end}, \b{start-half},
//   \b{end-half}, \<, \>
//                    Rust: [\p{Alphabetic}\p{M}\p{Nd}\p{Pc}\p{Join_Control}];
//                    PCRE2: [\p{L}\p{N}_] => that class, and the boundaries
//                    as look-arounds on it (PCRE2 has no \b{...}, \<, \>)
//   \h, \H outside a class
//                    fancy-regex: a hexadecimal digit; PCRE2: horizontal
//                    space => [0-9A-Fa-f], [^0-9A-Fa-f]
//   \p{Letter}, \p{gc=Lu}, \p{digit}, \p{Assigned}...
//                    general categories by long name or alias, which PCRE2
//                    10.42 does not know => their short names
//   \p{Greek}        Rust: the Script property; PCRE2: Script_Extensions
//                    => \p{sc:Greek}
//   [[:alpha:]]      Rust: ASCII only; PCRE2 with UCP: Unicode => ASCII ranges
//   \u0041 \u{41} \U00000041   unknown to PCRE2 => \x{41}
// What stays different is listed in regex_splitter.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillex {

struct Pcre2Pattern {
  std::string text;
  // For each byte of `text`, the offset in the Rust pattern it was written
  // for, so that PCRE2's errors can point into the pattern the user gave.
  std::vector<std::size_t> source_offset;

  std::size_t source_offset_of(std::size_t offset) const;
};

// The PCRE2 spelling of `pattern`. Syntax errors are left for PCRE2 to report.
Pcre2Pattern pcre2_syntax_of_rust_pattern(std::string_view pattern);

}  // namespace quillex
