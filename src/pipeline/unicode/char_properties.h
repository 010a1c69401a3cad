// The Unicode properties that the steps of a tokenizer.json pipeline test, by
// code point, each in the Unicode version of the library the step reproduces
// (tools/make_pipeline_unicode_tables.py, which generates the table, lists
// them): general category (16.0, Oniguruma's), Rust regex's \w (16.0),
// Rust's char::is_numeric (17.0), HuggingFace's punctuation (8.0),
// White_Space, and whether each normalization form leaves the character
// alone wherever it stands (9.0).
//   'a' => kLl | kRegexWord | stable      U+0301 => kMn | kRegexWord (never stable)
#pragma once

#include <cstdint>

namespace quillex::pipeline_unicode {

enum GeneralCategory : std::uint8_t {
  kCn,
  kLu,
  kLl,
  kLt,
  kLm,
  kLo,
  kMn,
  kMc,
  kMe,
  kNd,
  kNl,
  kNo,
  kPc,
  kPd,
  kPs,
  kPe,
  kPi,
  kPf,
  kPo,
  kSm,
  kSc,
  kSk,
  kSo,
  kZs,
  kZl,
  kZp,
  kCc,
  kCf,
  kCs,
  kCo,
  kGeneralCategoryCount
};

enum PropertyBit : std::uint16_t {
  kGeneralCategoryMask = 0x1F,
  kRegexWord = 1 << 5,
  kNumeric = 1 << 6,
  kPunctuation = 1 << 7,
  kWhiteSpace = 1 << 8,
  kNfdStable = 1 << 9,
  kNfkdStable = 1 << 10,
  kNfcStable = 1 << 11,
  kNfkcStable = 1 << 12,
};

extern const std::uint16_t kPropertyBlockOf[0x110000 >> 7];
extern const std::uint16_t kPropertiesInBlock[];

inline std::uint16_t properties_of(std::uint32_t cp) {
  if (cp >= 0x110000) return 0;
  return kPropertiesInBlock[kPropertyBlockOf[cp >> 7] * 128u + (cp & 127u)];
}
inline GeneralCategory general_category(std::uint32_t cp) {
  return static_cast<GeneralCategory>(properties_of(cp) & kGeneralCategoryMask);
}
inline bool is_white_space(std::uint32_t cp) { return properties_of(cp) & kWhiteSpace; }
inline bool is_regex_word(std::uint32_t cp) { return properties_of(cp) & kRegexWord; }

}  // namespace quillex::pipeline_unicode
