// The English contractions of the publishers' patterns, matched at an
// apostrophe: 's 't 'm 'd 're 've 'll. GPT-2's pattern spells them in lower
// case only; cl100k's and o200k's wrap them in (?i:...), where Rust's regex
// folds case by Unicode simple case folding: each letter matches its other
// case, and s matches U+017F LONG S as well (no other letter of the seven has
// a third form; K, whose KELVIN SIGN would, is not among them).
//   "'s" => 2 bytes   "'LL" => 3 bytes   "'\u017f" => 3 bytes   "'x" => 0
#pragma once

#include <cstddef>

namespace quillex {

// Length in bytes of the lower-case contraction at `at`, or 0.
inline std::size_t contraction_length(const char* at, const char* end) {
  if (end - at < 2 || at[0] != '\'') return 0;
  switch (at[1]) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return 2;
    case 'r':
    case 'v':
      return end - at >= 3 && at[2] == 'e' ? 3 : 0;
    case 'l':
      return end - at >= 3 && at[2] == 'l' ? 3 : 0;
    default:
      return 0;
  }
}

// Length in bytes of the contraction at `at` in any case, or 0.
inline std::size_t contraction_length_any_case(const char* at, const char* end) {
  if (end - at < 2 || at[0] != '\'') return 0;
  const auto lower = [](char byte) { return static_cast<char>(byte | 0x20); };
  switch (lower(at[1])) {
    case 's':
    case 't':
    case 'm':
    case 'd':
      return 2;
    case 'r':
    case 'v':
      return end - at >= 3 && lower(at[2]) == 'e' ? 3 : 0;
    case 'l':
      return end - at >= 3 && lower(at[2]) == 'l' ? 3 : 0;
    default:
      // U+017F LONG S, C5 BF in UTF-8.
      return end - at >= 3 && static_cast<unsigned char>(at[1]) == 0xC5 && static_cast<unsigned char>(at[2]) == 0xBF
                 ? 3
                 : 0;
  }
}

}  // namespace quillex
