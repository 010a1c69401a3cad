// Substring search tuned for the phrase-table forms: short ASCII needles
// that begin and end with a space, searched for in prose.
//
// Each table entry is one full pass over the text, so the search
// is most of the cost of compress and decompress.
#pragma once

#include <cstddef>
#include <string_view>

namespace quillex {

// The start of the first occurrence of `pattern` in `text` at or after
// `from`, or std::string_view::npos. `pattern` must not be empty.
std::size_t find_form(std::string_view text, std::string_view pattern, std::size_t from);

}  // namespace quillex
