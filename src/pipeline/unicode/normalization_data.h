// Unicode 9.0's normalization data, the version of the library behind
// HuggingFace's NFC, NFD, NFKC and NFKD: combining classes, decompositions
// (one level; applied again until nothing changes) and primary compositions.
// Hangul syllables are computed, not listed. Sorted by code point, for
// binary search: only text that the stability bits of char_properties.h do
// not pass as it is gets here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillex::pipeline_unicode {

struct Decomposition {
  std::uint32_t code_point;
  std::uint16_t offset;  // into kDecompositionData
  std::uint8_t length;
  std::uint8_t compatibility;  // 1 for a <tag> decomposition, used by NFKD and NFKC only
};

extern const std::uint32_t kCombiningFrom[];
extern const std::uint8_t kCombiningClass[];
extern const std::size_t kCombiningCount;
extern const Decomposition kDecompositions[];
extern const std::size_t kDecompositionCount;
extern const std::uint32_t kDecompositionData[];
extern const std::uint64_t kCompositionPair[];  // first << 21 | second
extern const std::uint32_t kComposite[];
extern const std::size_t kCompositionCount;

}  // namespace quillex::pipeline_unicode
