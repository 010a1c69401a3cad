// Rust's char::to_lowercase (Unicode 17.0), which HuggingFace's Lowercase
// normalizer applies character by character: no context, so a final sigma
// lowers to σ like any other. One character lowers to three: U+0130 => "i̇".
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillex::pipeline_unicode {

struct LongerLowerCase {
  std::uint32_t from;
  std::uint32_t to[3];  // zero-padded
};

extern const std::uint32_t kLowerFrom[];
extern const std::uint32_t kLowerTo[];
extern const std::size_t kLowerCount;
extern const LongerLowerCase kLongerLowerCase[];
extern const std::size_t kLongerLowerCaseCount;

// Writes the lower case of `cp` to `out` (room for 3) and returns how many
// code points it has.
std::size_t lower_case(std::uint32_t cp, std::uint32_t* out);

}  // namespace quillex::pipeline_unicode
