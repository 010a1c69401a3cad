/*
 * Lowers one code point as Rust's char::to_lowercase does. It tries a binary search of the sorted
 * one-to-one table, then a scan of the short multi-character list, and otherwise returns the code
 * point unchanged.
 */
#include "pipeline/unicode/lowercase.h"

#include <algorithm>

namespace quillex::pipeline_unicode {

std::size_t lower_case(std::uint32_t cp, std::uint32_t* out) {
  const std::uint32_t* end = kLowerFrom + kLowerCount;
  // lower_bound needs kLowerFrom sorted ascending. kLowerTo runs parallel to it.
  const std::uint32_t* found = std::lower_bound(kLowerFrom, end, cp);
  if (found != end && *found == cp) {
    out[0] = kLowerTo[found - kLowerFrom];
    return 1;
  }
  for (std::size_t i = 0; i < kLongerLowerCaseCount; ++i) {
    if (kLongerLowerCase[i].from != cp) continue;
    std::size_t length = 0;
    // `to` is zero-padded, so the copy stops at the first zero or after 3 code points.
    while (length < 3 && kLongerLowerCase[i].to[length] != 0) {
      out[length] = kLongerLowerCase[i].to[length];
      ++length;
    }
    return length;
  }
  out[0] = cp;
  return 1;
}

}  // namespace quillex::pipeline_unicode
