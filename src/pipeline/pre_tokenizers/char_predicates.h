// The per-character tests of HuggingFace's pre-tokenizers that split at
// single characters, and the matches they make: every character that passes
// is a match of its own.
//   Digits      Rust's char::is_numeric (Unicode 17.0: Nd, Nl, No)
//   Punctuation ASCII punctuation, or Unicode 8.0's P categories
//   WhitespaceSplit, Strip   White_Space
#pragma once

#include <cstdint>
#include <string_view>

#include "pipeline/unicode/char_properties.h"
#include "pipeline/unicode/utf8.h"

namespace quillex {

// Calls on_match(start, end) for each character of `text` whose properties
// have any bit of `bits`.
template <class OnMatch>
void for_each_char_with(std::string_view text, std::uint16_t bits, OnMatch&& on_match) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const std::uint32_t cp = pipeline_unicode::next_code_point(text, at);
    if (pipeline_unicode::properties_of(cp) & bits) on_match(start, at);
  }
}

}  // namespace quillex
