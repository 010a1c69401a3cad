// Sets of code points for the character classes of a rewritten regex
// (onig_translation.h), and their spelling as PCRE2 class ranges of Unicode
// 16.0: a set is a test plus the places where its answer may change, so that
// spelling it costs a test per run of equal properties, not per code point.
//   general category L => "\\x{41}-\\x{5a}\\x{61}-\\x{7a}..."
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/unicode/char_properties.h"

namespace quillex::regex_sets {

// A set of code points: a test, constant between the places where the
// properties of char_properties.h change and the extra `breaks`.
struct CodePointSet {
  std::function<bool(std::uint32_t)> test;
  std::vector<std::uint32_t> breaks;

  CodePointSet() = default;
  template <class Test>
  CodePointSet(Test t, std::vector<std::uint32_t> b = {})  // NOLINT: sets are made from tests
      : test(std::move(t)), breaks(std::move(b)) {}
  bool operator()(std::uint32_t cp) const { return test(cp); }
};

inline std::uint32_t category_bits(std::uint32_t cp) {
  return std::uint32_t{1} << pipeline_unicode::general_category(cp);
}

constexpr std::uint32_t bit(pipeline_unicode::GeneralCategory c) { return std::uint32_t{1} << c; }
constexpr std::uint32_t kLetters = bit(pipeline_unicode::kLu) | bit(pipeline_unicode::kLl) |
                                   bit(pipeline_unicode::kLt) | bit(pipeline_unicode::kLm) | bit(pipeline_unicode::kLo);
constexpr std::uint32_t kMarks = bit(pipeline_unicode::kMn) | bit(pipeline_unicode::kMc) | bit(pipeline_unicode::kMe);
constexpr std::uint32_t kNumbers = bit(pipeline_unicode::kNd) | bit(pipeline_unicode::kNl) | bit(pipeline_unicode::kNo);
constexpr std::uint32_t kPunctuation =
    bit(pipeline_unicode::kPc) | bit(pipeline_unicode::kPd) | bit(pipeline_unicode::kPs) | bit(pipeline_unicode::kPe) |
    bit(pipeline_unicode::kPi) | bit(pipeline_unicode::kPf) | bit(pipeline_unicode::kPo);
constexpr std::uint32_t kSymbols =
    bit(pipeline_unicode::kSm) | bit(pipeline_unicode::kSc) | bit(pipeline_unicode::kSk) | bit(pipeline_unicode::kSo);
constexpr std::uint32_t kSeparators =
    bit(pipeline_unicode::kZs) | bit(pipeline_unicode::kZl) | bit(pipeline_unicode::kZp);
constexpr std::uint32_t kOthers = bit(pipeline_unicode::kCc) | bit(pipeline_unicode::kCf) | bit(pipeline_unicode::kCs) |
                                  bit(pipeline_unicode::kCo) | bit(pipeline_unicode::kCn);

// The inside of a PCRE2 class holding exactly `set` (no surrogates).
std::string ranges_of(const CodePointSet& set);
// \\x{..} for one code point.
std::string hex_escape(std::uint32_t cp);
// The general categories that Oniguruma's \\p{name} names (case, spaces,
// hyphens and underscores ignored), as bits of category_bits(); throws
// std::invalid_argument for any other property.
std::uint32_t category_mask(const std::string& name);

}  // namespace quillex::regex_sets
