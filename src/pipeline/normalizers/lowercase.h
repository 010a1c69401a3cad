// HuggingFace's Lowercase normalizer: every character lowered on its own
// (Rust's char::to_lowercase, Unicode 17.0), "ΣΑΣ" => "σασ", "İ" => "i̇".
#pragma once

#include <string>
#include <string_view>

namespace quillex {

// Appends the lower case of `text` (valid UTF-8) to `out`; returns false,
// appending nothing, when no character changes.
bool lowercase_into(std::string_view text, std::string& out);

}  // namespace quillex
